/*
 * Works without changing state, so its functions can be called in any order. One table of expected
 * rows serves both checks of the host's conversation table: names and flags row by row, then the
 * flagged rows' keys, rebuilt with the same hash that serves each style's suffix. The rest turns
 * settings, tick counts and file text into plain answers.
 */
#include "gameplay/tutorial_voice_core.h"

#include <cstring>

namespace {

const char* const kStyleNames[kTutorialStyleCount] = {"Keyboard & Mouse", "Xbox", "PS2", "GameCube"};
const char* const kStyleSuffixes[kTutorialStyleCount] = {"", "xbx", "ps2", "ngc"};

const char kDisableTutorials[] = "disabletutorials=";
const char kController1[] = "#Controller1";

// The first place of `what` in text[0..size); size when it is not there.
size_t Find(const char* text, size_t size, const char* what)
{
    const size_t n = strlen(what);
    for (size_t i = 0; i + n <= size; ++i)
        if (memcmp(text + i, what, n) == 0) return i;
    return size;
}

}  // namespace

// The position is the row number, so the order matters; "unknown" stands at both 14 and 19, and a
// name alone does not identify a row.
const TutorialRowExpected kTutorialRowsExpected[kTutorialRows] = {
    {"camera", false},   {"bonus", false},  {"start", true},    {"drive", true},     {"traffic", false},
    {"gag", false},      {"race", false},   {"card", false},    {"coin", false},     {"reward", true},
    {"outcar", true},    {"break", true},   {"broken", false},  {"interior", true},  {"unknown", false},
    {"damaged", false},  {"Nub", false},    {"wrench", false},  {"incar", true},     {"unknown", false},
    {"timetrial", false},
};

const char* TutorialStyleName(int style)
{
    return style >= 0 && style < kTutorialStyleCount ? kStyleNames[style] : kStyleNames[0];
}

const char* TutorialStyleSuffix(int style)
{
    return style >= 0 && style < kTutorialStyleCount ? kStyleSuffixes[style] : kStyleSuffixes[0];
}

int ClampTutorialStyle(int style)
{
    // Style 4 becomes 3 here, while the two lookups above fall back to style 0 for it.
    return style < 0 ? 0 : style >= kTutorialStyleCount ? kTutorialStyleCount - 1 : style;
}

int32_t ConversationKey(const char* name, const char* suffix)
{
    uint32_t h = 0;
    // A null part counts as empty. Nothing separates the parts: "a" with "b" gives 97 * 31 + 98 =
    // 3105, as "ab" alone does.
    for (const char* p : {name, suffix})
        for (; p && *p; ++p) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return static_cast<int32_t>(h);
}

bool TutorialRowMatches(int row, const char* name, uint8_t flag)
{
    if (row < 0 || row >= kTutorialRows || !name) return false;
    const TutorialRowExpected& e = kTutorialRowsExpected[row];
    return strcmp(name, e.name) == 0 && (flag != 0) == e.flagged;
}

TutorialKeyCheck CheckRetailTutorialKeys(const int32_t* keys)
{
    for (int i = 0; i < kTutorialRows; ++i) {
        if (!kTutorialRowsExpected[i].flagged) continue;
        const int32_t expected = ConversationKey(kTutorialRowsExpected[i].name, "xbx");
        if (keys[i] != expected) return {i, keys[i], expected};
    }
    return {-1, 0, 0};
}

bool TutorialTipHasRecording(uint32_t tip)
{
    return tip <= 20 && tip != 11 && tip != 14 && tip != 19;
}

uint32_t TutorialAcceptDelayMs(float setting)
{
    if (setting < 0) return 30000;
    const float ms = setting * 1000.0f;
    // The limit is tested before the cast, because converting a float too large for the integer is
    // undefined.
    return ms >= 30000.0f ? 30000u : static_cast<uint32_t>(ms);
}

bool TutorialAcceptDue(uint32_t nowMs, uint32_t requestedMs, uint32_t delayMs)
{
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    return nowMs - requestedMs >= delayMs;
}

QuorbellIniVerdict SwitchQuorbellTutorialsOn(const char* text, size_t size, std::string* out)
{
    if (!text || size == 0 || size >= kQuorbellIniReadMax) return QuorbellIniVerdict::Unreadable;
    const size_t line = Find(text, size, kDisableTutorials);
    const size_t controller = Find(text, size, kController1);
    // Without "#Controller1" its position is size, so a setting found anywhere counts.
    if (line == size || controller < line) return QuorbellIniVerdict::NoLine;
    const size_t value = line + sizeof kDisableTutorials - 1;
    if (size - value < 3 || memcmp(text + value, "yes", 3) != 0) return QuorbellIniVerdict::AlreadyOn;
    out->assign(text, value);
    out->append("no");
    out->append(text + value + 3, size - value - 3);
    return QuorbellIniVerdict::Switched;
}
