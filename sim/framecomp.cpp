// Frame-limiter compensation (see framecomp.h). The registry is changed once on the init
// thread; the live limiter is found and set on a thread of its own, which waits for the hook
// library and for its limiter to run; the recorder runs on the host's main thread.
//
// The limiter's values live in the launcher's hook library, which its own thread reads while
// we write: the 32-bit values are single aligned stores, the 64-bit ones one compare-and-swap.
#include "sim/framecomp.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/log.h"
#include "core/outside.h"
#include "core/paths.h"
#include "core/player_services.h"
#include "core/settings.h"
#include "core/text_file.h"
#include "sim/framecomp_core.h"
#include "sim/framecomp_internal.h"

namespace {

constexpr const char* kTargetFrameRate = outside::kTargetFrameRateValue;
constexpr const char* kCompensationLimit = outside::kCompensationLimitValue;
constexpr char kToastTitle[] = "Frame Timing";

// Filled once by the live thread before g_found is set, and not changed afterwards. Other threads
// may read it only after an acquire load of g_found has returned true.
framecomp::LimiterAddresses g_at;
std::atomic<bool> g_found{false};
framecomp::Recorder g_recorder;

// Goes straight to the address, without the SafeRead that Read32 uses, and the locked instruction
// needs a writable page. Pass only addresses that LocateLimiter has accepted.
int64_t Read64(uint32_t at)
{
    // A compare-and-swap that never changes anything reads all 8 bytes at once.
    return __sync_val_compare_and_swap(reinterpret_cast<volatile int64_t*>(at), int64_t{0}, int64_t{0});
}

void Write64(uint32_t at, int64_t value)
{
    volatile int64_t* p = reinterpret_cast<volatile int64_t*>(at);
    // The first read is only a guess at the current value. If the limiter's thread changes it in
    // between, the swap fails and returns what it found, which the next round compares against.
    int64_t seen = Read64(at);
    for (;;) {
        const int64_t was = __sync_val_compare_and_swap(p, seen, value);
        if (was == seen) return;
        seen = was;
    }
}

int Read32(uint32_t at)
{
    // Starts at 0, so a read that delivers nothing looks like a cap of 0, which RunFrameCompLive
    // leaves alone.
    uint32_t v = 0;
    SafeRead(at, &v, 4);
    return static_cast<int>(v);
}

uint8_t Read8(uint32_t at)
{
    uint8_t v = 0;
    SafeRead(at, &v, 1);
    return v;
}

// ---- the launcher's saved settings

framecomp::SavedValue QueryValue(HKEY key, const char* name, std::string* text)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    // One byte more than the reported size, so the buffer is not empty even for a value without
    // data.
    std::vector<BYTE> data(size + 1, 0);
    DWORD got = size;
    if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &got) != ERROR_SUCCESS) return {};
    const framecomp::SavedValue v = framecomp::ParseSavedValue(true, type, data.data(), got);
    if (text) {
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            // Stops at 31 characters like ParseSavedValue, so the log shows the same text that was
            // parsed, and does not rely on a closing null.
            size_t n = 0;
            while (n < got && n < 31 && data[n]) ++n;
            text->assign(reinterpret_cast<const char*>(data.data()), n);
        } else if (v.isDword) {
            *text = framecomp::SavedText(v.value);
        } else {
            *text = "?";
        }
    }
    return v;
}

bool WriteText(HKEY key, const char* name, int value)
{
    const std::string text = framecomp::SavedText(value);
    // The size handed over counts the closing null, as REG_SZ data should.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1)) ==
           ERROR_SUCCESS;
}

void SetSavedCompensation()
{
    HKEY key = nullptr;
    // Opens without creating: where the launcher has saved nothing, no key is left behind.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, outside::kFrameLimiterKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        Log("[framecomp] the launcher has no Frame Limiter settings saved - nothing to set");
        return;
    }
    const framecomp::SavedValue cap = QueryValue(key, kTargetFrameRate, nullptr);
    if (cap.counts && cap.value > 0) {
        // The cap keeps its number and changes only its type, so both values end up saved as text.
        if (cap.isDword) {
            const bool ok = WriteText(key, kTargetFrameRate, cap.value);
            Log("[framecomp] TargetFrameRate was saved as a DWORD; rewritten as text (%d): %s", cap.value, ok ? "ok" : "FAILED");
        }
        const int wanted = framecomp::CompensationFor(cap.value);
        std::string old;
        const framecomp::SavedValue comp = QueryValue(key, kCompensationLimit, &old);
        if (!comp.present) {
            const bool ok = WriteText(key, kCompensationLimit, wanted);
            Log("[framecomp] saved: cap %d, compensation %s -> %d ms: %s", cap.value, "unset (30)", wanted, ok ? "ok" : "FAILED");
        } else if (comp.counts && comp.value == wanted && !comp.isDword) {
            Log("[framecomp] saved: cap %d, compensation already %d ms", cap.value, wanted);
        } else {
            const bool ok = WriteText(key, kCompensationLimit, wanted);
            Log("[framecomp] saved: cap %d, compensation %s -> %d ms: %s", cap.value, old.c_str(), wanted, ok ? "ok" : "FAILED");
        }
    } else {
        Log("[framecomp] no saved frame rate cap - the saved compensation is left alone");
    }
    RegCloseKey(key);
}

// ---- the live limiter

HMODULE FindHacks()
{
    return GetModuleHandleA(outside::kHacksModule);
}

void WaitMs(unsigned ms)
{
    Sleep(ms);
}

DWORD WINAPI LiveThread(LPVOID)
{
    const FrameCompLiveEnv env{FindHacks, WaitMs};
    RunFrameCompLive(env, GetSettings()->launcher_auto_frame_compensation != 0);
    return 0;
}

// ---- the recorder's world

struct LivePort final : framecomp::RecorderPort {
    bool LimiterFound() override { return g_found.load(std::memory_order_acquire); }
    int Cap() override { return Read32(g_at.cap); }
    int CompensationMs() override { return Read32(g_at.compensationMs); }
    int64_t Frequency() override { return Read64(g_at.frequency); }
    int64_t FramePeriod() override { return Read64(g_at.framePeriod); }
    void SetFramePeriod(int64_t ticks) override { Write64(g_at.framePeriod, ticks); }
    void SetCompensation(int ms) override { SetLimiterCompensation(ms); }
    // The leading :: reaches the global Log, which this member hides. Passing the line through %s
    // matters because the summary lines contain a percent sign.
    void Log(const std::string& line) override { ::Log("%s", line.c_str()); }
    void Toast(const char* text) override { RequestToast(kToastTitle, text, 0); }
    std::string WriteCsv(const std::string& text) override
    {
        char path[MAX_PATH];
        // Each failure returns an empty path, which the recorder puts in its log line as it is.
        if (BuildGamePath(path, sizeof path, "frame_timing.csv") < 0) return {};
        TextFile file;
        if (!OpenTextFile(file, path, 64 * 1024, false)) return {};
        WriteTextFile(file, text.c_str(), text.size());
        CloseTextFile(file);
        return path;
    }
};

int64_t NowUs()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const int64_t f = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
    // Whole seconds and the remainder are converted apart, because ticks x 1000000 would overflow
    // 64 bits after about 10.7 days at 10 MHz. At that rate 25,000,000 ticks give 2 x 1000000 +
    // 500000 us.
    return now.QuadPart / f * 1000000 + now.QuadPart % f * 1000000 / f;
}

}  // namespace

// Returns true only once the limiter is located, running, using a method with a compensation, and
// published through g_found. Each earlier return leaves g_found false, so SetLimiterCompensation
// does nothing and the recorder refuses to start. It blocks for up to about two minutes, hence the
// separate thread.
bool RunFrameCompLive(const FrameCompLiveEnv& env, bool setCompensation)
{
    HMODULE hacks = nullptr;
    // 600 waits of 100 ms: about a minute for the module to load.
    for (int i = 0; i < 600 && !(hacks = env.findHacks()); ++i) env.wait(100);
    if (!hacks) {
        Log("[framecomp] live: Hacks.dll never loaded - this start keeps the launcher's value");
        return false;
    }
    const uint32_t base = reinterpret_cast<uint32_t>(hacks);
    uint32_t lfanew = 0, stamp = 0, imageSize = 0;
    SafeRead(base + 0x3C, &lfanew, 4);
    SafeRead(base + lfanew + 8, &stamp, 4);      // IMAGE_FILE_HEADER.TimeDateStamp
    SafeRead(base + lfanew + 0x50, &imageSize, 4);  // IMAGE_OPTIONAL_HEADER32.SizeOfImage
    std::vector<uint8_t> code(framecomp::kCodeEnd - framecomp::kCodeFirst);
    framecomp::LimiterAddresses at;
    // The image size is tested first, so the code range is read only from a module large enough to
    // hold it. The stamp plays no part in the decision and is only logged.
    if (imageSize < framecomp::kMinImageSize || !SafeRead(base + framecomp::kCodeFirst, code.data(), code.size()) ||
        !framecomp::LocateLimiter(code.data(), code.size(), base, imageSize, &at)) {
        Log("[framecomp] live: STOOD DOWN - Hacks.dll's frame limiter is not the code this was written for (stamp %08lX); the "
            "saved value still applies from the next start",
            static_cast<unsigned long>(stamp));
        return false;
    }
    bool running = false;
    // The method flags and the cap are read only after the limiter reports running; this waits up
    // to 1200 x 50 ms, again a minute.
    for (int i = 0; i < 1200 && !(running = Read8(at.running) != 0); ++i) env.wait(50);
    if (!running) {
        Log("[framecomp] live: the Frame Limiter never started (switched off?)");
        return false;
    }
    const bool sleep = Read8(at.sleepFlag) != 0, busyWait = Read8(at.busyWaitFlag) != 0;
    const int cap = Read32(at.cap);
    if (!sleep && !busyWait) {
        Log("[framecomp] live: method is Waitable Timer, which has no compensation (cap %d)", cap);
        return false;
    }
    if (cap <= 0 || Read64(at.frequency) <= 0) {
        Log("[framecomp] live: odd values (cap %d) - left alone", cap);
        return false;
    }
    g_at = at;
    // The release store comes after g_at is complete, so a thread that sees true also sees the
    // addresses. It also has to precede SetLimiterCompensation below, which returns at once while
    // this is false.
    g_found.store(true, std::memory_order_release);
    const int old = Read32(at.compensationMs);
    // Reached when only the frame timing switch is on: the recorder still needs the addresses, but
    // the value is not touched.
    if (!setCompensation) {
        Log("[framecomp] live: found (cap %d, compensation %d ms), left as it is", cap, old);
        return true;
    }
    const int wanted = framecomp::CompensationFor(cap);
    SetLimiterCompensation(wanted);
    Log("[framecomp] live: cap %d (%s), compensation %d -> %d ms", cap, framecomp::MethodText(sleep, busyWait).c_str(), old,
        wanted);
    return true;
}

void InstallFrameComp()
{
    const Settings* s = GetSettings();
    const bool autoOn = s->launcher_auto_frame_compensation != 0;
    const bool timing = s->debug_frame_timing != 0;
    // Set before the thread starts and before the first frame tick, so the recorder does not run
    // with an unset cap.
    g_recorder.runCap = s->debug_frame_timing_cap;
    if (!autoOn) Log("[framecomp] off ([launcher] auto_frame_compensation = 0)");
    else SetSavedCompensation();
    if (timing) Log("[frametiming] ON: press F11 in game for a 30 s recording at a cap of %d", g_recorder.runCap);
    if (autoOn || timing) {
        // Closing the handle does not end the thread; nothing waits for it.
        if (HANDLE t = CreateThread(nullptr, 0, LiveThread, nullptr, 0, nullptr)) CloseHandle(t);
    }
}

void SetLimiterCompensation(int ms)
{
    if (!g_found.load(std::memory_order_acquire)) return;
    const uint32_t comp = static_cast<uint32_t>(ms);
    SafeWrite(g_at.compensationMs, &comp, 4);
    // The product is formed before the division to keep whole ticks: 8 ms at 10,000,000 ticks per
    // second is stored as -80000.
    const int64_t frequency = Read64(g_at.frequency);
    Write64(g_at.tickCompensation, -(static_cast<int64_t>(ms) * frequency / 1000));
}

void TickFrameTiming()
{
    if (!GetSettings()->debug_frame_timing) return;
    LivePort port;
    // The high bit means the key is down now. The recorder compares it with the frame before, so
    // holding F11 counts as one press.
    g_recorder.Frame(port, NowUs(), (GetAsyncKeyState(VK_F11) & 0x8000) != 0);
}
