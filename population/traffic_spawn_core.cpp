/*
 * Holds the arithmetic and decisions behind planting traffic cars, working only on values passed
 * in; the state structs live with the caller between calls. SampleSpawnMotion has to run first,
 * because SpawnGateSkip projects each candidate point on the position, directions and speed it
 * leaves in the sample. ChooseBandRing only returns a choice, and StepTopUp changes its own state
 * and returns an action; neither touches the radii, which move through the SpawnRadii functions.
 * In the gate an active band decides before a top-up, and a top-up before the turn hold and the
 * adaptive steps.
 */
#include "population/traffic_spawn_core.h"

#include <cmath>
#include <initializer_list>

namespace {

constexpr uint32_t kMotionEveryMs = 250;
// The cosine of about 20 degrees: a dot product of unit directions below it means a wider angle.
constexpr float kTurnDot = 0.94f;

float Dot(SpawnDir a, SpawnDir b)
{
    return a.x * b.x + a.z * b.z;
}

// Two headings that differ by more than the turn's angle; a direction not known yet (the camera
// never seen, no movement yet) is no turn.
bool Turned(SpawnDir now, SpawnDir before)
{
    const bool known = (now.x != 0 || now.z != 0) && (before.x != 0 || before.z != 0);
    return known && Dot(now, before) < kTurnDot;
}

}  // namespace

// ---- the radii

void SpawnRadiiBaseFromCells(SpawnRadii& r, const float cells[5])
{
    r.baseInner = cells[1];
    r.baseSecond = cells[2];
    r.baseFar = cells[3];
    SpawnRadiiToBase(r);
}

void SpawnRadiiToBase(SpawnRadii& r)
{
    r.inner = r.baseInner;
    r.second = r.baseSecond;
    r.farReach = r.baseFar;
    r.outer = r.baseInner + r.baseSecond;
}

// The far reach grows by the change of the inner radius in either direction. From a base of 40, 65
// and 75, an inner of 63.375 and a second of 84.5 give an outer of 147.875 and a far reach of
// 98.375.
void SpawnRadiiSet(SpawnRadii& r, float inner, float second)
{
    r.inner = inner;
    r.second = second;
    r.outer = inner + second;
    r.farReach = r.baseFar + std::fabs(r.baseInner - inner);
}

void SpawnRadiiForStep(SpawnRadii& r, int32_t step, bool on)
{
    const float base = r.baseInner + r.baseSecond;
    if (!on || base <= 110.0f) {
        SpawnRadiiToBase(r);
        return;
    }
    // Steps out of range are clamped, since they index the factor table. With a base of 100 + 85 =
    // 185, step 1 gives an outer of 80 x 0.6 + 105 = 153, so inner is 88 and second 65; step 3
    // gives 105, 40 and 65.
    const int32_t i = step < 0 ? 0 : step > 3 ? 3 : step;
    const float outer = (base - 105.0f) * kSpawnStepFactor[i] + 105.0f;
    const float inner = outer - 65.0f > 40.0f ? outer - 65.0f : 40.0f;
    r.second = 65.0f;
    r.inner = inner;
    r.outer = outer;
    r.farReach = r.baseFar + std::fabs(r.baseInner - inner);
}

// ---- geometry

AlongLateral SpawnProject(float px, float pz, float playerX, float playerZ, SpawnDir d)
{
    // With a unit direction the dot product is the distance along it and the cross product the
    // distance to its side. A direction still at zero gives 0 for both, so such a point is neither
    // ahead nor behind.
    const float dx = px - playerX, dz = pz - playerZ;
    return {d.x * dx + d.z * dz, std::fabs(d.x * dz - d.z * dx)};
}

bool SpawnPointBehind(float alongMove, float speed)
{
    // Speed brings the limit closer: up to 16 a point must lie more than 35 m back, while at 30
    // the lead is 21 and anything more than 14 m back counts as behind.
    const float lead = speed > 16.0f ? (speed - 16.0f) * 1.5f : 0.0f;
    return alongMove < 0.0f && lead - alongMove > 35.0f;
}

bool InsideInnerCircle(const AlongLateral& a)
{
    const float d = a.along - 40.0f;
    return d * d + a.lateral * a.lateral <= 5929.0f;
}

bool InsideMiddleCircle(const AlongLateral& a)
{
    const float d = a.along - kMiddleInner;
    return d * d + a.lateral * a.lateral <= 9312.25f;
}

// ---- the sampler

bool SampleSpawnMotion(SpawnSample& s, const SpawnMotionIn& in)
{
    s.px = in.px;
    s.pz = in.pz;
    if (!s.sampled) {
        s.sampled = true;
        s.refX = in.px;
        s.refZ = in.pz;
        s.refTick = in.now;
        s.speed = 0;
        return false;
    }
    if (in.haveCamera) {
        const float vx = in.px - in.cameraX, vz = in.pz - in.cameraZ;
        const float length = std::sqrt(vx * vx + vz * vz);
        // A camera nearer than 1 m gives no usable direction and one 80 m or more away is not
        // taken as following the player; either way the last direction stays.
        if (length > 1.0f && length < 80.0f) s.camera = {vx / length, vz / length};
    }
    const uint32_t elapsed = in.now - s.refTick;
    if (elapsed < kMotionEveryMs) return false;
    const float dx = in.px - s.refX, dz = in.pz - s.refZ;
    const float dist = std::sqrt(dx * dx + dz * dz);
    s.speed = in.inVehicle ? dist * 1000.0f / static_cast<float>(elapsed) : 0.0f;
    // Below 1.5 m the direction would be mostly noise, so the old one is kept. A move of 200 m or
    // more counts as a jump: direction kept, speed zeroed, and the ring emptied just below.
    if (dist > 1.5f && dist < 200.0f) s.move = {dx / dist, dz / dist};
    if (dist >= 200.0f) s.speed = 0;
    s.refX = in.px;
    s.refZ = in.pz;
    s.refTick = in.now;
    // Slow or stopped, the heading ring starts over, so headings from before a stop are not
    // compared with those after it. A turn already seen stays on record.
    if (s.speed < 5.0f) {
        s.ringCount = 0;
        s.ringNext = 0;
        return false;
    }
    if (s.ringCount >= 4) {
        // The entry four samples back, at least a second old; adding the ring size keeps the index
        // from going negative, as with ringNext 2, which gives 6. The comparison comes before the
        // new heading is stored.
        const int back = (s.ringNext - 4 + kHeadingRing) % kHeadingRing;
        if (Turned(s.move, s.ringMove[back]) || Turned(s.camera, s.ringCamera[back])) {
            s.turnSeen = true;
            s.turnTick = in.now;
        }
    }
    s.ringMove[s.ringNext] = s.move;
    s.ringCamera[s.ringNext] = s.camera;
    s.ringNext = (s.ringNext + 1) % kHeadingRing;
    if (s.ringCount < kHeadingRing) ++s.ringCount;
    return true;
}

bool RecentlyTurning(const SpawnSample& s, uint32_t now)
{
    return s.turnSeen && now - s.turnTick < kTurnHoldMs;
}

// ---- the gate

bool SpawnGateSkip(SpawnState& s, const SpawnRadii& r, const GateIn& in)
{
    const SpawnSample& m = s.sample;
    if (s.bands.active) {
        BandStats& st = s.bandStats[s.bands.row];
        // The outer ring keeps the plain count-against-cap test and needs no point.
        if (s.bands.ring == 2) {
            if (in.n >= in.cap) return true;
            st.taken[2] += 1;
            return false;
        }
        int32_t limit = in.cap;
        if (s.bands.ring == 0) limit = in.cap + s.bands.innerTarget < 15 ? in.cap + s.bands.innerTarget : 15;
        // Planting stops once the count has grown by the deficit measured at the decision. With a
        // cap of 10, an inner target of 4, a deficit of 2 and 9 cars then, the inner ring's limit
        // is 14 but planting ends at 11.
        const int32_t allowed = s.bands.deficit + s.bands.numAtDecision;
        if (in.cap < 1 || in.n >= (allowed < limit ? allowed : limit) || !in.pointRead) return true;
        if (SpawnPointBehind(SpawnProject(in.x, in.z, m.px, m.pz, m.move).along, m.speed)) {
            st.behind += 1;
            return true;
        }
        if (in.n >= in.cap) st.takenFull += 1;
        st.taken[s.bands.ring] += 1;
        return false;
    }
    if (s.topUp.active) {
        // A top-up adds one car at most, may go one over the cap, and never passes 15 cars.
        int32_t limit = s.topUp.startCount + 1;
        if (in.cap + 1 < limit) limit = in.cap + 1;
        if (limit > 15) limit = 15;
        if (in.cap < 1 || in.n >= limit || !in.pointRead) return true;
        const AlongLateral a = SpawnProject(in.x, in.z, m.px, m.pz, m.move);
        if (a.along < 60.0f || a.lateral > std::fmax(15.0f, 0.25f * a.along)) return true;
        if (in.n >= in.cap) s.topUp.takenFull += 1;
        return false;
    }
    if (in.n >= in.cap) return true;
    if (in.turnHoldOn && in.pointRead && RecentlyTurning(m, in.now)) {
        const float dx = in.x - m.px, dz = in.z - m.pz;
        // The hold covers points within 110 m (12100 is its square) that lie in a widening cone
        // ahead of either the movement or the camera; 50 m ahead the cone reaches 43 m to each
        // side.
        if (dx * dx + dz * dz < 12100.0f) {
            for (SpawnDir d : {m.move, m.camera}) {
                const AlongLateral a = SpawnProject(in.x, in.z, m.px, m.pz, d);
                if (a.along > 0.0f && a.lateral <= 0.7f * a.along + 8.0f) {
                    s.turn.passed += 1;
                    return true;
                }
            }
        }
    }
    if (s.step.active && s.step.step <= 2) {
        // An unread point is planted here and counted nowhere, unlike in the bands and the top-up,
        // which skip it.
        if (!in.pointRead) return false;
        const float threshold = r.outer - 95.0f > 60.0f ? r.outer - 100.0f : 60.0f;
        bool passes = false;
        for (SpawnDir d : {m.move, m.camera}) {
            const AlongLateral a = SpawnProject(in.x, in.z, m.px, m.pz, d);
            if (a.along >= threshold && a.lateral <= std::fmax(15.0f, 0.47f * a.along)) passes = true;
        }
        if (!passes) {
            s.adaptive.passed += 1;
            return true;
        }
        s.adaptive.taken[s.step.step < 0 ? 0 : s.step.step] += 1;
        return false;
    }
    if (s.step.active) {
        if (in.pointRead && SpawnPointBehind(SpawnProject(in.x, in.z, m.px, m.pz, m.move).along, m.speed)) {
            s.adaptive.passed += 1;
            return true;
        }
        s.adaptive.taken[3] += 1;
        return false;
    }
    s.adaptive.notJudged += 1;
    return false;
}

// ---- the bands

BandChoice ChooseBandRing(int32_t maxTraffic, float nearShare, float midShare, int32_t innerCount, int32_t middleCount)
{
    BandChoice c{};
    // Adding 0.5 rounds to the nearest whole car: 10 cars at a share of 0.25 give 3. A share above
    // 0 is worth at least one car.
    c.innerTarget = static_cast<int32_t>(static_cast<float>(maxTraffic) * nearShare + 0.5f);
    if (c.innerTarget < 1 && nearShare > 0.0f) c.innerTarget = 1;
    const int32_t middleTarget = static_cast<int32_t>(static_cast<float>(maxTraffic) * midShare + 0.5f);
    if (innerCount < c.innerTarget) {
        c.ring = 0;
        c.deficit = c.innerTarget - innerCount;
        return c;
    }
    // The middle target is never below the inner one nor above maxTraffic, so the deficit cannot
    // ask for more cars than the level allows.
    int32_t d = middleTarget > c.innerTarget ? middleTarget : c.innerTarget;
    if (d > maxTraffic) d = maxTraffic;
    if (middleCount < d) {
        c.ring = 1;
        c.deficit = d - middleCount;
        return c;
    }
    c.ring = 2;
    c.deficit = 0;
    return c;
}

void SpawnRadiiForRing(SpawnRadii& r, int32_t ring)
{
    if (ring == 0) SpawnRadiiSet(r, 40.0f, 65.0f);
    else if (ring == 1) SpawnRadiiSet(r, kMiddleInner, kMiddleSecond);
    else SpawnRadiiSet(r, r.baseInner, r.baseSecond);
}

// ---- the car ahead

bool CarAheadSoon(AheadMemo memo[kSpawnSlots], const SpawnCar* cars, int count, float playerX, float playerZ, SpawnDir move,
                  uint32_t now)
{
    bool soon = false;
    for (int i = 0; i < count; ++i) {
        const SpawnCar& c = cars[i];
        if (c.slot < 0 || c.slot >= kSpawnSlots) continue;
        AheadMemo& was = memo[c.slot];
        const AlongLateral a = SpawnProject(c.x, c.z, playerX, playerZ, move);
        const bool ahead = a.along > 0.0f && a.lateral <= std::fmax(15.0f, 0.25f * a.along);
        if (ahead && a.along <= 100.0f) {
            soon = true;
        } else if (ahead && was.vehicle == c.vehicle && was.tick && now > was.tick) {
            // A car beyond 100 m counts when it will be within 100 m in 4 seconds or less: from
            // 170 to 160 in 500 ms is 20 m/s, which leaves 3 seconds. The memo must be of the same
            // vehicle, as a slot can be handed to another car, and from an earlier tick, or the
            // division would be by zero.
            const float closing = (was.along - a.along) * 1000.0f / static_cast<float>(now - was.tick);
            if (closing > 2.0f && (a.along - 100.0f) / closing <= 4.0f) soon = true;
        }
        // Written for each valid slot even once the answer is known, so the next call has a fresh
        // distance to compare with.
        was.vehicle = c.vehicle;
        was.along = a.along;
        was.tick = now;
    }
    return soon;
}

// ---- the near top-up

TopUpAction StepTopUp(TopUpState& t, const TopUpIn& in)
{
    if (in.carAhead) t.carAheadTick = in.now;
    if (!t.active) {
        // The wait restarts whenever a car is ahead, so a top-up starts only after topUpSeconds
        // without one.
        if (static_cast<float>(in.now - t.carAheadTick) < in.topUpSeconds * 1000.0f) return TopUpAction::None;
        if (t.ended && in.now - t.lastEnd < 4000) return TopUpAction::None;
        if (!in.haveManager) return TopUpAction::None;
        t.tries += 1;
        t.startCount = in.numTraffic;
        t.startTick = in.now;
        t.active = true;
        return TopUpAction::Start;
    }
    uint32_t end = in.now;
    if (in.haveManager && in.numTraffic > t.startCount) {
        t.planted += 1;
    } else if (in.carAhead) {
        t.farFirst += 1;
    } else if (in.now - t.startTick >= 1500) {
        t.noPlace += 1;
        // Backdating the end by 2500 ms shortens the 4000 ms pause to 1500 after a try that found
        // no place.
        end = in.now - 2500;
    } else {
        return TopUpAction::None;
    }
    t.active = false;
    t.lastEnd = end;
    t.ended = true;
    return TopUpAction::End;
}

// ---- the time fade

int32_t TimeFadeAlphaFor(int32_t alpha, uint32_t ageMs)
{
    if (ageMs >= kTimeFadeMs) return alpha;
    // The ceiling rises evenly from 0 to 255 over the fade: at 350 ms it is 127, so an alpha of
    // 255 becomes 127 while one of 60 stays.
    const int32_t limit = static_cast<int32_t>(ageMs * 255u / kTimeFadeMs);
    return alpha < limit ? alpha : limit;
}
