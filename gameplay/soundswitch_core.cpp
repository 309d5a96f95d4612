/*
 * Stateless choices for the sound detours, except the stomp rule, which updates the caller's
 * StompRepeat.
 */
#include "gameplay/soundswitch_core.h"

#include <cstring>

bool DoorJingleMuted(const char* name, bool jingleOn)
{
    return !jingleOn && name && strcmp(name, kDoorJingleSound) == 0;
}

bool StompBegins(StompRepeat& r, uint32_t action, uint32_t now)
{
    // Unsigned subtraction stays right when the tick count wraps.
    const bool begins = action != r.lastAction || now - r.lastTick > kStompRepeatMs;
    // Stored even when nothing begins, so updates 100 ms apart stay one stomp however long it
    // lasts.
    r.lastAction = action;
    r.lastTick = now;
    return begins;
}

BustedChoice ChooseBustedSound(bool enabled, int32_t levelIndex, bool modelsMod)
{
    if (!enabled || levelIndex != kBustedLevelIndex) return BustedChoice::Unchanged;
    return modelsMod ? BustedChoice::Played : BustedChoice::LeftToGame;
}
