// The level's zone trigger volumes as the host's trigger tracker lists them, in the layout the
// map-mod level scan reads and no more: the tracker behind its pointer at 0x6C8410 (its volume
// count at +8, its list from +0x0C), each volume (method table 0x606FFC) with its locator at
// +0x28, a zone locator (method table 0x606DDC) with its load list (offsets +0x88, count +0x8C,
// into its name text +0xBC) and its dword at +0xB8. Every volume is added through the host's
// AddTrigger (image.S), so a launcher that rewrote its store gets the volumes where it wants them.
// Options:
//   --zone-triggers F:VOLUMES  before frame F, one volume per '/'-separated group of VOLUMES: the
//                              group's ','-separated names are its zone locator's load list, as the
//                              host names them; a group "!names" has the dword at +0xB8 set; the
//                              group "other" is a volume whose locator is of another kind
//                              (0x606E40)
// Record line: "zone_triggers" (the frame, the volumes asked for and added, the tracker and its
// count after).
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_AddTrigger[];
extern "C" uint32_t host_TriggerTracker;

namespace {

constexpr uint32_t kVolumeVtable = 0x606FFC;
constexpr uint32_t kZoneLocatorVtable = 0x606DDC;
constexpr uint32_t kOtherLocatorVtable = 0x606E40;
constexpr uint32_t kTrackerEntries = 4200;

struct Tracker {
    uint32_t vtable;
    uint32_t unused;
    uint32_t count;  // +8
    uint32_t list[kTrackerEntries];
};
static_assert(offsetof(Tracker, list) == 0x0C);

struct Volume {
    uint32_t vtable;
    uint8_t unused[0x24];
    uint32_t locator;  // +0x28
    uint8_t rest[0x54];
};
static_assert(offsetof(Volume, locator) == 0x28);

struct Locator {
    uint32_t vtable;
    uint8_t unused0[0x84];
    uint32_t loadOffsets;  // +0x88
    uint32_t loadCount;    // +0x8C
    uint8_t unused1[0x28];
    uint32_t b8;           // +0xB8
    uint32_t text;         // +0xBC
    uint8_t rest[0x40];
};
static_assert(offsetof(Locator, loadOffsets) == 0x88 && offsetof(Locator, loadCount) == 0x8C);
static_assert(offsetof(Locator, b8) == 0xB8 && offsetof(Locator, text) == 0xBC);

struct Request {
    int frame = 0;
    std::string volumes;
};
std::vector<Request> g_requests;


Tracker* TheTracker()
{
    if (!host_TriggerTracker) host_TriggerTracker = reinterpret_cast<uint32_t>(calloc(1, sizeof(Tracker)));
    return reinterpret_cast<Tracker*>(host_TriggerTracker);
}

std::vector<std::string> Split(const std::string& text, char by)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t next = text.find(by, at);
        out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return out;
}

// One volume and its locator, objects the level keeps for good.
uint32_t MakeVolume(const std::string& group)
{
    auto* volume = static_cast<Volume*>(calloc(1, sizeof(Volume)));
    auto* locator = static_cast<Locator*>(calloc(1, sizeof(Locator)));
    volume->vtable = kVolumeVtable;
    volume->locator = reinterpret_cast<uint32_t>(locator);
    if (group == "other") {
        locator->vtable = kOtherLocatorVtable;
        return reinterpret_cast<uint32_t>(volume);
    }
    locator->vtable = kZoneLocatorVtable;
    std::string names = group;
    if (!names.empty() && names[0] == '!') {
        locator->b8 = 1;
        names.erase(0, 1);
    }
    std::string text;
    std::vector<uint32_t> offsets;
    for (const std::string& n : Split(names, ',')) {
        offsets.push_back(static_cast<uint32_t>(text.size()));
        text += n;
        text += '\0';
    }
    char* blob = static_cast<char*>(calloc(1, text.size() + 1));
    memcpy(blob, text.data(), text.size());
    auto* list = static_cast<uint32_t*>(calloc(offsets.size(), 4));
    memcpy(list, offsets.data(), offsets.size() * 4);
    locator->text = reinterpret_cast<uint32_t>(blob);
    locator->loadOffsets = reinterpret_cast<uint32_t>(list);
    locator->loadCount = static_cast<uint32_t>(offsets.size());
    return reinterpret_cast<uint32_t>(volume);
}

}  // namespace

bool HostAddTrigger(void* tracker, uint32_t volume)
{
    uint32_t added;
    void* fn = host_AddTrigger;
    __asm__ volatile("call *%[fn]" : "=a"(added), "+c"(volume) : [fn] "r"(fn), "S"(tracker) : "edx", "memory", "cc");
    return added != 0;
}

void ZoneTriggersOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--zone-triggers") != 0) continue;
        const char* text = argv[++i];
        const char* colon = strchr(text, ':');
        if (!colon) continue;
        g_requests.push_back({atoi(text), colon + 1});
    }
}

void ZoneTriggersBeforeFrame(int frame)
{
    for (const Request& r : g_requests) {
        if (r.frame != frame) continue;
        Tracker* tracker = TheTracker();
        int asked = 0, added = 0;
        for (const std::string& group : Split(r.volumes, '/')) {
            ++asked;
            added += HostAddTrigger(tracker, MakeVolume(group)) ? 1 : 0;
        }
        Record("zone_triggers frame=%d asked=%d added=%d tracker=%08X count=%u", frame, asked, added,
               reinterpret_cast<uint32_t>(tracker), tracker->count);
    }
}
