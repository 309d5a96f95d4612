// The service thread: the hotkeys and the service poll order, one table of the features that
// poll, in the order they run every pass.
#include "app/service.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "core/crash.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "diag/bench.h"
#include "diag/diag_scan.h"
#include "diag/limits.h"
#include "diag/watchdog.h"
#include "gameplay/respawn.h"
#include "gameplay/dovancard.h"
#include "gameplay/exitmusic.h"
#include "gameplay/tutorial_voice.h"
#include "population/peds.h"
#include "population/pedvar.h"
#include "population/pinpause.h"
#include "population/traffic.h"
#include "render/device/call_census.h"
#include "render/device/capture.h"
#include "render/device/queue.h"
#include "render/device/state_filter.h"
#include "render/fixes/hud.h"
#include "sim/animfx.h"
#include "sim/interp_camera.h"
#include "sim/scheduler.h"
#include "ui/menu.h"
#include "ui/menu_input.h"
#include "ui/notices.h"
#include "ui/update.h"
#include "world/drawdist.h"

namespace {

constexpr DWORD kPassMs = 30;

volatile LONG g_passesDone;

// The host Vehicle's transform: its nose direction and its position.
constexpr uint32_t kVehicleNose = 0xD8;
constexpr uint32_t kVehiclePosition = 0xE8;

// Every key the thread watches, each with the state it had in the previous pass.
enum Key { kDump, kDiag, kMenu, kUp, kDown, kLeft, kRight, kEnter, kBack, kEsc, kKeyCount };

struct Keys {
    int code[kKeyCount];
    bool down[kKeyCount] = {};
    bool wasDown[kKeyCount] = {};

    void Read(Key k)
    {
        // 0 is a key left unbound.
        down[k] = code[k] != 0 && (GetAsyncKeyState(code[k]) & 0x8000) != 0;
    }
    // Down now and up in the previous pass: holding a key does not repeat.
    bool Pressed(Key k) const { return down[k] && !wasDown[k]; }
    void EndPass()
    {
        for (int k = 0; k < kKeyCount; ++k) wasDown[k] = down[k];
    }
};

const char* ModeName(int32_t mode)
{
    if (mode == 2) return "B";
    if (mode == 1) return "A";
    return "OFF";
}

void DumpKey()
{
    float camera[3];
    if (GetCameraPosition(camera))
        Log("HOTKEY MARK: camera at (%.1f, %.1f, %.1f)  frame=%lu", camera[0], camera[1], camera[2],
            static_cast<unsigned long>(GetFrameCounter()));
    else
        Log("HOTKEY MARK: camera position not available yet.");
    LogCarMark();
    Log("HOTKEY dump: mode=%s frame=%lu accum=%.2f totalSteps=%lu", ModeName(GetRuntimeMode()),
        static_cast<unsigned long>(GetFrameCounter()), GetAccumulatorMs(), static_cast<unsigned long>(GetTotalSteps()));
    DumpInterpStats();
}

}  // namespace

void LogCarMark()
{
    const uint32_t vehicle = GetCameraVehicle();
    // Below the host's image or at the very top of the address space there is no vehicle.
    if (!IsPlausibleAboveImageBase(vehicle)) return;
    // nose x, y, z, a float we do not use, then position x, y, z
    float t[7];
    static_assert(kVehiclePosition - kVehicleNose == 4 * 4);
    if (!SafeRead(vehicle + kVehicleNose, t, sizeof t)) {
        Log("HOTKEY MARK: car transform unreadable.");
        return;
    }
    const double heading = std::atan2(t[0], t[2]) * 57.29578;
    Log("HOTKEY MARK: car at (%.2f, %.2f, %.2f) nose (%.3f, %.3f, %.3f) heading %.1f deg (atan2 x,z)", t[4], t[5], t[6],
        t[0], t[1], t[2], heading);
}

uint32_t ServicePassesDone()
{
    return static_cast<uint32_t>(InterlockedCompareExchange(&g_passesDone, 0, 0));
}

DWORD WINAPI ServiceThreadMain(LPVOID)
{
    // Read once: a changed settings file takes effect at the next start.
    const Settings* s = GetSettings();
    Keys keys{{s->debug_hotkey_dump, s->debug_hotkey_diag, s->hotkeys_menu, VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, VK_RETURN,
               VK_BACK, VK_ESCAPE}};
    // The features' polls join this list in their order.
    static const std::initializer_list<void (*)()> kPolls = {
        TickDrawDist,
        PollExeScan,
        PollHudWidescreenScale,
        PollGfxDummyPass,
        DovanCardSetNameKey,
        ExitMusicSetCrossfadeKey,
        PollPedsDiag,
        PollPinPause,
        PollPedVar,
        PollTraffic,
        PollAnimFxCensus,
        TutorialVoiceReleaseTip,
        RespawnPropsReseedSigns,
        PollStateFilterReport,
        PollCallCensus,
        PollCommandQueueReport,
        BenchFlushNotice,
        LimitsPollService,
        WatchdogPoll,
        PollUpdateNotice,
    };
    for (;;) {
        // Every key is read every pass, also the ones whose features are not built yet: a press
        // is an edge against the previous pass.
        for (int k = 0; k < kKeyCount; ++k) keys.Read(static_cast<Key>(k));
        // While a notice box is up nothing acts and no poll runs: the keys are only read, so
        // that a key still held when the box closes is no press then.
        if (IsNoticeUp()) {
            PumpOverlay();
            MenuPump();
            PumpOverlay();
            Sleep(kPassMs);
            keys.EndPass();
            InterlockedIncrement(&g_passesDone);
            continue;
        }
        if (keys.Pressed(kDump)) DumpKey();
        if (keys.Pressed(kDiag)) Diag_Scan();
        if (keys.Pressed(kMenu)) ToggleMenu();
        if (IsMenuOpen()) {
            if (keys.Pressed(kUp)) MenuOnUp();
            if (keys.Pressed(kDown)) MenuOnDown();
            if (keys.Pressed(kLeft)) MenuOnLeft();
            if (keys.Pressed(kRight)) MenuOnRight();
            if (keys.Pressed(kEnter)) MenuOnEnter();
            // Esc is Back only while the game does not see it (the keyboard filter keeps it);
            // otherwise it belongs to the game. Either way Back runs once a pass.
            if (keys.Pressed(kBack) || (keys.Pressed(kEsc) && MenuInputOwnsEscape())) MenuOnBack();
        }
        for (auto poll : kPolls) poll();
        // The menu's pump, and an overlay pass after it for a notice it raised.
        PumpOverlay();
        MenuPump();
        if (IsNoticeUp()) PumpOverlay();
        Sleep(kPassMs);
        keys.EndPass();
        InterlockedIncrement(&g_passesDone);
    }
}
