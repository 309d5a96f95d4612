// The Advanced Options pages in-process, over objects shaped as the host's Options screen holds
// them: this binary carries the host's layout, so the method tables the pages check (the menu's
// 610C08h, the items' 610BB0h, the drawables' 5F515Ch and 5F4E54h) and the drawables' SetVisible
// code (53F480h, 53E050h) stand at their addresses. The test is the screen: its menu, the 33
// items and their parts; it puts the menu's HandleMessage (469310h, a jump to the test's
// recorder) and SetItemValueIndex (46A580h, the shipped bytes: on to the value part's +8) behind
// the two entries, and records what the pages call.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/booth3d.h"
#include "gameplay/options_pages.h"
#include "gameplay/options_pages_link.h"
#include "gameplay/tutorial_voice.h"
#include "host_memory.h"

extern "C" void* standin_bonus_replay_calls[20];

namespace {

using hostmem::Bytes;

constexpr int kRows = 33;
constexpr uint32_t kMenuClass = 0x610C08, kItemClass = 0x610BB0;
constexpr uint32_t kTextDrawableClass = 0x5F515C, kArrowDrawableClass = 0x5F4E54;
constexpr uintptr_t kMenuHandleEntry = 0x610C0C, kValueIndexEntry = 0x610BC4;
constexpr uintptr_t kMenuHandleCode = 0x469310, kValueIndexCode = 0x46A580;
constexpr uintptr_t kTextVisibleEntry = 0x5F51B4, kArrowVisibleEntry = 0x5F4EAC;
const Bytes kValueIndexBytes = {0x8B, 0x49, 0x40, 0x8B, 0x01, 0xFF, 0x60, 0x08};

// The test's own copy of the row table: each row's page, and whether it shows a setting.
constexpr int kPageOf[kRows] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 3, 4, 4, 5, 5, 5,
                                5, 5, 7, 7, 7, 7, 6, 6, 6, 6, 8, 8, 8, 8, 8, 9};
bool HasValue(int row)
{
    return kPageOf[row] >= 2 && kPageOf[row] != 8 && row != 18;
}

// ---- the objects
// A drawable, the end of a part's virtual-base steps.
struct Drawable {
    uint32_t vtable;
    uint32_t pad[3];
};
// Steps of 12 from +4: the displacement at +0Ch of the first table, at +4 of the second.
const int32_t kFirstBases[4] = {0, 0, 0, 12};
const int32_t kSecondBases[2] = {0, 12};
struct TextSecond {
    uint32_t unused;
    const int32_t* bases;
    uint32_t pad[2];
    Drawable drawable;  // +16
};
struct TextPart {
    const uint32_t* vtable;  // a row text's: its index at +8
    const int32_t* bases;
    uint32_t pad[2];
    TextSecond second;  // +16
    void Make(const uint32_t* table, uint32_t drawableClass = kTextDrawableClass)
    {
        vtable = table;
        bases = kFirstBases;
        second.bases = kSecondBases;
        second.drawable.vtable = drawableClass;
    }
    uint32_t Drawn() const { return reinterpret_cast<uint32_t>(&second.drawable); }
};
struct ArrowPart {
    uint32_t unused;
    const int32_t* bases;
    uint32_t pad[2];
    Drawable drawable;  // +16
    void Make(uint32_t drawableClass = kArrowDrawableClass)
    {
        bases = kSecondBases;
        drawable.vtable = drawableClass;
    }
    uint32_t Drawn() const { return reinterpret_cast<uint32_t>(&drawable); }
};
struct Item {
    uint32_t vtable;
    uint32_t flags;       // +4
    uint32_t unused;
    ArrowPart* arrows[2];  // +0Ch, +10h
    int32_t count;        // +14h
    uint8_t pad[0x3C - 0x18];
    TextPart* caption;  // +3Ch
    TextPart* value;    // +40h
};
static_assert(offsetof(Item, count) == 0x14 && offsetof(Item, caption) == 0x3C && offsetof(Item, value) == 0x40);
struct Menu {
    uint32_t vtable;
    uint32_t pad[3];
    Item** items;       // +10h
    int32_t count;      // +14h
    int32_t selection;  // +18h
};
struct Screen {
    uint32_t vtable;
    uint32_t unused;
    int32_t state;  // +8
    uint8_t pad[0x98 - 0x0C];
    Menu* menu;  // +98h
};
static_assert(offsetof(Screen, menu) == 0x98);

// ---- what the pages call
struct Calls {
    std::vector<std::pair<uint32_t, uint32_t>> visible;     // (drawable, shown)
    std::vector<std::pair<uint32_t, int32_t>> indices;      // (value part, index)
    std::vector<std::vector<uint32_t>> menuMessages;        // (menu, message, row, parameter)
    std::vector<std::vector<uint32_t>> retail;              // (screen, message, item, parameter)
    std::vector<uint32_t> initIntro;                        // ECX
    std::vector<std::pair<int, int>> queued;                // (slot, value)
};
Calls g_calls;

void __cdecl TextVisible(uint32_t drawable, uint32_t show)
{
    g_calls.visible.push_back({drawable, show & 0xFF});
}
void __cdecl ArrowVisible(uint32_t drawable, uint32_t show)
{
    g_calls.visible.push_back({drawable, show & 0xFF});
}
void __attribute__((thiscall)) SetIndex(TextPart* part, int32_t index)
{
    g_calls.indices.push_back({reinterpret_cast<uint32_t>(part), index});
}
uint32_t __attribute__((thiscall)) MenuHandleMessage(Menu* menu, uint32_t message, uint32_t row, uint32_t parameter)
{
    g_calls.menuMessages.push_back({reinterpret_cast<uint32_t>(menu), message, row, parameter});
    if (message == 93) menu->selection = static_cast<int32_t>(row);
    return 1;
}
uint32_t __attribute__((thiscall)) RetailHandleMessage(uint32_t screen, uint32_t message, uint32_t item,
                                                       uint32_t parameter)
{
    g_calls.retail.push_back({screen, message, item, parameter});
    return 0x5EED;
}
// The host's InitIntro builds the menu anew: every item as the page made it.
Item* g_built = nullptr;
void __attribute__((thiscall)) RetailInitIntro(uint32_t screen)
{
    g_calls.initIntro.push_back(screen);
    if (g_built)
        for (int j = 0; j < kRows; ++j) g_built[j].flags = 0x3;
}

const uint32_t kValueTable[3] = {0, 0, reinterpret_cast<uint32_t>(&SetIndex)};
const uint32_t kCaptionTable[3] = {0, 0, 0};

// The option queue's side as the pages see it.
int g_fixesGroup = 2, g_restoredAudioGroup = 0, g_hdHudGroup = 1;
void Queue(int slot, int value)
{
    g_calls.queued.push_back({slot, value});
}
int Zero()
{
    return 0;
}
int Fourteen()
{
    return 14;
}

Bytes Word(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The screen with its 33 items as the page builds them, and the host's two entries behind the
// pages' checks. Everything written into the image is put back at the end.
class OptionsScreen : public testing::Test {
public:
    Screen screen{};
    Menu menu{};
    Item items[kRows]{};
    Item* itemList[kRows]{};
    TextPart captions[kRows]{}, values[kRows]{};
    ArrowPart arrows[kRows][2]{};
    Bytes savedHandleEntry, savedIndexEntry, savedHandleCode, savedIndexCode;
    void* savedVisible[2]{};

    void SetUp() override
    {
        savedHandleEntry = hostmem::BytesAt(kMenuHandleEntry, 4);
        savedIndexEntry = hostmem::BytesAt(kValueIndexEntry, 4);
        savedHandleCode = hostmem::BytesAt(kMenuHandleCode, 5);
        savedIndexCode = hostmem::BytesAt(kValueIndexCode, kValueIndexBytes.size());
        Bytes jump = {0xE9};
        const Bytes rel = Word(reinterpret_cast<uint32_t>(&MenuHandleMessage) - (kMenuHandleCode + 5));
        jump.insert(jump.end(), rel.begin(), rel.end());
        hostmem::PutCode(kMenuHandleCode, jump.data(), jump.size());
        hostmem::PutCode(kValueIndexCode, kValueIndexBytes.data(), kValueIndexBytes.size());
        PutEntry(kMenuHandleEntry, kMenuHandleCode);
        PutEntry(kValueIndexEntry, kValueIndexCode);
        savedVisible[0] = standin_bonus_replay_calls[17];
        savedVisible[1] = standin_bonus_replay_calls[18];
        standin_bonus_replay_calls[17] = reinterpret_cast<void*>(&ArrowVisible);
        standin_bonus_replay_calls[18] = reinterpret_cast<void*>(&TextVisible);
        ConnectOptionsQueue({Queue, Zero, Zero, Fourteen, Zero, [] { return g_fixesGroup; },
                             [] { return g_hdHudGroup; }, [] { return g_restoredAudioGroup; }});
        SetOptionsRetailTargets(reinterpret_cast<uint32_t>(&RetailHandleMessage),
                                reinterpret_cast<uint32_t>(&RetailInitIntro));

        screen.state = 2;
        screen.menu = &menu;
        menu.vtable = kMenuClass;
        menu.items = itemList;
        menu.count = kRows;
        menu.selection = 0;
        for (int j = 0; j < kRows; ++j) {
            Item& it = items[j];
            itemList[j] = &it;
            it.vtable = kItemClass;
            it.flags = 0x3;  // as built: selectable, a link
            captions[j].Make(kCaptionTable);
            it.caption = &captions[j];
            if (HasValue(j)) {
                values[j].Make(kValueTable);
                it.value = &values[j];
                arrows[j][0].Make();
                arrows[j][1].Make();
                it.arrows[0] = &arrows[j][0];
                it.arrows[1] = &arrows[j][1];
                it.count = 3;  // the page's own texts: three for each setting row here
            }
        }
        g_calls = Calls{};
        g_built = items;
    }

    void TearDown() override
    {
        hostmem::PutCode(kMenuHandleEntry, savedHandleEntry.data(), 4);
        hostmem::PutCode(kValueIndexEntry, savedIndexEntry.data(), 4);
        hostmem::PutCode(kMenuHandleCode, savedHandleCode.data(), savedHandleCode.size());
        hostmem::PutCode(kValueIndexCode, savedIndexCode.data(), savedIndexCode.size());
        standin_bonus_replay_calls[17] = savedVisible[0];
        standin_bonus_replay_calls[18] = savedVisible[1];
        ConnectOptionsQueue({});
        g_built = nullptr;
    }

    static void PutEntry(uintptr_t at, uint32_t value)
    {
        const Bytes b = Word(value);
        hostmem::PutCode(at, b.data(), b.size());
    }

    bool LayOut(int row) { return LayoutOptionsPage(&screen, row); }

    // What the last layout showed (1), hid (0) or left (-1) of a drawable.
    int Shown(uint32_t drawable) const
    {
        int shown = -1;
        for (const auto& v : g_calls.visible)
            if (v.first == drawable) shown = static_cast<int>(v.second);
        return shown;
    }

    // The thiscall handler called as the host's GUI calls it: three arguments, which the
    // handler must pop; `left` is what it left on the stack (0 when it popped all three).
    uint32_t Send(uint32_t message, uint32_t item, uint32_t parameter, int32_t* left)
    {
        const uint32_t args[3] = {message, item, parameter};
        uint32_t result, ecx = reinterpret_cast<uint32_t>(&screen);
        int32_t delta;
        __asm__ volatile(
            "movl %%esp, %%edi\n\t"
            "pushl 8(%[a])\n\t"
            "pushl 4(%[a])\n\t"
            "pushl (%[a])\n\t"
            "call *%[fn]\n\t"
            "movl %%esp, %%edx\n\t"
            "subl %%edi, %%edx\n\t"
            "movl %%edi, %%esp\n\t"
            : "=a"(result), "=d"(delta), "+c"(ecx)
            : [a] "b"(args), [fn] "S"(OptionsHandleMessageAddress())
            : "edi", "memory", "cc");
        *left = delta;
        return result;
    }
};

TEST_F(OptionsScreen, TheContentPageIsShownOverTheHostsObjects)
{
    SetTutorialVoiceStyle(3);
    SetOptionsPage(5);
    const long appliedBefore = GetOptionsPageCounters().rowSetsApplied;
    ASSERT_TRUE(LayOut(-1));
    EXPECT_EQ(GetOptionsPageCounters().rowSetsApplied, appliedBefore) << "counted by InitIntro only";

    // Flags: the page's rows selectable, ContentMore a link; the setting rows of other pages lose
    // both bits, the retail and list rows keep the link bit.
    for (int j = 0; j < kRows; ++j) {
        SCOPED_TRACE(testing::Message() << "row " << j);
        const bool mine = kPageOf[j] == 5;
        const bool link = kPageOf[j] <= 1 || j == 18 || j == 31;
        EXPECT_EQ(items[j].flags, (mine ? 1u : 0u) | (link ? 2u : 0u));
        EXPECT_EQ(Shown(captions[j].Drawn()), mine ? 1 : 0);
        if (HasValue(j)) {
            EXPECT_EQ(Shown(values[j].Drawn()), mine ? 1 : 0);
            for (const ArrowPart& a : arrows[j]) EXPECT_EQ(Shown(a.Drawn()), mine ? -1 : 0) << "arrows on the page are the host's";
        }
    }
    // The selection stood on row 0, off the page: message 93 through CGuiMenu::HandleMessage.
    ASSERT_EQ(g_calls.menuMessages.size(), 1u);
    EXPECT_EQ(g_calls.menuMessages[0], (std::vector<uint32_t>{reinterpret_cast<uint32_t>(&menu), 93, 14, 0}));
    EXPECT_EQ(menu.selection, 14);
    // The choices shown through SetItemValueIndex: fixes mixed (2, the page's third entry kept),
    // restored audio off, button type 3 (four choices: the page's three stay), HD HUD on.
    const std::vector<std::pair<uint32_t, int32_t>> shown = {{reinterpret_cast<uint32_t>(&values[14]), 2},
                                                             {reinterpret_cast<uint32_t>(&values[15]), 0},
                                                             {reinterpret_cast<uint32_t>(&values[16]), 2},
                                                             {reinterpret_cast<uint32_t>(&values[17]), 1}};
    EXPECT_EQ(g_calls.indices, shown);
    EXPECT_EQ(items[14].count, 3) << "a value outside the two keeps its extra entry";
    EXPECT_EQ(items[15].count, 2) << "a listed value: the page's extra entry cut";
    EXPECT_EQ(items[16].count, 3);
    EXPECT_EQ(items[17].count, 2);
    EXPECT_EQ(items[10].count, 3) << "rows of other pages keep their counts";

    // Laid out again standing on a row of the page: the selection is left alone.
    g_calls = Calls{};
    menu.selection = 16;
    ASSERT_TRUE(LayOut(-1));
    EXPECT_TRUE(g_calls.menuMessages.empty());

    // The same build laid out once more after restored audio went mixed: the count the page
    // built (3) is still known, so its extra entry comes back to show the mixed group.
    g_restoredAudioGroup = 2;
    g_calls = Calls{};
    ASSERT_TRUE(LayOut(-1));
    g_restoredAudioGroup = 0;
    EXPECT_EQ(items[15].count, 3);
    EXPECT_EQ(g_calls.indices[1], std::make_pair(reinterpret_cast<uint32_t>(&values[15]), 2));
}

TEST_F(OptionsScreen, EveryClassCheckRefusesAndLeavesTheScreenAsBuilt)
{
    const struct {
        const char* what;
        void (*spoil)(OptionsScreen&);
        void (*mend)(OptionsScreen&);
    } cases[] = {
        {"the menu of another class", [](OptionsScreen& s) { s.menu.vtable = 0x610BB0; },
         [](OptionsScreen& s) { s.menu.vtable = kMenuClass; }},
        {"32 items", [](OptionsScreen& s) { s.menu.count = 32; }, [](OptionsScreen& s) { s.menu.count = kRows; }},
        {"the menu's HandleMessage entry moved", [](OptionsScreen&) { PutEntry(kMenuHandleEntry, 0x469320); },
         [](OptionsScreen&) { PutEntry(kMenuHandleEntry, kMenuHandleCode); }},
        {"an item of another class", [](OptionsScreen& s) { s.items[20].vtable = 0x610C40; },
         [](OptionsScreen& s) { s.items[20].vtable = kItemClass; }},
        {"a missing item", [](OptionsScreen& s) { s.itemList[7] = nullptr; },
         [](OptionsScreen& s) { s.itemList[7] = &s.items[7]; }},
        {"SetItemValueIndex's entry moved", [](OptionsScreen&) { PutEntry(kValueIndexEntry, 0x46A590); },
         [](OptionsScreen&) { PutEntry(kValueIndexEntry, kValueIndexCode); }},
        {"a caption part missing", [](OptionsScreen& s) { s.items[2].caption = nullptr; },
         [](OptionsScreen& s) { s.items[2].caption = &s.captions[2]; }},
        {"a caption part of another class", [](OptionsScreen& s) { s.captions[30].second.drawable.vtable = kArrowDrawableClass; },
         [](OptionsScreen& s) { s.captions[30].second.drawable.vtable = kTextDrawableClass; }},
        {"a setting row without its value part", [](OptionsScreen& s) { s.items[24].value = nullptr; },
         [](OptionsScreen& s) { s.items[24].value = &s.values[24]; }},
        {"a value part of another class", [](OptionsScreen& s) { s.values[11].second.drawable.vtable = 0x5F53C4; },
         [](OptionsScreen& s) { s.values[11].second.drawable.vtable = kTextDrawableClass; }},
        {"an arrow part of another class", [](OptionsScreen& s) { s.arrows[13][1].drawable.vtable = kTextDrawableClass; },
         [](OptionsScreen& s) { s.arrows[13][1].drawable.vtable = kArrowDrawableClass; }},
        {"the text drawables' SetVisible moved", [](OptionsScreen&) { PutEntry(kTextVisibleEntry, 0x53F490); },
         [](OptionsScreen&) { PutEntry(kTextVisibleEntry, 0x53F480); }},
        {"the arrow drawables' SetVisible moved", [](OptionsScreen&) { PutEntry(kArrowVisibleEntry, 0x53E060); },
         [](OptionsScreen&) { PutEntry(kArrowVisibleEntry, 0x53E050); }},
    };
    SetOptionsPage(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil(*this);
        g_calls = Calls{};
        EXPECT_FALSE(LayOut(-1));
        EXPECT_TRUE(g_calls.visible.empty());
        EXPECT_TRUE(g_calls.indices.empty());
        EXPECT_TRUE(g_calls.menuMessages.empty());
        for (int j = 0; j < kRows; ++j)
            EXPECT_EQ(items[j].flags, 3u) << "row " << j;
        c.mend(*this);
    }
    // Mended, it lays out; a row without a setting needs no value part nor arrows.
    items[5].value = nullptr;
    g_calls = Calls{};
    EXPECT_TRUE(LayOut(-1));
    EXPECT_FALSE(g_calls.visible.empty());
}

TEST_F(OptionsScreen, AFaultInTheHostsObjectsIsCountedAndRefuses)
{
    hostmem::UnreadableRegion gone(hostmem::Unreadable::Freed);
    // The value part's method table points at code that is no longer there.
    const uint32_t stale[3] = {0, 0, static_cast<uint32_t>(gone.Address())};
    values[10].vtable = stale;
    SetOptionsPage(3);
    const long before = GetOptionsPageCounters().guardedFaults;
    EXPECT_FALSE(LayOut(-1));
    EXPECT_EQ(GetOptionsPageCounters().guardedFaults, before + 1);
    values[10].vtable = kValueTable;
    EXPECT_TRUE(LayOut(-1));
    EXPECT_EQ(GetOptionsPageCounters().guardedFaults, before + 1);
}

TEST_F(OptionsScreen, TheHandlerMovesBetweenPagesAndQueuesAsTheHostCallsIt)
{
    SetOptionsPage(1);
    SetOptionsListRow(4);
    const OptionsPageCounters before = GetOptionsPageCounters();
    int32_t left = -1;

    // World chosen on the list: consumed, page 4 laid out on its first row (Traffic).
    EXPECT_EQ(Send(74, 6, 0, &left), 0u);
    EXPECT_EQ(left, 0) << "the three arguments popped";
    EXPECT_EQ(GetOptionsPage(), 4);
    EXPECT_TRUE(g_calls.retail.empty());
    EXPECT_EQ(menu.selection, 12);
    EXPECT_EQ(Shown(captions[12].Drawn()), 1);
    EXPECT_EQ(Shown(captions[6].Drawn()), 0);

    // Traffic changed to its third pair, (1, 3): car mode, then the preset; the host sees it.
    g_calls = Calls{};
    EXPECT_EQ(Send(73, 12, 2, &left), 0x5EEDu);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(g_calls.queued, (std::vector<std::pair<int, int>>{{4, 1}, {3, 3}}));
    ASSERT_EQ(g_calls.retail.size(), 1u);
    EXPECT_EQ(g_calls.retail[0], (std::vector<uint32_t>{reinterpret_cast<uint32_t>(&screen), 73, 12, 2}));
    EXPECT_EQ(items[12].count, 3) << "not above the row's three";

    // Back: the list again, on World.
    g_calls = Calls{};
    EXPECT_EQ(Send(12, 12, 0, &left), 0u);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(GetOptionsPage(), 1);
    EXPECT_TRUE(g_calls.retail.empty());
    EXPECT_EQ(menu.selection, 6);

    // Back on the list (no snapshot taken): the host's, which closes the screen.
    g_calls = Calls{};
    EXPECT_EQ(Send(12, 6, 0, &left), 0x5EEDu);
    EXPECT_EQ(left, 0);
    ASSERT_EQ(g_calls.retail.size(), 1u);
    EXPECT_EQ(g_calls.retail[0][1], 12u);

    const OptionsPageCounters after = GetOptionsPageCounters();
    EXPECT_EQ(after.subMenusOpened, before.subMenusOpened + 1);
    EXPECT_EQ(after.leftByBack, before.leftByBack + 1);
    EXPECT_EQ(after.changes[kChangeTraffic], before.changes[kChangeTraffic] + 1);

    // A screen that is not running: everything goes to the host unchanged.
    screen.state = 1;
    SetOptionsPage(2);
    g_calls = Calls{};
    EXPECT_EQ(Send(12, 9, 0, &left), 0x5EEDu);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(GetOptionsPage(), 2);
    EXPECT_EQ(g_calls.retail.size(), 1u);
}

TEST_F(OptionsScreen, ABackFromTheListAfterAWaitingChangeShowsTheWarningPage)
{
    // The rows read the features' live values.
    SetBooth3DStyle(0);
    EXPECT_EQ(GetOptionsRowChoice(19), 0);
    EXPECT_EQ(GetOptionsRowChoiceCount(19), 3);
    EXPECT_EQ(GetOptionsRowChoiceCount(23), 14) << "the field of view's count from the queue's side";
    g_fixesGroup = 2;
    EXPECT_EQ(GetOptionsRowChoice(14), 2);

    SetOptionsPage(1);
    SetOptionsListRow(7);
    TakeOptionsChoiceSnapshot();
    SetBooth3DStyle(2);  // as the queue's pump would apply a phone-booth choice
    EXPECT_EQ(GetOptionsRowChoice(19), 2);
    const long warnings = GetOptionsPageCounters().warningsShown;
    int32_t left = -1;
    EXPECT_EQ(Send(12, 7, 0, &left), 0u);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(GetOptionsPage(), 8);
    EXPECT_TRUE(g_calls.retail.empty());
    EXPECT_EQ(menu.selection, 31) << "WarnContinue selected";
    EXPECT_EQ(items[31].flags, 3u);
    EXPECT_EQ(items[28].flags & 1u, 0u) << "the warning's lines are text";
    EXPECT_EQ(Shown(captions[28].Drawn()), 1);
    EXPECT_EQ(Shown(captions[7].Drawn()), 0);
    EXPECT_EQ(GetOptionsPageCounters().warningsShown, warnings + 1);

    // Continue leaves: the host's handler gets a Back.
    EXPECT_EQ(Send(74, 31, 0, &left), 0x5EEDu);
    EXPECT_EQ(left, 0);
    ASSERT_EQ(g_calls.retail.size(), 1u);
    EXPECT_EQ(g_calls.retail[0], (std::vector<uint32_t>{reinterpret_cast<uint32_t>(&screen), 12, 0, 0}));
    EXPECT_EQ(GetOptionsPage(), 1);
    SetBooth3DStyle(0);
}

TEST_F(OptionsScreen, InitIntroRunsTheHostsFirstAndWarnsOnceWhenTheScreenIsNotAsExpected)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    using InitIntro = void(__attribute__((thiscall)) *)(Screen*);
    const auto initIntro = reinterpret_cast<InitIntro>(OptionsInitIntroAddress());
    SetOptionsPage(0);
    const OptionsPageCounters before = GetOptionsPageCounters();

    initIntro(&screen);
    EXPECT_EQ(g_calls.initIntro, std::vector<uint32_t>{reinterpret_cast<uint32_t>(&screen)});
    EXPECT_EQ(Shown(captions[9].Drawn()), 0) << "the retail page hides the extra rows";
    EXPECT_EQ(Shown(captions[0].Drawn()), 1);
    EXPECT_EQ(items[9].flags, 0u) << "laid out after the host built the items";
    EXPECT_EQ(items[0].flags, 3u);

    captions[26].second.drawable.vtable = 0x5F53C4;
    initIntro(&screen);
    initIntro(&screen);
    menu.count = 4;  // the retail screen: nothing to lay out, nothing said
    initIntro(&screen);
    EXPECT_EQ(g_calls.initIntro.size(), 4u);

    const OptionsPageCounters after = GetOptionsPageCounters();
    EXPECT_EQ(after.rowSetsApplied, before.rowSetsApplied + 1);
    EXPECT_EQ(after.layoutsRefused, before.layoutsRefused + 2);
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[pausemenu]"), 1u);
    EXPECT_TRUE(hostmem::HasLine(lines, "[pausemenu] WARNING: the Options screen has the extra rows but is not laid out "
                                        "as expected - left as the game built it (rows not hidden)."));
}

}  // namespace
