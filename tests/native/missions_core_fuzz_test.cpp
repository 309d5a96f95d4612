// The Hard mode table's parser against damaged input, under the sanitizers: seeded mutations of
// the built-in table and of the retail car files it names (lines past their length, words past
// 47, NUL and high bytes, unterminated headers, huge, negative and NaN numbers, truncation).
// Whatever comes in, the parser must not fault, must keep every row inside its rules, and must
// keep the rows of every line before a damaged one. The run is bounded in time and in rounds;
// a failure names the seed that made it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/missions_core.h"

namespace {

using Rng = std::mt19937;

size_t Pick(Rng& rng, size_t n)
{
    return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0;
}

const char* const kNumbers[] = {"99999999999999999999999", "-99999999999999999999", "-1",  "-0", "nan", "-nan",
                                "inf",                     "1e400",                 "-1e400", "0x7fffffff", "2147483648",
                                "4294967296",              "1e-400",                "",    "-", "+", "63", "64"};
const char* const kTableWords[] = {"[L",       "[L1 m",      "[L1 m5",       "[L-",     "]",     "stage_time", "add_time",
                                   "cond_time", "dur_time",  "follow_dist", "catchup", "race_catchup", "car", "#",
                                   "speed",    "mass",       "hsdrop",       "..",      "C:",    "\\",  "/", "Missions\\"};
const char* const kCarWords[] = {"SetMass(", "SetTopSpeedKmh(", "SetHighSpeedSteeringDrop(", "//", ")", ";", "\t", " "};

std::string Filler(Rng& rng, size_t n)
{
    static const char kChars[] = "abcXYZ019 _.\\[]#()-";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += kChars[Pick(rng, sizeof kChars - 1)];
    return s;
}

// One damage of the text, of the kinds bad input takes.
void Mutate(Rng& rng, std::string& text, bool carFile)
{
    const size_t at = Pick(rng, text.size() + 1);
    switch (Pick(rng, 10)) {
    case 0:  // a line longer than any line is read
        text.insert(at, "\n" + Filler(rng, carFile ? 300 : 600) + "\n");
        break;
    case 1:  // a word longer than 47
        text.insert(at, " " + std::string(48 + Pick(rng, 80), 'w') + " ");
        break;
    case 2:  // NUL and high bytes
        for (size_t i = 0, n = 1 + Pick(rng, 4); i < n; ++i)
            text.insert(Pick(rng, text.size() + 1), 1, static_cast<char>(Pick(rng, 2) ? 0 : 0x80 + Pick(rng, 128)));
        break;
    case 3:  // an unterminated header, or a header of another shape
        text.insert(at, Pick(rng, 2) ? "\n[L3 m2" : "\n[L" + std::string(Pick(rng, 12), '9') + " abcdefgh]\n");
        break;
    case 4: {  // a number of the kinds that break readers, over a word
        const size_t space = text.find(' ', at);
        if (space == std::string::npos) break;
        const size_t end = text.find_first_of(" \n", space + 1);
        text.replace(space + 1, (end == std::string::npos ? text.size() : end) - space - 1,
                     kNumbers[Pick(rng, std::size(kNumbers))]);
        break;
    }
    case 5:  // cut anywhere
        text.resize(at);
        break;
    case 6:  // a word of the grammar where it does not belong
        text.insert(at, carFile ? kCarWords[Pick(rng, std::size(kCarWords))] : kTableWords[Pick(rng, std::size(kTableWords))]);
        break;
    case 7: {  // a line repeated
        const size_t start = text.rfind('\n', at ? at - 1 : 0);
        const size_t end = text.find('\n', at);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        if (end != std::string::npos && end > from) text.insert(from, text.substr(from, end - from + 1));
        break;
    }
    case 8:  // a line break lost or added
        if (!text.empty()) {
            const size_t nl = text.find('\n', at);
            if (nl != std::string::npos) text.erase(nl, 1);
            else text.insert(at, "\n");
        }
        break;
    default:  // a byte changed
        if (!text.empty()) text[Pick(rng, text.size())] = static_cast<char>(Pick(rng, 256));
        break;
    }
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Retail car files: one made up from the path (so every name the table writes has one), then
// damaged with the round's own generator.
struct Cars {
    Rng* rng;
    int damage;
    unsigned opened = 0;

    static bool Open(void* context, const char* path, std::string* text)
    {
        auto* self = static_cast<Cars*>(context);
        ++self->opened;
        const size_t n = strlen(path);
        if (n % 7 == 0) return false;  // now and then a file is missing
        *text = "// " + std::string(path) + "\nSetTopSpeedKmh(140.0);\n\tSetGasScale(5.0); // x\nSetMass(" +
                std::to_string(n * 10) + ");\nSetHighSpeedSteeringDrop(0.3);\nSetHitPoints(100.0); SetHitPoints(1e39);\n";
        for (int i = 0; i < self->damage; ++i) Mutate(*self->rng, *text, true);
        return true;
    }
};

template <size_t N>
bool Terminated(const char (&field)[N])
{
    return memchr(field, '\0', N) != nullptr;
}

bool SameRow(const HardRow& a, const HardRow& b)
{
    return a.level == b.level && a.kind == b.kind && a.stage == b.stage && !strcmp(a.mission, b.mission) &&
           !strcmp(a.value1, b.value1) && !strcmp(a.value2, b.value2) && !strcmp(a.value3, b.value3) &&
           !strcmp(a.value4, b.value4) && !strcmp(a.vehicle, b.vehicle) && !strcmp(a.hardCon, b.hardCon);
}

// Every rule a row and the counts keep, whatever the input; the summary line read back.
void CheckResult(const std::vector<HardRow>& rows, const HardTableCounts& counts)
{
    size_t cars = 0;
    for (const auto& r : rows) {
        ASSERT_TRUE(Terminated(r.mission) && Terminated(r.value1) && Terminated(r.value2) && Terminated(r.value3) &&
                    Terminated(r.value4) && Terminated(r.vehicle) && Terminated(r.hardCon));
        ASSERT_TRUE((r.kind >= kHardStageTime && r.kind <= kHardRaceCatchup) || r.kind == kHardCar) << r.kind;
        ASSERT_GE(r.stage, 0);
        ASSERT_LT(r.stage, kHardStageCount);
        ASSERT_NE(r.level, 0);
        if (r.kind == kHardCar) {
            ++cars;
            ASSERT_GT(strlen(r.hardCon), 0u);
            ASSERT_TRUE(IsSafeCarPathToken(r.hardCon));
        }
    }
    ASSERT_EQ(cars, static_cast<size_t>(counts.tunedCars));
    ASSERT_EQ(rows.size(), counts.timerRows + cars);
    ASSERT_LE(counts.tunedCars, counts.carLinesSeen);
    ASSERT_GE(counts.badLines, 0);
    char line[400];
    ASSERT_GT(FormatHardSummary(line, sizeof line, "the fuzzer", counts), 0);
    unsigned timers = 0;
    int tuned = -1, seen = -1;
    ASSERT_EQ(sscanf(line, "[hard] table (the fuzzer): %u timer / follow / catch-up row(s), %d of %d", &timers, &tuned, &seen),
              3)
        << line;
    ASSERT_EQ(timers + static_cast<unsigned>(tuned), rows.size()) << line;
    ASSERT_EQ(seen, counts.carLinesSeen);
    ASSERT_EQ(strstr(line, "not understood") != nullptr, counts.badLines > 0) << line;
}

TEST(HardTableFuzz, DamagedTablesAndCarFilesKeepEveryRule)
{
    const std::string table = ReadFile(std::filesystem::path(VELTRA_SOURCE_DIR) / "data" / "veltra_hard.txt");
    ASSERT_GT(table.size(), 10000u);
    // A fixed number of seeds, never a time budget: on a loaded machine a budget ran too few
    // rounds to reach the rejections, and a failure must be replayable from its seed.
    constexpr unsigned kRounds = 300;
    unsigned rounds = 0, withBadLines = 0, withCars = 0;
    for (unsigned seed = 1; seed <= kRounds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng(seed);
        std::string text = table;
        for (size_t i = 0, n = 1 + Pick(rng, 6); i < n; ++i) Mutate(rng, text, false);
        Cars cars{&rng, static_cast<int>(Pick(rng, 4))};
        std::vector<HardRow> rows;
        const HardTableCounts counts = ParseHardTable(text.data(), text.size(), Cars::Open, &cars, &rows);
        CheckResult(rows, counts);
        if (HasFatalFailure()) return;

        // The lines before any point give the same rows as the first rows of the whole: a line
        // that is not understood takes nothing from those before it. (The car files are made
        // again with the same damage from a generator seeded alike.)
        size_t cut = text.find('\n', Pick(rng, text.size() + 1));
        if (cut != std::string::npos) {
            Rng again(seed * 7919u);
            Rng again2(seed * 7919u);
            Cars first{&again, cars.damage}, second{&again2, cars.damage};
            std::vector<HardRow> whole, head;
            ParseHardTable(text.data(), text.size(), Cars::Open, &first, &whole);
            const HardTableCounts headCounts = ParseHardTable(text.data(), cut + 1, Cars::Open, &second, &head);
            CheckResult(head, headCounts);
            if (HasFatalFailure()) return;
            ASSERT_LE(head.size(), whole.size());
            for (size_t i = 0; i < head.size(); ++i) ASSERT_TRUE(SameRow(head[i], whole[i])) << "row " << i;
        }
        ++rounds;
        withBadLines += counts.badLines > 0;
        withCars += counts.tunedCars > 0;
    }
    // The damage reached the parser's rejections and left car rows to check.
    EXPECT_EQ(rounds, kRounds);
    EXPECT_GT(withBadLines, rounds / 4);
    EXPECT_GT(withCars, rounds / 4);
}

// Damage to the car files alone, with the table whole: the same rules, and never a row for a
// line whose retail file could not be opened.
TEST(HardTableFuzz, DamagedCarFilesUnderAWholeTable)
{
    const std::string table = ReadFile(std::filesystem::path(VELTRA_SOURCE_DIR) / "data" / "veltra_hard.txt");
    unsigned rounds = 0;
    for (unsigned seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng(seed);
        Cars cars{&rng, 1 + static_cast<int>(Pick(rng, 8))};
        std::vector<HardRow> rows;
        const HardTableCounts counts = ParseHardTable(table.data(), table.size(), Cars::Open, &cars, &rows);
        CheckResult(rows, counts);
        if (HasFatalFailure()) return;
        ASSERT_EQ(counts.carLinesSeen, 101);
        ASSERT_EQ(cars.opened, 101u) << "every car line's file is asked for once";
        ASSERT_EQ(counts.timerRows, 258u) << "damaged car files never touch the other rows";
        ++rounds;
    }
    EXPECT_EQ(rounds, 100u);
}

}  // namespace
