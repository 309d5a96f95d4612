#pragma once
// Rules of the music features: which events pass, the card cue's rows, the exit sting's
// timing. No Windows header.
#include <cstdint>

// ---- Found-card cue and exit sting

// The host's music event key: h = h * 31 + c over the signed characters of the name, where a
// character below 'a' (0x61) counts as (c + 0x20) mod 256, so capitals fold to small letters
// and digits, '_' and the rest below 'a' shift by 0x20 as well. 32-bit wrap-around.
uint32_t MusicKeyHash(const char* text);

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
