/*
 * Answers listener property calls from a stored parameter block, keeps mono 16-bit copies of sound
 * clips, tallies buffer formats and builds the report lines. Each function works on a structure
 * the caller passes in, and none takes a lock, so shared use has to be ordered by the caller. A
 * listener is reset first, then Set replaces its block and Get copies it out. A buffer goes
 * through IsTrackableClip before AddClip, after which CopyClipToMono, ClipOnPlay and
 * ClipOnSetPosition update its voice until RemoveClip or ClearClips frees the samples.
 */
#include "gameplay/eax_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/format.h"

EaxListenerProps EaxDefaultProps()
{
    EaxListenerProps p;
    p.room = -1000;
    p.roomHF = -100;
    p.roomRolloff = 0.0f;
    p.decayTime = 1.49f;
    p.decayHFRatio = 0.83f;
    p.reflections = -2602;
    p.reflectionsDelay = 0.007f;
    p.reverb = 200;
    p.reverbDelay = 0.011f;
    p.environment = 0;
    p.environmentSize = 7.5f;
    p.environmentDiffusion = 1.0f;
    p.airAbsorptionHF = -5.0f;
    p.flags = 0x3F;
    return p;
}

// Compares bytes, not values: 0.0 and -0.0 count as different, while identical NaN bits count as
// equal.
bool EaxPropsEqual(const EaxListenerProps& a, const EaxListenerProps& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void EaxListenerReset(EaxListenerState& s)
{
    s.props = EaxDefaultProps();
    // Starting equal to the defaults means a first Set that only repeats them produces no log
    // line.
    s.logged = s.props;
    s.roomSets = 0;
    s.roomSetsLogged = 0;
    s.otherSets = 0;
    s.asked = false;
}

namespace {

// Drops the deferred bit, so a deferred Set is applied at once like an immediate one.
uint32_t PropertyId(uint32_t property)
{
    return property & ~kEaxDeferred;
}

}  // namespace

// A larger buffer is accepted but only the block's size is written. On failure both data and
// returned stay untouched.
uint32_t EaxListenerGet(const EaxListenerState& s, bool ourSet, uint32_t property, void* data, uint32_t size,
                        uint32_t* returned)
{
    if (!ourSet || PropertyId(property) != kEaxAllParameters) return kEaxNotFound;
    if (!data || size < sizeof(EaxListenerProps)) return kEaxInvalidArg;
    std::memcpy(data, &s.props, sizeof s.props);
    if (returned) *returned = sizeof(EaxListenerProps);
    return kEaxOk;
}

EaxSetAnswer EaxListenerSet(EaxListenerState& s, bool ourSet, uint32_t property, const void* data, uint32_t size)
{
    if (!ourSet) return {kEaxNotFound, EaxSetLog::None};
    if (PropertyId(property) != kEaxAllParameters) {
        // Other properties are accepted but not stored. Counting before the comparison gives
        // exactly the first kEaxOtherLinesMax of them a log line.
        s.otherSets += 1;
        return {kEaxOk, s.otherSets <= static_cast<uint32_t>(kEaxOtherLinesMax) ? EaxSetLog::Other : EaxSetLog::None};
    }
    if (!data || size < sizeof(EaxListenerProps)) return {kEaxInvalidArg, EaxSetLog::None};
    s.roomSets += 1;
    std::memcpy(&s.props, data, sizeof s.props);
    // Compares with the last logged block, not the previous Set, so repeats stay quiet. Once the
    // line limit is reached, props still follows each Set while logged stays frozen.
    if (EaxPropsEqual(s.props, s.logged) || s.roomSetsLogged >= kEaxRoomLinesMax) return {kEaxOk, EaxSetLog::None};
    s.roomSetsLogged += 1;
    s.logged = s.props;
    return {kEaxOk, EaxSetLog::Room};
}

uint32_t EaxListenerQuerySupport(EaxListenerState& s, bool ourSet, uint32_t property, uint32_t* support,
                                 bool* askedAll)
{
    // Cleared before the checks so the caller reads false after every early return.
    if (askedAll) *askedAll = false;
    if (!support) return kEaxPointer;
    if (!ourSet || PropertyId(property) != kEaxAllParameters) {
        *support = 0;
        return kEaxNotFound;
    }
    *support = kEaxSupportGetSet;
    if (askedAll) *askedAll = true;
    s.asked = true;
    return kEaxOk;
}

// Both flags must be present, and further flags don't matter. The tiny mono 8-bit size limit keeps
// ordinary clips from matching.
bool IsEaxProbe(const SoundBufferShape& b)
{
    constexpr uint32_t kMask = kDsbLocHardware | kDsbCtrl3D;
    return b.haveDesc && b.haveOut && b.haveFormat && (b.flags & kMask) == kMask && b.bytes <= 64 &&
           b.channels == 1 && b.bits == 8;
}

// Accepts only PCM (format tag 1) in 8 or 16 bits. The non-zero blockAlign is what lets AddClip
// divide by it.
bool IsTrackableClip(const SoundBufferShape& b)
{
    return b.haveDesc && b.haveFormat && b.formatTag == 1 && b.blockAlign != 0 && b.channels != 0 &&
           (b.bits == 8 || b.bits == 16);
}

// Without a description or format the matching fields stay zero, so such buffers share a kind with
// zeros in those places.
void CountSoundKind(SoundKindTable& t, const SoundBufferShape& b)
{
    SoundBufferKind k{};
    if (b.haveDesc) k.flags = b.flags;
    if (b.haveDesc && b.haveFormat) {
        k.channels = b.channels;
        k.bits = b.bits;
        k.rate = b.rate;
    }
    for (int i = 0; i < t.count; ++i) {
        SoundBufferKind& e = t.kinds[i];
        if (e.flags == k.flags && e.channels == k.channels && e.bits == k.bits && e.rate == k.rate) {
            e.count += 1;
            return;
        }
    }
    // A full table drops new kinds, but kinds already listed go on counting because the search
    // comes first.
    if (t.count >= kSoundKindsMax) return;
    k.count = 1;
    t.kinds[t.count++] = k;
}

// The returned pointer is good only until the next RemoveClip or ClearClips, since removal moves
// entries.
ClipVoice* FindClip(ClipTable& t, const void* buffer)
{
    for (int i = 0; i < t.count; ++i)
        if (t.voices[i].buffer == buffer) return &t.voices[i];
    return nullptr;
}

// Expects a shape that passed IsTrackableClip and doesn't look for an existing entry with the same
// buffer. Bytes short of a whole frame are dropped: 10 bytes at blockAlign 4 give 2 frames.
ClipAdd AddClip(ClipTable& t, const void* buffer, const SoundBufferShape& b)
{
    if (t.count >= MAX_VOICES) return ClipAdd::Full;
    const uint32_t frames = b.bytes / b.blockAlign;
    // Asks for at least one sample, so a null result means lack of memory and not an empty clip.
    auto* mono = static_cast<int16_t*>(std::calloc(frames ? frames : 1, sizeof(int16_t)));
    if (!mono) return ClipAdd::NoMemory;
    ClipVoice& v = t.voices[t.count];
    v = ClipVoice{};
    v.buffer = buffer;
    v.mono = mono;
    v.frames = frames;
    v.rate = b.rate;
    v.blockAlign = b.blockAlign;
    v.channels = b.channels;
    v.bits = b.bits;
    v.lockOffset = -1;
    v.gain = 1.0f;
    t.count += 1;
    if (t.count > t.peak) t.peak = t.count;
    return ClipAdd::Added;
}

// Fills the gap with the last voice to keep the table dense, so order isn't kept. The peak is left
// alone.
bool RemoveClip(ClipTable& t, const void* buffer)
{
    ClipVoice* v = FindClip(t, buffer);
    if (!v) return false;
    std::free(v->mono);
    *v = t.voices[t.count - 1];
    // Clears the vacated slot, which would otherwise hold a second pointer to the moved voice's
    // samples, or the freed one if the last voice was removed.
    t.voices[t.count - 1] = ClipVoice{};
    t.count -= 1;
    return true;
}

void ClearClips(ClipTable& t)
{
    for (int i = 0; i < t.count; ++i) std::free(t.voices[i].mono);
    t.count = 0;
    t.peak = 0;
}

// Gives -1 when the lock starts at the write cursor, because the passed offset doesn't tell the
// position then. The entire-buffer flag is tested first and wins.
int32_t ClipLockOffset(uint32_t flags, uint32_t offset)
{
    if (flags & kDsbLockEntireBuffer) return 0;
    if (flags & kDsbLockFromWriteCursor) return -1;
    return static_cast<int32_t>(offset);
}

// Volume is in hundredths of a decibel: -2000 gives 10^-1, or 0.1, and 0 gives 1.0. From -10000
// down the result is true silence, not a tiny gain.
float ClipVolumeGain(int32_t volume)
{
    if (volume < -9999) return 0.0f;
    return static_cast<float>(std::pow(10.0, volume / 2000.0));
}

// Leaves the position alone, so playback goes on from where the voice stood. Bit 0 of the flags
// asks for looping.
void ClipOnPlay(ClipVoice& v, uint32_t flags)
{
    v.playing = 1;
    v.looping = (flags & 1) ? 1 : 0;
}

// Rounds down to a whole frame: byte 10 at blockAlign 4 is frame 2.
void ClipOnSetPosition(ClipVoice& v, uint32_t bytePosition)
{
    if (v.blockAlign) v.position = static_cast<double>(bytePosition / v.blockAlign);
}

// Averages the channels of each frame into one sample. The offset places the data within the clip,
// while data itself points at the first locked byte. A copy stops at the clip's end and doesn't
// wrap, so a lock returned in two parts needs one call for each.
void CopyClipToMono(ClipVoice& v, uint32_t offset, const void* data, uint32_t bytes)
{
    if (!data || !v.mono || !v.blockAlign || !v.channels) return;
    // A frame must hold its channels' samples, or the reads would run past the locked part.
    if (v.blockAlign < v.channels * (v.bits / 8)) return;
    const uint32_t first = offset / v.blockAlign;
    const uint32_t count = bytes / v.blockAlign;
    const auto* src = static_cast<const uint8_t*>(data);
    const int channels = static_cast<int>(v.channels);
    for (uint32_t f = 0; f < count && first + f < v.frames; ++f) {
        const uint8_t* frame = src + static_cast<size_t>(f) * v.blockAlign;
        int32_t sum = 0;
        for (int c = 0; c < channels; ++c) {
            if (v.bits == 16) {
                int16_t s;
                // Copied bytewise because the source need not be aligned for 16-bit reads.
                std::memcpy(&s, frame + 2 * c, 2);
                sum += s;
            } else {
                // 8-bit samples are unsigned around 128, so 0 becomes -32768 and 255 becomes
                // 32512.
                sum += (static_cast<int32_t>(frame[c]) - 128) * 256;
            }
        }
        // Summing in 32 bits before dividing avoids overflow: 30000 and 20000 sum to 50000 and
        // store 25000.
        v.mono[first + f] = static_cast<int16_t>(sum / channels);
    }
}

const char* EaxImportStatusText(int status)
{
    switch (status) {
    case 1: return "import slot unreadable";
    case 2: return "import slot already hooked by someone else";
    case 3: return "import slot write failed";
    case 4: return "armed";
    default: return "never armed";
    }
}

void FormatEaxImportLine(char* out, size_t size, int status, bool wrapped)
{
    FormatString(out, size, "[eax] CoCreateInstance import: %s; DirectSound8 %s.", EaxImportStatusText(status),
                 wrapped ? "wrapped" : "NOT seen");
}

void FormatEaxSessionLine(char* out, size_t size, const EaxFigures& f)
{
    // The average leaves out switched-off blocks: 1000 blocks with 200 off and 40000 microseconds
    // give 50.0. blocksOff must not exceed blocks, or the unsigned difference wraps.
    const uint32_t working = f.blocks - f.blocksOff;
    const double perBlock = working ? f.workingMicros / working : 0.0;
    FormatString(out, size,
                 "[eax] session: listener %s, %lu room Sets (%d logged); fade gain hook %s, %lu calls, peak gain %.2f; "
                 "%lu sound buffers, clip voices peak %lu (%lu copies, %lu plays, most playing at once %lu); reverb "
                 "%lu blocks, %.1f us per working block, %lu underruns; switched off live for %lu blocks (%lu on/off "
                 "changes).",
                 f.listenerAsked ? "LIVE" : "never asked", static_cast<unsigned long>(f.roomSets), f.roomSetsLogged,
                 f.fadeHookInstalled ? "installed" : "NOT installed", static_cast<unsigned long>(f.fadeCalls),
                 static_cast<double>(f.fadePeak), static_cast<unsigned long>(f.buffers),
                 static_cast<unsigned long>(f.clipPeak), static_cast<unsigned long>(f.copies),
                 static_cast<unsigned long>(f.plays), static_cast<unsigned long>(f.mostPlaying),
                 static_cast<unsigned long>(f.blocks), perBlock, static_cast<unsigned long>(f.underruns),
                 static_cast<unsigned long>(f.blocksOff), static_cast<unsigned long>(f.onOffChanges));
}

// The 0.35 s is a literal here, not one of the figures, so the text won't follow a changed limit.
void FormatEaxFadeLine(char* out, size_t size, const EaxFigures& f)
{
    FormatString(out, size, "[eax] fade gain: %lu dips bridged (room switches, or under %.2f s), %lu drops followed.",
                 static_cast<unsigned long>(f.dipsBridged), 0.35, static_cast<unsigned long>(f.dropsFollowed));
}

void FormatEaxKindLine(char* out, size_t size, int number, const SoundBufferKind& k)
{
    FormatString(out, size, "[eax]   kind #%d flags=%08lX %u ch %u-bit %lu Hz x%lu", number,
                 static_cast<unsigned long>(k.flags), static_cast<unsigned>(k.channels), static_cast<unsigned>(k.bits),
                 static_cast<unsigned long>(k.rate), static_cast<unsigned long>(k.count));
}

// Environment, its size, air absorption and flags aren't printed, so two lines can read the same
// although EaxPropsEqual found the blocks different.
void FormatEaxRoomLine(char* out, size_t size, double seconds, float fadeGain, const EaxListenerProps& p)
{
    FormatString(out, size,
                 "[eax] %s t=%.2fs gain=%.2f room=%ld roomHF=%ld decay=%.2fs HFratio=%.2f refl=%ld reflDelay=%.3f "
                 "reverb=%ld revDelay=%.3f diff=%.2f rolloff=%.2f",
                 "room", seconds, static_cast<double>(fadeGain), static_cast<long>(p.room), static_cast<long>(p.roomHF),
                 static_cast<double>(p.decayTime), static_cast<double>(p.decayHFRatio), static_cast<long>(p.reflections),
                 static_cast<double>(p.reflectionsDelay), static_cast<long>(p.reverb),
                 static_cast<double>(p.reverbDelay), static_cast<double>(p.environmentDiffusion),
                 static_cast<double>(p.roomRolloff));
}

float EaxClampFadeGain(float gain)
{
    // Tested first because NaN fails both comparisons below and would pass through. Positive
    // infinity therefore also gives 0, not 1.
    if (!std::isfinite(gain)) return 0.0f;
    if (gain < 0.0f) return 0.0f;
    if (gain > 1.0f) return 1.0f;
    return gain;
}
