// The start-up trace's record and its line: entries opened and closed as the install runs them,
// written as the log shows them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/startup_trace_core.h"

namespace {

// One step of a script: open an entry (its name), or close the last one still open (null name)
// after `ms`.
struct Op {
    const char* open;
    double ms;
};
Op Open(const char* name)
{
    return {name, 0};
}
Op Close(double ms)
{
    return {nullptr, ms};
}

// Plays the script on a fresh trace; entries the script leaves open stay open.
void Play(StartupTrace& trace, const std::vector<Op>& script)
{
    std::vector<int> open;
    for (const Op& op : script) {
        if (op.open) {
            open.push_back(StartupTraceOpen(trace, op.open));
        } else {
            StartupTraceClose(trace, open.back(), op.ms);
            open.pop_back();
        }
    }
}

std::string Line(const StartupTrace& trace, size_t size = 512)
{
    std::vector<char> out(size, '#');
    const size_t n = FormatStartupTrace(trace, out.data(), out.size());
    EXPECT_EQ(n, strlen(out.data())) << "the length answered is the text's";
    return out.data();
}

struct TraceCase {
    const char* name;
    std::vector<Op> script;
    const char* line;
    double total;
};

void PrintTo(const TraceCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartupTraceLine : public testing::TestWithParam<TraceCase> {};

TEST_P(StartupTraceLine, ShowsEachClosedEntryWithItsPartsInBrackets)
{
    const auto& c = GetParam();
    static StartupTrace trace;
    trace = {};
    Play(trace, c.script);
    EXPECT_EQ(Line(trace), c.line);
    EXPECT_DOUBLE_EQ(StartupTraceTotal(trace), c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupTraceLine,
    testing::Values(
        TraceCase{"RowsInTheirOrder", {Open("RateFix"), Close(0.25), Open("DrawDist"), Close(2)}, "RateFix 0.2, DrawDist 2.0",
                  2.25},
        // the parts of a row follow it, the next row after the bracket
        TraceCase{"PartsOfARow",
                  {Open("A"), Close(1), Open("Early"), Open("d3d9"), Close(300.04), Open("d3d8"), Close(200), Close(512.5),
                   Open("B"), Close(0.5)},
                  "A 1.0, Early 512.5 (d3d9 300.0, d3d8 200.0), B 0.5", 514},
        TraceCase{"TwoLevelsDeep",
                  {Open("G"), Open("x"), Open("p"), Close(1), Close(4), Open("y"), Close(5), Close(10)},
                  "G 10.0 (x 4.0 (p 1.0), y 5.0)", 10},
        TraceCase{"APartThatEndsTheLine", {Open("G"), Open("x"), Close(4), Close(10)}, "G 10.0 (x 4.0)", 10},
        // the row writing the line is still open: it and what it opened are not in it
        TraceCase{"TheOpenRowLeftOut",
                  {Open("A"), Close(1), Open("Writer"), Open("inside"), Close(3)},
                  "A 1.0", 1},
        // a row never closed before the next: left out with its parts, the next one at its depth
        TraceCase{"ARowNeverClosed",
                  {Open("Lost"), Open("part"), Close(2), Open("Next")},
                  "", 0},
        TraceCase{"NothingYet", {}, "", 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Closing a row closes nothing else: a part left open inside it is dropped, and the next row
// is a row again, not a part of the one before.
TEST(StartupTrace, AClosedRowEndsThePartsLeftOpenInIt)
{
    static StartupTrace trace;
    trace = {};
    const int row = StartupTraceOpen(trace, "Row");
    StartupTraceOpen(trace, "forgotten");
    StartupTraceClose(trace, row, 7);
    const int next = StartupTraceOpen(trace, "Next");
    StartupTraceClose(trace, next, 1);
    EXPECT_EQ(Line(trace), "Row 7.0, Next 1.0");
    EXPECT_DOUBLE_EQ(StartupTraceTotal(trace), 8);
}

// After a line the next one holds only what came after it; a row still open at the mark (the
// writer's) closes into neither.
TEST(StartupTrace, TheNextLineStartsAfterTheMark)
{
    static StartupTrace trace;
    trace = {};
    Play(trace, {Open("A"), Close(1), Open("B"), Close(2)});
    const int writer = StartupTraceOpen(trace, "Writer");
    StartupTraceMark(trace);
    StartupTraceClose(trace, writer, 0.1);
    Play(trace, {Open("After"), Open("d3d9"), Close(150), Close(160)});
    EXPECT_EQ(Line(trace), "After 160.0 (d3d9 150.0)");
    EXPECT_DOUBLE_EQ(StartupTraceTotal(trace), 160);
}

// A text longer than the room ends in "..." inside it.
TEST(StartupTrace, ALongLineIsCutWithDots)
{
    static StartupTrace trace;
    trace = {};
    for (int i = 0; i < 40; ++i) Play(trace, {Open("InstallSomething"), Close(12.5)});
    const std::string whole = Line(trace, 4096);
    ASSERT_EQ(whole.size(), 40 * strlen("InstallSomething 12.5") + 39 * 2);
    // 26: the first ", " ends 3 short of the room, where the dots and the text's end would not fit
    for (size_t size : {size_t{4}, size_t{26}, size_t{30}, size_t{100}, whole.size(), whole.size() + 1}) {
        SCOPED_TRACE(size);
        const std::string cut = Line(trace, size);
        EXPECT_LT(cut.size(), size);
        if (size > whole.size()) {
            EXPECT_EQ(cut, whole);
            continue;
        }
        ASSERT_GE(cut.size(), 3u);
        EXPECT_EQ(cut.substr(cut.size() - 3), "...");
        EXPECT_EQ(whole.rfind(cut.substr(0, cut.size() - 3), 0), 0u) << "the cut text begins the whole one";
    }
}

// Entries past the room, and any once the trace is closed, are not taken; their close does
// nothing.
TEST(StartupTrace, AFullOrClosedTraceTakesNothing)
{
    static StartupTrace trace;
    trace = {};
    for (size_t i = 0; i < kStartupTraceCapacity; ++i) StartupTraceClose(trace, StartupTraceOpen(trace, "R"), 1);
    EXPECT_EQ(StartupTraceOpen(trace, "over"), -1);
    StartupTraceClose(trace, -1, 5);
    EXPECT_DOUBLE_EQ(StartupTraceTotal(trace), static_cast<double>(kStartupTraceCapacity));
    trace = {};
    trace.closed = true;
    EXPECT_EQ(StartupTraceOpen(trace, "late"), -1);
    EXPECT_EQ(Line(trace), "");
}

}  // namespace
