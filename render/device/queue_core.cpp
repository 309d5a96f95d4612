/*
 * Does the queue's arithmetic and decisions on plain numbers, without calling Direct3D, waiting or
 * touching the queue's globals. Callers load the ring positions, pass them in and act on the
 * answer. A record is sized first, then RingSkipFor finds the gap before the ring's end and
 * RingHasRoom tests the two together; the reader crosses that gap with PositionAfterWrapMarker.
 * Positions count bytes and run on past 32 bits, so they are compared by their unsigned
 * difference, not by size. Buffer shadows follow a fixed order: plan the lock, take it only if the
 * plan serves it, then plan the unlock. The rest is fixed tables by device slot, wait pacing and
 * the text of the periodic report.
 */
#include "render/device/queue_core.h"

#include <cstring>

#include "core/format.h"

// ---- records

uint32_t QueueRecordSize(uint32_t argumentCount, uint64_t inlineBytes)
{
    // The largest block is a whole shadowed buffer: every record stays far inside the ring.
    if (argumentCount > kMaxRecordArgs || inlineBytes > kShadowMaxBytes) return 0;
    // The 0 returned above can only mean a refusal, since a real record has at least its header.
    // Three arguments with a 64-byte matrix take the header plus 12 plus 64 bytes; a 5-byte block
    // is padded to 8, which keeps the next record's header aligned.
    return kRecordHeaderBytes + 4u * argumentCount + RoundUp4(static_cast<uint32_t>(inlineBytes));
}

// The count is tested before the multiplication, so a 64-bit count is turned away before its
// product could wrap and look small. A count of 0 fits, and so does a product exactly at the
// limit.
bool FitsInlineBlock(uint64_t count, uint32_t bytesPerElement)
{
    // A count is 32 bits at most, so the product fits 64 bits.
    return count <= 0xFFFFFFFFull && count * bytesPerElement <= kMaxInlineBlockBytes;
}

// ---- the ring

uint32_t RingSkipFor(uint32_t write, uint32_t size)
{
    // A record is read as one block, so it must not run over the ring's end. With 40 bytes left, a
    // 64-byte record gives a skip of 40, while one of exactly 40 bytes still fits and gives 0. The
    // writer puts a zero word at the start of the skipped bytes, which the worker recognises by
    // its null replay address.
    const uint32_t offset = RingOffset(write);
    return offset + size > kRingBytes ? kRingBytes - offset : 0;
}

// The bytes not yet replayed, the gap and the new record must together stay within the full mark.
// An old read position only makes the queue look fuller, so a true answer from one can be relied
// on; a false one needs a fresh load before waiting.
bool RingHasRoom(uint32_t write, uint32_t read, uint32_t skip, uint32_t size)
{
    // The cast keeps the difference at 32 bits, which is right across the wrap: write 0x10 and
    // read 0xFFFFFFF0 give 0x20 bytes queued. The sum is 64-bit so that it cannot wrap itself and
    // show room that is not there.
    const uint64_t wanted = static_cast<uint64_t>(skip) + size + static_cast<uint32_t>(write - read);
    return wanted <= kRingFullMark;
}

uint32_t PositionAfterWrapMarker(uint32_t read)
{
    // Goes back to the start of this lap and on by one whole ring, which is where the writer
    // arrived by adding its skip. From 40 bytes before the end this moves the position on by 40.
    // The two sides must agree, or the worker would read a header at the wrong place.
    return read - RingOffset(read) + kRingBytes;
}

// ---- objects in flight

uint32_t InFlightHome(uint32_t object)
{
    // The product is cut to 32 bits and its top 18 are kept, so neighbouring addresses land far
    // apart: 8 goes to 162013 and 16 to 61883. Addresses that differ only in their low three bits
    // share a home. The result indexes the table without a mask, so the table must have at least
    // 262144 entries.
    return static_cast<uint32_t>((object >> 3) * 0x9E3779B1u) >> 14;
}

// A position counts as done as soon as the read position reaches it. With read 100 and write 300,
// position 300 is in flight (199 < 200), 100 is not, because 0 - 1 wraps to the largest value, and
// neither is 301 (200 < 200 fails).
bool IsPositionInFlight(uint32_t position, uint32_t read, uint32_t write)
{
    // (position - read) in 1 .. write - read, as unsigned differences.
    return static_cast<uint32_t>(position - read) - 1u < static_cast<uint32_t>(write - read);
}

// Records that the object is used up to the given position. It walks from the object's home
// through at most kInFlightProbes entries, going round at the table's end; the mask works only
// while the table's size is a power of two.
int32_t MarkInFlightIn(InFlightEntry* table, uint32_t object, uint32_t position, uint32_t read, uint32_t write)
{
    uint32_t i = InFlightHome(object);
    for (uint32_t probe = 0; probe < kInFlightProbes; ++probe, i = (i + 1) & (kInFlightEntries - 1)) {
        InFlightEntry& e = table[i];
        // An entry whose position has been replayed is free to reuse, so nothing ever has to be
        // removed. Taking one may leave an older entry of the same object further along; that does
        // no harm, because the nearer entry holds the newer position and the search meets it
        // first.
        if (e.object == object || e.object == 0 || !IsPositionInFlight(e.position, read, write)) {
            e.position = position;
            e.object = object;
            return static_cast<int32_t>(i);
        }
    }
    // Every entry in reach belongs to another object still in flight, and the table is unchanged.
    // MarkInFlight then tries a fresher read position, and after that drains the queue, which
    // makes the home entry free to overwrite.
    return -1;
}

// Must walk the same entries in the same order as MarkInFlightIn, or it would miss objects that
// are still in use.
bool FindInFlightIn(const InFlightEntry* table, uint32_t object, uint32_t read, uint32_t write)
{
    uint32_t i = InFlightHome(object);
    for (uint32_t probe = 0; probe < kInFlightProbes; ++probe, i = (i + 1) & (kInFlightEntries - 1)) {
        const InFlightEntry& e = table[i];
        // Used entries are not set back to 0 when they expire, so an empty one shows that no mark
        // went past it.
        if (e.object == 0) return false;
        // The first match decides, without looking for a second: any further entry of this object
        // is older.
        if (e.object == object) return IsPositionInFlight(e.position, read, write);
    }
    // Marks are not placed beyond the probe limit, so running out of probes means the object has
    // no entry.
    return false;
}

// ---- waits and time

WaitStep WaitStepFor(uint32_t step)
{
    // WaitBackoff counts from 1, so steps 1 to 1999 pause, 2000 to 3999 yield and 4000 onwards
    // sleep. Short waits thus end without giving up the processor.
    if (step < 2000) return WaitStep::kPause;
    if (step < 4000) return WaitStep::kYield;
    return WaitStep::kSleep;
}

bool WaitStepPumps(uint32_t step, int32_t noPumpCount)
{
    // The first step that can pump is 4096, the next 5120. The count is above zero while
    // QueueAllocRecord waits for room in the ring, and no messages are looked at then; being a
    // count, it allows for nested holds.
    return WaitStepFor(step) == WaitStep::kSleep && step % 1024 == 0 && noPumpCount <= 0;
}

bool WaitStepWarns(uint32_t step, uint32_t waitedUs, uint32_t sinceWarningUs)
{
    // Both times must be over two seconds: the first keeps short waits out of the log, the second
    // spaces the lines of a long wait. The step test matches WaitBackoff, which reads the clock
    // only on every 1024th step.
    return WaitStepFor(step) == WaitStep::kSleep && step % 1024 == 0 && waitedUs > 2000000u && sinceWarningUs > 2000000u;
}

uint32_t MicrosFromCounts(uint64_t counts, uint64_t frequency)
{
    // Without this a call made before the frequency is known would divide by zero.
    if (frequency == 0) return 0;
    // Whole seconds and the rest are converted apart, since counts times 1000000 would overflow 64
    // bits after about 21 days at 10 MHz. At that frequency 25000005 counts give 2 whole and
    // 5000005 left, so 2000000 + 500000 microseconds. The 32-bit result wraps about every 71
    // minutes, so only differences between two readings mean anything.
    const uint64_t whole = counts / frequency;
    const uint64_t rest = counts % frequency;
    // rest < frequency, and a frequency above 1.8e13 is no counter's.
    return static_cast<uint32_t>(whole * 1000000u + rest * 1000000u / frequency);
}

bool FrameThrottleWaits(uint32_t recorded, uint32_t replayed, uint32_t framesAhead)
{
    // With two frames allowed, 5 recorded and 3 replayed goes on, while 6 and 3 waits. The signed
    // difference stays right when the counters wrap, and a replayed count that is ahead gives a
    // negative number and no wait.
    return static_cast<int32_t>(recorded - replayed) > static_cast<int32_t>(framesAhead);
}

uint32_t X87Restored(uint32_t current, uint32_t saved)
{
    // Only the kept bits come from the saved word; the others stay as they are now, whatever the
    // saved word has there.
    return (current & ~kX87KeptBits) | (saved & kX87KeptBits);
}

// ---- device methods

const DeviceSlotName DeviceSlotNames[kDeviceSlotCount] = {
    {"QueryInterface", 'C'},  // 0
    {"AddRef", 'C'},  // 1
    {"Release", 'C'},  // 2
    {"TestCooperativeLevel", 'C'},  // 3
    {"GetAvailableTextureMem", 'C'},  // 4
    {"EvictManagedResources", 'Y'},  // 5
    {"GetDirect3D", 'C'},  // 6
    {"GetDeviceCaps", 'C'},  // 7
    {"GetDisplayMode", 'C'},  // 8
    {"GetCreationParameters", 'C'},  // 9
    {"SetCursorProperties", 'D'},  // 10
    {"SetCursorPosition", 'D'},  // 11
    {"ShowCursor", 'C'},  // 12
    {"CreateAdditionalSwapChain", 'C'},  // 13
    {"GetSwapChain", 'C'},  // 14
    {"GetNumberOfSwapChains", 'C'},  // 15
    {"Reset", 'Y'},  // 16
    {"Present", 'P'},  // 17
    {"GetBackBuffer", 'C'},  // 18
    {"GetRasterStatus", 'Y'},  // 19
    {"SetDialogBoxMode", 'Y'},  // 20
    {"SetGammaRamp", 'D'},  // 21
    {"GetGammaRamp", 'S'},  // 22
    {"CreateTexture", 'C'},  // 23
    {"CreateVolumeTexture", 'C'},  // 24
    {"CreateCubeTexture", 'C'},  // 25
    {"CreateVertexBuffer", 'C'},  // 26
    {"CreateIndexBuffer", 'C'},  // 27
    {"CreateRenderTarget", 'C'},  // 28
    {"CreateDepthStencilSurface", 'C'},  // 29
    {"UpdateSurface", 'D'},  // 30
    {"UpdateTexture", 'D'},  // 31
    {"GetRenderTargetData", 'Y'},  // 32
    {"GetFrontBufferData", 'Y'},  // 33
    {"StretchRect", 'D'},  // 34
    {"ColorFill", 'D'},  // 35
    {"CreateOffscreenPlainSurface", 'C'},  // 36
    {"SetRenderTarget", 'D'},  // 37
    {"GetRenderTarget", 'S'},  // 38
    {"SetDepthStencilSurface", 'D'},  // 39
    {"GetDepthStencilSurface", 'S'},  // 40
    {"BeginScene", 'D'},  // 41
    {"EndScene", 'D'},  // 42
    {"Clear", 'D'},  // 43
    {"SetTransform", 'D'},  // 44
    {"GetTransform", 'S'},  // 45
    {"MultiplyTransform", 'D'},  // 46
    {"SetViewport", 'D'},  // 47
    {"GetViewport", 'S'},  // 48
    {"SetMaterial", 'D'},  // 49
    {"GetMaterial", 'S'},  // 50
    {"SetLight", 'D'},  // 51
    {"GetLight", 'S'},  // 52
    {"LightEnable", 'D'},  // 53
    {"GetLightEnable", 'S'},  // 54
    {"SetClipPlane", 'D'},  // 55
    {"GetClipPlane", 'S'},  // 56
    {"SetRenderState", 'D'},  // 57
    {"GetRenderState", 'S'},  // 58
    {"CreateStateBlock", 'Y'},  // 59
    {"BeginStateBlock", 'Y'},  // 60
    {"EndStateBlock", 'Y'},  // 61
    {"SetClipStatus", 'D'},  // 62
    {"GetClipStatus", 'Y'},  // 63
    {"GetTexture", 'S'},  // 64
    {"SetTexture", 'D'},  // 65
    {"GetTextureStageState", 'S'},  // 66
    {"SetTextureStageState", 'D'},  // 67
    {"GetSamplerState", 'S'},  // 68
    {"SetSamplerState", 'D'},  // 69
    {"ValidateDevice", 'Y'},  // 70
    {"SetPaletteEntries", 'D'},  // 71
    {"GetPaletteEntries", 'S'},  // 72
    {"SetCurrentTexturePalette", 'D'},  // 73
    {"GetCurrentTexturePalette", 'S'},  // 74
    {"SetScissorRect", 'D'},  // 75
    {"GetScissorRect", 'S'},  // 76
    {"SetSoftwareVertexProcessing", 'D'},  // 77
    {"GetSoftwareVertexProcessing", 'S'},  // 78
    {"SetNPatchMode", 'D'},  // 79
    {"GetNPatchMode", 'S'},  // 80
    {"DrawPrimitive", 'D'},  // 81
    {"DrawIndexedPrimitive", 'D'},  // 82
    {"DrawPrimitiveUP", 'D'},  // 83
    {"DrawIndexedPrimitiveUP", 'D'},  // 84
    {"ProcessVertices", 'Y'},  // 85
    {"CreateVertexDeclaration", 'C'},  // 86
    {"SetVertexDeclaration", 'D'},  // 87
    {"GetVertexDeclaration", 'S'},  // 88
    {"SetFVF", 'D'},  // 89
    {"GetFVF", 'S'},  // 90
    {"CreateVertexShader", 'C'},  // 91
    {"SetVertexShader", 'D'},  // 92
    {"GetVertexShader", 'S'},  // 93
    {"SetVertexShaderConstantF", 'D'},  // 94
    {"GetVertexShaderConstantF", 'S'},  // 95
    {"SetVertexShaderConstantI", 'D'},  // 96
    {"GetVertexShaderConstantI", 'S'},  // 97
    {"SetVertexShaderConstantB", 'D'},  // 98
    {"GetVertexShaderConstantB", 'S'},  // 99
    {"SetStreamSource", 'D'},  // 100
    {"GetStreamSource", 'S'},  // 101
    {"SetStreamSourceFreq", 'D'},  // 102
    {"GetStreamSourceFreq", 'S'},  // 103
    {"SetIndices", 'D'},  // 104
    {"GetIndices", 'S'},  // 105
    {"CreatePixelShader", 'C'},  // 106
    {"SetPixelShader", 'D'},  // 107
    {"GetPixelShader", 'S'},  // 108
    {"SetPixelShaderConstantF", 'D'},  // 109
    {"GetPixelShaderConstantF", 'S'},  // 110
    {"SetPixelShaderConstantI", 'D'},  // 111
    {"GetPixelShaderConstantI", 'S'},  // 112
    {"SetPixelShaderConstantB", 'D'},  // 113
    {"GetPixelShaderConstantB", 'S'},  // 114
    {"DrawRectPatch", 'D'},  // 115
    {"DrawTriPatch", 'D'},  // 116
    {"DeletePatch", 'D'},  // 117
    {"CreateQuery", 'C'},  // 118
};

namespace {
using T = SlotTreatment;
}  // namespace

// Recorders with no plain record (Gets, Present, Reset, the state blocks, buffer creation) have
// their own code and 0 arguments here.
const SlotPlan kSlotPlans[kDeviceSlotCount] = {
    {T::kDirect, 0, -1, 0, -1},  // 0 QueryInterface
    {T::kDirect, 0, -1, 0, -1},  // 1 AddRef
    {T::kDirect, 0, -1, 0, -1},  // 2 Release
    {T::kDirect, 0, -1, 0, -1},  // 3 TestCooperativeLevel
    {T::kDirect, 0, -1, 0, -1},  // 4 GetAvailableTextureMem
    {T::kDrain, 0, -1, 0, -1},  // 5 EvictManagedResources
    {T::kDirect, 0, -1, 0, -1},  // 6 GetDirect3D
    {T::kDirect, 0, -1, 0, -1},  // 7 GetDeviceCaps
    {T::kDirect, 0, -1, 0, -1},  // 8 GetDisplayMode
    {T::kDirect, 0, -1, 0, -1},  // 9 GetCreationParameters
    {T::kDrain, 0, -1, 0, -1},  // 10 SetCursorProperties
    {T::kDrain, 0, -1, 0, -1},  // 11 SetCursorPosition
    {T::kDirect, 0, -1, 0, -1},  // 12 ShowCursor
    {T::kDirect, 0, -1, 0, -1},  // 13 CreateAdditionalSwapChain
    {T::kDirect, 0, -1, 0, -1},  // 14 GetSwapChain
    {T::kDirect, 0, -1, 0, -1},  // 15 GetNumberOfSwapChains
    {T::kRecorder, 0, -1, 0, -1},  // 16 Reset
    {T::kRecorder, 0, -1, 0, -1},  // 17 Present
    {T::kDirect, 0, -1, 0, -1},  // 18 GetBackBuffer
    {T::kDrain, 0, -1, 0, -1},  // 19 GetRasterStatus
    {T::kDrain, 0, -1, 0, -1},  // 20 SetDialogBoxMode
    {T::kDrain, 0, -1, 0, -1},  // 21 SetGammaRamp
    {T::kDrain, 0, -1, 0, -1},  // 22 GetGammaRamp
    {T::kDirect, 0, -1, 0, -1},  // 23 CreateTexture
    {T::kDirect, 0, -1, 0, -1},  // 24 CreateVolumeTexture
    {T::kDirect, 0, -1, 0, -1},  // 25 CreateCubeTexture
    {T::kRecorder, 0, -1, 0, -1},  // 26 CreateVertexBuffer
    {T::kRecorder, 0, -1, 0, -1},  // 27 CreateIndexBuffer
    {T::kDirect, 0, -1, 0, -1},  // 28 CreateRenderTarget
    {T::kDirect, 0, -1, 0, -1},  // 29 CreateDepthStencilSurface
    {T::kDrain, 0, -1, 0, -1},  // 30 UpdateSurface
    {T::kDrain, 0, -1, 0, -1},  // 31 UpdateTexture
    {T::kDrain, 0, -1, 0, -1},  // 32 GetRenderTargetData
    {T::kDrain, 0, -1, 0, -1},  // 33 GetFrontBufferData
    {T::kDrain, 0, -1, 0, -1},  // 34 StretchRect
    {T::kDrain, 0, -1, 0, -1},  // 35 ColorFill
    {T::kDirect, 0, -1, 0, -1},  // 36 CreateOffscreenPlainSurface
    {T::kRecorder, 3, -1, 0, 2},  // 37 SetRenderTarget
    {T::kRecorder, 0, -1, 0, -1},  // 38 GetRenderTarget
    {T::kRecorder, 2, -1, 0, 1},  // 39 SetDepthStencilSurface
    {T::kRecorder, 0, -1, 0, -1},  // 40 GetDepthStencilSurface
    {T::kRecorder, 1, -1, 0, -1},  // 41 BeginScene
    {T::kRecorder, 1, -1, 0, -1},  // 42 EndScene
    {T::kRecorder, 7, 2, 0, -1},  // 43 Clear
    {T::kRecorder, 3, 2, 64, -1},  // 44 SetTransform
    {T::kRecorder, 0, -1, 0, -1},  // 45 GetTransform
    {T::kRecorder, 3, 2, 64, -1},  // 46 MultiplyTransform
    {T::kRecorder, 2, 1, 24, -1},  // 47 SetViewport
    {T::kRecorder, 0, -1, 0, -1},  // 48 GetViewport
    {T::kRecorder, 2, 1, 68, -1},  // 49 SetMaterial
    {T::kRecorder, 0, -1, 0, -1},  // 50 GetMaterial
    {T::kRecorder, 3, 2, 104, -1},  // 51 SetLight
    {T::kRecorder, 0, -1, 0, -1},  // 52 GetLight
    {T::kRecorder, 3, -1, 0, -1},  // 53 LightEnable
    {T::kRecorder, 0, -1, 0, -1},  // 54 GetLightEnable
    {T::kRecorder, 3, 2, 16, -1},  // 55 SetClipPlane
    {T::kRecorder, 0, -1, 0, -1},  // 56 GetClipPlane
    {T::kRecorder, 3, -1, 0, -1},  // 57 SetRenderState
    {T::kRecorder, 0, -1, 0, -1},  // 58 GetRenderState
    {T::kRecorder, 0, -1, 0, -1},  // 59 CreateStateBlock
    {T::kRecorder, 0, -1, 0, -1},  // 60 BeginStateBlock
    {T::kRecorder, 0, -1, 0, -1},  // 61 EndStateBlock
    {T::kDrain, 0, -1, 0, -1},  // 62 SetClipStatus
    {T::kDrain, 0, -1, 0, -1},  // 63 GetClipStatus
    {T::kRecorder, 0, -1, 0, -1},  // 64 GetTexture
    {T::kRecorder, 3, -1, 0, 2},  // 65 SetTexture
    {T::kRecorder, 0, -1, 0, -1},  // 66 GetTextureStageState
    {T::kRecorder, 4, -1, 0, -1},  // 67 SetTextureStageState
    {T::kRecorder, 0, -1, 0, -1},  // 68 GetSamplerState
    {T::kRecorder, 4, -1, 0, -1},  // 69 SetSamplerState
    {T::kDrain, 0, -1, 0, -1},  // 70 ValidateDevice
    {T::kDrain, 0, -1, 0, -1},  // 71 SetPaletteEntries
    {T::kDrain, 0, -1, 0, -1},  // 72 GetPaletteEntries
    {T::kDrain, 0, -1, 0, -1},  // 73 SetCurrentTexturePalette
    {T::kDrain, 0, -1, 0, -1},  // 74 GetCurrentTexturePalette
    {T::kRecorder, 2, 1, 16, -1},  // 75 SetScissorRect
    {T::kDrain, 0, -1, 0, -1},  // 76 GetScissorRect
    {T::kDrain, 0, -1, 0, -1},  // 77 SetSoftwareVertexProcessing
    {T::kDrain, 0, -1, 0, -1},  // 78 GetSoftwareVertexProcessing
    {T::kRecorder, 2, -1, 0, -1},  // 79 SetNPatchMode
    {T::kRecorder, 0, -1, 0, -1},  // 80 GetNPatchMode
    {T::kRecorder, 4, -1, 0, -1},  // 81 DrawPrimitive
    {T::kRecorder, 7, -1, 0, -1},  // 82 DrawIndexedPrimitive
    {T::kDrain, 0, -1, 0, -1},  // 83 DrawPrimitiveUP
    {T::kDrain, 0, -1, 0, -1},  // 84 DrawIndexedPrimitiveUP
    {T::kDrain, 0, -1, 0, -1},  // 85 ProcessVertices
    {T::kDirect, 0, -1, 0, -1},  // 86 CreateVertexDeclaration
    {T::kRecorder, 2, -1, 0, 1},  // 87 SetVertexDeclaration
    {T::kRecorder, 0, -1, 0, -1},  // 88 GetVertexDeclaration
    {T::kRecorder, 2, -1, 0, -1},  // 89 SetFVF
    {T::kRecorder, 0, -1, 0, -1},  // 90 GetFVF
    {T::kDirect, 0, -1, 0, -1},  // 91 CreateVertexShader
    {T::kRecorder, 2, -1, 0, 1},  // 92 SetVertexShader
    {T::kRecorder, 0, -1, 0, -1},  // 93 GetVertexShader
    {T::kRecorder, 4, 2, 0, -1},  // 94 SetVertexShaderConstantF
    {T::kDrain, 0, -1, 0, -1},  // 95 GetVertexShaderConstantF
    {T::kRecorder, 4, 2, 0, -1},  // 96 SetVertexShaderConstantI
    {T::kDrain, 0, -1, 0, -1},  // 97 GetVertexShaderConstantI
    {T::kRecorder, 4, 2, 0, -1},  // 98 SetVertexShaderConstantB
    {T::kDrain, 0, -1, 0, -1},  // 99 GetVertexShaderConstantB
    {T::kRecorder, 5, -1, 0, 2},  // 100 SetStreamSource
    {T::kDrain, 0, -1, 0, -1},  // 101 GetStreamSource
    {T::kRecorder, 3, -1, 0, -1},  // 102 SetStreamSourceFreq
    {T::kDrain, 0, -1, 0, -1},  // 103 GetStreamSourceFreq
    {T::kRecorder, 2, -1, 0, 1},  // 104 SetIndices
    {T::kDrain, 0, -1, 0, -1},  // 105 GetIndices
    {T::kDirect, 0, -1, 0, -1},  // 106 CreatePixelShader
    {T::kRecorder, 2, -1, 0, 1},  // 107 SetPixelShader
    {T::kRecorder, 0, -1, 0, -1},  // 108 GetPixelShader
    {T::kRecorder, 4, 2, 0, -1},  // 109 SetPixelShaderConstantF
    {T::kDrain, 0, -1, 0, -1},  // 110 GetPixelShaderConstantF
    {T::kRecorder, 4, 2, 0, -1},  // 111 SetPixelShaderConstantI
    {T::kDrain, 0, -1, 0, -1},  // 112 GetPixelShaderConstantI
    {T::kRecorder, 4, 2, 0, -1},  // 113 SetPixelShaderConstantB
    {T::kDrain, 0, -1, 0, -1},  // 114 GetPixelShaderConstantB
    {T::kDrain, 0, -1, 0, -1},  // 115 DrawRectPatch
    {T::kDrain, 0, -1, 0, -1},  // 116 DrawTriPatch
    {T::kDrain, 0, -1, 0, -1},  // 117 DeletePatch
    {T::kDirect, 0, -1, 0, -1},  // 118 CreateQuery
};

// ---- names

const char* DrainCauseName(int cause)
{
    // The order here must follow the cause numbers from kCauseBufferUpdate to kCauseStateBlock,
    // because the name is found by subtracting the first. A cause added between them needs its
    // text at the same place.
    static const char* const kNamed[] = {"(buffer update)",       "(map full)",
                                         "(buffer readback)",     "(buffer lock fallback)",
                                         "(texture LockRect)",    "(surface LockRect/GetDC)",
                                         "(query FLUSH read)",    "(state block)"};
    // A drain made by a device method uses the method's slot number as its cause, so one table
    // names both.
    if (cause >= 0 && cause < kDeviceSlotCount) return DeviceSlotNames[cause].name;
    if (cause >= kCauseBufferUpdate && cause <= kCauseStateBlock) return kNamed[cause - kCauseBufferUpdate];
    // Negative and unlisted causes get an empty text and not a null pointer, which the report's %s
    // could not take.
    return "";
}

const char* QueueOperationName(uint32_t operation)
{
    // Operations share the slot numbers too; those beyond the device's slots are the queue's own
    // record kinds.
    if (operation < kDeviceSlotCount) return DeviceSlotNames[operation].name;
    switch (operation) {
    case kOpBufferUpdate: return "(buffer update)";
    case kOpRelease: return "(release)";
    case kOpQueryIssue: return "(query issue)";
    default: return "?";
    }
}

// ---- the report

QueueCounters CountersWindow(const QueueCounters& now, const QueueCounters& before)
{
    // The subtraction below treats the block as an array of 32-bit words. The assertion checks the
    // total size only, so a counter of another width could pass it and still be subtracted
    // wrongly.
    static_assert(sizeof(QueueCounters) % sizeof(uint32_t) == 0, "a block of counters");
    constexpr size_t n = sizeof(QueueCounters) / sizeof(uint32_t);
    uint32_t a[n], b[n], d[n];
    // Copying to plain arrays avoids reading the structure through a pointer of another type.
    memcpy(a, &now, sizeof a);
    memcpy(b, &before, sizeof b);
    // Unsigned subtraction stays right when a counter wraps between the two snapshots: 0x10 after
    // 0xFFFFFFF0 gives 0x20.
    for (size_t i = 0; i < n; ++i) d[i] = a[i] - b[i];
    QueueCounters out;
    memcpy(&out, d, sizeof out);
    return out;
}

void EmitQueueReport(const QueueCounters& w, const QueueCounters& now, uint32_t windowMs, ReportEmit emit,
                     void* context)
{
    // Both values are divisors below. A window without a present therefore prints nothing, and as
    // the poll has already moved its starting snapshot on, that window's counts do not appear in
    // the next one.
    if (w.presents == 0 || windowMs == 0) return;
    const double frames = w.presents;
    const double ms = windowMs;
    char line[1024];
    // With 300 presents in 5000 ms this shows 60 fps, and 2500000 idle microseconds come out as
    // 50%. The waits are averages per presented frame, while the Gets are plain counts for the
    // window.
    FormatString(line, sizeof line,
                 "[cmdq] %.1f s, %lu frames (%.0f fps): %.0f cmds/frame, %.0f KB/frame. Render thread waited: drains "
                 "%.2f/frame (%.0f us/frame), frame throttle %.0f us/frame, ring full %.0f us/frame. Worker idle "
                 "%.0f%%. Gets: %lu shadowed, %lu read through.",
                 ms / 1000.0, static_cast<unsigned long>(w.presents), frames * 1000.0 / ms, w.records / frames,
                 w.bytes / 1024.0 / frames, w.drains / frames, w.drainUs / frames, w.throttleUs / frames,
                 w.ringFullUs / frames, w.workerIdleUs * 100.0 / (ms * 1000.0),
                 static_cast<unsigned long>(w.getsShadowed), static_cast<unsigned long>(w.getsReadThrough));
    emit(context, line);
    // The last two numbers come from the running totals and not from the window, so a single
    // failure stays visible in every later report.
    FormatString(line, sizeof line,
                 "[cmdq]   buffers: %.1f updates/frame (%.0f KB, %.1f whole), %.1f no-dirty, %lu readbacks, %lu "
                 "fallbacks, %lu evictions. Releases: %lu deferred, %lu direct, %lu other-thread waits. Queries: %lu "
                 "not-ready answers (%lu of them FLUSH reads). x87 restores %lu, map drains %lu. Replay failures "
                 "total %lu, buffer lock failures %lu.",
                 w.bufferUpdates / frames, w.bufferUpdateBytes / 1024.0 / frames, w.wholeBufferUpdates / frames,
                 w.noDirtyUnlocks / frames, static_cast<unsigned long>(w.readbacks),
                 static_cast<unsigned long>(w.lockFallbacks), static_cast<unsigned long>(w.evictions),
                 static_cast<unsigned long>(w.releasesDeferred), static_cast<unsigned long>(w.releasesDirect),
                 static_cast<unsigned long>(w.otherThreadWaits), static_cast<unsigned long>(w.notReadyAnswers),
                 static_cast<unsigned long>(w.flushReads), static_cast<unsigned long>(w.x87Restores),
                 static_cast<unsigned long>(w.mapFullDrains), static_cast<unsigned long>(now.replayFailures),
                 static_cast<unsigned long>(now.bufferLockFailures));
    emit(context, line);

    static const char kHeading[] = "[cmdq]   drains by cause:";
    char text[1024];
    size_t length = FormatString(text, sizeof text, "%s", kHeading);
    bool any = false;
    for (int cause = 0; cause < kDrainCauseCount; ++cause) {
        // Causes that did not occur are left out, so the list stays short.
        if (!w.drainCause[cause]) continue;
        // The line is sent before it is full, with more than 200 bytes to spare, and one name with
        // its count is far shorter than that. This runs only when another cause is about to be
        // added, so the new line does not end up as a bare heading.
        if (length > 800) {
            emit(context, text);
            length = FormatString(text, sizeof text, "%s", kHeading);
        }
        const int n = FormatString(text + length, sizeof text - length, " %s=%lu", DrainCauseName(cause),
                                   static_cast<unsigned long>(w.drainCause[cause]));
        // The length moves on only for a positive result, so a failed format cannot move it
        // backwards.
        if (n > 0) length += static_cast<size_t>(n);
        any = true;
    }
    if (any) emit(context, text);
}

// ---- buffer shadows

bool ShadowStartsTrusted(uint32_t pool, bool heldSinceCreation)
{
    // A trusted shadow may serve ordinary locks at once. In the other pools, one that was not held
    // since creation may lack earlier writes, so it starts untrusted until a DISCARD lock is
    // taken.
    return pool == kPoolManaged || pool == kPoolSystemMem || heldSinceCreation;
}

// Decides only and changes nothing in the state; the order of the tests matters, as the first that
// matches gives the answer. The caller has to pass a kServe plan on to TakeShadowLock for the lock
// to count.
ShadowLockPlan PlanShadowLock(const ShadowLockState& s, uint32_t offset, uint32_t size, uint32_t flags)
{
    // Comes before the range tests, so a read-only lock gets the plain fallback even when its
    // range is bad.
    if (flags & kLockReadOnly) return {ShadowLock::kFallback, 0, 0};
    // Offset 0 with size 0 is Direct3D's way of asking for the whole buffer. Size 0 at another
    // offset is not widened and is turned away below.
    if (size == 0 && offset == 0) size = s.size;
    // The size is compared with what remains after the offset, because offset + size could wrap.
    // In a 1000-byte buffer, offset 900 with size 200 fails, since only 100 remain; the offset
    // test comes first so that the subtraction cannot go below zero.
    if (size == 0 || offset > s.size || size > s.size - offset) return {ShadowLock::kFallbackAndFree, 0, 0};
    // A DISCARD leaves nothing of the old bytes to keep: from there on the shadow holds the buffer.
    // Until then the real buffer is locked, and the shadow, which no write reaches, is kept untrusted.
    if (!s.trusted && !(flags & kLockDiscard)) return {ShadowLock::kFallback, 0, 0};
    // The slots keep their lock counts in 8 bits, where one more lock would wrap 255 to 0 and make
    // a locked shadow look free.
    if (s.lockCount == 0xFF) return {ShadowLock::kFallbackAndFree, 0, 0};
    return {ShadowLock::kServe, offset, size};
}

// Needs a kServe plan: the other plans carry an empty range at 0, which would spoil the range
// collected here.
void TakeShadowLock(ShadowLockState& s, const ShadowLockPlan& plan, uint32_t flags)
{
    const uint32_t end = plan.offset + plan.size;
    // The first lock starts a new range and sets the flags for the whole nest. Trust needs setting
    // only here, because a nested lock finds the shadow already trusted.
    if (s.lockCount == 0) {
        s.lockStart = plan.offset;
        s.lockEnd = end;
        s.lockFlags = flags;
        if (flags & kLockDiscard) s.trusted = 1;
    } else {
        // Nested locks widen one range and are not listed apart. Locks of 0 to 100 and 300 to 400
        // become 0 to 400, so the bytes between them are part of the update as well.
        if (plan.offset < s.lockStart) s.lockStart = plan.offset;
        if (end > s.lockEnd) s.lockEnd = end;
        // Only when every lock asked for it does the update stay unsent.
        if (!(flags & kLockNoDirtyUpdate)) s.lockFlags &= ~kLockNoDirtyUpdate;
    }
    ++s.lockCount;
}

// Despite its name this changes the state: it takes one lock off the count, so it must be called
// exactly once for each unlock.
ShadowUnlockPlan PlanShadowUnlock(ShadowLockState& s)
{
    // No lock was served from the shadow, so this unlock does not belong to it; the test also
    // keeps the count from going below zero.
    if (s.lockCount == 0) return {ShadowUnlock::kNotShadowed, 0, 0, 0, false};
    // Inner unlocks produce no update; the collected range is handed out with the last one.
    if (--s.lockCount > 0) return {ShadowUnlock::kStillLocked, 0, 0, 0, false};
    const uint32_t size = s.lockEnd - s.lockStart;
    if (s.lockFlags & kLockNoDirtyUpdate) return {ShadowUnlock::kNoDirty, s.lockStart, size, s.lockFlags, false};
    // The final flag says that the range covers the whole buffer. Locks of 0 to 400 and 400 to
    // 1000 in a 1000-byte buffer join to 1000 bytes and set it, though neither did so alone.
    return {ShadowUnlock::kUpdate, s.lockStart, size, s.lockFlags, size == s.size};
}

ShadowSlotChoice ChooseShadowSlot(const uint32_t* buffers, const uint8_t* lockCounts, int32_t used, int32_t capacity)
{
    // Freed places are taken first, so the used part of the table grows only when it has no hole.
    for (int32_t i = 0; i < used; ++i)
        if (buffers[i] == 0) return {i, false, false};
    // The last value tells the caller that the slot lies just past the used part, which has to
    // grow by one.
    if (used < capacity) return {used, false, true};
    // With the table full, the lowest unlocked slot is given up, whatever its age; the second
    // value marks that it still holds another buffer. A locked one is passed over because its lock
    // is still being served from the shadow.
    for (int32_t i = 0; i < used; ++i)
        if (lockCounts[i] == 0) return {i, true, false};
    // All slots are locked, or the capacity is 0, so this buffer gets no shadow.
    return {-1, false, false};
}
