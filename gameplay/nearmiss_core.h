#pragma once
// The traffic, near-miss and wreck lines' rules, Windows-free: which host dialogue lines the
// no-match stub gives new events, the speaker table the found-exit stub fills while the host
// loads its dialogue, whose voice a traffic car's line comes from, the shared line roll, the
// cool-downs and the report's texts. The Windows side (nearmiss.cpp) reads the host and passes
// its values in.
#include <cstddef>
#include <cstdint>

// ---- the host's event keys (the music event key's rule: h * 31 + c, c below 'a' counted + 32)
uint32_t HostEventKey(const char* name);
constexpr uint32_t kMissAKey = 0x06317AE5;    // "MissA"
constexpr uint32_t kMissPKey = 0x06317AF4;    // "MissP"
constexpr uint32_t kDestroyKey = 0x5CD39FFA;  // "destroy"
constexpr uint32_t kWreckFieldKey = 0x261D16D2;  // the other field of the destroy lines

// The events the lines are given: the driver's MissP line, the wreck line, and the door lines
// of a speaker while one of its crash lines stands in for them.
constexpr uint32_t kEventNearMiss = 19792;  // 0x4D50
constexpr uint32_t kEventWreck = 19793;     // 0x4D51
constexpr uint32_t kEventDoorAside = 19806;  // 0x4D5E

// ---- line kinds and the speaker table
enum LineKind { kMinorCrash = 0, kBigCrash = 1, kDoor = 2, kCarWay = 3, kLineKinds = 4 };
// The event names of the kinds, in kind order: "Mcrash", "Bcrash", "Door", "CarWay".
extern const char* const kLineKindEvents[kLineKinds];
// The kind of a line whose event is `event`, given the four events' values (0 unknown); -1 none.
int LineKindOfEvent(uint32_t event, const uint32_t values[kLineKinds]);

constexpr int kMaxSpeakers = 48;
constexpr int kMaxLinesPerKind = 24;
struct Speaker {
    char id[8];  // up to 7 characters
    uint32_t lines[kLineKinds][kMaxLinesPerKind];  // host DialogLine addresses
    int counts[kLineKinds];
};
struct SpeakerTable {
    Speaker speakers[kMaxSpeakers];
    int count;
    uint32_t recorded;   // lines taken
    uint32_t didNotFit;  // a 49th speaker's line, or a 25th line of one kind
};

// The file name after its last slash or backslash, searched within `limit` characters.
const char* FileNameOf(const char* path, size_t limit);
// The speaker id of a line's file name: past its second '_', up to 7 characters up to '_' or
// '.', which must follow them. False for none (an empty id among them).
bool SpeakerIdOfFile(const char* fileName, char out[8]);
// The speaker of that id (case aside), or null.
const Speaker* FindSpeaker(const SpeakerTable& table, const char* id);
// Adds the line to its speaker's list of that kind (the speaker added when new); false, with
// "did not fit" counted, when the table or the list is full.
bool RecordSpeakerLine(SpeakerTable& table, const char* id, int kind, uint32_t line);

// Whether a line's file name begins with one of the five unused MissA lines (case aside).
bool IsMissALine(const char* fileName);

// ---- whose voice: ChooseTrafficSpeaker
// A row of the host's character table as the Windows side read it.
struct CharacterRow {
    const char* speakerId;
    const char* role;
    uint64_t uid;
};
struct TrafficCar {
    uint32_t address;
    const char* driverName;  // null or empty: none placed
    const char* modelName;   // null: unknown
};
enum class VoiceBy { None, OwnDriver, DriverSex, CarModel, Unknown };
struct SpeakerChoice {
    const Speaker* speaker;
    const char* role;
    uint64_t uid;
    bool ownDriver;
    bool special;  // a special vehicle's painted driver
    VoiceBy by;    // the step that chose the voice (Unknown: nobody known), also when no speaker came of it
};
// The generic voices by index: "vm1", "vm2", "vf1", "vf2", their roles "traffic1".."traffic4".
extern const char* const kGenericVoices[4];
extern const char* const kGenericRoles[4];
bool ChooseTrafficSpeaker(const TrafficCar& car, int kind, const SpeakerTable& speakers, const CharacterRow* rows,
                          size_t rowCount, SpeakerChoice* out);

// ---- the line roll and the cool-downs
constexpr uint32_t kCoolDownMs = 3000;
struct LineRoll {
    uint32_t seed;  // 0 until the first roll, seeded from the tick count with bit 0 set
};
// The next roll, 0..99.
uint32_t NextLineRoll(LineRoll& roll, uint32_t tick);
// Wins when the roll is below the chance.
bool LineRollWins(LineRoll& roll, uint32_t tick, int chance);

constexpr int kScareEntries = 16;
struct ScareTable {
    uint32_t object[kScareEntries];
    uint32_t tick[kScareEntries];
};
// A scare of `object` at `now`: false (its tick refreshed) when it is in the table less than
// 3 s old; else it takes the entry with the oldest tick (the first of equals) and the answer is
// true.
bool NoteScare(ScareTable& table, uint32_t object, uint32_t now);

struct CrashCoolDown {
    uint32_t vehicle;
    uint32_t tick;
};
// A crash into `vehicle` at `now`: false (the time refreshed) for the same vehicle within 3 s.
bool NoteCrash(CrashCoolDown& last, uint32_t vehicle, uint32_t now);

// ---- the report's words
// " (5 expected)" unless 5 MissA lines were given CarWay.
const char* MissASuffix(unsigned long mapped);
// " (42 expected)" unless 42 wreck lines were mapped.
const char* WreckSuffix(unsigned long mapped);
// Nothing for 59 MissP lines, " - NONE: ..." for none, else " (59 expected)".
const char* MissPSuffix(unsigned long mapped);
// Every speaker but the four generic ones as "id minor/big", ", " between them, added while the
// text is below 370 characters.
void FormatNamedSpeakers(const SpeakerTable& table, char* out, size_t size);
