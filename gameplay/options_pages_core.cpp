/*
 * Drives the Options screen's extra pages from fixed tables, without touching the host's objects
 * itself. A row's index in kRows is its identity everywhere: the bare numbers in the switches
 * below are those indices, so moving a table line means renumbering them all. Readings become a
 * choice through OptionsRowChoiceOf, a layout plan is computed from the choices and counts, and a
 * player's change goes back through OptionsChangeOf as queue slots. HandleOptionsMessage ties
 * these together, keeping the current page in OptionsNav and reaching the screen through
 * OptionsPagesScreen.
 */
#include "gameplay/options_pages_core.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

struct RowSpec {
    const char* element;
    int page;
    int counter;  // OptionsChangeCounter, -1: none
};

// The position of a list row also fixes the page it opens: row minus 2, so row 4 opens page 2 and
// row 8 page 6. The five list rows must therefore stay in the order of the page ids.
constexpr RowSpec kRows[kOptionsRowCount] = {
    {"Display", kPageRetail, -1},
    {"Controller", kPageRetail, -1},
    {"Sound", kPageRetail, -1},
    {"Settings", kPageRetail, -1},
    {"AdvPhysics", kPageList, -1},
    {"AdvGraphics", kPageList, -1},
    {"AdvWorld", kPageList, -1},
    {"AdvContent", kPageList, -1},
    {"AdvCamera", kPageList, -1},
    {"PhysicsFix", kPagePhysics, kCountPhysicsFix},
    {"DrawDistance", kPageGraphics, kCountDrawDistance},
    {"AntiAliasing", kPageGraphics, kCountAntiAliasing},
    {"Traffic", kPageWorld, kCountTraffic},
    {"Pedestrians", kPageWorld, kCountPedestrians},
    {"AdvFixes", kPageContent, kCountFixes},
    {"RestoredAudio", kPageContent, kCountRestoredAudio},
    {"ButtonType", kPageContent, kCountButtonType},
    {"HdHud", kPageContent, kCountHdHud},
    {"ContentMore", kPageContent, -1},
    {"PhoneBooth", kPageContentMore, kCountPhoneBooth},
    {"ProtoIcons", kPageContentMore, kCountPrototypeRows},
    {"ProtoBriefs", kPageContentMore, kCountPrototypeRows},
    {"AdvAutosave", kPageContentMore, kCountAutosave},
    {"CameraFov", kPageCamera, kCountFov},
    {"CameraDist", kPageCamera, kCountCameraDistanceHeight},
    {"CameraHeight", kPageCamera, kCountCameraDistanceHeight},
    {"SolidRoof", kPageCamera, kCountCameraDistanceHeight},
    {"WarnLine1", kPageWarning, -1},
    {"WarnLine2", kPageWarning, -1},
    {"WarnLine3", kPageWarning, -1},
    {"WarnLine4", kPageWarning, -1},
    {"WarnContinue", kPageWarning, -1},
    {"HardMode", kPageHardMode, kCountHardMode},
};

// The queue slots (the option queue's numbering) the rows post to.
enum : int {
    kQDrawDist = 0,
    kQPropDist = 1,
    kQPhysics = 2,
    kQTraffic = 3,
    kQTrafficCars = 4,
    kQPeds = 5,
    kQPedVariety = 6,
    kQAntiAliasing = 7,
    kQRestoredAudio = 8,
    kQTutorialStyle = 9,
    kQHdHud = 10,
    kQFov = 11,
    kQProtoIcons = 12,
    kQProtoBriefings = 13,
    kQFixes = 14,
    kQAutosave = 15,
    kQCameraDistance = 16,
    kQCameraHeight = 17,
    kQBoothStyle = 18,
    kQSolidRoof = 19,
    kQDifficulty = 20,
};

// A row whose choice is one of a list of value pairs: both readers must match.
struct Pair {
    int32_t first, second;
};
// firstSlot and secondSlot receive a pair's first and second value, so the slots, the pairs and
// PairReading must agree on which value comes first. The traffic row puts the car mode first,
// although its slot number is the higher one.
struct PairRow {
    int row;
    const Pair* pairs;
    int count;
    int firstSlot, secondSlot;
};
// The same rung can stand with two prop levels: rung 3 with level 1 is choice 3, rung 3 with level
// 2 is choice 4. That is why one value alone cannot identify the choice.
constexpr Pair kDrawDistPairs[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {4, 2}};  // (rung, prop level)
constexpr Pair kTrafficPairs[] = {{0, 1}, {1, 2}, {1, 3}};                         // (car mode, preset)
constexpr Pair kPedsPairs[] = {{0, 0}, {1, 1}, {2, 1}};                            // (level, variety tier)
constexpr PairRow kPairRows[] = {
    {10, kDrawDistPairs, 6, kQDrawDist, kQPropDist},
    {12, kTrafficPairs, 3, kQTrafficCars, kQTraffic},
    {13, kPedsPairs, 3, kQPeds, kQPedVariety},
};

const PairRow* PairRowOf(int row)
{
    for (const PairRow& p : kPairRows)
        if (p.row == row) return &p;
    return nullptr;
}

// Only for rows found by PairRowOf: the default case answers for row 13, and would answer the same
// for a row that has no pairs.
Pair PairReading(int row, const OptionsReadings& r)
{
    switch (row) {
    case 10: return {r.drawDistChoice, r.propDistLevel};
    case 12: return {r.trafficCarMode, r.trafficPresetChoice};
    default: return {r.pedsLevel, r.pedVarTier};
    }
}

constexpr int32_t kAntiAliasingChoices[] = {0, 2, 4, 8};

// The one slot of each row that is not a pair row (-1: none).
int SingleSlotOf(int row)
{
    switch (row) {
    case 9: return kQPhysics;
    case 11: return kQAntiAliasing;
    case 14: return kQFixes;
    case 15: return kQRestoredAudio;
    case 16: return kQTutorialStyle;
    case 17: return kQHdHud;
    case 19: return kQBoothStyle;
    case 20: return kQProtoIcons;
    case 21: return kQProtoBriefings;
    case 22: return kQAutosave;
    case 23: return kQFov;
    case 24: return kQCameraDistance;
    case 25: return kQCameraHeight;
    case 26: return kQSolidRoof;
    case 32: return kQDifficulty;
    default: return -1;
    }
}

bool InRange(int row)
{
    return row >= 0 && row < kOptionsRowCount;
}

}  // namespace

const char* OptionsRowElement(int row)
{
    return InRange(row) ? kRows[row].element : nullptr;
}

int OptionsRowPage(int row)
{
    return InRange(row) ? kRows[row].page : -1;
}

int OptionsRowCounter(int row)
{
    return InRange(row) ? kRows[row].counter : -1;
}

// A row outside the table has page -1 and fails the first test, so callers need no range check of
// their own.
bool OptionsRowHasValue(int row)
{
    const int page = OptionsRowPage(row);
    return page >= kPagePhysics && page != kPageWarning && row != kRowContentMore;
}

bool OptionsPageHasRows(int page)
{
    for (const RowSpec& r : kRows)
        if (r.page == page) return true;
    return false;
}

int PhysicsChoiceOfMode(int32_t mode)
{
    switch (mode) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 1;
    default: return 3;
    }
}

int32_t PhysicsModeOfChoice(int choice)
{
    switch (choice) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 1;
    default: return -1;
    }
}

int CameraScaleChoice(float value, int count)
{
    // The added 0.5 makes the truncation round to the nearest step: 1.0 gives about 3.5 and so
    // choice 3. A value of 0.94 gives about 2.9 and so step 2, which stands for 0.9; being 0.04
    // away from it, it is then rejected.
    const double t = (static_cast<double>(value) - 0.7) * 10.0 + 0.5;
    // Tested before the cast: a value far out (or not a number) has no choice, and no cast of it.
    if (!(t > -1.0 && t < count)) return count;
    const int n = static_cast<int>(t);
    if (n < 0 || n >= count) return count;
    // The tolerance absorbs the rounding of a float against the double steps. It also rejects
    // values just under 0.7, which truncation towards zero would otherwise turn into choice 0.
    return std::fabs(static_cast<double>(value) - (0.7 + 0.1 * n)) <= 0.004 ? n : count;
}

// Group and style rows hand back the reading unchecked, so the result can lie outside the row's
// choices; PlanOptionsLayout clamps it before it is shown. The rows that search a list or a scale
// answer with their count when nothing matches.
int OptionsRowChoiceOf(int row, const OptionsReadings& r)
{
    if (const PairRow* p = PairRowOf(row)) {
        const Pair now = PairReading(row, r);
        for (int i = 0; i < p->count; ++i)
            if (p->pairs[i].first == now.first && p->pairs[i].second == now.second) return i;
        return p->count;
    }
    switch (row) {
    case 9: return PhysicsChoiceOfMode(r.physicsMode);
    case 11: {
        for (int i = 0; i < 4; ++i)
            if (kAntiAliasingChoices[i] == r.antiAliasing) return i;
        return 4;
    }
    case 14: return r.fixesGroup;
    case 15: return r.restoredAudioGroup;
    case 16: return r.tutorialStyle;
    case 17: return r.hdHudGroup;
    case 19: return r.boothStyle;
    case 20: return r.protoIcons ? 1 : 0;
    case 21: return r.protoBriefs ? 1 : 0;
    case 22: return r.autosaveGroup;
    case 23: return r.fovChoice;
    case 24: return CameraScaleChoice(r.cameraDistance, 10);
    case 25: return CameraScaleChoice(r.cameraHeight, 9);
    case 26: return r.solidRoof ? 1 : 0;
    case 32: return r.hardDifficulty;
    default: return 0;
    }
}

// The default of 3 serves the physics row, but rows without a value get it too. A count above zero
// is therefore no proof that a row has a setting; OptionsRowHasValue decides that.
int OptionsRowChoiceCountOf(int row, int32_t fovChoiceCount)
{
    if (const PairRow* p = PairRowOf(row)) return p->count;
    switch (row) {
    case 11:
    case 16: return 4;
    case 14:
    case 15:
    case 17:
    case 20:
    case 21:
    case 22:
    case 26:
    case 32: return 2;
    case 19: return 3;
    case 23: return fovChoiceCount;
    case 24: return 10;
    case 25: return 9;
    default: return 3;
    }
}

OptionsQueued OptionsChangeOf(int row, int choice, int32_t fovChoiceCount)
{
    OptionsQueued q{};
    // The choice is checked before it indexes the pair list or the anti-aliasing table. The
    // returned count of 0 tells the caller that nothing is to be queued.
    if (!OptionsRowHasValue(row) || choice < 0 || choice >= OptionsRowChoiceCountOf(row, fovChoiceCount)) return q;
    if (const PairRow* p = PairRowOf(row)) {
        q.count = 2;
        q.slot[0] = p->firstSlot;
        q.value[0] = p->pairs[choice].first;
        q.slot[1] = p->secondSlot;
        q.value[1] = p->pairs[choice].second;
        return q;
    }
    const int slot = SingleSlotOf(row);
    if (slot < 0) return q;
    q.count = 1;
    q.slot[0] = slot;
    // Most rows queue the choice number itself. Physics and anti-aliasing store something else:
    // physics choice 1 queues mode 2, and anti-aliasing choice 3 queues 8.
    q.value[0] = row == 9 ? PhysicsModeOfChoice(choice) : row == 11 ? kAntiAliasingChoices[choice] : choice;
    return q;
}

// Computes the whole layout as data and changes nothing, so the caller can apply it in one go.
// Rows off the page also get an entry, which hides them and takes their selectable flag away.
OptionsLayoutPlan PlanOptionsLayout(int page, int row, int32_t currentSelection,
                                    const OptionsItemIn (&items)[kOptionsRowCount],
                                    const int (&choices)[kOptionsRowCount], const int (&choiceCounts)[kOptionsRowCount])
{
    OptionsLayoutPlan plan{};
    bool selectable[kOptionsRowCount];
    for (int j = 0; j < kOptionsRowCount; ++j) {
        const int p = kRows[j].page;
        OptionsItemOut& out = plan.items[j];
        // The warning's text lines are shown but cannot be selected; only Continue can.
        bool on = p == page && !(p == kPageWarning && j != kRowWarnContinue);
        uint32_t flags = items[j].flags;
        // Rows that open or leave a page carry the link flag and value rows must not. Rows of the
        // retail page keep whatever link flag they came with.
        if (j == kRowContentMore || j == kRowWarnContinue || p == kPageList) {
            flags |= kItemLink;
            if (p == kPageList && !OptionsPageHasRows(j - 2)) on = false;
        } else if (p >= kPagePhysics) {
            flags &= ~kItemLink;
        }
        out.flags = on ? flags | kItemSelectable : flags & ~kItemSelectable;
        selectable[j] = on;
        out.shown = p == page;
        out.hideArrows = p != page;
        if (p == page && OptionsRowHasValue(j)) {
            const int32_t e = items[j].pageCount, g = choiceCounts[j], f = choices[j];
            // The item may have room for one entry more than the real choices, used when the live
            // value matches none. With 4 choices and a page count of 5, a reading of 4 gives count
            // 5 and shows entry 4, while a reading of 2 gives count 4 and hides the extra entry.
            // When the page count is no larger than the choices, it is kept as it is.
            const int32_t count = e > g ? (f >= g ? g + 1 : g) : e;
            // With no entries there is nothing to show, and the clamp below would end at choice
            // -1.
            if (count >= 1) {
                out.setValue = true;
                out.count = count;
                out.choice = std::min(std::max(f, 0), count - 1);
            }
        }
    }
    int target = -1;
    // A requested row that is off the page or not selectable falls back to the first selectable
    // one.
    if (InRange(row) && selectable[row]) target = row;
    for (int j = 0; target < 0 && j < kOptionsRowCount; ++j)
        if (selectable[j]) target = j;
    plan.select = -1;
    // With no row requested, a selection that is still selectable stays where it is. It moves only
    // when it has become unselectable or a row was asked for, and not when it is already on the
    // target or lies outside the table.
    if (target >= 0 && InRange(currentSelection) && currentSelection != target &&
        (!selectable[currentSelection] || row >= 0))
        plan.select = target;
    return plan;
}

OptionsSnapshot OptionsSnapshotOf(const OptionsReadings& r)
{
    // Some readings are reduced, so not every change counts as a difference. Draw distance only
    // records zero or not, so going from rung 1 to rung 3 is no difference but 0 to 1 is.
    // Pedestrians are held by variety tier, so levels 1 and 2 with tier 1 compare equal.
    return {{r.drawDistChoice != 0 ? 1 : 0, r.trafficCarMode, r.pedVarTier, r.fixesGroup, r.restoredAudioGroup,
             r.tutorialStyle, r.hdHudGroup, r.boothStyle, r.protoIcons ? 1 : 0, r.protoBriefs ? 1 : 0}};
}

bool OptionsSnapshotsDiffer(const OptionsSnapshot& a, const OptionsSnapshot& b)
{
    return !std::equal(std::begin(a.values), std::end(a.values), std::begin(b.values));
}

namespace {

// A sub-page opened from its parent: laid out with no row given; refused, the parent again with
// its row.
void OpenSubPage(OptionsNav& nav, OptionsNavCounters& counters, OptionsPagesScreen& screen, int page, int parent,
                 int parentRow)
{
    // LayOut works on the page in nav.page, so the page must be set before the call and put back
    // before the parent is laid out again.
    nav.page = page;
    if (screen.LayOut(-1)) {
        ++counters.subMenusOpened;
        return;
    }
    nav.page = parent;
    screen.LayOut(parentRow);
    ++counters.layoutsRefused;
}

}  // namespace

// The order of the blocks matters: the snapshot check comes before the warning page's own
// handling, and both come before the general Back handling. A message that is not consumed goes on
// to the host, in one case rewritten as another message.
OptionsMessageOutcome HandleOptionsMessage(OptionsNav& nav, OptionsNavCounters& counters, OptionsPagesScreen& screen,
                                           uint32_t message, uint32_t item, uint32_t parameter)
{
    const OptionsMessageOutcome pass{false, message, item, parameter}, consumed{true, message, item, parameter};
    if (nav.page == kPageRetail) return pass;
    // An item outside the table becomes row -1, which no test below accepts.
    const int row = item < static_cast<uint32_t>(kOptionsRowCount) ? static_cast<int>(item) : -1;

    if (message == kMsgBack && nav.page == kPageList && nav.snapshotTaken) {
        // Cleared before comparing, so one snapshot leads to one warning at most. The Back that
        // later leaves the warning is not stopped a second time.
        nav.snapshotTaken = false;
        if (OptionsSnapshotsDiffer(OptionsSnapshotOf(screen.Read()), nav.snapshot)) {
            nav.page = kPageWarning;
            if (screen.LayOut(kRowWarnContinue)) {
                ++counters.warningsShown;
                return consumed;
            }
            ++counters.layoutsRefused;
            // A refused warning must not trap the player: the list is laid out again, and the same
            // Back then falls through to the end and reaches the host.
            nav.page = kPageList;
            screen.LayOut(nav.listRow);
        }
    }

    if (nav.page == kPageWarning) {
        if (message == kMsgBack) {
            nav.page = kPageList;
            return pass;
        }
        if (message == kMsgItemChosen) {
            if (row != kRowWarnContinue) return consumed;
            nav.page = kPageList;
            // Continue is handed on as a Back, so the host leaves the screen just as it would have
            // without the warning.
            return {false, kMsgBack, 0, 0};
        }
    }

    if (message == kMsgChoiceChanged) {
        // A change is taken only for a value row of the current page. The message still goes on to
        // the host, whether or not anything was queued.
        if (row >= 0 && OptionsRowPage(row) == nav.page && OptionsRowHasValue(row)) {
            // Read once, so the check of the choice and the later cut use the same number of
            // entries.
            const int32_t fovCount = screen.Read().fovChoiceCount;
            const OptionsQueued q = OptionsChangeOf(row, static_cast<int32_t>(parameter), fovCount);
            if (q.count > 0) {
                for (int i = 0; i < q.count; ++i) screen.Queue(q.slot[i], q.value[i]);
                const int counter = OptionsRowCounter(row);
                if (counter >= 0) ++counters.changes[counter];
                // After a real choice the extra entry for a value matching none is no longer
                // needed, so the item is cut to the real choices.
                screen.CutItemCount(row, OptionsRowChoiceCountOf(row, fovCount));
            }
        }
        return pass;
    }

    if (message == kMsgItemChosen) {
        if (nav.page == kPageList && row >= kRowFirstList && row <= kRowLastList) {
            const int category = row - 2;
            if (OptionsPageHasRows(category)) {
                // Stored before the page opens, because both a refused layout and a later Back
                // return to this row.
                nav.listRow = row;
                OpenSubPage(nav, counters, screen, category, kPageList, nav.listRow);
            }
            return consumed;
        }
        if (nav.page == kPageContent && row == kRowContentMore) {
            OpenSubPage(nav, counters, screen, kPageContentMore, kPageContent, kRowContentMore);
            return consumed;
        }
        return pass;
    }

    if (message == kMsgBack) {
        // The second content page goes back to the first one, not to the list, so leaving it fully
        // takes two Backs.
        if (nav.page == kPageContentMore) {
            nav.page = kPageContent;
            screen.LayOut(kRowContentMore);
            ++counters.leftByBack;
            return consumed;
        }
        if (nav.page >= kPagePhysics && nav.page <= kPageCamera) {
            nav.page = kPageList;
            screen.LayOut(nav.listRow);
            ++counters.leftByBack;
            return consumed;
        }
    }
    return pass;
}
