// The stand-in's free cars: the ParkedCarManager (0x6C8444) with its free-car code in image.S
// (AddFreeCar 0x5099D0, RemoveFreeCar 0x509B00, the model-loaded method 0x5097E0, HandleEvent
// 0x508FE0, the level end 0x509DD0, reached through the method tables at 0x6077C8 and
// 0x6077D0), the level's locators (reference-counted objects, one reference the loader's own
// while it loads them), a loading thread that hands each free-car locator to the manager
// through the locator loader's call at 0x43EEA3, and the model loads the manager asks for,
// finished on the main thread one a frame, in order, through the manager's second base.
//
// The loading manager's lock (a kernel mutex, which a thread may take again): a model request
// takes it, and so does a locator's end (it leaves the loader's lists). Beside the frames
// (--freecar-race) and beside a level end (--freecar-next) the loading thread holds it across
// its loads, as the host's loader holds it across a file. A wait for that lock that gives up at
// the hang deadline is a deadlock, and is recorded as one ("freecar_deadlock") before the
// waiter goes on without it.
//
// The free cars keep a clock of their own: it follows the frames, but stands still at a
// --freecar-wait until its signal is seen.
//   --freecar-locators C:NAMES  at clock C a loading thread loads the locators NAMES (comma
//                         separated); the frame waits for it, unless the loads run beside the
//                         frames (--freecar-race, --slow-addref)
//   --freecar-race        the loads run beside the frames: after its first locator the loading
//                         thread waits until an add begins on the main thread
//   --slow-addref MS      a locator's method 0 on the loading thread takes MS ms and two frames
//                         of the main thread before its reference counts; the loads run beside
//                         the frames
//   --level-end C         at clock C (after that clock's loads) the level ends through the
//                         manager's method, and the manager is made again in place for the next
//   --freecar-next NAMES  the next level's locators, loaded beside that level end: the loading
//                         thread holds the loader's lock and waits until the level end lets go
//                         of a locator (or is over)
//   --freecar-events C    at C the manager hears events 96, 97, 303 and 312, in that order
//   --freecar-fault F:NAME  the host's add, load, event or remove (F) faults for NAME (the
//                         locator's name, as the manager's state holds it)
//   --freecar-wait C:SIGNAL the clock stops at C until SIGNAL (any --wait signal, or freecar:)
// Signals: freecar:parked=N (N cars parked by the model loads), freecar:adds=N, freecar:pending=0
// (no model load waiting), freecar:events=N (events the cars heard), freecar:levelends=N.
// Record: "freecar_add" (each add: its name, thread, the manager's generation), "freecar_loader_call"
// (whether the call kept the loader's registers and stack), "freecar_load_request",
// "freecar_parked" (the car made: the state's name, its model, its locator), "freecar_load_ignored",
// "freecar_event" (each event a car heard), "freecar_removed", "freecar_level_end",
// "freecar_manager" (a new level's manager), "freecar_deadlock", "freecar_locator" (at the end:
// each locator's references taken and released through its methods, releases before the
// reference they give back, what is left, whether it ended), "freecar_end" (the manager's state).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" void* standin_freecar_calls[8];
extern "C" uint32_t standin_freecar_model[2];
extern "C" uint32_t host_ParkedCarManager;
extern "C" uint32_t host_vt_ParkedCarManager[], host_vt_ParkedCarLoads[];
extern "C" uint32_t __cdecl host_FreeCarLocatorLoad(const char* name, void* manager, void* locator);

namespace {

enum FreeCarCall { kAddBegins, kLoadRequest, kAddEnds, kLoaded, kEvent, kRemove, kLevelEnded };

struct Manager {
    uint32_t vtable;
    uint32_t loadsVtable;  // +4 the second base
    uint32_t unused8;
    uint32_t lastEvent;  // +0x0C
    uint8_t unused10[0xE8 - 0x10];
    char name[36];       // +0xE8
    uint32_t vehicle;    // +0x10C
    uint32_t unused110;
    uint32_t pair[2];    // +0x114
    uint32_t locator;    // +0x11C
    uint8_t flag;        // +0x120
    uint8_t unused121[3];
};
static_assert(offsetof(Manager, lastEvent) == 0x0C && offsetof(Manager, name) == 0xE8 &&
              offsetof(Manager, vehicle) == 0x10C && offsetof(Manager, pair) == 0x114 &&
              offsetof(Manager, locator) == 0x11C && offsetof(Manager, flag) == 0x120);

struct Locator {
    const void* vtable;
    volatile LONG count;
    char name[40];
    volatile LONG taken, released, early;
    volatile LONG ended;
};
constexpr int kMaxLocators = 64;
Locator g_locators[kMaxLocators];
volatile LONG g_locatorCount;

struct Car {
    char name[40];
    const char* model;
};
constexpr int kMaxCars = 32;
Car g_cars[kMaxCars];
int g_carCount;

enum class Act { Locators, LevelEnd, Events, Wait };
struct Event {
    int clock;
    Act act;
    std::string text;
};
std::vector<Event> g_events;
std::vector<std::string> g_next;
std::string g_fault, g_faultName;
bool g_any, g_race;
unsigned g_slowAddRefMs;
int g_clock = 1;
volatile LONG g_frame;
DWORD g_mainThread;
Manager g_manager;
int g_generation;
HANDLE g_loaderLock;
std::vector<HANDLE> g_threads;
volatile LONG g_mainAddBegun, g_releasedOnMain, g_levelEndOver, g_nextHolds;
volatile LONG g_adds, g_parked, g_heard, g_levelEnds;
// The model loads asked for, finished on the main thread one a frame.
struct Load {
    uint32_t serial;
    Manager* manager;
};
CRITICAL_SECTION g_loadsLock;
std::vector<Load> g_loads;
uint32_t g_loadSerial;

const char* Thread()
{
    return GetCurrentThreadId() == g_mainThread ? "main" : "loader";
}

bool OnMain()
{
    return GetCurrentThreadId() == g_mainThread;
}

// Where a host function asked to fault writes: nothing is mapped there.
int* volatile g_nowhere = nullptr;

void FaultFor(const char* what, const char* name)
{
    if (g_fault == what && name && g_faultName == name) *g_nowhere = 1;
}

// The loading manager's lock, with the hang deadline: given up, the wait is a deadlock.
void TakeLoaderLock(const char* where)
{
    if (WaitForSingleObject(g_loaderLock, WaitDeadlineMs()) == WAIT_OBJECT_0) {
        ReleaseMutex(g_loaderLock);
        return;
    }
    Record("freecar_deadlock where=%s thread=%s frame=%ld", where, Thread(), static_cast<long>(g_frame));
}

// ---- the locators

void EndLocator(Locator* l)
{
    InterlockedExchange(&l->ended, 1);
    if (OnMain()) InterlockedExchange(&g_releasedOnMain, 1);
    // Off the loader's lists: under the loader's lock.
    TakeLoaderLock("locator_end");
}

void DropOne(Locator* l)
{
    if (InterlockedDecrement(&l->count) == 0) EndLocator(l);
}

void __thiscall LocatorAddRef(Locator* l)
{
    if (g_slowAddRefMs && !OnMain()) {
        const DWORD start = GetTickCount();
        const LONG frame = g_frame;
        while ((GetTickCount() - start < g_slowAddRefMs || g_frame < frame + 2) && GetTickCount() - start < WaitDeadlineMs())
            Sleep(1);
    }
    InterlockedIncrement(&l->taken);
    InterlockedIncrement(&l->count);
}

void __thiscall LocatorRelease(Locator* l)
{
    const LONG released = InterlockedIncrement(&l->released);
    if (released > l->taken) InterlockedIncrement(&l->early);
    DropOne(l);
}

const void* const kLocatorVtable[2] = {reinterpret_cast<const void*>(&LocatorAddRef),
                                       reinterpret_cast<const void*>(&LocatorRelease)};

Locator* MakeLocator(const std::string& name)
{
    const LONG i = InterlockedIncrement(&g_locatorCount) - 1;
    if (i >= kMaxLocators) return nullptr;
    Locator* l = &g_locators[i];
    l->vtable = kLocatorVtable;
    l->count = 1;  // the loader's own
    snprintf(l->name, sizeof l->name, "%s", name.c_str());
    return l;
}

const char* LocatorName(uint32_t at)
{
    return at ? reinterpret_cast<const Locator*>(at)->name : "-";
}

// ---- the host's free-car code calls

void __cdecl OnAddBegins(const char* name, Manager* m, Locator* l)
{
    if (OnMain()) InterlockedExchange(&g_mainAddBegun, 1);
    const LONG n = InterlockedIncrement(&g_adds);
    Record("freecar_add n=%ld name=%s thread=%s generation=%d locator=%s frame=%ld", static_cast<long>(n),
           name ? name : "", Thread(), m == &g_manager ? g_generation : -1, l ? l->name : "-", static_cast<long>(g_frame));
    FaultFor("add", name);
}

void __cdecl OnLoadRequest(Manager* m)
{
    TakeLoaderLock("model_request");
    EnterCriticalSection(&g_loadsLock);
    const uint32_t serial = ++g_loadSerial;
    g_loads.push_back({serial, m});
    LeaveCriticalSection(&g_loadsLock);
    Record("freecar_load_request serial=%u name=%.35s thread=%s", serial, m->name, Thread());
}

void __cdecl OnAddEnds(Manager* m, Locator* before, Locator* now)
{
    // The manager's own reference on the locator it holds now.
    if (now) InterlockedIncrement(&now->count);
    if (before) DropOne(before);
    Record("freecar_added name=%.35s vehicle=%d locator=%s", m->name, m->vehicle ? 1 : 0, now ? now->name : "-");
}

const char* ModelOf(const uint32_t* pair)
{
    if (pair[0] == 0x1CEC4EA1 && pair[1] == 0x7C0FFEE5) return "icecream_truck";
    if (pair[0] == standin_freecar_model[0] && pair[1] == standin_freecar_model[1]) return "level_car";
    return "unknown";
}

void __cdecl OnLoaded(Manager* m, const uint32_t* pair, uint32_t serial)
{
    FaultFor("load", m->name);
    if (m->vehicle || g_carCount >= kMaxCars) {
        Record("freecar_load_ignored serial=%u name=%.35s", serial, m->name);
        return;
    }
    Car* c = &g_cars[g_carCount++];
    snprintf(c->name, sizeof c->name, "%.35s", m->name);
    c->model = ModelOf(pair);
    m->vehicle = reinterpret_cast<uint32_t>(c);
    InterlockedIncrement(&g_parked);
    Record("freecar_parked serial=%u name=%s model=%s locator=%s frame=%ld", serial, c->name, c->model,
           LocatorName(m->locator), static_cast<long>(g_frame));
}

void __cdecl OnEvent(Manager* m, uint32_t event, uint32_t)
{
    FaultFor("event", m->name);
    const Car* c = reinterpret_cast<const Car*>(m->vehicle);
    InterlockedIncrement(&g_heard);
    Record("freecar_event event=%u name=%.35s car=%s", event, m->name, c ? c->name : "-");
}

void __cdecl OnRemove(Manager* m, Car* car)
{
    FaultFor("remove", m->name);
    Record("freecar_removed name=%.35s car=%s locator=%s", m->name, car ? car->name : "-", LocatorName(m->locator));
    Locator* l = reinterpret_cast<Locator*>(m->locator);
    memset(m->name, 0, sizeof m->name);
    m->vehicle = 0;
    m->locator = 0;
    if (l) DropOne(l);
}

void __cdecl OnLevelEnded(Manager* m)
{
    InterlockedIncrement(&g_levelEnds);
    Record("freecar_level_end generation=%d name=%.35s vehicle=%d", g_generation, m->name, m->vehicle ? 1 : 0);
}

// ---- the manager

void MakeManager()
{
    memset(&g_manager, 0, sizeof g_manager);
    g_manager.vtable = reinterpret_cast<uint32_t>(host_vt_ParkedCarManager);
    g_manager.loadsVtable = reinterpret_cast<uint32_t>(host_vt_ParkedCarLoads);
    g_manager.flag = 1;
    ++g_generation;
    host_ParkedCarManager = reinterpret_cast<uint32_t>(&g_manager);
    Record("freecar_manager generation=%d frame=%ld", g_generation, static_cast<long>(g_frame));
}

// Through the manager's method tables, as the host calls them.
void CallLevelEnd()
{
    const uint32_t* vt = reinterpret_cast<const uint32_t*>(g_manager.vtable);
    reinterpret_cast<void(__thiscall*)(Manager*, uint32_t)>(vt[1])(&g_manager, 0);
}

void CallEvent(uint32_t event)
{
    const uint32_t* vt = reinterpret_cast<const uint32_t*>(g_manager.vtable);
    reinterpret_cast<void(__thiscall*)(Manager*, uint32_t, uint32_t)>(vt[2])(&g_manager, event, 0);
}

void FinishOneLoad()
{
    EnterCriticalSection(&g_loadsLock);
    if (g_loads.empty()) {
        LeaveCriticalSection(&g_loadsLock);
        return;
    }
    const Load load = g_loads.front();
    g_loads.erase(g_loads.begin());
    LeaveCriticalSection(&g_loadsLock);
    if (load.manager != &g_manager) return;
    void* second = reinterpret_cast<uint8_t*>(load.manager) + 4;
    const uint32_t* vt = reinterpret_cast<const uint32_t*>(load.manager->loadsVtable);
    reinterpret_cast<void(__thiscall*)(void*, uint32_t)>(vt[1])(second, load.serial);
}

bool LoadsPending()
{
    EnterCriticalSection(&g_loadsLock);
    const bool any = !g_loads.empty();
    LeaveCriticalSection(&g_loadsLock);
    return any;
}

// ---- the loading threads

struct LoadJob {
    std::vector<std::string> names;
    bool race;
    bool next;  // beside a level end: waits for it to let go of a locator
};

DWORD WINAPI LoadingThread(void* parameter)
{
    LoadJob* job = static_cast<LoadJob*>(parameter);
    const bool holds = job->race || job->next;
    if (holds) WaitForSingleObject(g_loaderLock, INFINITE);
    if (job->next) {
        InterlockedExchange(&g_nextHolds, 1);
        const DWORD start = GetTickCount();
        while (!g_releasedOnMain && !g_levelEndOver && GetTickCount() - start < WaitDeadlineMs()) Sleep(1);
    }
    for (size_t i = 0; i < job->names.size(); ++i) {
        if (i == 1 && job->race) {
            const DWORD start = GetTickCount();
            while (!g_mainAddBegun && GetTickCount() - start < WaitDeadlineMs()) Sleep(1);
        }
        Locator* l = MakeLocator(job->names[i]);
        if (!l) break;
        const uint32_t kept = host_FreeCarLocatorLoad(l->name, &g_manager, l);
        Record("freecar_loader_call name=%s kept=%u", l->name, kept);
        DropOne(l);  // the loader's own reference
    }
    if (holds) ReleaseMutex(g_loaderLock);
    delete job;
    return 0;
}

HANDLE StartLoading(const std::vector<std::string>& names, bool race, bool next)
{
    LoadJob* job = new LoadJob{names, race, next};
    HANDLE t = CreateThread(nullptr, 0, LoadingThread, job, 0, nullptr);
    if (!t) delete job;
    return t;
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t comma = text.find(',', from);
        const std::string part = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!part.empty()) out.push_back(part);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return out;
}

bool Beside()
{
    return g_race || g_slowAddRefMs > 0;
}

void Run(const Event& e)
{
    switch (e.act) {
    case Act::Locators: {
        HANDLE t = StartLoading(Split(e.text), g_race, false);
        if (!t) break;
        if (Beside()) {
            g_threads.push_back(t);
        } else {
            WaitForSingleObject(t, WaitDeadlineMs());
            CloseHandle(t);
        }
        break;
    }
    case Act::LevelEnd: {
        InterlockedExchange(&g_releasedOnMain, 0);
        InterlockedExchange(&g_levelEndOver, 0);
        HANDLE next = g_next.empty() ? nullptr : StartLoading(g_next, false, true);
        // The level ends once the next level's loader holds its lock.
        const DWORD start = GetTickCount();
        while (next && !g_nextHolds && GetTickCount() - start < WaitDeadlineMs()) Sleep(1);
        CallLevelEnd();
        InterlockedExchange(&g_levelEndOver, 1);
        if (next) {
            WaitForSingleObject(next, WaitDeadlineMs());
            CloseHandle(next);
        }
        MakeManager();
        break;
    }
    case Act::Events:
        for (uint32_t ev : {96u, 97u, 303u, 312u}) CallEvent(ev);
        break;
    case Act::Wait:
        break;
    }
}

const Event* WaitAt(int clock)
{
    for (const Event& e : g_events)
        if (e.act == Act::Wait && e.clock == clock) return &e;
    return nullptr;
}

}  // namespace

void FreeCarsOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!strcmp(a, "--freecar-race")) {
            g_race = g_any = true;
            continue;
        }
        if (i + 1 >= argc) continue;
        const char* next = argv[i + 1];
        char* end = nullptr;
        Event e{static_cast<int>(strtol(next, &end, 10)), Act::Locators, ""};
        const char* rest = *end == ':' ? end + 1 : "";
        if (!strcmp(a, "--freecar-locators")) {
            e.act = Act::Locators;
            e.text = rest;
        } else if (!strcmp(a, "--level-end")) {
            e.act = Act::LevelEnd;
        } else if (!strcmp(a, "--freecar-events")) {
            e.act = Act::Events;
        } else if (!strcmp(a, "--freecar-wait")) {
            e.act = Act::Wait;
            e.text = rest;
        } else if (!strcmp(a, "--freecar-next")) {
            g_next = Split(next);
            ++i;
            continue;
        } else if (!strcmp(a, "--slow-addref")) {
            g_slowAddRefMs = static_cast<unsigned>(atoi(next));
            g_any = true;
            ++i;
            continue;
        } else if (!strcmp(a, "--freecar-fault")) {
            const char* colon = strchr(next, ':');
            g_fault = colon ? std::string(next, colon) : next;
            g_faultName = colon ? colon + 1 : "";
            ++i;
            continue;
        } else {
            continue;
        }
        g_events.push_back(e);
        g_any = true;
        ++i;
    }
}

void FreeCarsPrepareHost()
{
    standin_freecar_calls[kAddBegins] = reinterpret_cast<void*>(OnAddBegins);
    standin_freecar_calls[kLoadRequest] = reinterpret_cast<void*>(OnLoadRequest);
    standin_freecar_calls[kAddEnds] = reinterpret_cast<void*>(OnAddEnds);
    standin_freecar_calls[kLoaded] = reinterpret_cast<void*>(OnLoaded);
    standin_freecar_calls[kEvent] = reinterpret_cast<void*>(OnEvent);
    standin_freecar_calls[kRemove] = reinterpret_cast<void*>(OnRemove);
    standin_freecar_calls[kLevelEnded] = reinterpret_cast<void*>(OnLevelEnded);
    g_mainThread = GetCurrentThreadId();
    InitializeCriticalSection(&g_loadsLock);
    g_loaderLock = CreateMutexA(nullptr, FALSE, nullptr);
}

void FreeCarsBeforeFrame(int frame)
{
    InterlockedExchange(&g_frame, frame);
    if (!g_any) return;
    if (!host_ParkedCarManager) MakeManager();
    FinishOneLoad();
    if (const Event* w = WaitAt(g_clock)) {
        if (!WaitSignalSeen(w->text)) return;
    }
    // The loads first, then the events, then the level's end.
    for (Act act : {Act::Locators, Act::Events, Act::LevelEnd})
        for (const Event& e : g_events)
            if (e.clock == g_clock && e.act == act) Run(e);
    ++g_clock;
}

void FreeCarsEnd()
{
    if (!g_any) return;
    for (HANDLE t : g_threads) {
        WaitForSingleObject(t, WaitDeadlineMs());
        CloseHandle(t);
    }
    for (LONG i = 0; i < g_locatorCount && i < kMaxLocators; ++i) {
        const Locator& l = g_locators[i];
        Record("freecar_locator name=%s taken=%ld released=%ld early=%ld count=%ld ended=%ld", l.name,
               static_cast<long>(l.taken), static_cast<long>(l.released), static_cast<long>(l.early),
               static_cast<long>(l.count), static_cast<long>(l.ended));
    }
    const Car* c = reinterpret_cast<const Car*>(g_manager.vehicle);
    Record("freecar_end name=%.35s car=%s locator=%s parked=%ld", g_manager.name, c ? c->name : "-",
           LocatorName(g_manager.locator), static_cast<long>(g_parked));
}

bool FreeCarsSignalSeen(const std::string& what)
{
    const size_t equals = what.find('=');
    if (equals == std::string::npos) return false;
    const std::string field = what.substr(0, equals);
    const long want = atol(what.c_str() + equals + 1);
    if (field == "parked") return g_parked >= want;
    if (field == "adds") return g_adds >= want;
    if (field == "events") return g_heard >= want;
    if (field == "levelends") return g_levelEnds >= want;
    if (field == "pending") return !LoadsPending() && want == 0;
    return false;
}
