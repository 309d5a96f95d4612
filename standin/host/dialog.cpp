// The host's dialogue coordinator: one object whose method table (0x609880) leads to
// DialogCoordinator::HandleEvent (0x4D12E0) through its second slot, and host code that raises
// the events the scenario names through that slot, as the host's own callers do (image.S). Its
// options:
//   --dialog F:EVENT[:CAR]  before frame F the host raises dialogue event EVENT (repeatable): 293,
//                      a scripted line, with a pointer to its line record; with CAR, the voice
//                      lines' traffic car CAR (lines.cpp); any other with none
//   --dialog-reuse F   before frame F the coordinator is destroyed, its memory taken by an object
//                      of another class, and a new coordinator made in its place
// The record gets the coordinator ("dialog_coordinator"), every call the host's HandleEvent
// saw after each frame ("dialog": the object, the event, the parameter, EDX and the dword the
// parameter points at), and the slot as it stands at the start and at the end ("dialog_slot").
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host.h"


namespace {

struct Raise {
    int frame;
    uint32_t event;
    int car;  // -1 none
};
std::vector<Raise> g_raises;
int g_reuseAt = 0;

// The coordinator's object: its method table first, its dialogue queue at +0x0C (none here).
struct Coordinator {
    uint32_t vtable;
    uint8_t fields[0x7C];
};
// Two places a coordinator can stand, so that a new one is made where the old one was not.
Coordinator g_places[2];
int g_current = 0;
uint32_t g_recorded = 0;

// A scripted line (event 293): its record, the conversation key at +0x18.
struct LineRecord {
    uint32_t words[7];
} g_line = {{0x293, 0, 0, 0, 0, 0, 0x1234ABCD}};

Coordinator* Current()
{
    return &g_places[g_current];
}

void Build(Coordinator* c)
{
    memset(c, 0, sizeof *c);
    c->vtable = reinterpret_cast<uint32_t>(host_vt_DialogCoordinator);
}

void RecordSlot(const char* stage)
{
    Record("dialog_slot stage=%s slot=%08X host=%08X", stage, host_vt_DialogCoordinator[1],
           reinterpret_cast<uint32_t>(host_DialogCoordinator_HandleEvent));
}

}  // namespace

void DialogOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (!strcmp(argv[i], "--dialog")) {
            char* end = nullptr;
            const int frame = static_cast<int>(strtol(argv[i + 1], &end, 10));
            if (*end == ':') {
                char* after = nullptr;
                const uint32_t event = static_cast<uint32_t>(strtoul(end + 1, &after, 10));
                g_raises.push_back({frame, event, *after == ':' ? atoi(after + 1) : -1});
            }
        } else if (!strcmp(argv[i], "--dialog-reuse")) {
            g_reuseAt = atoi(argv[i + 1]);
        }
    }
}

void DialogPrepareHost()
{
    Build(Current());
    Record("dialog_coordinator object=%08X vtable=%08X", reinterpret_cast<uint32_t>(Current()), Current()->vtable);
    RecordSlot("start");
}

void DialogBeforeFrame(int frame)
{
    if (frame == g_reuseAt) {
        // Destroyed and its memory another object's: what a pointer kept to it now finds.
        Coordinator* old = Current();
        old->vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
        g_current = 1 - g_current;
        Build(Current());
        Record("dialog_reuse n=%d old=%08X old_vtable=%08X object=%08X", frame, reinterpret_cast<uint32_t>(old),
               old->vtable, reinterpret_cast<uint32_t>(Current()));
    }
    for (const Raise& r : g_raises)
        if (r.frame == frame)
            host_RaiseDialogEvent(Current(), r.event, r.car >= 0 ? LinesCar(r.car) : r.event == 293 ? &g_line : nullptr);
}

void DialogAfterFrame(int frame)
{
    // Calls since the last frame, the latest 32 of them at most.
    const uint32_t count = standin_dialog_count;
    if (count - g_recorded > 32) g_recorded = count - 32;
    for (; g_recorded < count; ++g_recorded) {
        const uint32_t* call = &standin_dialog_seen[(g_recorded % 32) * 5];
        Record("dialog n=%d object=%08X event=%u param=%08X edx=%08X value=%08X", frame, call[0], call[1], call[2],
               call[3], call[4]);
    }
}

void DialogEnd()
{
    RecordSlot("end");
}
