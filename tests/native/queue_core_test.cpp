// The command queue's rules, natively and under the sanitizers: the ring's space and wrap
// arithmetic across 2^32, the in-flight table, waits and time, the 119 device slots against this
// test's own copy, the names and report lines, and the buffer-shadow states.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/device/queue_core.h"

namespace {

// ---- the ring

struct SkipCase {
    // `write` is a running position, not an offset into the ring: it grows across rounds, and only
    // its remainder modulo 0x2000000 says where in the ring a record would start.
    uint32_t write, size, skip;
};
// A record has to lie in one piece, so `RingSkipFor` gives the bytes left in the round when the
// record would cross the end, and 0 when it fits. From 0x14 a record of 0x1FFFFF0 bytes would end
// at 0x2000004, 4 bytes too far, so all 0x2000000 - 0x14 = 0x1FFFFEC remaining bytes are skipped.
TEST(QueueRing, ARecordEndingAtTheEndStaysOneCrossingItWraps)
{
    const SkipCase cases[] = {
        {0, 16, 0},
        {0x1FFFFF0, 16, 0},           // ends exactly at 0x2000000
        {0x1FFFFF0, 20, 16},          // crosses it: the 16-byte tail is skipped
        {0x1FFFFFC, 12, 4},
        {0x3FFFFF0, 16, 0},           // the second round
        {0xFFFFFFF0, 16, 0},          // just below 2^32: offset 0x1FFFFF0
        {0xFFFFFFF0, 24, 16},
        {0x00000010, 0x1FFFFF0, 0},   // fills the ring to its end
        {0x00000014, 0x1FFFFF0, 0x1FFFFEC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "write " << c.write << " size " << c.size);
        EXPECT_EQ(RingSkipFor(c.write, c.size), c.skip);
    }
}

// `read` and `write` are running positions as in `SkipCase`, and `skip` is the tail that
// `RingSkipFor` would give for this record. It is passed in separately, so a row can combine any
// tail with any fill level.
struct RoomCase {
    uint32_t write, read, skip, size;
    bool room;
};
TEST(QueueRing, FullAt32MbLess64BytesCountingTheSkippedTail)
{
    // 0x2000000 - 0x40. A ring filled to the last byte would put both positions at the same
    // offset, so the mark stays below the full size.
    const uint32_t full = 0x1FFFFC0;
    // Each row adds up (write - read) + skip + size and has room while the sum is at most `full`.
    // With `full` - 28 in use, a 16-byte tail and a 16-byte record the sum is `full` + 4, so there
    // is no room. The last row starts empty and reaches the mark exactly: 0x10 + 0x1FFFFB0 =
    // 0x1FFFFC0.
    const RoomCase cases[] = {
        {full - 16, 0, 0, 16, true},     // exactly the mark in use afterwards
        {full - 12, 0, 0, 16, false},    // 4 bytes past it
        {full - 32, 0, 16, 16, true},    // the skip counts as used
        {full - 28, 0, 16, 16, false},
        {0x100, 0x100, 0, 16, true},     // empty
        // Positions across 2^32: only the difference counts.
        {0x00000100, 0x00000100u - (full - 16), 0, 16, true},
        {0x00000100, 0x00000100u - (full - 12), 0, 16, false},
        {0xFFFFFFF0, 0xFFFFFFF0, 0x10, 0x1FFFFB0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "write " << c.write << " read " << c.read << " skip " << c.skip);
        EXPECT_EQ(RingHasRoom(c.write, c.read, c.skip, c.size), c.room);
    }
}

// The reader must land where the writer continued after skipping the tail, which is the next
// multiple of 0x2000000. Were the two to disagree, the reader would take leftover bytes for a
// record header.
TEST(QueueRing, AWrapMarkerSendsTheReaderToTheNextRound)
{
    EXPECT_EQ(PositionAfterWrapMarker(0x1FFFFF0u), 0x2000000u);
    EXPECT_EQ(PositionAfterWrapMarker(0x2000004u), 0x4000000u);
    EXPECT_EQ(PositionAfterWrapMarker(0xFFFFFFF0u), 0u);  // the round that passes 2^32
}

// `inlineBytes` is 64 bits wide so that a row can hold 0x100000000, which a 32-bit field would
// turn into 0 and make look acceptable. A `size` of 0 means that the record is refused.
struct SizeCase {
    uint32_t arguments;
    uint64_t inlineBytes;
    uint32_t size;
};
TEST(QueueRecord, SizeIsHeaderArgumentsAndRoundedInlineBytesAndIsBounded)
{
    // The sizes expected below count 12 bytes for the header, so a field added to it changes every
    // row. `operation` starts at byte 10, which leaves it two bytes.
    EXPECT_EQ(sizeof(QueueRecordHeader), 12u);
    EXPECT_EQ(offsetof(QueueRecordHeader, argumentCount), 8u);
    EXPECT_EQ(offsetof(QueueRecordHeader, inlineFlags), 9u);
    EXPECT_EQ(offsetof(QueueRecordHeader, operation), 10u);
    // An accepted size is 12 + 4 for each argument + the inline bytes rounded up to a multiple of
    // 4. Six arguments with 5 inline bytes give 12 + 24 + 8 = 44. The bounds are tested from both
    // sides for inline bytes, where 0x80000 passes and 0x80001 does not.
    const SizeCase cases[] = {
        {1, 0, 16},                 // BeginScene
        {3, 64, 12 + 12 + 64},      // SetTransform
        {2, 68, 12 + 8 + 68},       // SetMaterial
        {6, 5, 12 + 24 + 8},        // a 5-byte buffer update rounds up to 8
        {7, 16 * 3, 12 + 28 + 48},  // Clear of three rectangles
        {6, 0x80000, 12 + 24 + 0x80000},
        {6, 0x80001, 0},            // past the largest shadowed buffer
        {17, 0, 0},                 // more than a replay passes
        {4, 0x100000000ull, 0},     // a size that would wrap 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.arguments << " arguments, " << c.inlineBytes << " inline bytes");
        EXPECT_EQ(QueueRecordSize(c.arguments, c.inlineBytes), c.size);
    }
}

// The block's size comes from a count the caller passes, so the product has to be formed in more
// than 32 bits before it is compared. The limit itself still fits: 4096 x 16 and 16384 x 4 are
// both 65,536 bytes.
TEST(QueueRecord, CallerSizedBlocksAreRecordedUpTo64Kb)
{
    struct Case {
        uint64_t count;
        uint32_t each;
        bool fits;
    };
    const Case cases[] = {
        {4096, 16, true},          // 4096 shader registers, or Clear of 4096 rectangles
        {4097, 16, false},         // 65,552 bytes
        {16384, 4, true},          // boolean constants
        {16385, 4, false},
        {0x10000000, 16, false},   // Count x 16 is 0 in 32 bits
        {0x10000001, 16, false},   // and 16 here
        {0xFFFFFFFF, 16, false},
        {0, 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.each);
        EXPECT_EQ(FitsInlineBlock(c.count, c.each), c.fits);
    }
}

// ---- objects in flight

TEST(QueueInFlight, HomeIndexIsTheGoldenRatioHashOfTheAddress)
{
    // ((object >> 3) x 0x9E3779B1 mod 2^32) >> 14, worked by hand.
    EXPECT_EQ(InFlightHome(0x1000), 0x1BBCDu);
    EXPECT_EQ(InFlightHome(0x00A31F48), 0x3D984u);
    EXPECT_EQ(InFlightHome(0xFFFFFFF8), 0x20722u);
    // Address 8 becomes 1 after the shift by 3, so the result is simply the top 18 bits of the
    // multiplier: 0x9E3779B1 >> 14 = 0x278DD.
    EXPECT_EQ(InFlightHome(8), 0x278DDu);
    // The shift by 14 leaves 18 bits, so no address can give an index above 0x3FFFF. The three low
    // bits of the address are dropped first, which gives 0xFFFFFFFF the same home as 0xFFFFFFF8.
    EXPECT_LT(InFlightHome(0xFFFFFFFF), kInFlightEntries);
}

// `position` is where the record that uses the object ends, as the mark stored it. The object is
// in flight until the worker's `read` has reached that position.
struct LiveCase {
    uint32_t position, read, write;
    bool live;
};
TEST(QueueInFlight, LiveOnlyBetweenTheReadAndWritePositions)
{
    // The rows agree with one unsigned test: write - position < write - read. For the mark 0x100
    // with read 0x80 and write 0x200 that is 0x100 < 0x180, so it is live. For 0xFFFFFFF8 with
    // read 8 and write 0x20 it is 0x28 < 0x18, so it has passed. Measuring both distances back
    // from `write` is what makes the wrap and very old marks come out right.
    const LiveCase cases[] = {
        {0x100, 0x0F0, 0x100, true},    // the worker is inside the record that ends at the mark
        {0x100, 0x100, 0x100, false},   // it has finished that record
        {0x100, 0x100, 0x200, false},
        {0x100, 0x080, 0x200, true},
        // Across 2^32.
        {0x00000010, 0xFFFFFFF0, 0x00000020, true},
        {0xFFFFFFF8, 0x00000008, 0x00000020, false},
        // A mark never overwritten, 2^31 and more bytes of traffic later: judged by a signed
        // difference it would be "ahead" of the reader again.
        {0x100, 0x100u + 0x80000010u, 0x100u + 0x80000020u, false},
        {0x100, 0x100u + 0x90000000u, 0x100u + 0x90000000u, false},
        {0x100, 0x100u + 0xFFFFFF00u, 0x100u + 0xFFFFFF00u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mark " << c.position << " read " << c.read << " write " << c.write);
        EXPECT_EQ(IsPositionInFlight(c.position, c.read, c.write), c.live);
    }
}

class InFlightTable : public testing::Test {
protected:
    // The entries are value-initialised, and GoogleTest builds a new fixture object for each test,
    // so no test sees marks left by another.
    std::vector<InFlightEntry> table = std::vector<InFlightEntry>(kInFlightEntries);
};

// The same rule as in the rows above, now through the table's own functions, where the old
// position really stays stored in an entry.
TEST_F(InFlightTable, AForgottenMarkStaysPassedAfter2Gb)
{
    const uint32_t query = 0x00A31F48;
    // The arguments after the object are the position to store, then the worker's read position
    // and the write position, which decide which existing entries may be reused. The result is the
    // index of the entry taken, or -1 when there is none.
    ASSERT_GE(MarkInFlightIn(table.data(), query, 0x40, 0, 0x40), 0);
    EXPECT_TRUE(FindInFlightIn(table.data(), query, 0x20, 0x40));
    EXPECT_FALSE(FindInFlightIn(table.data(), query, 0x40, 0x40));
    // 2 GB and 16 bytes of other records go through; the query is never marked again.
    const uint32_t later = 0x40u + 0x80000000u + 16;
    // The reader is now 0x80000010 bytes past the mark at 0x40. Taken as a signed 32-bit number
    // that distance is negative, which would make the query look busy although its record was
    // replayed long ago.
    EXPECT_FALSE(FindInFlightIn(table.data(), query, later, later + 0x1000));
}

// Covers the whole life of a probe run: filling it, finding it full, reusing passed entries, and
// holding the same object twice. The steps build on each other, so their order matters.
TEST_F(InFlightTable, ProbesSixtyFourEntriesAndReusesPassedOnes)
{
    // 65 addresses that share one home index, found by search.
    const uint32_t base = 0x10000008;
    // The search steps by 8 because the hash drops the low three bits: addresses closer together
    // than that would share a home without testing anything.
    std::vector<uint32_t> objects{base};
    for (uint32_t o = base + 8; objects.size() < 65; o += 8)
        if (InFlightHome(o) == InFlightHome(base)) objects.push_back(o);
    uint32_t write = 0;
    // Record i ends at 16 x (i + 1), so the marks run from 16 to 1024. With the read position held
    // at 0 none of them has passed, and each new object must move one entry further. The modulo
    // covers a run that goes over the end of the table.
    for (uint32_t i = 0; i < 64; ++i) {
        write += 16;
        EXPECT_EQ(MarkInFlightIn(table.data(), objects[i], write, 0, write),
                  static_cast<int32_t>((InFlightHome(base) + i) % kInFlightEntries));
    }
    // All 64 still in flight: the 65th finds no entry.
    EXPECT_EQ(MarkInFlightIn(table.data(), objects[64], write + 16, 0, write + 16), -1);
    // Marks that are displaced from their home by up to 63 entries must still be found, so the
    // lookup has to probe as far as the marking does.
    for (uint32_t i = 0; i < 64; ++i) EXPECT_TRUE(FindInFlightIn(table.data(), objects[i], 0, write));
    // Once the worker has passed the first four records their entries are free again.
    EXPECT_EQ(MarkInFlightIn(table.data(), objects[64], write + 16, 64, write + 16),
              static_cast<int32_t>(InFlightHome(base)));
    // The read position 64 has passed the marks 16, 32, 48 and 64, so the home entry was free to
    // take. The new mark is 1040, which is still ahead of the reader.
    EXPECT_TRUE(FindInFlightIn(table.data(), objects[64], 64, write + 16));
    // The next mark takes the first entry of the probe the worker has passed (the second; the
    // first now holds the 65th object), even for an object that holds a live entry further on.
    EXPECT_EQ(MarkInFlightIn(table.data(), objects[10], write + 32, 64, write + 32),
              static_cast<int32_t>(InFlightHome(base) + 1));
    // Object 10 now has two entries: the old mark 176 and the new one 1056. The reader stands at
    // 1040, so only the new mark can give true here. If the lookup judged by the old entry, the
    // object would count as idle while a record still uses it.
    EXPECT_TRUE(FindInFlightIn(table.data(), objects[10], write + 16, write + 32));
    // Object 11 was marked once, at 192, which is behind 1040. Its entry still names it, but being
    // present in the table is not enough to be in flight.
    EXPECT_FALSE(FindInFlightIn(table.data(), objects[11], write + 16, write + 32));
    // An object never marked: the search ends at the first empty entry.
    EXPECT_FALSE(FindInFlightIn(table.data(), 0x20000000, 64, write + 32));
}

// ---- waits and time

TEST(QueueWait, PausesThenYieldsThenSleepsAndPumpsOnlyWhenAllowed)
{
    // `pumps` is the answer with 0 as the second argument of `WaitStepPumps`, and `pumpsHeldOff`
    // the answer with 1, which stops the pumping at every step listed.
    struct Case {
        uint32_t step;
        WaitStep kind;
        bool pumps, pumpsHeldOff;
    };
    // The kind changes at steps 2000 and 4000. Pumping needs a sleeping step that is also a
    // multiple of 1024: 4096 and 5120 qualify, 4097 does not, and 3072 is a multiple but still
    // falls among the yields.
    const Case cases[] = {
        {1, WaitStep::kPause, false, false},     {1999, WaitStep::kPause, false, false},
        {2000, WaitStep::kYield, false, false},  {3072, WaitStep::kYield, false, false},
        {3999, WaitStep::kYield, false, false},  {4000, WaitStep::kSleep, false, false},
        {4096, WaitStep::kSleep, true, false},   {4097, WaitStep::kSleep, false, false},
        {5120, WaitStep::kSleep, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(WaitStepFor(c.step), c.kind);
        EXPECT_EQ(WaitStepPumps(c.step, 0), c.pumps);
        EXPECT_EQ(WaitStepPumps(c.step, 1), c.pumpsHeldOff);
    }
    // A warning needs a step such as 4096 on which the check is made, and both time values above
    // 2,000,000. Exactly 2,000,000 is not enough, one large value does not make up for a small
    // one, and step 4097 stays silent whatever the times are.
    EXPECT_TRUE(WaitStepWarns(4096, 2000001, 2000001));
    EXPECT_FALSE(WaitStepWarns(4096, 2000000, 2000001));
    EXPECT_FALSE(WaitStepWarns(4096, 3000000, 1000000));
    EXPECT_FALSE(WaitStepWarns(4097, 3000000, 3000000));
}

// Whole seconds and the remainder are converted separately, so the multiplication by a million is
// applied to a value below the frequency. For 15 counts at 10 Hz that is 1 second plus 5 x
// 1,000,000 / 10 = 500,000, together 1,500,000.
TEST(QueueTime, MicrosecondsDivideFirstAndKeepTheRemainder)
{
    struct Case {
        uint64_t counts, frequency;
        uint32_t micros;
    };
    // The result keeps only the low 32 bits and so wraps about every 71.6 minutes; callers can use
    // differences, not absolute times. Fractions are cut off, as 1/3 shows, and a frequency of 0
    // gives 0 instead of a division by zero.
    const Case cases[] = {
        {10000000, 10000000, 1000000},
        {15, 10, 1500000},
        {1, 3, 333333},
        // 10^13 counts at 10 MHz: 11.6 days, 10^12 us, of which 32 bits are 3,567,587,328. The
        // product with a million (10^19) is past the signed 64-bit range.
        {10000000000000ull, 10000000, 3567587328u},
        // 2 x 10^13: past the unsigned range too.
        {20000000000000ull, 10000000, 2840207360u},
        // A 3.579545 MHz counter after 30 days and 1,234,567 counts.
        {9278181874567ull, 3579545, 2135065406u},
        {5, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counts << " at " << c.frequency);
        EXPECT_EQ(MicrosFromCounts(c.counts, c.frequency), c.micros);
    }
}

// The distance recorded - replayed is taken unsigned, and the wait begins only when it exceeds the
// limit. With 1 recorded and 0xFFFFFFFF replayed the distance is 2, so a limit of 1 waits; with 0
// recorded it is 1 and the frame goes on.
TEST(QueueFrames, ThrottleKeepsAtMostTheLimitAheadAcross2To32)
{
    struct Case {
        uint32_t recorded, replayed, limit;
        bool waits;
    };
    const Case cases[] = {
        {1, 0, 1, false}, {2, 0, 1, true},  {4, 1, 3, false}, {5, 1, 3, true},
        {0x00000001, 0xFFFFFFFF, 1, true}, {0x00000000, 0xFFFFFFFF, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recorded << " recorded, " << c.replayed << " replayed");
        EXPECT_EQ(FrameThrottleWaits(c.recorded, c.replayed, c.limit), c.waits);
    }
}

// The render thread's x87 control word as fnstcw stores it: the precision (bits 8-9) and the
// rounding (bits 10-11) it had at the queue's start are put back; the exception masks and the
// rest stay as the game left them.
TEST(QueueFrames, TheX87RestoreKeepsPrecisionAndRounding)
{
    // `saved` holds only the precision and rounding bits, not a whole control word, which is why
    // it can be merged into `current` directly.
    struct Case {
        const char* what;
        uint32_t current, saved, restored;
    };
    // The kept bits are 0xF00. For 0x0E7F with 0x0200 saved, clearing them leaves 0x007F and
    // merging gives 0x027F. The last row carries a bit outside them, 0x1000, which has to survive.
    const Case cases[] = {
        {"a 24-bit precision taken back to 53 bits", 0x007F, 0x0200, 0x027F},
        {"rounding toward zero taken back to nearest", 0x0E7F, 0x0200, 0x027F},
        {"rounding up kept as it was saved", 0x027F, 0x0A00, 0x0A7F},
        {"both changed at once", 0x0C7F, 0x0300, 0x037F},
        {"unmasked exceptions stay the game's", 0x0270, 0x0200, 0x0270},
        {"nothing changed", 0x127F, 0x0200, 0x127F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(X87Restored(c.current, c.saved), c.restored);
        // If the restored word did not reduce to exactly `saved`, the comparison would see a
        // change each time and restore again without need.
        EXPECT_EQ(c.restored & kX87KeptBits, c.saved) << "what the next Present compares with the saved word";
    }
}

// ---- device methods: this test's own copy of the table

struct OwnRecordRow {
    // Arguments are counted with the device pointer as number 0, so BeginScene has 1 and
    // SetTexture has 3, with its texture at index 2. An index of -1 means that the call has no
    // such argument.
    int slot, arguments, inlineArgument, inlineBytes, inFlightArgument;
};

// The copy is written out by hand so that a changed row in the real table fails here and has to be
// changed on purpose in both places. A wrong argument count or index would make the replay pass
// wrong values to the device.
TEST(QueueSlots, TheTableMatchesEveryRowOfItsCopy)
{
    static const char* const kNames[kDeviceSlotCount] = {
        "QueryInterface", "AddRef", "Release", "TestCooperativeLevel", "GetAvailableTextureMem",
        "EvictManagedResources", "GetDirect3D", "GetDeviceCaps", "GetDisplayMode", "GetCreationParameters",
        "SetCursorProperties", "SetCursorPosition", "ShowCursor", "CreateAdditionalSwapChain", "GetSwapChain",
        "GetNumberOfSwapChains", "Reset", "Present", "GetBackBuffer", "GetRasterStatus", "SetDialogBoxMode",
        "SetGammaRamp", "GetGammaRamp", "CreateTexture", "CreateVolumeTexture", "CreateCubeTexture",
        "CreateVertexBuffer", "CreateIndexBuffer", "CreateRenderTarget", "CreateDepthStencilSurface",
        "UpdateSurface", "UpdateTexture", "GetRenderTargetData", "GetFrontBufferData", "StretchRect", "ColorFill",
        "CreateOffscreenPlainSurface", "SetRenderTarget", "GetRenderTarget", "SetDepthStencilSurface",
        "GetDepthStencilSurface", "BeginScene", "EndScene", "Clear", "SetTransform", "GetTransform",
        "MultiplyTransform", "SetViewport", "GetViewport", "SetMaterial", "GetMaterial", "SetLight", "GetLight",
        "LightEnable", "GetLightEnable", "SetClipPlane", "GetClipPlane", "SetRenderState", "GetRenderState",
        "CreateStateBlock", "BeginStateBlock", "EndStateBlock", "SetClipStatus", "GetClipStatus", "GetTexture",
        "SetTexture", "GetTextureStageState", "SetTextureStageState", "GetSamplerState", "SetSamplerState",
        "ValidateDevice", "SetPaletteEntries", "GetPaletteEntries", "SetCurrentTexturePalette",
        "GetCurrentTexturePalette", "SetScissorRect", "GetScissorRect", "SetSoftwareVertexProcessing",
        "GetSoftwareVertexProcessing", "SetNPatchMode", "GetNPatchMode", "DrawPrimitive", "DrawIndexedPrimitive",
        "DrawPrimitiveUP", "DrawIndexedPrimitiveUP", "ProcessVertices", "CreateVertexDeclaration",
        "SetVertexDeclaration", "GetVertexDeclaration", "SetFVF", "GetFVF", "CreateVertexShader", "SetVertexShader",
        "GetVertexShader", "SetVertexShaderConstantF", "GetVertexShaderConstantF", "SetVertexShaderConstantI",
        "GetVertexShaderConstantI", "SetVertexShaderConstantB", "GetVertexShaderConstantB", "SetStreamSource",
        "GetStreamSource", "SetStreamSourceFreq", "GetStreamSourceFreq", "SetIndices", "GetIndices",
        "CreatePixelShader", "SetPixelShader", "GetPixelShader", "SetPixelShaderConstantF",
        "GetPixelShaderConstantF", "SetPixelShaderConstantI", "GetPixelShaderConstantI",
        "SetPixelShaderConstantB", "GetPixelShaderConstantB", "DrawRectPatch", "DrawTriPatch", "DeletePatch",
        "CreateQuery"};
    // One letter a slot, in slot order.
    static const char kCategories[] =
        "CCCCCYCCCCDDCCCCYPCYYDSCCCCCCCDDYYDDCDSDSDDDDSDDSDSDSDSDSDSYYYDYSDSDSDYDSDSDSDSDSDDDDYCDSDSCDSDSDSDSDSDSDSCDSDSDSDSDDDC";
    // The one extra byte is the string's terminating zero. A letter lost or added would otherwise
    // shift the categories of all later slots.
    static_assert(sizeof kCategories == kDeviceSlotCount + 1, "119 letters");
    static const int kDirect[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 14, 15, 18, 23, 24, 25, 28, 29, 36, 86, 91, 106, 118};
    static const int kDrain[] = {5,  10, 11, 19, 20, 21, 22, 30, 31, 32, 33, 34, 35, 62,  63,  70,  71,  72,  73,
                                 74, 76, 77, 78, 83, 84, 85, 95, 97, 99, 101, 103, 105, 110, 112, 114, 115, 116, 117};
    // Plain records: arguments, the inline block's argument and fixed size (0: sized by the call),
    // the argument marked in flight.
    static const OwnRecordRow kRecords[] = {
        {37, 3, -1, 0, 2},   {39, 2, -1, 0, 1},    {41, 1, -1, 0, -1},  {42, 1, -1, 0, -1}, {43, 7, 2, 0, -1},
        {44, 3, 2, 64, -1},  {46, 3, 2, 64, -1},   {47, 2, 1, 24, -1},  {49, 2, 1, 68, -1}, {51, 3, 2, 104, -1},
        {53, 3, -1, 0, -1},  {55, 3, 2, 16, -1},   {57, 3, -1, 0, -1},  {65, 3, -1, 0, 2},  {67, 4, -1, 0, -1},
        {69, 4, -1, 0, -1},  {75, 2, 1, 16, -1},   {79, 2, -1, 0, -1},  {81, 4, -1, 0, -1}, {82, 7, -1, 0, -1},
        {87, 2, -1, 0, 1},   {89, 2, -1, 0, -1},   {92, 2, -1, 0, 1},   {94, 4, 2, 0, -1},  {96, 4, 2, 0, -1},
        {98, 4, 2, 0, -1},   {100, 5, -1, 0, 2},   {102, 3, -1, 0, -1}, {104, 2, -1, 0, 1}, {107, 2, -1, 0, 1},
        {109, 4, 2, 0, -1},  {111, 4, 2, 0, -1},   {113, 4, 2, 0, -1},
    };
    // Every slot starts as `kRecorder` and the two lists overwrite that. A slot missing from both
    // lists by mistake would therefore be expected as a recorder, which the totals after the loop
    // help to catch.
    SlotTreatment want[kDeviceSlotCount];
    for (auto& w : want) w = SlotTreatment::kRecorder;
    for (int s : kDirect) want[s] = SlotTreatment::kDirect;
    for (int s : kDrain) want[s] = SlotTreatment::kDrain;
    // The treatment's enum value is the index, so this relies on the three values being 0, 1 and
    // 2.
    int counts[3] = {};
    for (int slot = 0; slot < kDeviceSlotCount; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_STREQ(DeviceSlotNames[slot].name, kNames[slot]);
        EXPECT_EQ(DeviceSlotNames[slot].category, kCategories[slot]);
        EXPECT_EQ(kSlotPlans[slot].treatment, want[slot]);
        ++counts[static_cast<int>(kSlotPlans[slot].treatment)];
        // Stays null for direct and drained slots and also for recorder slots without a plain
        // record, such as Present (17). For those the plan must hold the neutral values 0, -1, 0
        // and -1.
        const OwnRecordRow* row = nullptr;
        for (const auto& r : kRecords)
            if (r.slot == slot) row = &r;
        const SlotPlan& p = kSlotPlans[slot];
        EXPECT_EQ(p.recordArguments, row ? row->arguments : 0);
        EXPECT_EQ(p.inlineArgument, row ? row->inlineArgument : -1);
        EXPECT_EQ(p.inlineBytes, row ? row->inlineBytes : 0);
        EXPECT_EQ(p.inFlightArgument, row ? row->inFlightArgument : -1);
    }
    // The three totals add up to 119. `kRecords` has 33 rows, so 24 of the 57 recorder slots have
    // no plain record.
    EXPECT_EQ(counts[static_cast<int>(SlotTreatment::kDirect)], 24);
    EXPECT_EQ(counts[static_cast<int>(SlotTreatment::kDrain)], 38);
    EXPECT_EQ(counts[static_cast<int>(SlotTreatment::kRecorder)], 57);
}

// Causes and operations share the slot numbers 0 to 118 but part ways above them: 119 is a named
// cause, yet as an operation it is unknown.
TEST(QueueNames, CausesAndOperations)
{
    struct Cause {
        int cause;
        const char* name;
    };
    // The named causes end at 126. Numbers above that and -1 give an empty string, not null, so
    // the result can be printed without a check.
    const Cause causes[] = {{0, "QueryInterface"},         {17, "Present"},
                            {118, "CreateQuery"},          {119, "(buffer update)"},
                            {120, "(map full)"},           {121, "(buffer readback)"},
                            {122, "(buffer lock fallback)"}, {123, "(texture LockRect)"},
                            {124, "(surface LockRect/GetDC)"}, {125, "(query FLUSH read)"},
                            {126, "(state block)"},        {127, ""},
                            {128, ""},                     {134, ""},
                            {135, ""},                     {-1, ""}};
    for (const auto& c : causes) EXPECT_STREQ(DrainCauseName(c.cause), c.name) << c.cause;
    // Operations that are not device methods are numbered from 1001 to 1003. The neighbours 1000
    // and 1004 check both ends of that range.
    EXPECT_STREQ(QueueOperationName(43), "Clear");
    EXPECT_STREQ(QueueOperationName(1001), "(buffer update)");
    EXPECT_STREQ(QueueOperationName(1002), "(release)");
    EXPECT_STREQ(QueueOperationName(1003), "(query issue)");
    EXPECT_STREQ(QueueOperationName(119), "?");
    EXPECT_STREQ(QueueOperationName(1000), "?");
    EXPECT_STREQ(QueueOperationName(1004), "?");
}

// ---- the report

void Collect(void* context, const char* line)
{
    // `push_back` builds a `std::string` from the text, so the collected line stays valid even if
    // the caller reuses its buffer for the next one.
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

// The counters are chosen so that each printed figure can be worked out by hand: 300 frames in
// 5,000 ms are 60 fps, and 300 x 20,480 bytes are 20 KB a frame with 1 KB as 1,024 bytes.
TEST(QueueReport, WorkedWindowGivesBothLinesAndTheCauses)
{
    QueueCounters before{}, now{};
    // A starting value other than 0 shows that the window is a difference: 76,000 - 1,000 = 75,000
    // records over 300 frames give 250 each.
    before.records = 1000;
    before.replayFailures = 3;
    now.records = 1000 + 300 * 250;     // 250 records a frame
    now.bytes = 300 * 20480;            // 20 KB a frame
    now.presents = 300;
    now.drains = 150;                   // 0.50 a frame
    now.drainUs = 300 * 40;
    now.throttleUs = 300 * 1000;
    now.ringFullUs = 0;
    now.workerIdleUs = 2500000;         // of 5,000,000: 50 %
    now.getsShadowed = 1200;
    now.getsReadThrough = 7;
    // The two causes add up to the 150 drains above. All other causes stay at 0 and must not
    // appear in the third line.
    now.drainCause[22] = 100;           // GetGammaRamp
    now.drainCause[122] = 50;           // (buffer lock fallback)
    now.bufferUpdates = 600;            // 2.0 a frame
    now.bufferUpdateBytes = 300 * 3072; // 3 KB a frame
    now.wholeBufferUpdates = 150;
    now.noDirtyUnlocks = 30;
    now.readbacks = 4;
    now.lockFallbacks = 50;
    now.releasesDeferred = 9;
    now.releasesDirect = 11;
    now.notReadyAnswers = 5;
    now.flushReads = 2;
    // The report prints 13, the running total, and not the 10 failures that fell into this window.
    now.replayFailures = 13;
    now.bufferLockFailures = 1;
    std::vector<std::string> lines;
    // The window supplies the rates and `now` the totals since the start, which is why both are
    // passed.
    EmitQueueReport(CountersWindow(now, before), now, 5000, Collect, &lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "[cmdq] 5.0 s, 300 frames (60 fps): 250 cmds/frame, 20 KB/frame. Render thread waited: drains 0.50/frame "
              "(40 us/frame), frame throttle 1000 us/frame, ring full 0 us/frame. Worker idle 50%. Gets: 1200 "
              "shadowed, 7 read through.");
    EXPECT_EQ(lines[1],
              "[cmdq]   buffers: 2.0 updates/frame (3 KB, 0.5 whole), 0.1 no-dirty, 4 readbacks, 50 fallbacks, 0 "
              "evictions. Releases: 9 deferred, 11 direct, 0 other-thread waits. Queries: 5 not-ready answers (2 of "
              "them FLUSH reads). x87 restores 0, map drains 0. Replay failures total 13, buffer lock failures 1.");
    EXPECT_EQ(lines[2], "[cmdq]   drains by cause: GetGammaRamp=100 (buffer lock fallback)=50");
}

// The first half has work but no frame to divide it by, so even the general lines are left out.
// The second half gives every cause a seven-digit count to force the list over several lines.
TEST(QueueReport, APresentFreeWindowSaysNothingAndLongCauseListsSplit)
{
    QueueCounters w{};
    w.records = 5000;
    w.drains = 10;
    std::vector<std::string> lines;
    EmitQueueReport(w, w, 5000, Collect, &lines);
    EXPECT_TRUE(lines.empty());

    w.presents = 1;
    // Each cause gets its own number, so a cause can be recognised by its count even where its
    // name is empty.
    for (int c = 0; c < kDrainCauseCount; ++c) w.drainCause[c] = 1000000 + c;
    EmitQueueReport(w, w, 5000, Collect, &lines);
    // Two general lines come first, so at least two more mean that the cause list was really
    // split.
    ASSERT_GE(lines.size(), 4u);
    std::string joined;
    for (size_t i = 2; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].rfind("[cmdq]   drains by cause: ", 0), 0u);
        // Cut once past 800 characters: one entry at most beyond them.
        EXPECT_LT(lines[i].size(), 800u + 48u);
        // The prefix is cut without its last space, so each entry keeps a space in front and the
        // searches below can match whole entries across the joins.
        joined += lines[i].substr(strlen("[cmdq]   drains by cause:"));
    }
    EXPECT_NE(joined.find(" QueryInterface=1000000 "), std::string::npos);
    EXPECT_NE(joined.find(" (state block)=1000126 "), std::string::npos);
    // Cause 134 has an empty name but is still printed when it has a count, so no drain goes
    // missing from the report.
    EXPECT_NE(joined.find(" =1000134"), std::string::npos);
    // Each entry holds one equals sign, so counting them shows that none was lost or repeated
    // where the lines were cut.
    size_t entries = 0;
    for (char ch : joined) entries += ch == '=';
    EXPECT_EQ(entries, static_cast<size_t>(kDrainCauseCount));
}

// ---- buffer shadows

ShadowLockState Shadow(uint32_t size, uint32_t pool, bool trusted)
{
    // All other fields start at zero, so the state begins without any lock held and without a
    // range from an earlier one.
    ShadowLockState s{};
    s.size = size;
    s.pool = pool;
    s.trusted = trusted ? 1 : 0;
    return s;
}

// A range counts as valid when it ends at or before the buffer's size: 224 + 32 = 256 is served,
// 240 + 32 = 272 is not. The wrapping row would end at 0x10 in 32 bits and pass a plain comparison
// of the sum.
TEST(QueueShadow, LockRangesAndTheFlagsThatFallBack)
{
    struct Case {
        uint32_t offset, size, flags;
        ShadowLock action;
        uint32_t servedOffset, servedSize;
    };
    const Case cases[] = {
        {0, 0, 0, ShadowLock::kServe, 0, 256},               // size 0: the whole buffer
        {16, 32, 0, ShadowLock::kServe, 16, 32},
        {0, 256, kLockDiscard, ShadowLock::kServe, 0, 256},
        {224, 32, kLockNoOverwrite, ShadowLock::kServe, 224, 32},
        {0, 16, kLockReadOnly, ShadowLock::kFallback, 0, 0}, // read-only: the real buffer, the entry kept
        {16, 0, 0, ShadowLock::kFallbackAndFree, 0, 0},      // size 0 past offset 0
        {240, 32, 0, ShadowLock::kFallbackAndFree, 0, 0},    // past the end
        {0xFFFFFFF0, 0x20, 0, ShadowLock::kFallbackAndFree, 0, 0},  // offset + size wraps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size << " flags " << std::hex << c.flags);
        // The shadow is managed and trusted, so a fallback here can come only from the range or
        // the flags.
        const ShadowLockPlan p = PlanShadowLock(Shadow(256, kPoolManaged, true), c.offset, c.size, c.flags);
        EXPECT_EQ(p.action, c.action);
        if (c.action == ShadowLock::kServe) {
            EXPECT_EQ(p.offset, c.servedOffset);
            EXPECT_EQ(p.size, c.servedSize);
        }
    }
}

// Locks taken before the last unlock are merged into one range from the lowest start to the
// highest end. The device then receives one update in place of one for each lock.
TEST(QueueShadow, NestedLocksShareOneShadowAndUpdateOnceCoveringBoth)
{
    struct Lock {
        uint32_t offset, size, flags;
    };
    struct Case {
        const char* what;
        Lock first, second;
        ShadowUnlock last;
        uint32_t offset, size, flags;
        bool whole;
    };
    // The range also covers the gap between two locks: 0 to 32 and 64 to 80 give offset 0 and size
    // 80. In "second lower", 128 to 192 and 32 to 48 give offset 32 and size 160. The first lock's
    // DISCARD is kept, while NO_DIRTY_UPDATE survives only if both locks carry it, since one
    // ordinary lock means that there are bytes to upload.
    const Case cases[] = {
        {"disjoint", {0, 32, kLockDiscard}, {64, 16, kLockNoOverwrite}, ShadowUnlock::kUpdate, 0, 80, kLockDiscard, false},
        {"inside", {0, 0, 0}, {16, 16, 0}, ShadowUnlock::kUpdate, 0, 256, 0, true},
        {"second lower", {128, 64, 0}, {32, 16, 0}, ShadowUnlock::kUpdate, 32, 160, 0, false},
        {"both no-dirty", {0, 16, kLockNoDirtyUpdate}, {32, 16, kLockNoDirtyUpdate}, ShadowUnlock::kNoDirty, 0, 48,
         kLockNoDirtyUpdate, false},
        {"one no-dirty", {0, 16, kLockNoDirtyUpdate}, {32, 16, 0}, ShadowUnlock::kUpdate, 0, 48, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShadowLockState s = Shadow(256, kPoolManaged, true);
        const ShadowLockPlan a = PlanShadowLock(s, c.first.offset, c.first.size, c.first.flags);
        ASSERT_EQ(a.action, ShadowLock::kServe);
        // Planning only decides; `TakeShadowLock` is what enters the lock in the state. Without it
        // the second lock would not be merged with the first and the unlocks would not balance.
        TakeShadowLock(s, a, c.first.flags);
        const ShadowLockPlan b = PlanShadowLock(s, c.second.offset, c.second.size, c.second.flags);
        ASSERT_EQ(b.action, ShadowLock::kServe) << "a second lock is served from the same shadow";
        TakeShadowLock(s, b, c.second.flags);
        // `PlanShadowUnlock` changes the state with each call, so the three calls in this loop
        // body stand for three unlocks: one with a lock remaining, the last one, and one too many.
        EXPECT_EQ(PlanShadowUnlock(s).action, ShadowUnlock::kStillLocked);
        const ShadowUnlockPlan u = PlanShadowUnlock(s);
        EXPECT_EQ(u.action, c.last);
        EXPECT_EQ(u.offset, c.offset);
        EXPECT_EQ(u.size, c.size);
        EXPECT_EQ(u.flags, c.flags);
        EXPECT_EQ(u.whole, c.whole);
        EXPECT_EQ(PlanShadowUnlock(s).action, ShadowUnlock::kNotShadowed) << "an unlock too many is the device's";
    }
}

TEST(QueueShadow, ADefaultShadowIsTrustedOnlySinceCreationOrADiscard)
{
    // The second argument matters only for the DEFAULT pool: managed and system-memory buffers
    // start trusted even when it is false.
    EXPECT_TRUE(ShadowStartsTrusted(kPoolManaged, false));
    EXPECT_TRUE(ShadowStartsTrusted(kPoolSystemMem, false));
    EXPECT_TRUE(ShadowStartsTrusted(kPoolDefault, true));
    EXPECT_FALSE(ShadowStartsTrusted(kPoolDefault, false));

    // A DEFAULT buffer that had bytes before its shadow: a plain or NOOVERWRITE lock goes to the
    // real buffer, the zeros are never uploaded over it.
    ShadowLockState s = Shadow(256, kPoolDefault, false);
    // The answer is `kFallback` and not `kFallbackAndFree`: the entry is kept, so that a later
    // DISCARD can still make the shadow usable.
    EXPECT_EQ(PlanShadowLock(s, 0, 64, 0).action, ShadowLock::kFallback);
    EXPECT_EQ(PlanShadowLock(s, 64, 64, kLockNoOverwrite).action, ShadowLock::kFallback);
    // A DISCARD: nothing of the old bytes counts, and from then on the shadow holds the buffer.
    const ShadowLockPlan d = PlanShadowLock(s, 0, 64, kLockDiscard);
    ASSERT_EQ(d.action, ShadowLock::kServe);
    TakeShadowLock(s, d, kLockDiscard);
    EXPECT_EQ(PlanShadowUnlock(s).action, ShadowUnlock::kUpdate);
    // The same lock that fell back above is served now, although the DISCARD covered only bytes 0
    // to 64. It is the flag, not the range written, that makes the shadow trusted.
    EXPECT_EQ(PlanShadowLock(s, 64, 64, kLockNoOverwrite).action, ShadowLock::kServe);
}

// The order of preference is a free entry inside the used part, then growth, then eviction. A
// locked entry is passed over, since the game still holds a pointer into its shadow.
TEST(QueueShadow, ANewBufferTakesAFreeEntryThenANewOneThenEvictsTheFirstUnlocked)
{
    const uint32_t buffers[4] = {0x100, 0, 0x300, 0x400};
    const uint8_t unlocked[4] = {0, 0, 0, 0};
    const uint8_t firstLocked[4] = {1, 0, 0, 0};
    const uint8_t allLocked[4] = {1, 1, 1, 2};
    const uint32_t full[4] = {0x100, 0x200, 0x300, 0x400};
    struct Case {
        const uint32_t* buffers;
        const uint8_t* locks;
        int32_t used, capacity;
        ShadowSlotChoice want;
    };
    // The wanted values are index, evicts and grows. In the second row only 3 of 4 entries are in
    // use, so entry 3 is taken by growing although the array holds 0x400 there: what lies beyond
    // `used` must not be read as a buffer. With every entry locked the index is -1 and nothing is
    // evicted.
    const Case cases[] = {
        {buffers, unlocked, 4, 4, {1, false, false}},
        {full, unlocked, 3, 4, {3, false, true}},
        {full, unlocked, 4, 4, {0, true, false}},
        {full, firstLocked, 4, 4, {1, true, false}},
        {full, allLocked, 4, 4, {-1, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.used);
        const ShadowSlotChoice got = ChooseShadowSlot(c.buffers, c.locks, c.used, c.capacity);
        EXPECT_EQ(got.index, c.want.index);
        EXPECT_EQ(got.evicts, c.want.evicts);
        EXPECT_EQ(got.grows, c.want.grows);
    }
}

}  // namespace
