// The console reverb's thread. Its send buffer is made on the game's own device through the
// saved CreateSoundBuffer, so the game's buffer wrappers never count it, and it is locked,
// played and unlocked through the saved methods of its class (the clip wrappers may have the
// class's table). Every 5 ms the thread tops the buffer up to 40 ms ahead of the play cursor;
// more than half a second behind it counts an underrun and starts again at the write cursor.
// Each refill also clears the rest of the buffer up to the play cursor: a refill that comes
// late (the thread held up, or a device that drains faster than real time) then plays
// silence, not the send of the buffer's previous loop a second ago. The buffer is never stopped or released, and the thread
// is not waited for at exit.
#include "gameplay/reverb.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstring>

#include "core/log.h"
#include "core/settings.h"

namespace {

constexpr DWORD kBufferBytes = 48000;  // 1 s of 24 kHz 16-bit stereo
constexpr DWORD kLeadBytes = 3840;     // 40 ms
constexpr DWORD kUnderrunBytes = 24000;
constexpr int kLeadMs = 40;

using LockFn = HRESULT(__stdcall*)(void*, DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD);
using PlayFn = HRESULT(__stdcall*)(void*, DWORD, DWORD, DWORD);
using UnlockFn = HRESULT(__stdcall*)(void*, void*, DWORD, void*, DWORD);
using PositionFn = HRESULT(__stdcall*)(void*, DWORD*, DWORD*);

ReverbLink g_link;
ReverbState* g_state;
ReverbSettings g_settings{100, 50};
bool g_settingsLoaded;
volatile LONG g_stop;
volatile LONG g_started;
volatile LONG g_underruns;
// The block rendered, then silence up to the play cursor.
uint8_t g_staging[kBufferBytes];

void CopyParts(void* p1, DWORD n1, void* p2, DWORD n2, DWORD n)
{
    const DWORD first = n1 < n ? n1 : n;
    if (p1) std::memcpy(p1, g_staging, first);
    if (p2 && n2 && n > first) std::memcpy(p2, g_staging + first, n2 < n - first ? n2 : n - first);
}

DWORD WINAPI ReverbThreadMain(LPVOID)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 24000;
    format.nAvgBytesPerSec = 96000;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    DSBUFFERDESC desc{};
    desc.dwSize = 36;
    desc.dwFlags = 0x10088;  // DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE
    desc.dwBufferBytes = kBufferBytes;
    desc.lpwfxFormat = &format;
    void* buffer = nullptr;
    const long made = g_link.createSoundBuffer(g_link.device, &desc, &buffer, nullptr);
    if (made < 0 || !buffer) {
        Log("[eax] could not create the reverb output buffer (hr=%08lX) - no reverb.", static_cast<unsigned long>(made));
        return 0;
    }
    auto lock = reinterpret_cast<LockFn>(g_link.savedMethod(buffer, 11));
    auto play = reinterpret_cast<PlayFn>(g_link.savedMethod(buffer, 12));
    auto unlock = reinterpret_cast<UnlockFn>(g_link.savedMethod(buffer, 19));
    auto position = reinterpret_cast<PositionFn>((*static_cast<void***>(buffer))[4]);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (SUCCEEDED(lock(buffer, 0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER))) {
        if (p1) std::memset(p1, 0, n1);
        if (p2) std::memset(p2, 0, n2);
        unlock(buffer, p1, n1, p2, n2);
    }
    play(buffer, 0, 0, DSBPLAY_LOOPING);
    Log("[eax] reverb running: 24 kHz stereo send, ~%lu ms ahead of playback, level %d%%, evenness %d%%.",
        static_cast<unsigned long>(kLeadMs), g_settings.level, g_settings.evenness);
    if (g_stop) return 0;
    bool haveFill = false;
    DWORD fill = 0;
    do {
        Sleep(5);
        DWORD playAt = 0, writeAt = 0;
        if (FAILED(position(buffer, &playAt, &writeAt))) continue;
        if (!haveFill) {
            fill = writeAt % kBufferBytes;
            haveFill = true;
        }
        DWORD ahead = (fill + kBufferBytes - playAt % kBufferBytes) % kBufferBytes;
        if (ahead > kUnderrunBytes) {
            InterlockedIncrement(&g_underruns);
            fill = writeAt % kBufferBytes;
            ahead = (fill + kBufferBytes - playAt % kBufferBytes) % kBufferBytes;
        }
        if (ahead >= kLeadBytes) continue;
        const DWORD n = (kLeadBytes - ahead) & ~3u;
        if (!n) continue;
        RenderReverbBlock(*g_state, g_settings, g_link.sources, reinterpret_cast<int16_t*>(g_staging),
                          static_cast<int>(n / 4));
        // What lies from the block's end round to the play cursor (a frame short of it).
        const DWORD clear = kBufferBytes - ahead - n - 4;
        std::memset(g_staging + n, 0, clear);
        if (SUCCEEDED(lock(buffer, fill, n + clear, &p1, &n1, &p2, &n2, 0))) {
            CopyParts(p1, n1, p2, n2, n + clear);
            unlock(buffer, p1, n1, p2, n2);
        }
        fill = (fill + n) % kBufferBytes;
    } while (!g_stop);
    return 0;
}

}  // namespace

void LoadReverbSettings()
{
    if (g_settingsLoaded) return;
    g_settingsLoaded = true;
    int level = ReadSettingInt("gameplay", "console_reverb_level", 100);
    int even = ReadSettingInt("gameplay", "console_reverb_even", 50);
    g_settings.level = level < 0 ? 0 : (level > 400 ? 400 : level);
    g_settings.evenness = even < 0 ? 0 : (even > 100 ? 100 : even);
}

bool StartReverbThread(const ReverbLink& link)
{
    if (InterlockedCompareExchange(&g_started, 1, 0) != 0) return false;
    g_state = static_cast<ReverbState*>(
        VirtualAlloc(nullptr, sizeof(ReverbState), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!g_state) return false;
    StartReverbState(*g_state);
    g_link = link;
    HANDLE thread = CreateThread(nullptr, 0, ReverbThreadMain, nullptr, CREATE_SUSPENDED, nullptr);
    if (!thread) return false;
    SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
    ResumeThread(thread);
    CloseHandle(thread);
    return true;
}

void StopReverbThread()
{
    InterlockedExchange(&g_stop, 1);
}

ReverbFigures GetReverbFigures()
{
    ReverbFigures f{};
    f.underruns = static_cast<uint32_t>(g_underruns);
    if (!g_state) return f;
    f.blocks = g_state->blocks;
    f.blocksOff = g_state->blocksOff;
    f.onOffChanges = g_state->onOffChanges;
    f.mostVoices = g_state->mostVoices;
    f.dipsBridged = g_state->dipsBridged;
    f.dropsFollowed = g_state->dropsFollowed;
    f.micros = g_state->micros;
    return f;
}
