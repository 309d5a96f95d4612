/*
 * Sorts the host's dialogue lines by speaker and kind, picks a voice for a traffic car, and
 * decides whether a line may play now. File names are cut down to a speaker id, and each line
 * number is stored under that id, growing a fixed-size speaker table. The voice choice reads that
 * table together with the character rows, so lines must be recorded before a choice can succeed.
 * Random rolls and cool-downs keep their state in structs the caller passes in, and the remaining
 * functions build report text.
 */
#include "gameplay/nearmiss_core.h"

#include <cstdio>
#include <cstring>

#include "core/format.h"
#include "core/name_compare.h"
#include "gameplay/music_core.h"

uint32_t HostEventKey(const char* name)
{
    // The host keys its dialogue events as it keys its music events.
    return MusicKeyHash(name);
}

const char* const kLineKindEvents[kLineKinds] = {"Mcrash", "Bcrash", "Door", "CarWay"};

// Returns the index of the matching key, or -1. A zero in values stands for no key, so event 0
// matches no kind.
int LineKindOfEvent(uint32_t event, const uint32_t values[kLineKinds])
{
    for (int k = 0; k < kLineKinds; ++k)
        if (values[k] != 0 && values[k] == event) return k;
    return -1;
}

// The result points into path itself, just past the last slash of either sort. Only the first
// limit characters are scanned, and a path with no slash comes back whole.
const char* FileNameOf(const char* path, size_t limit)
{
    const char* name = path;
    for (size_t i = 0; i < limit && path[i]; ++i)
        if (path[i] == '/' || path[i] == '\\') name = path + i + 1;
    return name;
}

// The id is the third underscore-separated field: "w_missa_zeb_going" gives "zeb". It must be 1 to
// 7 characters long and be followed by an underscore or a dot; a longer one is refused, not cut
// short. On failure out is left untouched.
bool SpeakerIdOfFile(const char* fileName, char out[8])
{
    const char* p = fileName;
    // The step past the character also runs after the second underscore is counted, so p ends on
    // the first character of the id.
    for (int underscores = 0; underscores < 2; ++p) {
        if (!*p) return false;
        if (*p == '_') ++underscores;
    }
    size_t n = 0;
    while (n < 7 && p[n] && p[n] != '_' && p[n] != '.') ++n;
    if (n == 0 || (p[n] != '_' && p[n] != '.')) return false;
    memcpy(out, p, n);
    out[n] = 0;
    return true;
}

const Speaker* FindSpeaker(const SpeakerTable& table, const char* id)
{
    for (int i = 0; i < table.count; ++i)
        if (SameNameNoCase(table.speakers[i].id, id)) return &table.speakers[i];
    return nullptr;
}

// A speaker is added at its first line. didNotFit counts both lines lost to a full speaker table
// and lines lost to a full kind, while a bad kind or an empty id is refused without being counted.
bool RecordSpeakerLine(SpeakerTable& table, const char* id, int kind, uint32_t line)
{
    if (kind < 0 || kind >= kLineKinds || !id[0]) return false;
    Speaker* s = const_cast<Speaker*>(FindSpeaker(table, id));
    if (!s) {
        if (table.count >= kMaxSpeakers) {
            table.didNotFit += 1;
            return false;
        }
        s = &table.speakers[table.count++];
        memset(s, 0, sizeof *s);
        FormatString(s->id, sizeof s->id, "%s", id);
    }
    if (s->counts[kind] >= kMaxLinesPerKind) {
        table.didNotFit += 1;
        return false;
    }
    s->lines[kind][s->counts[kind]++] = line;
    table.recorded += 1;
    return true;
}

namespace {

// These are prefixes, compared without case, so a suffix or extension after them still matches.
const char* const kMissALines[] = {"w_missa_zeb_going", "w_missa_ksh_oof", "w_missa_ksh_stop", "w_missa_ksh_watch",
                                   "d_missa_dvk_stay"};

const char* const kFemaleDrivers[] = {"tovia",  "pell",   "hessa",  "ditha",  "vimmie",  "mabbe",  "drummetw",
                                      "fem1",   "fem2",   "fem3",   "fem4",   "busw1",   "olady1", "olady2",
                                      "olady3", "joger1", "hooker", "girl1",  "girl2",   "girl3",  "girl4",
                                      "corra",  "celise", "dorieth", "mrsbris"};
const char* const kMaleDrivers[] = {
    "dovan",  "kesh",   "zeb",    "rumb",    "dunvik", "brannt", "ozz",    "tully",   "zapek",  "oldwin", "ormsby",
    "dalquin", "lanwicke", "vaxel", "krell", "lkp",    "eld",    "tam",    "jory",    "wendham", "hurlo", "pibble",
    "dugray", "skeev",  "grift",  "digsby",  "obb",    "lushby", "dorn",   "tibo",    "bozwel", "waspino", "drummet",
    "grelik", "captain", "teen",  "nub",     "vinzo",  "holt",   "mobstr", "bum",     "male1",  "male2",  "male3",
    "male4",  "male5",  "male6",  "busm1",   "busm2",  "const1", "const2", "farmr1",  "rednk1", "rednk2", "joger2",
    "sail1",  "sail2",  "sail3",  "sail4",   "nuclear", "boy1",  "boy2",   "boy3",    "boy4"};
const char* const kMaleVehicles[] = {"sedanA", "wagonA",   "pickupA",  "sportsA", "SUVA",     "taxiA",   "minivanA",
                                     "pizza",  "nuctruck", "glastruc", "garbage", "fishtruc", "vaxelarm", "ambul",
                                     "cCube",  "cPolice",  "cBlkesh",  "cMilk",   "cKlimo",   "cNerd"};
const char* const kFemaleVehicles[] = {"sportsB", "sedanB", "compactA", "cNonup", "schoolbu"};
const char* const kSpecialMaleVehicles[] = {"hallo", "coffin", "ship", "votetruc", "IStruck", "icecream"};
const char* const kSpecialFemaleVehicles[] = {"witchcar"};

template <size_t N>
bool InList(const char* const (&list)[N], const char* name)
{
    if (!name) return false;
    for (const char* entry : list)
        if (SameNameNoCase(entry, name)) return true;
    return false;
}

// If text is shorter than prefix, its terminating zero differs from the prefix character and ends
// the loop, so nothing is read past the end.
bool PrefixNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++prefix, ++text)
        if (LowerAscii(*text) != LowerAscii(*prefix)) return false;
    return true;
}

const CharacterRow* RowOfRole(const CharacterRow* rows, size_t count, const char* role)
{
    for (size_t i = 0; i < count; ++i)
        if (rows[i].role && SameNameNoCase(rows[i].role, role)) return &rows[i];
    return nullptr;
}

bool HasLines(const Speaker* s, int kind)
{
    return s && s->counts[kind] > 0;
}

}  // namespace

bool IsMissALine(const char* fileName)
{
    for (const char* prefix : kMissALines)
        if (PrefixNoCase(fileName, prefix)) return true;
    return false;
}

// Order matters: males fill 0 and 1, females 2 and 3, and each voice shares its index with its
// role in the next table.
const char* const kGenericVoices[4] = {"vm1", "vm2", "vf1", "vf2"};
const char* const kGenericRoles[4] = {"traffic1", "traffic2", "traffic3", "traffic4"};

// Tries the driver's own recorded voice first, then a generic voice of the right sex, where a
// known driver name outranks the car model. On false no speaker is set, but out->by still tells
// how far the choice got.
bool ChooseTrafficSpeaker(const TrafficCar& car, int kind, const SpeakerTable& speakers, const CharacterRow* rows,
                          size_t rowCount, SpeakerChoice* out)
{
    *out = {};
    const bool placed = car.driverName && car.driverName[0];
    if (placed) {
        if (const CharacterRow* row = RowOfRole(rows, rowCount, car.driverName)) {
            const Speaker* own = row->speakerId ? FindSpeaker(speakers, row->speakerId) : nullptr;
            // The driver's own voice needs both a line of this kind and a nonzero uid; lacking
            // either, the choice falls through to the generic voices.
            if (HasLines(own, kind) && row->uid != 0) {
                *out = {own, row->role, row->uid, true, false, VoiceBy::OwnDriver};
                return true;
            }
        }
    }
    bool female;
    if (placed && InList(kFemaleDrivers, car.driverName)) {
        female = true, out->by = VoiceBy::DriverSex;
    } else if (placed && InList(kMaleDrivers, car.driverName)) {
        female = false, out->by = VoiceBy::DriverSex;
    } else if (InList(kMaleVehicles, car.modelName)) {
        female = false, out->by = VoiceBy::CarModel;
    } else if (InList(kFemaleVehicles, car.modelName)) {
        female = true, out->by = VoiceBy::CarModel;
    } else if (InList(kSpecialMaleVehicles, car.modelName)) {
        female = false, out->special = true, out->by = VoiceBy::CarModel;
    } else if (InList(kSpecialFemaleVehicles, car.modelName)) {
        female = true, out->special = true, out->by = VoiceBy::CarModel;
    } else {
        out->by = VoiceBy::Unknown;
        return false;
    }
    // Bit 4 of the address picks one of the pair, so a car keeps its voice between calls. Address
    // 0x1230 has that bit set, giving index 1 (vm2) for a male and 3 (vf2) for a female.
    int voice = static_cast<int>((car.address >> 4) & 1u) + (female ? 2 : 0);
    const Speaker* s = FindSpeaker(speakers, kGenericVoices[voice]);
    if (!HasLines(s, kind)) {
        // Flipping the low bit swaps 0 with 1 or 2 with 3, so the fallback voice keeps the same
        // sex.
        voice ^= 1;
        s = FindSpeaker(speakers, kGenericVoices[voice]);
        if (!HasLines(s, kind)) return false;
    }
    // Looked up only after the fallback, so that the role belongs to the voice finally chosen.
    const CharacterRow* row = RowOfRole(rows, rowCount, kGenericRoles[voice]);
    if (!row || row->uid == 0) return false;
    out->speaker = s;
    out->role = row->role;
    out->uid = row->uid;
    return true;
}

uint32_t NextLineRoll(LineRoll& roll, uint32_t tick)
{
    // Zero means not yet seeded; setting the low bit keeps the first seed nonzero even at tick 0.
    if (roll.seed == 0) roll.seed = tick | 1u;
    roll.seed = roll.seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat in short cycles, so the bottom eight are dropped
    // before reducing to 0..99.
    return (roll.seed >> 8) % 100u;
}

// A chance of 30 wins on rolls 0 to 29; 0 or less never wins, and 100 or more always does.
bool LineRollWins(LineRoll& roll, uint32_t tick, int chance)
{
    return static_cast<int>(NextLineRoll(roll, tick)) < chance;
}

// True means the object was not seen within the cool-down. A repeat restarts the wait, so an
// object scared again and again stays quiet until a full cool-down passes without a scare.
bool NoteScare(ScareTable& table, uint32_t object, uint32_t now)
{
    for (int i = 0; i < kScareEntries; ++i) {
        // The unsigned difference survives the tick counter wrapping: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. The scan goes on past an expired entry because the same object may also hold a
        // fresher slot.
        if (table.object[i] == object && now - table.tick[i] < kCoolDownMs) {
            table.tick[i] = now;
            return false;
        }
    }
    int oldest = 0;
    for (int i = 1; i < kScareEntries; ++i)
        if (table.tick[i] < table.tick[oldest]) oldest = i;
    table.object[oldest] = object;
    table.tick[oldest] = now;
    return true;
}

// Only the last vehicle is remembered, so hitting another one in between lets the first count as
// new again.
bool NoteCrash(CrashCoolDown& last, uint32_t vehicle, uint32_t now)
{
    if (last.vehicle == vehicle && now - last.tick < kCoolDownMs) {
        last.tick = now;
        return false;
    }
    last.vehicle = vehicle;
    last.tick = now;
    return true;
}

const char* MissASuffix(unsigned long mapped)
{
    return mapped == 5 ? "" : " (5 expected)";
}

const char* WreckSuffix(unsigned long mapped)
{
    return mapped == 42 ? "" : " (42 expected)";
}

const char* MissPSuffix(unsigned long mapped)
{
    if (mapped == 59) return "";
    return mapped == 0 ? " - NONE: installed after the lines were named, nothing can play" : " (59 expected)";
}

void FormatNamedSpeakers(const SpeakerTable& table, char* out, size_t size)
{
    if (size == 0) return;
    out[0] = 0;
    size_t length = 0;
    bool first = true;
    for (int i = 0; i < table.count; ++i) {
        const Speaker& s = table.speakers[i];
        bool generic = false;
        for (const char* g : kGenericVoices) generic = generic || SameNameNoCase(g, s.id);
        if (generic) continue;
        // Checked before an entry is added, so the last one may run past 370 characters. An entry
        // reads like "zeb 3/2", minor crash lines before big ones.
        if (length >= 370) break;
        FormatString(out + length, size - length, "%s%s %d/%d", first ? "" : ", ", s.id, s.counts[kMinorCrash],
                     s.counts[kBigCrash]);
        length = strlen(out);
        first = false;
    }
}
