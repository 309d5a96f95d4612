#pragma once
// The small sound switches' rules, Windows-free: which of the host's play-sound calls the door
// jingle mutes, when a JumpAction update begins a stomp, and which sound a bust on Level 7 asks
// for.
#include <cstdint>

// ---- door jingle
constexpr char kDoorJingleSound[] = "waspino_enter";
// A call of playCarDoorSound is muted when it asks for the Vroomaloo's jingle while
// [art] vroomaloo_jingle is off.
bool DoorJingleMuted(const char* name, bool jingleOn);

// ---- stomp sound
constexpr char kStompSound[] = "dovan_stomp";
constexpr uint32_t kStompRepeatMs = 150;
constexpr uint32_t kStompState = 0x20002;  // the JumpAction's dword at +0x10 while it stomps
constexpr uint8_t kStompFlag = 0x40;        // and bit 0x40 of its byte at +0x48
inline bool IsStompUpdate(uint32_t state, uint8_t flags)
{
    return state == kStompState && (flags & kStompFlag) != 0;
}
// The 150 ms rule: one stomp begins per JumpAction within 150 ms of its last stomp update.
struct StompRepeat {
    uint32_t lastAction;
    uint32_t lastTick;
};
// A stomp update of `action` at `now`: true when it begins a stomp (another JumpAction than the
// last, or more than 150 ms since the last one); either way the update is remembered.
bool StompBegins(StompRepeat& r, uint32_t action, uint32_t now);
// The levels whose Dovan stomps: the level index 0 (Level 1) and 6 (Level 7).
inline bool StompLevel(int32_t levelIndex)
{
    return levelIndex == 0 || levelIndex == 6;
}

// ---- busted sound
constexpr int32_t kBustedLevelIndex = 6;  // Level 7
enum class BustedChoice { Unchanged, Played, LeftToGame };
// What a bust asks for: the restored sound when enabled on Level 7 with the Models mod; the
// game's own without the mod (LeftToGame); else unchanged.
BustedChoice ChooseBustedSound(bool enabled, int32_t levelIndex, bool modelsMod);
