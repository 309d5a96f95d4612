/*
 * Turns the tuning table's text into rows, then answers lookups against those rows while a mission
 * script is read. ParseHardTable cuts the text into lines, and Parser keeps the level and mission
 * of the last section header, which every later row copies. On the script side HardScriptState is
 * the shared cursor: HardNoteSelectMission resets it, HardNoteAddStage moves it on, and a timer
 * command goes through HardCountTimerCommand to get the index HardFindTimerRow needs. The other
 * functions fill argument arrays, code bytes and prompt fields in buffers the caller owns, so
 * nothing here keeps state between calls.
 */
#include "gameplay/missions_core.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/format.h"
#include "core/name_compare.h"
#include "core/outside.h"
#include "core/rel32.h"

namespace {

// Character classes on unsigned bytes: the table may hold anything, high bytes included.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAlnum(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Longer text is cut without notice to N - 1 characters, so an eight-byte mission field keeps
// seven. Bytes after the terminator are left as they were; NewRow relies on its own zeroing for
// those.
template <size_t N>
void CopyField(char (&field)[N], const char* text)
{
    size_t n = 0;
    while (n + 1 < N && text[n]) {
        field[n] = text[n];
        ++n;
    }
    field[n] = '\0';
}

// atoi's reading, with a number past the range of int held at its end rather than undefined.
int WholeNumber(const char* text)
{
    // Reading stops at the first character that is not part of the number: "12x" gives 12 and a
    // word without digits gives 0. strtoll holds its own overflow at the ends of long long, so the
    // two clamps catch that as well.
    const long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// atof's reading stored as a 32-bit float; a number past the float range becomes an infinity,
// as the conversion does on the machines this runs on, without leaving it undefined.
float Float32(const char* text)
{
    const double d = strtod(text, nullptr);
    if (std::isnan(d)) return static_cast<float>(d);
    if (d > FLT_MAX) return INFINITY;
    if (d < -FLT_MAX) return -INFINITY;
    return static_cast<float>(d);
}

// One line of at most `max` characters from text[*at], its newline and any rest past `max`
// consumed; an embedded NUL ends the line's text.
void TakeLine(const char* text, size_t size, size_t* at, char* line, size_t max)
{
    // The scan runs on to the newline even when nothing more is stored, so the rest of a long line
    // never comes back as a line of its own. For "ab\ncd" the first call stores "ab" and moves *at
    // to 3. The buffer needs max + 1 bytes; the text itself needs no terminator.
    size_t n = 0;
    size_t i = *at;
    bool ended = false;
    for (; i < size && text[i] != '\n'; ++i) {
        if (ended || n == max) continue;
        if (text[i] == '\0') {
            ended = true;
            continue;
        }
        line[n++] = text[i];
    }
    line[n] = '\0';
    *at = i < size ? i + 1 : size;
}

// " [L%d %7[A-Za-z0-9]]" with the closing bracket checked: sscanf would answer 2 for an eighth
// letter of the mission id, which must not make a header.
bool ParseSectionHeader(const char* line, int* level, char (&mission)[8])
{
    const char* p = line;
    while (IsSpace(*p)) ++p;
    // On an empty line the first test already fails and the second is not evaluated, so nothing
    // past the terminator is read.
    if (*p++ != '[' || *p++ != 'L') return false;
    while (IsSpace(*p)) ++p;
    const char* number = p;
    if (*p == '+' || *p == '-') ++p;
    if (!IsDigit(*p)) return false;
    while (IsDigit(*p)) ++p;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would reject a good header.
    errno = 0;
    const long long v = strtoll(number, nullptr, 10);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
    while (IsSpace(*p)) ++p;
    size_t n = 0;
    char id[8];
    while (n < 7 && IsAlnum(p[n])) {
        id[n] = p[n];
        ++n;
    }
    // Text after the closing bracket is ignored. The outputs are written only below this point, so
    // a line that fails leaves the caller's level and mission alone.
    if (n == 0 || p[n] != ']') return false;
    id[n] = '\0';
    *level = static_cast<int>(v);
    memcpy(mission, id, n + 1);
    return true;
}

// Only the entries below count are filled and the others stay uninitialised, so Parser::Line
// checks the count before it reads a token by index.
struct Tokens {
    char text[7][kHardTokenMax + 1];
    bool cut[7];
    int count;
};

// At most seven blank-separated tokens of at most 47 characters; the rest of a longer token is
// passed over, not read as the next one.
void SplitTokens(const char* line, Tokens* t)
{
    t->count = 0;
    const char* p = line;
    // Words past the seventh are not stored: a line of nine words still counts 7. A car line can
    // hold more pairs than that, which is why CarLine goes back to the line itself for them.
    while (t->count < 7) {
        while (IsSpace(*p)) ++p;
        if (!*p) break;
        size_t n = 0;
        bool cut = false;
        for (; *p && !IsSpace(*p); ++p) {
            if (n < kHardTokenMax) t->text[t->count][n++] = *p;
            else cut = true;
        }
        t->text[t->count][n] = '\0';
        t->cut[t->count] = cut;
        ++t->count;
    }
}

// Ties a key of the table's car lines to the call that sets the same value in a car file. The
// position in kSetters is also the index into both arrays of RetailCar.
struct Setter {
    const char* key;
    const char* name;
};
constexpr Setter kSetters[] = {
    {"speed", "SetTopSpeedKmh"},
    {"gas", "SetGasScale"},
    {"slipgas", "SetSlipGasScale"},
    {"grip", "SetTireGrip"},
    {"hp", "SetHitPoints"},
    {"mass", "SetMass"},
    {"slipsteer", "SetSlipSteering"},
    {"turn", "SetMaxWheelTurnAngle"},
    {"hsdrop", "SetHighSpeedSteeringDrop"},
};
constexpr int kSetterCount = sizeof kSetters / sizeof kSetters[0];

// A setter that the car file does not call stays absent, and DiffersFromRetail then ignores its
// key whatever the table says.
struct RetailCar {
    bool present[kSetterCount] = {};
    float value[kSetterCount] = {};
};

void ReadRetailCar(const std::string& file, RetailCar* car)
{
    char line[kHardCarLineMax + 1];
    size_t at = 0;
    while (at < file.size()) {
        TakeLine(file.data(), file.size(), &at, line, kHardCarLineMax);
        // The comment is cut off before the search, so a call that is commented out does not count
        // as a retail value.
        if (char* comment = strstr(line, "//")) *comment = '\0';
        for (int s = 0; s < kSetterCount; ++s) {
            const size_t n = strlen(kSetters[s].name);
            // Every occurrence on the line is tried, and the last accepted one in the file wins. A
            // hit must start the line or follow a blank, and be followed directly by '(', so a
            // longer name that merely contains the setter's name is passed over.
            for (const char* hit = strstr(line, kSetters[s].name); hit; hit = strstr(hit + 1, kSetters[s].name)) {
                const bool starts = hit == line || hit[-1] == ' ' || hit[-1] == '\t';
                if (!starts || hit[n] != '(') continue;
                car->value[s] = Float32(hit + n + 1);
                car->present[s] = true;
            }
        }
    }
}

bool IsPairSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The key and value pairs after the car file's token: whether one differs from the retail car.
bool DiffersFromRetail(char* pairs, const RetailCar& car)
{
    // The pairs are split in place by writing terminators over the separators, so the caller's
    // line is no longer whole afterwards.
    char* p = pairs;
    auto next = [&p]() -> char* {
        while (*p && IsPairSeparator(*p)) ++p;
        if (!*p) return nullptr;
        char* start = p;
        while (*p && !IsPairSeparator(*p)) ++p;
        if (*p) *p++ = '\0';
        return start;
    };
    bool changed = false;
    for (;;) {
        const char* key = next();
        const char* value = key ? next() : nullptr;
        // A key at the end of the line without a value ends the loop and changes nothing.
        if (!value) break;
        if (!strcmp(value, "-")) continue;
        // Values are compared as 32-bit floats, not as text. With SetMass(1200) in the car file,
        // "mass 1200.0" is no change and "mass 1300" is one; a key that is not in kSetters matches
        // nothing.
        for (int s = 0; s < kSetterCount; ++s) {
            if (strcmp(key, kSetters[s].key) != 0 || !car.present[s]) continue;
            // NaN never equals: a value that is not a number is a change.
            if (!(Float32(value) == car.value[s])) changed = true;
        }
    }
    return changed;
}

// The start of the fifth token: what follows the car file's token on its line.
char* AfterFourthToken(char* line)
{
    // If the line has fewer than four tokens, both inner loops stop at the terminator and the
    // result is an empty string.
    char* p = line;
    for (int i = 0; i < 4; ++i) {
        while (*p && IsSpace(*p)) ++p;
        while (*p && !IsSpace(*p)) ++p;
    }
    return p;
}

// ParseHardTable acts on kBad alone. kNoRow is a car line that was understood but equals retail,
// so it adds no row and is not an error.
enum class LineResult { kSkipped, kRow, kNoRow, kBad };

// Holds what carries over from one line to the next. Level 0 means no section is open, and Line
// skips rows until a header sets another level.
struct Parser {
    HardCarFileOpener open;
    void* context;
    std::vector<HardRow>* rows;
    HardTableCounts counts;
    int level = 0;
    char mission[8] = "";

    HardRow NewRow(int kind, int stage) const
    {
        // Value-initialisation zeroes the whole row, so text fields that its kind does not use are
        // empty strings.
        HardRow row{};
        row.level = level;
        row.kind = kind;
        row.stage = stage;
        CopyField(row.mission, mission);
        return row;
    }

    LineResult CarLine(char* line, const Tokens& t, int stage)
    {
        // Counted before any check, so a car line that turns out bad is still part of the total in
        // the summary.
        ++counts.carLinesSeen;
        // A file token cut at 47 characters would name a different file, so it makes the line bad.
        // A cut vehicle is accepted, because the name built from it is shortened to fit anyway.
        const char* vehicle = t.text[2];
        const char* con = t.text[3];
        // Both end up in file paths: the retail file read here and the hard file the host opens.
        if (t.cut[3] || !IsSafeCarPathToken(con) || !IsSafeCarPathToken(vehicle)) return LineResult::kBad;
        char path[kHardPathMax];
        if (FormatString(path, sizeof path, "scripts\\cars\\%s", con) < 0) return LineResult::kBad;
        std::string file;
        if (!open || !open(context, path, &file)) return LineResult::kBad;
        RetailCar retail;
        ReadRetailCar(file, &retail);
        // This call breaks up the line, but the vehicle and file names stay valid because they
        // point into the token copies.
        if (!DiffersFromRetail(AfterFourthToken(line), retail)) return LineResult::kNoRow;
        HardRow row = NewRow(kHardCar, stage);
        // The file name is built from the vehicle token as split, not from the row's vehicle
        // field, which keeps at most 23 characters. The row is appended only after this last
        // check, so a bad line leaves no partial row.
        if (!BuildHardCarFileName(row.hardCon, level, mission, stage, vehicle)) return LineResult::kBad;
        CopyField(row.vehicle, vehicle);
        rows->push_back(row);
        ++counts.tunedCars;
        return LineResult::kRow;
    }

    LineResult Line(char* line)
    {
        // This runs before both the header test and the token split, so a '#' ends the line
        // wherever it stands, even inside a word.
        if (char* comment = strchr(line, '#')) *comment = '\0';
        int headerLevel = 0;
        char headerMission[8];
        if (ParseSectionHeader(line, &headerLevel, headerMission)) {
            level = headerLevel;
            CopyField(mission, headerMission);
            return LineResult::kSkipped;
        }
        Tokens t;
        SplitTokens(line, &t);
        // Blank lines, lines with only a comment and other lines of one or two words are skipped
        // without counting as bad, and so is everything before the first header.
        if (t.count < 3 || level == 0) return LineResult::kSkipped;
        const int stage = WholeNumber(t.text[1]);
        if (stage < 0 || stage >= kHardStageCount) return LineResult::kBad;
        const char* word = t.text[0];
        struct TimerKind {
            const char* word;
            int kind;
        };
        static constexpr TimerKind kTimers[] = {
            {"stage_time", kHardStageTime}, {"add_time", kHardAddTime}, {"cond_time", kHardCondTime},
            {"dur_time", kHardDurTime}};
        for (const auto& timer : kTimers) {
            if (strcmp(word, timer.word) != 0) continue;
            HardRow row = NewRow(timer.kind, stage);
            CopyField(row.value1, t.text[2]);
            return Append(row);
        }
        if (!strcmp(word, "follow_dist")) {
            if (t.count < 4) return LineResult::kBad;
            HardRow row = NewRow(kHardFollowDist, stage);
            CopyField(row.value1, t.text[2]);
            CopyField(row.value2, t.text[3]);
            return Append(row);
        }
        if (!strcmp(word, "catchup")) {
            // The count must match exactly: the word, the stage, the vehicle and two values. Since
            // these rows carry fixed fields, a missing or extra word makes the line bad.
            if (t.count != 5) return LineResult::kBad;
            HardRow row = NewRow(kHardCatchup, stage);
            CopyField(row.vehicle, t.text[2]);
            CopyField(row.value1, t.text[3]);
            CopyField(row.value2, t.text[4]);
            return Append(row);
        }
        if (!strcmp(word, "race_catchup")) {
            if (t.count != 7) return LineResult::kBad;
            HardRow row = NewRow(kHardRaceCatchup, stage);
            CopyField(row.vehicle, t.text[2]);
            CopyField(row.value1, t.text[3]);
            CopyField(row.value2, t.text[4]);
            CopyField(row.value3, t.text[5]);
            CopyField(row.value4, t.text[6]);
            return Append(row);
        }
        if (!strcmp(word, "car")) {
            if (t.count < 4) return LineResult::kBad;
            return CarLine(line, t, stage);
        }
        return LineResult::kBad;
    }

    // Shared by every kind except cars, so timerRows also counts the follow and catch-up rows.
    LineResult Append(const HardRow& row)
    {
        rows->push_back(row);
        ++counts.timerRows;
        return LineResult::kRow;
    }
};

}  // namespace

HardTableCounts ParseHardTable(const char* text, size_t size, HardCarFileOpener open, void* context,
                               std::vector<HardRow>* rows)
{
    Parser parser{open, context, rows, {}};
    char line[kHardLineMax + 1];
    size_t at = 0;
    while (at < size) {
        TakeLine(text, size, &at, line, kHardLineMax);
        if (parser.Line(line) == LineResult::kBad) ++parser.counts.badLines;
    }
    return parser.counts;
}

int FormatHardSummary(char* out, size_t size, const char* source, const HardTableCounts& counts)
{
    return FormatString(out, size, "[hard] table (%s): %u timer / follow / catch-up row(s), %d of %d opponent car(s) tuned%s.",
                        source, counts.timerRows, counts.tunedCars, counts.carLinesSeen,
                        counts.badLines ? " - some lines not understood" : "");
}

bool IsSafeCarPathToken(const char* token)
{
    if (token[0] == '\\' || token[0] == '/' || strchr(token, ':')) return false;
    for (const char* part = token; *part;) {
        const size_t n = strcspn(part, "\\/");
        // Only a part that is exactly two dots is refused: "a\..\b" fails here, while "a..b" is a
        // single part of four characters and passes.
        if (n == 2 && part[0] == '.' && part[1] == '.') return false;
        part += n;
        if (*part) ++part;
    }
    return true;
}

bool BuildHardCarFileName(char (&out)[32], int level, const char* mission, int stage, const char* vehicle)
{
    char shortened[kHardTokenMax + 1];
    CopyField(shortened, vehicle);
    // The first pass writes the terminator where it already stands and so tries the full name.
    // Each failure then drops one more character: "abc", "ab", "a". An empty vehicle never enters
    // the loop and gives false with an empty name.
    for (size_t n = strlen(shortened); n >= 1; --n) {
        shortened[n] = '\0';
        if (FormatString(out, sizeof out, outside::kHardCarFilePattern, level, mission, stage, shortened) >= 0) return true;
    }
    out[0] = '\0';
    return false;
}

// ---- Hard mode's retuning

namespace {

bool RowIs(const HardRow& r, int kind, int level, const HardScriptState& s)
{
    return r.kind == kind && r.level == level && r.stage == s.stage && SameNameNoCase(r.mission, s.mission);
}

}  // namespace

void HardNoteSelectMission(HardScriptState* s, int count, const char* const* args)
{
    CopyField(s->mission, count > 1 && args && args[1] ? args[1] : "");
    // The first AddStage then brings the stage to 0. Clearing the counts makes each timer kind
    // start again at its first row, also when the same mission is selected twice.
    s->stage = -1;
    memset(s->timerCounts, 0, sizeof s->timerCounts);
}

void HardNoteAddStage(HardScriptState* s)
{
    // A script of more than two thousand million stages wraps nowhere: it stays out of range.
    if (s->stage < INT32_MAX) s->stage += 1;
}

bool HardCountTimerCommand(HardScriptState* s, int kind, int count, int* nth)
{
    if (kind < kHardStageTime || kind > kHardDurTime) return false;
    if (s->stage < 0 || s->stage >= kHardStageCount || count < 2) return false;
    // The two checks above keep both indices in range: kinds 2 to 5 map to 0 to 3. On a stage's
    // second command of one kind *nth is 1, and HardFindTimerRow then passes over one matching row
    // and returns the next. At 255 the count stays put instead of wrapping to 0, which would hand
    // out the first rows again.
    uint8_t& seen = s->timerCounts[kind - kHardStageTime][s->stage];
    *nth = seen;
    if (seen < UINT8_MAX) seen += 1;
    return true;
}

const HardRow* HardFindTimerRow(const HardRow* rows, size_t n, int kind, int level, const HardScriptState& s, int nth)
{
    for (size_t i = 0; i < n; ++i) {
        if (!RowIs(rows[i], kind, level, s)) continue;
        if (nth-- == 0) return &rows[i];
    }
    return nullptr;
}

bool HardTimerValueDiffers(const HardRow& row, const char* scripted)
{
    // Both sides are read as whole numbers, so "60" against "60.5" is no difference, and a null
    // argument reads as 0.
    return WholeNumber(row.value1) != WholeNumber(scripted ? scripted : "");
}

const HardRow* HardFindParamsRow(const HardRow* rows, size_t n, int kind, int level, const HardScriptState& s,
                                 const char* vehicle)
{
    for (size_t i = 0; i < n; ++i) {
        if (!RowIs(rows[i], kind, level, s)) continue;
        // A null vehicle accepts the first row of the kind and stage, whichever vehicle it names.
        if (vehicle && !SameNameNoCase(rows[i].vehicle, vehicle)) continue;
        return &rows[i];
    }
    return nullptr;
}

const char* HardRowValue(const HardRow& row, int i)
{
    switch (i) {
    case 0: return row.value1;
    case 1: return row.value2;
    case 2: return row.value3;
    default: return row.value4;
    }
}

bool HardParamsDiffer(const HardRow& row, const char* const* args, int first, int number)
{
    // The comparison is by text, so "1.0" against "1" counts as a difference. The caller must make
    // sure that args reaches first + number entries.
    for (int i = 0; i < number; ++i)
        if (strcmp(HardRowValue(row, i), args[first + i] ? args[first + i] : "") != 0) return true;
    return false;
}

int HardBuildArgs(const char* const* args, int count, int first, const char* const* values, int number, const char** out,
                  int outSize)
{
    if (count < 0 || count > kHardArgsMax || outSize < kHardArgsMax) return 0;
    const int entries = count > kHardArgsMin ? count : kHardArgsMin;
    if (first < 0 || number < 0 || first + number > entries) return 0;
    // The array holds pointers, not copies, so the arguments and values must outlive it. With a
    // count of 3, first 1 and number 2, entry 0 is the script's, 1 and 2 come from values, and 3
    // to 7 are empty strings.
    for (int i = 0; i < entries; ++i) out[i] = i < count && args[i] ? args[i] : "";
    for (int i = 0; i < number; ++i) out[first + i] = values[i];
    return entries;
}

void HardJoinValues(char (&out)[96], const char* const* values, int number)
{
    std::string joined;
    for (int i = 0; i < number; ++i) {
        if (i) joined += ", ";
        joined += values[i] ? values[i] : "";
    }
    if (joined.size() > sizeof out - 1) joined = joined.substr(0, sizeof out - 4) + "...";
    memcpy(out, joined.c_str(), joined.size() + 1);
}

const HardRow* HardFindCarRow(const HardRow* rows, size_t n, int level, const HardScriptState& s, const char* vehicle)
{
    // A null vehicle becomes the empty string here, because passing null on would match any car of
    // the stage.
    return HardFindParamsRow(rows, n, kHardCar, level, s, vehicle ? vehicle : "");
}

void HardBuildCarArgs(const char* const* args, int* count, const HardRow& row, const char* (&out)[8], const char** was)
{
    for (int i = 0; i < 8; ++i) out[i] = i < *count && args[i] ? args[i] : "";
    *was = *count >= 5 && args[4] ? args[4] : "its own .con";
    // This points into the row itself, so the table must not be reloaded while the array is in
    // use.
    out[4] = row.hardCon;
    if (*count == 4) *count = 5;
}

bool HardBuildTrampoline(const uint8_t* bytes, int stolen, int callAt, uint32_t host, uint32_t trampoline,
                         uint8_t (&out)[kHardTrampolineSize])
{
    if (stolen < 5 || stolen > kHardStolenMax) return false;
    if (callAt >= 0 && (callAt + 5 > stolen || bytes[callAt] != 0xE8)) return false;
    memset(out, 0xCC, sizeof out);
    // Only the call at callAt is adjusted below. Any other instruction whose meaning depends on
    // its address is copied as it is, so the caller must choose stolen bytes without one.
    memcpy(out, bytes, static_cast<size_t>(stolen));
    // A relative call counts from the end of its own instruction, so moving it shifts its target
    // by the same distance. From 0x1000 to 0x5000, a displacement of 0x200 becomes 0xFFFFC200, and
    // a call at offset 0 still lands on 0x1205.
    if (callAt >= 0) {
        uint32_t displacement;
        memcpy(&displacement, bytes + callAt + 1, 4);
        // The same target from the new place: 32-bit wrap-around reaches it from anywhere.
        displacement += host - trampoline;
        memcpy(out + callAt + 1, &displacement, 4);
    }
    PutRel32(out + stolen, kJumpRel32, trampoline + static_cast<uint32_t>(stolen), host + static_cast<uint32_t>(stolen));
    return true;
}

void HardBuildJump(uint32_t host, uint32_t detour, int stolen, uint8_t* out)
{
    PutRel32(out, kJumpRel32, host, detour);
    // The trampoline returns at host + stolen, so the bytes between the jump and that point are
    // padded rather than left as pieces of instructions.
    for (int i = static_cast<int>(kRel32Bytes); i < stolen; ++i) out[i] = 0x90;
}

bool HardRewritePrompt(HardPrompt* p, bool gameInProgress)
{
    if (p->id != 5) return false;
    // One number drives both differences: with a game in progress the prompt id goes up by one and
    // the answer count from 2 to 3. The third answer id is written either way, and the count
    // decides whether it takes part.
    const int g = gameInProgress ? 1 : 0;
    p->id = outside::kPromptNewGameDifficulty + g;
    p->answerIds[0] = outside::kAnswerNormal;
    p->answerIds[1] = outside::kAnswerHard;
    p->answerIds[2] = outside::kAnswerBack;
    p->answers = 2 + g;
    p->flag = 0;
    return true;
}

// When this returns false, neither output has been written. An answer other than Normal or Hard
// sets both to false, so *hard means something only when *goOn is true.
bool HardReadPromptAnswer(uint32_t message, uint32_t prompt, uint32_t answer, bool* goOn, bool* hard)
{
    if (message != 77) return false;
    if (prompt != static_cast<uint32_t>(outside::kPromptNewGameDifficulty) &&
        prompt != static_cast<uint32_t>(outside::kPromptNewGameDifficultyInProgress))
        return false;
    *goOn = answer == static_cast<uint32_t>(outside::kAnswerNormal) || answer == static_cast<uint32_t>(outside::kAnswerHard);
    *hard = answer == static_cast<uint32_t>(outside::kAnswerHard);
    return true;
}
