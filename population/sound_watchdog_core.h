#pragma once
// The rules of the traffic sound watchdog without Windows. The host binds its traffic sound
// players to the first cars that ask and never rebinds them; twice a second the watchdog looks
// at every active traffic car and every player, and rebinds one player to the nearest car no
// player sounds: a free player first, else one whose car is gone, else the farthest one when it
// is well beyond that car.
#include <cstdint>

constexpr int32_t kSoundPlayersMax = 16;
constexpr float kSoundNearSq = 70.0f * 70.0f;  // only a car within 70 m is worth a player
constexpr float kSoundStealMargin = 20.0f;     // the farthest must be this much beyond it

// One player as a check sees it: its car (0 free), whether that car was among the active cars
// and its squared distance to the camera then, or, for a car not seen, whether the target ring
// routes it (then it counts as covered, at distance 0).
struct SoundPlayerView {
    uint32_t car = 0;
    bool seen = false;
    bool routed = false;
    float distanceSq = 0.0f;
};

struct SoundChoice {
    int32_t player = -1;  // -1: nothing to do
    bool steal = false;   // the player lets go of its car first
};

// Which player goes to the nearest unheard car (at `nearestSq`): the first free one; else the
// first whose car was not seen and is not routed; else the one at the largest distance when it
// is beyond (nearest + 20 m) squared. The caller has checked that such a car exists within 70 m.
SoundChoice ChooseSoundPlayer(const SoundPlayerView* players, int32_t count, float nearestSq);

// The horn count the TrafficManager keeps: a value of 1..3 that follows a 0 adds itself to the
// answers; values of 4 or more count as 0. Answers what it adds and remembers the value in *last.
int32_t CountHornAnswers(int32_t value, int32_t* last);
