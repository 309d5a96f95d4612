#pragma once
// The music features' rules, Windows-free: what the host's music event key of a name is, and
// what happens to each music event the host's TriggerMusicEvent is asked for. The Windows side
// (racemusic.cpp) reads the host and logs; these take the host's values as arguments.
#include <cstdint>

// ---- Mission music event hook and countdown music

// The host's music event key of a name: h = h * 31 + c over its bytes, with every byte below
// 'a' (0x61) counted as c + 0x20 (mod 256), in 32-bit arithmetic. Capitals fold to small
// letters; digits and '_' are shifted the same way, as the host's own hash does.
uint32_t MusicKeyHash(const char* name);

// Music event numbers (rows of the host's music event table) the filter knows.
constexpr int32_t kMusicScary = 18;       // ScaryMusic01
constexpr int32_t kMusicChaseA = 32;      // the two Skarrow chase events
constexpr int32_t kMusicChaseB = 33;
constexpr int32_t kMusicRoofScript = 36;  // OF_Zeb_Oasis, the Level 7 roof's script event
constexpr int32_t kMusicGetIn = 39;       // M7_start
constexpr int32_t kMusicDrama = 40;       // M7_drama
constexpr int32_t kMusicGetOut = 43;      // M7_get_out_of_car
constexpr int32_t kMusicCountdown = 44;   // 10sec_to_go
// The value the host's music answers for 39 and 43 while Level 1 mission 7's drama plays.
constexpr int32_t kMusicDramaValue = 42;

// The roof point on the ground plane and the radius around it.
constexpr float kRoofX = 213.0f;
constexpr float kRoofZ = -311.0f;
constexpr float kRoofRadius = 60.0f;

// The lines each counter logs, per run; the counters go on past them.
constexpr uint32_t kKeptOutLines = 5;
constexpr uint32_t kReturnLines = 3;
constexpr uint32_t kRoofLines = 3;
constexpr uint32_t kCountdownLines = 5;

// The filter's memory: the last two events let through and its counters.
struct RaceMusicState {
    int32_t lastEvent = -1;
    int32_t previousEvent = -1;
    uint32_t keptOut = 0;
    uint32_t returns = 0;
    uint32_t roofPlayed = 0;
};

struct RaceMusicSwitches {
    bool l1m7;
    bool roof;
};

// What the host is doing when an event comes: its level (0 unknown) and, when known, where the
// player is.
struct RaceMusicPlace {
    int level;
    bool havePosition;
    float position[3];
};

// What a decision made of one event: the event to play (-1: dropped) and the counter line that
// applies, with `logLine` false once its counter is past its cap.
enum class RaceMusicLine { None, Roof, KeptOut, Returned };
struct RaceMusicVerdict {
    int32_t event;
    RaceMusicLine line;
    bool logLine;
};

// At the function's entry: `held` is the exit sting's answer for the event (true: drop it).
// Event 36 on Level 7 within 60 m of the roof point, with the roof switch on, becomes 18. An
// event let through moves the last event to the previous one and becomes the last.
RaceMusicVerdict RaceMusicFilterEvent(RaceMusicState& state, int32_t event, bool held, RaceMusicSwitches switches,
                                      const RaceMusicPlace& place);

// Inside it, once the host has looked the event up in the loaded music (`value`, negative when
// the music lacks it): 44 with a negative value is dropped whatever the switches; on Level 1,
// with the mission switch on and the drama's value 42, getting in (39) or out (43) is dropped,
// or after a chase (previous event 32 or 33) becomes the drama (40), which is then the last.
RaceMusicVerdict RaceMusicL1M7(RaceMusicState& state, int32_t event, int32_t value, bool l1m7On, int level);
