// The redundant-state filter and the buffer census, natively: the mode's clamp, each filtered
// method's bounds, comparing and storing on the main thread only, the frame boundary and the
// state-block stand-down, the buckets, and the report lines.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "render/device/state_filter_core.h"

namespace {

void Collect(void* context, const char* line)
{
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

FilterState Fresh(int mode = 2)
{
    FilterState f{};
    f.mode = mode;
    return f;
}

TEST(StateFilterMode, FiveActsAsTwoAndMinusOneAsZero)
{
    const int cases[][2] = {{-1, 0}, {-100, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {5, 2}};
    for (const auto& c : cases) EXPECT_EQ(FilterModeFromSetting(c[0]), c[1]) << c[0];
}

TEST(StateFilterMode, DroppingOnlyInModeTwoAndNotStoodDown)
{
    FilterState f = Fresh(1);
    EXPECT_FALSE(FilterDropping(f));
    f.mode = 2;
    EXPECT_TRUE(FilterDropping(f));
    f.suspended = true;
    EXPECT_FALSE(FilterDropping(f));
}

TEST(StateFilterSets, ASecondSetOfTheSameValueIsRedundantUntilTheNextFrame)
{
    FilterState f = Fresh();
    EXPECT_FALSE(FilterRenderState(f, 7, 1, true));
    EXPECT_TRUE(FilterRenderState(f, 7, 1, true));
    EXPECT_FALSE(FilterRenderState(f, 7, 2, true));  // a new value is stored
    EXPECT_TRUE(FilterRenderState(f, 7, 2, true));
    FilterBeginScene(f);
    EXPECT_FALSE(FilterRenderState(f, 7, 2, true));  // the shadow was cleared: it passes again
    EXPECT_EQ(f.counters.calls[kGroupRenderState], 5u);
    EXPECT_EQ(f.counters.redundant[kGroupRenderState], 2u);
    EXPECT_EQ(f.counters.frames, 1u);
}

// Each method's bounds: an argument outside the shadow is never compared, and only render
// states and transforms count such a call.
TEST(StateFilterSets, ArgumentsOutsideTheShadowPassUncompared)
{
    static const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static const uint8_t material[68] = {1, 2, 3};
    static const float constants[4 * 257] = {1.0f};
    struct Case {
        const char* what;
        bool (*set)(FilterState&);
        FilterGroup group;
        bool counted;
    } const cases[] = {
        {"render state 255", [](FilterState& f) { return FilterRenderState(f, 255, 1, true); }, kGroupRenderState, true},
        {"render state 256", [](FilterState& f) { return FilterRenderState(f, 256, 1, true); }, kGroupRenderState, true},
        {"transform 31", [](FilterState& f) { return FilterTransform(f, 31, matrix, true); }, kGroupTransform, true},
        {"transform 32", [](FilterState& f) { return FilterTransform(f, 32, matrix, true); }, kGroupTransform, true},
        {"transform 255", [](FilterState& f) { return FilterTransform(f, 255, matrix, true); }, kGroupTransform, true},
        {"transform 256", [](FilterState& f) { return FilterTransform(f, 256, matrix, true); }, kGroupTransform, true},
        {"transform 259", [](FilterState& f) { return FilterTransform(f, 259, matrix, true); }, kGroupTransform, true},
        {"transform 260", [](FilterState& f) { return FilterTransform(f, 260, matrix, true); }, kGroupTransform, true},
        {"null matrix", [](FilterState& f) { return FilterTransform(f, 0, nullptr, true); }, kGroupTransform, true},
        {"null material", [](FilterState& f) { return FilterMaterial(f, nullptr, true); }, kGroupMaterial, false},
        {"stream 3", [](FilterState& f) { return FilterStreamSource(f, 3, 0x1000, 0, 32, true); }, kGroupStreamSource,
         true},
        {"stream 4", [](FilterState& f) { return FilterStreamSource(f, 4, 0x1000, 0, 32, true); }, kGroupStreamSource,
         false},
        {"constants 255+1", [](FilterState& f) { return FilterVSConstantF(f, 255, constants, 1, true); },
         kGroupVSConstantF, true},
        {"constants 255+2", [](FilterState& f) { return FilterVSConstantF(f, 255, constants, 2, true); },
         kGroupVSConstantF, false},
        {"constants 0+256", [](FilterState& f) { return FilterVSConstantF(f, 0, constants, 256, true); },
         kGroupVSConstantF, true},
        {"constants 0+257", [](FilterState& f) { return FilterVSConstantF(f, 0, constants, 257, true); },
         kGroupVSConstantF, false},
        {"constants 256+0", [](FilterState& f) { return FilterVSConstantF(f, 256, constants, 0, true); },
         kGroupVSConstantF, true},
        {"constants 257+0", [](FilterState& f) { return FilterVSConstantF(f, 257, constants, 0, true); },
         kGroupVSConstantF, false},
        {"null constants", [](FilterState& f) { return FilterVSConstantF(f, 0, nullptr, 1, true); }, kGroupVSConstantF,
         false},
        {"texture stage 7", [](FilterState& f) { return FilterTexture(f, 7, 0x2000, true); }, kGroupTexture, true},
        {"texture stage 8", [](FilterState& f) { return FilterTexture(f, 8, 0x2000, true); }, kGroupTexture, false},
        {"material", [](FilterState& f) { return FilterMaterial(f, material, true); }, kGroupMaterial, true},
    };
    // Whether the argument was inside: a second identical call is redundant only then.
    const bool inside[] = {true,  false, true,  false, false, true,  true, false, false, false, true,
                           false, true,  false, true,  false, false, false, false, true, false, true};
    static_assert(sizeof inside == sizeof cases / sizeof cases[0], "one per case");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        FilterState f = Fresh();
        EXPECT_FALSE(c.set(f));
        EXPECT_EQ(c.set(f), inside[i]);
        EXPECT_EQ(f.counters.calls[c.group], c.counted ? 2u : 0u);
        EXPECT_EQ(f.counters.redundant[c.group], inside[i] ? 1u : 0u);
    }
}

TEST(StateFilterSets, WholeValuesAreCompared)
{
    FilterState f = Fresh();
    float m[16] = {};
    m[15] = 1;
    EXPECT_FALSE(FilterTransform(f, 256, m, true));
    m[15] = 2;  // the last element differs
    EXPECT_FALSE(FilterTransform(f, 256, m, true));
    EXPECT_TRUE(FilterTransform(f, 256, m, true));
    EXPECT_FALSE(FilterTransform(f, 0, m, true));  // another state has its own entry

    uint8_t material[68] = {};
    EXPECT_FALSE(FilterMaterial(f, material, true));
    material[67] = 1;
    EXPECT_FALSE(FilterMaterial(f, material, true));
    EXPECT_TRUE(FilterMaterial(f, material, true));

    // Every stream field counts.
    EXPECT_FALSE(FilterStreamSource(f, 1, 0x1000, 0, 32, true));
    EXPECT_FALSE(FilterStreamSource(f, 1, 0x1000, 0, 36, true));
    EXPECT_FALSE(FilterStreamSource(f, 1, 0x1000, 16, 36, true));
    EXPECT_FALSE(FilterStreamSource(f, 1, 0x2000, 16, 36, true));
    EXPECT_TRUE(FilterStreamSource(f, 1, 0x2000, 16, 36, true));

    // Null is a value of its own for the pointers.
    EXPECT_FALSE(FilterIndices(f, 0, true));
    EXPECT_TRUE(FilterIndices(f, 0, true));
    EXPECT_FALSE(FilterIndices(f, 0x3000, true));
    EXPECT_FALSE(FilterVertexShader(f, 0x4000, true));
    EXPECT_TRUE(FilterVertexShader(f, 0x4000, true));
    EXPECT_FALSE(FilterVertexShader(f, 0, true));
}

TEST(StateFilterSets, ConstantRangesAreRedundantOnlyWhenEveryRegisterIs)
{
    FilterState f = Fresh();
    float data[4 * 8];
    for (int i = 0; i < 32; ++i) data[i] = static_cast<float>(i);
    EXPECT_FALSE(FilterVSConstantF(f, 10, data, 4, true));     // registers 10-13
    EXPECT_TRUE(FilterVSConstantF(f, 11, data + 4, 2, true));  // 11-12, inside and equal
    EXPECT_FALSE(FilterVSConstantF(f, 12, data + 8, 4, true)); // 12-15: 14 and 15 never set
    EXPECT_TRUE(FilterVSConstantF(f, 10, data, 6, true));      // now 10-15 all hold these
    EXPECT_FALSE(FilterVSConstantF(f, 10, data, 0, true));     // a count of 0 is never redundant
    EXPECT_FALSE(FilterVSConstantF(f, 10, data, 0, true));
    EXPECT_EQ(f.counters.calls[kGroupVSConstantF], 6u);
    EXPECT_EQ(f.counters.redundant[kGroupVSConstantF], 2u);
}

TEST(StateFilterThreads, ASetOffTheMainThreadClearsItsEntryAndIsNeverRedundant)
{
    FilterState f = Fresh();
    float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(FilterRenderState(f, 7, 1, true));
    EXPECT_FALSE(FilterRenderState(f, 7, 1, false));  // counted, not compared, entry forgotten
    EXPECT_FALSE(FilterRenderState(f, 7, 1, true));   // so the main thread's repeat passes
    EXPECT_TRUE(FilterRenderState(f, 7, 1, true));
    EXPECT_EQ(f.counters.calls[kGroupRenderState], 4u);

    EXPECT_FALSE(FilterVSConstantF(f, 0, data, 2, true));
    EXPECT_FALSE(FilterVSConstantF(f, 1, data + 4, 1, false));  // clears register 1 only
    EXPECT_TRUE(FilterVSConstantF(f, 0, data, 1, true));
    EXPECT_FALSE(FilterVSConstantF(f, 1, data + 4, 1, true));

    EXPECT_FALSE(FilterTexture(f, 2, 0x5000, true));
    EXPECT_FALSE(FilterTexture(f, 2, 0x5000, false));
    EXPECT_FALSE(FilterTexture(f, 2, 0x5000, true));
    EXPECT_TRUE(FilterTexture(f, 2, 0x5000, true));
    EXPECT_EQ(f.counters.redundant[kGroupTexture], 1u);
}

TEST(StateFilterThreads, OffTheMainThreadNothingIsStored)
{
    FilterState f = Fresh();
    static const uint8_t material[68] = {9};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(FilterRenderState(f, 9, 4, false));
        EXPECT_FALSE(FilterMaterial(f, material, false));
        EXPECT_FALSE(FilterStreamSource(f, 0, 1, 2, 3, false));
        EXPECT_FALSE(FilterIndices(f, 1, false));
        EXPECT_FALSE(FilterVertexShader(f, 1, false));
    }
    for (int g = 0; g < kFilterGroupCount; ++g) EXPECT_EQ(f.counters.redundant[g], 0u) << g;
    EXPECT_EQ(f.counters.calls[kGroupMaterial], 3u);
}

TEST(StateFilterAlphaTest, AlphaTestOnCountsAndThoseUnderTransparencyAa)
{
    FilterState f = Fresh(1);
    FilterRenderState(f, 15, 1, true);
    FilterRenderState(f, 15, 0, true);  // off: not counted
    FilterRenderState(f, 181, 0, true);
    FilterRenderState(f, 15, 1, true);  // 181 valid but zero
    FilterRenderState(f, 181, 0x41544F43, true);
    FilterRenderState(f, 15, 1, true);
    FilterRenderState(f, 15, 1, false);
    EXPECT_EQ(f.counters.alphaTestOn, 4u);
    EXPECT_EQ(f.counters.alphaTestWithAa, 2u);
}

TEST(StateFilterFrames, AStateBlockStandsTheFilterDownToTheNextFrame)
{
    FilterState f = Fresh();
    FilterRenderState(f, 7, 1, true);
    EXPECT_TRUE(FilterStateBlockSeen(f));
    EXPECT_TRUE(f.suspended);
    EXPECT_FALSE(FilterDropping(f));
    EXPECT_FALSE(FilterStateBlockSeen(f));  // already stood down
    FilterBeginScene(f);
    EXPECT_FALSE(f.suspended);
    EXPECT_EQ(f.counters.suspendedFrames, 1u);
    EXPECT_FALSE(FilterRenderState(f, 7, 1, true));  // the shadow was cleared by the block
    FilterBeginScene(f);
    EXPECT_EQ(f.counters.suspendedFrames, 1u);
    EXPECT_EQ(f.counters.frames, 2u);

    FilterState census = Fresh(0);  // only the buffer census: frames, nothing else
    EXPECT_FALSE(FilterStateBlockSeen(census));
    FilterBeginScene(census);
    EXPECT_EQ(census.counters.frames, 1u);
}

TEST(BufferCensus, SixtyFourBytesInBucketZeroSixtyFiveInBucketOne)
{
    const uint32_t cases[][2] = {{0, 0},       {1, 0},        {64, 0},        {65, 1},          {128, 1},
                                 {129, 2},     {1024, 4},     {1025, 5},      {70000, 11},      {0x10000000, 22},
                                 {0x10000001, 23}, {0xFFFFFFFF, 23}};
    for (const auto& c : cases) EXPECT_EQ(BufferSizeBucket(c[0]), static_cast<int>(c[1])) << c[0];

    BufferWindow w{};
    NoteBufferCreation(w, true, 64, 1);
    NoteBufferCreation(w, true, 65, 1);
    NoteBufferCreation(w, true, 70000, 0);  // DEFAULT
    NoteBufferCreation(w, false, 600, 1);
    char sizes[256];
    FormatBufferSizes(w, sizes, sizeof sizes);
    EXPECT_STREQ(sizes, "0K:1 0K:1 128K:1");
    EXPECT_EQ(w.vertexBuffers, 3u);
    EXPECT_EQ(w.indexBuffers, 1u);
    EXPECT_EQ(w.vertexBytes, 70129u);
    EXPECT_EQ(w.indexBytes, 600u);
    EXPECT_EQ(w.biggestVertex, 70000u);
    EXPECT_EQ(w.vertexNotManaged, 1u);
}

// The report takes its window on the service thread while buffers are still being made: what
// every window took, with what is left, is every buffer made, to the byte, and each window's
// biggest is one of the sizes made in it.
TEST(BufferCensus, WindowsTakenWhileBuffersAreMadeLoseNothing)
{
    BufferWindow w{};
    constexpr uint32_t kMade = 200000;
    std::atomic<bool> done{false};
    std::thread maker([&] {
        for (uint32_t i = 0; i < kMade; ++i) NoteBufferCreation(w, (i & 1) != 0, 1000 + (i & 7), i & 2 ? 1 : 0);
        done = true;
    });
    uint64_t vertex = 0, index = 0, vertexBytes = 0, indexBytes = 0, notManaged = 0, bucketed = 0;
    auto add = [&](const BufferWindow& t) {
        vertex += t.vertexBuffers, index += t.indexBuffers, vertexBytes += t.vertexBytes, indexBytes += t.indexBytes;
        notManaged += t.vertexNotManaged;
        for (uint32_t b : t.buckets) bucketed += b;
        if (t.vertexBuffers) {
            EXPECT_TRUE(t.biggestVertex >= 1001 && t.biggestVertex <= 1007) << t.biggestVertex;
        }
    };
    while (!done) add(TakeBufferWindow(w));
    maker.join();
    add(TakeBufferWindow(w));
    EXPECT_EQ(vertex, kMade / 2);
    EXPECT_EQ(index, kMade / 2);
    // Odd i are vertex buffers of 1001, 1003, 1005, 1007 in turn; even i index buffers of 1000..1006.
    EXPECT_EQ(vertexBytes, uint64_t{kMade / 8} * (1001 + 1003 + 1005 + 1007));
    EXPECT_EQ(indexBytes, uint64_t{kMade / 8} * (1000 + 1002 + 1004 + 1006));
    // DEFAULT (0) for i & 2 clear: half the vertex buffers.
    EXPECT_EQ(notManaged, kMade / 4);
    EXPECT_EQ(bucketed, kMade / 2);
}

// The filter's counters are read, never cleared, by the report: a window is what they gained
// since the last reading, across a count's wrap too.
TEST(StateFilterReport, AWindowIsWhatTheCountersGainedSinceTheLastReading)
{
    FilterCounters before{}, now{};
    before.calls[0] = 10, now.calls[0] = 25;
    before.redundant[kFilterGroupCount - 1] = 0xFFFFFFF0u, now.redundant[kFilterGroupCount - 1] = 5;  // wrapped
    before.frames = 7, now.frames = 7;
    now.suspendedFrames = 3;
    const FilterCounters w = FilterCountersSince(LoadFilterCounters(now), before);
    EXPECT_EQ(w.calls[0], 15u);
    EXPECT_EQ(w.redundant[kFilterGroupCount - 1], 21u);
    EXPECT_EQ(w.frames, 0u);
    EXPECT_EQ(w.suspendedFrames, 3u);
    EXPECT_EQ(w.alphaTestOn, 0u);
}

TEST(BufferCensus, TheSizeListStopsOnceItHoldsMoreThan200Characters)
{
    BufferWindow w{};
    for (int i = 0; i < kBufferBuckets; ++i) w.buckets[i] = 1000000000u + static_cast<uint32_t>(i);
    char sizes[400];
    FormatBufferSizes(w, sizes, sizeof sizes);
    const std::string s = sizes;
    // Entries of 12 to 19 characters with their blank: added while the text holds at most 200.
    EXPECT_GT(s.size(), 200u);
    EXPECT_LE(s.size(), 222u);
    const size_t last = s.rfind(' ');
    EXPECT_LE(last, 200u);
    EXPECT_EQ(s.rfind("0K:1000000000", 0), 0u);
}

TEST(StateFilterReport, LinesOfAWindowByTheWorkedNumbers)
{
    FilterCounters c{};
    c.frames = 100;
    c.calls[kGroupRenderState] = 2000;
    c.redundant[kGroupRenderState] = 500;
    c.calls[kGroupTexture] = 400;
    c.redundant[kGroupTexture] = 100;
    c.calls[kGroupDraws] = 800;
    c.alphaTestOn = 50;
    c.alphaTestWithAa = 30;
    c.suspendedFrames = 1;
    BufferWindow b{};
    NoteBufferCreation(b, true, 2048, 1);
    NoteBufferCreation(b, true, 2048, 0);
    NoteBufferCreation(b, false, 1024, 1);
    std::vector<std::string> lines;
    EmitStateFilterReport(c, b, true, 2, 2000, Collect, &lines);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[d3df] buffers: VB 2 (1.0/s, 4 KB, biggest 2 KB)  IB 1 (0.5/s, 1 KB)  [NOT all MANAGED]  vb "
                        "sizes [2K:2]");
    EXPECT_EQ(lines[1], "[d3df]   SetRenderState             20.0/frame   redundant  25.0%     2.50 per draw");
    EXPECT_EQ(lines[2], "[d3df]   SetTexture                  4.0/frame   redundant  25.0%     0.50 per draw");
    EXPECT_EQ(lines[3], "[d3df] FILTER: 100 frames (50 fps), 8 draws/frame. Filterable 24/frame, of which 6 redundant "
                        "(25.0%)  [state block suspended some frames]");
    EXPECT_EQ(lines[4], "[d3df]   alpha test ON               0.5/frame   with transparency AA set 0.3/frame");

    // Only the buffer census: no filter lines; without buffers made, nothing at all.
    lines.clear();
    EmitStateFilterReport(c, b, true, 0, 2000, Collect, &lines);
    ASSERT_EQ(lines.size(), 1u);
    lines.clear();
    EmitStateFilterReport(c, BufferWindow{}, true, 0, 2000, Collect, &lines);
    EXPECT_TRUE(lines.empty());
    // Mode 1 names itself, and a window without draws gives 0 per draw.
    c.calls[kGroupDraws] = 0;
    c.suspendedFrames = 0;
    lines.clear();
    EmitStateFilterReport(c, b, false, 1, 2000, Collect, &lines);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("   0.00 per draw"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[2].rfind("[d3df] census: 100 frames (50 fps), 0 draws/frame.", 0), 0u) << lines[2];
    EXPECT_EQ(lines[2].find("suspended"), std::string::npos);
}

}  // namespace

namespace {

// A window without frames (a load) is not reported and keeps its stamp: the report that follows
// divides what it counted by the whole span, not by 2 s.
TEST(StateFilterReport, TheStampMovesOnlyWhenAWindowIsReported)
{
    FilterReportClock clock{};
    EXPECT_EQ(FilterReportWindow(clock, 1000, 0), 0u);  // the first poll stamps
    EXPECT_EQ(FilterReportWindow(clock, 2999, 5), 0u);  // not yet 2 s
    EXPECT_EQ(FilterReportWindow(clock, 3500, 0), 0u);  // 2.5 s without frames
    EXPECT_EQ(FilterReportWindow(clock, 4000, 5), 3000u);
    EXPECT_EQ(FilterReportWindow(clock, 5999, 5), 0u);
    EXPECT_EQ(FilterReportWindow(clock, 6000, 5), 2000u);
    // Across the tick count's wrap.
    FilterReportClock wrap{};
    FilterReportWindow(wrap, 0xFFFFF000u, 0);
    EXPECT_EQ(FilterReportWindow(wrap, 0x00000400u, 1), 0x1400u);
}

}  // namespace
