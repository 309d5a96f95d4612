// The Mortarfolk lodge of Level 1 as the Lodge tunnel song meets it: the seven trigger volumes
// the lodge's music uses, listed in the host's trigger tracker (its pointer at 0x6C8410, its
// count at +8, its volumes from +0x0C) through the host's AddTrigger, each a zone trigger volume
// (method table 0x606FFC) with its centre (+0x2C), its axes (+0x44) and half extents (+0x68);
// and the MusicPlayer's trigger-zone music (image.S, 0x4CC6A0), which the L1
// mortarfolk_hall_out trigger runs as the car enters the Lodge's tunnel. The volumes' boxes are
// turned to the car's road (heading 0.6, 0.8): the four song triggers are gates (8 m wide, 4 m
// high, 0.5 m thick along the road), the three hall triggers boxes of 5 x 4 x 5.
// Options:
//   --lodge F              before frame F the volumes are made and listed
//   --lodge-off ROW        that row's volume stands 0.3 m off its centre (along x)
//   --lodge-drop ROW@SIGNAL  before the first frame after SIGNAL (any signal --wait takes) is
//                          seen, that row's volume leaves the tracker
//   --lodge-zone NAME@SIGNAL  the same, the level asks for the zone file NAME (art\l2z1)
//   --lodge-tunnel F       before frame F the car enters the Lodge's tunnel: the trigger-zone
//                          music for it (the tunnel's id 38) runs (repeatable)
// Record lines: "lodge" (the frame, the volumes made and listed, the tracker's count),
// "lodge_drop", "lodge_zone", "lodge_tunnel" (the frame, the event the MusicPlayer stored at
// 0x6CFABC, the byte at 0x4CC707 then), "lodge_car" after every frame from the volumes' (the car's
// and the camera's place, as the log's %.1f has them) and "lodge_end" (the byte at 0x4CC707).
#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "music_cues.h"

extern "C" uint32_t host_TriggerTracker;
extern "C" uint32_t host_ZoneMusicEvent;
extern "C" uint8_t host_MusicPlayerZoneMusic[];
extern "C" uint32_t standin_lodge_state[1];

namespace {

constexpr uint32_t kZoneTriggerVtable = 0x606FFC;
constexpr uint32_t kOtherLocatorVtable = 0x606E40;
constexpr uint32_t kTrackerEntries = 4200;
constexpr int kTunnelMusicId = 38;
constexpr uintptr_t kTunnelEventByte = 0x4CC707;

struct Tracker {
    uint32_t vtable;
    uint32_t unused;
    uint32_t count;  // +8
    uint32_t list[kTrackerEntries];
};
static_assert(offsetof(Tracker, list) == 0x0C);

using Volume = HostTriggerVolume;

// The lodge's triggers, as the game places them (x, z).
struct Row {
    float x, z;
    bool gate;
};
constexpr Row kRows[7] = {
    {-314.8f, -93.6f, true},  {-312.3f, -151.9f, true}, {-312.1f, -90.3f, true}, {-310.7f, -155.8f, true},
    {-381.3f, -85.2f, false}, {-379.4f, -85.6f, false}, {-405.2f, 13.9f, false},
};

// A change that waits for its signal; done once.
struct OnSignal {
    std::string what;  // the row, or the zone file's name
    std::string signal;
    bool done = false;
};

struct Options {
    int at = 0;
    int off = -1;
    std::vector<OnSignal> drops, zones;
    std::vector<int> tunnels;
} g_o;

bool TakeOnSignal(std::vector<OnSignal>& list, const char* text)
{
    const char* at = strchr(text, '@');
    if (!at) return false;
    list.push_back({std::string(text, at), at + 1});
    return true;
}

Volume* g_volumes[7];
uint32_t g_locator[0x40];

// The level's music state: the tunnel may play (the car is a car).
bool __attribute__((thiscall)) TunnelMayPlay(void*)
{
    return true;
}
const void* g_stateMethods[5] = {nullptr, nullptr, nullptr, nullptr, reinterpret_cast<const void*>(TunnelMayPlay)};

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

// The tunnel's event byte in this image (wherever it was built).
uint8_t TunnelEventByte()
{
    return *reinterpret_cast<const uint8_t*>(kTunnelEventByte - 0x400000u + Addr(GetModuleHandleA(nullptr)));
}

Tracker* TheTracker()
{
    if (!host_TriggerTracker) host_TriggerTracker = Addr(calloc(1, sizeof(Tracker)));
    return reinterpret_cast<Tracker*>(host_TriggerTracker);
}

void Make(int frame)
{
    Tracker* tracker = TheTracker();
    g_locator[0] = kOtherLocatorVtable;
    int added = 0;
    for (int r = 0; r < 7; ++r) {
        auto* v = static_cast<Volume*>(calloc(1, sizeof(Volume)));
        v->vtable = kZoneTriggerVtable;
        v->locator = Addr(g_locator);
        v->centre[0] = kRows[r].x + (r == g_o.off ? 0.3f : 0.0f);
        v->centre[1] = 0.0f;
        v->centre[2] = kRows[r].z;
        // Across the road, up, along the road.
        const float axes[3][3] = {{0.8f, 0.0f, -0.6f}, {0.0f, 1.0f, 0.0f}, {0.6f, 0.0f, 0.8f}};
        memcpy(v->axes, axes, sizeof axes);
        const float gate[3] = {8.0f, 4.0f, 0.5f}, box[3] = {5.0f, 4.0f, 5.0f};
        memcpy(v->half, kRows[r].gate ? gate : box, sizeof v->half);
        g_volumes[r] = v;
        added += HostAddTrigger(tracker, Addr(v)) ? 1 : 0;
    }
    Record("lodge frame=%d made=7 added=%d off=%d count=%u", frame, added, g_o.off, tracker->count);
}

void Drop(int frame, int row)
{
    Tracker* tracker = TheTracker();
    if (row < 0 || row >= 7 || !g_volumes[row]) return;
    const uint32_t volume = Addr(g_volumes[row]);
    for (uint32_t i = 0; i < tracker->count; ++i) {
        if (tracker->list[i] != volume) continue;
        memmove(&tracker->list[i], &tracker->list[i + 1], (tracker->count - i - 1) * 4);
        tracker->count -= 1;
        break;
    }
    Record("lodge_drop frame=%d row=%d count=%u", frame, row, tracker->count);
}

void Tunnel(int frame)
{
    host_ZoneMusicEvent = 0;
    using ZoneMusic = void(__cdecl*)(void* player, int id);
    reinterpret_cast<ZoneMusic>(static_cast<void*>(host_MusicPlayerZoneMusic))(MusicPlayerObject(), kTunnelMusicId);
    Record("lodge_tunnel frame=%d event=%u byte=%u", frame, host_ZoneMusicEvent, TunnelEventByte());
}

}  // namespace

void LodgeOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* v = argv[i + 1];
        if (!strcmp(a, "--lodge")) {
            g_o.at = atoi(v);
        } else if (!strcmp(a, "--lodge-off")) {
            g_o.off = atoi(v);
        } else if (!strcmp(a, "--lodge-drop")) {
            TakeOnSignal(g_o.drops, v);
        } else if (!strcmp(a, "--lodge-zone")) {
            TakeOnSignal(g_o.zones, v);
        } else if (!strcmp(a, "--lodge-tunnel")) {
            g_o.tunnels.push_back(atoi(v));
        }
    }
    standin_lodge_state[0] = Addr(g_stateMethods);
}

void LodgeBeforeFrame(int frame)
{
    if (g_o.at && frame == g_o.at) Make(frame);
    for (OnSignal& d : g_o.drops) {
        if (d.done || !g_volumes[0] || !WaitSignalSeen(d.signal)) continue;
        d.done = true;
        Drop(frame, atoi(d.what.c_str()));
    }
    for (OnSignal& z : g_o.zones) {
        if (z.done || !WaitSignalSeen(z.signal)) continue;
        z.done = true;
        Record("lodge_zone frame=%d name=%s asked=%d", frame, z.what.c_str(), LevelAskZone(z.what) ? 1 : 0);
    }
    for (int t : g_o.tunnels)
        if (t == frame) Tunnel(frame);
}

void LodgeAfterFrame(int frame)
{
    if (!g_o.at || frame < g_o.at) return;
    const PlayerPose pose = GetPlayerPose();
    if (!pose.built) return;
    Record("lodge_car frame=%d x=%.1f y=%.1f z=%.1f cam_x=%.1f cam_y=%.1f cam_z=%.1f", frame, pose.position[0],
           pose.position[1], pose.position[2], pose.camera[0], pose.camera[1], pose.camera[2]);
}

void LodgeEnd()
{
    Record("lodge_end byte=%u", TunnelEventByte());
}
