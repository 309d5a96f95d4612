/*
 * Turns samples of the active vehicles and the traffic slots into counts, yes-or-no answers and
 * lines of text. It keeps no state of its own: the census, the contact memory and the flow slots'
 * memory belong to the caller and are passed in. For contacts the order matters, since
 * LeftTrafficDriving compares this frame's entries with the memory that RememberContacts then
 * overwrites. The index from NearestOtherCar picks the car that FormatContactLine describes.
 */
#include "population/traffic_ticks_core.h"

#include <cmath>
#include <cstdio>

#include "population/traffic_junctions_core.h"

// The peak's traffic and level are taken only on a strictly higher count, so they describe the
// first sample that reached the peak. Samples of 27, 27 and 25 give nearFull 2 and keep the first
// sample's details.
void CountActiveListSample(ActiveListCensus& c, int32_t inUse, int32_t traffic, int32_t level)
{
    ++c.samples;
    if (inUse >= kActiveListNearFull) ++c.nearFull;
    if (inUse > c.peak) {
        c.peak = inUse;
        c.peakTraffic = traffic;
        c.peakLevel = level;
    }
}

// Matching is by index: a car that moved to another entry since the last frame is not reported,
// and neither is one whose entry is now empty.
bool LeftTrafficDriving(const ContactMemory& m, const ContactCar cars[kActiveListEntries], int i)
{
    const ContactCar& c = cars[i];
    return c.vehicle && c.vehicle == m.vehicle[i] && m.mode[i] == kDrivingModeTraffic && c.mode != kDrivingModeTraffic;
}

void RememberContacts(ContactMemory& m, const ContactCar cars[kActiveListEntries])
{
    for (int i = 0; i < kActiveListEntries; ++i) {
        m.vehicle[i] = cars[i].vehicle;
        m.mode[i] = cars[i].vehicle ? cars[i].mode : 0;
    }
}

namespace {
float Dot3(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
float Distance2(const ContactCar& a, const ContactCar& b)
{
    const float d[3] = {b.position[0] - a.position[0], b.position[1] - a.position[1], b.position[2] - a.position[2]};
    return Dot3(d, d);
}
void Reaches(const char* name, float* front, float* back)
{
    const int row = name ? FindCarReach(name) : -1;
    *front = row >= 0 ? kCarReach[row].front : 2.5f;
    *back = row >= 0 ? kCarReach[row].back : 2.5f;
}
}  // namespace

// Entry i itself is not checked for being empty. On equal distances the lower index wins, because
// a later car must be strictly nearer.
int NearestOtherCar(const ContactCar cars[kActiveListEntries], int i)
{
    int best = -1;
    float bestD2 = 0;
    for (int j = 0; j < kActiveListEntries; ++j) {
        if (j == i || !cars[j].vehicle) continue;
        const float d2 = Distance2(cars[i], cars[j]);
        if (best < 0 || d2 < bestD2) best = j, bestD2 = d2;
    }
    return best;
}

// The results are metres only while the forward and right rows have length 1. With forward (0, 0,
// 1) and right (1, 0, 0), a car 2 m along x and 5 m along z is 5 ahead and 2 right.
FrameOffset OffsetInFrame(const ContactCar& of, const ContactCar& other)
{
    const float d[3] = {other.position[0] - of.position[0], other.position[1] - of.position[1],
                        other.position[2] - of.position[2]};
    return {Dot3(d, of.forward), Dot3(d, of.right)};
}

// For rows of length 1: 1 is the same heading, 0 a right angle, -1 head-on.
float ForwardCos(const ContactCar& a, const ContactCar& b)
{
    return Dot3(a.forward, b.forward);
}

float CarDistance(const ContactCar& a, const ContactCar& b)
{
    return std::sqrt(Distance2(a, b));
}

int FormatContactLine(char* out, size_t size, const ContactCar& car, const char* carName, const ContactCar* nearest,
                      const char* nearestName)
{
    const double x = car.position[0], y = car.position[1], z = car.position[2];
    if (!nearest)
        return snprintf(out, size, "[contact] %s left traffic driving at (%.0f, %.0f, %.0f); no other car active.", carName, x,
                        y, z);
    float carFront, carBack, nearFront, nearBack;
    Reaches(carName, &carFront, &carBack);
    Reaches(nearestName, &nearFront, &nearBack);
    // The offset is taken both ways because each car measures along its own axes, so the two
    // results are not simply each other's negatives.
    const FrameOffset theirs = OffsetInFrame(car, *nearest), ours = OffsetInFrame(*nearest, car);
    return snprintf(out, size,
                    "[contact] %s left traffic driving at (%.0f, %.0f, %.0f). Nearest: %s (type %u, driving mode %d) %.1f m "
                    "away. It sits %+.1f m ahead / %+.1f m right of the %s (reach +%.1f / -%.1f); the %s sits %+.1f m ahead "
                    "/ %+.1f m right of it (reach +%.1f / -%.1f). Headings differ by cos %.2f.",
                    carName, x, y, z, nearestName, nearest->type, nearest->mode,
                    static_cast<double>(CarDistance(car, *nearest)), static_cast<double>(theirs.ahead),
                    static_cast<double>(theirs.right), carName, static_cast<double>(carFront),
                    static_cast<double>(carBack), nearestName, static_cast<double>(ours.ahead), static_cast<double>(ours.right),
                    static_cast<double>(nearFront), static_cast<double>(nearBack),
                    static_cast<double>(ForwardCos(car, *nearest)));
}

const char kFlowHeader[] = "t_ms,level,roam,onfoot,px,pz,cap,num,slot,model,x,z,speed,oos,lane,fx,fz,loco,zone\n";

void FlowModelText(const char* name, char out[23])
{
    if (!name || !name[0]) {
        out[0] = '?', out[1] = 0;
        return;
    }
    int n = 0;
    for (; n < 22 && name[n]; ++n) {
        // Unsigned, so that bytes from 0x80 up are not taken for negative control characters and
        // pass unchanged.
        const unsigned char c = static_cast<unsigned char>(name[n]);
        out[n] = c == ',' || c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c);
    }
    out[n] = 0;
}

// Height is ignored. A move of 3 m in x and 4 m in z over 500 ms gives 5 / 0.5 = 10. The unsigned
// tick difference stays right when the tick counter wraps.
float FlowSpeed(FlowSlotMemory& m, uint32_t vehicle, float x, float z, uint32_t tick)
{
    float speed = -1.0f;
    if (m.vehicle == vehicle && vehicle && tick != m.tick) {
        const float dx = x - m.x, dz = z - m.z;
        speed = std::sqrt(dx * dx + dz * dz) / (static_cast<float>(tick - m.tick) / 1000.0f);
    }
    m.vehicle = vehicle, m.x = x, m.z = z, m.tick = tick;
    return speed;
}

int32_t FlowZone(float baseInner, float baseSecond)
{
    return static_cast<int32_t>(baseInner + baseSecond + 0.5f);
}

// The fields must keep the order of kFlowHeader's columns. The model goes in unquoted, so it has
// to be free of commas, as FlowModelText leaves it.
int FormatFlowRow(char* out, size_t size, const FlowRow& r)
{
    return snprintf(out, size, "%lu,%d,%d,%d,%.1f,%.1f,%d,%d,%d,%s,%.1f,%.1f,%.2f,%d,%08X,%.2f,%.2f,%d,%d\n", r.tMs, r.level,
                    r.roam, r.onFoot, static_cast<double>(r.px), static_cast<double>(r.pz), r.cap, r.num, r.slot, r.model,
                    static_cast<double>(r.x), static_cast<double>(r.z), static_cast<double>(r.speed), r.oos, r.lane,
                    static_cast<double>(r.fx), static_cast<double>(r.fz), r.loco, r.zone);
}
