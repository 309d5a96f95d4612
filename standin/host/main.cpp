// Stand-in for the host game Quorbell.exe: starts like the host (import slots filled, the video
// library loaded from its own folder, GetVersionExA called through its slot), opens a window,
// plays a scripted number of frames and ends through ExitProcess (through the host's import
// slot, as the host's code calls it), so the DLL's detach runs as at a real exit. The command
// line picks the scenario:
//   --frames N         frames to play (default 60)
//   --frame-ms A,B,..  elapsed milliseconds of each frame, repeated in turn (default 16)
//   --record PATH      where the record goes (default quorbell_record.txt beside the exe)
//   --no-window        play without a window
//   --startup-ms N     time the host spends loading before its first frame (default 0)
//   --getversion-calls N  calls of GetVersionExA through its import slot at start-up (default 1);
//                      each records how long it held the host, and the window opens after them
//   --getversion-shim  the slot is bound to a compatibility shim of the host's own, which calls
//                      the system's function
//   --getversion-slot-data  the slot holds the address of data, not code (no call is made)
//   --wait SIGNAL      before the first frame, wait until the signal is seen (repeatable; all of
//                      them, in any order): jump:ADDR, a jump written at the hex address ADDR;
//                      log:TEXT, a line of veltra.log holding TEXT; logs:N:TEXT, TEXT N times in
//                      veltra.log (a log that quotes the command line holds it once already);
//                      lines:N:TEXT, N lines holding TEXT besides the one quoting the command line.
//                      ini:SECTION:KEY=VALUE, veltra.ini holding VALUE under that key.
//                      The record says how long it waited, and whether it gave up at the
//                      deadline.
//   --wait-window SIGNAL  the same, before the host opens its window
//   --wait-deadline-ms N  how long a wait may take at most (default 30000), held four times
//                      longer (WaitDeadlineMs); also bounds how long a key is held for the log
//                      to show it (world.cpp)
//   --realtime         each frame lasts its elapsed time (otherwise frames follow at once)
//   --threads N        start and end N threads of the host's own before the first frame
//   --fps F            frames of a steady F frames per second, in whole ms (in place of --frame-ms)
//   --jitter-ms J      frame times alternately J ms longer and shorter
//   --stall-at N --stall-ms M   frame N (from 1) lasts M ms
//   --alt-wpm          WPM::Update carries another (equivalent) encoding of one instruction,
//                      as a different build of the game would
//   --alt-wpm-entry    WPM::Update's first byte differs (push eax for its spare stack slot, where
//                      the shipped game pushes ecx), as a different build of the game would
//   --foreign-wpm-jump another mod got to WPM::Update first: a jump there leads to the mod's own
//                      copy of the first instructions, and from it back into the function; also
//                      spelt --prehooked-wpm
//   --quiet-steps      no record line per WPM::Update call, only the totals
//   --render d3d8|d3d9 each frame is drawn through a real device on the window: Direct3D 8 as
//                      the host's own renderer, Direct3D 9 as an outside launcher's (render.cpp)
//   --texture-every N  with --render, a texture is streamed in every N frames (default 10, 0 none)
//   --texture-thread   with --render, each streamed texture is made on a thread of its own
//   --paced            with --fps: frames due at that steady rate, each one's elapsed time
//                      measured by the host's clock in whole ms
//   --virtual-clock    the frames are due on the stand-in's own clock, which the DLL's and the
//                      stand-in's performance-counter reads and the DLL's tick counts see; with
//                      --paced at that rate, else each frame moves it on by its own length
//                      (clock.cpp)
//   --still-clock      the same clock, which unpaced frames do not move: frames that follow at
//                      once however long the machine holds them up
// The world's own options are in world.cpp, the level's in level.cpp, its zone gates' in gates.cpp, its view's in view.cpp,
// the host pools' in pools.cpp, the raised capacities' in caps.cpp, the traffic's and the pedestrians' in population.cpp, the traffic junctions' in junctions.cpp, the placed characters' in placed.cpp, the draw phase's in bodies.cpp, the
// game's (its saves, front end and GUI) in game.cpp, the level loads through the game flow in loading.cpp, the mission scripts' in missions.cpp, the
// window size in window_size.cpp, the dialogue coordinator's in dialog.cpp, the faults' in
// faults.cpp, the host's threads' in threads.cpp, the render fixes' in fixes.cpp, the Game's
// frame count and its NPCs' in npcs.cpp, the translucent draw's ranks in glass.cpp, the coins'
// and sparkles' in particles.cpp, the animation controllers' (blinkers, icon shadows) in
// controllers.cpp, the game's DirectSound and its EAX probe in audio.cpp, the character table's
// adds in characters.cpp, the traffic pool's spawns in spawn_pool.cpp. When the game folder
// holds the outside launcher's Hacks.dll it is loaded before the video library, or at a frame
// (launcher.cpp, with its options).
//   --device-at N      with --render, the device is made at frame N rather than before the first
//   --device-again N   with --render, frame N starts by closing the device and its interface and
//                      making both again, as a game does when its display settings change
//   --device-before-startup  with --render, the window and the device are made before the
//                      video library is loaded, and so before any of the DLL's hooks, as a host
//                      does whose hold ended before the DLL's installs were in
//   --reset-at N       with --render, frame N starts with a Reset of the device
//   --glass-at N       with --render, frame N uploads the car glass textures (render_device.h)
//   --states-from N    with --render, filter states are set from frame N on (default 1)
//   --ex               with --render d3d9, the device comes from Direct3DCreate9Ex and CreateDeviceEx
//   --multisample N    with --render, the multisample type the game asks for its device (default 0)
//   --never-reset      with --render, a lost device is waited out: the game never resets it
//   --edge-every N     with --render d3d9, every Nth frame is a diagonal edge read back resolved
//   --alpha-test       with --render d3d9, each frame's draw is alpha-tested, render state 181
//                      read around it
//   --until SIGNAL     after the frames, play on until the signal is seen (repeatable; all of
//                      them), at most --wait-deadline-ms. Besides the signals of --wait:
//                      since:F:TEXT, a line holding TEXT logged after frame F began (F past the
//                      last frame: after the frames), so that a report the DLL makes over a
//                      window of time covers the frames before F however long they took
//                      ambient:N, N frames played since the ambient characters' handlers were
//                      last called; ambient_loaded:N, since the placed model streamed in
//                      (population.cpp); dialog:played:N, dialog:ended:N, N conversations
//                      the coordinator started, ended or cut (dialog.cpp); hacks:writes, the
//                      launcher's --hacks-writes made (launcher.cpp)
//   --readback LIST    with --render d3d9, the frames (comma-separated) whose back buffer is hashed
//                      after their EndScene
//   --exit-pending N   with --render d3d9, N device calls after the last Present, then ExitProcess
//                      with the device still open
//   --last-frame PATH  with --render d3d8 and --view, the last frame drawn is saved as a PNG file
//                      at PATH when the device closes ("last_frame" in the record)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "primstream.h"
#include "music_cues.h"
#include "render.h"
#include "tutorial.h"

namespace {

// The stand-in's own code in quorbell_standin.dll is at the base it was linked at (the build
// names it); in Quorbell_rebased.exe, which holds it itself, it always is.
#ifdef VELTRA_STANDIN_LIBRARY_BASE
extern "C" IMAGE_DOS_HEADER __ImageBase;
bool IsAtLinkedBase()
{
    return reinterpret_cast<uintptr_t>(&__ImageBase) == VELTRA_STANDIN_LIBRARY_BASE;
}
#else
bool IsAtLinkedBase()
{
    return true;
}
#endif
constexpr UINT kMovedLibrary = 0xC0000018;  // STATUS_CONFLICTING_ADDRESSES

struct Scenario {
    int frames = 60;
    std::vector<unsigned> frameMs{16};
    std::string record;
    bool window = true;
    unsigned startupMs = 0;
    int getVersionCalls = 1;
    bool getVersionShim = false;
    bool getVersionSlotData = false;
    bool realtime = false;
    int threads = 0;
    double fps = 0;
    unsigned jitterMs = 0;
    int stallAt = 0;
    unsigned stallMs = 0;
    bool altWpm = false;
    bool altWpmEntry = false;
    bool foreignWpmJump = false;
    bool quietSteps = false;
    bool paced = false;
    bool virtualClock = false;
    bool stillClock = false;
    bool deviceBeforeStartup = false;
    std::vector<std::string> waitFrames, waitWindow, until;
    unsigned waitDeadlineMs = 30000;
};

std::string OwnFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
    return std::string(path, n);
}

std::vector<unsigned> ParseList(const char* text)
{
    std::vector<unsigned> out;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        unsigned long v = strtoul(p, &end, 10);
        if (end == p) break;
        out.push_back(static_cast<unsigned>(v));
        p = (*end == ',') ? end + 1 : end;
    }
    return out;
}

Scenario ParseScenario(int argc, char** argv)
{
    Scenario s;
    s.record = OwnFolder() + "quorbell_record.txt";
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = (i + 1 < argc) ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--frames") && next) {
            s.frames = atoi(next), ++i;
        } else if (!strcmp(a, "--frame-ms") && next) {
            auto list = ParseList(next);
            if (!list.empty()) s.frameMs = list;
            ++i;
        } else if (!strcmp(a, "--record") && next) {
            s.record = next, ++i;
        } else if (!strcmp(a, "--no-window")) {
            s.window = false;
        } else if (!strcmp(a, "--startup-ms") && next) {
            s.startupMs = static_cast<unsigned>(atoi(next)), ++i;
        } else if (!strcmp(a, "--getversion-calls") && next) {
            s.getVersionCalls = atoi(next), ++i;
        } else if (!strcmp(a, "--getversion-shim")) {
            s.getVersionShim = true;
        } else if (!strcmp(a, "--getversion-slot-data")) {
            s.getVersionSlotData = true;
        } else if (!strcmp(a, "--realtime")) {
            s.realtime = true;
        } else if (!strcmp(a, "--threads") && next) {
            s.threads = atoi(next), ++i;
        } else if (!strcmp(a, "--fps") && next) {
            s.fps = atof(next), ++i;
        } else if (!strcmp(a, "--jitter-ms") && next) {
            s.jitterMs = static_cast<unsigned>(atoi(next)), ++i;
        } else if (!strcmp(a, "--stall-at") && next) {
            s.stallAt = atoi(next), ++i;
        } else if (!strcmp(a, "--stall-ms") && next) {
            s.stallMs = static_cast<unsigned>(atoi(next)), ++i;
        } else if (!strcmp(a, "--alt-wpm")) {
            s.altWpm = true;
        } else if (!strcmp(a, "--alt-wpm-entry")) {
            s.altWpmEntry = true;
        } else if (!strcmp(a, "--foreign-wpm-jump") || !strcmp(a, "--prehooked-wpm")) {
            s.foreignWpmJump = true;
        } else if (!strcmp(a, "--quiet-steps")) {
            s.quietSteps = true;
        } else if (!strcmp(a, "--paced")) {
            s.paced = true;
        } else if (!strcmp(a, "--virtual-clock")) {
            s.virtualClock = true;
        } else if (!strcmp(a, "--still-clock")) {
            s.virtualClock = s.stillClock = true;
        } else if (!strcmp(a, "--device-before-startup")) {
            s.deviceBeforeStartup = true;
        } else if (!strcmp(a, "--wait") && next) {
            s.waitFrames.push_back(next), ++i;
        } else if (!strcmp(a, "--wait-window") && next) {
            s.waitWindow.push_back(next), ++i;
        } else if (!strcmp(a, "--until") && next) {
            s.until.push_back(next), ++i;
        } else if (!strcmp(a, "--wait-deadline-ms") && next) {
            s.waitDeadlineMs = static_cast<unsigned>(atoi(next)), ++i;
        } else if (int used = RenderParseOption(a, next)) {
            i += used - 1;
        }
    }
    return s;
}

// The loader fills a real host's import slots before any DLL runs; the stand-in does it by hand
// before it loads the video library, so a DLL that swaps a slot finds the real function there.
BOOL(WINAPI* g_systemGetVersionEx)(OSVERSIONINFOA*);
uint32_t g_notCode[4];

// A compatibility layer's stand-in: what the slot is bound to in place of the system's function.
BOOL WINAPI GetVersionExShim(OSVERSIONINFOA* info)
{
    return g_systemGetVersionEx(info);
}

void FillImportSlots(bool shim, bool slotData)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    HMODULE ole = LoadLibraryA("ole32.dll");
    g_systemGetVersionEx = reinterpret_cast<decltype(g_systemGetVersionEx)>(GetProcAddress(kernel, "GetVersionExA"));
    FARPROC getVersion = reinterpret_cast<FARPROC>(g_systemGetVersionEx);
    if (shim) getVersion = reinterpret_cast<FARPROC>(GetVersionExShim);
    if (slotData) getVersion = reinterpret_cast<FARPROC>(g_notCode);
    struct { uint32_t* slot; FARPROC fn; } slots[] = {
        {&host_slot_GetVersionExA, getVersion},
        {&host_slot_CoCreateInstance, ole ? GetProcAddress(ole, "CoCreateInstance") : nullptr},
    };
    for (auto& s : slots) {
        DWORD old = 0;
        VirtualProtect(s.slot, 4, PAGE_READWRITE, &old);
        *s.slot = reinterpret_cast<uint32_t>(s.fn);
        VirtualProtect(s.slot, 4, old, &old);
    }
    Record("slots GetVersionExA=%08X CoCreateInstance=%08X real_GetVersionExA=%08X shim=%08X",
           host_slot_GetVersionExA, host_slot_CoCreateInstance,
           reinterpret_cast<uint32_t>(g_systemGetVersionEx), reinterpret_cast<uint32_t>(GetVersionExShim));
}

HMODULE LoadVideoLibrary(const std::string& folder)
{
    std::string path = folder + "binkw32.dll";
    HMODULE m = LoadLibraryA(path.c_str());
    Record("load name=binkw32.dll module=%08X error=%lu", reinterpret_cast<uint32_t>(m),
           m ? 0ul : GetLastError());
    if (!m) return nullptr;
    // The host hands the video library its sound system first thing; record what came back.
    using SetSoundSystem = uint32_t(__stdcall*)(void*, uint32_t);
    auto setSound = reinterpret_cast<SetSoundSystem>(GetProcAddress(m, "_BinkSetSoundSystem@8"));
    void* openDs = reinterpret_cast<void*>(GetProcAddress(m, "_BinkOpenDirectSound@4"));
    if (setSound) {
        uint32_t r = setSound(openDs, 0);
        Record("bink name=_BinkSetSoundSystem@8 arg0=%08X arg1=00000000 result=%08X",
               reinterpret_cast<uint32_t>(openDs), r);
    } else {
        Record("bink name=_BinkSetSoundSystem@8 missing=1");
    }
    return m;
}

// The slot's value is recorded before each call: what the call went to.
void CallGetVersionThroughSlot(int n)
{
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    const uint32_t slot = host_slot_GetVersionExA;
    auto fn = reinterpret_cast<BOOL(WINAPI*)(OSVERSIONINFOA*)>(slot);
    const double start = NowMs();
    BOOL ok = fn ? fn(&v) : FALSE;
    Record("getversion n=%d slot=%08X ok=%d major=%lu minor=%lu build=%lu held_ms=%.1f", n, slot, ok ? 1 : 0,
           v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, NowMs() - start);
}

// The loader's entry for a module: its flags say whether DllMain hears of threads.
void RecordLoaderFlags(const char* moduleName)
{
    constexpr uint32_t kNoThreadCalls = 0x00040000;  // set by DisableThreadLibraryCalls
    const uint8_t* peb;
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));
    auto ldr = *reinterpret_cast<const uint8_t* const*>(peb + 0x0C);
    auto head = reinterpret_cast<const LIST_ENTRY*>(ldr + 0x0C);  // in load order
    HMODULE m = GetModuleHandleA(moduleName);
    for (auto e = head->Flink; e != head; e = e->Flink) {
        auto entry = reinterpret_cast<const uint8_t*>(e);
        if (*reinterpret_cast<HMODULE const*>(entry + 0x18) != m) continue;
        uint32_t flags = *reinterpret_cast<const uint32_t*>(entry + 0x34);
        Record("loader name=%s no_thread_calls=%d", moduleName, (flags & kNoThreadCalls) ? 1 : 0);
        return;
    }
    Record("loader name=%s missing=1", moduleName);
}

DWORD WINAPI ShortHostThread(LPVOID)
{
    return 7;
}

void RunHostThreads(int count)
{
    int ended = 0;
    HostThreadStart start{ShortHostThread, nullptr};
    for (int i = 0; i < count; ++i) {
        HANDLE t = CreateHostThread(&start, nullptr);
        if (!t) continue;
        DWORD code = 0;
        if (WaitForSingleObject(t, 10000) == WAIT_OBJECT_0 && GetExitCodeThread(t, &code) && code == 7) ++ended;
        CloseHandle(t);
    }
    Record("threads started=%d ended=%d", count, ended);
}

// The elapsed time of frame i (from 0), in whole ms as the host measures it.
unsigned FrameMs(const Scenario& s, int i)
{
    unsigned ms;
    if (s.fps > 0) {
        ms = static_cast<unsigned>(static_cast<long long>((i + 1) * 1000.0 / s.fps) - static_cast<long long>(i * 1000.0 / s.fps));
    } else {
        ms = s.frameMs[static_cast<size_t>(i) % s.frameMs.size()];
    }
    if (s.jitterMs) ms = (i % 2) ? ms + s.jitterMs : (ms > s.jitterMs ? ms - s.jitterMs : 0);
    if (s.stallAt == i + 1) ms = s.stallMs;
    return ms;
}

unsigned g_waitDeadlineMs = 30000;

}  // namespace

void HostExit(unsigned code)
{
    reinterpret_cast<void(WINAPI*)(UINT)>(reinterpret_cast<void*>(host_ExitProcess))(code);
    __builtin_unreachable();
}

std::string GameFolder()
{
    return OwnFolder();
}

namespace {

// "SECTION:KEY=VALUE": veltra.ini in the game folder holds VALUE under that key (the DLL writes
// its settings back there a pass at a time).
bool IniHolds(const std::string& what)
{
    const size_t colon = what.find(':'), equals = what.find('=');
    if (colon == std::string::npos || equals == std::string::npos || equals < colon) return false;
    const std::string section = what.substr(0, colon), key = what.substr(colon + 1, equals - colon - 1);
    char value[128];
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "\x01", value, sizeof value,
                             (OwnFolder() + "veltra.ini").c_str());
    return what.compare(equals + 1, std::string::npos, value) == 0;
}

}  // namespace

namespace {

size_t CountIn(const std::string& log, const std::string& text, bool besideCommandLine)
{
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        if (besideCommandLine) {
            const size_t lineStart = log.rfind('\n', at);
            const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
            const size_t quote = log.find("[thr] cmdline: ", from);
            if (quote != std::string::npos && quote < at) continue;
        }
        ++count;
    }
    return count;
}

size_t CountInLogs(const std::string& text, bool besideCommandLine)
{
    size_t count = 0;
    for (const char* name : {"veltra.log", "Veltra\\veltra.log"}) {
        const std::string path = OwnFolder() + name;
        HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) continue;
        std::string log;
        char buffer[16384];
        DWORD got = 0;
        while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got) log.append(buffer, got);
        CloseHandle(f);
        count += CountIn(log, text, besideCommandLine);
    }
    return count;
}

}  // namespace

size_t LogCount(const std::string& text)
{
    return CountInLogs(text, false);
}

size_t LogCountBesideCommandLine(const std::string& text)
{
    return CountInLogs(text, true);
}

// A wait's deadline is one for a hang, never a measure: what the tests give is what a wait may
// take on a machine loaded to three times its cores, held four times longer (as the tests'
// harness holds the host itself), so that 40 sessions on 8 cores beside a second suite still
// see what they wait for. A wait for what never comes still gives up.
constexpr unsigned kHangDeadlineScale = 4;

unsigned WaitDeadlineMs()
{
    return g_waitDeadlineMs > 0xFFFFFFFEu / kHangDeadlineScale ? 0xFFFFFFFEu : g_waitDeadlineMs * kHangDeadlineScale;
}

// The frame playing now, from 1.
static int g_framePlaying = 0;

bool WaitSignalSeen(const std::string& signal)
{
    if (signal.rfind("frame:", 0) == 0) return g_framePlaying >= atoi(signal.c_str() + 6);
    if (signal.rfind("jump:", 0) == 0) {
        const auto* at = reinterpret_cast<const volatile uint8_t*>(strtoul(signal.c_str() + 5, nullptr, 16));
        return at && *at == 0xE9;
    }
    if (signal.rfind("log:", 0) == 0) return LogCount(signal.substr(4)) > 0;
    if (signal.rfind("placed:", 0) == 0) return PlacedSignalSeen(signal.substr(7));
    if (signal.rfind("tutorial:", 0) == 0) return TutorialSignalSeen(signal.substr(9));
    if (signal.rfind("music:", 0) == 0) return MusicSignalSeen(signal.substr(6));
    if (signal.rfind("reward:", 0) == 0) return RewardsSignalSeen(signal.substr(7));
    if (signal.rfind("freecar:", 0) == 0) return FreeCarsSignalSeen(signal.substr(8));
    if (signal.rfind("dialog:", 0) == 0) return DialogSignalSeen(signal.substr(7));
    if (signal.rfind("hacks:", 0) == 0) return LauncherSignalSeen(signal.substr(6));
    if (signal.rfind("ambient:", 0) == 0 || signal.rfind("ambient_loaded:", 0) == 0) {
        const bool loaded = signal[7] == '_';
        const int since = AmbientFramesSince(loaded);
        return since >= 0 && since >= atoi(signal.c_str() + (loaded ? 15 : 8));
    }
    if (signal.rfind("ini:", 0) == 0) return IniHolds(signal.substr(4));
    if (signal.rfind("logs:", 0) == 0) {
        char* text = nullptr;
        const unsigned long times = strtoul(signal.c_str() + 5, &text, 10);
        return *text == ':' && LogCount(text + 1) >= times;
    }
    if (signal.rfind("lines:", 0) == 0) {
        char* text = nullptr;
        const unsigned long times = strtoul(signal.c_str() + 6, &text, 10);
        return *text == ':' && LogCountBesideCommandLine(text + 1) >= times;
    }
    return false;
}

bool AwaitSignal(const std::string& signal)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (WaitSignalSeen(signal)) return true;
        if (GetTickCount() - start >= WaitDeadlineMs()) return false;
        Sleep(2);
    }
}

namespace {

// Turns each since:F:TEXT whose frame has come (F at most `frame`) into logs:N:TEXT, N one more
// than the lines holding TEXT now.
void StartSinceSignals(std::vector<std::string>& signals, int frame)
{
    for (auto& signal : signals) {
        if (signal.rfind("since:", 0) != 0) continue;
        char* text = nullptr;
        const long from = strtol(signal.c_str() + 6, &text, 10);
        if (*text != ':' || from > frame) continue;
        signal = "logs:" + std::to_string(LogCount(text + 1) + 1) + ":" + std::string(text + 1);
    }
}

bool AllSeen(const std::vector<std::string>& signals)
{
    bool all = true;
    for (const auto& signal : signals) all = all && WaitSignalSeen(signal);
    return all;
}

// Waits until every signal was seen, or the deadline passed, doing `meanwhile` between looks.
template <class Meanwhile>
void WaitForSignals(const std::vector<std::string>& signals, const char* stage, unsigned deadlineMs, Meanwhile meanwhile)
{
    if (signals.empty()) return;
    const DWORD start = GetTickCount();
    bool all = false;
    while (!(all = AllSeen(signals)) && GetTickCount() - start < deadlineMs) meanwhile();
    Record("wait stage=%s signals=%u ms=%lu timeout=%d t_ms=%.4f", stage, static_cast<unsigned>(signals.size()),
           GetTickCount() - start, all ? 0 : 1, NowMs());
}

void WaitForSignals(const std::vector<std::string>& signals, const char* stage, unsigned deadlineMs)
{
    WaitForSignals(signals, stage, deadlineMs, [] { Sleep(2); });
}

HostWorld g_world;
bool g_quietSteps;

// A build of the game whose WPM::Update differs in its bytes but not in what it does:
// mov esi, eax encoded as 89 C6 in place of 8B F0.
void UseOtherWpmEncoding()
{
    DWORD old = 0;
    VirtualProtect(host_WPM_Update + 9, 2, PAGE_EXECUTE_READWRITE, &old);
    host_WPM_Update[9] = 0x89;
    host_WPM_Update[10] = 0xC6;
    VirtualProtect(host_WPM_Update + 9, 2, old, &old);
    FlushInstructionCache(GetCurrentProcess(), host_WPM_Update, 16);
}

// A build whose WPM::Update keeps its spare stack slot with push eax (50) where the shipped game
// has push ecx (51): the slot is popped into ecx on the way out, which the host's caller does not
// keep, so the function does what it did.
void UseOtherWpmEntry()
{
    DWORD old = 0;
    VirtualProtect(host_WPM_Update, 1, PAGE_EXECUTE_READWRITE, &old);
    host_WPM_Update[0] = 0x50;
    VirtualProtect(host_WPM_Update, 1, old, &old);
    FlushInstructionCache(GetCurrentProcess(), host_WPM_Update, 16);
}

void PutJump(uint8_t* at, const uint8_t* to)
{
    at[0] = 0xE9;
    const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(at + 5));
    memcpy(at + 1, &rel, 4);
}

// Another mod hooked WPM::Update before us, as mods do: its own copy of the first four
// instructions (7 bytes), then a jump on to the fifth, and at the function a jump to that copy
// with the two bytes left over filled with nop.
void UseForeignWpmJump()
{
    constexpr int kCopied = 7;
    auto* copy = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!copy) return;
    memcpy(copy, host_WPM_Update, kCopied);
    PutJump(copy + kCopied, host_WPM_Update + kCopied);
    DWORD old = 0;
    VirtualProtect(host_WPM_Update, kCopied, PAGE_EXECUTE_READWRITE, &old);
    PutJump(host_WPM_Update, copy);
    host_WPM_Update[5] = host_WPM_Update[6] = 0x90;
    VirtualProtect(host_WPM_Update, kCopied, old, &old);
    FlushInstructionCache(GetCurrentProcess(), host_WPM_Update, 16);
}

// The 16 bytes at WPM::Update, as one hex word.
void RecordWpmSite(const char* tag)
{
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", host_WPM_Update[i]);
    Record("%s bytes=%.10s site=%s", tag, hex, hex);
}

// The host's frame calls its world-physics update with the object in EAX.
void CallWpmUpdate(HostWorld* world, unsigned ms)
{
    void* fn = host_WPM_Update;
    __asm__ volatile("push %[ms]\n\tcall *%[fn]"
                     : "+a"(world)
                     : [ms] "r"(ms), [fn] "r"(fn)
                     : "ecx", "edx", "memory", "cc");
}

LRESULT CALLBACK WindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, msg, wp, lp);
}

HWND OpenWindow()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "QuorbellStandin";
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassA(&wc);
    int width, height;
    GameWindowSize(&width, &height);
    HWND w = CreateWindowExA(0, wc.lpszClassName, "Quorbell", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                             0, 0, width, height, nullptr, nullptr, wc.hInstance, nullptr);
    Record("window ok=%d", w ? 1 : 0);
    RecordWindowSize(w);
    InputOpen(w);
    return w;
}

void PumpMessages()
{
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

}  // namespace

HostWorld& TheWorld()
{
    return g_world;
}

extern "C" void __cdecl StandinWorldUpdate(HostWorld* world, uint32_t elapsedMs)
{
    world->updates += 1;
    world->simulatedMs += elapsedMs;
    if (!g_quietSteps) Record("wpm ms=%u t_ms=%.4f", elapsedMs, NowMs());
    BodiesBeforeStep();
    WorldStep(world->updates, world->simulatedMs);
    BenchCarStep(elapsedMs);
    BodiesAfterStep(world->updates, world->simulatedMs);
    PopulationStep(elapsedMs);
    JunctionsStep(elapsedMs);
    CarWorldStep(elapsedMs);
    ControllersStep(elapsedMs);
    FootWorldStep(elapsedMs);
    SmoothWorldStep(elapsedMs);
    NpcStep(elapsedMs, world->simulatedMs);
    BodiesStepDone();
}

extern "C" int StandinMain(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // This code calls into the host range by displacement and was linked at its library's base:
    // moved elsewhere by the loader, it would miss every host function.
    if (!IsAtLinkedBase()) ExitProcess(kMovedLibrary);
    Scenario s = ParseScenario(argc, argv);
    WorldOptions(argc, argv);
    BenchCarOptions(argc, argv);
    LevelOptions(argc, argv);
    LandmarksOptions(argc, argv);
    GatesOptions(argc, argv);
    PoolsOptions(argc, argv);
    CapsOptions(argc, argv);
    BillboardOptions(argc, argv);
    QueryOptions(argc, argv);
    ZoneTriggersOptions(argc, argv);
    BodiesOptions(argc, argv);
    PropSkipOptions(argc, argv);
    PrimStreamOptions(argc, argv);
    ViewOptions(argc, argv);
    PopulationOptions(argc, argv);
    JunctionsOptions(argc, argv);
    PlacedOptions(argc, argv);
    TrafficFixesOptions(argc, argv);
    SoundOptions(argc, argv);
    RingOptions(argc, argv);
    SteeringOptions(argc, argv);
    AudioOptions(argc, argv);
    DialogOptions(argc, argv);
    LinesOptions(argc, argv);
    RaceScreenOptions(argc, argv);
    BoothOptions(argc, argv);
    TutorialOptions(argc, argv);
    MusicOptions(argc, argv);
    LauncherOptions(argc, argv);
    CharacterOptions(argc, argv);
    GameOptions(argc, argv);
    MissionOptions(argc, argv);
    WindowSizeOptions(argc, argv);
    FaultOptions(argc, argv);
    ThreadOptions(argc, argv);
    FixesOptions(argc, argv);
    GroupsOptions(argc, argv);
    HudOptions(argc, argv);
    BonusMenuOptions(argc, argv);
    BonusReplayOptions(argc, argv);
    PauseMenusOptions(argc, argv);
    LoadingOptions(argc, argv);
    PropsOptions(argc, argv);
    RewardsOptions(argc, argv);
    FreeCarsOptions(argc, argv);
    EntCostOptions(argc, argv);
    RecordOpen(s.record.c_str());
    CarWorldOptions(argc, argv);
    // After the rate fix's world: its --rf-mod-slot may have taken the Vehicle slot.
    CarCostOptions(argc, argv);
    SpawnPoolOptions(argc, argv);
    ControllerOptions(argc, argv);
    NpcOptions(argc, argv);
    CensusOptions(argc, argv);
    PropCensusOptions(argc, argv);
    StallOptions(argc, argv);
    BlockingOptions(argc, argv);
    GlassOptions(argc, argv);
    AnimOptions(argc, argv);
    ParticleOptions(argc, argv);
    FootWorldOptions(argc, argv);
    LodgeOptions(argc, argv);
    SoundCallsOptions(argc, argv);
    DiagTracesOptions(argc, argv);
    SmoothWorldOptions(argc, argv);
    GuardShapesOptions(argc, argv);
    InputOptions(argc, argv);
    RecordFaults();
    Record("start base=%08X host_code=%08X frames=%d t_ms=%.4f", reinterpret_cast<uint32_t>(GetModuleHandleA(nullptr)),
           reinterpret_cast<uint32_t>(&host_code_begin), s.frames, NowMs());

    FillImportSlots(s.getVersionShim, s.getVersionSlotData);
    if (s.altWpm) UseOtherWpmEncoding();
    if (s.altWpmEntry) UseOtherWpmEntry();
    if (s.foreignWpmJump) UseForeignWpmJump();
    g_waitDeadlineMs = s.waitDeadlineMs;
    // Another mod's or build's pool bytes before the level's record of its sites.
    PoolsPrepareHost();
    CapsPrepareHost();
    BillboardPrepareHost();
    QueryPrepareHost();
    LevelPrepareHost();
    ViewPrepareHost();
    PopulationPrepareHost();
    SoundPrepareHost();
    SteeringPrepareHost();
    RingPrepareHost();
    AudioPrepareHost();
    DialogPrepareHost();
    LinesPrepareHost();
    CensusPrepareHost();
    StallPrepareHost();
    RaceScreenPrepareHost();
    BoothPrepareHost();
    TutorialPrepareHost();
    MusicPrepareHost();
    SoundCallsPrepareHost();
    DiagTracesPrepareHost();
    GamePrepareHost();
    MissionsPrepareHost();
    PropsPrepareHost();
    RewardsPrepareHost();
    FreeCarsPrepareHost();
    FixesPrepareHost();
    EntCostPrepareHost();
    AnimPrepareHost();
    ParticlesPrepareHost();
    GuardShapesPrepareHost();
    PauseMenusPrepareHost();
    LoadLauncherHooks(OwnFolder().c_str());
    PrimStreamPrepareHost();
    RecordWpmSite("wpm_before");
    // Before the video library, so that the DLL, once loaded, finds them running from its start.
    StartBusyThreads();
    // Made once the library is in, the device would race its init thread's CreateDevice hook: on
    // a loaded machine the hook can win, and the device is then made as any other.
    if (s.deviceBeforeStartup) RenderOpen(s.window ? OpenWindow() : nullptr);
    HMODULE video = LoadVideoLibrary(OwnFolder());
    if (video) RecordLoaderFlags("binkw32.dll");
    if (s.virtualClock) Record("virtual_clock on=%d", UseVirtualClock(video) ? 1 : 0);
    WatchKeyReads(video);
    Record("slot_after_load GetVersionExA=%08X", host_slot_GetVersionExA);
    for (int n = 1; n <= s.getVersionCalls && !s.getVersionSlotData; ++n) CallGetVersionThroughSlot(n);
    AudioAfterStartup();
    WaitForSignals(s.waitWindow, "window", WaitDeadlineMs());
    if (!s.deviceBeforeStartup) RenderOpen(s.window ? OpenWindow() : nullptr);
    if (s.threads) RunHostThreads(s.threads);
    if (s.startupMs) Sleep(s.startupMs);
    WaitForSignals(s.waitFrames, "frames", WaitDeadlineMs());
    g_quietSteps = s.quietSteps;
    RecordWpmSite("wpm_site");
    RecordCodeDiff();
    BlockingBeforeFrames();

    unsigned long long realMs = 0;
    int played = 0;
    const auto playFrame = [&] {
        const int i = played++;
        g_framePlaying = i + 1;
        StartSinceSignals(s.until, i + 1);
        PumpMessages();
        unsigned ms = s.paced && s.fps > 0 ? PacedFrameMs(s.fps, i) : FrameMs(s, i);
        if (s.virtualClock && !s.stillClock && !(s.paced && s.fps > 0)) AdvanceVirtualClock(ms);
        realMs += ms;
        Record("frame n=%d ms=%u t_ms=%.4f", i + 1, ms, NowMs());
        InputBeforeKeys(i + 1);
        WindowSizeBeforeFrame(i + 1);
        WorldBeforeFrame(i + 1);
        InputAfterKeys(i + 1);
        InputFrame(i + 1);
        PoolsBeforeFrame(i + 1);
        CapsBeforeFrame(i + 1);
        BillboardBeforeFrame(i + 1);
        QueryBeforeFrame(i + 1);
        ZoneTriggersBeforeFrame(i + 1);
        LevelBeforeFrame(i + 1);
        GatesBeforeFrame(i + 1);
        BodiesBeforeFrame(i + 1);
        PopulationBeforeFrame(i + 1);
        TrafficFixesBeforeFrame(i + 1);
        SoundBeforeFrame(i + 1);
        RingBeforeFrame(i + 1, SoundManager());
        SteeringBeforeFrame(i + 1);
        AudioBeforeFrame(i + 1);
        LinesBeforeFrame(i + 1);
        DialogBeforeFrame(i + 1);
        TutorialBeforeFrame(i + 1);
        MusicBeforeFrame(i + 1);
        LodgeBeforeFrame(i + 1);
        SoundCallsBeforeFrame(i + 1);
        DiagTracesBeforeFrame(i + 1);
        LauncherBeforeFrame(i + 1);
        CharactersBeforeFrame(i + 1);
        PrimStreamBeforeFrame(i + 1);
        ViewBeforeFrame(i + 1);
        GameBeforeFrame(i + 1);
        MissionsBeforeFrame(i + 1);
        BonusReplayBeforeFrame(i + 1);
        PauseMenusBeforeFrame(i + 1);
        LoadingBeforeFrame(i + 1, ms);
        PropsBeforeFrame(i + 1);
        RewardsBeforeFrame(i + 1);
        FreeCarsBeforeFrame(i + 1);
        FaultBeforeFrame(i + 1);
        ThreadsBeforeFrame(i + 1);
        FixesBeforeFrame(i + 1);
        GroupsBeforeFrame(i + 1);
        HudBeforeFrame(i + 1);
        NpcBeforeFrame(i + 1);
        CensusBeforeFrame(i + 1);
        PropCensusBeforeFrame(i + 1);
        StallBeforeFrame(i + 1);
        BlockingBeforeFrame(i + 1);
        SpawnPoolBeforeFrame(i + 1);
        ParticlesBeforeFrame(i + 1);
        GuardShapesBeforeFrame(i + 1);
        CarWorldBeforeFrame(ms);
        ControllersBeforeFrame(ms);
        BodiesBeforeUpdate();
        CallWpmUpdate(&g_world, ms);
        EntCostFrame(i + 1);
        LandmarksFrame(i + 1);
        AnimFrame(ms);
        ParticlesFrame(ms);
        BodiesDraw(i + 1);
        PropSkipDraw(i + 1);
        GlassDraw(i + 1);
        CarWorldDraw(i + 1);
        CarCostDraw(i + 1);
        WorldAfterFrame(i + 1);
        LodgeAfterFrame(i + 1);
        GatesAfterFrame(i + 1);
        PopulationAfterFrame(i + 1);
        SoundAfterFrame(i + 1);
        RingAfterFrame(i + 1);
        JunctionsAfterFrame(i + 1);
        PlacedAfterFrame(i + 1);
        DialogAfterFrame(i + 1);
        LinesAfterFrame(i + 1);
        TutorialAfterFrame(i + 1);
        MusicAfterFrame(i + 1);
        RenderFrame(i + 1);
        ViewAfterFrame(i + 1);
        FixesAfterFrame(i + 1);
        CapsAfterFrame(i + 1);
        HudAfterFrame(i + 1);
        NpcAfterFrame(i + 1);
        BonusMenuAfterFrame(i + 1);
        PauseMenusAfterFrame(i + 1);
        if (s.realtime && !s.paced) Sleep(ms);
    };
    while (played < s.frames) playFrame();
    StartSinceSignals(s.until, 1 << 30);
    // What the DLL does while the game plays on: frames until it is seen.
    WaitForSignals(s.until, "until", WaitDeadlineMs(), playFrame);
    StallEnd();
    BlockingEnd();
    StopBusyThreads();
    RenderClose();
    GatesEnd();
    LevelEnd();
    LandmarksEnd();
    PoolsEnd();
    CapsEnd();
    BillboardEnd();
    QueryEnd();
    BodiesEnd();
    PropSkipEnd();
    ViewEnd();
    CamerasEnd();
    FixesEnd();
    GroupsEnd();
    PopulationEnd(played);
    JunctionsEnd();
    PlacedEnd();
    DialogEnd();
    TutorialEnd();
    MusicEnd();
    AudioEnd();
    LodgeEnd();
    SoundCallsEnd();
    GameEnd();
    RewardsEnd();
    FreeCarsEnd();
    MissionsEnd();
    RingEnd();
    SteeringEnd();
    LoadingEnd();
    CarWorldEnd();
    ControllersEnd();
    FootWorldEnd();
    SmoothWorldEnd();
    EntCostEnd();
    NpcEnd();
    AnimEnd();
    ParticlesEnd();
    GuardShapesEnd();
    PauseMenusEnd();
    InputEnd();
    Record("end frames=%d sim_ms=%llu real_ms=%llu updates=%u prepares=%u", played,
           static_cast<unsigned long long>(g_world.simulatedMs), realMs, g_world.updates, g_world.prepares);
    HostExit(0);
}
