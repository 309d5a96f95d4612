#include "population/traffic_drivers_core.h"

#include <cstring>

#include "core/name_compare.h"

const TrafficDriverEntry kTrafficDrivers[kTrafficDriverRows] = {
    {"cBone", "bum", nullptr, "rednk2", "male6"},
    {"cCube", "sail3", nullptr, "sail4", "const1"},
    {"elect_v", "drummet", nullptr, "eld", "fem2"},
    {"cVan", "mobstr", nullptr, "busm1", "male4"},
    {"cFuzzbrau", "farmr1", nullptr, "const1", "const2"},
    {"cSedan", "dugray", nullptr, "skeev", "grift"},
    {"cFire_v", "tibo", nullptr, "dorn", "const1"},
    {"dunvi_v", "dunvik", nullptr, "rednk1", "farmr1"},
    {"cNerd", "wendham", nullptr, "digsby", "boy1"},
    {"cDonut", "brannt", nullptr, "dovan", "ozz"},
    {"lorek_v", "lkp", nullptr, "digsby", "wendham"},
    {"cCurator", "digsby", nullptr, "ormsby", "olady1"},
    {"wspn_v", "waspino", nullptr, "bozwel", "teen"},
    {"cCola", "male2", nullptr, "male1", "male5"},
    {"krell_v", "krell", nullptr, "skeev", "dugray"},
    {"famil_v", "dovan", "tovia", "hessa", "ditha"},
    {"snowb_v", "lushby", nullptr, "obb", "dorn"},
    {"honor_v", "kesh", "wendham", "pibble", "boy1"},
    {"oldwn_v", "oldwin", nullptr, "ormsby", "olady1"},
    {"mrdri_v", "dovan", "lushby", "const2", "rednk1"},
    {"cLimo", "busm2", nullptr, "busm1", "male2"},
    {"pell_v", "pell", "girl2", "tovia", "wendham"},
    {"rumb_v", "rumb", nullptr, "teen", "lushby"},
    {"bookb_v", "eld", nullptr, "ormsby", "olady1"},
    {"tovia_v", "tovia", "ditha", "hessa", "olady1"},
    {"greli_v", "grelik", nullptr, "dunvik", "dalquin"},
    {"bozwe_v", "bozwel", nullptr, "waspino", "teen"},
    {"cKlimo", "tully", nullptr, "ozz", "busm2"},
    {"zeb_v", "zeb", "farmr1", "obb", "drummet"},
    {"zapek_v", "zapek", nullptr, "digsby", "drummet"},
    {"cardov_v", "dovan", "obb", "captain", "lushby"},
    {"kesh_v", "kesh", "hurlo", "boy4", "boy2"},
    {"scorp_v", "mobstr", nullptr, "krell", "dugray"},
    {"vaxel_v", "vaxel", nullptr, "ormsby", "olady1"},
    {"cArmor", "const1", nullptr, "ozz", "tully"},
    {"dalqu_v", "dalquin", nullptr, "grelik", "eld"},
    {"dovan_v", "dovan", "dorn", "tibo", "lushby"},
    {"lanwi_v", "lanwicke", nullptr, "busm1", "busm2"},
};

const BoundCharacter kBound[kBoundCharacters] = {
    {"lanwicke", "lanwi_v"},
    {"lkp", "lorek_v"},
    {"pell", "pell_v"},
    {"bozwel", "bozwe_v"},
};

const char* const kTownsfolk[kTownsfolkCount] = {
    "male1", "male2", "male3", "male4", "male5", "male6", "fem1",   "fem2",   "fem3",   "fem4",
    "busm1", "busm2", "busw1", "const1", "const2", "farmr1", "rednk1", "rednk2", "joger1", "joger2",
    "sail1", "sail2", "sail3", "sail4", "olady1", "olady2", "olady3", "bum",   "teen",   "mobstr",
};

namespace {

const char* const kProtagonists[7] = {"dovan", "kesh", "pell", "tovia", "zeb", "kesh", "dovan"};

bool Same(const char* a, const char* b)
{
    return a && b && SameNameNoCase(a, b);
}

}  // namespace

const TrafficDriverEntry* FindTrafficDriverRow(const char* carModel)
{
    if (!carModel || !carModel[0]) return nullptr;
    for (const TrafficDriverEntry& row : kTrafficDrivers)
        if (Same(row.car, carModel)) return &row;
    return nullptr;
}

bool IsTownsfolkName(const char* name)
{
    for (const char* t : kTownsfolk)
        if (Same(t, name)) return true;
    return false;
}

const char* ProtagonistOf(int32_t level)
{
    return level >= 1 && level <= 7 ? kProtagonists[level - 1] : nullptr;
}

uint32_t CharacterNameHash(const char* name)
{
    uint32_t h = 0;
    for (const char* p = name; p && *p; ++p) h = (h * 65599u) ^ static_cast<uint8_t>(*p);
    return h;
}

const char* OwnDriverForRow(const TrafficDriverEntry* row, int32_t level, int32_t slotsInUse,
                            bool (*ambientPlaced)(void* context, const char* name), void* context)
{
    if (slotsInUse >= kCharacterSlotsNearlyFull || !row) return nullptr;
    const char* name = row->own;
    if (Same(name, ProtagonistOf(level))) name = row->secondOwn;
    if (!name) return nullptr;
    if (ambientPlaced && ambientPlaced(context, name)) {
        const char* second = row->secondOwn;
        if (!second || Same(second, name) || ambientPlaced(context, second)) return nullptr;
        return second;
    }
    return name;
}

int DriverCandidates(const TrafficDriverEntry& row, int32_t level, const char** out, int max)
{
    int n = 0;
    const auto add = [&](const char* name) {
        if (!name || n >= max) return;
        for (int i = 0; i < n; ++i)
            if (Same(out[i], name)) return;
        out[n++] = name;
    };
    add(Same(row.own, ProtagonistOf(level)) && row.secondOwn ? row.secondOwn : row.own);
    add(row.secondOwn);
    add(row.substituteA);
    add(row.substituteB);
    for (const char* t : kTownsfolk) add(t);
    return n;
}

namespace {

bool Remembered(char (*names)[kDriverName], int count, const char* name)
{
    for (int i = 0; i < count; ++i)
        if (Same(names[i], name)) return true;
    return false;
}

// Notes the name once; true the first time (while there is room).
bool RememberOnce(char (*names)[kDriverName], int* count, int most, const char* name)
{
    if (Remembered(names, *count, name) || *count >= most) return false;
    strncpy(names[*count], name, kDriverName - 1);
    names[*count][kDriverName - 1] = '\0';
    ++*count;
    return true;
}

void AddLog(DriverPick& p, DriverLog kind, const char* name, int32_t nearCount = 0, int32_t oursCount = 0)
{
    if (p.logCount < kPickLogLines) p.logs[p.logCount++] = {kind, name, nearCount, oursCount};
}

// The reason a candidate cannot drive the car, or null when it can.
const char* Refusal(DriverPickState& st, const DriverWorld& w, int32_t slot, const char* carModel, const char* name,
                    DriverPick& p)
{
    if (Same(name, ProtagonistOf(w.level))) return "is the character you are playing";
    for (const BoundCharacter& b : kBound)
        if (Same(b.character, name) && !Same(b.car, carModel)) return "is bound to a different car";
    if (w.pinTrafficPriority) {
        if ((w.pinnedOnFoot && w.pinnedOnFoot(w.context, name)) || (w.placedOnFoot && w.placedOnFoot(w.context, name))) {
            if (RememberOnce(st.pinnedLogged, &st.pinnedCount, kPinnedNamesLogged, name)) AddLog(p, DriverLog::Pinned, name);
            return "is placed on foot on this level";
        }
    }
    if (w.presenceVeto) {
        const bool exempt = w.driverKeep && IsTownsfolkName(name);
        if (exempt) {
            ++st.townsfolkExempt;
        } else if (w.liveNamesSeen) {
            const int32_t near = w.liveNear ? w.liveNear(w.context, name) : 0;
            const int32_t ours = w.ours ? w.ours(w.context, name) : 0;
            if (near > ours) {
                ++st.vetoOnScreen;
                if (RememberOnce(st.vetoLogged, &st.vetoCount, kVetoNamesLogged, name))
                    AddLog(p, DriverLog::Veto, name, near, ours);
                return "is already on screen";
            }
        } else if (w.vetoInZone && w.presenceGateArmed && w.loadedInZone && w.loadedInZone(w.context, name)) {
            ++st.vetoLoadedInZone;
            return "is already on screen";
        }
    }
    if (w.drivingOther && w.drivingOther(w.context, name, slot)) return "is already driving another car";
    if (w.presenceVeto && w.presenceGateArmed && !(w.loaded && w.loaded(w.context, name)) &&
        w.freeLoadSlots < kLoadSlotsLow) {
        ++st.vetoLoadBudget;
        return "was held back - load table nearly full";
    }
    return nullptr;
}

}  // namespace

DriverPick PickTrafficDriverFor(DriverPickState& st, const DriverWorld& w, int32_t slot, const char* carModel,
                                int32_t failed)
{
    DriverPick p;
    const TrafficDriverEntry* row = FindTrafficDriverRow(carModel);
    if (!row) return p;
    if (failed == 0) st.firstReason[0] = '\0';
    const char* candidates[4 + kTownsfolkCount];
    const int n = DriverCandidates(*row, w.level, candidates, 4 + kTownsfolkCount);
    int32_t passed = 0;
    for (int i = 0; i < n; ++i) {
        const char* name = candidates[i];
        const char* why = Refusal(st, w, slot, carModel, name, p);
        if (!why && passed < failed) {
            ++passed;
            why = "was dropped by an earlier failed add";
        }
        if (why) {
            if (i == 0 && !st.firstReason[0]) {
                strncpy(st.firstReason, why, sizeof st.firstReason - 1);
                st.firstReason[sizeof st.firstReason - 1] = '\0';
            }
            continue;
        }
        p.name = name;
        p.own = i == 0;
        ++(p.own ? st.own : st.substitutes);
        p.forced = w.presenceVeto && w.suppressed && w.suppressed(w.context, name);
        return p;
    }
    return p;
}

// ---- the sweep's states

bool DriverSweepDue(bool ranBefore, uint32_t lastRun, uint32_t now)
{
    return !ranBefore || now - lastRun >= kSweepEveryMs;
}

SweepSpan DriverSweepSpan(int32_t pool)
{
    const int32_t n = pool < 0 ? 0 : pool > kSweepSlots ? kSweepSlots : pool;
    return {n, n < kSweepLookMax ? n : kSweepLookMax};
}

bool DriverLoaderBusy(bool busyNow, uint32_t busyTick, uint32_t now)
{
    return busyNow || (busyTick != 0 && now - busyTick < kLoaderBusyWithinMs);
}

bool DeferredLineDue(bool loggedBefore, uint32_t lastLine, uint32_t now)
{
    return !loggedBefore || now - lastLine >= kDeferredLineEveryMs;
}

SeatStep NextSeatStep(const DriverSlotState& s, const SeatFacts& f, uint32_t now)
{
    bool refresh = false;
    if (f.hasDriver && f.fieldIsPick) {
        // Seated already: again only when the seat is old, or the character's model is in and
        // the seat a moment old (the host may have seated him before the model was there).
        const bool seatTick = s.state >= 2;
        const uint32_t age = seatTick ? now - s.state : 0;
        refresh = seatTick && (age > kRefreshAfterMs || (f.presenceGate && f.pickLoaded && age > kLoadedRefreshAfterMs));
        if (!refresh) return SeatStep::Nothing;
    } else if (!f.hasDriver && s.state == 1) {
        return SeatStep::Nothing;  // given up, or done and the host took him out
    }
    if (f.loaderBusy) return SeatStep::Deferred;
    return refresh ? SeatStep::Refresh : SeatStep::Seat;
}

SeatOutcome AfterSetupDriver(DriverSlotState& s, bool seated, bool refresh, uint32_t now)
{
    if (!seated) {
        ++s.failed;
        if (s.failed < kFailedAddsMax) return SeatOutcome::Failed;
        s.state = 1;
        return SeatOutcome::GaveUp;
    }
    if (refresh) {
        s.state = 1;
        return SeatOutcome::Refreshed;
    }
    s.state = now < 2 ? 2 : now;
    return SeatOutcome::Seated;
}

void RememberDropped(DroppedDrivers& d, const char* name, uint32_t now)
{
    if (!name || !name[0]) return;
    strncpy(d.name[d.next], name, kDriverName - 1);
    d.name[d.next][kDriverName - 1] = '\0';
    d.expiry[d.next] = now + kDroppedForMs;
    d.next = (d.next + 1) % kDroppedMax;
}

bool DroppedRecently(const DroppedDrivers& d, const char* name, uint32_t now)
{
    for (int i = 0; i < kDroppedMax; ++i)
        if (d.name[i][0] && Same(d.name[i], name) && static_cast<int32_t>(d.expiry[i] - now) > 0) return true;
    return false;
}
