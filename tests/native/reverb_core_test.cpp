// The console reverb against the rules' own reading (tests/support/reverb_reference.h), sample
// by sample, and the mix of the clip voices that feeds it.
#include "gameplay/reverb_core.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "reverb_reference.h"

namespace {

using reverb_reference::Props;

EaxListenerProps ToProduct(const Props& p)
{
    EaxListenerProps out;
    static_assert(sizeof out == sizeof p, "same block");
    std::memcpy(&out, &p, sizeof out);
    return out;
}

struct Step {
    Props props;
    float fade;
    uint8_t live;
};
using Schedule = std::function<Step(int block)>;
using Signal = std::function<float(long sample)>;

struct Run {
    std::vector<float> left, right;
    std::vector<float> refLeft, refRight;
    std::unique_ptr<ReverbState> state{new ReverbState};
    reverb_reference::Reverb reference;
};

// `blocks` blocks of `frames`, product and reference side by side; the switch as the renderer
// keeps it (off when the live byte is 0 and the send has faded out), both sides alike.
std::unique_ptr<Run> Play(int blocks, int frames, const Schedule& schedule, const Signal& signal, int level = 100,
                          int evenness = 50)
{
    auto run = std::make_unique<Run>();
    StartReverbState(*run->state);
    run->reference.level = level;
    run->reference.evenness = evenness;
    const ReverbSettings settings{level, evenness};
    std::vector<float> in(frames), l(frames), r(frames), rl(frames), rr(frames);
    long t = 0;
    bool refOff = false;
    for (int b = 0; b < blocks; ++b) {
        const Step step = schedule(b);
        for (int f = 0; f < frames; ++f) in[f] = signal(t + f);
        t += frames;
        ReverbInputs inputs{ToProduct(step.props), step.fade, step.live};
        ProcessReverb(*run->state, settings, inputs, in.data(), l.data(), r.data(), frames);
        const bool off = run->reference.Off(step.live);
        if (off != refOff && !off) run->reference.SwitchedOn();
        refOff = off;
        if (off) {
            std::fill(rl.begin(), rl.end(), 0.0f);
            std::fill(rr.begin(), rr.end(), 0.0f);
        } else {
            run->reference.Block(step.props, step.fade, step.live, in.data(), rl.data(), rr.data(), frames);
        }
        run->left.insert(run->left.end(), l.begin(), l.end());
        run->right.insert(run->right.end(), r.begin(), r.end());
        run->refLeft.insert(run->refLeft.end(), rl.begin(), rl.end());
        run->refRight.insert(run->refRight.end(), rr.begin(), rr.end());
    }
    return run;
}

testing::AssertionResult MatchesReference(const Run& run)
{
    double peak = 0;
    for (size_t i = 0; i < run.left.size(); ++i) {
        peak = std::max(peak, static_cast<double>(std::fabs(run.refLeft[i])));
        if (std::fabs(run.left[i] - run.refLeft[i]) > 1e-5 || std::fabs(run.right[i] - run.refRight[i]) > 1e-5)
            return testing::AssertionFailure() << "sample " << i << ": " << run.left[i] << "/" << run.right[i]
                                               << " against " << run.refLeft[i] << "/" << run.refRight[i];
    }
    // A comparison of two silences proves nothing.
    if (peak < 1e-4) return testing::AssertionFailure() << "the reference is silent (peak " << peak << ")";
    return testing::AssertionSuccess();
}

double Energy(const std::vector<float>& v, size_t from, size_t to)
{
    double e = 0;
    for (size_t i = from; i < to && i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
    return e;
}

Props RoomOf(int32_t room, float decay)
{
    Props p = reverb_reference::Generic();
    p.room = room;
    p.decay = decay;
    return p;
}

Signal Impulse(long at)
{
    return [at](long t) { return t == at ? 1.0f : 0.0f; };
}

Signal Noise(unsigned seed, long until)
{
    auto gen = std::make_shared<std::mt19937>(seed);
    auto values = std::make_shared<std::vector<float>>();
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (long i = 0; i < until; ++i) values->push_back(d(*gen));
    return [values](long t) { return t < static_cast<long>(values->size()) ? (*values)[t] : 0.0f; };
}

TEST(ReverbCore, ASteadyRoomMatchesTheReferenceOnImpulsesAndNoise)
{
    const Props hall = RoomOf(-300, 2.5f);
    for (int frames : {256, 100}) {
        SCOPED_TRACE(frames);
        EXPECT_TRUE(MatchesReference(*Play(200, frames, [&](int) { return Step{hall, 0.8f, 1}; }, Impulse(37))));
        EXPECT_TRUE(MatchesReference(*Play(200, frames, [&](int) { return Step{hall, 0.8f, 1}; }, Noise(7, 6000))));
    }
}

TEST(ReverbCore, RoomChangesCrossfadesAndDipsMatchTheReference)
{
    // A walk through rooms: a room switch with a new delay pair (crossfade), a change undone
    // inside 0.15 s, a fade dip at a room switch and one far from any, the damping of a bright
    // and a dull room, the evenness on and off.
    Props a = RoomOf(-200, 1.2f), b = RoomOf(-1500, 4.0f), c = RoomOf(-100, 0.6f);
    b.reflDelay = 0.05f;
    b.revDelay = 0.08f;
    b.roomHF = -2500;
    b.ratio = 0.4f;
    c.ratio = 1.6f;
    const Schedule walk = [&](int blk) {
        Step s{a, 1.0f, 1};
        if (blk >= 60) s.props = b;
        if (blk >= 64 && blk < 70) s.fade = 0.3f;      // a dip within a second of the switch
        if (blk >= 150 && blk < 155) s.props = c;      // undone within 0.15 s
        if (blk >= 200 && blk < 260) s.fade = 0.2f;    // a dip far from any change: followed
        if (blk >= 300) s.props = c;
        return s;
    };
    for (int even : {0, 50, 100}) {
        SCOPED_TRACE(even);
        auto run = Play(400, 256, walk, Noise(11, 400 * 256), 150, even);
        EXPECT_TRUE(MatchesReference(*run));
        EXPECT_EQ(run->state->dipsBridged, run->reference.bridged);
        EXPECT_EQ(run->state->dropsFollowed, run->reference.followed);
    }
}

TEST(ReverbCore, AChangeUndoneWithinTheStagingTimeNeverReachesTheReverb)
{
    const Props room = RoomOf(-400, 2.0f), other = RoomOf(-4000, 0.3f);
    // A change counts its time from the block after it came: 15 blocks of 256 frames give
    // 14 x 0.0107 s = 0.149 s, not committed; 18 give 0.181 s.
    for (int held : {5, 15}) {
        SCOPED_TRACE(held);
        auto steady = Play(120, 256, [&](int) { return Step{room, 1.0f, 1}; }, Noise(3, 120 * 256));
        auto blip = Play(120, 256, [&](int b) { return Step{b >= 40 && b < 40 + held ? other : room, 1.0f, 1}; },
                         Noise(3, 120 * 256));
        EXPECT_EQ(steady->left, blip->left);
        EXPECT_EQ(steady->right, blip->right);
    }
    auto steady = Play(120, 256, [&](int) { return Step{room, 1.0f, 1}; }, Noise(3, 120 * 256));
    auto kept = Play(120, 256, [&](int b) { return Step{b >= 40 && b < 58 ? other : room, 1.0f, 1}; },
                     Noise(3, 120 * 256));
    EXPECT_NE(steady->left, kept->left);
}

TEST(ReverbCore, ADipIsHeldThroughARoomSwitchAndFollowedAfterAThirdOfASecondOtherwise)
{
    const Props a = RoomOf(-300, 2.0f), b = RoomOf(-900, 2.0f);
    const ReverbSettings settings{100, 0};
    std::vector<float> in(256, 0.0f), l(256), r(256);
    struct Case {
        const char* what;
        int switchAt;    // block of the room change, -1 none
        int dipBlocks;   // the fade gain lowered for this many blocks from block 200
        bool followed;
    } cases[] = {
        // 256 frames a block: 33 blocks = 0.352 s, 140 blocks = 1.49 s.
        {"a short dip far from a change", -1, 32, false},
        {"a dip of 0.35 s far from a change", -1, 34, true},
        {"a dip of 1.49 s at a room switch", 195, 139, false},
        {"a dip of 1.5 s at a room switch", 195, 142, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = std::make_unique<ReverbState>();
        StartReverbState(*s);
        bool sawDrop = false;
        for (int blk = 0; blk < 400; ++blk) {
            const bool dipping = blk >= 200 && blk < 200 + c.dipBlocks;
            ReverbInputs inputs{ToProduct(c.switchAt >= 0 && blk >= c.switchAt ? b : a), dipping ? 0.25f : 1.0f, 1};
            ProcessReverb(*s, settings, inputs, in.data(), l.data(), r.data(), 256);
            if (dipping && s->held < 1.0f) sawDrop = true;
            if (!dipping) {
                EXPECT_FLOAT_EQ(s->held, 1.0f) << blk;
            }
        }
        EXPECT_EQ(sawDrop, c.followed);
        EXPECT_EQ(s->dropsFollowed, c.followed ? 1u : 0u);
        EXPECT_EQ(s->dipsBridged, c.followed ? 0u : 1u);
    }
}

TEST(ReverbCore, DelaysAreClampedAndTheLateReadStaysInsideTheRing)
{
    Props far = reverb_reference::Generic();
    far.reflDelay = 0.5f;
    far.revDelay = 0.25f;
    auto run = Play(60, 256, [&](int) { return Step{far, 1.0f, 1}; }, Impulse(10));
    EXPECT_EQ(run->state->early, 7200);
    EXPECT_EQ(run->state->late, 9600);
    EXPECT_EQ(run->reference.LateDelay(), 9600);
    // Nothing of the late part comes before 0.4 s; the early part starts at 0.3 s.
    double before = 0;
    for (size_t i = 0; i < 7200 + 10; ++i) before += std::fabs(run->left[i]) + std::fabs(run->right[i]);
    EXPECT_EQ(before, 0.0);
    EXPECT_TRUE(MatchesReference(*run));
}

TEST(ReverbCore, RoomMinusTenThousandIsSilentWhateverTheOtherLevels)
{
    Props mute = RoomOf(-10000, 3.0f);
    mute.refl = 1000;
    mute.rev = 2000;
    auto run = Play(100, 256, [&](int) { return Step{mute, 1.0f, 1}; }, Noise(5, 100 * 256), 400, 0);
    EXPECT_EQ(Energy(run->left, 0, run->left.size()) + Energy(run->right, 0, run->right.size()), 0.0);
}

TEST(ReverbCore, ADecayOfNothingIsATenthAndARatioOfFiveIsTwo)
{
    Props zero = RoomOf(-300, 0.0f), tenth = RoomOf(-300, 0.1f);
    zero.ratio = 5.0f;
    tenth.ratio = 2.0f;
    auto a = Play(50, 256, [&](int) { return Step{zero, 1.0f, 1}; }, Noise(9, 50 * 256));
    auto b = Play(50, 256, [&](int) { return Step{tenth, 1.0f, 1}; }, Noise(9, 50 * 256));
    EXPECT_EQ(a->left, b->left);
    EXPECT_EQ(a->right, b->right);
    EXPECT_GT(Energy(a->left, 0, a->left.size()), 0.0);
}

TEST(ReverbCore, ANotANumberDecayThenANormalRoomBringsTheTailBack)
{
    // The game's Set of a broken block must not leave the send silent for the run.
    Props broken = RoomOf(-300, __builtin_nanf(""));
    broken.ratio = __builtin_nanf("");
    broken.reflDelay = __builtin_nanf("");
    broken.revDelay = __builtin_inff();
    const Props normal = RoomOf(-300, 2.0f);
    auto run = Play(300, 256, [&](int b) { return Step{b < 100 ? broken : normal, 1.0f, 1}; }, Noise(4, 300 * 256));
    for (float v : run->left) ASSERT_TRUE(std::isfinite(v));
    const double tail = Energy(run->left, 250 * 256, 300 * 256);
    EXPECT_GT(tail, 1e-3);
}

TEST(ReverbCore, EvennessAtFullPutsTheLateLevelOfEveryRoomAtMinusEightDecibels)
{
    for (int32_t room : {-3000, -1000, 0}) {
        for (int32_t rev : {-2000, 200, 1500}) {
            Props p = RoomOf(room, 1.0f);
            p.rev = rev;
            auto s = std::make_unique<ReverbState>();
            StartReverbState(*s);
            std::vector<float> in(256, 0.0f), l(256), r(256);
            ReverbInputs inputs{ToProduct(p), 1.0f, 1};
            ProcessReverb(*s, ReverbSettings{100, 100}, inputs, in.data(), l.data(), r.data(), 256);
            const double late = 20.0 * std::log10(static_cast<double>(s->target.roomGain) * s->target.reverbGain);
            EXPECT_NEAR(late, -8.0, 1e-4) << room << " " << rev;
        }
    }
}

TEST(ReverbCore, SamplesAreClippedAndTruncatedTowardZero)
{
    EXPECT_EQ(ReverbSample16(2.0f), 32767);
    EXPECT_EQ(ReverbSample16(-2.0f), -32768);
    EXPECT_EQ(ReverbSample16(0.5f), 16383);
    EXPECT_EQ(ReverbSample16(-0.5f), -16383);
    EXPECT_EQ(ReverbSample16(__builtin_nanf("")), 0);
}

ClipVoice Voice(std::vector<int16_t>& samples, uint32_t rate, bool looping)
{
    ClipVoice v{};
    v.mono = samples.data();
    v.frames = static_cast<uint32_t>(samples.size());
    v.rate = rate;
    v.gain = 1.0f;
    v.playing = 1;
    v.looping = looping ? 1 : 0;
    v.hasData = 1;
    return v;
}

TEST(ReverbMix, ALoopingVoiceWrapsInItsOwnFrameAndReadsNothingPastItsCopy)
{
    std::vector<int16_t> s = {0, 8192, 16384, 24576};
    ClipVoice v = Voice(s, 24000, true);
    float mix[10];
    EXPECT_EQ(MixClipVoices(&v, 1, mix, 10), 1);
    // 0, 1, 2, 3, then the wrap frame (silent), then 0, 1, 2, 3, wrap.
    const float want[10] = {0, 0.25f, 0.5f, 0.75f, 0, 0, 0.25f, 0.5f, 0.75f, 0};
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(mix[i], want[i]) << i;
    EXPECT_EQ(v.playing, 1);
    EXPECT_DOUBLE_EQ(v.position, 0.0);
    // Between the last sample and the first, a looping voice reads toward the first.
    v.position = 3.5;
    MixClipVoices(&v, 1, mix, 1);
    EXPECT_FLOAT_EQ(mix[0], 0.375f);
}

TEST(ReverbMix, AVoiceThatEndsStopsAtPositionZeroAndLeavesTheBlock)
{
    std::vector<int16_t> s = {16384, 16384, 16384};
    ClipVoice v = Voice(s, 48000, false);
    float mix[6];
    MixClipVoices(&v, 1, mix, 6);
    EXPECT_FLOAT_EQ(mix[0], 0.5f);
    EXPECT_FLOAT_EQ(mix[1], 0.5f);  // at 2: the last sample, read with itself
    EXPECT_FLOAT_EQ(mix[2], 0.0f);
    EXPECT_FLOAT_EQ(mix[5], 0.0f);
    EXPECT_EQ(v.playing, 0);
    EXPECT_DOUBLE_EQ(v.position, 0.0);
}

TEST(ReverbMix, SetFrequencyGivesTheRateAndGainScales)
{
    std::vector<int16_t> s(100);
    for (int i = 0; i < 100; ++i) s[i] = static_cast<int16_t>(i * 100);
    ClipVoice v = Voice(s, 11025, false);
    v.frequency = 12000;  // half a frame each output frame
    v.gain = 0.5f;
    float mix[4];
    MixClipVoices(&v, 1, mix, 4);
    EXPECT_FLOAT_EQ(mix[1], 0.5f * 50.0f / 32768.0f);
    EXPECT_FLOAT_EQ(mix[3], 0.5f * 150.0f / 32768.0f);
    EXPECT_DOUBLE_EQ(v.position, 2.0);
    // Silent, stopped, empty or unheard voices are not mixed.
    ClipVoice none[4] = {v, v, v, v};
    none[0].gain = 0.0f;
    none[1].playing = 0;
    none[2].hasData = 0;
    none[3].frames = 0;
    EXPECT_EQ(MixClipVoices(none, 4, mix, 4), 0);
}

TEST(ReverbMix, SwitchedOffVoicesMoveOnByTheirRate)
{
    std::vector<int16_t> s(1000);
    ClipVoice loop = Voice(s, 22050, true), once = Voice(s, 44100, false);
    loop.position = 900;
    AdvanceClipVoices(&loop, 1, 256);  // 900 + 235.2 = 1135.2 -> 135.2
    EXPECT_NEAR(loop.position, 135.2, 1e-9);
    once.position = 600;
    AdvanceClipVoices(&once, 1, 256);  // 600 + 470.4: past the end
    EXPECT_EQ(once.playing, 0);
    EXPECT_DOUBLE_EQ(once.position, 0.0);
}

// A view of a small clip table for the block renderer.
struct Sources {
    std::vector<ClipVoice> voices;
    int count = 0;
    EaxListenerProps props = EaxDefaultProps();
    volatile float fade = 1.0f;
    volatile uint8_t live = 1;
    int locks = 0, unlocks = 0;
    uint64_t clock = 0;
    ReverbSources View()
    {
        ReverbSources v;
        v.voices = voices.data();
        v.count = &count;
        v.props = &props;
        v.fadeGain = &fade;
        v.live = &live;
        v.lock = [](void* c) { static_cast<Sources*>(c)->locks++; };
        v.unlock = [](void* c) { static_cast<Sources*>(c)->unlocks++; };
        v.nowMicros = [](void* c) { return static_cast<Sources*>(c)->clock += 10; };
        v.context = this;
        return v;
    }
};

TEST(ReverbRender, TheSwitchFadesOutThenGoesQuietAndComesBackFromSilence)
{
    std::vector<int16_t> tone(2400);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(12000 * std::sin(i * 0.3));
    Sources src;
    src.voices.push_back(Voice(tone, 24000, true));
    src.count = 1;
    auto s = std::make_unique<ReverbState>();
    StartReverbState(*s);
    const ReverbSettings settings{100, 50};
    std::vector<int16_t> out(2 * 256);
    // 50 blocks on; the send sounds.
    long loud = 0;
    for (int i = 0; i < 50; ++i) {
        RenderReverbBlock(*s, settings, src.View(), out.data(), 256);
        for (int16_t v : out) loud += std::abs(v);
    }
    EXPECT_GT(loud, 0);
    EXPECT_EQ(s->blocksOff, 0u);
    EXPECT_EQ(s->mostVoices, 1u);
    // Off: the held level drops after 0.35 s, the send fades below 0.001, then blocks are off.
    src.live = 0;
    int blocks = 0;
    while (s->blocksOff == 0 && blocks < 1000) {
        RenderReverbBlock(*s, settings, src.View(), out.data(), 256);
        ++blocks;
    }
    EXPECT_GT(blocks, 33);
    EXPECT_LT(blocks, 300);
    EXPECT_EQ(s->onOffChanges, 1u);
    for (int16_t v : out) EXPECT_EQ(v, 0);
    // While off the voice moves on by its rate: a looping 2400 frames at 24 kHz.
    const double at = src.voices[0].position;
    RenderReverbBlock(*s, settings, src.View(), out.data(), 256);
    EXPECT_NEAR(src.voices[0].position, std::fmod(at + 256, 2400.0), 1e-9);
    // On again: the filters start cleared and the level from nothing.
    src.live = 1;
    RenderReverbBlock(*s, settings, src.View(), out.data(), 256);
    EXPECT_EQ(s->onOffChanges, 2u);
    EXPECT_LT(s->level, 0.25f);
    EXPECT_EQ(src.locks, src.unlocks);
    EXPECT_EQ(s->blocks, static_cast<uint32_t>(50 + blocks + 2));
    // A request of 600 frames is three blocks.
    std::vector<int16_t> more(2 * 600);
    const uint32_t before = s->blocks;
    RenderReverbBlock(*s, settings, src.View(), more.data(), 600);
    EXPECT_EQ(s->blocks, before + 3);
    EXPECT_GT(s->micros, 0.0);
}

}  // namespace
