/*
 * Turns save bytes, slot names and completion figures handed in by the caller into verdicts,
 * keeping no state and writing nothing back. The save readers and completion tests tell whether a
 * car is earned; the binding rules tell whether its slot may be filled. DecideSync takes such
 * answers as plain flags and names at most one action on the reward.
 */
#include "gameplay/cars_core.h"

#include <cstring>

namespace cars {

namespace {

const uint8_t* LevelRecord(const uint8_t* save, size_t level)
{
    return save + level * kLevelRecordBytes;
}

int32_t I32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

bool NameIs(const char* name, const char* want)
{
    return name && want && strncmp(name, want, kNameChars) == 0;
}

bool SlotFree(const char* name)
{
    return !name || name[0] == '\0' || NameIs(name, "NULL");
}

int CarInTable(const uint8_t* save, const char* car)
{
    uint32_t count;
    memcpy(&count, save + kCarCountAt, 4);
    // The bound keeps the loop inside the table: 60 records of 24 bytes end at 0x5A0, exactly
    // where the count itself lies.
    if (count > kCarTableMax) return -1;
    for (uint32_t i = 0; i < count; ++i)
        if (NameIs(reinterpret_cast<const char*>(save + kCarTable + i * kCarBytes), car)) return 1;
    return 0;
}

int MissionDone(const uint8_t* save, int level, const char* mission)
{
    if (level < 1 || level > static_cast<int>(kLevelCount)) return -1;
    const uint8_t* missions = LevelRecord(save, static_cast<size_t>(level - 1)) + kMissionsInRecord;
    for (size_t i = 0; i < kMissionCount; ++i) {
        const uint8_t* m = missions + i * kMissionBytes;
        if (NameIs(reinterpret_cast<const char*>(m), mission)) return m[kMissionDone];
    }
    return -1;
}

RaceTally CountRaces(const uint8_t* save)
{
    RaceTally t{0, 0, false};
    for (size_t level = 0; level < kLevelCount; ++level) {
        const uint8_t* record = LevelRecord(save, level);
        for (size_t r = 0; r < kRaceCount; ++r) {
            const uint8_t done = record[kRacesInRecord + r * kRaceBytes + kRaceDone];
            // A byte of 2 marks the tally bad and is not counted as won.
            if (done > 1) t.bad = true;
            t.won += done == 1;
        }
        const int32_t wager = I32(record + kWagerInRecord);
        if (wager < -1) t.bad = true;
        t.wagers += wager >= 0;
    }
    return t;
}

Binding DecideSpareBinding(const Slots& s, const char* car)
{
    if (!s.readable || SlotFree(s.k)) return Binding::Wait;
    // Tested before the free slots: once the car sits in G, G is no longer free and the last line
    // would call it Taken.
    if (NameIs(s.g, car)) return Binding::Bound;
    if (SlotFree(s.f) && SlotFree(s.g)) return Binding::Add;
    return Binding::Taken;
}

Binding DecideCardsBinding(const Slots& s, const char* car)
{
    if (!s.readable || SlotFree(s.k)) return Binding::Wait;
    if (NameIs(s.f, car)) return Binding::Bound;
    if (SlotFree(s.f)) return Binding::Add;
    return Binding::Taken;
}

int PictureVerdict(int found, bool modelsModOn)
{
    return found >= 2 || modelsModOn ? 1 : 0;
}

float CompletionFigure(float raw)
{
    // NaN fails both tests.
    return raw >= 0.0f && raw <= 100.5f ? raw : -1.0f;
}

bool CompletionEarns(float figure)
{
    return figure > 99.999f;
}

bool CompletionWorthLogging(float figure, float lastLogged)
{
    if (figure < 0.0f) return false;
    const float moved = figure > lastLogged ? figure - lastLogged : lastLogged - figure;
    return moved > 0.05f;
}

SyncOut DecideSync(const SyncIn& in)
{
    SyncOut out{-1, SyncAction::None};
    const int32_t kind = in.switchOn ? kBoothCar : 0;
    if (in.kind != kind) out.kind = kind;
    if (in.switchOn && in.condition) {
        if (!in.unlocked) out.action = in.inTable ? SyncAction::SetByte : SyncAction::CallUnlock;
    } else if (in.unlocked && in.mayLock) {
        // Reached when the switch is off or the car is not earned; without mayLock an unlocked
        // reward stays as it is.
        out.action = SyncAction::Lock;
    }
    return out;
}

bool TickDue(uint32_t now, uint32_t last, bool actedBefore)
{
    // Unsigned subtraction survives the counter's wrap: last 0xFFFFFF00 and now 0x100 differ by
    // 512, so the tick is due.
    return !actedBefore || now - last >= 500;
}

}  // namespace cars
