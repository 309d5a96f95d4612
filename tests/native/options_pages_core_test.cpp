// The Advanced Options pages' rules: every row's reading at worked values and what a choice of
// it queues, the layout of each page over a 33-item model against the test's own copy of the
// row table, every message on every page, and the warning page's snapshot.
#include "gameplay/options_pages_core.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/option_queue_core.h"

namespace {

// The test's own copy of the row table: each row's page.
constexpr int kPageOf[kOptionsRowCount] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 3, 4, 4, 5, 5, 5,
                                           5, 5, 7, 7, 7, 7, 6, 6, 6, 6, 8, 8, 8, 8, 8, 9};
// Rows that show a setting.
bool HasValue(int row)
{
    return kPageOf[row] >= 2 && kPageOf[row] != 8 && row != 18;
}

// Every reading at a neutral value that matches a choice of each row.
OptionsReadings Neutral()
{
    OptionsReadings r{};
    r.physicsMode = 0;
    r.drawDistChoice = 1;
    r.propDistLevel = 1;
    r.antiAliasing = 0;
    r.trafficCarMode = 0;
    r.trafficPresetChoice = 1;
    r.pedsLevel = 0;
    r.pedVarTier = 0;
    r.fixesGroup = 1;
    r.restoredAudioGroup = 1;
    r.tutorialStyle = 0;
    r.hdHudGroup = 0;
    r.boothStyle = 0;
    r.autosaveGroup = 1;
    r.fovChoice = 7;
    r.fovChoiceCount = 14;
    r.cameraDistance = 1.0f;
    r.cameraHeight = 1.0f;
    r.hardDifficulty = 0;
    return r;
}

using Change = std::vector<std::pair<int, int32_t>>;  // (slot, value) in order
Change Queued(int row, int choice)
{
    const OptionsQueued q = OptionsChangeOf(row, choice, 14);
    Change c;
    for (int i = 0; i < q.count; ++i) c.push_back({q.slot[i], q.value[i]});
    return c;
}

TEST(OptionsRows, EveryRowReadsItsFeatureAtWorkedValues)
{
    struct Case {
        const char* what;
        int row;
        void (*set)(OptionsReadings&);
        int choice;
    };
    const Case cases[] = {
        {"draw distance rung 2, prop level 2: no pair", 10, [](OptionsReadings& r) { r.drawDistChoice = 2, r.propDistLevel = 2; }, 6},
        {"draw distance (3, 2)", 10, [](OptionsReadings& r) { r.drawDistChoice = 3, r.propDistLevel = 2; }, 4},
        {"draw distance (0, 0)", 10, [](OptionsReadings& r) { r.drawDistChoice = 0, r.propDistLevel = 0; }, 0},
        {"draw distance (4, 2)", 10, [](OptionsReadings& r) { r.drawDistChoice = 4, r.propDistLevel = 2; }, 5},
        {"anti-aliasing left to the game", 11, [](OptionsReadings& r) { r.antiAliasing = -1; }, 4},
        {"anti-aliasing 8", 11, [](OptionsReadings& r) { r.antiAliasing = 8; }, 3},
        {"anti-aliasing 2", 11, [](OptionsReadings& r) { r.antiAliasing = 2; }, 1},
        {"anti-aliasing 6", 11, [](OptionsReadings& r) { r.antiAliasing = 6; }, 4},
        {"physics mode 0", 9, [](OptionsReadings& r) { r.physicsMode = 0; }, 0},
        {"physics mode 1", 9, [](OptionsReadings& r) { r.physicsMode = 1; }, 2},
        {"physics mode 2", 9, [](OptionsReadings& r) { r.physicsMode = 2; }, 1},
        {"physics mode 3", 9, [](OptionsReadings& r) { r.physicsMode = 3; }, 3},
        {"traffic (1, 3)", 12, [](OptionsReadings& r) { r.trafficCarMode = 1, r.trafficPresetChoice = 3; }, 2},
        {"traffic (1, 2)", 12, [](OptionsReadings& r) { r.trafficCarMode = 1, r.trafficPresetChoice = 2; }, 1},
        {"traffic (0, 3): no pair", 12, [](OptionsReadings& r) { r.trafficCarMode = 0, r.trafficPresetChoice = 3; }, 3},
        {"pedestrians (2, 1)", 13, [](OptionsReadings& r) { r.pedsLevel = 2, r.pedVarTier = 1; }, 2},
        {"pedestrians (2, 2): no pair", 13, [](OptionsReadings& r) { r.pedsLevel = 2, r.pedVarTier = 2; }, 3},
        {"fixes mixed", 14, [](OptionsReadings& r) { r.fixesGroup = 2; }, 2},
        {"restored audio off", 15, [](OptionsReadings& r) { r.restoredAudioGroup = 0; }, 0},
        {"button type 3", 16, [](OptionsReadings& r) { r.tutorialStyle = 3; }, 3},
        {"HD HUD on", 17, [](OptionsReadings& r) { r.hdHudGroup = 1; }, 1},
        {"phone booth 3D", 19, [](OptionsReadings& r) { r.boothStyle = 2; }, 2},
        {"prototype icons", 20, [](OptionsReadings& r) { r.protoIcons = true; }, 1},
        {"prototype briefings", 21, [](OptionsReadings& r) { r.protoBriefs = true; }, 1},
        {"prototype icons do not read the briefings' bit", 20, [](OptionsReadings& r) { r.protoBriefs = true; }, 0},
        {"autosave mixed", 22, [](OptionsReadings& r) { r.autosaveGroup = 2; }, 2},
        {"field of view 12", 23, [](OptionsReadings& r) { r.fovChoice = 12; }, 12},
        {"camera distance 0.8", 24, [](OptionsReadings& r) { r.cameraDistance = 0.8f; }, 1},
        {"camera distance 0.803", 24, [](OptionsReadings& r) { r.cameraDistance = 0.803f; }, 1},
        {"camera distance 0.805", 24, [](OptionsReadings& r) { r.cameraDistance = 0.805f; }, 10},
        {"camera distance 0.6", 24, [](OptionsReadings& r) { r.cameraDistance = 0.6f; }, 10},
        {"camera distance 1.0", 24, [](OptionsReadings& r) { r.cameraDistance = 1.0f; }, 3},
        {"camera distance 1.6", 24, [](OptionsReadings& r) { r.cameraDistance = 1.6f; }, 9},
        {"camera distance 0.697", 24, [](OptionsReadings& r) { r.cameraDistance = 0.697f; }, 0},
        {"camera height 1.6: beyond its nine", 25, [](OptionsReadings& r) { r.cameraHeight = 1.6f; }, 9},
        {"camera height 1.5", 25, [](OptionsReadings& r) { r.cameraHeight = 1.5f; }, 8},
        {"camera height 1.0", 25, [](OptionsReadings& r) { r.cameraHeight = 1.0f; }, 3},
        {"camera height not a number", 25,
         [](OptionsReadings& r) { r.cameraHeight = std::numeric_limits<float>::quiet_NaN(); }, 9},
        {"camera distance far out", 24, [](OptionsReadings& r) { r.cameraDistance = 1e30f; }, 10},
        {"camera distance far below", 24, [](OptionsReadings& r) { r.cameraDistance = -1e30f; }, 10},
        {"solid roof", 26, [](OptionsReadings& r) { r.solidRoof = true; }, 1},
        {"hard mode", 32, [](OptionsReadings& r) { r.hardDifficulty = 1; }, 1},
    };
    for (const Case& c : cases) {
        OptionsReadings r = Neutral();
        c.set(r);
        EXPECT_EQ(OptionsRowChoiceOf(c.row, r), c.choice) << c.what;
    }
}

TEST(OptionsRows, EachRowOffersItsCountOfChoices)
{
    const int expected[kOptionsRowCount] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 6, 4, 3, 3, 2, 2, 4,
                                            2, 3, 3, 2, 2, 2, 14, 10, 9, 2, 3, 3, 3, 3, 3, 2};
    for (int row = 0; row < kOptionsRowCount; ++row)
        EXPECT_EQ(OptionsRowChoiceCountOf(row, 14), expected[row]) << "row " << row;
    EXPECT_EQ(OptionsRowChoiceCountOf(23, 11), 11) << "the field of view's count is the list's";
}

TEST(OptionsRows, AChoiceQueuesItsSlotsWithTheRowsValues)
{
    const struct {
        const char* what;
        int row, choice;
        Change queued;
    } cases[] = {
        {"draw distance (3, 2): both slots", 10, 4, {{0, 3}, {1, 2}}},
        {"draw distance (2, 1)", 10, 2, {{0, 2}, {1, 1}}},
        {"draw distance's seventh entry", 10, 6, {}},
        {"traffic (1, 3): car mode first, then the preset", 12, 2, {{4, 1}, {3, 3}}},
        {"traffic (0, 1)", 12, 0, {{4, 0}, {3, 1}}},
        {"pedestrians (2, 1): level, then variety", 13, 2, {{5, 2}, {6, 1}}},
        {"physics choice 1 is mode 2", 9, 1, {{2, 2}}},
        {"physics choice 2 is mode 1", 9, 2, {{2, 1}}},
        {"physics choice 0 is mode 0", 9, 0, {{2, 0}}},
        {"physics choice 3: none", 9, 3, {}},
        {"anti-aliasing choice 3 is 8 samples", 11, 3, {{7, 8}}},
        {"anti-aliasing choice 1 is 2 samples", 11, 1, {{7, 2}}},
        {"anti-aliasing's fifth entry", 11, 4, {}},
        {"fixes", 14, 1, {{14, 1}}},
        {"restored audio", 15, 0, {{8, 0}}},
        {"button type", 16, 3, {{9, 3}}},
        {"HD HUD", 17, 1, {{10, 1}}},
        {"phone booth", 19, 2, {{18, 2}}},
        {"prototype icons", 20, 1, {{12, 1}}},
        {"prototype briefings", 21, 1, {{13, 1}}},
        {"autosave", 22, 0, {{15, 0}}},
        {"field of view", 23, 13, {{11, 13}}},
        {"field of view past its list", 23, 14, {}},
        {"camera distance", 24, 9, {{16, 9}}},
        {"camera height", 25, 8, {{17, 8}}},
        {"camera height's tenth", 25, 9, {}},
        {"solid roof", 26, 1, {{19, 1}}},
        {"hard mode", 32, 1, {{20, 1}}},
        {"a negative choice", 14, -1, {}},
        {"a list row", 4, 0, {}},
        {"a retail row", 1, 0, {}},
        {"ContentMore", 18, 0, {}},
        {"a warning line", 28, 0, {}},
        {"outside the table", 33, 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Queued(c.row, c.choice), c.queued) << c.what;
}

// The rows post into the option queue's own slots, by its names.
TEST(OptionsRows, EachRowPostsToTheQueuesSlotForItsSetting)
{
    const struct {
        int row, choice;
        std::vector<int> slots;
    } cases[] = {
        {9, 0, {kSlotPhysics}},
        {10, 0, {kSlotDrawDist, kSlotPropDist}},
        {11, 0, {kSlotAntiAliasing}},
        {12, 0, {kSlotTrafficCars, kSlotTraffic}},
        {13, 0, {kSlotPeds, kSlotPedVariety}},
        {14, 0, {kSlotFixes}},
        {15, 0, {kSlotRestoredAudio}},
        {16, 0, {kSlotTutorialStyle}},
        {17, 0, {kSlotHdHud}},
        {19, 0, {kSlotBoothStyle}},
        {20, 0, {kSlotProtoIcons}},
        {21, 0, {kSlotProtoBriefings}},
        {22, 0, {kSlotAutosave}},
        {23, 0, {kSlotFov}},
        {24, 0, {kSlotCameraDistance}},
        {25, 0, {kSlotCameraHeight}},
        {26, 0, {kSlotSolidRoof}},
        {32, 0, {kSlotDifficulty}},
    };
    for (const auto& c : cases) {
        std::vector<int> slots;
        for (const auto& q : Queued(c.row, c.choice)) slots.push_back(q.first);
        EXPECT_EQ(slots, c.slots) << "row " << c.row;
    }
    EXPECT_EQ(OptionsRowChoiceCountOf(23, kFovChoiceCount), kFovChoiceCount);
    EXPECT_EQ(OptionsRowChoiceCountOf(24, 0), kCameraDistanceChoices);
    EXPECT_EQ(OptionsRowChoiceCountOf(25, 0), kCameraHeightChoices);
}

TEST(OptionsRows, ThePhysicsMapRunsBothWays)
{
    for (int mode = 0; mode < 3; ++mode) EXPECT_EQ(PhysicsModeOfChoice(PhysicsChoiceOfMode(mode)), mode);
    EXPECT_EQ(PhysicsChoiceOfMode(1), 2);
    EXPECT_EQ(PhysicsChoiceOfMode(2), 1);
    EXPECT_EQ(PhysicsChoiceOfMode(-1), 3);
    EXPECT_EQ(PhysicsModeOfChoice(1), 2);
    EXPECT_EQ(PhysicsModeOfChoice(2), 1);
    EXPECT_EQ(PhysicsModeOfChoice(3), -1);
}

TEST(OptionsRows, TheTableNamesEachRowsElementAndPage)
{
    const char* const names[kOptionsRowCount] = {
        "Display",     "Controller", "Sound",       "Settings",     "AdvPhysics",  "AdvGraphics", "AdvWorld",
        "AdvContent",  "AdvCamera",  "PhysicsFix",  "DrawDistance", "AntiAliasing", "Traffic",    "Pedestrians",
        "AdvFixes",    "RestoredAudio", "ButtonType", "HdHud",      "ContentMore", "PhoneBooth",  "ProtoIcons",
        "ProtoBriefs", "AdvAutosave", "CameraFov",  "CameraDist",   "CameraHeight", "SolidRoof",  "WarnLine1",
        "WarnLine2",   "WarnLine3",  "WarnLine4",   "WarnContinue", "HardMode"};
    for (int row = 0; row < kOptionsRowCount; ++row) {
        EXPECT_STREQ(OptionsRowElement(row), names[row]) << row;
        EXPECT_EQ(OptionsRowPage(row), kPageOf[row]) << row;
        EXPECT_EQ(OptionsRowHasValue(row), HasValue(row)) << row;
    }
    EXPECT_EQ(OptionsRowPage(33), -1);
    EXPECT_EQ(OptionsRowElement(-1), nullptr);
    for (int page = 0; page < kOptionsPageCount; ++page) EXPECT_TRUE(OptionsPageHasRows(page)) << page;
    EXPECT_FALSE(OptionsPageHasRows(10));
    // Each setting's change counts under its report counter.
    const struct {
        int row, counter;
    } counters[] = {{9, kCountPhysicsFix},   {10, kCountDrawDistance},       {11, kCountAntiAliasing},
                    {12, kCountTraffic},     {13, kCountPedestrians},        {14, kCountFixes},
                    {15, kCountRestoredAudio}, {16, kCountButtonType},       {17, kCountHdHud},
                    {19, kCountPhoneBooth},  {20, kCountPrototypeRows},      {21, kCountPrototypeRows},
                    {22, kCountAutosave},    {23, kCountFov},                {24, kCountCameraDistanceHeight},
                    {25, kCountCameraDistanceHeight}, {26, kCountCameraDistanceHeight}, {32, kCountHardMode},
                    {4, -1},                  {18, -1},                        {31, -1}};
    for (const auto& c : counters) EXPECT_EQ(OptionsRowCounter(c.row), c.counter) << c.row;
}

// ---- the layout

struct Model {
    OptionsItemIn items[kOptionsRowCount];
    int choices[kOptionsRowCount];
    int counts[kOptionsRowCount];
};

// 33 items as the page builds them: page 0's rows with the link bit, every item selectable,
// each with its row's count (one more for the rows that can match none) and a neutral choice.
Model Built()
{
    Model m{};
    const OptionsReadings r = Neutral();
    for (int j = 0; j < kOptionsRowCount; ++j) {
        m.items[j].flags = kItemSelectable | kItemLink;
        m.counts[j] = OptionsRowChoiceCountOf(j, 14);
        m.choices[j] = OptionsRowChoiceOf(j, r);
        m.items[j].pageCount = m.items[j].count = HasValue(j) ? m.counts[j] + 1 : 0;
        m.items[j].hasValuePart = HasValue(j);
        m.items[j].hasArrows = HasValue(j);
    }
    return m;
}

TEST(OptionsLayout, EachPageShowsAndSelectsItsOwnRowsOnly)
{
    for (int page = 0; page < kOptionsPageCount; ++page) {
        SCOPED_TRACE(testing::Message() << "page " << page);
        const Model m = Built();
        const OptionsLayoutPlan plan = PlanOptionsLayout(page, -1, 0, m.items, m.choices, m.counts);
        int first = -1;
        for (int j = 0; j < kOptionsRowCount; ++j) {
            SCOPED_TRACE(testing::Message() << "row " << j);
            const OptionsItemOut& out = plan.items[j];
            const bool mine = kPageOf[j] == page;
            const bool selectable = mine && !(page == 8 && j != 31);
            if (selectable && first < 0) first = j;
            EXPECT_EQ((out.flags & kItemSelectable) != 0, selectable);
            // Link rows: the list's, ContentMore, WarnContinue; page 0 keeps the host's bit;
            // every other row loses it.
            const bool link = kPageOf[j] == 0 || kPageOf[j] == 1 || j == 18 || j == 31;
            EXPECT_EQ((out.flags & kItemLink) != 0, link);
            EXPECT_EQ(out.shown, mine);
            EXPECT_EQ(out.hideArrows, !mine);
            EXPECT_EQ(out.setValue, mine && HasValue(j));
        }
        // The menu stood on row 0: on page 0 it is left there, elsewhere it moves to the first.
        EXPECT_EQ(plan.select, page == 0 ? -1 : first);
    }
}

TEST(OptionsLayout, PageZeroKeepsTheLinkBitAsTheHostSetIt)
{
    Model m = Built();
    m.items[1].flags = kItemSelectable;  // no link bit
    const OptionsLayoutPlan plan = PlanOptionsLayout(0, -1, 0, m.items, m.choices, m.counts);
    EXPECT_EQ(plan.items[1].flags, kItemSelectable);
    EXPECT_EQ(plan.items[0].flags, kItemSelectable | kItemLink);
    // Bits other than the two are the host's, on every page.
    m.items[9].flags = 0x80 | kItemLink;
    const OptionsLayoutPlan physics = PlanOptionsLayout(2, -1, 0, m.items, m.choices, m.counts);
    EXPECT_EQ(physics.items[9].flags, 0x80u | kItemSelectable);
    EXPECT_EQ(physics.items[10].flags, 0u);
}

TEST(OptionsLayout, TheSelectionMovesOnlyWhenItMust)
{
    const Model m = Built();
    const struct {
        const char* what;
        int page, row, current, select;
    } cases[] = {
        {"the given row, from a row of another page", 1, 6, 0, 6},
        {"the given row, from another row of the page", 1, 6, 4, 6},
        {"the given row already selected", 1, 6, 6, -1},
        {"no row given, standing on a row of the page", 1, -1, 7, -1},
        {"no row given, standing off the page", 1, -1, 12, 4},
        {"a given row off the page: the first", 6, 4, 2, 23},
        {"a given row off the page, from a row of the page: the first", 6, 4, 25, 23},
        {"the warning page: WarnContinue", 8, 31, 4, 31},
        {"the warning page, a line given: WarnContinue", 8, 28, 4, 31},
        {"a selection outside the menu is left alone", 2, -1, 33, -1},
        {"a negative selection is left alone", 2, 9, -1, -1},
        {"the Hard mode page", 9, -1, 4, 32},
        {"the second content page from ContentMore", 7, -1, 18, 19},
        {"back on the content page at ContentMore", 5, 18, 19, 18},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlanOptionsLayout(c.page, c.row, c.current, m.items, m.choices, m.counts).select, c.select) << c.what;
}

TEST(OptionsLayout, AValueOutsideTheListKeepsOneExtraEntry)
{
    const struct {
        const char* what;
        int32_t pageCount;
        int choice;
        int32_t count, shown;
    } cases[] = {
        // Draw distance offers 6; the page built 7.
        {"rung 2 with prop 2: the seventh entry", 7, 6, 7, 6},
        {"a listed pair: the page's seventh cut", 7, 4, 6, 4},
        {"the page built fewer: its own count stays", 5, 4, 5, 4},
        {"the page built fewer, the value past it: the last shown", 5, 6, 5, 4},
        {"the page built exactly six, no pair", 6, 6, 6, 5},
        {"the page built many, no pair: one extra", 12, 6, 7, 6},
        {"a negative choice shows the first", 7, -2, 6, 0},
    };
    for (const auto& c : cases) {
        Model m = Built();
        m.items[10].pageCount = c.pageCount;
        m.choices[10] = c.choice;
        const OptionsLayoutPlan plan = PlanOptionsLayout(3, -1, 10, m.items, m.choices, m.counts);
        EXPECT_TRUE(plan.items[10].setValue) << c.what;
        EXPECT_EQ(plan.items[10].count, c.count) << c.what;
        EXPECT_EQ(plan.items[10].choice, c.shown) << c.what;
    }
    // A page that built no choices for a row has nothing to show for it.
    Model m = Built();
    m.items[11].pageCount = 0;
    EXPECT_FALSE(PlanOptionsLayout(3, -1, 10, m.items, m.choices, m.counts).items[11].setValue);
}

// ---- navigation

class FakeScreen : public OptionsPagesScreen {
public:
    OptionsNav* nav = nullptr;
    OptionsReadings readings = Neutral();
    std::deque<bool> answers;  // the layouts' answers in turn; true once they run out
    std::vector<std::pair<int, int>> layouts;  // (page, row)
    Change queued;
    std::vector<std::pair<int, int32_t>> cuts;

    bool LayOut(int row) override
    {
        layouts.push_back({nav->page, row});
        if (answers.empty()) return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    OptionsReadings Read() override { return readings; }
    void Queue(int slot, int32_t value) override { queued.push_back({slot, value}); }
    void CutItemCount(int row, int32_t count) override { cuts.push_back({row, count}); }
};

struct Session {
    OptionsNav nav;
    OptionsNavCounters counters;
    FakeScreen screen;
    explicit Session(int page)
    {
        nav.page = page;
        screen.nav = &nav;
    }
    OptionsMessageOutcome Send(uint32_t message, uint32_t item, uint32_t parameter = 0)
    {
        return HandleOptionsMessage(nav, counters, screen, message, item, parameter);
    }
};

using Layouts = std::vector<std::pair<int, int>>;

TEST(OptionsNavigation, EveryMessageOnEveryPage)
{
    const struct {
        const char* what;
        int page;
        uint32_t message, item, parameter;
        bool consumed;
        uint32_t outMessage, outItem, outParameter;
        int pageAfter;
        Layouts layouts;
    } cases[] = {
        {"retail page: Back", 0, 12, 3, 7, false, 12, 3, 7, 0, {}},
        {"retail page: a chosen item", 0, 74, 2, 0, false, 74, 2, 0, 0, {}},
        {"retail page: a change", 0, 73, 10, 2, false, 73, 10, 2, 0, {}},
        {"retail page: an item of the list", 0, 74, 4, 0, false, 74, 4, 0, 0, {}},
        {"list: Physics", 1, 74, 4, 0, true, 74, 4, 0, 2, {{2, -1}}},
        {"list: Graphics", 1, 74, 5, 0, true, 74, 5, 0, 3, {{3, -1}}},
        {"list: World", 1, 74, 6, 0, true, 74, 6, 0, 4, {{4, -1}}},
        {"list: Content", 1, 74, 7, 0, true, 74, 7, 0, 5, {{5, -1}}},
        {"list: Camera", 1, 74, 8, 0, true, 74, 8, 0, 6, {{6, -1}}},
        {"list: a retail item goes to the host", 1, 74, 0, 0, false, 74, 0, 0, 1, {}},
        {"list: Back closes the screen", 1, 12, 5, 1, false, 12, 5, 1, 1, {}},
        {"list: another message", 1, 40, 5, 1, false, 40, 5, 1, 1, {}},
        {"Physics: Back", 2, 12, 9, 0, true, 12, 9, 0, 1, {{1, 7}}},
        {"Graphics: Back", 3, 12, 10, 0, true, 12, 10, 0, 1, {{1, 7}}},
        {"World: Back", 4, 12, 12, 0, true, 12, 12, 0, 1, {{1, 7}}},
        {"Content: Back", 5, 12, 14, 0, true, 12, 14, 0, 1, {{1, 7}}},
        {"Camera: Back", 6, 12, 23, 0, true, 12, 23, 0, 1, {{1, 7}}},
        {"Content: ContentMore", 5, 74, 18, 0, true, 74, 18, 0, 7, {{7, -1}}},
        {"Content: another item goes to the host", 5, 74, 14, 0, false, 74, 14, 0, 5, {}},
        {"Physics: ContentMore is not its item", 2, 74, 18, 0, false, 74, 18, 0, 2, {}},
        {"more Content: Back", 7, 12, 19, 0, true, 12, 19, 0, 5, {{5, 18}}},
        {"more Content: an item", 7, 74, 20, 0, false, 74, 20, 0, 7, {}},
        {"warning: Back leaves", 8, 12, 31, 4, false, 12, 31, 4, 1, {}},
        {"warning: Continue leaves as a Back", 8, 74, 31, 9, false, 12, 0, 0, 1, {}},
        {"warning: a line chosen", 8, 74, 28, 0, true, 74, 28, 0, 8, {}},
        {"warning: another message", 8, 40, 31, 0, false, 40, 31, 0, 8, {}},
        {"Hard mode: Back closes", 9, 12, 32, 0, false, 12, 32, 0, 9, {}},
        {"Hard mode: chosen", 9, 74, 32, 0, false, 74, 32, 0, 9, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session run(c.page);
        run.nav.listRow = 7;
        const OptionsMessageOutcome o = run.Send(c.message, c.item, c.parameter);
        EXPECT_EQ(o.consumed, c.consumed);
        if (!c.consumed) {
            EXPECT_EQ(o.message, c.outMessage);
            EXPECT_EQ(o.item, c.outItem);
            EXPECT_EQ(o.parameter, c.outParameter);
        }
        EXPECT_EQ(run.nav.page, c.pageAfter);
        EXPECT_EQ(run.screen.layouts, c.layouts);
        EXPECT_TRUE(run.screen.queued.empty());
        const long opened = c.layouts.size() == 1 && c.layouts[0].second == -1 ? 1 : 0;
        EXPECT_EQ(run.counters.subMenusOpened, opened);
        const long back = c.consumed && c.message == 12 ? 1 : 0;
        EXPECT_EQ(run.counters.leftByBack, back);
        if (c.page == 1 && c.message == 74 && c.consumed) {
            EXPECT_EQ(run.nav.listRow, static_cast<int>(c.item));
        } else {
            EXPECT_EQ(run.nav.listRow, 7);
        }
    }
}

TEST(OptionsNavigation, ARefusedSubPageReturnsToItsParent)
{
    {
        Session run(1);
        run.screen.answers = {false};
        EXPECT_TRUE(run.Send(74, 6).consumed);
        EXPECT_EQ(run.nav.page, 1);
        EXPECT_EQ(run.screen.layouts, (Layouts{{4, -1}, {1, 6}}));
        EXPECT_EQ(run.counters.layoutsRefused, 1);
        EXPECT_EQ(run.counters.subMenusOpened, 0);
    }
    {
        Session run(5);
        run.screen.answers = {false};
        EXPECT_TRUE(run.Send(74, 18).consumed);
        EXPECT_EQ(run.nav.page, 5);
        EXPECT_EQ(run.screen.layouts, (Layouts{{7, -1}, {5, 18}}));
        EXPECT_EQ(run.counters.layoutsRefused, 1);
    }
}

TEST(OptionsNavigation, AChangeOnThePageQueuesAndCutsTheExtraEntry)
{
    const struct {
        const char* what;
        int page;
        uint32_t item, choice;
        Change queued;
        std::vector<std::pair<int, int32_t>> cuts;
        int counter;
    } cases[] = {
        {"draw distance: a listed pair", 3, 10, 3, {{0, 3}, {1, 1}}, {{10, 6}}, kCountDrawDistance},
        {"draw distance: the extra entry queues nothing", 3, 10, 6, {}, {}, -1},
        {"anti-aliasing 3", 3, 11, 2, {{7, 4}}, {{11, 4}}, kCountAntiAliasing},
        {"physics", 2, 9, 1, {{2, 2}}, {{9, 3}}, kCountPhysicsFix},
        {"pedestrians", 4, 13, 1, {{5, 1}, {6, 1}}, {{13, 3}}, kCountPedestrians},
        {"prototype briefings", 7, 21, 1, {{13, 1}}, {{21, 2}}, kCountPrototypeRows},
        {"camera height", 6, 25, 8, {{17, 8}}, {{25, 9}}, kCountCameraDistanceHeight},
        {"solid roof", 6, 26, 0, {{19, 0}}, {{26, 2}}, kCountCameraDistanceHeight},
        {"hard mode", 9, 32, 1, {{20, 1}}, {{32, 2}}, kCountHardMode},
        {"a row of another page", 3, 13, 1, {}, {}, -1},
        {"the retail page", 0, 10, 3, {}, {}, -1},
        {"a list row", 1, 5, 1, {}, {}, -1},
        {"an item outside the menu", 3, 40, 1, {}, {}, -1},
        {"a choice far out", 3, 10, 0xFFFFFFFF, {}, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session run(c.page);
        const OptionsMessageOutcome o = run.Send(73, c.item, c.choice);
        EXPECT_FALSE(o.consumed) << "the host sees every change";
        EXPECT_EQ(o.message, 73u);
        EXPECT_EQ(o.item, c.item);
        EXPECT_EQ(o.parameter, c.choice);
        EXPECT_EQ(run.screen.queued, c.queued);
        EXPECT_EQ(run.screen.cuts, c.cuts);
        for (int k = 0; k < kOptionsCounterCount; ++k)
            EXPECT_EQ(run.counters.changes[k], k == c.counter ? 1 : 0) << "counter " << k;
        EXPECT_TRUE(run.screen.layouts.empty());
    }
}

// ---- the warning page

TEST(OptionsWarning, BackFromTheListWarnsOnlyWhenTheSnapshotDiffers)
{
    const struct {
        const char* what;
        void (*change)(OptionsReadings&);
        bool warns;
    } cases[] = {
        {"nothing changed", [](OptionsReadings&) {}, false},
        {"pedestrian variety tier", [](OptionsReadings& r) { r.pedVarTier = 1; }, true},
        {"pedestrian density alone", [](OptionsReadings& r) { r.pedsLevel = 2; }, false},
        {"draw distance off", [](OptionsReadings& r) { r.drawDistChoice = 0; }, true},
        {"draw distance another rung", [](OptionsReadings& r) { r.drawDistChoice = 3; }, false},
        {"traffic car mode", [](OptionsReadings& r) { r.trafficCarMode = 1; }, true},
        {"traffic preset alone", [](OptionsReadings& r) { r.trafficPresetChoice = 3; }, false},
        {"fixes", [](OptionsReadings& r) { r.fixesGroup = 0; }, true},
        {"restored audio", [](OptionsReadings& r) { r.restoredAudioGroup = 2; }, true},
        {"button type", [](OptionsReadings& r) { r.tutorialStyle = 1; }, true},
        {"HD HUD", [](OptionsReadings& r) { r.hdHudGroup = 1; }, true},
        {"phone booth", [](OptionsReadings& r) { r.boothStyle = 1; }, true},
        {"prototype icons", [](OptionsReadings& r) { r.protoIcons = true; }, true},
        {"prototype briefings", [](OptionsReadings& r) { r.protoBriefs = true; }, true},
        {"anti-aliasing", [](OptionsReadings& r) { r.antiAliasing = 4; }, false},
        {"physics", [](OptionsReadings& r) { r.physicsMode = 2; }, false},
        {"autosave", [](OptionsReadings& r) { r.autosaveGroup = 0; }, false},
        {"camera", [](OptionsReadings& r) { r.cameraDistance = 1.3f; }, false},
        {"hard mode", [](OptionsReadings& r) { r.hardDifficulty = 1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session run(1);
        run.nav.listRow = 6;
        run.nav.snapshot = OptionsSnapshotOf(run.screen.readings);
        run.nav.snapshotTaken = true;
        c.change(run.screen.readings);
        const OptionsMessageOutcome o = run.Send(12, 6, 0);
        EXPECT_FALSE(run.nav.snapshotTaken);
        EXPECT_EQ(o.consumed, c.warns);
        EXPECT_EQ(run.nav.page, c.warns ? 8 : 1);
        EXPECT_EQ(run.screen.layouts, (c.warns ? Layouts{{8, 31}} : Layouts{}));
        EXPECT_EQ(run.counters.warningsShown, c.warns ? 1 : 0);
        if (!c.warns) {
            EXPECT_EQ(o.message, 12u);
        }
        // The next Back: from the warning page it leaves; from the list it goes to the host.
        const OptionsMessageOutcome next = run.Send(12, 6, 0);
        EXPECT_FALSE(next.consumed);
        EXPECT_EQ(next.message, 12u);
        EXPECT_EQ(run.nav.page, 1);
        EXPECT_EQ(run.counters.warningsShown, c.warns ? 1 : 0) << "the snapshot is compared once";
    }
}

TEST(OptionsWarning, ARefusedWarningPageLeavesByTheList)
{
    Session run(1);
    run.nav.listRow = 5;
    run.nav.snapshot = OptionsSnapshotOf(run.screen.readings);
    run.nav.snapshotTaken = true;
    run.screen.readings.boothStyle = 2;
    run.screen.answers = {false};
    const OptionsMessageOutcome o = run.Send(12, 5, 0);
    EXPECT_FALSE(o.consumed);
    EXPECT_EQ(o.message, 12u);
    EXPECT_EQ(run.nav.page, 1);
    EXPECT_EQ(run.screen.layouts, (Layouts{{8, 31}, {1, 5}}));
    EXPECT_EQ(run.counters.warningsShown, 0);
    EXPECT_EQ(run.counters.layoutsRefused, 1);
}

TEST(OptionsWarning, TheSnapshotHoldsItsTenValuesInOrder)
{
    OptionsReadings r = Neutral();
    r.drawDistChoice = 4;
    r.trafficCarMode = 1;
    r.pedVarTier = 2;
    r.fixesGroup = 0;
    r.restoredAudioGroup = 2;
    r.tutorialStyle = 3;
    r.hdHudGroup = 1;
    r.boothStyle = 2;
    r.protoIcons = true;
    r.protoBriefs = false;
    const OptionsSnapshot s = OptionsSnapshotOf(r);
    const int32_t expected[kOptionsSnapshotSize] = {1, 1, 2, 0, 2, 3, 1, 2, 1, 0};
    EXPECT_EQ(0, memcmp(s.values, expected, sizeof expected));
    OptionsSnapshot t = s;
    EXPECT_FALSE(OptionsSnapshotsDiffer(s, t));
    t.values[9] = 1;
    EXPECT_TRUE(OptionsSnapshotsDiffer(s, t));
}

}  // namespace
