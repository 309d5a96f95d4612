/*
 * Turns the game's playing clips into 16-bit stereo reverb. RenderReverbBlock cuts the request
 * into blocks, mixes the voices to mono under the caller's lock, runs the mix through
 * ProcessReverb and converts the result. Inside ProcessReverb a low-pass feeds a ring buffer;
 * early taps and a delayed late send read from it, and the late send passes through parallel combs
 * and then serial all-passes for each channel. ReverbState carries the delay lines, smoothed
 * settings and counters from block to block, so StartReverbState must run before the first render.
 * While the listener is off and the level has died away, voices only move on in time and silence
 * is written.
 */
#include "gameplay/reverb_core.h"

#include <cmath>
#include <cstring>

namespace {

// Lengths in samples at 24 kHz, so 607 is about 25 ms. The right channel adds kReverbRightExtra to
// each, so the comb buffers must hold at least 880 plus that extra.
constexpr int kCombLengths[kReverbCombs] = {607, 647, 695, 738, 774, 811, 847, 880};
constexpr int kAllPassLengths[kReverbAllPasses] = {303, 240, 186, 122};
// The latest tap, 19.9 ms, is 477 samples. With the longest early delay of 7200 it reaches 7677
// samples back, and the late send reaches up to 9600, so the ring must be longer than that.
constexpr double kTapMsLeft[kReverbTaps] = {0.0, 4.3, 9.7, 13.1, 17.9};
constexpr double kTapMsRight[kReverbTaps] = {2.1, 6.8, 11.2, 15.6, 19.9};
constexpr float kTapGains[kReverbTaps] = {0.62f, 0.5f, 0.4f, 0.31f, 0.25f};
constexpr double kStageSeconds = 0.15;
constexpr double kDipRoomSwitch = 1.5;
constexpr double kDipOtherwise = 0.35;
constexpr float kFadeStep = 0.00034722223f;  // 1/2880: 120 ms
constexpr double kLowpassAngle = 1.3089970;  // 5 kHz at 24 kHz

// The fraction is cut off, not rounded: 4.3 ms is 103.2 samples and gives 103.
int TapSamples(double ms)
{
    return static_cast<int>(ms * kReverbRate / 1000.0);
}

ReverbShape TargetsOf(const EaxListenerProps& p, int evenness)
{
    ReverbShape t;
    t.roomGain = static_cast<float>(ReverbGainOfMb(p.room));
    t.roomHFGain = static_cast<float>(ReverbGainOfMb(p.roomHF));
    t.reflGain = static_cast<float>(ReverbGainOfMb(p.reflections));
    t.reverbGain = static_cast<float>(ReverbGainOfMb(p.reverb));
    // The lower bounds matter: decay and ratio are divisors in the comb formulas, so neither may
    // reach zero.
    t.decay = static_cast<float>(ReverbClamp(p.decayTime, 0.1, 20.0));
    t.ratio = static_cast<float>(ReverbClamp(p.decayHFRatio, 0.1, 2.0));
    const double late = static_cast<double>(t.reverbGain) * t.roomGain;
    // Evenness pulls the late level towards -8 dB by its percentage. A late level of -20 dB at
    // evenness 50 gains 6 dB and ends at -14; at 100 it would land on -8, and louder rooms are
    // pulled down. The correction goes into roomGain, so the early reflections move with it. The
    // floor keeps log10 away from zero and leaves a silent room silent.
    if (evenness > 0 && late > 0.00001) {
        const double l = 20.0 * std::log10(late);
        t.roomGain = static_cast<float>(t.roomGain * std::pow(10.0, ((-8.0 - l) * evenness / 100.0) / 20.0));
    }
    return t;
}

// The late delay counts from the early one, not from the dry sound: delays of 0.125 s and 0.0625 s
// give 3000 and 4500 samples.
void DelaysOf(const EaxListenerProps& p, int* early, int* late)
{
    *early = static_cast<int>(ReverbClamp(p.reflectionsDelay, 0.0, 0.3) * kReverbRate);
    *late = static_cast<int>(ReverbClamp(p.reverbDelay, 0.0, 0.1) * kReverbRate) + *early;
}

void Smooth(float& value, float target, float a)
{
    value += (target - value) * a;
}

// The block's send level: the target taken at once when it does not drop, a drop held for a
// room switch's 1.5 s or 0.35 s otherwise. A dip is a room switch's when it starts under 1 s
// after the listener changed; it stays one while it lasts, so that a room switch's dip of up to
// 1.5 s is bridged even when it goes on past that first second.
void HoldLevel(ReverbState& s, double target, double seconds)
{
    // Equality counts as recovery, so a dip that returns to the held level in time leaves no trace
    // in the output. A partial recovery still below the held level keeps the timer running.
    if (target >= s.held) {
        s.held = static_cast<float>(target);
        if (s.dip) s.dipsBridged += 1;
        s.dip = false;
        s.dipTime = 0.0;
        return;
    }
    if (!s.dip) {
        s.dip = true;
        s.dipTime = 0.0;
        // The limit is chosen once, at the dip's first block; changeTime passing 1 s later does
        // not shorten it.
        s.dipLimit = s.changeTime < 1.0 ? kDipRoomSwitch : kDipOtherwise;
    }
    s.dipTime += seconds;
    if (s.dipTime >= s.dipLimit) {
        // The target of this moment is taken, not the one that began the dip, so a slow fade-out
        // is followed in steps, one for each expired wait.
        s.held = static_cast<float>(target);
        s.dip = false;
        s.dipTime = 0.0;
        s.dropsFollowed += 1;
    }
}

// The current sample must already be in the ring, since a tap of 0 ms with no delay reads it. The
// mask also wraps indexes below zero, which needs a ring whose length is a power of two.
float EarlySum(const ReverbState& s, const double* taps, int delay)
{
    float sum = 0.0f;
    for (int i = 0; i < kReverbTaps; ++i)
        sum += kTapGains[i] * s.ring[(s.write - TapSamples(taps[i]) - delay) & kReverbRingMask];
    return sum;
}

}  // namespace

// Millibels are hundredths of a decibel: -2000 gives 0.1. From -10000 down the result is exactly
// zero rather than a tiny gain.
double ReverbGainOfMb(int32_t mb)
{
    if (mb <= -10000) return 0.0;
    return std::pow(10.0, mb / 2000.0);
}

double ReverbClamp(double v, double lo, double hi)
{
    // NaN and both infinities give the lower bound, so even positive infinity does not become hi.
    if (!std::isfinite(v)) return lo;
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Clears the delay lines and sets their lengths, but leaves the low-pass memory, level, hold and
// crossfade alone. RenderReverbBlock clears the first two itself when the reverb comes back on.
void ResetReverbState(ReverbState& s)
{
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kReverbCombs; ++i) {
            ReverbComb& comb = s.combs[c][i];
            std::memset(comb.buffer, 0, sizeof comb.buffer);
            comb.length = kCombLengths[i] + (c ? kReverbRightExtra : 0);
            comb.pos = 0;
            comb.state = 0.0f;
        }
        for (int i = 0; i < kReverbAllPasses; ++i) {
            ReverbAllPass& ap = s.allPasses[c][i];
            std::memset(ap.buffer, 0, sizeof ap.buffer);
            ap.length = kAllPassLengths[i] + (c ? kReverbRightExtra : 0);
            ap.pos = 0;
        }
    }
    std::memset(s.ring, 0, sizeof s.ring);
}

void StartReverbState(ReverbState& s)
{
    std::memset(&s, 0, sizeof s);
    // Must follow the memset, which would otherwise wipe the line lengths set here.
    ResetReverbState(s);
    // Far above 1 s, so a drop before any listener change is not taken for a room switch. The fade
    // of 1 below means no crossfade is running.
    s.changeTime = 100.0;
    s.fade = 1.0f;
}

void ProcessReverb(ReverbState& s, const ReverbSettings& settings, const ReverbInputs& in, const float* mono,
                   float* left, float* right, int frames)
{
    const double seconds = static_cast<double>(frames) / kReverbRate;
    const bool first = !s.started;
    // Staging: a change counts once it has stood for 0.15 s.
    if (first) {
        s.pending = s.committed = s.previous = in.props;
    } else if (!EaxPropsEqual(in.props, s.pending)) {
        // Each new change restarts the wait, so values that keep moving are not committed until
        // they settle. A return to the committed values before then changes nothing.
        s.pending = in.props;
        s.pendingTime = 0.0;
    } else if (!EaxPropsEqual(s.pending, s.committed)) {
        s.pendingTime += seconds;
        if (s.pendingTime >= kStageSeconds) s.committed = s.pending;
    }
    s.target = TargetsOf(s.committed, settings.evenness);
    // The time since the listener last changed: under 1 s a drop of the level is a room switch.
    if (!first) {
        // Compares the raw properties, not the staged ones, so a level drop arriving with a room
        // switch gets the long hold without waiting for the commit.
        if (!EaxPropsEqual(in.props, s.previous)) {
            s.changeTime = 0.0;
            s.previous = in.props;
        } else {
            s.changeTime += seconds;
        }
    }
    const double levelTarget = in.live ? settings.level * static_cast<double>(EaxClampFadeGain(in.fadeGain)) / 100.0 : 0.0;
    HoldLevel(s, levelTarget, seconds);
    // The first block starts at its targets; gliding up from the zeroed state would make the room
    // swell in.
    if (first) {
        s.smooth = s.target;
        s.level = s.held;
    }
    // A time constant of 6000 frames, 0.25 s. The exponential makes the glide independent of how
    // the frames are split into blocks.
    const float a = static_cast<float>(1.0 - std::exp(-frames / 6000.0));
    Smooth(s.smooth.roomGain, s.target.roomGain, a);
    Smooth(s.smooth.roomHFGain, s.target.roomHFGain, a);
    Smooth(s.smooth.decay, s.target.decay, a);
    Smooth(s.smooth.ratio, s.target.ratio, a);
    Smooth(s.smooth.reflGain, s.target.reflGain, a);
    Smooth(s.smooth.reverbGain, s.target.reverbGain, a);
    // The level rises with a 50 ms time constant and falls with 300 ms.
    const double t = s.held > s.level ? 0.05 : 0.3;
    Smooth(s.level, s.held, static_cast<float>(1.0 - std::exp(-frames / (t * kReverbRate))));
    // Delays: a new pair waits for a running crossfade to end.
    int early, late;
    DelaysOf(s.committed, &early, &late);
    if (first) {
        s.early = s.earlyTarget = early;
        s.late = s.lateTarget = late;
    } else if (s.fade >= 1.0f && (early != s.early || late != s.late)) {
        s.earlyTarget = early;
        s.lateTarget = late;
        s.fade = 0.0f;
    }
    s.started = true;
    // Comb coefficients from the smoothed decay; the left lengths serve both channels.
    float g[kReverbCombs], d[kReverbCombs];
    double sum = 0.0;
    const double decay = s.smooth.decay, ratio = s.smooth.ratio;
    for (int i = 0; i < kReverbCombs; ++i) {
        const double n = kCombLengths[i];
        // Gain for one trip round the comb, chosen so that the sound falls 60 dB in the decay
        // time: 695 samples at 1 s give about 0.819.
        const double gi = std::pow(10.0, -3.0 * n / (decay * kReverbRate));
        // How much more the highs lose on each trip than the lows. With the comb above and a ratio
        // of 0.5, r is about 0.819 and the damping d about 0.1. Without the cap at 1, a ratio
        // above 1 would make d negative and boost the highs.
        double r = std::pow(10.0, -3.0 * n / (decay * ratio * kReverbRate)) / gi;
        if (r > 1.0) r = 1.0;
        g[i] = static_cast<float>(gi);
        d[i] = static_cast<float>((1.0 - r) / (1.0 + r));
        sum += 1.0 / (1.0 - gi * gi);
    }
    // Each term of the sum is the energy of one comb's echoes. Scaling by the inverse root keeps a
    // long decay from sounding louder than a short one.
    const float k = static_cast<float>(1.0 / std::sqrt(sum));
    // The input low-pass from the room's high-frequency gain.
    float b = 1.0f;
    const double h = s.smooth.roomHFGain;
    // Near unity gain the divisor 1 - gg approaches zero, so the filter is left open. Otherwise
    // the quadratic gives the one-pole coefficient whose gain at 5 kHz is h: for h = 0.5, coef is
    // about 0.50 and b about 0.50. The negated test also sends NaN this way, where the 0.01 floor
    // replaces it.
    if (!(h >= 0.999)) {
        const double gg = std::pow(h > 0.01 ? h : 0.01, 2.0);
        const double c = 1.0 - gg * std::cos(kLowpassAngle);
        const double disc = c * c - (1.0 - gg) * (1.0 - gg);
        double coef = (c - std::sqrt(disc > 0.0 ? disc : 0.0)) / (1.0 - gg);
        if (coef < 0.0) coef = 0.0;
        if (coef > 0.999) coef = 0.999;
        b = static_cast<float>(1.0 - coef);
    }
    // The level scales the output, not the input, so echoes already circulating in the combs fade
    // with it too.
    const float lateGain = s.smooth.reverbGain * s.smooth.roomGain * s.level;
    const float earlyGain = s.smooth.reflGain * s.smooth.roomGain * s.level;

    for (int f = 0; f < frames; ++f) {
        s.lowpass += (mono[f] - s.lowpass) * b;
        s.ring[s.write] = s.lowpass;
        float earlyL = EarlySum(s, kTapMsLeft, s.early);
        float earlyR = EarlySum(s, kTapMsRight, s.early);
        float u = s.ring[(s.write - s.late) & kReverbRingMask];
        // Both delay pairs are read and blended, because jumping the read position would click.
        // The first frame has p = 0 and is still wholly the old pair.
        if (s.fade < 1.0f) {
            const float p = s.fade;
            earlyL += (EarlySum(s, kTapMsLeft, s.earlyTarget) - earlyL) * p;
            earlyR += (EarlySum(s, kTapMsRight, s.earlyTarget) - earlyR) * p;
            u += (s.ring[(s.write - s.lateTarget) & kReverbRingMask] - u) * p;
            s.fade += kFadeStep;
            if (s.fade >= 1.0f) {
                s.fade = 1.0f;
                // Only now do the new delays become current. The check at the start of a block
                // then compares against them and can begin another crossfade if the listener has
                // moved on meanwhile.
                s.early = s.earlyTarget;
                s.late = s.lateTarget;
            }
        }
        u *= k;
        float out[2];
        for (int c = 0; c < 2; ++c) {
            float wet = 0.0f;
            for (int i = 0; i < kReverbCombs; ++i) {
                ReverbComb& comb = s.combs[c][i];
                const float o = comb.buffer[comb.pos];
                comb.state = comb.state * d[i] + o * (1.0f - d[i]);
                // The old sample was read first, so what is written here returns one full comb
                // length later, damped and with the new input added.
                comb.buffer[comb.pos] = comb.state * g[i] + u;
                if (++comb.pos >= comb.length) comb.pos = 0;
                wet += o;
            }
            for (int i = 0; i < kReverbAllPasses; ++i) {
                ReverbAllPass& ap = s.allPasses[c][i];
                const float o = ap.buffer[ap.pos] - wet;
                ap.buffer[ap.pos] = ap.buffer[ap.pos] * 0.5f + wet;
                if (++ap.pos >= ap.length) ap.pos = 0;
                wet = o;
            }
            out[c] = wet * lateGain + (c ? earlyR : earlyL) * earlyGain;
        }
        left[f] = out[0];
        right[f] = out[1];
        s.write = (s.write + 1) & kReverbRingMask;
    }
}

int MixClipVoices(ClipVoice* voices, int count, float* mix, int frames)
{
    for (int f = 0; f < frames; ++f) mix[f] = 0.0f;
    int active = 0;
    for (int n = 0; n < count; ++n) {
        ClipVoice& v = voices[n];
        // The negated gain test also skips a NaN gain, which would spoil the whole mix.
        if (!v.playing || !v.hasData || !v.mono || !v.frames || !(v.gain > 0.0f)) continue;
        active += 1;
        // A frequency of zero means the clip plays at its own rate. The step is in clip frames per
        // output frame: 12 kHz gives 0.5.
        const double rate = v.frequency ? v.frequency : v.rate;
        const double step = rate / kReverbRate;
        const float scale = v.gain / 32768.0f;
        const double end = v.frames;
        for (int f = 0; f < frames; ++f) {
            if (v.position >= end) {
                // At its end a looping voice only wraps in this frame, so nothing past the copy is read.
                if (v.looping) {
                    // Subtracting keeps the fraction: 1000.5 in a clip of 1000 frames becomes 0.5,
                    // so the loop holds its pitch.
                    v.position -= end;
                    continue;
                }
                v.playing = 0;
                v.position = 0.0;
                break;
            }
            const uint32_t i = static_cast<uint32_t>(v.position);
            // The last frame blends with the first when looping and with itself otherwise, so the
            // read stays inside the clip.
            const uint32_t i2 = i + 1 < v.frames ? i + 1 : (v.looping ? 0 : i);
            const float s0 = v.mono[i], s1 = v.mono[i2];
            const float sample = s0 + (s1 - s0) * static_cast<float>(v.position - i);
            mix[f] += sample * scale;
            v.position += step;
        }
    }
    return active;
}

// Keeps the voices in time while nothing is mixed, so that they are at the right place when the
// reverb comes back on.
void AdvanceClipVoices(ClipVoice* voices, int count, int frames)
{
    for (int n = 0; n < count; ++n) {
        ClipVoice& v = voices[n];
        if (!v.playing || !v.hasData || !v.mono || !v.frames) continue;
        const double rate = v.frequency ? v.frequency : v.rate;
        v.position += static_cast<double>(frames) * rate / kReverbRate;
        if (v.position < v.frames) continue;
        if (v.looping) {
            // A whole block can pass several loops at once, hence the remainder: 2500 in a clip of
            // 1000 frames becomes 500.
            v.position = std::fmod(v.position, static_cast<double>(v.frames));
        } else {
            v.playing = 0;
            v.position = 0.0;
        }
    }
}

int16_t ReverbSample16(float value)
{
    float v = value * 32767.0f;
    // NaN is the one value unequal to itself. The limits below must come before the cast, since
    // converting an out-of-range float to an integer is undefined.
    if (!(v == v)) return 0;
    if (v > 32767.0f) v = 32767.0f;
    if (v < -32768.0f) v = -32768.0f;
    return static_cast<int16_t>(v);
}

void RenderReverbBlock(ReverbState& s, const ReverbSettings& settings, const ReverbSources& src, int16_t* out,
                       int frames)
{
    float mix[kReverbMaxBlock], left[kReverbMaxBlock], right[kReverbMaxBlock];
    while (frames > 0) {
        // The mix arrays on the stack hold kReverbMaxBlock frames, so longer requests go round the
        // loop again.
        const int n = frames < kReverbMaxBlock ? frames : kReverbMaxBlock;
        // The exact comparison works because HoldLevel stores a target of zero unchanged. Until
        // the hold expires and the level has faded below 0.001, blocks are still processed, so the
        // tail is not cut.
        const bool off = *src.live == 0 && s.held == 0.0f && s.level < 0.001f;
        if (off != s.off) {
            s.onOffChanges += 1;
            if (!off) {
                // Without this, echoes left from before the pause would sound when the reverb
                // returns.
                ResetReverbState(s);
                s.lowpass = 0.0f;
                s.level = 0.0f;
            }
            s.off = off;
        }
        if (off) {
            src.lock(src.context);
            AdvanceClipVoices(src.voices, *src.count, n);
            src.unlock(src.context);
            std::memset(out, 0, sizeof(int16_t) * 2 * static_cast<size_t>(n));
            s.blocksOff += 1;
        } else {
            const uint64_t start = src.nowMicros(src.context);
            ReverbInputs in;
            // The lock covers only the voices and the copy of the properties; the long filter work
            // runs after it is released.
            src.lock(src.context);
            const int active = MixClipVoices(src.voices, *src.count, mix, n);
            in.props = *src.props;
            src.unlock(src.context);
            in.fadeGain = *src.fadeGain;
            in.live = *src.live;
            if (static_cast<uint32_t>(active) > s.mostVoices) s.mostVoices = static_cast<uint32_t>(active);
            ProcessReverb(s, settings, in, mix, left, right, n);
            for (int f = 0; f < n; ++f) {
                out[2 * f] = ReverbSample16(left[f]);
                out[2 * f + 1] = ReverbSample16(right[f]);
            }
            // The time includes any wait for the lock; blocks that are off add nothing.
            s.micros += static_cast<double>(src.nowMicros(src.context) - start);
        }
        s.blocks += 1;
        out += 2 * n;
        frames -= n;
    }
}
