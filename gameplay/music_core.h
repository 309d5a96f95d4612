#pragma once
// The music features' rules, Windows-free: what the host's music event key of a name is, and
// what happens to each music event the host's TriggerMusicEvent is asked for, the found-card
// cue's rows and the exit sting's timing. The Windows side (racemusic.cpp, dovancard.cpp,
// exitmusic.cpp) reads the host and logs; these take the host's values as arguments.
#include <cstdint>

// ---- Mission music event hook and countdown music

// The host's music event key of a name: h = h * 31 + c over its signed characters, with every
// character below 'a' (0x61) counted as c + 0x20 (mod 256), in 32-bit arithmetic. Capitals
// fold to small letters; digits, '_' and the bytes from 0x80 up shift the same way, as the
// host's own hash does.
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

// ---- Found-card cue and exit sting


// HostMusicEventTable: 12-byte rows of name pointer, key, value (the event's index in the
// loaded music, -1 when the music lacks it); the host re-resolves the values at every load.
constexpr uintptr_t kMusicEventTable = 0x64EC18;
constexpr uintptr_t kMusicEventRowBytes = 12;
constexpr uintptr_t MusicRowName(int row) { return kMusicEventTable + kMusicEventRowBytes * static_cast<uintptr_t>(row); }
constexpr uintptr_t MusicRowKey(int row) { return MusicRowName(row) + 4; }
constexpr uintptr_t MusicRowValue(int row) { return MusicRowName(row) + 8; }
constexpr int kRowFoundCard = 16;      // "OF_found_card": the event the host plays for a card
constexpr int kRowCrypticStash = 24;   // "OF_Cryptic_Stash": re-keyed to the crossfade marker
constexpr int kRowObservatory = 25;    // "OF_Observatory": re-keyed to the Dovan card cue

// The rows the card cue relies on, with the names the host gives them.
struct MusicRowText {
    int row;
    const char* name;
};
extern const MusicRowText kDovanCardRows[7];

// The card cue's machine over row 16 (the found-card event) and row 25 (the Dovan cue once its
// key is in), one step a frame. Main thread.
struct DovanCardMachine {
    bool loadSeen = false;     // row 25 follows the new key (no music yet, or a load since)
    int32_t r25AtKey = 0;      // row 25 when the key went in
    int32_t retailEvent = -1;  // row 16 to put back
    int32_t applied = -1;      // what we wrote into row 16, -1 none
    int32_t appliedWith = -1;  // row 25 at that write
    int lastReported = -2;
    uint32_t applications = 0;
};
struct DovanCardStep {
    bool write = false;   // store `value` into row 16
    int32_t value = 0;
    bool report = false;  // the state changed since the last report
    int state = 0;        // 1 applied, 0 available but off, -1 this music has no Dovan cue
};
// The key just went in: whether a load already happened decides when row 25 means the new key.
void DovanCardKeyIn(DovanCardMachine& m, int32_t r16, int32_t r25);
DovanCardStep StepDovanCard(DovanCardMachine& m, int32_t r16, int32_t r25, bool switchOn);

// One logged music pick: the pool (4 or 6) and the cue drawn from it. False for a pool of any
// other size (0 included), which is not counted.
struct MusicPick {
    uint32_t pool;
    uint32_t index;
    const char* note;  // for the pool of 6 which of the card cues it would be, else ""
};
bool ClassifyMusicPick(uint32_t value, uint32_t pool, MusicPick* out);

// The exit sting: event 4 after a quit to the menu, 3.7 s, or 1.6 s when a held 3 crossfades.
constexpr int kStingEvent = 4;
constexpr uint32_t kStingMs = 3700;
constexpr uint32_t kStingCrossfadeMs = 1600;
// The front-end events that would cut the sting: held until it ends.
bool IsStingHeldEvent(int event);
// A sting started at `start` (0: none) still plays at `now` (tick counts, wrap-around kept).
bool IsStingPlaying(uint32_t start, uint32_t now);
// The start mark of a sting begun at `now`: never 0, which means none.
uint32_t StingStartMark(uint32_t now);

// The crossfade marker's key in row 24 and what the sting's end asks of it.
struct CrossfadeMarker {
    bool done = false;     // the key went in (or the attempt ended)
    bool failed = false;
    bool seen = false;     // row 24 has followed the new key
    int32_t atKey = 0;     // row 24 when the key went in
};
// The marker's key going in over a row 24 value `v`: before any load (0) it is seen at once.
void CrossfadeKeyIn(CrossfadeMarker& m, int32_t v);
// Whether the sting ends crossfading: a held 3, the key in, the marker in the loaded music.
// A row 24 that moved off its value at key time marks the marker seen for good.
bool StingCrossfades(CrossfadeMarker& m, int heldEvent, int32_t row24);
// The sting started at `start` is over at `now`: its length by `crossfade`; elapsed in *ms.
bool StingOver(uint32_t start, uint32_t now, bool crossfade, uint32_t* ms);
