// The device call census's rules, natively: lock categories, class names of joined labels, the
// most-called draw methods, frames by Present or EndScene, entry formats and the line split.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/device/call_census_core.h"

namespace {

// Takes the report's lines one by one through the plain function pointer that EmitCensusReport
// calls. The context is the vector that Report passes, and push_back builds its own string, so a
// line outlives the buffer it came from.
void Collect(void* context, const char* line)
{
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

std::vector<std::string> Report(const CensusCounters& w, uint32_t ms, const CensusClassNames& names = {})
{
    std::vector<std::string> lines;
    EmitCensusReport(w, names, ms, Collect, &lines);
    return lines;
}

std::string Padded(const std::string& text, size_t width)
{
    // The comparison comes before the subtraction because both are unsigned: a text longer than
    // the width would otherwise wrap to a huge count of blanks. Such a text is returned as it is.
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

int SlotNamed(const char* name)
{
    for (int s = 0; s < kDeviceSlotCount; ++s)
        if (strcmp(DeviceSlotNames[s].name, name) == 0) return s;
    // The callers use the result as an index without checking it, so a name passed here has to be
    // in DeviceSlotNames exactly as spelled.
    return -1;
}

TEST(CallCensusLocks, DiscardWinsOverNoOverwriteAndNoDirtyCountsBesideTheCategory)
{
    // The flags are Direct3D 9's D3DLOCK bits. Taken together the rows fix a precedence: DISCARD,
    // then NOOVERWRITE, then READONLY, else plain. The last row, 0x1010, holds NOOVERWRITE and
    // READONLY and goes to the former.
    struct Case {
        uint32_t flags;
        CensusLockCategory category;
        bool noDirty;
    } const cases[] = {
        {0, kCensusPlain, false},
        {0x2000, kCensusDiscard, false},
        {0x1000, kCensusNoOverwrite, false},
        {0x3000, kCensusDiscard, false},  // DISCARD with NOOVERWRITE is DISCARD
        {0x10, kCensusReadOnly, false},
        {0x8010, kCensusReadOnly, true},  // READONLY with NO_DIRTY_UPDATE counts under both
        {0x8000, kCensusPlain, true},
        {0x1010, kCensusNoOverwrite, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(CensusLockCategoryOf(c.flags), c.category);
        CensusLockCounters k{};
        CensusNoteLock(k, c.flags, true, 100, true);
        // One lock raises exactly one category, so the categories add up to the number of locks.
        // The no-dirty count stands outside that sum: 0x8010 gives readonly 1 and noDirty 1 for a
        // single lock.
        for (int cat = 0; cat < kCensusCategories; ++cat) EXPECT_EQ(k.category[cat], cat == c.category ? 1u : 0u);
        EXPECT_EQ(k.noDirty, c.noDirty ? 1u : 0u);
    }
}

TEST(CallCensusLocks, WholeBufferLocksAndBytesByThread)
{
    // After the flags come whether the lock has a size, the size in bytes, and whether the render
    // thread made it. A size of 0 stands for the whole buffer, which is counted in whole on either
    // thread.
    CensusLockCounters render{}, other{}, texture{};
    CensusNoteLock(render, 0, true, 0, true);      // whole buffer: no bytes
    CensusNoteLock(render, 0, true, 300, true);
    CensusNoteLock(other, 0, true, 300, false);    // bytes are the render thread's only
    CensusNoteLock(other, 0, true, 0, false);
    CensusNoteLock(texture, 0, false, 0, true);    // a texture lock has no size
    EXPECT_EQ(render.whole, 1u);
    EXPECT_EQ(render.bytes, 300u);
    EXPECT_EQ(other.whole, 1u);
    EXPECT_EQ(other.bytes, 0u);
    // The texture lock passed 0 as its size as well. The false before it is what keeps it from
    // being counted as a whole-buffer lock, while its category still counts.
    EXPECT_EQ(texture.whole, 0u);
    EXPECT_EQ(texture.category[kCensusPlain], 1u);
}

TEST(CallCensusNames, LabelsJoinWithABarWhileTheNameFits95Bytes)
{
    char name[kCensusNameBytes] = "";
    // The name starts empty, so the first label goes in without a bar; the bar is put in front of
    // later labels.
    EXPECT_TRUE(JoinCensusLabel(name, "VB managed"));
    EXPECT_TRUE(JoinCensusLabel(name, "IB managed"));
    EXPECT_STREQ(name, "VB managed|IB managed");

    // 94 characters fit with the terminator; 95 do not.
    char full[kCensusNameBytes] = "";
    const std::string a(80, 'a');
    ASSERT_TRUE(JoinCensusLabel(full, a.c_str()));
    EXPECT_TRUE(JoinCensusLabel(full, std::string(13, 'b').c_str()));  // 80 + 1 + 13 = 94
    EXPECT_EQ(strlen(full), 94u);
    char over[kCensusNameBytes] = "";
    ASSERT_TRUE(JoinCensusLabel(over, a.c_str()));
    EXPECT_FALSE(JoinCensusLabel(over, std::string(14, 'b').c_str()));  // 95
    // A label that does not fit is refused in full: the name keeps its 80 characters, with neither
    // a trailing bar nor a part of the new label.
    EXPECT_EQ(std::string(over), a);
}

TEST(CallCensusReport, NoFramesNoReportAndFramesByEndSceneWithoutPresent)
{
    CensusCounters w{};
    w.render[SlotNamed("SetRenderState")] = 500;
    // The figures are per frame, so with neither Present nor EndScene counted there is nothing to
    // divide by, and no line comes out although 500 calls were made.
    EXPECT_TRUE(Report(w, 5000).empty());

    // EndScene is both the frame count and a D call here: 50 frames in 5.0 s are 10 fps, and (500
    // + 50) / 50 gives 11 calls a frame.
    w.render[SlotNamed("EndScene")] = 50;
    auto lines = Report(w, 5000);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 can match at the start only, so this is a test for a prefix; text
    // after it is left open.
    EXPECT_EQ(lines[0].rfind("[cmdq] 5.0 s, 50 frames (10 fps). Render thread 11 calls/frame: D 11  S 0.0  C 0.0  "
                             "Y 0.00  P 0.00. Other threads 0 calls in the window.",
                             0),
              0u)
        << lines[0];

    w.render[SlotNamed("Present")] = 25;  // Present counts the frames when there is one
    lines = Report(w, 5000);
    EXPECT_NE(lines[0].find("25 frames (5 fps)"), std::string::npos) << lines[0];
    // 500 + 50 D calls and 25 P calls over 25 frames.
    EXPECT_NE(lines[0].find("Render thread 23 calls/frame: D 22  S 0.0  C 0.0  Y 0.00  P 1.00."), std::string::npos)
        << lines[0];
}

TEST(CallCensusReport, TheSixteenMostCalledDrawMethodsTiesToTheLowerSlot)
{
    // Filled in rising slot order, so a lower index in this list is also a lower slot. The tie
    // rule below relies on that.
    std::vector<int> drawSlots;
    for (int s = 0; s < kDeviceSlotCount; ++s)
        if (DeviceSlotNames[s].category == 'D') drawSlots.push_back(s);
    ASSERT_GE(drawSlots.size(), 18u);
    CensusCounters w{};
    // Eighteen D methods with calls: the first two have the fewest, and slots 5 and 6 of the list tie.
    for (size_t i = 0; i < 18; ++i) w.render[drawSlots[i]] = static_cast<uint32_t>(100 + 10 * i);
    // Index 6 drops from 160 calls to the 150 of index 5, which makes the tie. The other counts
    // stay distinct, from 100 at index 0 to 270 at index 17.
    w.render[drawSlots[6]] = w.render[drawSlots[5]];
    int top[16];
    ASSERT_EQ(TopDrawMethods(w.render, top, 16), 16);
    std::vector<int> expected;
    for (int i = 17; i >= 7; --i) expected.push_back(drawSlots[i]);
    expected.push_back(drawSlots[5]);  // the tie: the lower slot first
    expected.push_back(drawSlots[6]);
    // Eleven entries, the tied pair and these three make 16. Indices 1 and 0, with 110 and 100
    // calls, are the two that fall off the end.
    for (int i = 4; i >= 2; --i) expected.push_back(drawSlots[i]);
    EXPECT_EQ(std::vector<int>(top, top + 16), expected);

    // Ten frames are needed for a report at all, and they make the top entry 270 / 10 = 27.0.
    w.render[SlotNamed("Present")] = 10;
    const auto lines = Report(w, 5000);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("[cmdq]   D/frame: ", 0), 0u);
    // Present is P: the D line names 16 entries, the first the most called.
    size_t entries = 0;
    for (char ch : lines[1]) entries += ch == '=';
    EXPECT_EQ(entries, 16u);
    // The blank before the name and the equals sign after it keep a method whose name is part of a
    // longer one from matching.
    EXPECT_NE(lines[1].find(std::string(" ") + DeviceSlotNames[drawSlots[17]].name + "=27.0"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[1].find(std::string(" ") + DeviceSlotNames[drawSlots[0]].name + "="), std::string::npos);
}

TEST(CallCensusReport, NonDrawEntriesTakeThreeSignificantDigitsAndTheirCategory)
{
    CensusCounters w{};
    w.render[SlotNamed("Present")] = 3;
    w.render[SlotNamed("GetRenderState")] = 4;      // 1.333.. per frame
    w.render[SlotNamed("CreateTexture")] = 1000;    // 333.33..
    w.other[SlotNamed("SetTexture")] = 7;
    w.other[SlotNamed("CreateTexture")] = 2;
    const auto lines = Report(w, 1000);
    ASSERT_EQ(lines.size(), 3u);  // no D method called on the render thread: no D line
    // The entries are not sorted by count: Present with 3 calls stands before CreateTexture with
    // 1000, which is the order IDirect3DDevice9 declares them in. Over 3 frames, 1000 calls print
    // as 333 and 4 calls as 1.33.
    EXPECT_EQ(lines[1], "[cmdq]   non-D/frame: Present[P]=1 CreateTexture[C]=333 GetRenderState[S]=1.33");
    // Other threads' counts are raw totals for the window, not divided by the frames, and carry no
    // category letter.
    EXPECT_EQ(lines[2], "[cmdq]   other-thread totals: CreateTexture=2 SetTexture=7");
    EXPECT_NE(lines[0].find("Other threads 9 calls in the window."), std::string::npos);
}

TEST(CallCensusReport, ALongListSplitsBeforeReaching900Characters)
{
    CensusCounters w{};
    w.render[SlotNamed("Present")] = 1;
    // Ten digits each, still below the 32-bit limit of 4294967295, make the entries long enough to
    // need more than one line.
    for (int s = 0; s < kDeviceSlotCount; ++s) w.other[s] = 4000000000u;  // every method, long counts
    const auto lines = Report(w, 1000);
    std::vector<std::string> parts;
    for (const auto& l : lines)
        if (l.rfind("[cmdq]   other-thread totals:", 0) == 0) parts.push_back(l);
    ASSERT_GE(parts.size(), 2u);
    size_t entries = 0;
    for (const auto& p : parts) {
        // Two characters on top of the text count towards the limit, so a line's own text stays at
        // least three below kCensusLineChars.
        EXPECT_LT(p.size() + 2, kCensusLineChars) << p.size();
        for (char ch : p) entries += ch == '=';
    }
    // An entry lost or written twice at a split would change this sum.
    EXPECT_EQ(entries, static_cast<size_t>(kDeviceSlotCount));
    // Each part but the last was cut because the next entry would have brought it to 900.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& next = parts[i + 1];
        // Each part repeats the heading, so the entry that did not fit in the part before begins
        // right after it. It runs to the next blank, or to the end of the line if it is the part's
        // last.
        const size_t firstEntry = strlen("[cmdq]   other-thread totals: ");
        const size_t entryLength = next.find(' ', firstEntry) == std::string::npos
                                       ? next.size() - firstEntry
                                       : next.find(' ', firstEntry) - firstEntry;
        EXPECT_GE(parts[i].size() + entryLength + 2, kCensusLineChars);
    }
}

TEST(CallCensusReport, ClassLinesForClassesWithCallsOnly)
{
    CensusCounters w{};
    w.render[SlotNamed("Present")] = 2;
    // The first index is the class, the second the thread: 0 for the render thread, 1 for the
    // others. Over 2 frames, 4 discards show as 2.00, 2 whole locks as 1.00 and 4096 bytes as 2.0
    // KB.
    w.bufferLocks[1][0].category[kCensusDiscard] = 4;
    w.bufferLocks[1][0].whole = 2;
    w.bufferLocks[1][0].bytes = 4096;
    w.bufferLocks[1][1].category[kCensusReadOnly] = 3;
    // Locked from another thread only, and the class still gets its line, with zeros in the render
    // half. Buffer class 0 and the occlusion query have no calls on either side and get none.
    w.textureLocks[0][1].category[kCensusPlain] = 1;
    w.queries[0][0].issue = 2;
    w.queries[0][0].getData = 6;
    w.queries[0][0].notReady = 4;
    w.queries[0][1].getData = 5;
    CensusClassNames names{};
    names.buffers[0] = "VB managed|IB managed";
    names.buffers[1] = "VB default";
    names.bufferCount = 2;
    names.textures[0] = "tex managed";
    names.textureCount = 1;
    names.queries[0] = "event";
    names.queries[1] = "occlusion";
    names.queryCount = 2;
    const auto lines = Report(w, 1000, names);
    // Skipping two is right only while Present is the sole method counted: a D method or a call
    // from another thread would add a line ahead of the class lines.
    std::vector<std::string> classLines(lines.begin() + 2, lines.end());  // after the summary and non-D lines
    ASSERT_EQ(classLines.size(), 3u);
    EXPECT_EQ(classLines[0], "[cmdq]   Lock " + Padded("VB default", 40) +
                                 " render/frame plain 0.00 discard 2.00 nooverwrite 0.00 readonly 0.00 (no-dirty 0.00, "
                                 "whole 1.00, 2.0 KB/frame) | other: 0 0 0 3");
    EXPECT_EQ(classLines[1], "[cmdq]   LockRect " + Padded("tex managed", 36) +
                                 " render/frame plain 0.00 discard 0.00 nooverwrite 0.00 readonly 0.00 (no-dirty 0.00) "
                                 "| other: 1 0 0 0");
    EXPECT_EQ(classLines[2], "[cmdq]   query " + Padded("event", 20) +
                                 " render/frame Issue 1.00 GetData 3.00 (FLUSH 0.00, not ready 2.00) | other: Issue 0 "
                                 "GetData 5");
}

TEST(CallCensusReport, TheWindowIsTheDifferenceOfEveryCounter)
{
    CensusCounters before{}, now{};
    // Unsigned subtraction is modulo 2^32, so 0x10 - 0xFFFFFFF0 is 0x20, the 32 calls really made.
    // The counters can therefore run on without a reset, as long as one window stays below 2^32
    // calls.
    before.render[5] = 0xFFFFFFF0u;  // wraps between the copies
    now.render[5] = 0x10;
    before.queries[2][1].flush = 3;
    now.queries[2][1].flush = 10;
    now.bufferLocks[5][0].bytes = 77;
    // The later copy goes first; swapped, the flush count of 7 would come out as a huge wrapped
    // number.
    const CensusCounters w = CensusWindow(now, before);
    EXPECT_EQ(w.render[5], 0x20u);
    EXPECT_EQ(w.queries[2][1].flush, 7u);
    EXPECT_EQ(w.bufferLocks[5][0].bytes, 77u);
    EXPECT_EQ(w.other[0], 0u);
}

}  // namespace
