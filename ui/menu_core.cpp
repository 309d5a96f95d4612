/*
 * Turns a MenuLive snapshot into what the menu shows and works out what a key does to the cursor
 * or to a value. One constexpr table, expanded from menu_rows.inc and checked at compile time,
 * gives the page lists, texts, sliders, links and art bits, so lookups by row id all end in that
 * table. State stays with the caller: MenuNav carries page, cursor, scroll and the stack of pages
 * to return to, and ReloadMemo carries old texts from a change until the notice is taken. For a
 * repaint the fitting row count comes first, then BuildMenuViewFrom, then the panel size, and
 * MenuAlphaPass runs over the finished pixels.
 */
#include "ui/menu_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/format.h"
#include "gameplay/tutorial_voice_core.h"
#include "ui/notices_core.h"
#include "world/zone_lead_core.h"

namespace {

// Row ids, not positions on a page. They are found by a linear search, so their order is free. A
// row missing here is skipped by RememberReloadRow and does not raise its page's reload note.
constexpr int kReloadRows[] = {0,  6,  8,  11, 14, 22, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
                               45, 46, 47, 48, 53, 76, 77, 79, 83, 84, 85, 86, 87, 90, 91, 93, 94};

// Indexed by page number, so the order must match the page numbers used in menu_rows.inc.
const char* const kPageTitles[kMenuPageCount] = {
    "Veltra",           "Graphics",         "HUD & HD Art",     "Fixes",
    "Camera",           "World",            "Performance",      "Startup & Saving",
    "Restored Content", "Restored World & Missions", "Restored Music", "Restored Sounds",
    "Restored Voice Lines", "Console Features", "Prototype Features",
};

// Indexed by propDistLevel, 0..4.
const char* const kPropDistNames[] = {"Vanilla", "Vanilla+", "Enhanced", "Enhanced+", "Extreme"};
const char* const kVoiceStateNames[] = {"Default", "All On", "All Off", "Custom"};

void Copy(char* out, size_t size, const char* text)
{
    // The text goes through "%s" so that a percent sign in it is not read as a format. Null is
    // written as an empty string, and a size of 0 leaves the buffer untouched.
    if (size) FormatString(out, size, "%s", text ? text : "");
}

// ---- the texts and sliders the row table names

using TextRule = void (*)(const MenuLive& v, char* out, size_t size);
// A switch's two texts, or a rule that makes the value text.
struct RowTexts {
    const char* on;
    const char* off;
    // When set, the rule wins and the two fixed texts are not read.
    TextRule rule;
};
constexpr RowTexts Pair(const char* on, const char* off)
{
    return {on, off, nullptr};
}
constexpr RowTexts Rule(TextRule rule)
{
    return {nullptr, nullptr, rule};
}

// The "n/a" condition: the value text is `text` while `holds` is false.
struct RowUnless {
    // Null means the row has no condition, which is what Always stands for.
    bool (*holds)(const MenuLive& v);
    const char* text;
};
constexpr RowUnless Always{nullptr, nullptr};
// The flag is a MenuLive member name pasted into the lambda. The lambda captures nothing, so it
// converts to the plain function pointer the constexpr table needs.
#define UnlessShows(flag, shown) RowUnless{[](const MenuLive& v) { return v.flag != 0; }, shown}
#define Unless(flag) UnlessShows(flag, "n/a")

using SliderRule = float (*)(const MenuLive& v);
// A null rule makes MenuSliderFor return -1, the value for a row without a slider.
constexpr SliderRule NoSlider = nullptr;

void LandmarkText(const MenuLive& v, char* out, size_t size)
{
    Copy(out, size, !v.landmarkHold ? "Vanilla" : v.landmarkHoldArmed ? "On" : "On (Arming)");
}

void PhysicsText(const MenuLive& v, char* out, size_t size)
{
    Copy(out, size, v.physicsMode == 1 ? "Boosted" : v.physicsMode == 2 ? "On" : "Off (vanilla)");
}

void PropDistText(const MenuLive& v, char* out, size_t size)
{
    // The clamp keeps the index inside the five names, whatever level the snapshot carries.
    const char* name = kPropDistNames[std::clamp(v.propDistLevel, 0, 4)];
    // The suffix marks a raised level while draw distance is off. Level 0 is vanilla anyway and
    // stays plain.
    if (!v.drawDistOn && v.propDistLevel != 0) FormatString(out, size, "%s (Vanilla Draw Distance)", name);
    else Copy(out, size, name);
}

// The name of a multiplier the rungs give, null for any other.
const char* DrawDistName(float m)
{
    // The bands lie around the multipliers of DrawDistRungs: 2, 3.5, 7.5 and 15. A value such as 5
    // falls between them and gets null, so DrawDistRowText prints it as a number.
    if (m > 14.5f && m < 15.5f) return "Extreme";
    if (m > 7.25f && m < 7.75f) return "Enhanced+";
    if (m > 3.25f && m < 3.75f) return "Enhanced";
    if (m > 1.75f && m < 2.25f) return "Vanilla+";
    return nullptr;
}

void FilterText(const MenuLive& v, char* out, size_t size)
{
    Copy(out, size, v.textureFilterName);
}

void TrafficText(const MenuLive& v, char* out, size_t size)
{
    Copy(out, size, v.trafficChoiceName);
}

void TrafficCarsText(const MenuLive& v, char* out, size_t size)
{
    Copy(out, size, v.trafficCarModeName);
}

void PedsText(const MenuLive& v, char* out, size_t size)
{
    Copy(out, size, v.pedsLevelName);
}

void PedVarText(const MenuLive& v, char* out, size_t size)
{
    Copy(out, size, v.pedVarTierName);
}

void SharpnessText(const MenuLive& v, char* out, size_t size)
{
    // The exact compare works because SharpnessStep moves in quarters, which a float holds
    // exactly, so stepping back from 0.25 gives a true 0. Other values carry their sign, as in
    // "+0.25".
    if (v.lodBias == 0.0f) Copy(out, size, "Vanilla");
    else FormatString(out, size, "%+.2f", static_cast<double>(v.lodBias));
}

void AaText(const MenuLive& v, char* out, size_t size)
{
    // Levels other than -1, 0, 2 and 4 read "8x".
    Copy(out, size,
         v.antiAliasing == -1  ? "Launcher"
         : v.antiAliasing == 0 ? "Off"
         : v.antiAliasing == 2 ? "2x"
         : v.antiAliasing == 4 ? "4x"
                               : "8x");
}

void D3dHooksText(const MenuLive& v, char* out, size_t size)
{
    // The row shows the choice for the next start, and the suffix stays until that equals what is
    // running now.
    FormatString(out, size, "%s%s", v.d3dHooksNext ? "On" : "Off",
                 v.d3dHooksNext != v.d3dHooksRunning ? " (Restart Needed)" : "");
}

void FovText(const MenuLive& v, char* out, size_t size)
{
    // The exact test for 1 relies on the step functions snapping to it. Other multipliers show as
    // whole degrees: 1.1 * 78 + 0.5 is 86.3, cut to 86.
    if (v.cameraFov == 1.0f) Copy(out, size, "Vanilla");
    else if (v.cameraFovConsole) Copy(out, size, "XBOX");
    else FormatString(out, size, "%d\xB0", static_cast<int>(v.cameraFov * 78.0f + 0.5f));
}

// A multiple of the game's own value: "Vanilla" at 1.
template <float MenuLive::*field>
void TimesText(const MenuLive& v, char* out, size_t size)
{
    const float m = v.*field;
    // Exact on purpose: StepCameraValue snaps near misses to 1, so "Vanilla" returns after
    // stepping away and back.
    if (m == 1.0f) Copy(out, size, "Vanilla");
    else FormatString(out, size, "%.1fx", static_cast<double>(m));
}

// The traffic lines take a new setting at the next start: until then the row says so.
void TrafficLinesText(const MenuLive& v, char* out, size_t size)
{
    if (v.trafficLines == v.trafficLinesActive) Copy(out, size, v.trafficLines ? "On" : "Off");
    else Copy(out, size, v.trafficLines ? "On (next launch)" : "Off (next launch)");
}

void VoiceLinesText(const MenuLive& v, char* out, size_t size)
{
    // A state outside 0..3 reads "n/a", which BuildMenuViewFrom then takes as unavailable.
    Copy(out, size, v.voiceLinesState >= 0 && v.voiceLinesState <= 3 ? kVoiceStateNames[v.voiceLinesState] : "n/a");
}

float DrawDistSlider(const MenuLive& v)
{
    // Five rungs, 0..4, spread over 0..1, so rung 3 sits at 0.75.
    return static_cast<float>(v.drawDistRung) * 0.25f;
}

// Early Area Loading: the preset and its metres, or the metres of a shell between presets.
void ZoneLeadText(const MenuLive& v, char* out, size_t size)
{
    FormatZoneLeadRow(v.zoneLeadAvailable, v.zoneLeadShell, out, size);
}

float ZoneLeadRowSlider(const MenuLive& v)
{
    // -1 means that no slider is drawn, as opposed to 0, which is a slider at its left end.
    return v.zoneLeadAvailable ? ZoneLeadSlider(v.zoneLeadShell) : -1.0f;
}

float PropDistSlider(const MenuLive& v)
{
    return static_cast<float>(v.propDistLevel) * 0.25f;
}

float TrafficSlider(const MenuLive& v)
{
    // With fewer than two choices the division would be by zero or less, so the row gets no
    // slider. With five choices, choice 1 sits at 1 / 4.
    return v.trafficChoiceCount >= 2 ? static_cast<float>(v.trafficChoice) / static_cast<float>(v.trafficChoiceCount - 1)
                                     : -1;
}

float TrafficCarsSlider(const MenuLive& v)
{
    return static_cast<float>(v.trafficCarsChoice) / 3.0f;
}

float PedsSlider(const MenuLive& v)
{
    return v.pedsLevelCount >= 2 ? static_cast<float>(v.pedsLevel) / static_cast<float>(v.pedsLevelCount - 1) : -1;
}

float PedVarSlider(const MenuLive& v)
{
    return v.pedVarTierCount >= 2 ? static_cast<float>(v.pedVarTier) / static_cast<float>(v.pedVarTierCount - 1) : -1;
}

float FilterSlider(const MenuLive& v)
{
    return v.textureFilterCount >= 2
               ? static_cast<float>(v.textureFilter) / static_cast<float>(v.textureFilterCount - 1)
               : -1;
}

float SharpnessSlider(const MenuLive& v)
{
    // Maps a bias of -2..+2 to 0..1, so the vanilla 0 sits in the middle at 0.5.
    return (v.lodBias + 2.0f) * 0.25f;
}

float AaSlider(const MenuLive& v)
{
    // The slider follows the rung, not the level, so the steps are evenly spaced. A level not in
    // kAaRungs sits at 0.
    return static_cast<float>(AaRungOf(v.antiAliasing)) * 0.25f;
}

// ---- the row table

constexpr int kEverySubPage = -1;  // Back: the last row of every page but the main one

// One row of the menu as plain constant data. The texts and conditions are function pointers fed
// with the snapshot, so drawing a row calls no live getter.
struct RowInfo {
    int page;
    int id;
    int kind;  // MenuRowKind
    const char* caption;
    const char* description;
    RowTexts texts;
    RowUnless unless;
    // Null for rows that are not switches; ValueText then shows texts.on.
    bool (*isOn)(const MenuLive& v);  // switches
    SliderRule slider;
    int linkTo;  // links: the page entered
    int artBit;  // [art] switches: the bit
};

// Empty strings rather than nulls, for rows whose value is blank or, for art rows, comes from
// ArtText.
constexpr RowTexts kNoTexts{"", "", nullptr};

// The table file also names each setting's getter and setter; this expansion drops them and keeps
// what the texts and sliders need. A macro's parameter list must stay in step with its use in
// menu_rows.inc.
#define MENU_SWITCH(page, id, caption, field, get, set, on, off, texts, unless, description)                    \
    {page, id, kMenuSetting, caption, description, texts, unless,                                              \
     [](const MenuLive& v) { return IsOnValue(v.field, on, off); }, NoSlider, -1, -1},
#define MENU_TOGGLE MENU_SWITCH
#define MENU_LIST(page, id, caption, field, get, set, steps, texts, unless, slider, description) \
    {page, id, kMenuSetting, caption, description, texts, unless, nullptr, slider, -1, -1},
#define MENU_STEP MENU_LIST
// The enter and leftRight arguments are dropped here as well, so a row with its own key handling
// looks like a list row in this table.
#define MENU_KEYS(page, id, caption, field, get, set, enter, leftRight, texts, unless, slider, description) \
    {page, id, kMenuSetting, caption, description, texts, unless, nullptr, slider, -1, -1},
#define MENU_ART(page, id, bit, caption, description) \
    {page, id, kMenuSetting, caption, description, kNoTexts, Always, nullptr, NoSlider, -1, bit},
// Both texts are the same arrow character, and the null isOn picks the first.
#define MENU_LINK(page, id, to, caption, description) \
    {page, id, kMenuLink, caption, description, Pair("\xBB", "\xBB"), Always, nullptr, NoSlider, to, -1},
#define MENU_ACTION(page, id, caption, run, keys, unless, description) \
    {page, id, kMenuAction, caption, description, kNoTexts, unless, nullptr, NoSlider, -1, -1},
// Carries no page number of its own: BuildPages puts the row on every sub-page.
#define MENU_BACK(id, caption, description) \
    {kEverySubPage, id, kMenuAction, caption, description, kNoTexts, Always, nullptr, NoSlider, -1, -1},
// Expands to nothing, so these lines of the table file add no row.
#define MENU_READ(field, expression)
constexpr RowInfo kRows[] = {
#include "ui/menu_rows.inc"
};
#undef MENU_SWITCH
#undef MENU_TOGGLE
#undef MENU_LIST
#undef MENU_STEP
#undef MENU_KEYS
#undef MENU_ART
#undef MENU_LINK
#undef MENU_ACTION
#undef MENU_BACK
#undef MENU_READ
#undef Unless
#undef UnlessShows

// Each row once, an id in 0..112, a page that exists, a link to a sub-page, every [art] bit
// on its own row.
consteval bool RowTableHolds()
{
    // Checks for duplicates and bad ranges but does not demand that every id is present. Ids may
    // have gaps, which is why FindRow can return null and IsMenuRowBuilt exists.
    bool seen[kMenuRowCount] = {};
    bool bits[24] = {};
    for (const RowInfo& r : kRows) {
        // The range is tested before the id is used as an index.
        if (r.id < 0 || r.id >= kMenuRowCount || seen[r.id]) return false;
        seen[r.id] = true;
        if (r.page != kEverySubPage && (r.page < 0 || r.page >= kMenuPageCount)) return false;
        // A link to page 0 is refused too: the main page is reached by going back, not by a link.
        if (r.kind == kMenuLink && (r.linkTo < 1 || r.linkTo >= kMenuPageCount)) return false;
        if (r.artBit >= 0) {
            if (r.artBit >= 24 || bits[r.artBit]) return false;
            bits[r.artBit] = true;
        }
    }
    return true;
}
static_assert(RowTableHolds(), "a row of menu_rows.inc is listed twice or names what does not exist");

// The pages' row lists, in table order, each sub-page closed by Back.
constexpr int kPageCapacity = 32;
struct PageRows {
    int rows[kMenuPageCount][kPageCapacity];
    int count[kMenuPageCount];
};
// Runs at compile time, so a page with more than kPageCapacity rows stops the build instead of
// writing past its array.
consteval PageRows BuildPages()
{
    PageRows p{};
    for (const RowInfo& r : kRows)
        if (r.page != kEverySubPage) p.rows[r.page][p.count[r.page]++] = r.id;
    // A second pass, so that Back lands after the other rows wherever it stands in the table. It
    // starts at page 1 because the main page has no Back.
    for (const RowInfo& r : kRows)
        if (r.page == kEverySubPage)
            for (int page = 1; page < kMenuPageCount; ++page) p.rows[page][p.count[page]++] = r.id;
    return p;
}
constexpr PageRows kPageRows = BuildPages();

// Null for an id without a row; callers turn that into their own neutral answer.
const RowInfo* FindRow(int row)
{
    for (const RowInfo& r : kRows)
        if (r.id == row) return &r;
    return nullptr;
}

const RowInfo* FindArtRow(int bit)
{
    // Rows without an art bit hold -1, so without the bit >= 0 test a search for -1 would return
    // the first of them.
    for (const RowInfo& r : kRows)
        if (r.artBit == bit && bit >= 0) return &r;
    return nullptr;
}

void ArtText(const MenuLive& v, int bit, char* out, size_t size)
{
    // RowTableHolds keeps the bit in 0..23, so the shift stays inside the mask.
    const bool on = (v.artMask >> bit & 1u) != 0;
    // Bits 21 and 22 differ only in their "on" text, bits 19 and 20 only in their "off" text.
    const bool proto = bit == 21 || bit == 22, sound = bit == 19 || bit == 20;
    Copy(out, size, on ? (proto ? "July 2003" : "On") : (sound ? "Off" : "Vanilla"));
}

// The value text of a built row.
void ValueText(const RowInfo& r, const MenuLive& v, char* out, size_t size)
{
    // The order decides: an unmet condition hides the value whatever kind of row it is, then come
    // art bits, then a rule, and last the fixed pair.
    if (r.unless.holds && !r.unless.holds(v)) Copy(out, size, r.unless.text);
    else if (r.artBit >= 0) ArtText(v, r.artBit, out, size);
    else if (r.texts.rule) r.texts.rule(v, out, size);
    else Copy(out, size, !r.isOn || r.isOn(v) ? r.texts.on : r.texts.off);
}

}  // namespace

#define PAGE(p) {kPageTitles[p], kPageRows.rows[p], kPageRows.count[p]}
const MenuPage MenuPages[kMenuPageCount] = {
    PAGE(0), PAGE(1), PAGE(2), PAGE(3), PAGE(4), PAGE(5), PAGE(6), PAGE(7),
    PAGE(8), PAGE(9), PAGE(10), PAGE(11), PAGE(12), PAGE(13), PAGE(14),
};
#undef PAGE

int MenuRowKind(int row)
{
    const RowInfo* r = FindRow(row);
    // An unknown row counts as a setting, so callers needing to know whether it exists must ask
    // IsMenuRowBuilt.
    return r ? r->kind : kMenuSetting;
}

namespace {
// The mode for each choice 0..3. The last choice is mode 4, so choice and mode are not
// interchangeable.
constexpr int32_t kTrafficCarsModes[4] = {0, 1, 2, 4};
}  // namespace

int32_t TrafficCarsChoiceOfMode(int32_t mode)
{
    for (int32_t i = 0; i < 4; ++i)
        if (kTrafficCarsModes[i] == mode) return i;
    // Mode 3 has no choice of its own and shows as choice 2, so converting it back gives mode 2.
    // Other unknown modes show as choice 1.
    return mode == 3 ? 2 : 1;
}

int32_t TrafficCarsModeOfChoice(int32_t choice)
{
    return kTrafficCarsModes[choice < 0 ? 0 : choice > 3 ? 3 : choice];
}

bool IsReloadRow(int row)
{
    return std::find(std::begin(kReloadRows), std::end(kReloadRows), row) != std::end(kReloadRows);
}

int PageOfLinkRow(int row)
{
    const RowInfo* r = FindRow(row);
    // -1 covers both an unknown row and a row that is not a link.
    return r && r->kind == kMenuLink ? r->linkTo : -1;
}

int ArtBitOfRow(int row)
{
    const RowInfo* r = FindRow(row);
    return r ? r->artBit : -1;
}

int RowOfArtBit(int bit)
{
    const RowInfo* r = FindArtRow(bit);
    return r ? r->id : -1;
}

bool IsMenuRowBuilt(int row)
{
    return FindRow(row) != nullptr;
}

// Enter goes round the list, while Left and Right stop at its ends. With the values {0, 5, 9},
// Enter on 9 gives 0 and Right on 9 stays at 9.
int32_t ListStep(int32_t value, bool enter, int delta, const ListSteps& steps)
{
    // Without a value table the value is its own index. Left and Right then add delta with no
    // limit applied here.
    if (!steps.values) return enter ? ListNext(value, steps.count) : value + delta;
    // A value that is not in the table is treated as the first entry, so Enter moves it to the
    // second.
    int at = 0;
    for (int i = 0; i < steps.count; ++i)
        if (steps.values[i] == value) at = i;
    // Must come before the next line: an empty list would mean a modulo by zero and a clamp with
    // its upper bound below its lower.
    if (steps.count < 1) return value;
    return steps.values[enter ? (at + 1) % steps.count : std::clamp(at + delta, 0, steps.count - 1)];
}

// ---- navigation

int RowUnderCursor(const MenuNav& nav)
{
    const MenuPage& p = MenuPages[nav.page];
    // The cursor is checked and gives kNoRow when off the list, but nav.page is used as an index
    // unchecked and must be a valid page.
    return nav.cursor >= 0 && nav.cursor < p.count ? p.rows[nav.cursor] : kNoRow;
}

void MenuNavUp(MenuNav& nav)
{
    // Wraps from the first row to the last; the scroll is left for MenuScrollFor to correct when
    // the view is built.
    if (--nav.cursor < 0) nav.cursor = MenuPages[nav.page].count - 1;
}

void MenuNavDown(MenuNav& nav)
{
    if (++nav.cursor >= MenuPages[nav.page].count) nav.cursor = 0;
}

void MenuNavPush(MenuNav& nav, int page)
{
    if (page < 0 || page >= kMenuPageCount) return;
    // The old page and cursor are stored before they are overwritten, so that MenuNavPop returns
    // to the row the page was entered from. The depth test keeps the write inside the stack.
    if (nav.depth < kMenuStackDepth) nav.stack[nav.depth++] = {nav.page, nav.cursor};
    nav.page = page;
    nav.cursor = 0;
    nav.scroll = 0;
}

namespace {
// A remembered cursor that does not lie on its page falls back to the first row.
int CursorOn(int page, int cursor)
{
    return cursor >= 0 && cursor < MenuPages[page].count ? cursor : 0;
}
}  // namespace

void MenuNavPop(MenuNav& nav)
{
    // With nothing to return to, Back leads to the top of the main page.
    if (nav.depth <= 0) {
        nav.page = 0;
        nav.cursor = 0;
        return;
    }
    const MenuNav::Entry e = nav.stack[--nav.depth];
    // The scroll still belongs to the page being left; MenuScrollFor brings it in line with the
    // restored cursor.
    nav.page = e.page;
    nav.cursor = CursorOn(e.page, e.cursor);
}

void MenuNavClose(MenuNav& nav)
{
    nav.open = false;
    // Unwinds the whole stack, so the last entry applied is the oldest one. Closing two pages deep
    // after entering from main page row 4 leaves the cursor on row 4 for the next opening.
    while (nav.depth > 0) {
        const MenuNav::Entry e = nav.stack[--nav.depth];
        nav.cursor = CursorOn(e.page, e.cursor);
    }
    nav.page = 0;
    // Only positions 0..10 are kept across a close; others restart at the top.
    if (nav.cursor < 0 || nav.cursor > 10) nav.cursor = 0;
}

// ---- texts

int MenuRowTextFrom(const MenuLive& live, int row, char* caption, size_t captionSize, char* value, size_t valueSize)
{
    const RowInfo* r = FindRow(row);
    // Both buffers are cleared, so a caller that ignores the 0 still finds valid strings.
    if (!r) {
        Copy(caption, captionSize, "");
        Copy(value, valueSize, "");
        return 0;
    }
    Copy(caption, captionSize, r->caption);
    ValueText(*r, live, value, valueSize);
    return 1;
}

const char* MenuRowDescription(int row)
{
    const RowInfo* r = FindRow(row);
    return r ? r->description : "";
}

void ReloadRowName(int row, const char* caption, char* out, size_t size)
{
    if (row == kRowMaster) {
        Copy(out, size, "All Features");
        return;
    }
    Copy(out, size, caption);
    // Cuts the caption at its " *" mark in the copy only: "Textures *" becomes "Textures".
    if (char* star = std::strstr(out, " *")) *star = '\0';
}

int AaRungOf(int32_t level)
{
    for (int i = 0; i < 5; ++i)
        if (kAaRungs[i] == level) return i;
    // An unknown level is treated as the first rung, so it can still be stepped from.
    return 0;
}

int32_t AaLevelOf(int rung)
{
    return kAaRungs[std::clamp(rung, 0, 4)];
}

int32_t ListNext(int32_t value, int32_t count)
{
    // Guards the modulo against an empty list, whose value is returned as it came.
    if (count < 1) return value;
    return (value + 1) % count;
}

namespace {

float SnapToOne(float v)
{
    // Repeated steps of 0.1 or 0.05 miss 1 by a rounding error, and the text rules compare with
    // exactly 1. Without this the row would show "1.0x" instead of "Vanilla".
    return v > 0.999f && v < 1.001f ? 1.0f : v;
}

}  // namespace

float StepCameraValue(float value, int delta)
{
    return SnapToOne(value + 0.1f * static_cast<float>(delta));
}

float StepCameraFov(float value, int delta, float console)
{
    float out;
    if (delta < 0) {
        // The console value is tested with a tolerance, since it may have been through a save or a
        // sum. It leads to vanilla, not to a value 0.05 lower.
        if (std::fabs(value - console) <= 0.0001f) out = 1.0f;
        else if (value >= 1.099f && value <= 1.101f) out = console;
        else out = value - 0.05f;
    } else {
        // Anything above 1 up to the console value moves on to 1.1, which puts the value back on
        // the even steps.
        if (value >= 0.999f && value <= 1.001f) out = console;
        else if (value > 1.001f && value <= console + 0.0001f) out = 1.1f;
        else out = value + 0.05f;
    }
    return SnapToOne(out);
}

float SharpnessStep(float bias, int delta)
{
    return bias + 0.25f * static_cast<float>(delta);
}

int32_t TutorialStyleStep(int32_t style, int delta)
{
    // In 64 bits and mod 4 from any value: a style outside 0..3 still lands on one of the four.
    const int64_t next = (static_cast<int64_t>(style) + delta) % kTutorialStyleCount;
    // The remainder takes the sign of the dividend: style 0 with delta -1 gives -1, which becomes
    // 3.
    return static_cast<int32_t>(next < 0 ? next + kTutorialStyleCount : next);
}

void TutorialStyleText(const MenuLive& v, char* out, size_t size)
{
    Copy(out, size, TutorialStyleName(v.tutorialStyle));
}

int32_t BoothStyleStep(int32_t style, int delta)
{
    // Adding 3 makes the usual step back come out positive: style 0 with delta -1 gives 2. The
    // next line covers values further below zero.
    const int64_t next = (static_cast<int64_t>(style) + delta + 3) % 3;
    return static_cast<int32_t>(next < 0 ? next + 3 : next);
}

void BoothStyleText(const MenuLive& v, char* out, size_t size)
{
    Copy(out, size, v.boothStyle == 2 ? "3D" : v.boothStyle == 1 ? "HD" : "Vanilla");
}

void ConsoleReverbText(const MenuLive& v, char* out, size_t size)
{
    Copy(out, size, !v.consoleReverb ? "Off" : (v.eaxReverbLive ? "On" : "On (next launch)"));
}

// ---- reload notice

void RememberReloadRow(ReloadMemo& memo, int row, const char* oldText, const char* newText)
{
    // Once a row is flagged its stored text is kept, so after several changes the notice compares
    // with the value before the first. The range test must come before the flag is read.
    if (row < 0 || row >= kMenuRowCount || !IsReloadRow(row) || memo.flag[row]) return;
    if (!std::strcmp(oldText, newText)) return;
    Copy(memo.text[row], sizeof memo.text[row], oldText);
    memo.flag[row] = true;
}

// Reports the remembered rows whose text still differs and empties the memo as it goes, so a
// second call straight after returns a count of 0. The context is handed to the callback
// untouched.
ReloadNotice TakeReloadNotice(ReloadMemo& memo, MenuRowTexts current, void* context)
{
    ReloadNotice n{};
    char list[160] = "";
    int listed = 0;
    for (int row = 0; row < kMenuRowCount; ++row) {
        if (!memo.flag[row]) continue;
        // Cleared before the compare, so a row set back to its old value is forgotten as well.
        memo.flag[row] = false;
        char caption[64], value[64];
        current(row, caption, sizeof caption, value, sizeof value, context);
        if (!std::strcmp(value, memo.text[row])) continue;
        ++n.count;
        // Names stop at three but the count goes on, which is what "and %d more" is made from.
        if (listed >= 3) continue;
        char name[64];
        ReloadRowName(row, caption, name, sizeof name);
        // The 3 covers the ", " and the closing zero. A name that does not fit is left out of the
        // list but stays in the count.
        if (std::strlen(list) + std::strlen(name) + 3 >= sizeof list) continue;
        if (listed) std::strcat(list, ", ");
        std::strcat(list, name);
        ++listed;
    }
    if (n.count == 0) return n;
    if (n.count == 1) Copy(n.title, sizeof n.title, "1 Change Needs a Reload");
    else FormatString(n.title, sizeof n.title, "%d Changes Need a Reload", n.count);
    // Equal numbers mean that every change was named. With five changes and three names the text
    // reads "A, B, C and 2 more."
    if (listed == n.count)
        FormatString(n.text, sizeof n.text, "%s.\nReload your save or change level to see %s.", list,
                     n.count == 1 ? "it" : "them");
    else
        FormatString(n.text, sizeof n.text, "%s and %d more.\nReload your save or change level to see %s.", list,
                     n.count - listed, "them");
    return n;
}

// ---- voice lines

namespace {
// The mission lines are switched by this bit of the art mask and not by a toggle, so the group
// functions below handle it separately.
constexpr uint32_t kMissionLinesBit = 1u << 18;
}

VoiceLinesCount CountVoiceLines(const VoiceLineToggle* toggles, size_t count, uint32_t artMask)
{
    const int bit = (artMask & kMissionLinesBit) ? 1 : 0;
    // The mission lines count as one line that is available from the start and on by default, so
    // their bit adds to both the "on" and the "at default" totals.
    VoiceLinesCount c{1, bit, bit};
    for (size_t i = 0; i < count; ++i) {
        if (!toggles[i].available) continue;
        c.available += 1;
        c.on += toggles[i].on ? 1 : 0;
        c.atDefault += toggles[i].on == toggles[i].defaultOn ? 1 : 0;
    }
    return c;
}

int VoiceLinesGroupState(const VoiceLineToggle* toggles, size_t count, uint32_t artMask, int* remembered)
{
    const VoiceLinesCount c = CountVoiceLines(toggles, count, artMask);
    if (c.available == 0) return -1;
    const bool allDefault = c.atDefault == c.available, allOn = c.on == c.available, noneOn = c.on == 0;
    // One set of toggles can fit two states: if every line is on by default, Default and All On
    // look alike. The remembered choice settles which to show. Without it, stepping from Default
    // to All On would read as Default again and All Off would not be reached.
    if ((*remembered == 0 && allDefault) || (*remembered == 1 && allOn) || (*remembered == 2 && noneOn))
        return *remembered;
    *remembered = -1;
    // Without a remembered choice, Default is preferred over All On, and a mix that fits neither
    // is Custom (3).
    return allDefault ? 0 : allOn ? 1 : c.on > 0 ? 3 : 2;
}

uint32_t ApplyVoiceLinesGroup(VoiceLineToggle* toggles, size_t count, uint32_t artMask, int s, int* remembered)
{
    // Toggles that are not available are set too, though CountVoiceLines leaves them out.
    for (size_t i = 0; i < count; ++i) toggles[i].on = s == 0 ? toggles[i].defaultOn : s == 1;
    *remembered = s;
    // All Off clears the mission bit; Default and All On set it. The toggles are changed in place,
    // but the new mask is only returned, so the caller has to store it.
    return s == 2 ? artMask & ~kMissionLinesBit : artMask | kMissionLinesBit;
}

uint32_t CycleVoiceLinesGroup(VoiceLineToggle* toggles, size_t count, uint32_t artMask, int delta, int* remembered)
{
    const int state = VoiceLinesGroupState(toggles, count, artMask, remembered);
    if (state < 0) return artMask;
    // Custom cannot be chosen, only arrived at; either direction leads from it to Default.
    if (state == 3) return ApplyVoiceLinesGroup(toggles, count, artMask, 0, remembered);
    // Adding 2 modulo 3 is a step back without a negative number: Default (0) goes to All Off (2).
    return ApplyVoiceLinesGroup(toggles, count, artMask, delta >= 0 ? (state + 1) % 3 : (state + 2) % 3, remembered);
}

// ---- view

int MenuScrollFor(int cursor, int scroll, int count, int fit)
{
    // Moves the scroll no further than needed to show the cursor. With 20 rows, 8 fitting and
    // scroll 0, cursor 8 gives scroll 1.
    if (count <= fit) return 0;
    if (cursor < scroll) scroll = cursor;
    if (cursor >= scroll + fit) scroll = cursor - fit + 1;
    // Pulls the list down when more rows fit than before, so no empty space is left below the last
    // row.
    if (scroll > count - fit) scroll = count - fit;
    return scroll < 0 ? 0 : scroll;
}

float MenuSliderFor(const MenuLive& v, int row)
{
    const RowInfo* r = FindRow(row);
    return r && r->slider ? r->slider(v) : -1;
}

// Besides filling the view it stores the corrected scroll in nav, so the next call starts from
// there. The fit must not exceed the length of view.rows; MenuRowsThatFitIn gives at most
// kMenuViewRows.
void BuildMenuViewFrom(MenuNav& nav, const MenuLive& live, int fit, MenuView& view)
{
    view = MenuView{};
    const MenuPage& p = MenuPages[nav.page];
    Copy(view.title, sizeof view.title, p.title);
    nav.scroll = MenuScrollFor(nav.cursor, nav.scroll, p.count, fit);
    view.moreAbove = nav.scroll > 0;
    view.visible = std::min(fit, p.count - nav.scroll);
    view.moreBelow = nav.scroll + view.visible < p.count;
    // An index into the visible rows, not into the page.
    view.selected = nav.cursor - nav.scroll;
    for (int i = 0; i < view.visible; ++i) {
        MenuRow& r = view.rows[i];
        const int row = p.rows[nav.scroll + i];
        MenuRowTextFrom(live, row, r.caption, sizeof r.caption, r.value, sizeof r.value);
        r.kind = MenuRowKind(row);
        // Compares only the first three characters, so a longer text starting with "n/a" counts as
        // unavailable too.
        r.unavailable = std::strncmp(r.value, "n/a", 3) == 0;
        r.slider = r.kind == 0 && !r.unavailable ? MenuSliderFor(live, row) : -1;
    }
    Copy(view.description, sizeof view.description, MenuRowDescription(RowUnderCursor(nav)));
    Copy(view.hint1, sizeof view.hint1, "Up/Dn move   L/R change   Enter select");
    Copy(view.hint2, sizeof view.hint2, nav.page == 0 ? "Esc, Backspace or ~ to close" : "Esc or Backspace back   ~ close");
    // Looks at the whole page, not just the visible rows, so the note and the panel height it adds
    // do not come and go while scrolling.
    for (int i = 0; i < p.count; ++i) view.reloadNote = view.reloadNote || IsReloadRow(p.rows[i]);
}

int MenuSliderLeft(int panelWidth, float s, int valueWidth, int captionWidth)
{
    auto S = [s](double k) { return ScaledPixels(k, s); };
    // Works from the right edge inward, past the value text. If ScaledPixels leaves sizes
    // unchanged at scale 1, a panel of 860 and a value of 100 give 860 - 14 - 6 - 100 - 64 - 26 =
    // 650.
    const int x = panelWidth - S(14) - S(6) - valueWidth - S(64) - S(26);
    // -1 when the caption would come too close; in that example it may be up to 602 wide.
    return x >= S(16) + S(6) + captionWidth + S(26) ? x : -1;
}

// ---- sizes

float MenuScale(int height)
{
    return OverlayScale(height);
}

int MenuScrollArrowHeight(const MenuView& view, float s)
{
    // Space is reserved if either arrow is needed, and MenuPanelSizeOf counts it twice, so the
    // rows keep their place when one arrow goes away at an end of the list.
    return view.moreAbove || view.moreBelow ? ScaledPixels(16, s) : 0;
}

void MenuPanelSizeOf(const MenuView& view, float s, int& width, int& height)
{
    auto S = [s](double k) { return ScaledPixels(k, s); };
    const int hints = S(40) + (view.hint2[0] ? S(18) : 0) + (view.reloadNote ? S(20) : 0);
    const int description = view.description[0] ? S(46) : 0;
    width = S(860);
    // With unscaled sizes, ten rows, no arrows and all optional lines this is 380 + 10 + 0 + 8 +
    // 58 + 78 + 46 = 580.
    height = view.visible * S(38) + S(10) + 2 * MenuScrollArrowHeight(view, s) + S(8) + S(58) + hints + description;
}

int MenuRowsThatFitIn(int clientHeight, float s)
{
    // With no known window height there is no limit to work out, so the full view is allowed.
    if (clientHeight <= 0) return kMenuViewRows;
    // Measures the tallest case, with description, both hints, reload note and arrows, so that the
    // row count does not depend on which page is shown.
    MenuView dummy{};
    Copy(dummy.description, sizeof dummy.description, "x");
    Copy(dummy.hint1, sizeof dummy.hint1, "x");
    Copy(dummy.hint2, sizeof dummy.hint2, "x");
    dummy.reloadNote = dummy.moreAbove = true;
    int w, h0, h1;
    MenuPanelSizeOf(dummy, s, w, h0);
    // The difference between one row and none is the row height, so a change in MenuPanelSizeOf
    // carries over here.
    dummy.visible = 1;
    MenuPanelSizeOf(dummy, s, w, h1);
    // At a very small scale a row can round to no height, which would divide by zero below.
    if (h1 - h0 <= 0) return kMenuViewRows;
    // With unscaled sizes and a height of 720, 676 - 232 leaves 444 for rows of 38, so 11 fit.
    const int fit = (static_cast<int>(0.94 * clientHeight) - h0) / (h1 - h0);
    // At least four rows are kept, even if the panel then takes more than 94 percent of the
    // window.
    return std::clamp(fit, 4, kMenuViewRows);
}

// ---- hash

uint32_t MenuHashText(uint32_t h, const char* text, size_t maxChars)
{
    for (size_t i = 0; i < maxChars && text[i]; ++i) {
        // One FNV-1a step. The hash comes in as a parameter so that calls can be chained, and the
        // cast stops characters above 127, such as the degree sign, from being sign-extended.
        h ^= static_cast<uint8_t>(text[i]);
        h *= 16777619u;
    }
    return h;
}

uint32_t MenuRedrawHashFrom(const MenuNav& nav, const MenuLive& live, int fit, float s)
{
    char head[64];
    // The scale goes in as the pixel size of 1000 units, so differences too small to move that
    // number do not cause a repaint.
    FormatString(head, sizeof head, "%d|%d|%d|%d|%d|", nav.open ? 1 : 0, nav.page, nav.cursor, fit,
                 ScaledPixels(1000, s));
    const MenuPage& p = MenuPages[nav.page];
    uint32_t h = MenuHashText(kFnvBasis, head);
    h = MenuHashText(h, p.title);
    h = MenuHashText(h, "|");
    for (int i = 0; i < p.count; ++i) {
        char caption[64], value[64];
        MenuRowTextFrom(live, p.rows[i], caption, sizeof caption, value, sizeof value);
        h = MenuHashText(h, caption, 63);
        // The separators keep the parts apart: without them "ab" with "c" and "a" with "bc" would
        // hash alike.
        h = MenuHashText(h, "=");
        h = MenuHashText(h, value, 63);
        h = MenuHashText(h, ";");
    }
    return h;
}

// ---- pixels

void MenuAlphaPass(uint32_t* pixels, int width, int height, float s)
{
    // Rounds the corners, draws the rim and writes premultiplied alpha, the form a layered window
    // with per-pixel alpha expects. It reads the drawn colours and replaces them, so it must run
    // once per drawing: a second pass would darken them again.
    const float r = 16.0f * s;
    const float b = static_cast<float>(ScaledPixels(4, s));
    const float inner = 0.48f * b;
    auto clamp01 = [](float x) { return std::clamp(x, 0.0f, 1.0f); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float right = static_cast<float>(width - 1) - r, bottom = static_cast<float>(height - 1) - r;
            // How far the pixel lies outside the rectangle joining the corner centres; both are 0
            // in the middle of the panel.
            const float tx = fx < r ? r - fx : fx > right ? fx - right : 0.0f;
            const float ty = fy < r ? r - fy : fy > bottom ? fy - bottom : 0.0f;
            float d;
            // The distance inward from the rounded edge, negative outside it. At scale 1 the
            // radius is 16, so the corner pixel 0,0 gets 16 - 22.6 = -6.6 and is cleared below.
            if (tx != 0.0f || ty != 0.0f) d = r - std::sqrt(tx * tx + ty * ty);
            else d = static_cast<float>(std::min(std::min(x, y), std::min(width - 1 - x, height - 1 - y)));
            // Spreads the edge over one pixel: a distance of 0 gives half coverage, 0.5 and more
            // gives full.
            const float c = clamp01(d + 0.5f);
            uint32_t& p = pixels[static_cast<size_t>(y) * width + x];
            if (c == 0.0f) {
                p = 0;
                continue;
            }
            // Each weight is 1 near the edge and falls to 0 across one pixel around its own band's
            // width.
            const float t1 = clamp01(b - d + 0.5f), t2 = clamp01(inner - d + 0.5f);
            const float a = c * 240.0f;
            // Blue first, because the loop takes the pixel's bytes from the lowest up.
            const float rim[3] = {kMenuRim.b, kMenuRim.g, kMenuRim.r};
            uint32_t out = static_cast<uint32_t>(a + 0.5f) << 24;
            for (int k = 0; k < 3; ++k) {
                float col = static_cast<float>(p >> (8 * k) & 0xFF);
                col += (rim[k] - col) * t1;
                col += (rim[k] - col) * t2;
                // Scaling the colour by alpha makes it premultiplied: a full 255 at alpha 240 is
                // stored as 240.
                out |= static_cast<uint32_t>(a * col / 255.0f + 0.5f) << (8 * k);
            }
            p = out;
        }
    }
}

// Indexed by rung 0..4, the multiplier first. The multipliers from rung 1 up must stay inside the
// bands of DrawDistName, or their names turn into numbers.
const DrawDistRung DrawDistRungs[5] = {
    {1.0f, 0, 0, 0, 0}, {2.0f, 0, 0, 1, 1}, {3.5f, 0, 0, 1, 1}, {7.5f, 0, 0, 1, 1}, {15.0f, 0, 0, 1, 1},
};

int32_t DrawDistRungOf(bool drawDistOn, int32_t residencyChoice, float multiplier)
{
    // The order matters: off is rung 0 whatever the multiplier, and without the residency choice
    // the rung is 1 however large the multiplier.
    if (!drawDistOn) return 0;
    if (residencyChoice == 0) return 1;
    // The limits lie halfway between neighbouring rungs, 11.25 being the middle of 7.5 and 15, so
    // a value off the rungs goes to the nearest one: 6 gives rung 3.
    if (multiplier >= 11.25f) return 4;
    if (multiplier >= 5.5f) return 3;
    if (multiplier >= 2.75f) return 2;
    return 1;
}

void DrawDistRowText(const MenuLive& v, char* out, size_t size)
{
    if (!v.drawDistOn) {
        // Switched off but with the whole map still resident, the row says that a level reload is
        // due.
        FormatString(out, size, "%s", v.wholeMapResident ? "Vanilla (Reload Level)" : "Vanilla");
        return;
    }
    // Without the residency choice the rung names do not apply, so the plain multiplier is shown,
    // such as "2.0x".
    const char* name = v.residencyChoice == 0 ? nullptr : DrawDistName(v.drawDistMult);
    if (!name) {
        FormatString(out, size, "%.1fx", static_cast<double>(v.drawDistMult));
        return;
    }
    // Only the first matching suffix is shown, so the order is a ranking: a map mod's limit, then
    // a needed restart, then a level reload, then the cap, and last the plain remark on wide
    // gates.
    if (v.zoneGateRadius > 0 && v.zoneWideForeign)
        FormatString(out, size, "%s (Map Mod: 3x Only)", name);
    else if (!v.canResideWholeMap || (v.drawGateChoice > 0 && !v.drawGateArmed) ||
             (v.zoneGateRadius > 0 && !v.zoneLeadAvailable))
        FormatString(out, size, "%s (Restart Needed)", name);
    else if ((v.residencyChoice != 0) != v.wholeMapResident)
        FormatString(out, size, "%s (Reload Level)", name);
    else if (v.drawDistCapped)
        FormatString(out, size, "%s (Capped)", name);
    else if (v.zoneGateRadius > 0)
        FormatString(out, size, "%s (Wide Gates)", name);
    else
        FormatString(out, size, "%s", name);
}
