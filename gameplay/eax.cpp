// EAX listener emulation. The game makes DirectSound through its CoCreateInstance import; we
// take that slot at attach and, once the game's IDirectSound8 exists, its CreateSoundBuffer.
// At the first sound buffer the reverb is decided for the run ([gameplay] console_reverb and
// [art] master_off, read then). With it on, the game's EAX probe (a tiny hardware 3D buffer)
// is made in software and its QueryInterface for IKsPropertySet hands out our static listener,
// which keeps the room properties the game sets; every deferred-location buffer ("clip") gets
// a voice in the clip table, fed by wrappers on its class's method table. The game's fade gain
// comes through an empty method of its own, whose slot we take. reverb.cpp plays the result.
//
// The audio lock guards the listener's properties and the clip table against the reverb
// thread; the kind table, the pending probe and the counters are plain, one writer each.
#include "gameplay/eax.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "gameplay/eax_core.h"
#include "gameplay/reverb.h"

namespace {

// These addresses hold only with the game at its fixed base, which InstallEax checks before it
// touches them.
constexpr uintptr_t kCoCreateInstanceSlot = 0x5F3294;
constexpr uintptr_t kFadeGainSlot = 0x5F5C78;
constexpr uintptr_t kFadeGainMethod = 0x401D80;
constexpr int kWrappedTablesMax = 4;
// Covers entries 0 to 19, and Unlock at 19 is the highest one wrapped. A wrapper for a later entry
// needs this raised first, or its original would not be saved.
constexpr int kSavedEntries = 20;
constexpr int kFullLinesMax = 3;

// The interface and class ids, spelt out: the DLL links no DirectSound library.
constexpr GUID kClsidDirectSound8 = {0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};
constexpr GUID kIidKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kEax20Listener = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};

// A null id matches nothing, so callers may pass on whatever pointer the game gave them.
bool SameGuid(const GUID* a, const GUID& b)
{
    return a && std::memcmp(a, &b, sizeof b) == 0;
}

using CoCreateFn = HRESULT(WINAPI*)(const GUID*, void*, DWORD, const GUID*, void**);
using CreateBufferFn = long(__stdcall*)(void*, const void*, void**, void*);
using QueryFn = HRESULT(__stdcall*)(void*, const GUID*, void**);

// ---- state
CRITICAL_SECTION g_audioLock;
bool g_installed;
LARGE_INTEGER g_clockRate, g_clockStart;
// How far the import hook got: 0 the install stopped before looking, 1 the slot was unreadable, 2
// it did not hold ole32's function, 3 the write failed, kEaxImportArmed success.
int g_importStatus;
CoCreateFn g_savedCoCreate;
bool g_fadeHooked;
volatile float g_fadeGain;
float g_fadePeak;
volatile LONG g_fadeCalls;

// Set by the first DirectSound8 object and never cleared, so a failed wrap is not tried again.
volatile LONG g_dsWrapTaken;
CreateBufferFn g_savedCreate;
bool g_dsWrapped;

INIT_ONCE g_decideOnce = INIT_ONCE_STATIC_INIT;
// Set once Decide has fixed g_reverbOn and g_live for the run.
volatile LONG g_decided;
bool g_reverbOn;
volatile uint8_t g_live = 1;
// The menu set the live byte before the first sound buffer: from then on it is the setting the
// menu reads (and writes to the file), not the file's key it has not written yet.
volatile bool g_liveSet;
void* volatile g_device;
volatile LONG g_buffers;
SoundKindTable g_kinds;

volatile LONG g_probeWrapTaken;
bool g_probeWrapFailed;
QueryFn g_savedProbeQuery;
// The probe buffer whose request for IKsPropertySet is still expected. It is only compared, and
// cleared when the listener is handed out.
void* volatile g_pendingProbe;

EaxListenerState g_listener;
bool g_reverbStarted;

// Allocated before any hook is placed. If that fails, InstallEax stops there, so the detours can
// use it without a null check.
ClipTable* g_clips;
volatile LONG g_copies, g_plays, g_fullRefusals;

// One buffer class: its method table's address and a copy of the entries taken before the wrappers
// went in.
struct WrappedTable {
    void** table;
    void* saved[kSavedEntries];
};
WrappedTable g_tables[kWrappedTablesMax];
// Raised only after an entry is completely filled, because SavedOfClass scans the entries without
// the lock. Entries are never removed.
volatile LONG g_tableCount;

void Lock()
{
    EnterCriticalSection(&g_audioLock);
}
void Unlock()
{
    LeaveCriticalSection(&g_audioLock);
}

double SecondsSinceInstall()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return g_clockRate.QuadPart ? static_cast<double>(now.QuadPart - g_clockStart.QuadPart) / g_clockRate.QuadPart : 0.0;
}

// ---- slot writes: the page's own protection, made writable
DWORD WritableOf(DWORD protect)
{
    const DWORD modifiers = protect & (PAGE_NOCACHE | PAGE_WRITECOMBINE);
    switch (protect & 0xFF) {
    case PAGE_READONLY:
    case PAGE_READWRITE: return PAGE_READWRITE | modifiers;
    case PAGE_WRITECOPY: return PAGE_WRITECOPY | modifiers;
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE: return PAGE_EXECUTE_READWRITE | modifiers;
    case PAGE_EXECUTE_WRITECOPY: return PAGE_EXECUTE_WRITECOPY | modifiers;
    default: return 0;
    }
}

struct SlotStore {
    void** slot;
    void* value;
};
void StoreSlot(void* context)
{
    auto* s = static_cast<SlotStore*>(context);
    // One interlocked store, so a thread calling through the slot meanwhile sees either the old
    // pointer or the new one.
    InterlockedExchange(reinterpret_cast<volatile LONG*>(s->slot), reinterpret_cast<LONG>(s->value));
}

// ---- the clip-buffer wrappers, each on the saved method of the buffer's class
void* SavedOfClass(void* buffer, int method)
{
    void** table = *static_cast<void***>(buffer);
    const LONG n = g_tableCount;
    for (LONG i = 0; i < n; ++i)
        if (g_tables[i].table == table) return g_tables[i].saved[method];
    return nullptr;
}

template <class Fn>
Fn Saved(void* buffer, int method)
{
    // Nothing checks the signature: Fn must match the method at that index, calling convention
    // included, or the stack is left wrong.
    return reinterpret_cast<Fn>(SavedOfClass(buffer, method));
}

constexpr HRESULT kNoMethod = static_cast<HRESULT>(0x80004005);  // E_FAIL

ULONG __stdcall ClipRelease(void* buffer)
{
    // The lookup reads the buffer's method table, so it has to come before the release that may
    // destroy the buffer.
    auto saved = Saved<ULONG(__stdcall*)(void*)>(buffer, 2);
    if (!saved) return 0;
    const ULONG count = saved(buffer);
    // The voice goes only with the last reference; until then the buffer can still play.
    if (count == 0) {
        Lock();
        RemoveClip(*g_clips, buffer);
        Unlock();
    }
    return count;
}

HRESULT __stdcall ClipLock(void* buffer, DWORD offset, DWORD bytes, void** p1, DWORD* n1, void** p2, DWORD* n2,
                           DWORD flags)
{
    auto saved = Saved<HRESULT(__stdcall*)(void*, DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD)>(buffer, 11);
    if (!saved) return kNoMethod;
    const HRESULT hr = saved(buffer, offset, bytes, p1, n1, p2, n2, flags);
    if (FAILED(hr)) return hr;
    Lock();
    // Unlock receives pointers but no offset, so the start is noted here. The flags matter because
    // DirectSound ignores the offset when asked to lock from the write cursor; ClipUnlock skips
    // the copy when it finds -1.
    if (ClipVoice* v = FindClip(*g_clips, buffer)) v->lockOffset = ClipLockOffset(flags, offset);
    Unlock();
    return hr;
}

// Like its neighbours, it calls the game's method first and outside the lock, and updates the
// voice only on success, so the reverb does not play a sound DirectSound refused.
HRESULT __stdcall ClipPlay(void* buffer, DWORD reserved, DWORD priority, DWORD flags)
{
    auto saved = Saved<HRESULT(__stdcall*)(void*, DWORD, DWORD, DWORD)>(buffer, 12);
    if (!saved) return kNoMethod;
    const HRESULT hr = saved(buffer, reserved, priority, flags);
    if (FAILED(hr)) return hr;
    Lock();
    // The wrappers serve every buffer of the class, including those without a voice, so finding
    // none is normal.
    if (ClipVoice* v = FindClip(*g_clips, buffer)) {
        ClipOnPlay(*v, flags);
        InterlockedIncrement(&g_plays);
    }
    Unlock();
    return hr;
}

HRESULT __stdcall ClipSetCurrentPosition(void* buffer, DWORD position)
{
    auto saved = Saved<HRESULT(__stdcall*)(void*, DWORD)>(buffer, 13);
    if (!saved) return kNoMethod;
    const HRESULT hr = saved(buffer, position);
    if (FAILED(hr)) return hr;
    Lock();
    if (ClipVoice* v = FindClip(*g_clips, buffer)) ClipOnSetPosition(*v, position);
    Unlock();
    return hr;
}

HRESULT __stdcall ClipSetVolume(void* buffer, LONG volume)
{
    auto saved = Saved<HRESULT(__stdcall*)(void*, LONG)>(buffer, 15);
    if (!saved) return kNoMethod;
    const HRESULT hr = saved(buffer, volume);
    if (FAILED(hr)) return hr;
    Lock();
    // DirectSound gives volume in hundredths of a decibel, 0 being full and -10000 silent; the
    // voice keeps the converted gain.
    if (ClipVoice* v = FindClip(*g_clips, buffer)) v->gain = ClipVolumeGain(volume);
    Unlock();
    return hr;
}

HRESULT __stdcall ClipSetFrequency(void* buffer, DWORD frequency)
{
    auto saved = Saved<HRESULT(__stdcall*)(void*, DWORD)>(buffer, 17);
    if (!saved) return kNoMethod;
    const HRESULT hr = saved(buffer, frequency);
    if (FAILED(hr)) return hr;
    Lock();
    // Stored as it came, including 0, by which DirectSound means the format's own rate.
    if (ClipVoice* v = FindClip(*g_clips, buffer)) v->frequency = frequency;
    Unlock();
    return hr;
}

// Unlike the other wrappers it does not return early on failure: the voice is marked stopped
// either way, so the reverb does not go on with a sound the game gave up.
HRESULT __stdcall ClipStop(void* buffer)
{
    auto saved = Saved<HRESULT(__stdcall*)(void*)>(buffer, 18);
    if (!saved) return kNoMethod;
    const HRESULT hr = saved(buffer);
    Lock();
    if (ClipVoice* v = FindClip(*g_clips, buffer)) v->playing = 0;
    Unlock();
    return hr;
}

// The arguments of one copy in a single object, since GuardedCall hands its body just one pointer.
struct CopyJob {
    ClipVoice* voice;
    uint32_t offset;
    const void* data;
    uint32_t bytes;
};
void RunCopy(void* context)
{
    auto* j = static_cast<CopyJob*>(context);
    CopyClipToMono(*j->voice, j->offset, j->data, j->bytes);
}

HRESULT __stdcall ClipUnlock(void* buffer, void* p1, DWORD n1, void* p2, DWORD n2)
{
    auto saved = Saved<HRESULT(__stdcall*)(void*, void*, DWORD, void*, DWORD)>(buffer, 19);
    if (!saved) return kNoMethod;
    // The locked sound is copied while it is still ours to read: the saved Unlock gives it back.
    Lock();
    ClipVoice* v = FindClip(*g_clips, buffer);
    // A lock that runs past the end comes back in two parts. Locking 300 bytes at 900 in a
    // 1000-byte buffer gives 100 bytes at p1, copied to 900, and 200 at p2, copied to 0.
    if (v && v->lockOffset != -1) {
        CopyJob first{v, static_cast<uint32_t>(v->lockOffset), p1, n1};
        CopyJob second{v, 0, p2, n2};
        bool ok = GuardedCall(RunCopy, &first);
        if (ok && p2 && n2) ok = GuardedCall(RunCopy, &second);
        // A fault in either copy leaves hasData as it was, and the game's Unlock still goes
        // through below.
        if (ok) {
            v->hasData = 1;
            InterlockedIncrement(&g_copies);
        }
    }
    Unlock();
    return saved(buffer, p1, n1, p2, n2);
}

struct ClipWrapper {
    int entry;
    void* wrapper;
};
// The numbers are positions in IDirectSoundBuffer's method table. Each must equal the index its
// wrapper passes to Saved and stay below kSavedEntries.
const ClipWrapper kClipWrappers[] = {
    {2, reinterpret_cast<void*>(ClipRelease)},
    {11, reinterpret_cast<void*>(ClipLock)},
    {12, reinterpret_cast<void*>(ClipPlay)},
    {13, reinterpret_cast<void*>(ClipSetCurrentPosition)},
    {15, reinterpret_cast<void*>(ClipSetVolume)},
    {17, reinterpret_cast<void*>(ClipSetFrequency)},
    {18, reinterpret_cast<void*>(ClipStop)},
    {19, reinterpret_cast<void*>(ClipUnlock)},
};

// ---- the shape of a buffer description, read under a guard
SoundBufferShape ShapeOf(const void* desc, void** out)
{
    SoundBufferShape b{};
    b.haveOut = out != nullptr;
    DSBUFFERDESC d{};
    if (!desc || !SafeRead(reinterpret_cast<uintptr_t>(desc), &d, sizeof d)) return b;
    b.haveDesc = true;
    b.flags = d.dwFlags;
    b.bytes = d.dwBufferBytes;
    WAVEFORMATEX f{};
    // 16 bytes are the format without its trailing cbSize. A plain PCM format may end there, so
    // reading more could run past it.
    if (!d.lpwfxFormat || !SafeRead(reinterpret_cast<uintptr_t>(d.lpwfxFormat), &f, 16)) return b;
    b.haveFormat = true;
    b.formatTag = f.wFormatTag;
    b.channels = f.nChannels;
    b.bits = f.wBitsPerSample;
    b.blockAlign = f.nBlockAlign;
    b.rate = f.nSamplesPerSec;
    return b;
}

// Wraps the buffer's class (when not yet) and gives the buffer a voice. Under the audio lock,
// so that two threads never wrap one table twice (the second would save our own wrappers).
void TrackClip(void* buffer, const SoundBufferShape& shape)
{
    if (!IsTrackableClip(shape)) return;
    uint32_t tableAddress = 0;
    // The buffer's first dword is its method table, the key by which classes are told apart.
    if (!TryReadDword(reinterpret_cast<uintptr_t>(buffer), &tableAddress)) return;
    void** table = reinterpret_cast<void**>(tableAddress);
    int wrappedNow = 0;
    bool fullLine = false;
    Lock();
    bool wrapped = false;
    for (LONG i = 0; i < g_tableCount; ++i) wrapped = wrapped || g_tables[i].table == table;
    if (!wrapped) {
        // With the array full, entry 0 is only a placeholder for the reference: the test below
        // then fails before anything is read into it.
        WrappedTable& w = g_tables[g_tableCount < kWrappedTablesMax ? g_tableCount : 0];
        // Buffers of a fifth class, or of one whose table cannot be read, get neither wrappers nor
        // a voice.
        if (g_tableCount >= kWrappedTablesMax || !SafeRead(tableAddress, w.saved, sizeof w.saved)) {
            Unlock();
            return;
        }
        // The order matters: the entry is filled, then counted, then the slots are written. A
        // wrapper called the moment its slot changes must already find its original.
        w.table = table;
        InterlockedIncrement(&g_tableCount);
        for (const ClipWrapper& c : kClipWrappers) EaxWriteMethodSlot(&table[c.entry], c.wrapper);
        wrappedNow = static_cast<int>(g_tableCount);
    }
    // The class is wrapped by now, so later calls on this buffer can find the voice added here.
    if (AddClip(*g_clips, buffer, shape) == ClipAdd::Full)
        fullLine = InterlockedIncrement(&g_fullRefusals) <= kFullLinesMax;
    Unlock();
    // Both lines are logged after Unlock, so that nobody waits for the audio lock while a line is
    // written.
    if (wrappedNow) Log("[eax] clip buffer vtable %p wrapped (%d so far).", static_cast<void*>(table), wrappedNow);
    if (fullLine) Log("[eax] clip table FULL (%d) - this clip gets no reverb. Grow MAX_VOICES.", MAX_VOICES);
}

// ---- the listener
HRESULT __stdcall ListenerQueryInterface(void* self, const GUID* iid, void** out)
{
    if (!out) return static_cast<HRESULT>(kEaxPointer);
    if (SameGuid(iid, kIidKsPropertySet) || SameGuid(iid, kIidUnknown)) {
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    return static_cast<HRESULT>(kEaxNoInterface);
}
ULONG __stdcall ListenerAddRef(void*)
{
    return 1;
}
// Never reaches 0: the listener is static and outlives whatever the game releases.
ULONG __stdcall ListenerRelease(void*)
{
    return 1;
}
HRESULT __stdcall ListenerGet(void*, const GUID* set, ULONG id, void*, ULONG, void* data, ULONG size, ULONG* returned)
{
    uint32_t got = 0;
    Lock();
    const uint32_t hr = EaxListenerGet(g_listener, SameGuid(set, kEax20Listener), id, data, size, &got);
    Unlock();
    // The size goes out only on success and only if the caller wants it; IKsPropertySet allows a
    // null here.
    if (hr == kEaxOk && returned) *returned = got;
    return static_cast<HRESULT>(hr);
}
HRESULT __stdcall ListenerSet(void*, const GUID* set, ULONG id, void*, ULONG, void* data, ULONG size)
{
    Lock();
    const EaxSetAnswer a = EaxListenerSet(g_listener, SameGuid(set, kEax20Listener), id, data, size);
    // The properties are copied under the lock so that the room line can be formatted and logged
    // after it is released.
    const EaxListenerProps now = g_listener.props;
    Unlock();
    if (a.log == EaxSetLog::Other) {
        Log("[eax] Set of listener property %lu (not ALLPARAMETERS) - ignored.", static_cast<unsigned long>(id));
    } else if (a.log == EaxSetLog::Room) {
        char line[512];
        FormatEaxRoomLine(line, sizeof line, SecondsSinceInstall(), g_fadeGain, now);
        Log("%s", line);
    }
    return static_cast<HRESULT>(a.hr);
}

void StartReverb();

// The game's question about listener support is also what starts the reverb: once askedAll comes
// back, StartReverb runs.
HRESULT __stdcall ListenerQuerySupport(void*, const GUID* set, ULONG id, ULONG* support)
{
    bool askedAll = false;
    uint32_t answer = 0;
    // A null `support` is passed on as null, so EaxListenerQuerySupport can tell it from a caller
    // with room for the answer.
    const uint32_t hr =
        EaxListenerQuerySupport(g_listener, SameGuid(set, kEax20Listener), id, support ? &answer : nullptr, &askedAll);
    if (support) *support = answer;
    if (askedAll) {
        Log("[eax] the game asked for EAX 2.0 listener support - answered yes.");
        StartReverb();
    }
    return static_cast<HRESULT>(hr);
}

// The order is the interface's own: the three IUnknown methods, then Get, Set and QuerySupport.
// The game calls by position, so it cannot change.
void* const kListenerTable[6] = {
    reinterpret_cast<void*>(ListenerQueryInterface), reinterpret_cast<void*>(ListenerAddRef),
    reinterpret_cast<void*>(ListenerRelease),        reinterpret_cast<void*>(ListenerGet),
    reinterpret_cast<void*>(ListenerSet),            reinterpret_cast<void*>(ListenerQuerySupport),
};
// The one listener: a method table pointer and nothing else; it counts no references.
struct EaxListener {
    void* const* table;
};
EaxListener g_listenerObject{kListenerTable};

void AudioLock(void*)
{
    Lock();
}
void AudioUnlock(void*)
{
    Unlock();
}
uint64_t NowMicros(void*)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // The product is taken in floating point: at a 10 MHz counter, a 64-bit integer product would
    // overflow after about 10.7 days of uptime.
    return g_clockRate.QuadPart ? static_cast<uint64_t>(now.QuadPart * 1000000.0 / g_clockRate.QuadPart) : 0;
}

// Does nothing unless the reverb was decided on and the device and its original CreateSoundBuffer
// are known. Repeated calls are harmless, and a failed start is tried again at the next question.
void StartReverb()
{
    if (g_reverbStarted || !g_reverbOn || !g_device || !g_savedCreate) return;
    LoadReverbSettings();
    ReverbLink link{};
    link.device = g_device;
    // The original method, so buffers the reverb makes skip our detour and are neither counted nor
    // given a voice. savedMethod does the same for calls on the buffers.
    link.createSoundBuffer = g_savedCreate;
    link.savedMethod = EaxSavedMethod;
    // Pointers to the live state, not copies: changes made by the game's calls show up there, and
    // lock and unlock are passed along for reading it.
    link.sources.voices = g_clips->voices;
    link.sources.count = &g_clips->count;
    link.sources.props = &g_listener.props;
    link.sources.fadeGain = &g_fadeGain;
    link.sources.live = &g_live;
    link.sources.lock = AudioLock;
    link.sources.unlock = AudioUnlock;
    link.sources.nowMicros = NowMicros;
    if (StartReverbThread(link)) g_reverbStarted = true;
}

// ---- the detours
HRESULT __stdcall EaxProbeQueryInterfaceDetour(void* buffer, const GUID* iid, void** out)
{
    if (buffer && buffer == g_pendingProbe && SameGuid(iid, kIidKsPropertySet) && out) {
        // Good for one answer: a later request on the same buffer goes to the original method.
        g_pendingProbe = nullptr;
        *out = &g_listenerObject;
        Log("[eax] probe buffer asked for IKsPropertySet - our EAX listener handed out.");
        return S_OK;
    }
    return g_savedProbeQuery(buffer, iid, out);
}

// Run through INIT_ONCE, so two threads making the first buffer together get one decision, and the
// second waits until it is made.
BOOL CALLBACK Decide(INIT_ONCE*, void*, void**)
{
    const bool on = ReadSettingInt("gameplay", "console_reverb", 1) != 0 && ReadSettingInt("art", "master_off", 0) == 0;
    g_reverbOn = on;
    g_live = on ? 1 : 0;
    // Set after g_live, so GetEaxReverbSetting does not take the byte for decided before it is.
    InterlockedExchange(&g_decided, 1);
    Log("[eax] first sound buffer: console reverb %s.",
        on ? "ON" : "off ([gameplay] console_reverb = 0, or the original game was chosen)");
    return TRUE;
}

struct WrapJob {
    void** table;
    int entry;
    void* detour;
    void* saved;
    bool ok;
};
// Both the read of the old entry and the write run under the guard, so a bad table gives a failed
// wrap instead of a crash.
void WrapBody(void* context)
{
    auto* j = static_cast<WrapJob*>(context);
    j->saved = j->table[j->entry];
    j->ok = EaxWriteMethodSlot(&j->table[j->entry], j->detour);
}
// Saves and replaces one entry of an object's method table under a fault guard.
bool WrapEntry(void* object, int entry, void* detour, void** saved)
{
    WrapJob job{nullptr, entry, detour, nullptr, false};
    // The object's first dword goes straight into job.table; this relies on pointers being 32 bits
    // wide.
    if (!TryReadDword(reinterpret_cast<uintptr_t>(object), reinterpret_cast<uint32_t*>(&job.table))) return false;
    if (!GuardedCall(WrapBody, &job) || !job.ok) return false;
    *saved = job.saved;
    return true;
}

// Takes one of three ways: with the reverb off the call goes through untouched; an EAX probe is
// made in software and marked pending; any other buffer is made as asked and, if its location is
// deferred, handed to TrackClip.
long __stdcall EaxCreateSoundBufferDetour(void* device, const void* desc, void** out, void* outer)
{
    InitOnceExecuteOnce(&g_decideOnce, Decide, nullptr, nullptr);
    if (!g_reverbOn) return g_savedCreate(device, desc, out, outer);
    g_device = device;
    InterlockedIncrement(&g_buffers);
    const SoundBufferShape shape = ShapeOf(desc, out);
    CountSoundKind(g_kinds, shape);
    if (IsEaxProbe(shape)) {
        DSBUFFERDESC soft{};
        DWORD size = 0;
        SafeRead(reinterpret_cast<uintptr_t>(desc), &size, sizeof size);
        // Copies no more than the caller's own size field allows. An older 20-byte description is
        // copied as 20 bytes and the rest stays zero.
        SafeRead(reinterpret_cast<uintptr_t>(desc), &soft, size < sizeof soft ? size : sizeof soft);
        // Changed in our copy only; the game's description stays as it was. Without the hardware
        // flag, DirectSound can make the buffer where no hardware voices exist.
        soft.dwFlags &= ~static_cast<DWORD>(kDsbLocHardware);
        const long hr = g_savedCreate(device, &soft, out, outer);
        if (hr < 0 || !*out) {
            Log("[eax] probe buffer: software stand-in failed (hr=%08lX) - reverb stays off.",
                static_cast<unsigned long>(hr));
            return hr;
        }
        // Wrapped once per run: a second wrap of the same table would save our detour as the
        // original, and it would then call itself without end.
        if (InterlockedCompareExchange(&g_probeWrapTaken, 1, 0) == 0) {
            void* saved = nullptr;
            if (WrapEntry(*out, 0, reinterpret_cast<void*>(EaxProbeQueryInterfaceDetour), &saved))
                g_savedProbeQuery = reinterpret_cast<QueryFn>(saved);
            else
                g_probeWrapFailed = true;
        }
        if (g_probeWrapFailed) {
            Log("[eax] could not wrap the buffer's QueryInterface - reverb stays off.");
            return hr;
        }
        // Set only when the wrap holds, since only the detour reads and clears it.
        g_pendingProbe = *out;
        Log("[eax] EAX probe buffer (flags %08lX) created in software instead of hardware.",
            static_cast<unsigned long>(shape.flags));
        return hr;
    }
    const long hr = g_savedCreate(device, desc, out, outer);
    if (hr >= 0 && out && *out && (shape.flags & kDsbLocDefer)) TrackClip(*out, shape);
    return hr;
}

HRESULT WINAPI EaxCoCreateInstanceDetour(const GUID* clsid, void* outer, DWORD context, const GUID* iid, void** out)
{
    const HRESULT hr = g_savedCoCreate(clsid, outer, context, iid, out);
    if (FAILED(hr) || !out || !*out) return hr;
    if (!SameGuid(clsid, kClsidDirectSound8)) return hr;
    // Only the first object is wrapped. Another one may share the method table, and saving from it
    // again would store our detour as the original.
    if (InterlockedCompareExchange(&g_dsWrapTaken, 1, 0) != 0) return hr;
    void* saved = nullptr;
    // Entry 3 is CreateSoundBuffer, the first method after IUnknown's three.
    if (WrapEntry(*out, 3, reinterpret_cast<void*>(EaxCreateSoundBufferDetour), &saved)) {
        g_savedCreate = reinterpret_cast<CreateBufferFn>(saved);
        g_dsWrapped = true;
        Log("[eax] DirectSound8 %p created by the game - CreateSoundBuffer wrapped.", *out);
    } else {
        Log("[eax] could not wrap IDirectSound8::CreateSoundBuffer.");
    }
    return hr;
}

// The host's empty method of (index, gain): a stdcall of two stack arguments (ret 8); the
// object in ECX is not needed.
void __stdcall EaxFadeGainHook(uint32_t index, float gain)
{
    // Only index 0 carries the gain wanted here; calls for other indexes are ignored and not
    // counted.
    if (index != 0) return;
    const float g = EaxClampFadeGain(gain);
    g_fadeGain = g;
    if (g > g_fadePeak) g_fadePeak = g;
    InterlockedIncrement(&g_fadeCalls);
}

}  // namespace

// Stores one pointer into a method table or import slot: makes the page writable, writes under a
// guard, then puts the old protection back even when the write faulted. False if the page is not
// committed, cannot be made writable or faults.
bool EaxWriteMethodSlot(void** slot, void* value)
{
    MEMORY_BASIC_INFORMATION m{};
    if (!VirtualQuery(slot, &m, sizeof m) || m.State != MEM_COMMIT) return false;
    const DWORD writable = WritableOf(m.Protect);
    DWORD old = 0;
    if (!writable || !VirtualProtect(slot, sizeof *slot, writable, &old)) return false;
    SlotStore store{slot, value};
    const bool ok = GuardedCall(StoreSlot, &store);
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof *slot, old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
    return ok;
}

// For callers that must get past our wrappers. If the class was never wrapped, or the method lies
// beyond the saved entries, the buffer's live table answers; no wrapper sits there in either case.
void* EaxSavedMethod(void* buffer, int method)
{
    if (method >= 0 && method < kSavedEntries)
        if (void* saved = SavedOfClass(buffer, method)) return saved;
    return (*static_cast<void***>(buffer))[method];
}

void InstallEax()
{
    if (g_installed) return;
    // Set before the work, so an install that stops partway is not tried again.
    g_installed = true;
    QueryPerformanceFrequency(&g_clockRate);
    QueryPerformanceCounter(&g_clockStart);
    // The lock, the listener and the clip table must be ready before the first slot is written,
    // because a detour may run right after.
    InitializeCriticalSection(&g_audioLock);
    EaxListenerReset(g_listener);
    g_clips = static_cast<ClipTable*>(VirtualAlloc(nullptr, sizeof(ClipTable), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!g_clips) return;
    // The slots' addresses are the game's at its fixed base: at another, whatever lies there is
    // not the game's import, even when it holds the same address.
    if (GetModuleHandleA(nullptr) != reinterpret_cast<HMODULE>(0x00400000)) return;
    uint32_t slot = 0;
    if (!TryReadDword(kCoCreateInstanceSlot, &slot)) {
        g_importStatus = 1;
        return;
    }
    HMODULE ole = GetModuleHandleA("ole32.dll");
    FARPROC real = ole ? GetProcAddress(ole, "CoCreateInstance") : nullptr;
    // The slot must hold ole32's own function. If anything else stands there, it is left alone and
    // the emulation does not start.
    if (!slot || !real || slot != reinterpret_cast<uint32_t>(real)) {
        g_importStatus = 2;
        return;
    }
    // Saved before the slot is written, as the detour calls it at once; cleared again if the write
    // fails.
    g_savedCoCreate = reinterpret_cast<CoCreateFn>(slot);
    if (!EaxWriteMethodSlot(reinterpret_cast<void**>(kCoCreateInstanceSlot),
                            reinterpret_cast<void*>(EaxCoCreateInstanceDetour))) {
        g_importStatus = 3;
        g_savedCoCreate = nullptr;
        return;
    }
    g_importStatus = kEaxImportArmed;
    static const uint8_t kEmptyMethod[] = {0xC2, 0x08, 0x00};  // ret 8
    uint32_t fade = 0;
    // The slot, the method it points to and that method's bytes must all match before the gain
    // hook goes in. A mismatch costs only this hook; the import stays armed.
    if (TryReadDword(kFadeGainSlot, &fade) && fade == kFadeGainMethod &&
        BytesEqual(kFadeGainMethod, kEmptyMethod, sizeof kEmptyMethod))
        g_fadeHooked = EaxWriteMethodSlot(reinterpret_cast<void**>(kFadeGainSlot), reinterpret_cast<void*>(EaxFadeGainHook));
}

bool IsEaxReverbLive()
{
    return g_reverbOn && g_reverbStarted;
}

// Once decided, or set from the menu, the live byte answers; before that, the settings file does.
bool GetEaxReverbSetting()
{
    if (g_decided || g_liveSet) return g_live != 0;
    return ReadSettingInt("gameplay", "console_reverb", 1) != 0;
}

void SetEaxReverbSetting(bool on)
{
    // The value goes in before the flag, so a reader that sees g_liveSet finds the new value.
    // g_reverbOn stays as decided, so switching on here does not start a reverb in a run that was
    // decided off.
    g_live = on ? 1 : 0;
    g_liveSet = true;
}

void ReportEax()
{
    char line[1024];
    // The import line is logged when the hook failed, or when it was armed but no DirectSound
    // object was wrapped although the reverb was wanted.
    if (g_importStatus != kEaxImportArmed ||
        (!g_dsWrapped && ReadSettingInt("gameplay", "console_reverb", 1) != 0)) {
        FormatEaxImportLine(line, sizeof line, g_importStatus, g_dsWrapped);
        Log("%s", line);
    }
    if (!g_reverbOn) return;
    // Stopped before the figures are read, as the counters below are taken without the audio lock.
    StopReverbThread();
    const ReverbFigures r = GetReverbFigures();
    EaxFigures f{};
    f.listenerAsked = g_listener.asked;
    f.roomSets = g_listener.roomSets;
    f.roomSetsLogged = g_listener.roomSetsLogged;
    f.fadeHookInstalled = g_fadeHooked;
    f.fadeCalls = static_cast<uint32_t>(g_fadeCalls);
    f.fadePeak = g_fadePeak;
    f.buffers = static_cast<uint32_t>(g_buffers);
    f.clipPeak = g_clips ? static_cast<uint32_t>(g_clips->peak) : 0;
    f.copies = static_cast<uint32_t>(g_copies);
    f.plays = static_cast<uint32_t>(g_plays);
    f.mostPlaying = r.mostVoices;
    f.blocks = r.blocks;
    f.blocksOff = r.blocksOff;
    f.onOffChanges = r.onOffChanges;
    f.underruns = r.underruns;
    f.workingMicros = r.micros;
    f.dipsBridged = r.dipsBridged;
    f.dropsFollowed = r.dropsFollowed;
    FormatEaxSessionLine(line, sizeof line, f);
    Log("%s", line);
    FormatEaxFadeLine(line, sizeof line, f);
    Log("%s", line);
    for (int i = 0; i < g_kinds.count; ++i) {
        FormatEaxKindLine(line, sizeof line, i + 1, g_kinds.kinds[i]);
        Log("%s", line);
    }
}
