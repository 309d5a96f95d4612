// The junction fixes' rules: see the header. No Windows header; built into the DLL and
// natively for the tests.
#include "population/traffic_junctions_core.h"

#include <cmath>
#include <cstring>

#include "core/name_compare.h"

// The front and back reach of each model the host drives as traffic or as a character's car,
// measured from the models' own extents.
const CarReach kCarReach[kCarReachCount] = {
    {"ambul", 2.31f, 3.19f},
    {"zeb_v", 2.79f, 2.57f},
    {"atv_v", 1.06f, 1.12f},
    {"kesh_v", 2.67f, 2.65f},
    {"wspn_v", 2.74f, 2.95f},
    {"bookb_v", 2.44f, 2.41f},
    {"vaxel_v", 2.18f, 2.02f},
    {"vaxelarm", 2.79f, 2.76f},
    {"cardov_v", 2.4f, 2.92f},
    {"cArmor", 2.74f, 2.79f},
    {"cBlkesh", 2.67f, 2.64f},
    {"cBone", 2.88f, 3.87f},
    {"cCellA", 2.57f, 2.7f},
    {"cCellB", 2.57f, 2.7f},
    {"cCellC", 2.57f, 2.7f},
    {"cCellD", 2.57f, 2.7f},
    {"cCola", 3.2f, 4.21f},
    {"cCube", 2.88f, 3.87f},
    {"cCurator", 2.6f, 2.93f},
    {"cDonut", 2.37f, 1.85f},
    {"cFuzzbrau", 2.91f, 4.0f},
    {"cFire_v", 4.78f, 5.68f},
    {"cHears", 2.52f, 2.89f},
    {"cKlimo", 2.5f, 2.65f},
    {"dunvi_v", 2.21f, 2.77f},
    {"cLimo", 3.72f, 3.98f},
    {"cMilk", 2.57f, 2.03f},
    {"cNerd", 2.54f, 2.46f},
    {"cNonup", 2.96f, 2.04f},
    {"coffin", 1.86f, 1.47f},
    {"lorek_v", 2.46f, 2.56f},
    {"compactA", 2.21f, 2.15f},
    {"cPolice", 2.48f, 2.87f},
    {"cSedan", 2.65f, 2.43f},
    {"cVan", 2.35f, 2.41f},
    {"dune_v", 0.8f, 0.73f},
    {"elect_v", 2.69f, 2.57f},
    {"famil_v", 2.39f, 3.03f},
    {"fishtruc", 2.27f, 2.3f},
    {"fone_v", 2.18f, 3.13f},
    {"zapek_v", 2.69f, 2.4f},
    {"garbage", 3.31f, 3.59f},
    {"glastruc", 2.76f, 3.48f},
    {"oldwn_v", 1.88f, 1.82f},
    {"oldwR_v", 2.37f, 1.84f},
    {"hallo", 2.4f, 3.38f},
    {"hbike_v", 1.69f, 1.14f},
    {"dovan_v", 2.52f, 2.72f},
    {"honor_v", 2.6f, 2.36f},
    {"huskA", 2.19f, 1.95f},
    {"hype_v", 2.71f, 3.31f},
    {"icecream", 2.91f, 1.77f},
    {"IStruck", 2.89f, 3.7f},
    {"knigh_v", 3.09f, 2.51f},
    {"bozwe_v", 1.93f, 1.88f},
    {"pell_v", 2.53f, 2.47f},
    {"tovia_v", 2.51f, 2.48f},
    {"minivanA", 2.02f, 2.98f},
    {"obb_v", 2.49f, 2.74f},
    {"mono_v", 2.81f, 3.06f},
    {"mrdri_v", 2.6f, 2.28f},
    {"nuctruck", 2.76f, 2.68f},
    {"oblit_v", 2.93f, 2.69f},
    {"rumb_v", 3.53f, 3.41f},
    {"pickupA", 2.69f, 2.7f},
    {"pizza", 2.18f, 2.34f},
    {"snowb_v", 3.26f, 3.33f},
    {"redbrick", 0.91f, 1.44f},
    {"rocke_v", 3.75f, 3.76f},
    {"schoolbu", 2.32f, 3.33f},
    {"scorp_v", 2.42f, 2.2f},
    {"sedanA", 2.0f, 3.15f},
    {"sedanB", 2.37f, 3.2f},
    {"ship", 1.7f, 1.6f},
    {"dalqu_v", 2.36f, 2.58f},
    {"lanwi_v", 3.09f, 3.21f},
    {"krell_v", 2.62f, 2.73f},
    {"sportsA", 2.52f, 2.69f},
    {"sportsB", 2.38f, 2.58f},
    {"SUVA", 1.85f, 3.05f},
    {"taxiA", 2.11f, 3.29f},
    {"tt", 2.16f, 1.84f},
    {"votetruc", 3.08f, 3.81f},
    {"wagonA", 2.0f, 3.15f},
    {"brann_v", 2.48f, 2.87f},
    {"greli_v", 1.61f, 2.67f},
    {"witchcar", 1.02f, 1.36f},
    {"zombi_v", 2.03f, 2.6f},
};

// The table is walked from the top and the first id equal to the name, case aside, gives the row.
// Null and empty names give -1, the same answer as an unlisted model, which FrontOf and BackOf
// turn into 2.5 m.
int FindCarReach(const char* name)
{
    if (!name || !name[0]) return -1;
    for (int i = 0; i < kCarReachCount; ++i)
        if (SameNameNoCase(name, kCarReach[i].id)) return i;
    return -1;
}

// The cache is direct-mapped: a pointer has one possible entry, and a new name there overwrites
// the old one. Pointers 0x400 apart collide, so 0x12340 and 0x12740 both land in slot 52 and evict
// each other in turn.
int LookUpCarReach(CarReachCache& cache, uint32_t namePointer, const char* name)
{
    if (!name) return -1;
    CarReachCacheEntry& e = cache.entries[CarReachCacheSlot(namePointer)];
    // Unused entries hold pointer 0, so a zero pointer must not count as a hit. The text is
    // compared as well because the same address can hold another name later.
    if (e.pointer == namePointer && namePointer != 0 && std::strncmp(e.name, name, kCarReachCacheName) == 0) {
        ++cache.hits;
        return e.row;
    }
    ++cache.misses;
    const int row = FindCarReach(name);
    // A result of -1 is stored too, so an unlisted model costs one table scan and not one on every
    // call.
    e.pointer = namePointer;
    e.row = row;
    // A name longer than the entry keeps its first 16 characters, unterminated, which the
    // strncmp above compares as they stand.
    std::strncpy(e.name, name, kCarReachCacheName);
    return row;
}

namespace {

float FrontOf(int row)
{
    return row >= 0 && row < kCarReachCount ? kCarReach[row].front : kUnlistedReach;
}

float BackOf(int row)
{
    return row >= 0 && row < kCarReachCount ? kCarReach[row].back : kUnlistedReach;
}

}  // namespace

// The length returned depends on the two rows and the nudge alone; d2 feeds only the statistics. A
// nudged pair is counted as a call and then leaves at once, so it touches neither the gaps nor the
// long-pair count.
float FollowPairLength(FollowStats& stats, int follower, int ahead, float d2, bool nudged)
{
    ++stats.calls;
    if (nudged) return kNudgedPair;
    const float e = FrontOf(follower);
    const float g = BackOf(ahead);
    // The range is written as a negated test so that a NaN, which fails both compares, is counted
    // as unusable too. The upper bound is 500 m squared.
    if (!(d2 >= 0.0f && d2 <= kUsableD2Max)) {
        ++stats.unusable;
    } else if (ahead >= 0 && ahead < kFollowModels) {
        FollowModelStats& m = stats.byAhead[ahead];
        // The square root gives the distance between centres, and taking off both reaches leaves
        // the space between bumpers. At d2 = 100, an "ambul" (front 2.31) behind a "cVan" (back
        // 2.41) has a gap of 5.28 m. Overlapping cars give a negative gap.
        const float gap = std::sqrt(d2) - e - g;
        // smallestGap starts at 0, so without the test for the first call no positive gap would
        // ever be recorded.
        if (m.calls == 0 || gap < m.smallestGap) {
            m.smallestGap = gap;
            m.follower = follower;
        }
        ++m.calls;
    }
    const float f = FollowPairFor(e, g);
    if (f > kVanillaPairLength) {
        ++stats.longPairs;
        if (f > stats.largest) stats.largest = f;
    }
    return f;
}

// The result stays within 5 to 12 m. Two unlisted cars give 2.5 + 2.5 - 0.5 = 4.5, which becomes
// 5.0, while one "cFire_v" behind another gives 4.78 + 5.68 - 0.5 = 9.96.
float FollowPairFor(float e, float g)
{
    const float f = e + g - 0.5f;
    if (f > kVanillaPairLength) return f < kFollowPairCap ? f : kFollowPairCap;
    return kVanillaPairLength;
}

// Clamps to 2.5..8 m: a "dune_v" with its front of 0.8 still gets 2.5, and a "cFire_v" keeps its
// 4.78.
float FollowFrontFor(float front)
{
    if (front > kUnlistedReach) return front < kFollowFrontCap ? front : kFollowFrontCap;
    return kUnlistedReach;
}

float FollowFrontLength(int row)
{
    return FollowFrontFor(FrontOf(row));
}

namespace {

TieRecord* FindTie(TieState& st, uint32_t locomotion)
{
    for (TieRecord& r : st.records)
        if (r.locomotion == locomotion) return &r;
    return nullptr;
}

// A free record, else the one seen least recently (by age from now, so the tick's wrap is
// harmless).
TieRecord& TakeTie(TieState& st, uint32_t now)
{
    TieRecord* oldest = &st.records[0];
    for (TieRecord& r : st.records) {
        if (!r.locomotion) return r;
        if (now - r.lastSeen > now - oldest->lastSeen) oldest = &r;
    }
    return *oldest;
}

}  // namespace

TieOutcome JunctionTieBreakStep(TieState& st, uint32_t locomotion, const TieCar& follower, const TieCar& ahead,
                                float speedCommand, uint32_t now)
{
    TieOutcome out;
    out.speedCommand = speedCommand;
    // The vector runs from the follower to the car ahead on the ground plane only, so height plays
    // no part. The nearness limit of 225 below is 15 m squared.
    const float sx = ahead.x - follower.x, sz = ahead.z - follower.z;
    const float s2 = sx * sx + sz * sz;
    const bool waiting = follower.speed < kTieStillSpeed && ahead.speed < kTieStillSpeed && s2 < kTieNearSquared;
    TieRecord* r = FindTie(st, locomotion);
    if (waiting) {
        if (!r) {
            r = &TakeTie(st, now);
            *r = TieRecord{};
            r->locomotion = locomotion;
            r->firstStop = now;
        } else if (now - r->lastSeen > kTieUnseenMs && (!r->nudged || now - r->lastNudge > kTieKeepNudgedMs)) {
            // The wait starts over when this car has not been seen waiting for more than 500 ms,
            // so two separate stops are not added together. A nudge within the last 1500 ms
            // prevents that, which lets a started push carry on.
            r->firstStop = now;
        }
        r->lastSeen = now;
    } else {
        // A nudged car soon stops counting as waiting because it moves. Its record is kept for
        // 1500 ms after the last nudge so that the push continues; a record without a recent nudge
        // is cleared, which frees it.
        if (!r) return out;
        if (!r->nudged || now - r->lastNudge > kTieKeepNudgedMs) {
            *r = TieRecord{};
            return out;
        }
        r->lastSeen = now;
    }
    // Each value is how far one car lies along the other's forward direction; b is negated because
    // s points away from the follower. With the follower at z = 0 facing +z and the other at z = 8
    // facing -z, both are 8. A value of 0 or less means that car is not facing the other.
    const float a = sx * follower.forwardX + sz * follower.forwardZ;
    const float b = -(sx * ahead.forwardX + sz * ahead.forwardZ);
    const uint32_t waited = now - r->firstStop;
    out.distance = std::sqrt(s2);
    out.a = a;
    out.b = b;
    out.waitedSeconds = static_cast<float>(waited) / 1000.0f;
    const bool facing = a > 0.0f && b > 0.0f;
    const bool due = waited >= kTieWaitMs || r->nudged;
    // Run with the roles swapped, this test picks at most one car, so both never push at once.
    // With a = 7 and b = 8 the follower goes, and the other car, seeing 8 and 7, does not. Values
    // less than 0.5 apart are settled by the lower address.
    const bool goesFirst = a < b - 0.5f || (std::fabs(a - b) < 0.5f && follower.address < ahead.address);
    if (facing && due && goesFirst) {
        // The push grows with the time since the last nudge, with 16 ms assumed for the first. The
        // cap of 50 ms keeps a long frame from adding more than 0.175 to the speed command in one
        // step.
        float dt = r->nudged ? static_cast<float>(now - r->lastNudge) / 1000.0f : 0.016f;
        if (dt > 0.05f) dt = 0.05f;
        float speed = speedCommand + dt * kTieNudgeRate;
        if (speed > kTieSpeedCap) speed = kTieSpeedCap;
        out.speedCommand = speed;
        out.nudged = true;
        ++st.nudges;
        if (!r->logged) {
            r->logged = true;
            ++st.pairs;
            if (st.pairsLogged < kTiePairsLogMax) {
                ++st.pairsLogged;
                out.pairNumber = st.pairsLogged;
                out.log = TieLog::FirstNudge;
            }
        }
        r->nudged = true;
        r->lastNudge = now;
        return out;
    }
    // The long-wait line speaks of a car behind one that is not facing it: a facing pair whose
    // other car is the one to go is not that, however long this one stands.
    if (!facing && waited > kTieLongWaitMs && !r->longLogged && st.longLogged < kTieLongLogMax) {
        r->longLogged = true;
        ++st.longLogged;
        out.log = TieLog::LongWait;
    }
    return out;
}

ShortRoadAnswer ShortRoadLetGo(ShortRoadState& st, uint32_t road, const float* letGo, float length, float distance,
                               uint32_t now)
{
    ShortRoadAnswer out;
    // An unreadable time becomes 1000, which is above the host's limit of 3.5, so the host's
    // second stop stays in force.
    if (!letGo) {
        out.letGo = kLetGoUnreadable;
        return out;
    }
    const float t = *letGo;
    // The host's own time passes through when the switch is off (distance 0), the length is
    // unknown, or the road is not shorter than the distance. The negated compare sends a NaN this
    // way as well.
    if (distance <= 0.0f || length < 0.0f || !(length < distance)) {
        out.letGo = t;
        return out;
    }
    out.letGo = 0.0f;
    // From here the answer is 0 and the car drives on. A time within 3.5 s would have passed the
    // host's test anyway, so it is not counted as a spared car.
    if (t <= kHostLetGoLimit) return out;
    ShortRoadSeen& seen = st.seen[(road >> 4) & 15u];
    const bool recent = seen.road == road && now - seen.tick < kShortRoadSeenMs;
    // The tick is renewed on each such look, even a recent one, so a car asking repeatedly on one
    // road is counted once until 3 s pass without a look. Roads sharing bits 4..7 overwrite each
    // other's entry.
    seen.road = road;
    seen.tick = now;
    if (recent) return out;
    ++st.spared;
    if (st.logged < kShortRoadLogMax) {
        ++st.logged;
        out.log = true;
    }
    return out;
}

// Twelve segments of 5 m give 60 m. The -1 for bad input is what ShortRoadLetGo takes as an
// unknown length, and the negated range also rejects a NaN.
float RoadLengthFrom(uint32_t roadPointer, float segmentLength, int32_t count)
{
    if (roadPointer <= 0xFFFFu) return -1.0f;
    if (!(segmentLength >= 0.5f && segmentLength <= 80.0f)) return -1.0f;
    if (count < 1 || count > 2000) return -1.0f;
    return static_cast<float>(count) * segmentLength;
}

// The 0 for off is the value ShortRoadLetGo tests to leave the host's time untouched, so no
// separate flag is needed there.
float ShortRoadDistanceFor(bool on, float configured)
{
    if (!on) return 0.0f;
    return configured > 0.0f ? configured : kShortRoadDefault;
}

// Adding 0.5 before the cast rounds to the nearest millisecond: 1.5 s gives 1500. Presets of 5
// cars or fewer keep 3500 whatever the setting says.
int32_t JunctionWaitFor(int32_t cars, float junctionWaitS)
{
    if (cars > 5 && junctionWaitS > 0.0f) return static_cast<int32_t>(junctionWaitS * 1000.0f + 0.5f);
    return kHostJunctionWaitMs;
}
