// The frame-limiter compensation's rules: the compensation for a cap, the saved values, the code
// patterns and address rules that find the live limiter, and the recorder's turns, CSV and
// summaries, driven by a clock of the test's own.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/framecomp_core.h"

using namespace framecomp;

namespace {

TEST(FrameCompCore, CompensationIsAboutTwoFramesOfTheCapAndAtLeastTwo)
{
    // Each value is 2000 / cap rounded to the nearest millisecond, then raised to 2 if lower: 60
    // gives 33.3 and so 33, 67 gives 29.9 and so 30, 2000 gives 1 and so 2. A cap of zero or below
    // gives 0 instead of a division.
    struct Case {
        int cap, ms;
    } const cases[] = {
        {60, 33}, {144, 14}, {240, 8}, {1000, 2}, {200, 10}, {30, 67}, {67, 30}, {2000, 2}, {1, 2000}, {0, 0}, {-5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CompensationFor(c.cap), c.ms) << "cap " << c.cap;
}

// The type numbers are those of the Windows registry: 1 and 2 are text, 3 is binary, 4 is a DWORD.
// present tells that a value exists, counts that it can be used, and the two can differ.
TEST(FrameCompCore, SavedValuesAreDecimalTextOrFourByteDwords)
{
    const uint32_t sixty = 60;
    const uint32_t big = 0x80000000u;
    struct Case {
        const char* what;
        bool present;
        unsigned long type;
        const void* data;
        // Bytes handed over, with the terminator where there is one: "30" comes with 3, while
        // "144" with 3 has none and must be read without running on. Text is read for at most 31
        // characters, so a digit in the 31st place counts and one in the 33rd does not.
        size_t size;
        bool counts, isDword;
        int value;
    } const cases[] = {
        {"text", true, 1, "30", 3, true, false, 30},
        {"text without its null", true, 1, "144", 3, true, false, 144},
        {"expandable text", true, 2, "60", 3, true, false, 60},
        {"leading blanks", true, 1, "  75", 5, true, false, 75},
        {"digits then junk", true, 1, "12ms", 5, true, false, 12},
        {"negative", true, 1, "-7", 3, true, false, -7},
        {"no digits", true, 1, "fast", 5, false, false, 0},
        {"empty", true, 1, "", 1, false, false, 0},
        {"digits past 31 characters", true, 1, "                                7", 34, false, false, 0},
        {"the 31st character a digit", true, 1, "                              9", 32, true, false, 9},
        {"DWORD", true, 4, &sixty, 4, true, true, 60},
        {"DWORD of three bytes", true, 4, &sixty, 3, false, false, 0},
        {"DWORD past INT_MAX", true, 4, &big, 4, true, true, INT_MIN},
        {"binary", true, 3, "30", 3, false, false, 0},
        {"missing", false, 1, nullptr, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        const SavedValue v = ParseSavedValue(c.present, c.type, c.data, c.size);
        EXPECT_EQ(v.present, c.present) << c.what;
        EXPECT_EQ(v.counts, c.counts) << c.what;
        EXPECT_EQ(v.isDword, c.isDword) << c.what;
        if (c.counts) {
            EXPECT_EQ(v.value, c.value) << c.what;
        }
    }
    EXPECT_EQ(SavedText(14), "14");
    EXPECT_EQ(SavedText(-3), "-3");
}

TEST(FrameCompCore, PatternsMatchByteByByteWithWildcards)
{
    // The available length is part of each case: a pattern of seven bytes fails when 6 are
    // available, though the bytes themselves would match. Hex digits match in either case, and a
    // malformed part such as "5" or "?X" fails the whole pattern.
    const uint8_t code[] = {0xC6, 0x05, 0x10, 0x20, 0x30, 0x40, 0x01, 0x90};
    struct Case {
        const char* pattern;
        size_t available;
        bool match;
    } const cases[] = {
        {"C6 05 ?? ?? ?? ?? 01", 8, true},
        {"c6 05 10 20 30 40 01 90", 8, true},
        {"C6 05 ?? ?? ?? ?? 02", 8, false},   // the last byte differs
        {"C7 05 ?? ?? ?? ?? 01", 8, false},   // the first
        {"C6 05 ?? ?? ?? ?? 01 90 90", 8, false},  // longer than the memory given
        {"C6 05 ?? ?? ?? ?? 01", 6, false},
        {"C6 5 ?? ?? ?? ?? 01", 8, false},    // not two digits
        {"C6 05 ?X", 8, false},
        {"", 8, false},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchCodePattern(code, c.available, c.pattern), c.match) << c.pattern;
}

// An image copy laid out as the limiter the feature knows: the seven patterns at their offsets,
// operands pointing at values inside the image.
struct Image {
    static constexpr uint32_t kBase = 0x10000000;
    uint32_t size = 0x95000;
    // Keeps just the code window from kCodeFirst to kCodeEnd, not the whole image, so Put and
    // PutAddress subtract kCodeFirst. The filler 0xCC also lets a test tell whether Build has run.
    std::vector<uint8_t> code = std::vector<uint8_t>(kCodeEnd - kCodeFirst, 0xCC);
    // The 64-bit values sit on multiples of 8 and take eight bytes each: freq at 0x94800, tick at
    // 0x94808, period at 0x94818. The cap and the three one-byte flags fit in the gap before the
    // period, so none of them overlap.
    uint32_t comp = kBase + 0x96000 - 0x2000, freq = kBase + 0x94800, tick = kBase + 0x94808, cap = kBase + 0x94810,
             sleep = kBase + 0x94814, busy = kBase + 0x94815, running = kBase + 0x94816, period = kBase + 0x94818;

    void Put(uint32_t offset, std::initializer_list<uint8_t> bytes)
    {
        std::copy(bytes.begin(), bytes.end(), code.begin() + (offset - kCodeFirst));
    }
    void PutAddress(uint32_t offset, uint32_t a) { memcpy(&code[offset - kCodeFirst], &a, 4); }
    // Writes the patterns over whatever the window held there, then returns a copy. Bytes to be
    // spoilt must therefore be changed after Build, while addresses to be spoilt must be changed
    // before it.
    std::vector<uint8_t> Build()
    {
        // The zero operands are filled in below, at the offset of each within this pattern. The
        // four bytes at 0x22 are -1000, low byte first, and one of the spoilt cases changes the
        // first of them.
        Put(0x9445E, {0x8B, 0x80, 0x88, 0x01, 0x00, 0x00, 0xFF, 0x35, 0, 0, 0, 0, 0xA3, 0, 0, 0, 0, 0xFF, 0x35, 0, 0, 0, 0,
                      0x6A, 0x00, 0x50, 0xE8, 1, 2, 3, 4, 0x6A, 0xFF, 0x68, 0x18, 0xFC, 0xFF, 0xFF, 0x52, 0x50, 0xE8, 5, 6, 7, 8,
                      0xA3, 0, 0, 0, 0, 0x89, 0x15, 0, 0, 0, 0});
        // The high half comes first, four bytes above freq, and the low half follows at 0x13. The
        // locator has to check that the two are 4 apart.
        PutAddress(0x9445E + 0x08, freq + 4);
        PutAddress(0x9445E + 0x0D, comp);
        PutAddress(0x9445E + 0x13, freq);
        PutAddress(0x9445E + 0x2E, tick);
        PutAddress(0x9445E + 0x34, tick + 4);
        Put(0x9439B, {0xA3});
        PutAddress(0x9439B + 1, cap);
        Put(0x94426, {0x88, 0x0D});
        PutAddress(0x94426 + 2, sleep);
        Put(0x9443C, {0xA2});
        PutAddress(0x9443C + 1, busy);
        Put(0x9463A, {0xC6, 0x05, 0, 0, 0, 0, 0x01});
        PutAddress(0x9463A + 2, running);
        Put(0x942D7, {0x8B, 0x0D});
        PutAddress(0x942D7 + 2, period);
        Put(0x942E0, {0xA1});
        PutAddress(0x942E0 + 1, period + 4);
        return code;
    }
};

TEST(FrameCompCore, TheLimiterIsFoundAtItsOffsetsWithItsEightAddresses)
{
    Image image;
    image.comp = Image::kBase + 0x94820;
    const std::vector<uint8_t> code = image.Build();
    LimiterAddresses a;
    ASSERT_TRUE(LocateLimiter(code.data(), code.size(), Image::kBase, image.size, &a));
    EXPECT_EQ(a.compensationMs, image.comp);
    EXPECT_EQ(a.frequency, image.freq);
    EXPECT_EQ(a.tickCompensation, image.tick);
    EXPECT_EQ(a.cap, image.cap);
    EXPECT_EQ(a.sleepFlag, image.sleep);
    EXPECT_EQ(a.busyWaitFlag, image.busy);
    EXPECT_EQ(a.running, image.running);
    EXPECT_EQ(a.framePeriod, image.period);
}

TEST(FrameCompCore, AnyBrokenPatternOrAddressRuleStandsDown)
{
    struct Case {
        const char* what;
        void (*spoil)(Image&);
    } const cases[] = {
        {"image too small", [](Image& i) { i.size = kMinImageSize - 1; }},
        {"frequency high half not +4", [](Image& i) { i.Build(), i.PutAddress(0x9445E + 0x08, i.freq + 8); }},
        {"tick high half not +4", [](Image& i) { i.Build(), i.PutAddress(0x9445E + 0x34, i.tick); }},
        {"period high half not +4", [](Image& i) { i.Build(), i.PutAddress(0x942E0 + 1, i.period + 2); }},
        {"frequency not 8-aligned", [](Image& i) { i.freq += 4, i.tick += 8; }},
        {"tick not 8-aligned", [](Image& i) { i.tick = Image::kBase + 0x9482C; }},
        {"period not 8-aligned", [](Image& i) { i.period += 4; }},
        {"cap outside the image", [](Image& i) { i.cap = Image::kBase + i.size - 4; }},
        {"running below the image", [](Image& i) { i.running = Image::kBase - 1; }},
        {"Sleep flag store is another instruction", [](Image& i) { i.Build(), i.Put(0x94426, {0x88, 0x15}); }},
        {"running flag set to 2", [](Image& i) { i.Build(), i.Put(0x9463A + 6, {0x02}); }},
        {"cap store moved a byte", [](Image& i) { i.Build(), i.Put(0x9439B, {0x90, 0xA3}); }},
        {"the divisor is not -1000", [](Image& i) { i.Build(), i.Put(0x9445E + 0x22, {0x17}); }},
    };
    for (const Case& c : cases) {
        Image image;
        image.comp = Image::kBase + 0x94820;
        std::vector<uint8_t> code = image.Build();
        // The unspoilt image has to pass first, so that a refusal below can come from the spoil
        // alone. A null result pointer just asks yes or no.
        ASSERT_TRUE(LocateLimiter(code.data(), code.size(), Image::kBase, image.size, nullptr));
        Image spoilt;
        spoilt.comp = Image::kBase + 0x94820;
        c.spoil(spoilt);
        // A spoil that wrote bytes keeps them; one that moved addresses is built now.
        const bool wroteBytes = spoilt.code[0x9445E - kCodeFirst] == 0x8B;
        // A second Build would write good bytes over the damage, and the case would test nothing.
        if (!wroteBytes) spoilt.Build();
        EXPECT_FALSE(LocateLimiter(spoilt.code.data(), spoilt.code.size(), Image::kBase, spoilt.size, nullptr)) << c.what;
    }
    // The last address byte of a value plus 8 may be the image's last.
    Image edge;
    // The cap needs 8 bytes up to the end of the image. Here cap + 8 is exactly kBase + 0x95000
    // and passes; the spoilt case at size - 4 comes to kBase + 0x95004 and does not.
    edge.cap = Image::kBase + edge.size - 8;
    const std::vector<uint8_t> code = edge.Build();
    EXPECT_TRUE(LocateLimiter(code.data(), code.size(), Image::kBase, edge.size, nullptr));
}

TEST(FrameCompCore, MethodTextNamesTheFlagsSet)
{
    EXPECT_EQ(MethodText(true, false), "Sleep");
    EXPECT_EQ(MethodText(true, true), "Sleep and Busy Wait");
    EXPECT_EQ(MethodText(false, true), "Busy Wait");
    EXPECT_EQ(MethodText(false, false), "");
}

TEST(FrameCompCore, TheRunAlternatesThirtyAndTheComputedValueEveryFiveSeconds)
{
    // The whole number of 5000 ms turns decides: an even one gives 30, an odd one the computed
    // value, so 29999 is in turn 5 and gives 10. 4999.9999999 already counts as the next turn, so
    // a tiny rounding error cannot delay a switch, while 4999.999 does not. A time below zero
    // gives 30.
    struct Case {
        double ms;
        int wanted;
    } const cases[] = {{0, 30}, {4999.999, 30}, {5000, 10}, {4999.9999999, 10}, {9999, 10}, {10000, 30}, {15000, 10}, {29999, 10}, {-1, 30}};
    for (const Case& c : cases) EXPECT_EQ(WantedCompensation(c.ms, 10), c.wanted) << c.ms;
}

// The summary's figures computed here from the rules, by a sort of the test's own.
Summary Expected(const std::vector<float>& t, const std::vector<uint8_t>& c, int comp, int cap)
{
    Summary s;
    const double T = 1000.0 / cap;
    std::vector<double> mine;
    double sum = 0;
    int lastStutter = -1000;
    for (size_t i = 0; i < t.size(); ++i) {
        // Frames of the other value are left out of the figures, but i still counts them, so the
        // distance to a stutter is in frames as recorded.
        if (c[i] != comp) continue;
        mine.push_back(t[i]);
        sum += t[i];
        if (t[i] > 3 * T) {
            ++s.stutters;
            lastStutter = static_cast<int>(i);
        } else if (t[i] < 0.5 * T) {
            ++s.rushed;
            bool unbroken = true;
            // Looks at each frame since the last stutter; a single one of the other value breaks
            // the link, and the rushed frame then counts as rushed alone.
            for (int k = lastStutter + 1; k < static_cast<int>(i); ++k) unbroken = unbroken && c[static_cast<size_t>(k)] == comp;
            if (lastStutter >= 0 && static_cast<int>(i) - lastStutter <= 8 && unbroken) ++s.rushedAfterStutter;
        }
    }
    s.count = static_cast<int>(mine.size());
    if (!s.count) return s;
    std::vector<double> sorted = mine;
    std::stable_sort(sorted.begin(), sorted.end());
    s.fps = s.count * 1000.0 / sum;
    // Adding 0.5 before the cast rounds to the nearest index: 51 frames give 25.5, cut to 25, the
    // middle one. With an even count the upper of the two middle values is taken, not their mean.
    s.median = sorted[static_cast<size_t>((s.count - 1) * 0.5 + 0.5)];
    s.p99 = sorted[static_cast<size_t>((s.count - 1) * 0.99 + 0.5)];
    s.worst = sorted.back();
    return s;
}

TEST(FrameCompCore, SummariesCountStuttersAndRushedFramesWithinEightAfterThem)
{
    // cap 200: T = 5 ms, stutters over 15 ms, rushed under 2.5 ms.
    std::vector<float> t;
    std::vector<uint8_t> c;
    auto add = [&](float ms, uint8_t comp) { t.push_back(ms), c.push_back(comp); };
    for (int i = 0; i < 40; ++i) add(5.0f + 0.01f * static_cast<float>(i % 7), 30);
    add(20.0f, 30);                         // a stutter
    // The stutter is frame 40 and these are 41 to 47, which puts the next one at 48, exactly 8
    // later.
    for (int i = 0; i < 7; ++i) add(5.0f, 30);
    add(1.0f, 30);                          // rushed, the 8th frame after it: counts
    add(1.5f, 30);                          // the 9th: does not
    add(16.0f, 10);                         // a stutter of the other value
    add(2.0f, 30);                          // another value came between: not after a stutter
    add(40.0f, 10);
    add(1.0f, 10);                          // right after a stutter of its own value
    for (int i = 0; i < 30; ++i) add(4.0f + 0.1f * static_cast<float>(i % 5), 10);
    for (int comp : {30, 10}) {
        const Summary got = Summarize(t.data(), c.data(), static_cast<int>(t.size()), comp, 200);
        const Summary want = Expected(t, c, comp, 200);
        EXPECT_EQ(got.count, want.count) << comp;
        // The rate comes from a sum, where the way of adding may show in the last digits. The
        // median, 99th percentile and worst are picked from the recorded values and have to be
        // equal.
        EXPECT_NEAR(got.fps, want.fps, 1e-6) << comp;
        EXPECT_DOUBLE_EQ(got.median, want.median) << comp;
        EXPECT_DOUBLE_EQ(got.p99, want.p99) << comp;
        EXPECT_DOUBLE_EQ(got.worst, want.worst) << comp;
        EXPECT_EQ(got.stutters, want.stutters) << comp;
        EXPECT_EQ(got.rushed, want.rushed) << comp;
        EXPECT_EQ(got.rushedAfterStutter, want.rushedAfterStutter) << comp;
    }
    // The worked figures of the 30 ms frames: one stutter, three rushed, one of them after it.
    const Summary s30 = Summarize(t.data(), c.data(), static_cast<int>(t.size()), 30, 200);
    EXPECT_EQ(s30.count, 51);
    EXPECT_EQ(s30.stutters, 1);
    EXPECT_EQ(s30.rushed, 3);
    EXPECT_EQ(s30.rushedAfterStutter, 1);
    // Frames 50 and 52 are the stutters, and 53, at 1.0 ms, is the rushed one after. The limits in
    // the line follow from the 5 ms period: three times 5 is 15.0 and half of 5 is 2.50.
    const Summary s10 = Summarize(t.data(), c.data(), static_cast<int>(t.size()), 10, 200);
    EXPECT_EQ(s10.stutters, 2);
    EXPECT_EQ(s10.rushedAfterStutter, 1);
    EXPECT_EQ(SummaryLine(30, 200, s30).rfind("[frametiming] compensation 30 ms: 51 frames, ", 0), 0u);
    EXPECT_NE(SummaryLine(10, 200, s10).find("2 stutters (over 15.0 ms), "), std::string::npos);
    EXPECT_NE(SummaryLine(10, 200, s10).find("rushed frames (under 2.50 ms), 1 of them within 8 frames after a stutter"),
              std::string::npos);
}

TEST(FrameCompCore, ASummaryWithoutFramesSaysOnlyTheCount)
{
    const float t[] = {5.0f, 5.0f};
    const uint8_t c[] = {30, 30};
    const Summary none = Summarize(t, c, 2, 10, 200);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(SummaryLine(10, 200, none), "[frametiming] compensation 10 ms: 0 frames");
    EXPECT_EQ(SummaryLine(5, 200, Summarize(t, c, 0, 5, 200)), "[frametiming] compensation  5 ms: 0 frames");
}

// The limiter and the world as the recorder sees them, with the test's clock.
struct FakePort : RecorderPort {
    bool found = true;
    int cap = 144, comp = 14;
    // A million ticks a second make the test's clock count microseconds. The period is a whole
    // number of ticks, 1000000 / 144 = 6944, and comp is the value worked out for a cap of 144.
    int64_t freq = 1000000, period = 1000000 / 144;
    std::vector<std::string> log, toasts;
    std::string csv;
    std::vector<int> compSets;
    bool LimiterFound() override { return found; }
    int Cap() override { return cap; }
    int CompensationMs() override { return comp; }
    int64_t Frequency() override { return freq; }
    int64_t FramePeriod() override { return period; }
    void SetFramePeriod(int64_t t) override { period = t; }
    // Keeps a record of each call, so a test can tell that compensation was left alone and not
    // just set to the value it had.
    void SetCompensation(int ms) override { comp = ms, compSets.push_back(ms); }
    void Log(const std::string& l) override { log.push_back(l); }
    void Toast(const char* t) override { toasts.push_back(t); }
    std::string WriteCsv(const std::string& text) override { return csv = text, "C:\\game\\frame_timing.csv"; }
    bool Has(const std::string& l) const { return std::find(log.begin(), log.end(), l) != log.end(); }
};

struct CsvRow {
    int frame;
    double t, ms;
    int comp, cap;
};
std::vector<CsvRow> ParseCsv(const std::string& csv, std::string* header)
{
    std::istringstream in(csv);
    std::string line;
    std::getline(in, *header);
    std::vector<CsvRow> rows;
    while (std::getline(in, line)) {
        CsvRow r{};
        if (sscanf(line.c_str(), "%d,%lf,%lf,%d,%d", &r.frame, &r.t, &r.ms, &r.comp, &r.cap) == 5) rows.push_back(r);
    }
    return rows;
}

TEST(FrameCompCore, AThirtySecondRunAlternatesAndReportsWhatItsCsvHolds)
{
    FakePort port;
    Recorder r;
    // A cap of 200 gives a computed compensation of 2000 / 200 = 10 ms and a period of 1000000 /
    // 200 = 5000 ticks.
    r.runCap = 200;
    int64_t now = 0, started = 0;
    std::vector<int64_t> begins;  // when each recorded frame began, microseconds into the run
    // Frames of 4..6.5 ms with a stutter every 97 frames, the clock in microseconds.
    auto frame = [&](bool f11, int i) {
        // Noted before the clock moves, since a frame starts where the previous call ended and its
        // length is known at the next one. The call that brings the press is not noted, as
        // recording is still false then.
        if (r.recording) begins.push_back(now - started);
        now += (i % 97 == 0) ? 21000 : 4000 + (i * 37) % 2500;
        r.Frame(port, now, f11);
    };
    int i = 0;
    frame(false, i++);
    frame(true, i++);  // the press starts the run
    ASSERT_TRUE(r.recording);
    EXPECT_EQ(port.period, port.freq / 200) << "the run's cap in force";
    EXPECT_EQ(port.comp, 30);
    EXPECT_TRUE(port.Has("[frametiming] run 1 started: cap 144 -> 200, compensation 14 ms"));
    started = now;
    while (r.recording && i < 20000) frame(false, i++);
    ASSERT_FALSE(r.recording);
    EXPECT_GE(now - started, 30000000);
    EXPECT_EQ(port.comp, 14) << "compensation put back";
    EXPECT_EQ(port.period, 1000000 / 144) << "frame period put back";
    std::string header;
    const std::vector<CsvRow> rows = ParseCsv(port.csv, &header);
    EXPECT_EQ(header, "frame,t_ms,frame_ms,comp_ms,cap");
    ASSERT_EQ(static_cast<int>(rows.size()), r.count);
    ASSERT_EQ(rows.size(), begins.size());
    // The turns: each row's compensation is the one set for the 5 s period it began in.
    double sum = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        sum += rows[k].ms;
        EXPECT_EQ(rows[k].frame, static_cast<int>(k));
        // t_ms is the time at the end of the row's frame. Each printed length is rounded, so the
        // sum can drift from it, and the tolerance grows by 0.0001 ms a row.
        EXPECT_NEAR(rows[k].t, sum, 0.01 + 1e-4 * static_cast<double>(k));
        EXPECT_EQ(rows[k].cap, 200);
        // Integer division gives the turn: a frame begun at 12,300,000 microseconds is in turn 2,
        // which is even, so 30. The start of the frame decides, even if it ends in the next turn.
        EXPECT_EQ(rows[k].comp, (begins[k] / 5000000) % 2 ? 10 : 30) << "row " << k << " at " << begins[k];
    }
    std::vector<float> t;
    std::vector<uint8_t> c;
    for (const CsvRow& row : rows) t.push_back(static_cast<float>(row.ms)), c.push_back(static_cast<uint8_t>(row.comp));
    char done[256];
    snprintf(done, sizeof done,
             "[frametiming] run 1 done: %d frames at a cap of 200, compensation 30 ms and 10 ms in turns of 5 s; "
             "C:\\game\\frame_timing.csv",
             static_cast<int>(rows.size()));
    EXPECT_TRUE(port.Has(done)) << port.log.back();
    for (int comp : {30, 10}) {
        const Summary want = Expected(t, c, comp, 200);
        ASSERT_GT(want.count, 1000);
        EXPECT_TRUE(port.Has(SummaryLine(comp, 200, want))) << SummaryLine(comp, 200, want);
    }
    EXPECT_EQ(port.toasts, (std::vector<std::string>{"Recording 30 seconds", "Saved"}));
}

TEST(FrameCompCore, PressesStopEarlyAndAnEmptyOddPeriodSaysSo)
{
    struct Case {
        const char* what;
        // 12 s takes in the turn of the computed value, from 5 to 10 s, while 3 s stays in the
        // first turn of 30 ms.
        int stopAtMs;
        bool computedSeen;
    } const cases[] = {{"F11 at 12 s", 12000, true}, {"F11 twice within 3 s", 3000, false}};
    for (const Case& c : cases) {
        FakePort port;
        Recorder r;
        int64_t now = 0;
        r.Frame(port, now, false);
        r.Frame(port, now += 5000, true);
        const int64_t started = now;
        while (now - started < c.stopAtMs * 1000LL) r.Frame(port, now += 5000, false);
        r.Frame(port, now += 5000, true);
        EXPECT_FALSE(r.recording) << c.what;
        EXPECT_EQ(port.comp, 14) << c.what;
        EXPECT_EQ(port.period, 1000000 / 144) << c.what;
        ASSERT_GE(port.log.size(), 3u);
        // The stop line is followed by one summary for each value, so it is third from the end.
        // The size check before it keeps the subtraction from wrapping.
        EXPECT_NE(port.log[port.log.size() - 3].find("STOPPED EARLY"), std::string::npos) << c.what;
        EXPECT_TRUE(port.Has("[frametiming] F11 pressed (stopping)")) << c.what;
        EXPECT_EQ(port.toasts.back(), "Stopped") << c.what;
        if (!c.computedSeen) {
            EXPECT_EQ(port.log.back(), "[frametiming] compensation 10 ms: 0 frames") << c.what;
        } else {
            EXPECT_NE(port.log.back().find(" frames, "), std::string::npos) << c.what;
        }
    }
}

TEST(FrameCompCore, WithoutALimiterF11IsNotAvailableAndAFullBufferEndsTheRun)
{
    {
        FakePort port;
        port.found = false;
        Recorder r;
        r.Frame(port, 0, false);
        r.Frame(port, 1000, true);
        EXPECT_FALSE(r.recording);
        EXPECT_TRUE(port.Has("[frametiming] first frame seen; limiter NOT found yet"));
        EXPECT_EQ(port.toasts, std::vector<std::string>{"Not available"});
        EXPECT_TRUE(port.compSets.empty());
    }
    {
        FakePort port;
        Recorder r;
        // Steps of 100 ticks are 0.1 ms, so 131072 frames take about 13.1 s and the buffer is full
        // well before the 30 s are over.
        r.runCap = 1000;
        int64_t now = 0;
        r.Frame(port, now, false);
        r.Frame(port, now += 100, true);
        int frames = 0;
        while (r.recording) r.Frame(port, now += 100, false), ++frames;  // 0.1 ms frames: the buffer fills first
        EXPECT_EQ(frames, kMaxFrames);
        EXPECT_EQ(r.count, kMaxFrames);
        EXPECT_NE(port.log[port.log.size() - 3].find("run 1 done: 131072 frames"), std::string::npos);
        // A second run uses the same buffers and numbers itself 2.
        r.Frame(port, now += 100, true);
        // Compensation reads 14 again, which shows that the run ended by a full buffer put the old
        // value back too.
        EXPECT_TRUE(port.Has("[frametiming] run 2 started: cap 144 -> 1000, compensation 14 ms"));
    }
}

}  // namespace
