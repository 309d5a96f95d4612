#pragma once
// The rules of the traffic ticks' diagnostics, without Windows: the census of the host's shared
// 30-entry active vehicle list, the contact check (a car that leaves traffic driving, its
// nearest neighbour and the two cars' places in each other's frame), and the flow recorder's
// rows (the model text, the speed from the slot's last sample, the spawn zone).
#include <cstddef>
#include <cstdint>

// ---- the active list census
constexpr int kActiveListEntries = 30;
constexpr int kActiveListNearFull = 26;  // 26 or more in use is within 4 of full
constexpr int32_t kDrivingModeTraffic = 1;

struct ActiveListCensus {
    uint32_t samples = 0;
    uint32_t nearFull = 0;
    int32_t peak = 0;         // peak in use
    int32_t peakTraffic = 0;  // traffic cars at the peak
    int32_t peakLevel = 0;    // the traffic level at the peak
};
// One sample: `inUse` entries of the 30 above 0xFFFF, `traffic` of them in driving mode 1.
void CountActiveListSample(ActiveListCensus& c, int32_t inUse, int32_t traffic, int32_t level);

// ---- the contact check
struct ContactCar {
    uint32_t vehicle = 0;  // 0: the entry counts as empty
    int32_t mode = 0;      // driving mode (vehicle + 388)
    uint32_t type = 0;     // vehicle + 164
    float right[3] = {}, forward[3] = {}, position[3] = {};  // the transform's rows 0, 2 and 3
};
struct ContactMemory {
    uint32_t vehicle[kActiveListEntries] = {};
    int32_t mode[kActiveListEntries] = {};
};
// Whether entry i holds the same vehicle as last frame, then in mode 1, and now another mode.
bool LeftTrafficDriving(const ContactMemory& m, const ContactCar cars[kActiveListEntries], int i);
// Every entry's vehicle and mode remembered for the next frame (empty ones as 0).
void RememberContacts(ContactMemory& m, const ContactCar cars[kActiveListEntries]);
// The other non-empty entry nearest to entry i by squared 3-D distance; -1 when none.
int NearestOtherCar(const ContactCar cars[kActiveListEntries], int i);
// Where `other` stands in `of`'s frame: along its forward row and its right row.
struct FrameOffset {
    float ahead = 0, right = 0;
};
FrameOffset OffsetInFrame(const ContactCar& of, const ContactCar& other);
float ForwardCos(const ContactCar& a, const ContactCar& b);
float CarDistance(const ContactCar& a, const ContactCar& b);
// The "[contact]" line of a car that left traffic driving: with nearest null, the form without
// another car. Names are the reach table's ids (their reaches come from it, 2.5 / 2.5 when
// unlisted). Returns the length written.
int FormatContactLine(char* out, size_t size, const ContactCar& car, const char* carName, const ContactCar* nearest,
                      const char* nearestName);
constexpr uint32_t kContactLinesLogged = 400;

// ---- the flow recorder (veltra_traffic.csv)
constexpr int kFlowSlots = 65;
constexpr uint32_t kFlowSampleMs = 500;
extern const char kFlowHeader[];
// Up to 22 characters of the model name, commas and control characters as '_'; "?" when null
// or empty.
void FlowModelText(const char* name, char out[23]);
struct FlowSlotMemory {
    uint32_t vehicle = 0;
    float x = 0, z = 0;
    uint32_t tick = 0;
};
// Metres per second since the slot's last sample of the same vehicle, -1 for a new car (or no
// time passed); the slot then remembers this sample.
float FlowSpeed(FlowSlotMemory& m, uint32_t vehicle, float x, float z, uint32_t tick);
// The zone column: base inner + base second spawn radius + 0.5, truncated.
int32_t FlowZone(float baseInner, float baseSecond);
struct FlowRow {
    unsigned long tMs = 0;
    int32_t level = 0, roam = 0, onFoot = 0;
    float px = 0, pz = 0;
    int32_t cap = 0, num = 0, slot = -1;
    const char* model = "-";
    float x = 0, z = 0, speed = 0;
    int32_t oos = 0;
    uint32_t lane = 0;
    float fx = 0, fz = 0;
    int32_t loco = 0, zone = 0;
};
int FormatFlowRow(char* out, size_t size, const FlowRow& r);
