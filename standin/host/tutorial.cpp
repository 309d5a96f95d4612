// The host's tutorials as the voiced tips meet them: the tutorial manager behind 0x6C897C with
// its queue of tip numbers and its flag byte (bit 04h keeps the tip screen waiting, Accept
// hidden), its ProcessQueue run every frame while a tip waits (image.S, with the site that
// clears the bit before the screen shows), the tip screen, the manager's HandleEvent (214, the
// conversation done, clears the bit) and the coordinator's playing of event 213: the row's
// conversation by its key, for a while, then 214 to the manager. The conversation table
// tutorialConvNames is filled at start as the game fills it. Options:
//   --tips F:N,...        before frame F tip N is queued (repeatable, comma-separated)
//   --tip-line-ms MS      how long a tip's conversation plays (default 1000)
//   --dialog-fault 213    the coordinator faults on event 213
//   --conv-row-name R:S   row R's name is S
//   --conv-row-flag R:V   row R's flag byte is V
//   --conv-rows N         the row count says N
//   --conv-key R:HEX      row R's key is HEX (not the retail key)
//   --conv-key2-at F      row 2's key is 0 until frame F
// The record: every tip screen ("tip_show": the tip, CL as the queue loaded it, the flag byte,
// the screen id), the queue's registers after it ("tip_queue"), every conversation played
// ("tip_play": the row, its key) and ended ("tip_end"), each change of Accept on the screen
// ("tip_accept": shown or hidden, whether the line still plays, the time since it began), and
// at the end the keys of the rows ("tutorial_keys"). Each tip screen runs its InitIntro
// (tutorial_text.cpp); the HUD's action prompt is built as --hud-sprite says (hud_prompt.cpp).
#include "tutorial.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

namespace {

// The manager: +0x0C first queued tip, +0x10 end of the queue, +0x18 flags.
struct Manager {
    uint32_t vtable;
    uint32_t fields[2];
    uint32_t* first;
    uint32_t* end;
    uint32_t spare;
    uint8_t flags;
    uint8_t pad[0x27];
};
static_assert(offsetof(Manager, first) == 0x0C && offsetof(Manager, end) == 0x10 && offsetof(Manager, flags) == 0x18);
Manager g_manager;
uint32_t g_queue[256];

struct Queued {
    int frame;
    uint32_t tip;
};
std::vector<Queued> g_tips;
unsigned g_lineMs = 1000;
int g_key2At = 0;
int32_t g_key2 = 0;

struct RowChange {
    int row;
    std::string name;
    int flag = -1;
    bool key = false;
    uint32_t keyValue = 0;
};
std::vector<RowChange> g_changes;
int g_rows = 21;
std::vector<std::string> g_names;  // kept for the rows' pointers

// The game's table as shipped: names and which rows have console recordings.
const char* const kNames[21] = {"camera", "bonus",   "start",   "drive",  "traffic", "gag",     "race",
                                "card",   "coin",    "reward",  "outcar", "break",   "broken",  "interior",
                                "unknown", "damaged", "Nub",    "wrench", "incar",   "unknown", "timetrial"};
const uint8_t kFlags[21] = {0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0};

int32_t Key(const char* name, const char* suffix)
{
    int32_t h = 0;
    for (const char* p = name; *p; ++p) h = static_cast<int32_t>(static_cast<uint32_t>(h) * 31u + static_cast<uint32_t>(static_cast<int32_t>(*p)));
    for (const char* p = suffix; *p; ++p) h = static_cast<int32_t>(static_cast<uint32_t>(h) * 31u + static_cast<uint32_t>(static_cast<int32_t>(*p)));
    return h;
}

int g_frame = 0;
// The tip screen up: its tip, whether Accept shows (-1 before the first look).
bool g_screenUp = false;
uint32_t g_screenTip = 0;
int g_acceptShown = -1;
// The conversation playing.
bool g_playing = false;
uint32_t g_playingTip = 0;
DWORD g_playStart = 0;
DWORD g_lastPlayStart = 0;
int g_accepts = 0, g_ended = 0, g_played = 0, g_shown = 0;

void __cdecl OnScreen(Manager* m, uint32_t cl, uint32_t id)
{
    const uint32_t tip = m->first && m->first < m->end ? *m->first : 0xFFFFFFFF;
    g_screenUp = true;
    g_screenTip = tip;
    g_acceptShown = -1;
    ++g_shown;
    Record("tip_show n=%d tip=%u cl=%02X flags=%02X id=%u", g_frame, tip, cl, m->flags, id);
    TutorialScreenIntro(tip);
}

void __cdecl OnQueueAfter(Manager* m, uint32_t edi, uint32_t ebx)
{
    const bool kept = edi == reinterpret_cast<uint32_t>(&m->first) && ebx == g_screenTip;
    Record("tip_queue n=%d regs_kept=%d", g_frame, kept ? 1 : 0);
}

void __cdecl OnPlay(uint32_t row, int32_t key)
{
    g_playing = true;
    g_playingTip = row;
    g_playStart = g_lastPlayStart = GetTickCount();
    ++g_played;
    Record("tip_play n=%d tip=%u key=%08X", g_frame, row, static_cast<uint32_t>(key));
}

void Queue(uint32_t tip)
{
    if (g_manager.end < g_queue + 256) *g_manager.end++ = tip;
}

}  // namespace

void TutorialOptions(int argc, char** argv)
{
    TutorialTextOptions(argc, argv);
    HudPromptOptions(argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* v = argv[i + 1];
        if (!strcmp(a, "--tips")) {
            for (const char* p = v; *p;) {
                char* end = nullptr;
                const int frame = static_cast<int>(strtol(p, &end, 10));
                if (*end != ':') break;
                const uint32_t tip = strtoul(end + 1, &end, 10);
                g_tips.push_back({frame, tip});
                p = *end == ',' ? end + 1 : end;
            }
        } else if (!strcmp(a, "--tip-line-ms")) {
            g_lineMs = strtoul(v, nullptr, 10);
        } else if (!strcmp(a, "--dialog-fault")) {
            standin_tutorial_fault = strtoul(v, nullptr, 10);
        } else if (!strcmp(a, "--conv-row-name") || !strcmp(a, "--conv-row-flag") || !strcmp(a, "--conv-key")) {
            char* end = nullptr;
            RowChange c;
            c.row = static_cast<int>(strtol(v, &end, 10));
            if (*end != ':' || c.row < 0 || c.row >= 21) continue;
            if (a[7] == 'k') c.key = true, c.keyValue = strtoul(end + 1, nullptr, 16);
            else if (a[11] == 'n') c.name = end + 1;
            else c.flag = atoi(end + 1);
            g_changes.push_back(c);
        } else if (!strcmp(a, "--conv-rows")) {
            g_rows = atoi(v);
        } else if (!strcmp(a, "--conv-key2-at")) {
            g_key2At = atoi(v);
        }
    }
}

void TutorialPrepareHost()
{
    g_names.reserve(g_changes.size());
    for (int i = 0; i < 21; ++i) {
        HostTutorialRow& r = host_tutorialConvNames[i];
        r.name = kNames[i];
        r.flag = kFlags[i];
        r.key = Key(kNames[i], kFlags[i] ? "xbx" : "");
    }
    for (const RowChange& c : g_changes) {
        HostTutorialRow& r = host_tutorialConvNames[c.row];
        if (!c.name.empty()) {
            g_names.push_back(c.name);
            r.name = g_names.back().c_str();
        }
        if (c.flag >= 0) r.flag = static_cast<uint8_t>(c.flag);
        if (c.key) r.key = static_cast<int32_t>(c.keyValue);
    }
    host_tutorialConvNamesCount = static_cast<uint32_t>(g_rows);
    if (g_key2At > 0) {
        g_key2 = host_tutorialConvNames[2].key;
        host_tutorialConvNames[2].key = 0;
    }
    g_manager.first = g_manager.end = g_queue;
    host_TutorialManager = &g_manager;
    standin_tutorial_calls[0] = reinterpret_cast<void*>(OnScreen);
    standin_tutorial_calls[1] = reinterpret_cast<void*>(OnQueueAfter);
    standin_tutorial_calls[2] = reinterpret_cast<void*>(OnPlay);
    TutorialTextPrepareHost();
    HudPromptPrepareHost();
}

void TutorialBeforeFrame(int frame)
{
    g_frame = frame;
    if (g_key2At > 0 && frame == g_key2At) host_tutorialConvNames[2].key = g_key2;
    if (g_playing && GetTickCount() - g_playStart >= g_lineMs) {
        g_playing = false;
        ++g_ended;
        Record("tip_end n=%d tip=%u ms=%lu", frame, g_playingTip, GetTickCount() - g_playStart);
        host_SendTutorialDone(&g_manager);
    }
    for (const Queued& q : g_tips)
        if (q.frame == frame) Queue(q.tip);
    host_RunTutorialQueue();
    HudPromptBeforeFrame(frame);
}

void TutorialAfterFrame(int frame)
{
    if (!g_screenUp) return;
    const int shown = (g_manager.flags & 0x04) ? 0 : 1;
    if (shown == g_acceptShown) return;
    g_acceptShown = shown;
    if (shown) ++g_accepts;
    Record("tip_accept n=%d tip=%u shown=%d playing=%d since_play_ms=%lu", frame, g_screenTip, shown, g_playing ? 1 : 0,
           GetTickCount() - g_lastPlayStart);
}

void TutorialEnd()
{
    std::string keys;
    char one[24];
    for (int i = 0; i < 21; ++i) {
        snprintf(one, sizeof one, " k%d=%08X", i, static_cast<uint32_t>(host_tutorialConvNames[i].key));
        keys += one;
    }
    Record("tutorial_keys%s", keys.c_str());
}

bool TutorialSignalSeen(const std::string& signal)
{
    const size_t colon = signal.find(':');
    if (colon == std::string::npos) return false;
    const int n = atoi(signal.c_str() + colon + 1);
    const std::string what = signal.substr(0, colon);
    if (what == "accept") return g_accepts >= n;
    if (what == "ended") return g_ended >= n;
    if (what == "played") return g_played >= n;
    if (what == "shown") return g_shown >= n;
    if (what == "text") return TutorialTextsShown() >= n;
    if (what == "hud") return HudPromptsBuilt() >= n;
    return false;
}
