/*
 * Two decisions that keep no state of their own; the caller holds what lasts between checks.
 */
#include "population/sound_watchdog_core.h"

#include <cmath>

SoundChoice ChooseSoundPlayer(const SoundPlayerView* players, int32_t count, float nearestSq)
{
    for (int32_t i = 0; i < count; ++i)
        if (!players[i].car) return {i, false};
    for (int32_t i = 0; i < count; ++i)
        if (!players[i].seen && !players[i].routed) return {i, true};
    int32_t farthest = -1;
    float largest = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        // Only a routed car is still unseen here, and 0 never passes the test below.
        const float d = players[i].seen ? players[i].distanceSq : 0.0f;
        if (farthest < 0 || d > largest) farthest = i, largest = d;
    }
    // Metres, hence the root: nearest at 30 m gives 50, so largest must exceed 2500.
    const float beyond = std::sqrt(nearestSq) + kSoundStealMargin;
    if (farthest >= 0 && largest > beyond * beyond) return {farthest, true};
    return {};
}

int32_t CountHornAnswers(int32_t value, int32_t* last)
{
    const int32_t v = value >= 4 ? 0 : value;
    // Readings of 0, 2, 2, 1 add 2 once.
    const int32_t added = v >= 1 && v <= 3 && *last == 0 ? v : 0;
    *last = v;
    return added;
}
