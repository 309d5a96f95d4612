// The EAX listener's answers, the probe, the kinds and the clip voices, without Windows.
#include "gameplay/eax_core.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Hands back a copy, so a test starts with its own counters. The reset also fills in the generic
// environment, which the Get test reads back before any Set.
EaxListenerState Fresh()
{
    EaxListenerState s;
    EaxListenerReset(s);
    return s;
}

// Changes two fields of the default block and leaves the rest alone, so calls with different room
// values give blocks that differ.
EaxListenerProps Room(int32_t room, float decay)
{
    EaxListenerProps p = EaxDefaultProps();
    p.room = room;
    p.decayTime = decay;
    return p;
}

TEST(EaxListener, GetAnswersEachFaultWithItsOwnCode)
{
    EaxListenerState s = Fresh();
    // Eight bytes more than the 56-byte block, so the deferred case can offer a buffer that is too
    // large and still expect 56 returned.
    unsigned char big[64];
    uint32_t returned = 0;
    // Property 0x80000001 is property 1 with the top bit set, the deferred form, and has to answer
    // like the plain one. 0x80070490 means the set or property is unknown; 0x80070057 means the
    // buffer is missing or short.
    struct Case {
        const char* what;
        bool ourSet;
        uint32_t property;
        void* data;
        uint32_t size;
        uint32_t hr;
    } cases[] = {
        {"another set", false, 1, big, 56, 0x80070490},
        {"another property", true, 2, big, 56, 0x80070490},
        {"no buffer", true, 1, nullptr, 56, 0x80070057},
        {"a short buffer", true, 1, big, 55, 0x80070057},
        {"the whole block", true, 1, big, 56, 0},
        {"deferred", true, 0x80000001u, big, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, because a successful Get leaves 56 here and a refused one must end
        // with 0.
        returned = 0;
        EXPECT_EQ(EaxListenerGet(s, c.ourSet, c.property, c.data, c.size, &returned), c.hr);
        EXPECT_EQ(returned, c.hr == 0 ? 56u : 0u);
    }
    // The block holds the generic environment, field by field.
    EaxListenerProps got;
    // The returned-size pointer is optional: null is passed here and the block is still filled.
    ASSERT_EQ(EaxListenerGet(s, true, 1, &got, sizeof got, nullptr), 0u);
    EXPECT_EQ(got.room, -1000);
    EXPECT_EQ(got.roomHF, -100);
    EXPECT_FLOAT_EQ(got.decayTime, 1.49f);
    EXPECT_FLOAT_EQ(got.decayHFRatio, 0.83f);
    EXPECT_EQ(got.reflections, -2602);
    EXPECT_FLOAT_EQ(got.reflectionsDelay, 0.007f);
    EXPECT_EQ(got.reverb, 200);
    EXPECT_FLOAT_EQ(got.reverbDelay, 0.011f);
    EXPECT_FLOAT_EQ(got.environmentSize, 7.5f);
    EXPECT_FLOAT_EQ(got.airAbsorptionHF, -5.0f);
    EXPECT_EQ(got.flags, 0x3Fu);
}

// 61 rooms set twice make 122 Sets, alternating the immediate and the deferred property. A
// repeated block is counted in roomSets but not logged, and logging stops at 60 lines while
// storing goes on.
TEST(EaxListener, SetStoresEveryRoomAndLogsSixtyDistinctOnes)
{
    EaxListenerState s = Fresh();
    int logged = 0;
    for (int i = 0; i < 61; ++i) {
        EaxListenerProps p = Room(-100 - i, 2.0f);
        // Each room twice: the same block again writes no second line.
        for (int twice = 0; twice < 2; ++twice) {
            EaxSetAnswer a = EaxListenerSet(s, true, i % 2 ? 0x80000001u : 1u, &p, sizeof p);
            EXPECT_EQ(a.hr, 0u);
            if (a.log == EaxSetLog::Room) ++logged;
            EXPECT_TRUE(a.log != EaxSetLog::Room || twice == 0);
        }
        EXPECT_EQ(s.props.room, -100 - i);
    }
    EXPECT_EQ(logged, 60);
    EXPECT_EQ(s.roomSets, 122u);
    EXPECT_EQ(s.roomSetsLogged, 60);
    // The 61st is stored, not logged.
    EXPECT_EQ(s.props.room, -160);
    // The logged block trails the live one once the limit is reached: i = 59 gave -159, the last
    // line written, and i = 60 gave -160, which was stored only.
    EXPECT_EQ(s.logged.room, -159);
}

TEST(EaxListener, SetRefusesAndIgnoresWhatIsNotTheRoom)
{
    EaxListenerState s = Fresh();
    EaxListenerProps p = Room(-5000, 3.0f);
    EXPECT_EQ(EaxListenerSet(s, false, 1, &p, sizeof p).hr, 0x80070490u);
    EXPECT_EQ(EaxListenerSet(s, true, 1, nullptr, 56).hr, 0x80070057u);
    EXPECT_EQ(EaxListenerSet(s, true, 1, &p, 55).hr, 0x80070057u);
    // Refused Sets leave no trace: neither the counter nor the stored room moves, although p
    // carries -5000.
    EXPECT_EQ(s.roomSets, 0u);
    EXPECT_EQ(s.props.room, -1000);
    // Other properties: answered S_OK and counted, the first five logged, the sixth silent.
    for (int i = 1; i <= 6; ++i) {
        // Four bytes are enough here, since the 56-byte minimum belongs to the room block and not
        // to other properties.
        EaxSetAnswer a = EaxListenerSet(s, true, 3, &p, 4);
        EXPECT_EQ(a.hr, 0u);
        EXPECT_EQ(a.log, i <= 5 ? EaxSetLog::Other : EaxSetLog::None) << i;
    }
    EXPECT_EQ(s.otherSets, 6u);
    EXPECT_EQ(s.props.room, -1000);
}

TEST(EaxListener, QuerySupportAnswersGetAndSetForTheWholeBlockOnly)
{
    EaxListenerState s = Fresh();
    bool asked = true;
    // A null result pointer is E_POINTER, and the out flag is still written: it goes in true and
    // must come back false.
    EXPECT_EQ(EaxListenerQuerySupport(s, true, 1, nullptr, &asked), 0x80004003u);
    EXPECT_FALSE(asked);
    // A nonzero start value shows that a refusal writes 0 to the support word rather than leaving
    // it alone.
    uint32_t support = 7;
    EXPECT_EQ(EaxListenerQuerySupport(s, true, 2, &support, &asked), 0x80070490u);
    EXPECT_EQ(support, 0u);
    support = 7;
    EXPECT_EQ(EaxListenerQuerySupport(s, false, 1, &support, &asked), 0x80070490u);
    EXPECT_EQ(support, 0u);
    // Queries that were refused do not mark the listener as asked; the successful one below does.
    // The session line's LIVE or never asked depends on this kind of flag.
    EXPECT_FALSE(s.asked);
    EXPECT_EQ(EaxListenerQuerySupport(s, true, 0x80000001u, &support, &asked), 0u);
    // 3 is the Get bit (1) together with the Set bit (2).
    EXPECT_EQ(support, 3u);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(s.asked);
}

// Builds a complete PCM description (format tag 1) that tests then spoil one field at a time. The
// block align follows from the format: 2 channels x 16 bits / 8 = 4 bytes a frame, so 400 bytes
// are 100 frames.
SoundBufferShape Shape(uint32_t flags, uint32_t bytes, uint16_t channels, uint16_t bits, uint32_t rate = 22050)
{
    SoundBufferShape b{};
    b.haveDesc = b.haveOut = b.haveFormat = true;
    b.flags = flags;
    b.bytes = bytes;
    b.formatTag = 1;
    b.channels = channels;
    b.bits = bits;
    b.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    b.rate = rate;
    return b;
}

// Both bits of 0x14 are required, 0x10 for 3D control and 0x04 for hardware placement, while
// further flags such as 0x80 do no harm. 64 bytes is the largest size that still counts.
TEST(EaxProbe, IsTheSmallMonoHardware3DBuffer)
{
    EXPECT_TRUE(IsEaxProbe(Shape(0x14, 64, 1, 8)));
    EXPECT_TRUE(IsEaxProbe(Shape(0x14 | 0x80, 1, 1, 8)));
    EXPECT_FALSE(IsEaxProbe(Shape(0x14, 65, 1, 8)));
    EXPECT_FALSE(IsEaxProbe(Shape(0x10, 64, 1, 8)));
    EXPECT_FALSE(IsEaxProbe(Shape(0x04, 64, 1, 8)));
    EXPECT_FALSE(IsEaxProbe(Shape(0x14, 64, 2, 8)));
    EXPECT_FALSE(IsEaxProbe(Shape(0x14, 64, 1, 16)));
    SoundBufferShape noOut = Shape(0x14, 64, 1, 8);
    noOut.haveOut = false;
    EXPECT_FALSE(IsEaxProbe(noOut));
    SoundBufferShape noFormat = Shape(0x14, 64, 1, 8);
    noFormat.haveFormat = false;
    EXPECT_FALSE(IsEaxProbe(noFormat));
}

TEST(EaxKinds, CountsEachKindAndStopsAddingAtTwentyFour)
{
    auto t = std::make_unique<SoundKindTable>();
    *t = SoundKindTable{};
    // 30 rates are 30 different kinds. The first 24 get an entry and the last six find no room.
    for (int i = 0; i < 30; ++i) CountSoundKind(*t, Shape(0x40000, 100, 1, 16, 11025 + static_cast<uint32_t>(i)));
    // Size is not part of a kind: 999 bytes at 11025 Hz joins the first entry, whose count becomes
    // 2. A full table still counts the kinds it holds.
    CountSoundKind(*t, Shape(0x40000, 999, 1, 16, 11025));
    EXPECT_EQ(t->count, 24);
    EXPECT_EQ(t->kinds[0].count, 2u);
    EXPECT_EQ(t->kinds[23].rate, 11025u + 23u);
    SoundBufferShape none{};
    auto u = std::make_unique<SoundKindTable>();
    *u = SoundKindTable{};
    // A buffer with neither description nor format is counted too, as a kind of zeros.
    CountSoundKind(*u, none);
    EXPECT_EQ(u->kinds[0].flags, 0u);
    EXPECT_EQ(u->kinds[0].channels, 0u);
}

struct Clips {
    std::unique_ptr<ClipTable> t{new ClipTable{}};
    // Runs before the table itself is freed, and also when a failed ASSERT leaves the test early.
    ~Clips() { ClearClips(*t); }
};

TEST(EaxClips, ASwapRemoveKeepsTheMovedVoicesState)
{
    Clips c;
    // The voices are keyed by address, so these ints need no values.
    int keys[4];
    for (int i = 0; i < 4; ++i) ASSERT_EQ(AddClip(*c.t, &keys[i], Shape(0x40000, 400, 2, 16)), ClipAdd::Added);
    ClipVoice* last = FindClip(*c.t, &keys[3]);
    last->playing = 1;
    last->looping = 1;
    last->position = 42.5;
    last->gain = 0.25f;
    last->mono[7] = 1234;
    // The second, released while it plays: the last takes its place as it was.
    FindClip(*c.t, &keys[1])->playing = 1;
    // Voice 3 moves into slot 1, so the pointer in last no longer names a live voice. That is why
    // the checks below go through voices[1].
    EXPECT_TRUE(RemoveClip(*c.t, &keys[1]));
    EXPECT_FALSE(RemoveClip(*c.t, &keys[1]));
    EXPECT_EQ(c.t->count, 3);
    // The peak keeps the highest count reached and does not fall with a removal.
    EXPECT_EQ(c.t->peak, 4);
    EXPECT_EQ(FindClip(*c.t, &keys[1]), nullptr);
    const ClipVoice& moved = c.t->voices[1];
    EXPECT_EQ(moved.buffer, &keys[3]);
    EXPECT_EQ(moved.playing, 1);
    EXPECT_EQ(moved.looping, 1);
    EXPECT_DOUBLE_EQ(moved.position, 42.5);
    EXPECT_FLOAT_EQ(moved.gain, 0.25f);
    EXPECT_EQ(moved.mono[7], 1234);
    EXPECT_EQ(moved.frames, 100u);
}

TEST(EaxClips, TheTableHoldsFiveHundredTwelveAndAFreshVoiceStartsAsTheRulesSay)
{
    Clips c;
    // Sized up front, because growing the vector would move the elements and change the addresses
    // used as keys.
    std::vector<int> keys(513);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(AddClip(*c.t, &keys[i], Shape(0x40000, 0, 1, 8)), ClipAdd::Added);
    EXPECT_EQ(AddClip(*c.t, &keys[512], Shape(0x40000, 64, 1, 8)), ClipAdd::Full);
    EXPECT_EQ(c.t->count, 512);
    const ClipVoice& v = c.t->voices[0];
    EXPECT_EQ(v.frames, 0u);
    // Even a clip of zero bytes gets a mono buffer, so code may not take a null pointer as the
    // sign of an empty clip.
    EXPECT_NE(v.mono, nullptr);
    EXPECT_EQ(v.lockOffset, -1);
    EXPECT_FLOAT_EQ(v.gain, 1.0f);
    EXPECT_EQ(v.playing | v.looping | v.hasData, 0);
}

TEST(EaxClips, OnlyPcmOfEightOrSixteenBitsIsTracked)
{
    EXPECT_TRUE(IsTrackableClip(Shape(0x40000, 100, 2, 16)));
    EXPECT_TRUE(IsTrackableClip(Shape(0x40000, 100, 1, 8)));
    EXPECT_FALSE(IsTrackableClip(Shape(0x40000, 100, 1, 24)));
    SoundBufferShape adpcm = Shape(0x40000, 100, 1, 16);
    adpcm.formatTag = 2;
    EXPECT_FALSE(IsTrackableClip(adpcm));
    SoundBufferShape noAlign = Shape(0x40000, 100, 1, 16);
    // Frames are counted by dividing by the block align, so a zero there makes a clip untrackable.
    noAlign.blockAlign = 0;
    EXPECT_FALSE(IsTrackableClip(noAlign));
}

TEST(EaxClips, LockVolumePlayAndPositionUpdates)
{
    // Flag 2 locks the entire buffer, so the offset given is ignored and 0 wins even with flag 1
    // set. Flag 1 alone locks from the write cursor, which the caller's offset does not tell,
    // hence -1.
    EXPECT_EQ(ClipLockOffset(2, 500), 0);
    EXPECT_EQ(ClipLockOffset(3, 500), 0);
    EXPECT_EQ(ClipLockOffset(1, 500), -1);
    EXPECT_EQ(ClipLockOffset(0, 500), 500);
    EXPECT_FLOAT_EQ(ClipVolumeGain(0), 1.0f);
    // Volume is in hundredths of a decibel: 10^(-600 / 2000) = 0.501187. The bottom value, -10000,
    // is exact silence and not the 0.00001 the formula would give.
    EXPECT_NEAR(ClipVolumeGain(-600), 0.501187f, 1e-5);
    EXPECT_NEAR(ClipVolumeGain(-9999), 1.00116e-5f, 1e-9);
    EXPECT_FLOAT_EQ(ClipVolumeGain(-10000), 0.0f);
    ClipVoice v{};
    v.blockAlign = 4;
    ClipOnPlay(v, 1);
    EXPECT_EQ(v.playing, 1);
    EXPECT_EQ(v.looping, 1);
    ClipOnPlay(v, 0);
    EXPECT_EQ(v.looping, 0);
    // 4003 / 4 is 1000.75, and the part of a frame is dropped. With a zero block align the
    // position stays as it was.
    ClipOnSetPosition(v, 4003);
    EXPECT_DOUBLE_EQ(v.position, 1000.0);
    v.blockAlign = 0;
    ClipOnSetPosition(v, 8);
    EXPECT_DOUBLE_EQ(v.position, 1000.0);
}

TEST(EaxClips, CopyToMonoAveragesTheChannelsAndStopsAtTheEnd)
{
    Clips c;
    int key8, key16;
    ASSERT_EQ(AddClip(*c.t, &key8, Shape(0x40000, 8, 1, 8)), ClipAdd::Added);
    ASSERT_EQ(AddClip(*c.t, &key16, Shape(0x40000, 16, 2, 16)), ClipAdd::Added);
    ClipVoice& v8 = *FindClip(*c.t, &key8);
    ClipVoice& v16 = *FindClip(*c.t, &key16);
    // 8-bit: (byte - 128) x 256, from frame 5 on; three bytes given, two fit.
    const uint8_t bytes8[] = {0, 255, 128};
    // The offset is in bytes, and a frame is one byte here, so writing starts at frame 6. Frames 6
    // and 7 take 0 and 255; the third byte would be frame 8, past the end.
    CopyClipToMono(v8, 6, bytes8, 3);
    EXPECT_EQ(v8.mono[5], 0);
    EXPECT_EQ(v8.mono[6], -32768);
    EXPECT_EQ(v8.mono[7], 127 * 256);
    // Stereo 16-bit: the signed integer average (toward zero), frames 1..3, the fourth cut off.
    const int16_t stereo[] = {1000, 3001, -3, 0, -32768, -32767, 5, 5, 9, 9};
    // Byte 4 is frame 1. -32768 + -32767 = -65535 does not fit 16 bits, so the sum needs a wider
    // type before it is halved to -32767.
    CopyClipToMono(v16, 4, stereo, sizeof stereo);
    EXPECT_EQ(v16.mono[0], 0);
    EXPECT_EQ(v16.mono[1], 2000);
    EXPECT_EQ(v16.mono[2], -1);
    EXPECT_EQ(v16.mono[3], -32767);
    // A second part at offset 0, shorter than a frame: nothing.
    CopyClipToMono(v16, 0, stereo, 3);
    EXPECT_EQ(v16.mono[0], 0);
    // Past the end: nothing.
    CopyClipToMono(v16, 16, stereo, 4);
    EXPECT_EQ(v16.mono[3], -32767);
}

TEST(EaxClips, AFrameTooSmallForItsChannelsCopiesNothing)
{
    Clips c;
    int key;
    SoundBufferShape odd = Shape(0x40000, 16, 2, 16);
    odd.blockAlign = 2;  // two 16-bit channels do not fit in two bytes
    // The table accepts this shape, so the copy itself has to catch it.
    ASSERT_EQ(AddClip(*c.t, &key, odd), ClipAdd::Added);
    ClipVoice& v = *FindClip(*c.t, &key);
    const int16_t data[] = {100, 100};
    // Offset 14 is frame 7 of 8. Reading two 16-bit channels there would take four bytes where the
    // caller gave two.
    CopyClipToMono(v, 14, data, 2);
    EXPECT_EQ(v.mono[7], 0);
}

TEST(EaxReport, LinesReadAsTheRulesWriteThem)
{
    char line[1024];
    FormatEaxImportLine(line, sizeof line, 2, false);
    EXPECT_STREQ(line, "[eax] CoCreateInstance import: import slot already hooked by someone else; DirectSound8 NOT seen.");
    FormatEaxImportLine(line, sizeof line, 0, true);
    EXPECT_STREQ(line, "[eax] CoCreateInstance import: never armed; DirectSound8 wrapped.");
    EXPECT_STREQ(EaxImportStatusText(1), "import slot unreadable");
    EXPECT_STREQ(EaxImportStatusText(3), "import slot write failed");
    EXPECT_STREQ(EaxImportStatusText(4), "armed");
    // The values differ widely so that a swapped argument shows in the text. Working blocks are 10
    // - 6 = 4, and 50 us / 4 = 12.5 us.
    EaxFigures f{};
    f.listenerAsked = true;
    f.roomSets = 7;
    f.roomSetsLogged = 3;
    f.fadeHookInstalled = false;
    f.fadeCalls = 2;
    f.fadePeak = 0.5f;
    f.buffers = 9;
    f.clipPeak = 4;
    f.copies = 5;
    f.plays = 6;
    f.mostPlaying = 2;
    f.blocks = 10;
    f.blocksOff = 6;
    f.workingMicros = 50.0;
    f.underruns = 1;
    f.onOffChanges = 2;
    f.dipsBridged = 3;
    f.dropsFollowed = 4;
    FormatEaxSessionLine(line, sizeof line, f);
    EXPECT_STREQ(line,
                 "[eax] session: listener LIVE, 7 room Sets (3 logged); fade gain hook NOT installed, 2 calls, peak gain "
                 "0.50; 9 sound buffers, clip voices peak 4 (5 copies, 6 plays, most playing at once 2); reverb 10 "
                 "blocks, 12.5 us per working block, 1 underruns; switched off live for 6 blocks (2 on/off changes).");
    // With each block switched off there are no working ones, and the average must read 0.0
    // instead of dividing by zero.
    f.blocksOff = 10;
    f.listenerAsked = false;
    f.fadeHookInstalled = true;
    FormatEaxSessionLine(line, sizeof line, f);
    EXPECT_NE(std::string(line).find("listener never asked"), std::string::npos);
    EXPECT_NE(std::string(line).find("hook installed, 2"), std::string::npos);
    EXPECT_NE(std::string(line).find(" 0.0 us per working block"), std::string::npos);
    FormatEaxFadeLine(line, sizeof line, f);
    EXPECT_STREQ(line, "[eax] fade gain: 3 dips bridged (room switches, or under 0.35 s), 4 drops followed.");
    // Flags print as eight hex digits with leading zeros, and the last field is the count behind
    // the x.
    SoundBufferKind k{0x40088, 2, 16, 22050, 12};
    FormatEaxKindLine(line, sizeof line, 3, k);
    EXPECT_STREQ(line, "[eax]   kind #3 flags=00040088 2 ch 16-bit 22050 Hz x12");
    EaxListenerProps p = EaxDefaultProps();
    FormatEaxRoomLine(line, sizeof line, 12.345, 0.5f, p);
    EXPECT_STREQ(line,
                 "[eax] room t=12.35s gain=0.50 room=-1000 roomHF=-100 decay=1.49s HFratio=0.83 refl=-2602 "
                 "reflDelay=0.007 reverb=200 revDelay=0.011 diff=1.00 rolloff=0.00");
}

// Finite values are clamped to 0..1, but infinity becomes 0 and not 1, so the finite test has to
// come before the range test. NaN compares false with everything and would slip through a plain
// clamp.
TEST(EaxFadeGain, IsKeptBetweenNothingAndFull)
{
    EXPECT_FLOAT_EQ(EaxClampFadeGain(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(EaxClampFadeGain(-0.5f), 0.0f);
    EXPECT_FLOAT_EQ(EaxClampFadeGain(3.0f), 1.0f);
    EXPECT_FLOAT_EQ(EaxClampFadeGain(__builtin_nanf("")), 0.0f);
    EXPECT_FLOAT_EQ(EaxClampFadeGain(__builtin_inff()), 0.0f);
}

}  // namespace
