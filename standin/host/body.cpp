// The toy car's part of the scenario. Host code (image.S) steps the car in every WPM::Update
// call; this file records what each step left and lets a scenario change the host before the
// DLL loads, as a different build of the game would differ. Its options:
//   --host-bytes ADDR:HEX  writes the bytes HEX (two hex digits each) at the hex host address
//                          ADDR; may be given more than once
//   --host-readonly ADDR   the page holding the hex host address ADDR becomes read-only
// The car spins about changing axes: up about x for 200 ms from rest, braked about x until it
// is at rest, up about y for 200 ms, braked until at rest, up about z for 200 ms, then left
// spinning. A spin comes to rest where the dead zone wipes it (or where the brake has taken it
// all off); each phase of 200 ms is 12 steps of the 60 Hz pattern or 48 of the 240 Hz one,
// wherever it starts.
// Record lines: "hostbytes" and "hostreadonly" for each change (at the first step, once the
// record is open), "body" after every step of the car with its figures (the angular velocity
// w after the step, s after the spin-up and before the dead zone, the step time dt in s) and
// the constants as the step read them, "body_frame" after every frame with the constants as
// they stand between frames. --quiet-steps leaves out the "body" and "body_frame" lines.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

namespace {

struct Change {
    uint32_t address;
    std::vector<uint8_t> bytes;  // empty: made read-only
    bool ok;
};

std::vector<Change> g_changes;
bool g_changesRecorded;
bool g_quiet;

std::vector<uint8_t> ParseHex(const char* text)
{
    std::vector<uint8_t> out;
    for (const char* p = text; p[0] && p[1]; p += 2) {
        const char pair[3] = {p[0], p[1], 0};
        char* end = nullptr;
        const unsigned long v = strtoul(pair, &end, 16);
        if (*end) break;
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

bool WriteBytes(uint32_t address, const std::vector<uint8_t>& bytes)
{
    void* at = reinterpret_cast<void*>(address);
    DWORD old = 0;
    if (!VirtualProtect(at, bytes.size(), PAGE_EXECUTE_READWRITE, &old)) return false;
    memcpy(at, bytes.data(), bytes.size());
    VirtualProtect(at, bytes.size(), old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, bytes.size());
    return true;
}

bool MakeReadOnly(uint32_t address)
{
    DWORD old = 0;
    return VirtualProtect(reinterpret_cast<void*>(address), 1, PAGE_READONLY, &old) != 0;
}

void RecordChanges()
{
    if (g_changesRecorded) return;
    g_changesRecorded = true;
    for (const Change& c : g_changes) {
        if (c.bytes.empty()) {
            Record("hostreadonly at=%08X ok=%d", c.address, c.ok ? 1 : 0);
            continue;
        }
        std::string hex;
        char pair[3];
        for (uint8_t b : c.bytes) {
            snprintf(pair, sizeof pair, "%02X", b);
            hex += pair;
        }
        Record("hostbytes at=%08X bytes=%s ok=%d", c.address, hex.c_str(), c.ok ? 1 : 0);
    }
}

// The spin-up phases: the axis, and whether the phase spins up for 200 ms or brakes to rest.
struct SpinPhase {
    float axis[3];
    bool brake;
};
constexpr SpinPhase kSpinPhases[] = {
    {{1, 0, 0}, false}, {{-1, 0, 0}, true}, {{0, 1, 0}, false},
    {{0, -1, 0}, true}, {{0, 0, 1}, false}, {{0, 0, 0}, false},
};
constexpr int kSpinPhaseCount = sizeof kSpinPhases / sizeof kSpinPhases[0];
constexpr uint32_t kSpinUpMs = 200;
int g_spinPhase;
uint32_t g_spinPhaseStart;

void SetSpinAxis()
{
    memcpy(host_toy_car.spinAxis, kSpinPhases[g_spinPhase].axis, sizeof host_toy_car.spinAxis);
}

// After a step: the phase ends when its 200 ms are up, or, braking, when the spin along the
// brake's axis is gone.
void AdvanceSpinPhase()
{
    if (g_spinPhase == kSpinPhaseCount - 1) return;
    const SpinPhase& p = kSpinPhases[g_spinPhase];
    const ToyCar& c = host_toy_car;
    bool over;
    if (p.brake) {
        float along = 0;
        for (int i = 0; i < 3; ++i) along -= p.axis[i] * c.spin[i];
        over = along <= 0;
    } else {
        over = c.clockMs - g_spinPhaseStart >= kSpinUpMs;
    }
    if (!over) return;
    g_spinPhase += 1;
    g_spinPhaseStart = c.clockMs;
    SetSpinAxis();
}

}  // namespace

void ToyCarOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = (i + 1 < argc) ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--quiet-steps")) {
            g_quiet = true;
        } else if (!strcmp(a, "--host-bytes") && next) {
            char* end = nullptr;
            Change c{static_cast<uint32_t>(strtoul(next, &end, 16)), {}, false};
            if (*end == ':') c.bytes = ParseHex(end + 1);
            c.ok = !c.bytes.empty() && WriteBytes(c.address, c.bytes);
            g_changes.push_back(c);
            ++i;
        } else if (!strcmp(a, "--host-readonly") && next) {
            Change c{static_cast<uint32_t>(strtoul(next, nullptr, 16)), {}, false};
            c.ok = MakeReadOnly(c.address);
            g_changes.push_back(c);
            ++i;
        }
    }
    SetSpinAxis();
}

void ToyCarAfterStep()
{
    RecordChanges();
    if (!g_quiet) {
        const ToyCar& c = host_toy_car;
        const ToyLift& l = *c.lift;
        Record("body n=%u ms=%u dt=%.9g lift=%.9g wx=%.9g wy=%.9g wz=%.9g sx=%.9g sy=%.9g sz=%.9g spin_angle=%.9g "
               "angle=%.9g joint=%.9g rate=%.9g cap=%.9g smallest=%.9g",
               c.steps, c.stepMs, c.stepSeconds, l.sum[1], c.spin[0], c.spin[1], c.spin[2], c.spun[0], c.spun[1],
               c.spun[2], c.spinAngle, c.angle, c.joint, c.seenRate, c.seenCap, c.seenSmallest);
    }
    AdvanceSpinPhase();
}

void ToyCarAfterFrame(int frame)
{
    if (g_quiet) return;
    Record("body_frame n=%d rate=%.9g cap=%.9g smallest=%.9g", frame, host_JointRecoveryRate, host_JointSpeedCap,
           host_SmallestRotation);
}
