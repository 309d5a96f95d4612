#pragma once
// The EAX listener emulation's rules without Windows: what our software listener answers to the
// game's Get, Set and QuerySupport, which buffer is the game's EAX probe, the table of buffer
// kinds, the table of tracked clip voices (swap-remove, peak), what each clip-buffer wrapper
// changes in its voice, the copy of a locked part into a voice's mono copy, and the report's
// texts. eax.cpp holds the Windows side: the detours, the audio lock, the method tables.
#include <cstddef>
#include <cstdint>

// HRESULTs the listener answers with.
constexpr uint32_t kEaxOk = 0;
constexpr uint32_t kEaxPointer = 0x80004003;      // E_POINTER
constexpr uint32_t kEaxNoInterface = 0x80004002;  // E_NOINTERFACE
constexpr uint32_t kEaxInvalidArg = 0x80070057;   // E_INVALIDARG
constexpr uint32_t kEaxNotFound = 0x80070490;     // HRESULT of ERROR_NOT_FOUND: another set or property

constexpr uint32_t kEaxAllParameters = 1;
constexpr uint32_t kEaxDeferred = 0x80000000u;  // the EAX flag that holds a change back
constexpr uint32_t kEaxSupportGetSet = 3;       // KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET
constexpr int kEaxRoomLinesMax = 60;            // distinct room Sets written to the log
constexpr int kEaxOtherLinesMax = 5;            // Sets of other properties written to the log

// The EAX 2.0 listener's ALLPARAMETERS block, field by field in its order.
struct EaxListenerProps {
    int32_t room;             // mB
    int32_t roomHF;           // mB
    float roomRolloff;
    float decayTime;          // s
    float decayHFRatio;
    int32_t reflections;      // mB
    float reflectionsDelay;   // s
    int32_t reverb;           // mB
    float reverbDelay;        // s
    uint32_t environment;
    float environmentSize;    // m
    float environmentDiffusion;
    float airAbsorptionHF;    // mB
    uint32_t flags;
};
static_assert(sizeof(EaxListenerProps) == 56, "the ALLPARAMETERS block is 56 bytes");

// The generic environment, what the listener holds before the game sets anything.
EaxListenerProps EaxDefaultProps();
// Byte for byte, as the log's "differs from the last logged" and the reverb's staging compare.
bool EaxPropsEqual(const EaxListenerProps& a, const EaxListenerProps& b);

// The listener's state: the properties (under the audio lock), the last ones logged, counters.
struct EaxListenerState {
    EaxListenerProps props;
    EaxListenerProps logged;
    uint32_t roomSets;
    int roomSetsLogged;
    uint32_t otherSets;
    bool asked;  // the game asked for ALLPARAMETERS support
};
void EaxListenerReset(EaxListenerState& s);

// Get: `ourSet` whether the property-set id is the EAX 2.0 listener's. Copies the block into
// `data` when the answer is S_OK; `returned` (may be null) gets 56 then.
uint32_t EaxListenerGet(const EaxListenerState& s, bool ourSet, uint32_t property, void* data, uint32_t size,
                        uint32_t* returned);

// What a Set asks the Windows side to log after it: nothing, the room line (of `props`), or the
// other-property line (of the id as passed).
enum class EaxSetLog : uint8_t { None, Room, Other };
struct EaxSetAnswer {
    uint32_t hr;
    EaxSetLog log;
};
EaxSetAnswer EaxListenerSet(EaxListenerState& s, bool ourSet, uint32_t property, const void* data, uint32_t size);

// QuerySupport: `support` may be null (E_POINTER). `askedAll` is set when this was the first
// ALLPARAMETERS question (the Windows side logs it and may start the reverb).
uint32_t EaxListenerQuerySupport(EaxListenerState& s, bool ourSet, uint32_t property, uint32_t* support,
                                 bool* askedAll);

// A sound buffer's description as far as these rules read it (zero where it is absent).
struct SoundBufferShape {
    bool haveDesc, haveOut, haveFormat;
    uint32_t flags, bytes;
    uint16_t formatTag, channels, bits, blockAlign;
    uint32_t rate;
};
constexpr uint32_t kDsbLocHardware = 0x4;
constexpr uint32_t kDsbCtrl3D = 0x10;
constexpr uint32_t kDsbLocDefer = 0x40000;
// The game's EAX probe: hardware, 3D, at most 64 bytes, mono 8-bit.
bool IsEaxProbe(const SoundBufferShape& b);
// A clip voice can be kept of this buffer: PCM, 8 or 16-bit, channels and block alignment set.
bool IsTrackableClip(const SoundBufferShape& b);

// The kinds of buffers the game made while the reverb is on.
constexpr int kSoundKindsMax = 24;
struct SoundBufferKind {
    uint32_t flags;
    uint16_t channels, bits;
    uint32_t rate;
    uint32_t count;
};
struct SoundKindTable {
    SoundBufferKind kinds[kSoundKindsMax];
    int count;
};
// Counts the buffer in its kind, adding the kind while there is room.
void CountSoundKind(SoundKindTable& t, const SoundBufferShape& b);

// One tracked clip buffer.
struct ClipVoice {
    const void* buffer;  // the key
    int16_t* mono;       // one sample per frame, owned by the entry
    uint32_t frames;
    uint32_t rate;
    uint32_t blockAlign, channels, bits;
    int32_t lockOffset;  // -1 while not known
    uint32_t frequency;  // 0: the format's rate
    float gain;
    double position;     // frames
    uint8_t playing, looping, hasData;
};
constexpr int MAX_VOICES = 512;
struct ClipTable {
    ClipVoice voices[MAX_VOICES];
    int count;
    int peak;
};
ClipVoice* FindClip(ClipTable& t, const void* buffer);
enum class ClipAdd : uint8_t { Added, Full, NoMemory };
// A new voice of the buffer (its format must be trackable), zeroed copy of max(frames, 1).
ClipAdd AddClip(ClipTable& t, const void* buffer, const SoundBufferShape& b);
// Frees the voice's copy and moves the last entry into its place; false when not tracked.
bool RemoveClip(ClipTable& t, const void* buffer);
// Frees every voice (tests).
void ClearClips(ClipTable& t);

// The wrappers' changes, after the saved method succeeded.
constexpr uint32_t kDsbLockFromWriteCursor = 1;
constexpr uint32_t kDsbLockEntireBuffer = 2;
int32_t ClipLockOffset(uint32_t flags, uint32_t offset);
// SetVolume's hundredths of a decibel as a linear gain: 0 below -9999.
float ClipVolumeGain(int32_t volume);
void ClipOnPlay(ClipVoice& v, uint32_t flags);
void ClipOnSetPosition(ClipVoice& v, uint32_t bytePosition);

// Copies `bytes` of locked sound at byte `offset` into the voice's mono copy, frame by frame up
// to the end of the buffer: the channels' integer average, 8-bit as (byte - 128) x 256. The
// source may be host memory: the Windows side runs this under a fault guard.
void CopyClipToMono(ClipVoice& v, uint32_t offset, const void* data, uint32_t bytes);

// ---- the report
// The import hook's status texts 0..4.
constexpr int kEaxImportArmed = 4;
const char* EaxImportStatusText(int status);
struct EaxFigures {
    bool listenerAsked;
    uint32_t roomSets;
    int roomSetsLogged;
    bool fadeHookInstalled;
    uint32_t fadeCalls;
    float fadePeak;
    uint32_t buffers;
    uint32_t clipPeak, copies, plays, mostPlaying;
    uint32_t blocks, blocksOff, onOffChanges, underruns;
    double workingMicros;
    uint32_t dipsBridged, dropsFollowed;
};
// The import line; the session line; the fade-gain line; one kind line (number from 1).
void FormatEaxImportLine(char* out, size_t size, int status, bool wrapped);
void FormatEaxSessionLine(char* out, size_t size, const EaxFigures& f);
void FormatEaxFadeLine(char* out, size_t size, const EaxFigures& f);
void FormatEaxKindLine(char* out, size_t size, int number, const SoundBufferKind& k);
// The room line of a Set: seconds since the install, the fade gain, the properties.
void FormatEaxRoomLine(char* out, size_t size, double seconds, float fadeGain, const EaxListenerProps& p);
// The fade gain the host passes, as kept: 0..1, a value that is not a number taken as 0.
float EaxClampFadeGain(float gain);
