// What the console reverb costs: RenderReverbBlock's 256-frame block with 0, 16, 64 and 512
// playing clip voices, as a share of the 10.7 ms of sound the block lasts (one core); and a
// clip's Lock and Unlock through the EAX wrappers against Wine's own methods. The program
// carries the host's layout (the CoCreateInstance slot at 0x5F3294). Wine's DirectSound needs a
// sound device: run it with HOME=build/win/audio_home (the tests' tapped null device). Each
// figure is the minimum of several runs [their spread]. Run on demand; it fails nothing.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_clock.h"
#include "gameplay/eax.h"
#include "gameplay/reverb_core.h"
#include "host_sound.h"

// Two independent measurements run one after the other from main. The first builds clip voices in
// plain memory and times the block renderer on them, so it needs no sound device. The second
// installs the EAX wrappers, makes real DirectSound buffers through the host's slot and times the
// same lock loop twice on each buffer, through its method table and through the saved methods.
// Without a device the second part prints a line and returns, and the exit code is still 0.
struct HostWorld;
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRuns = 7;
constexpr int kBlocks = 400;

// The bench renders on one thread, so the lock callbacks have nothing to guard, and the clock can
// stand still at 0.
void NoLock(void*) {}
uint64_t NoClock(void*)
{
    return 0;
}

void ReverbBlocks()
{
    std::vector<int16_t> sound(22050);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>(8000 * std::sin(i * 0.07));
    printf("RenderReverbBlock, 256 frames (10.7 ms of sound):\n");
    for (int voices : {0, 16, 64, 512}) {
        // At least one element, so data() has storage to point at even for 0 voices; count below
        // still says 0.
        std::vector<ClipVoice> v(voices ? voices : 1);
        for (int i = 0; i < voices; ++i) {
            v[i] = ClipVoice{};
            v[i].mono = sound.data();
            v[i].frames = static_cast<uint32_t>(sound.size());
            v[i].rate = 22050;
            v[i].gain = 0.5f;
            // Looping keeps the load constant: 7 runs of 400 blocks render about 30 s of sound
            // from a clip of one second, so voices that stopped at the end would leave the later
            // runs nearly idle.
            v[i].playing = v[i].looping = v[i].hasData = 1;
            // Staggered starts, all inside the clip: voice 511 begins at frame 18907 of 22050.
            v[i].position = i * 37.0;
        }
        int count = voices;
        EaxListenerProps props = EaxDefaultProps();
        volatile float fade = 1.0f;
        volatile uint8_t live = 1;
        ReverbSources src{v.data(), &count, &props, &fade, &live, NoLock, NoLock, NoClock, nullptr};
        auto state = std::make_unique<ReverbState>();
        StartReverbState(*state);
        int16_t out[2 * 256];
        Runs runs;
        for (int r = 0; r < kRuns; ++r) {
            const double start = Now();
            for (int b = 0; b < kBlocks; ++b) RenderReverbBlock(*state, ReverbSettings{100, 50}, src, out, 256);
            runs.Add((Now() - start) / kBlocks);
        }
        const double blockSeconds = 256.0 / 24000.0;
        printf("  %3d voices: %7.1f us a block [%.1f..%.1f], %5.2f%% of a core\n", voices, runs.least * 1e6,
               runs.least * 1e6, runs.most * 1e6, 100.0 * runs.least / blockSeconds);
    }
}

using LockFn = HRESULT(__stdcall*)(void*, DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD);
using UnlockFn = HRESULT(__stdcall*)(void*, void*, DWORD, void*, DWORD);

// Returns the seconds of one Lock and Unlock pair, the least of the runs' means. The object is
// passed explicitly as the first argument, as COM's stdcall methods take it, so one loop can time
// either pair of function pointers.
double LockUnlock(IDirectSoundBuffer* b, LockFn lock, UnlockFn unlock)
{
    Runs runs;
    for (int r = 0; r < kRuns; ++r) {
        const double start = Now();
        for (int i = 0; i < 2000; ++i) {
            void *p1, *p2;
            DWORD n1, n2;
            // The pointers and sizes are set only by a successful Lock, so Unlock must not run
            // after a failed one.
            if (SUCCEEDED(lock(b, 0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER))) unlock(b, p1, n1, p2, n2);
        }
        runs.Add((Now() - start) / 2000);
    }
    return runs.least;
}

void ClipLocks()
{
    // The slot must be filled before the device is created through it below.
    FillCoCreateInstanceSlot();
    InstallEax();
    using CoCreate = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    IDirectSound8* ds = nullptr;
    reinterpret_cast<CoCreate>(host_slot_CoCreateInstance)(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER,
                                                          IID_IDirectSound8, reinterpret_cast<void**>(&ds));
    // An object made by CoCreateInstance must be initialised before use; null picks the default
    // device. ds stays null if creation failed.
    if (!ds || FAILED(ds->Initialize(nullptr))) {
        printf("clip Lock and Unlock: no sound device (run with HOME=build/win/audio_home)\n");
        return;
    }
    ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY);
    // 0.1 s and 2 s of 16-bit mono at 44100 bytes a second.
    for (DWORD bytes : {4410u, 88200u}) {
        WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = DSBCAPS_LOCDEFER;
        d.dwBufferBytes = bytes;
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        if (FAILED(ds->CreateSoundBuffer(&d, &b, nullptr)) || !b) continue;
        // A COM object begins with its method table's address; in IDirectSoundBuffer's, entry 11
        // is Lock and 19 is Unlock.
        void** table = *reinterpret_cast<void***>(b);
        const double wrapped = LockUnlock(b, reinterpret_cast<LockFn>(table[11]), reinterpret_cast<UnlockFn>(table[19]));
        const double own = LockUnlock(b, reinterpret_cast<LockFn>(EaxSavedMethod(b, 11)),
                                      reinterpret_cast<UnlockFn>(EaxSavedMethod(b, 19)));
        printf("clip Lock+Unlock of %5lu bytes: %6.2f us through the wrappers, %6.2f us Wine's own (x%.2f)\n",
               static_cast<unsigned long>(bytes), wrapped * 1e6, own * 1e6, wrapped / own);
    }
}

}  // namespace

int main()
{
    ReverbBlocks();
    ClipLocks();
    return 0;
}
