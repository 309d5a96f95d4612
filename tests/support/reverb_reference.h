/*
 * Renders a mono input at 24000 samples a second into a stereo reverb, one Block call at a time on
 * state kept between calls. Each block first settles its controls: the listener's fields pass from
 * pending to committed, become targets and are smoothed, while the wanted level passes through a
 * held value to a smoothed one. The sample loop then filters the input into a ring, reads early
 * taps and a late feed from it, and runs the late feed through parallel combs and serial
 * all-passes for each side. Clear resets the audio buffers, not the controls.
 */
#pragma once
// The console reverb as its rules read, step by step, for the tests to hold the product's
// reverb against: one block at a time, the listener's 14 fields as given, the level settings
// and the live switch. Written plainly from the rules (no shared code with the product): the
// staging, the hold and dip of the send level, the smoothing, the delays with their crossfade,
// the combs, all-passes and input low-pass, the right channel 13 samples longer. A value that
// is not a finite number is taken as the low end of its range, as the product does.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace reverb_reference {

struct Props {
    int32_t room, roomHF;
    float rolloff, decay, ratio;
    int32_t refl;
    float reflDelay;
    int32_t rev;
    float revDelay;
    uint32_t environment;
    float size, diffusion, air;
    uint32_t flags;
};
static_assert(sizeof(Props) == 56, "the listener block");

inline Props Generic()
{
    return Props{-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 0, 7.5f, 1.0f, -5.0f, 0x3F};
}

// Compares bits, which works because the 14 four-byte fields leave no padding. A NaN equals the
// same NaN here, so it does not look like a fresh change in every block.
inline bool Same(const Props& a, const Props& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class Reverb {
public:
    int level = 100;
    // Percentage of the way the late level is pulled towards -8 dB; 0 turns the correction off.
    int evenness = 50;

    Reverb() { Clear(); }

    // Step 1 of a block: the filters cleared, lengths from the table.
    void Clear()
    {
        const int combs[8] = {607, 647, 695, 738, 774, 811, 847, 880};
        const int aps[4] = {303, 240, 186, 122};
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < 8; ++i) {
                comb_[side][i].assign(1024, 0.0f);
                combLen_[side][i] = combs[i] + 13 * side;
                combPos_[side][i] = 0;
                combState_[side][i] = 0.0f;
            }
            for (int i = 0; i < 4; ++i) {
                ap_[side][i].assign(512, 0.0f);
                apLen_[side][i] = aps[i] + 13 * side;
                apPos_[side][i] = 0;
            }
        }
        // The size must stay 0x3FFF + 1, as the reads and writes wrap by that mask. The longest
        // delay, 0.3 + 0.1 seconds, is 9600 samples and fits.
        ring_.assign(16384, 0.0f);
    }

    // The switch as the block's renderer sees it; on the way to on the filters are cleared and
    // the send fades in from nothing.
    bool Off(uint8_t live) const { return live == 0 && held_ == 0.0f && level_ < 0.001f; }
    // held_ is kept, so the next block lifts level_ from 0 towards it with the 0.05 second rise.
    void SwitchedOn()
    {
        Clear();
        y_ = 0.0f;
        level_ = 0.0f;
    }

    void Block(const Props& now, float fadeGain, uint8_t live, const float* in, float* outL, float* outR, int n)
    {
        const double dt = n / 24000.0;
        const bool first = !begun_;
        if (first) {
            pending_ = now;
            committed_ = now;
        } else if (!Same(now, pending_)) {
            pending_ = now;
            // Each change restarts the wait, so fields that keep changing are not committed. With
            // blocks of 480 samples (0.02 s), the eighth unchanged block after a change reaches
            // 0.16 and commits.
            pendingFor_ = 0.0;
        } else if (!Same(pending_, committed_)) {
            pendingFor_ += dt;
            if (pendingFor_ >= 0.15) committed_ = pending_;
        }
        const Props& c = committed_;
        float tRoom = Gain(c.room), tRoomHF = Gain(c.roomHF), tRefl = Gain(c.refl), tRev = Gain(c.rev);
        float tDecay = static_cast<float>(Clamp(c.decay, 0.1, 20.0));
        float tRatio = static_cast<float>(Clamp(c.ratio, 0.1, 2.0));
        // The threshold keeps the logarithm away from 0. With room -2000 and rev 0 the late level
        // is -20 dB; at evenness 50 half of the missing 12 dB is added, giving -14. The gain goes
        // into tRoom, so the early reflections rise by it too.
        if (evenness > 0 && static_cast<double>(tRev) * tRoom > 0.00001) {
            double lateDb = 20.0 * std::log10(static_cast<double>(tRev) * tRoom);
            tRoom = static_cast<float>(tRoom * std::pow(10.0, ((-8.0 - lateDb) * evenness / 100.0) / 20.0));
        }
        if (first) {
            seen_ = now;
        } else if (!Same(now, seen_)) {
            seen_ = now;
            sinceChange_ = 0.0;
        } else {
            sinceChange_ += dt;
        }
        double want = 0.0;
        if (live) {
            float g = std::isfinite(fadeGain) ? (fadeGain < 0 ? 0.0f : (fadeGain > 1 ? 1.0f : fadeGain)) : 0.0f;
            want = level * static_cast<double>(g) / 100.0;
        }
        if (want >= held_) {
            // A rise is taken at once, and one that ends a dip before its hold runs out counts as
            // bridged. A dip that outlasts the hold counts as followed.
            if (dipping_) ++bridged;
            dipping_ = false;
            dipFor_ = 0.0;
            held_ = static_cast<float>(want);
        } else {
            if (!dipping_) {
                dipping_ = true;
                dipFor_ = 0.0;
                // A dip that starts within a second of a change is a room switch's.
                dipHold_ = sinceChange_ < 1.0 ? 1.5 : 0.35;
            }
            // held_ keeps its old value while this runs. The first block of the dip counts, so a
            // 0.35 second hold ends on the 18th block of 480 samples.
            dipFor_ += dt;
            if (dipFor_ >= dipHold_) {
                held_ = static_cast<float>(want);
                dipping_ = false;
                dipFor_ = 0.0;
                ++followed;
            }
        }
        // The first block starts at its targets instead of gliding up from 0. This must come after
        // held_ is settled, as level_ copies it.
        if (first) {
            sRoom_ = tRoom, sRoomHF_ = tRoomHF, sDecay_ = tDecay, sRatio_ = tRatio, sRefl_ = tRefl, sRev_ = tRev;
            level_ = held_;
        }
        // The exponential makes the glide independent of block size: 6000 samples, or 0.25
        // seconds, is the time constant for any n.
        const float a = static_cast<float>(1.0 - std::exp(-n / 6000.0));
        sRoom_ += (tRoom - sRoom_) * a;
        sRoomHF_ += (tRoomHF - sRoomHF_) * a;
        sDecay_ += (tDecay - sDecay_) * a;
        sRatio_ += (tRatio - sRatio_) * a;
        sRefl_ += (tRefl - sRefl_) * a;
        sRev_ += (tRev - sRev_) * a;
        const double tau = held_ > level_ ? 0.05 : 0.3;
        level_ += (held_ - level_) * static_cast<float>(1.0 - std::exp(-n / (tau * 24000.0)));

        const int e = static_cast<int>(Clamp(c.reflDelay, 0.0, 0.3) * 24000);
        // The late delay is counted from the early one, and the casts truncate. Generic() gives
        // 168 for the early delay and 263 + 168 = 431 for the late one, because 0.011f lies just
        // below 0.011.
        const int l = static_cast<int>(Clamp(c.revDelay, 0.0, 0.1) * 24000) + e;
        if (first) {
            early_ = earlyTo_ = e;
            late_ = lateTo_ = l;
        } else if (xfade_ >= 1.0f && (e != early_ || l != late_)) {
            // New delays wait until a running crossfade has finished, so no fade is redirected
            // halfway.
            earlyTo_ = e;
            lateTo_ = l;
            xfade_ = 0.0f;
        }
        begun_ = true;

        const int lengths[8] = {607, 647, 695, 738, 774, 811, 847, 880};
        float g[8], damp[8];
        double norm = 0.0;
        for (int i = 0; i < 8; ++i) {
            // The loop gain that brings a comb down 60 dB in sDecay_ seconds: length 880 at 1.49
            // seconds gives about 0.844. The left side's lengths serve both channels.
            double gi = std::pow(10.0, -3.0 * lengths[i] / (static_cast<double>(sDecay_) * 24000.0));
            double r = std::pow(10.0, -3.0 * lengths[i] / (static_cast<double>(sDecay_) * sRatio_ * 24000.0)) / gi;
            r = r < 1.0 ? r : 1.0;
            g[i] = static_cast<float>(gi);
            // With this coefficient the one-pole filter in the loop has gain r at half the sample
            // rate. r is capped at 1, so a ratio above 1 means no damping rather than a treble
            // boost.
            damp[i] = static_cast<float>((1.0 - r) / (1.0 + r));
            norm += 1.0 / (1.0 - gi * gi);
        }
        // Scales the combs' input by their summed energy, so a longer decay does not also make the
        // tail louder.
        const float k = static_cast<float>(1.0 / std::sqrt(norm));
        float b = 1.0f;
        // Near 1 the filter is bypassed, which also keeps 1 - G from dividing by 0. Otherwise coef
        // is the one-pole coefficient whose power gain is G at 1.3089970 radians a sample.
        if (sRoomHF_ < 0.999f) {
            double G = std::pow(std::max(0.01, static_cast<double>(sRoomHF_)), 2.0);
            double cc = 1.0 - G * std::cos(1.3089970);
            double coef = (cc - std::sqrt(std::max(0.0, cc * cc - (1.0 - G) * (1.0 - G)))) / (1.0 - G);
            coef = coef < 0.0 ? 0.0 : (coef > 0.999 ? 0.999 : coef);
            b = static_cast<float>(1.0 - coef);
        }
        const float lateGain = sRev_ * sRoom_ * level_;
        const float earlyGain = sRefl_ * sRoom_ * level_;
        const double tapL[5] = {0.0, 4.3, 9.7, 13.1, 17.9}, tapR[5] = {2.1, 6.8, 11.2, 15.6, 19.9};
        const float tapGain[5] = {0.62f, 0.5f, 0.4f, 0.31f, 0.25f};

        for (int f = 0; f < n; ++f) {
            y_ += (in[f] - y_) * b;
            // Written before the taps are read, since the first left tap with no delay must hear
            // this very sample.
            ring_[w_] = y_;
            auto early = [&](const double* taps, int delay) {
                float s = 0.0f;
                for (int t = 0; t < 5; ++t)
                    s += tapGain[t] * ring_[(w_ - static_cast<int>(taps[t] * 24000 / 1000) - delay) & 0x3FFF];
                return s;
            };
            float eL = early(tapL, early_), eR = early(tapR, early_);
            float u = ring_[(w_ - late_) & 0x3FFF];
            if (xfade_ < 1.0f) {
                const float p = xfade_;
                eL = eL + (early(tapL, earlyTo_) - eL) * p;
                eR = eR + (early(tapR, earlyTo_) - eR) * p;
                u = u + (ring_[(w_ - lateTo_) & 0x3FFF] - u) * p;
                // The step is 1/2880, so a crossfade lasts about 2880 samples, or 0.12 seconds,
                // and may span several blocks.
                xfade_ += 0.00034722223f;
                if (xfade_ >= 1.0f) {
                    xfade_ = 1.0f;
                    early_ = earlyTo_;
                    late_ = lateTo_;
                }
            }
            u = u * k;
            float side[2];
            for (int ch = 0; ch < 2; ++ch) {
                float total = 0.0f;
                for (int i = 0; i < 8; ++i) {
                    float& cell = comb_[ch][i][combPos_[ch][i]];
                    const float o = cell;
                    combState_[ch][i] = combState_[ch][i] * damp[i] + o * (1.0f - damp[i]);
                    // The sum takes o, the value from one full comb length ago; the new value is
                    // heard only when the position comes round again.
                    cell = combState_[ch][i] * g[i] + u;
                    combPos_[ch][i] = (combPos_[ch][i] + 1) % combLen_[ch][i];
                    total += o;
                }
                float x = total;
                for (int i = 0; i < 4; ++i) {
                    float& cell = ap_[ch][i][apPos_[ch][i]];
                    const float o = cell - x;
                    cell = cell * 0.5f + x;
                    apPos_[ch][i] = (apPos_[ch][i] + 1) % apLen_[ch][i];
                    x = o;
                }
                // level_ sits in both gains at the output, so lowering it also fades a tail that
                // is already ringing.
                side[ch] = x * lateGain + (ch == 0 ? eL : eR) * earlyGain;
            }
            outL[f] = side[0];
            outR[f] = side[1];
            w_ = (w_ + 1) & 0x3FFF;
        }
    }

    // Reports the old delay until a crossfade has ended.
    int LateDelay() const { return late_; }
    int EarlyDelay() const { return early_; }
    float Held() const { return held_; }
    unsigned bridged = 0, followed = 0;

private:
    // Hundredths of a decibel to a linear factor: -1000 gives about 0.316, and -10000 or less is
    // silence.
    static float Gain(int32_t mb) { return mb <= -10000 ? 0.0f : static_cast<float>(std::pow(10.0, mb / 2000.0)); }
    static double Clamp(double v, double lo, double hi)
    {
        // Needed because NaN fails both comparisons below and would pass through into the filters.
        if (!std::isfinite(v)) return lo;
        return v < lo ? lo : (v > hi ? hi : v);
    }

    std::vector<float> comb_[2][8], ap_[2][4], ring_;
    int combLen_[2][8], combPos_[2][8], apLen_[2][4], apPos_[2][4];
    float combState_[2][8];
    int w_ = 0;
    float y_ = 0.0f;
    bool begun_ = false;
    Props pending_{}, committed_{}, seen_{};
    // sinceChange_ starts far above 1 second, so an early dip is not taken for a room switch when
    // no change has been seen.
    double pendingFor_ = 0.0, sinceChange_ = 100.0;
    float sRoom_ = 0, sRoomHF_ = 0, sDecay_ = 0, sRatio_ = 0, sRefl_ = 0, sRev_ = 0;
    float held_ = 0.0f, level_ = 0.0f;
    bool dipping_ = false;
    double dipFor_ = 0.0, dipHold_ = 0.35;
    int early_ = 0, late_ = 0, earlyTo_ = 0, lateTo_ = 0;
    float xfade_ = 1.0f;
};

}  // namespace reverb_reference
