// The stand-in's sound, all of it behind --audio (other scenarios make no DirectSound): after
// the start-up choice it makes DirectSound through its CoCreateInstance import slot (0x5F3294)
// as the game does, probes for an EAX 2.0 listener with a tiny hardware 3D buffer (which Wine
// refuses in hardware), asks the probe for IKsPropertySet and its ALLPARAMETERS support, and
// then plays a script by frame: rooms set on the listener, clips made, filled, played and let
// go, the fade object's gain method (slot 0x5F5C78) called.
// Options:
//   --audio                  the sound above; nothing of it without
//   --audio-no-dsound        --audio, but the game never makes DirectSound
//   --audio-foreign-slot     before the video library loads, the CoCreateInstance slot holds a
//                            function of the stand-in's own that calls the system's
//   --audio-foreign-fade     the fade slot holds another method (a bare ret 8 of our own)
//   --audio-tap PATH         the tapped output file (the WAV the sound device writes)
//   --audio-frame-ms N       each frame waits until N ms more of sound reached the tap, once the
//                            game made DirectSound
//                            (48 kHz, stereo, 32-bit: 384 bytes a ms), so that a scenario
//                            counts samples, never the clock
//   --room F:R,D[,E,L][,d]   before frame F, Set ALLPARAMETERS: room R mB, decay D s, reflections
//                            delay E s, reverb delay L s (the rest generic); d: with the deferred
//                            bit
//   --room-get F             before frame F, Get the block back (recorded)
//   --other-set F:ID         before frame F, Set listener property ID (4 bytes)
//   --fade F:G               before frame F, the fade object's gain method with (0, G)
//   --fade-other F:X         the same with (1, X)
//   --clip F:N:BITS:CH:RATE:MS:SIGNAL[:FILL]  before frame F, clip N (a deferred-location PCM
//                            buffer of MS ms) is made and filled with SIGNAL: burst (250 Hz,
//                            20 ms, then silence), tone (440 Hz), silence; FILL: entire (one
//                            lock of the whole buffer, the default), offset (two locks of a
//                            half each, at their offsets), cursor (a lock from the write
//                            cursor)
//   --play F:N[:loop]  --stop F:N  --release F:N  --volume F:N:V  --frequency F:N:HZ
//   --position F:N:BYTE      before frame F, that call on clip N
// Record lines: "audio_slots" (the two slots before the DLL loads), "audio_device" (made,
// each HRESULT of the start), "audio_probe" (the probe's HRESULTs; the IKsPropertySet table and
// whether it lies in the DLL: ours, or the system's), "audio_support", "audio_room",
// "audio_get" (the block's room, decay and flags as read), "audio_other", "audio_fade",
// "audio_clip" (each clip call's HRESULT), "audio_tap" (bytes the tap held at a frame) and
// "audio_end".
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_slot_SoundFadeGain;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct RoomStep {
    int frame;
    int32_t room;
    float decay, reflDelay, revDelay;
    bool deferred;
};
struct ClipStep {
    int frame;
    std::string what;  // make, play, stop, release, volume, frequency, position
    int clip;
    int bits, channels, rate, ms;
    std::string signal, fill;
    long value;
};
struct ValueStep {
    int frame;
    float value;
};

bool g_on, g_noDsound, g_foreignSlot, g_foreignFade;
std::string g_tap;
unsigned g_frameMs;
std::vector<RoomStep> g_rooms;
std::vector<int> g_gets;
std::vector<std::pair<int, unsigned long>> g_others;
std::vector<ValueStep> g_fades, g_fadeOthers;
std::vector<ClipStep> g_clipSteps;

IDirectSound8* g_ds;
IKsPropertySet* g_listener;
std::map<int, IDirectSoundBuffer*> g_clips;
std::map<int, ClipStep> g_clipShape;
unsigned long long g_tapSeen;

// The EAX 2.0 listener's property set and its block.
const GUID kEax20Listener = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
struct ListenerBlock {
    int32_t room, roomHF;
    float rolloff, decay, ratio;
    int32_t refl;
    float reflDelay;
    int32_t reverb;
    float reverbDelay;
    uint32_t environment;
    float size, diffusion, air;
    uint32_t flags;
};
static_assert(sizeof(ListenerBlock) == 56, "ALLPARAMETERS");

ListenerBlock Generic()
{
    return ListenerBlock{-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 0, 7.5f, 1.0f, -5.0f, 0x3F};
}

// A function of the stand-in's own in the slot: another module got there first.
HRESULT WINAPI ForeignCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out)
{
    return CoCreateInstance(clsid, outer, context, iid, out);
}
// Another empty method of two stack arguments.
__attribute__((naked)) void ForeignFadeGain()
{
    __asm__("ret $8");
}

void PutSlot(uint32_t* slot, uint32_t value)
{
    DWORD old = 0;
    VirtualProtect(slot, 4, PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, 4, old, &old);
}

unsigned long long TapBytes()
{
    if (g_tap.empty()) return 0;
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(g_tap.c_str(), GetFileExInfoStandard, &a)) return 0;
    return (static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

const char* InDll(const void* p)
{
    HMODULE m = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(p), &m))
        return "none";
    char name[MAX_PATH] = "";
    GetModuleFileNameA(m, name, MAX_PATH);
    const char* base = strrchr(name, '\\');
    base = base ? base + 1 : name;
    return _stricmp(base, "binkw32.dll") == 0 ? "ours" : "system";
}

void CallFade(uint32_t index, float value)
{
    // The fade object's method, thiscall (ECX the object) with two stack arguments.
    static uint32_t object[4];
    void* fn = reinterpret_cast<void*>(host_slot_SoundFadeGain);
    uint32_t bits;
    memcpy(&bits, &value, 4);
    __asm__ volatile("push %[v]\n\tpush %[i]\n\tcall *%[fn]"
                     :
                     : [v] "r"(bits), [i] "r"(index), [fn] "r"(fn), "c"(object)
                     : "eax", "edx", "memory", "cc");
}

void Fill(IDirectSoundBuffer* b, const ClipStep& c)
{
    const int frameBytes = c.channels * c.bits / 8;
    const DWORD bytes = static_cast<DWORD>(c.rate) * c.ms / 1000 * frameBytes;
    std::vector<uint8_t> data(bytes);
    const DWORD frames = bytes / frameBytes;
    for (DWORD f = 0; f < frames; ++f) {
        double s = 0.0;
        const double t = static_cast<double>(f) / c.rate;
        if (c.signal == "burst" && t < 0.020) s = 0.5 * std::sin(2 * kPi * 250.0 * t);
        if (c.signal == "tone") s = 0.25 * std::sin(2 * kPi * 440.0 * t);
        for (int ch = 0; ch < c.channels; ++ch) {
            uint8_t* at = &data[f * frameBytes + ch * c.bits / 8];
            if (c.bits == 16) {
                const int16_t v = static_cast<int16_t>(s * 32767);
                memcpy(at, &v, 2);
            } else {
                *at = static_cast<uint8_t>(128 + static_cast<int>(s * 127));
            }
        }
    }
    struct Part {
        DWORD offset, bytes, flags;
    };
    std::vector<Part> parts;
    if (c.fill == "offset") {
        const DWORD half = bytes / 2 / frameBytes * frameBytes;
        parts = {{0, half, 0}, {half, bytes - half, 0}};
    } else if (c.fill == "cursor") {
        parts = {{0, bytes, DSBLOCK_FROMWRITECURSOR}};
    } else {
        parts = {{0, 0, DSBLOCK_ENTIREBUFFER}};
    }
    for (const Part& p : parts) {
        void *a1 = nullptr, *a2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        HRESULT hr = b->Lock(p.offset, p.bytes, &a1, &n1, &a2, &n2, p.flags);
        HRESULT hu = E_FAIL;
        if (SUCCEEDED(hr)) {
            const DWORD from = p.flags & DSBLOCK_FROMWRITECURSOR ? 0 : p.offset;
            if (a1) memcpy(a1, &data[from], n1 <= bytes - from ? n1 : bytes - from);
            if (a2 && n2) memcpy(a2, &data[0], n2 <= bytes ? n2 : bytes);
            hu = b->Unlock(a1, n1, a2, n2);
        }
        Record("audio_clip n=%d op=fill fill=%s offset=%lu lock=%08lX unlock=%08lX", c.clip, c.fill.c_str(), p.offset,
               static_cast<unsigned long>(hr), static_cast<unsigned long>(hu));
    }
}

void MakeClip(const ClipStep& c)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(c.channels);
    f.nSamplesPerSec = static_cast<DWORD>(c.rate);
    f.wBitsPerSample = static_cast<WORD>(c.bits);
    f.nBlockAlign = static_cast<WORD>(c.channels * c.bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_LOCDEFER | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY;
    d.dwBufferBytes = f.nSamplesPerSec * c.ms / 1000 * f.nBlockAlign;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    HRESULT hr = g_ds ? g_ds->CreateSoundBuffer(&d, &b, nullptr) : E_FAIL;
    Record("audio_clip n=%d op=make bits=%d ch=%d rate=%d bytes=%lu hr=%08lX table=%08X", c.clip, c.bits, c.channels,
           c.rate, d.dwBufferBytes, static_cast<unsigned long>(hr), b ? *reinterpret_cast<uint32_t*>(b) : 0u);
    if (!b) return;
    g_clips[c.clip] = b;
    g_clipShape[c.clip] = c;
    Fill(b, c);
}

void RunClipStep(const ClipStep& c)
{
    if (c.what == "make") return MakeClip(c);
    auto it = g_clips.find(c.clip);
    if (it == g_clips.end()) return;
    IDirectSoundBuffer* b = it->second;
    HRESULT hr = 0;
    if (c.what == "play") hr = b->Play(0, 0, c.value ? DSBPLAY_LOOPING : 0);
    if (c.what == "stop") hr = b->Stop();
    if (c.what == "volume") hr = b->SetVolume(c.value);
    if (c.what == "frequency") hr = b->SetFrequency(static_cast<DWORD>(c.value));
    if (c.what == "position") hr = b->SetCurrentPosition(static_cast<DWORD>(c.value));
    if (c.what == "release") {
        hr = static_cast<HRESULT>(b->Release());
        g_clips.erase(it);
    }
    Record("audio_clip n=%d op=%s value=%ld hr=%08lX tap=%llu", c.clip, c.what.c_str(), c.value,
           static_cast<unsigned long>(hr), TapBytes());
}

void SetRoom(const RoomStep& r)
{
    if (!g_listener) return;
    ListenerBlock p = Generic();
    p.room = r.room;
    p.decay = r.decay;
    if (r.reflDelay >= 0) p.reflDelay = r.reflDelay;
    if (r.revDelay >= 0) p.reverbDelay = r.revDelay;
    const ULONG id = 1 | (r.deferred ? 0x80000000u : 0u);
    HRESULT hr = g_listener->Set(kEax20Listener, id, nullptr, 0, &p, sizeof p);
    Record("audio_room frame=%d room=%ld decay=%.3f deferred=%d hr=%08lX tap=%llu", r.frame, static_cast<long>(r.room),
           r.decay, r.deferred ? 1 : 0, static_cast<unsigned long>(hr), TapBytes());
}

int FrameOf(const char*& p)
{
    char* end = nullptr;
    const long f = strtol(p, &end, 10);
    p = (*end == ':') ? end + 1 : end;
    return static_cast<int>(f);
}

std::vector<std::string> Split(const char* text, char by)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char* c = text; *c; ++c) {
        if (*c == by) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += *c;
        }
    }
    out.push_back(cur);
    return out;
}

}  // namespace

void AudioOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--audio")) g_on = true;
        else if (!strcmp(a, "--audio-no-dsound")) g_on = g_noDsound = true;
        else if (!strcmp(a, "--audio-foreign-slot")) g_foreignSlot = true;
        else if (!strcmp(a, "--audio-foreign-fade")) g_foreignFade = true;
        else if (!next) continue;
        else if (!strcmp(a, "--audio-tap")) g_tap = next, ++i;
        else if (!strcmp(a, "--audio-frame-ms")) g_frameMs = static_cast<unsigned>(atoi(next)), ++i;
        else if (!strcmp(a, "--room")) {
            const char* p = next;
            RoomStep r{FrameOf(p), 0, 1.49f, -1, -1, false};
            auto v = Split(p, ',');
            if (!v.empty()) r.room = atoi(v[0].c_str());
            if (v.size() > 1) r.decay = static_cast<float>(atof(v[1].c_str()));
            size_t k = 2;
            if (v.size() > 3 && v[2] != "d") {
                r.reflDelay = static_cast<float>(atof(v[2].c_str()));
                r.revDelay = static_cast<float>(atof(v[3].c_str()));
                k = 4;
            }
            r.deferred = v.size() > k && v[k] == "d";
            g_rooms.push_back(r);
            ++i;
        } else if (!strcmp(a, "--room-get")) {
            g_gets.push_back(atoi(next)), ++i;
        } else if (!strcmp(a, "--other-set")) {
            const char* p = next;
            const int f = FrameOf(p);
            g_others.push_back({f, strtoul(p, nullptr, 10)});
            ++i;
        } else if (!strcmp(a, "--fade") || !strcmp(a, "--fade-other")) {
            const char* p = next;
            const int f = FrameOf(p);
            (a[6] ? g_fadeOthers : g_fades).push_back({f, static_cast<float>(atof(p))});
            ++i;
        } else if (!strcmp(a, "--clip")) {
            const char* p = next;
            ClipStep c{FrameOf(p), "make", 0, 16, 1, 22050, 100, "silence", "entire", 0};
            auto v = Split(p, ':');
            if (v.size() >= 6) {
                c.clip = atoi(v[0].c_str());
                c.bits = atoi(v[1].c_str());
                c.channels = atoi(v[2].c_str());
                c.rate = atoi(v[3].c_str());
                c.ms = atoi(v[4].c_str());
                c.signal = v[5];
                if (v.size() > 6) c.fill = v[6];
                g_clipSteps.push_back(c);
            }
            ++i;
        } else {
            static const char* const kCalls[] = {"--play", "--stop", "--release", "--volume", "--frequency", "--position"};
            for (const char* name : kCalls) {
                if (strcmp(a, name)) continue;
                const char* p = next;
                ClipStep c{FrameOf(p), name + 2, 0, 0, 0, 0, 0, "", "", 0};
                auto v = Split(p, ':');
                c.clip = atoi(v[0].c_str());
                if (v.size() > 1) c.value = v[1] == "loop" ? 1 : atol(v[1].c_str());
                g_clipSteps.push_back(c);
                ++i;
            }
        }
    }
}

// Before the video library loads: another module's slots, when the scenario asks.
void AudioPrepareHost()
{
    if (g_foreignSlot) PutSlot(&host_slot_CoCreateInstance, reinterpret_cast<uint32_t>(ForeignCoCreateInstance));
    if (g_foreignFade) PutSlot(&host_slot_SoundFadeGain, reinterpret_cast<uint32_t>(ForeignFadeGain));
    if (g_on)
        Record("audio_slots CoCreateInstance=%08X fade=%08X", host_slot_CoCreateInstance, host_slot_SoundFadeGain);
}

// After the start-up choice: the game's DirectSound and its EAX probe.
void AudioAfterStartup()
{
    if (!g_on) return;
    CoInitialize(nullptr);
    Record("audio_slots_after CoCreateInstance=%08X (%s) fade=%08X (%s)", host_slot_CoCreateInstance,
           InDll(reinterpret_cast<void*>(host_slot_CoCreateInstance)), host_slot_SoundFadeGain,
           InDll(reinterpret_cast<void*>(host_slot_SoundFadeGain)));
    if (g_noDsound) return;
    using CoCreate = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    auto create = reinterpret_cast<CoCreate>(host_slot_CoCreateInstance);
    HRESULT made = create(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8,
                          reinterpret_cast<void**>(&g_ds));
    HRESULT init = g_ds ? g_ds->Initialize(nullptr) : E_FAIL;
    HRESULT coop = g_ds ? g_ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY) : E_FAIL;
    Record("audio_device made=%d cocreate=%08lX initialize=%08lX cooperative=%08lX", g_ds && SUCCEEDED(init) ? 1 : 0,
           static_cast<unsigned long>(made), static_cast<unsigned long>(init), static_cast<unsigned long>(coop));
    if (!g_ds || FAILED(init)) return;
    // The EAX probe: mono 8-bit, 64 bytes, in hardware with 3D.
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8, 0};
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_LOCHARDWARE | DSBCAPS_CTRL3D;
    d.dwBufferBytes = 64;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* probe = nullptr;
    HRESULT hp = g_ds->CreateSoundBuffer(&d, &probe, nullptr);
    HRESULT hq = E_FAIL;
    if (probe) hq = probe->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&g_listener));
    const void* table = g_listener ? *reinterpret_cast<void* const*>(g_listener) : nullptr;
    Record("audio_probe create=%08lX query=%08lX listener=%08X table=%08X in=%s", static_cast<unsigned long>(hp),
           static_cast<unsigned long>(hq), reinterpret_cast<uint32_t>(g_listener), reinterpret_cast<uint32_t>(table),
           table ? InDll(table) : "none");
    if (!g_listener) return;
    ULONG support = 0;
    HRESULT hs = g_listener->QuerySupport(kEax20Listener, 1, &support);
    Record("audio_support hr=%08lX support=%lu", static_cast<unsigned long>(hs), support);
}

void AudioBeforeFrame(int frame)
{
    if (!g_on) return;
    if (g_frameMs && !g_tap.empty() && g_ds) {
        // The frame lasts g_frameMs of tapped sound (while there is a device to play it).
        const unsigned long long want = g_tapSeen + 384ull * g_frameMs;
        const DWORD start = GetTickCount();
        while (TapBytes() < want && GetTickCount() - start < WaitDeadlineMs()) Sleep(1);
        g_tapSeen = want;
    }
    for (const ValueStep& s : g_fades)
        if (s.frame == frame) {
            CallFade(0, s.value);
            Record("audio_fade frame=%d index=0 gain=%.3f", frame, s.value);
        }
    for (const ValueStep& s : g_fadeOthers)
        if (s.frame == frame) {
            CallFade(1, s.value);
            Record("audio_fade frame=%d index=1 gain=%.3f", frame, s.value);
        }
    for (const RoomStep& r : g_rooms)
        if (r.frame == frame) SetRoom(r);
    for (const auto& o : g_others) {
        if (o.first != frame || !g_listener) continue;
        uint32_t value = 0;
        HRESULT hr = g_listener->Set(kEax20Listener, o.second, nullptr, 0, &value, sizeof value);
        Record("audio_other frame=%d id=%lu hr=%08lX", frame, o.second, static_cast<unsigned long>(hr));
    }
    for (int g : g_gets) {
        if (g != frame || !g_listener) continue;
        ListenerBlock p{};
        ULONG got = 0;
        HRESULT hr = g_listener->Get(kEax20Listener, 1, nullptr, 0, &p, sizeof p, &got);
        Record("audio_get frame=%d hr=%08lX bytes=%lu room=%ld decay=%.3f reflDelay=%.3f flags=%08lX", frame,
               static_cast<unsigned long>(hr), got, static_cast<long>(p.room), p.decay, p.reflDelay,
               static_cast<unsigned long>(p.flags));
    }
    for (const ClipStep& c : g_clipSteps)
        if (c.frame == frame) RunClipStep(c);
    if (!g_tap.empty()) Record("audio_tap frame=%d bytes=%llu", frame, TapBytes());
}

void AudioEnd()
{
    if (!g_on) return;
    Record("audio_end clips=%u tap=%llu", static_cast<unsigned>(g_clips.size()), TapBytes());
}
