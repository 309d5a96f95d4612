// Bonus mission replay's rules: see bonus_replay_core.h.
#include "gameplay/bonus_replay_core.h"

#include <cstring>

#include "core/name_compare.h"

// Holds the rules for replaying a level's bonus mission, as functions that keep no state: the
// caller passes in the pending choice, its level and its time on each call. BonusZoneSurgery alone
// writes to the caller's memory; the others return a decision. It takes the table row for the
// level index and pairs names by length, so the length of an entry here settles which of the
// list's names it can replace.
const char* const BonusFirstZones[kBonusLevels][kBonusFirstZoneMax] = {
    {"l1z7.p3d", "l1r6.p3d", "l1r7.p3d", nullptr, nullptr},
    {"l2z3.p3d", "l2r2.p3d", "l2r3.p3d", nullptr, nullptr},
    {"l3z1.p3d", "l3r1.p3d", "l3z2.p3d", "l3r5.p3d", "l3r5_dam.p3d"},
    {"l4r7.p3d", "l4z1.p3d", "l4r1.p3d", nullptr, nullptr},
    {"l5z1.p3d", "l5r4.p3d", "l5r1.p3d", nullptr, nullptr},
    {"l6r1.p3d", "l6z1.p3d", "l6z2.p3d", nullptr, nullptr},
    {"l7z2.p3d", "l7r1.p3d", "l7r2.p3d", nullptr, nullptr},
};

BonusZoneOutcome BonusZoneSurgery(char* list, size_t length, int level)
{
    BonusZoneOutcome out{};
    if (!list || length < kBonusZoneListMin || level < 0 || level >= kBonusLevels) return out;
    // The names: runs of characters up to a NUL, over the first length - 1 bytes.
    char* names[kBonusZoneNamesMax];
    size_t lengths[kBonusZoneNamesMax];
    // The last byte is neither read nor written, so a name running up to it ends there.
    const size_t scan = length - 1;
    for (size_t i = 0; i < scan && out.names < kBonusZoneNamesMax;) {
        if (!list[i]) {
            ++i;
            continue;
        }
        size_t n = 0;
        while (i + n < scan && list[i + n]) ++n;
        names[out.names] = list + i;
        lengths[out.names] = n;
        ++out.names;
        i += n;
    }
    // Index 0 expects "l1". On a mismatch the list stays untouched and looked stays false, though
    // names already holds the count.
    if (!out.names || lengths[0] < 2 || names[0][0] != 'l' || names[0][1] != static_cast<char>('1' + level))
        return out;
    out.looked = true;
    const char* const* row = BonusFirstZones[level];
    bool used[kBonusFirstZoneMax] = {};
    bool kept[kBonusZoneNamesMax] = {};
    const auto sameName = [](const char* name, size_t n, const char* bonus) {
        return strlen(bonus) == n && SameNameNoCase(name, bonus, n);
    };
    // Matches are claimed for the whole list before anything is replaced. In one pass, "l1z1.p3d"
    // could take "l1z7.p3d" although the list already holds it further on.
    for (int k = 0; k < out.names; ++k)
        for (int b = 0; b < kBonusFirstZoneMax && row[b]; ++b)
            if (!used[b] && sameName(names[k], lengths[k], row[b])) {
                used[b] = kept[k] = true;
                break;
            }
    for (int k = 0; k < out.names; ++k) {
        if (kept[k]) continue;
        const char* name = names[k];
        const size_t n = lengths[k];
        bool p3d = false;
        for (size_t j = 0; j + 4 <= n; ++j) p3d |= memcmp(name + j, ".p3d", 4) == 0;
        if (!p3d || (n >= 3 && name[2] == 'i')) continue;
        for (int b = 0; b < kBonusFirstZoneMax && row[b]; ++b) {
            // Equal length keeps every NUL in place: the 12 characters of "l3r5_dam.p3d" fit only
            // a 12-character name. A name with no unused match stays as it is.
            if (used[b] || strlen(row[b]) != n) continue;
            // Each name swaps at most once, so swapCount cannot pass kBonusZoneNamesMax.
            BonusZoneSwap& s = out.swaps[out.swapCount++];
            const size_t keep = n < sizeof s.from - 1 ? n : sizeof s.from - 1;
            // The old name is saved, cut to 31 characters, before the copy below overwrites it.
            memcpy(s.from, name, keep);
            s.from[keep] = 0;
            s.to = row[b];
            memcpy(names[k], row[b], n);
            used[b] = true;
            break;
        }
    }
    return out;
}

float BonusSpotTurn(int level)
{
    if (level == 1) return 3.14159265f;
    if (level == 5) return 3.8397245f;
    return 0.0f;
}

BonusSetInfoDecision DecideBonusSetInfo(bool enabled, uint8_t completed, bool pending, int levelBeingSet,
                                        int chosenLevel)
{
    // Any answer other than exactly 1 goes back unchanged.
    if (enabled && completed == 1 && pending && levelBeingSet == chosenLevel) return {0, true};
    return {completed, false};
}

BonusUpdate DecideBonusUpdate(bool isBonusMission, bool placed, bool freeRoam)
{
    if (isBonusMission) return BonusUpdate::BonusStarting;
    // Tested before freeRoam, so a free-roam start without the character still ends the replay.
    if (!placed) return BonusUpdate::Finished;
    if (freeRoam) return BonusUpdate::FreeRoamStart;
    return BonusUpdate::StoryStarting;
}

bool BonusChoiceExpired(uint32_t nowMs, uint32_t choiceMs)
{
    // Unsigned subtraction survives the wrap: 0xFFFFFF00 to 0x100 gives 512 ms. An age of exactly
    // 180000 is kept.
    return nowMs - choiceMs > kBonusChoiceLifeMs;
}

MissionSelectRow MissionSelectRowKind(int level, int row)
{
    if (row == 7) return level == 0 ? MissionSelectRow::Tutorial : MissionSelectRow::Bonus;
    if (row == 8 && level == 0) return MissionSelectRow::Bonus;
    return MissionSelectRow::None;
}

MissionSelectPick DecideMissionSelectPick(MissionSelectRow kind, bool bonusDone, bool chosen, bool tutorialDone)
{
    switch (kind) {
    case MissionSelectRow::Bonus: return bonusDone && chosen ? MissionSelectPick::BonusReplay : MissionSelectPick::BonusRefused;
    case MissionSelectRow::Tutorial: return tutorialDone ? MissionSelectPick::Tutorial : MissionSelectPick::TutorialRefused;
    case MissionSelectRow::None: break;
    }
    return MissionSelectPick::Empty;
}

// Visibility ignores whether the choice succeeds, so a visible bonus row can still be refused by
// DecideMissionSelectPick.
bool MissionSelectRowVisible(MissionSelectRow kind, bool enabled, bool bonusDone, bool tutorialDone)
{
    if (!enabled) return false;
    if (kind == MissionSelectRow::Bonus) return bonusDone;
    if (kind == MissionSelectRow::Tutorial) return tutorialDone;
    return false;
}
