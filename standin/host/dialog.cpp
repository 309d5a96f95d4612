// The host's dialogue coordinator: one object whose method table (0x609880) leads to
// DialogCoordinator::HandleEvent (0x4D12E0) through its second slot, and host code that raises
// the events the scenario names through that slot, as the host's own callers do (image.S). Its
// options:
//   --dialog F:EVENT[:CAR|:NAME]  before frame F the host raises dialogue event EVENT
//                      (repeatable): 293, a scripted line, with a pointer to its line record (the
//                      conversation key of NAME at +0x18, when given); with a number CAR, the
//                      voice lines' traffic car CAR (lines.cpp); any other with none
//   --line EVENT:MS    the coordinator has a line for event EVENT (a bark) lasting MS ms
//   --line-key NAME:MS the coordinator has a conversation keyed NAME (events 293 and 288) lasting
//                      MS ms; a 293 or 288 whose key has none plays nothing
//   --pickup F:HASH[:NAME]  before frame F the player picks up a collectible whose conversation
//                      (NAME, default "ketchup") names one speaker (HASH, 16 hex digits): the
//                      host's CollectibleObjective::Collect raises 293 with the record it built
//   --dialog-reuse F   before frame F the coordinator is destroyed, its memory taken by an object
//                      of another class, and a new coordinator made in its place
// The record gets the coordinator ("dialog_coordinator"), every call the host's HandleEvent
// saw after each frame ("dialog": the object, the event, the parameter, EDX and the dword the
// parameter points at), and the slot as it stands at the start and at the end ("dialog_slot").
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host.h"


namespace {

struct Raise {
    int frame;
    uint32_t event;
    int car;       // the voice lines' traffic car (lines.cpp), -1 none
    uint32_t key;  // 293's conversation key, 0 for the default line
};
std::vector<Raise> g_raises;
int g_reuseAt = 0;
int g_frame = 0;

struct Pickup {
    int frame;
    uint64_t hash;
    uint32_t key;
};
std::vector<Pickup> g_pickups;

// The coordinator's object: its method table first, its dialogue queue at +0x0C.
struct Coordinator {
    uint32_t vtable;
    uint8_t fields[0x7C];
};
// Two places a coordinator can stand, so that a new one is made where the old one was not.
Coordinator g_places[2];
int g_current = 0;
uint32_t g_recorded = 0;

// The queue: +0x88 the conversation playing (null when idle); a conversation: +0x14 the line
// playing; a line: its method table (slot 3 its event), the event at +0x0C.
struct DialogLine {
    uint32_t vtable;
    uint32_t unused[2];
    uint32_t event;
};
struct Conversation {
    uint8_t unused[0x14];
    DialogLine* line;
};
struct Queue {
    uint8_t unused[0x88];
    Conversation* playing;
};
static_assert(offsetof(Queue, playing) == 0x88 && offsetof(Conversation, line) == 0x14 && offsetof(DialogLine, event) == 0x0C);
Queue g_queue;
Conversation g_conversation;
DialogLine g_lineObject;

// What plays, and for how long, by the scenario.
std::vector<std::pair<uint32_t, unsigned>> g_barks;  // event, ms
std::vector<std::pair<uint32_t, unsigned>> g_keyed;  // conversation key, ms
struct Playing {
    bool on;
    int id;
    uint32_t event, key;
    DWORD start;
    unsigned ms;
} g_playing;
int g_played = 0, g_ended = 0;
bool g_repliesCancelled = false;

// A scripted line (event 293): its record, the conversation key at +0x18.
struct LineRecord {
    uint32_t words[8];
};
LineRecord g_line = {{0x293, 0, 0, 0, 0, 0, 0x1234ABCD, 0}};
LineRecord g_lines[16];
int g_nextLine = 0;

uint32_t ConversationKeyOf(const char* name)
{
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return h;
}

Coordinator* Current()
{
    return &g_places[g_current];
}

void Build(Coordinator* c)
{
    memset(c, 0, sizeof *c);
    c->vtable = reinterpret_cast<uint32_t>(host_vt_DialogCoordinator);
    const uint32_t queue = reinterpret_cast<uint32_t>(&g_queue);
    memcpy(c->fields + 0x0C - 4, &queue, 4);
}

void RecordSlot(const char* stage)
{
    Record("dialog_slot stage=%s slot=%08X host=%08X", stage, host_vt_DialogCoordinator[1],
           reinterpret_cast<uint32_t>(host_DialogCoordinator_HandleEvent));
}

void EndPlaying(const char* how)
{
    if (!g_playing.on) return;
    g_playing.on = false;
    g_queue.playing = nullptr;
    ++g_ended;
    Record("dialog_end n=%d id=%d event=%u key=%08X how=%s ms=%lu t_ms=%.1f", g_frame, g_playing.id, g_playing.event,
           g_playing.key, how, GetTickCount() - g_playing.start, NowMs());
}

// The coordinator starts a conversation: what played before is cut (the stand-in's own rule).
void StartPlaying(uint32_t event, uint32_t key, unsigned ms)
{
    EndPlaying("cut");
    g_playing = {true, ++g_played, event, key, GetTickCount(), ms};
    g_lineObject.vtable = reinterpret_cast<uint32_t>(host_vt_DialogLine);
    g_lineObject.event = event;
    g_conversation.line = &g_lineObject;
    g_queue.playing = &g_conversation;
    Record("dialog_play n=%d id=%d event=%u key=%08X ms=%u t_ms=%.1f", g_frame, g_playing.id, event, key, ms, NowMs());
}

bool Find(const std::vector<std::pair<uint32_t, unsigned>>& list, uint32_t what, unsigned* ms)
{
    for (const auto& [k, v] : list)
        if (k == what) {
            *ms = v;
            return true;
        }
    return false;
}

// Every event the host's HandleEvent is called with: its lines, when it has any.
void __cdecl OnHandleEvent(void* coordinator, uint32_t event, const void* parameter)
{
    (void)coordinator;
    unsigned ms = 0;
    if ((event == 293 || event == 288) && parameter) {
        uint32_t r[8];
        memcpy(r, parameter, sizeof r);
        int valid = 0, index = 0;
        const bool mission = RaceScreenMission(&valid, &index);
        Record("dialog_record n=%d event=%u key=%08X s1=%08X%08X s2=%08X%08X mission_valid=%d mission=%d", g_frame, event,
               r[6], r[3], r[2], r[5], r[4], mission ? valid : -1, mission ? index : -1);
        if (Find(g_keyed, r[6], &ms)) StartPlaying(event, r[6], ms);
        return;
    }
    // The reply lines (252) the booth asks for, unless 238 cancelled them since.
    if (event == 238) {
        g_repliesCancelled = true;
        Record("dialog_cancel n=%d", g_frame);
        return;
    }
    if (event == 252 && g_repliesCancelled) {
        g_repliesCancelled = false;
        Record("dialog_cancelled n=%d event=%u", g_frame, event);
        return;
    }
    if (Find(g_barks, event, &ms)) StartPlaying(event, 0, ms);
}

void FillTables()
{
    // The line types: barks 4, the victory line 6, the reply lines 7, the scripted and named
    // conversations 9.
    static const uint32_t kTypes[][2] = {{192, 4}, {193, 4}, {231, 4}, {212, 4}, {98, 4}, {240, 6}, {238, 7}, {293, 9}, {288, 9}};
    uint32_t n = 0;
    for (const auto& t : kTypes) {
        host_DialogLineTypes[n * 3] = t[0];
        host_DialogLineTypes[n * 3 + 1] = t[1];
        ++n;
    }
    host_DialogLineTypeCount = n;
    // HostDialogEventTable is the voice lines' (lines.cpp): rows 3 and 5 as retail has them.
}

std::pair<uint32_t, unsigned> ParsePair(const char* text, bool named)
{
    const char* colon = strrchr(text, ':');
    if (!colon) return {0, 0};
    const std::string head(text, colon);
    const uint32_t what = named ? ConversationKeyOf(head.c_str()) : static_cast<uint32_t>(strtoul(head.c_str(), nullptr, 10));
    return {what, static_cast<unsigned>(strtoul(colon + 1, nullptr, 10))};
}

}  // namespace

void DialogOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (!strcmp(argv[i], "--dialog")) {
            char* end = nullptr;
            const int frame = static_cast<int>(strtol(argv[i + 1], &end, 10));
            if (*end != ':') continue;
            Raise r{frame, static_cast<uint32_t>(strtoul(end + 1, &end, 10)), -1, 0};
            if (*end == ':') {
                // A number names the voice lines' traffic car; anything else a conversation.
                char* after = nullptr;
                const long car = strtol(end + 1, &after, 10);
                if (after != end + 1 && *after == 0) r.car = static_cast<int>(car);
                else r.key = ConversationKeyOf(end + 1);
            }
            g_raises.push_back(r);
        } else if (!strcmp(argv[i], "--dialog-reuse")) {
            g_reuseAt = atoi(argv[i + 1]);
        } else if (!strcmp(argv[i], "--line")) {
            g_barks.push_back(ParsePair(argv[i + 1], false));
        } else if (!strcmp(argv[i], "--line-key")) {
            g_keyed.push_back(ParsePair(argv[i + 1], true));
        } else if (!strcmp(argv[i], "--pickup")) {
            char* end = nullptr;
            Pickup p{static_cast<int>(strtol(argv[i + 1], &end, 10)), 0, ConversationKeyOf("ketchup")};
            if (*end != ':') continue;
            p.hash = strtoull(end + 1, &end, 16);
            if (*end == ':') p.key = ConversationKeyOf(end + 1);
            g_pickups.push_back(p);
        }
    }
}

void DialogPrepareHost()
{
    Build(Current());
    FillTables();
    standin_dialog_calls[0] = reinterpret_cast<void*>(OnHandleEvent);
    Record("dialog_coordinator object=%08X vtable=%08X", reinterpret_cast<uint32_t>(Current()), Current()->vtable);
    RecordSlot("start");
}

void DialogBeforeFrame(int frame)
{
    g_frame = frame;
    RaceScreenBeforeFrame(frame, Current());
    BoothBeforeFrame(frame, Current());
    if (frame == g_reuseAt) {
        // Destroyed and its memory another object's: what a pointer kept to it now finds.
        Coordinator* old = Current();
        old->vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
        g_current = 1 - g_current;
        Build(Current());
        Record("dialog_reuse n=%d old=%08X old_vtable=%08X object=%08X", frame, reinterpret_cast<uint32_t>(old),
               old->vtable, reinterpret_cast<uint32_t>(Current()));
    }
    if (g_playing.on && GetTickCount() - g_playing.start >= g_playing.ms) EndPlaying("ended");
    for (const Raise& r : g_raises) {
        if (r.frame != frame) continue;
        LineRecord* line = &g_line;
        if (r.event == 293 && r.key) {
            line = &g_lines[g_nextLine++ % 16];
            *line = g_line;
            line->words[6] = r.key;
        }
        host_RaiseDialogEvent(Current(), r.event, r.car >= 0 ? LinesCar(r.car) : r.event == 293 ? line : nullptr);
    }
    for (const Pickup& p : g_pickups)
        if (p.frame == frame) host_CollectibleObjective_Collect(Current(), &p.hash, p.key);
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
    EndPlaying("session");
    RecordSlot("end");
}

// dialog:played:N (N conversations started), dialog:ended:N (N ended of themselves or cut).
bool DialogSignalSeen(const std::string& signal)
{
    const size_t colon = signal.find(':');
    if (colon == std::string::npos) return false;
    const int n = atoi(signal.c_str() + colon + 1);
    const std::string what = signal.substr(0, colon);
    if (what == "played") return g_played >= n;
    if (what == "ended") return g_ended >= n;
    return false;
}
