#pragma once
// The console reverb without Windows: the reverb itself (staged listener properties, the send
// level's hold and dip, smoothing, early reflections, damped combs and all-passes at 24 kHz),
// the mix of the tracked clip voices into its mono input, and the 16-bit stereo block the
// reverb thread (reverb.cpp) plays. The sources (listener, fade gain, live switch, clip table,
// the audio lock, a microsecond clock) come in through ReverbSources.
#include <cstdint>

#include "gameplay/eax_core.h"

constexpr int kReverbRate = 24000;
constexpr int kReverbMaxBlock = 256;
constexpr int kReverbCombs = 8;
constexpr int kReverbAllPasses = 4;
constexpr int kReverbRingMask = 0x3FFF;
constexpr int kReverbRightExtra = 13;
constexpr int kReverbTaps = 5;

struct ReverbComb {
    float buffer[1024];
    int length, pos;
    float state;
};
struct ReverbAllPass {
    float buffer[512];
    int length, pos;
};

// What one block reads of the listener and the player, copied under the audio lock.
struct ReverbInputs {
    EaxListenerProps props;
    float fadeGain;
    uint8_t live;
};

// The six smoothed quantities, in linear gains and seconds.
struct ReverbShape {
    float roomGain, roomHFGain, decay, ratio, reflGain, reverbGain;
};

struct ReverbState {
    ReverbComb combs[2][kReverbCombs];
    ReverbAllPass allPasses[2][kReverbAllPasses];
    float ring[kReverbRingMask + 1];
    int write;
    float lowpass;
    // Staging.
    bool started;
    EaxListenerProps pending, committed, previous;
    double pendingTime, changeTime;
    // Targets and smoothed values.
    ReverbShape target, smooth;
    float held, level;
    bool dip;
    double dipTime, dipLimit;
    // Delays in samples and the crossfade between them.
    int early, late, earlyTarget, lateTarget;
    float fade;  // 1: none running
    // The switch between blocks.
    bool off;
    // Figures.
    uint32_t blocks, blocksOff, onOffChanges, mostVoices, dipsBridged, dropsFollowed;
    double micros;
};

// The level settings the thread read once: [gameplay] console_reverb_level and _even.
struct ReverbSettings {
    int level;     // 0..400
    int evenness;  // 0..100
};

// Clears every filter and the ring, sets the lengths; keeps the staging and the figures.
void ResetReverbState(ReverbState& s);
// The whole state as the process starts it (staging not begun, no crossfade, figures 0).
void StartReverbState(ReverbState& s);

// The reverb of one block of at most 256 frames.
void ProcessReverb(ReverbState& s, const ReverbSettings& settings, const ReverbInputs& in, const float* mono,
                   float* left, float* right, int frames);

// Where a block's mix comes from. `lock`/`unlock` guard `voices`, `count` and `props`.
struct ReverbSources {
    ClipVoice* voices;
    const int* count;
    const EaxListenerProps* props;
    const volatile float* fadeGain;
    const volatile uint8_t* live;
    void (*lock)(void* context);
    void (*unlock)(void* context);
    uint64_t (*nowMicros)(void* context);
    void* context;
};

// Fills `frames` stereo 16-bit frames (left, right interleaved), in blocks of at most 256.
void RenderReverbBlock(ReverbState& s, const ReverbSettings& settings, const ReverbSources& src, int16_t* out,
                       int frames);

// The mix of one switched-on block into `mix` (zeroed first); the number of voices mixed.
int MixClipVoices(ClipVoice* voices, int count, float* mix, int frames);
// A switched-off block's advance of every playing voice.
void AdvanceClipVoices(ClipVoice* voices, int count, int frames);
// A float sample as the 16-bit one the buffer holds: x 32767, clamped, truncated toward zero.
int16_t ReverbSample16(float value);

// The gain of a level in mB: 0 at -10000 and below.
double ReverbGainOfMb(int32_t mb);
// A value kept in [lo, hi]; one that is not a finite number is the low end.
double ReverbClamp(double v, double lo, double hi);
