#pragma once
// The Advanced Options pages' rules without Windows: the 33 rows of the host's Options screen
// (their page, choices, how a choice is read from the features' live values and which queue
// slots a change goes to), what a layout of one page does to each item (flags, selection,
// visibility, counts, the choice shown), the navigation between pages on Back and a chosen
// item, and the warning page's snapshot. options_pages.cpp reads and writes the host's objects.
#include <cstddef>
#include <cstdint>

constexpr int kOptionsRowCount = 33;

enum OptionsPageId : int {
    kPageRetail = 0,
    kPageList = 1,
    kPagePhysics = 2,
    kPageGraphics = 3,
    kPageWorld = 4,
    kPageContent = 5,
    kPageCamera = 6,
    kPageContentMore = 7,
    kPageWarning = 8,
    kPageHardMode = 9,
    kOptionsPageCount
};

constexpr int kRowFirstList = 4, kRowLastList = 8;  // AdvPhysics .. AdvCamera
constexpr int kRowContentMore = 18;
constexpr int kRowWarnContinue = 31;
constexpr int kRowHardMode = 32;

// The host's GUI messages the pages act on.
constexpr uint32_t kMsgBack = 12, kMsgChoiceChanged = 73, kMsgItemChosen = 74, kMsgSelect = 93;

// The counters of the settings' changes, in the order of the pause rows' report.
enum OptionsCounterId : int {
    kCountDrawDistance,
    kCountPhysicsFix,
    kCountTraffic,
    kCountPedestrians,
    kCountAntiAliasing,
    kCountRestoredAudio,
    kCountButtonType,
    kCountHdHud,
    kCountFov,
    kCountPrototypeRows,
    kCountFixes,
    kCountAutosave,
    kCountCameraDistanceHeight,
    kCountPhoneBooth,
    kCountHardMode,  // counted, not in the report
    kOptionsCounterCount
};

// The element name a row's item is built for (the name table's order), its page, and the
// counter its change counts under (-1: none).
const char* OptionsRowElement(int row);
int OptionsRowPage(int row);  // -1 outside 0..32
int OptionsRowCounter(int row);
// Whether a row shows a setting: a row of page 2 or above other than ContentMore (18) and the
// warning page's.
bool OptionsRowHasValue(int row);
// Whether a page has rows in the table.
bool OptionsPageHasRows(int page);

// The live values the rows read, taken at once.
struct OptionsReadings {
    int32_t physicsMode;
    int32_t drawDistChoice;  // the Draw Distance rung
    int32_t propDistLevel;
    int32_t antiAliasing;
    int32_t trafficCarMode;
    int32_t trafficPresetChoice;
    int32_t pedsLevel;
    int32_t pedVarTier;
    int32_t fixesGroup;
    int32_t restoredAudioGroup;
    int32_t tutorialStyle;
    int32_t hdHudGroup;
    int32_t boothStyle;
    bool protoIcons;   // [art] bit 21
    bool protoBriefs;  // [art] bit 22
    int32_t autosaveGroup;
    int32_t fovChoice;
    int32_t fovChoiceCount;
    float cameraDistance;
    float cameraHeight;
    bool solidRoof;
    int32_t hardDifficulty;
};

// The physics row shows the modes in the order off, light, fixed step: 0 <-> 0, 1 <-> 2, 2 <-> 1.
// A mode outside 0..2 reads as 3 (no choice); a choice outside 0..2 gives -1 (nothing to set).
int PhysicsChoiceOfMode(int32_t mode);
int32_t PhysicsModeOfChoice(int choice);
// The camera scales' choices 0.7 + 0.1 n: n = truncate((v - 0.7) x 10 + 0.5) when 0 <= n < count
// and v lies within 0.004 of 0.7 + 0.1 n; `count` (no choice) otherwise.
int CameraScaleChoice(float value, int count);

// A row's current choice (0..count-1; count, or the pair count, when none matches; 0 for a row
// without a value) and its number of choices (3 for a row the table gives none).
int OptionsRowChoiceOf(int row, const OptionsReadings& r);
int OptionsRowChoiceCountOf(int row, int32_t fovChoiceCount);

// What a choice of a row queues: up to two (slot, value) pairs. None for a row without a value or
// a choice outside 0..count-1.
struct OptionsQueued {
    int count;
    int slot[2];
    int32_t value[2];
};
OptionsQueued OptionsChangeOf(int row, int choice, int32_t fovChoiceCount);

// ---- the layout of one page over the items as read
constexpr uint32_t kItemSelectable = 0x1, kItemLink = 0x2;

struct OptionsItemIn {
    uint32_t flags;      // +4
    int32_t count;       // the item's choice count now
    int32_t pageCount;   // the count the page itself gave the item at its build
    bool hasValuePart;   // a value part was found
    bool hasArrows;      // at least one arrow part was found
};
struct OptionsItemOut {
    uint32_t flags;
    bool shown;          // caption (and value part) visible
    bool hideArrows;     // the arrows hidden (rows off the page); on the page they are the host's
    bool setValue;       // a row of the page with a value: count and shown choice below
    int32_t count;
    int32_t choice;
};
struct OptionsLayoutPlan {
    OptionsItemOut items[kOptionsRowCount];
    int select;  // the row message 93 is sent for, -1 when the selection is left alone
};
// The page `page` laid out, selecting `row` (-1: the first selectable row), over the items as
// they stand, the menu's current selection, and each row's choice and count.
OptionsLayoutPlan PlanOptionsLayout(int page, int row, int32_t currentSelection,
                                    const OptionsItemIn (&items)[kOptionsRowCount],
                                    const int (&choices)[kOptionsRowCount], const int (&choiceCounts)[kOptionsRowCount]);

// ---- the snapshot the Back from the list compares
constexpr int kOptionsSnapshotSize = 10;
struct OptionsSnapshot {
    int32_t values[kOptionsSnapshotSize];
};
OptionsSnapshot OptionsSnapshotOf(const OptionsReadings& r);
bool OptionsSnapshotsDiffer(const OptionsSnapshot& a, const OptionsSnapshot& b);

// ---- navigation
// What the pages need of the screen while they handle a message: the layouts (of the page in
// `nav.page`), the readings, the queue, and the cut of an item's choice count.
class OptionsPagesScreen {
public:
    virtual ~OptionsPagesScreen() = default;
    // Lays the current page out selecting `row` (-1: the first selectable); false when refused.
    virtual bool LayOut(int row) = 0;
    virtual OptionsReadings Read() = 0;
    virtual void Queue(int slot, int32_t value) = 0;
    // Cuts the item's choice count to `count` when it holds more.
    virtual void CutItemCount(int row, int32_t count) = 0;
};

struct OptionsNav {
    int page = kPageRetail;
    int listRow = kRowFirstList;
    bool snapshotTaken = false;
    OptionsSnapshot snapshot{};
};

struct OptionsNavCounters {
    long subMenusOpened = 0;
    long layoutsRefused = 0;
    long leftByBack = 0;
    long warningsShown = 0;
    long changes[kOptionsCounterCount] = {};  // by OptionsRowCounter
};

// The message as the host's handler is to get it, or consumed.
struct OptionsMessageOutcome {
    bool consumed;
    uint32_t message, item, parameter;
};
OptionsMessageOutcome HandleOptionsMessage(OptionsNav& nav, OptionsNavCounters& counters, OptionsPagesScreen& screen,
                                           uint32_t message, uint32_t item, uint32_t parameter);
