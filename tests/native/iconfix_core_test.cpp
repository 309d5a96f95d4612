// The eye-blink and icon glow rules and the animation audit's table, tallies, names and report.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/fixes/iconfix_core.h"

namespace {

// ---- blink passes

struct Update {
    uint32_t blinker, controller;
    bool advanced;
};

// BlinkUpdateStarts has to come before BlinkMayAdvance for each blinker: it compares the address
// with the last one and, when it is not higher, starts a pass and forgets the controllers seen.
// BlinkMayAdvance then says yes to the first blinker of a controller and no to the others that
// share it. The updates below give yes six times and no three times.
TEST(BlinkPass, APassIsARunOfRisingAddressesAndAdvancesEachControllerOnce)
{
    const std::vector<Update> updates = {
        // the first pass (the set starts empty): A twice, B once
        {0x1000, 0xA0, true}, {0x1020, 0xA0, false}, {0x1040, 0xB0, true},
        // a lower address: a new pass
        {0x1000, 0xA0, true}, {0x1020, 0xA0, false}, {0x1040, 0xB0, true},
        // the same address again: a new pass too
        {0x1040, 0xB0, true}, {0x1060, 0xA0, true}, {0x1080, 0xB0, false},
    };
    BlinkPass p;
    for (size_t i = 0; i < updates.size(); ++i) {
        BlinkUpdateStarts(p, updates[i].blinker);
        EXPECT_EQ(BlinkMayAdvance(p, true, updates[i].controller), updates[i].advanced) << "update " << i;
    }
    // Two rises are broken, at 0x1040 to 0x1000 and at 0x1040 to 0x1040, so two passes are counted
    // although three runs took place.
    EXPECT_EQ(p.passes, 2) << "the first update starts none: no blinker lies at or below address 0";
    EXPECT_EQ(p.advances, 6);
    EXPECT_EQ(p.skipped, 3);
    EXPECT_EQ(BlinkSessionLine(p), "[blinkfix] session: 6 blink advance(s) over 2 pass(es), 3 duplicate advance(s) skipped.");
}

// Four blinkers, 0x1000 to 0x1060, share one controller, so with the rule on each run would let
// one advance through and skip three. Off, the answer is yes for all twelve and neither counter
// moves.
TEST(BlinkPass, OffEveryAdvanceGoesAheadUncountedWhilePassesAreStillSeen)
{
    BlinkPass p;
    for (int pass = 0; pass < 3; ++pass)
        for (uint32_t b = 0x1000; b < 0x1080; b += 0x20) {
            BlinkUpdateStarts(p, b);
            EXPECT_TRUE(BlinkMayAdvance(p, false, 0xA0));
        }
    EXPECT_EQ(p.passes, 2);
    EXPECT_EQ(p.advances, 0);
    EXPECT_EQ(p.skipped, 0);
}

// The set of a pass holds 64 controllers. When it is full a new one must still advance, or its
// eyes would stop blinking; the price is that its duplicates are not caught.
TEST(BlinkPass, TheSixtyFifthControllerOfAPassAdvancesButIsNotRemembered)
{
    BlinkPass p;
    uint32_t blinker = 0x10000;
    const auto update = [&](uint32_t controller) {
        // The address rises by 0x20 with each call, so the whole test stays within one pass and
        // the set is not emptied.
        BlinkUpdateStarts(p, blinker += 0x20);
        return BlinkMayAdvance(p, true, controller);
    };
    for (uint32_t c = 1; c <= 65; ++c) EXPECT_TRUE(update(c * 0x100)) << c;
    EXPECT_TRUE(update(65 * 0x100)) << "its duplicate advances too";
    EXPECT_TRUE(update(65 * 0x100));
    EXPECT_FALSE(update(64 * 0x100)) << "the 64th is remembered";
    EXPECT_FALSE(update(1 * 0x100));
    // 65 first advances and the two uncaught repeats of the 65th make 67.
    EXPECT_EQ(p.advances, 67);
    EXPECT_EQ(p.skipped, 2);
}

// ---- the icon stamp and the host's conversion

TEST(IconStamp, OncePerFrameCountWhileOnWithACounterElseAsShipped)
{
    struct Case {
        bool on, counter;
        uint32_t stamp, frame;
        IconAdvance expected;
    };
    // The stamp is compared for equality, not order: a stamp of 43 at frame 42 still advances, so
    // a counter that starts over cannot hold an icon still. Without a counter, or switched off,
    // equal numbers mean nothing and the host's way is kept.
    const Case cases[] = {
        {true, true, 41, 42, IconAdvance::Stamped},   {true, true, 42, 42, IconAdvance::Duplicate},
        {true, true, 43, 42, IconAdvance::Stamped},   {true, false, 42, 42, IconAdvance::AsShipped},
        {false, true, 42, 42, IconAdvance::AsShipped}, {false, false, 0, 0, IconAdvance::AsShipped},
    };
    IconCounts c;
    for (const Case& k : cases)
        EXPECT_EQ(DecideIconAdvance(c, k.on, k.counter, k.stamp, k.frame), k.expected)
            << k.on << k.counter << " " << k.stamp << " " << k.frame;
    // Two Stamped and three AsShipped results: unlike the blink rule, advances that go ahead as
    // shipped are counted here.
    EXPECT_EQ(c.advances, 5);
    EXPECT_EQ(c.skipped, 1);
    EXPECT_EQ(IconSessionLine(c), "[iconfix] session: 5 shadow advance(s), 1 duplicate advance(s) skipped (each one would "
                                  "have sped a shared glow up).");
}

// A float has 24 significant bits, so from 2^31 on its steps are 256 apart. The sum 2^31 + 17
// falls back to 2^31, while 2^31 + 129 lies past the half of 128 and goes up to 2147483904. The
// comparison is exact, since the host's own rounding is what must be matched.
TEST(IconStamp, TheHostReadsTheMsAsSignedAndAdds2To32WhenNegative)
{
    struct Case {
        uint32_t ms;
        float twoTo32, expected;
    };
    const Case cases[] = {
        {0, 4294967296.0f, 0.0f},
        {17, 4294967296.0f, 17.0f},
        {0x7FFFFFFF, 4294967296.0f, 2147483648.0f},   // rounded to the float
        {0x80000000, 4294967296.0f, 2147483648.0f},   // -2^31 + 2^32
        {0x80000011, 4294967296.0f, 2147483648.0f},   // 2^31 + 17: below half the float's step of 256
        {0x80000081, 4294967296.0f, 2147483904.0f},   // above it
        {0xFFFFFFFF, 4294967296.0f, 4294967296.0f},   // -1 + 2^32
        {0xFFFFFFFF, 0.0f, -1.0f},                    // the host's float, whatever it holds
    };
    for (const Case& k : cases) EXPECT_EQ(HostIconMs(k.ms, k.twoTo32), k.expected) << std::hex << k.ms;
}

// ---- the audit

TEST(AnimAudit, ACallerTallyKeepsFourKeysAndDropsTheFifth)
{
    // Slots are handed out in order of first sight and not given up again: 0x405000 comes fifth
    // and both of its calls are lost, while 0x401000 is still counted afterwards, to 3.
    CallerTally t;
    for (uint32_t key : {0x401000u, 0x402000u, 0x401000u, 0x403000u, 0x404000u, 0x405000u, 0x401000u, 0x405000u})
        TallyCaller(t, key);
    EXPECT_EQ(t.key[0], 0x401000u);
    EXPECT_EQ(t.count[0], 3u);
    EXPECT_EQ(t.key[1], 0x402000u);
    EXPECT_EQ(t.key[2], 0x403000u);
    EXPECT_EQ(t.key[3], 0x404000u);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(t.count[i], 1u);
}

// An entry keeps the current frame, the advances within it and the last caller, and a new frame
// number starts the count within the frame again. A frame is added to dupFrames once, at its
// second advance: frame 7 with three advances and frame 9 with two give 2, not 3.
TEST(AnimAudit, AnEntryCountsFramesWithDuplicatesTheirMaxAndTheirCallers)
{
    AuditTable t;
    const uint32_t c = 0x02345678;
    // frame 7: three advances by A, B, A; frame 8: one by C; frame 9: two by C, A
    const std::pair<uint32_t, uint32_t> calls[] = {{0xA, 7}, {0xB, 7}, {0xA, 7}, {0xC, 8}, {0xC, 9}, {0xA, 9}};
    for (const auto& [caller, frame] : calls) AuditAdvance(t, c, caller, frame);
    // The table is empty before, so the controller must sit in its home slot and needs no probing
    // to be found.
    const AuditEntry& e = t.entries[AuditHomeSlot(c)];
    ASSERT_EQ(e.controller, c);
    EXPECT_EQ(t.tracked, 1u);
    EXPECT_EQ(e.total, 6u);
    EXPECT_EQ(e.dupFrames, 2u);
    EXPECT_EQ(e.maxPerFrame, 3u);
    EXPECT_EQ(e.lastCaller, 0xAu);
    EXPECT_EQ(e.frame, 9u);
    EXPECT_EQ(e.inFrame, 2u);
    // callers in their first order
    EXPECT_EQ(std::vector<uint32_t>(e.callers.key, e.callers.key + 4), (std::vector<uint32_t>{0xA, 0xB, 0xC, 0}));
    EXPECT_EQ(std::vector<uint32_t>(e.callers.count, e.callers.count + 4), (std::vector<uint32_t>{3, 1, 2, 0}));
    // in duplicate frames each repeat tallies itself and the one before it: (B, A), (A, B), (A, C)
    EXPECT_EQ(std::vector<uint32_t>(e.dupCallers.key, e.dupCallers.key + 4), (std::vector<uint32_t>{0xB, 0xA, 0xC, 0}));
    EXPECT_EQ(std::vector<uint32_t>(e.dupCallers.count, e.dupCallers.count + 4), (std::vector<uint32_t>{2, 3, 1, 0}));
    EXPECT_EQ(AuditControllersWithDuplicates(t), 1u);
}

// The address is shifted right by 3, multiplied modulo 2^32, and its top 12 bits are taken, which
// gives a slot from 0 to 4095. Addresses that differ in the low three bits alone share a slot.
TEST(AnimAudit, TheHomeSlotIsTheGoldenRatioHashOfTheAddressInEights)
{
    EXPECT_EQ(AuditHomeSlot(0), 0u);
    EXPECT_EQ(AuditHomeSlot(8), 0x9E3u);                                        // 0x9E3779B1 >> 20
    EXPECT_EQ(AuditHomeSlot(15), 0x9E3u);                                       // the low three bits dropped
    EXPECT_EQ(AuditHomeSlot(0x10000000), static_cast<uint32_t>(0x2000000u * 0x9E3779B1u) >> 20);
}

// Controllers that all hash to one home slot.
std::vector<uint32_t> SameHome(size_t n, size_t* home)
{
    std::vector<uint32_t> out;
    *home = AuditHomeSlot(0x01000000);
    // Steps of 8 change the hashed number each time; smaller steps would repeat it. The first
    // address found is 0x01000000 itself.
    for (uint32_t c = 0x01000000; out.size() < n; c += 8)
        if (AuditHomeSlot(c) == *home) out.push_back(c);
    return out;
}

// A controller is put in the first free slot from its home on, wrapping at 4096, and the search
// ends after 64 slots. With 65 of one home, the first 64 fill that stretch and the last is counted
// as untracked.
TEST(AnimAudit, AControllerBeyondSixtyFourProbesIsNotTracked)
{
    AuditTable t;
    size_t home = 0;
    const std::vector<uint32_t> colliding = SameHome(65, &home);
    for (uint32_t c : colliding) AuditAdvance(t, c, 0x401000, 1);
    EXPECT_EQ(t.tracked, 64u);
    EXPECT_EQ(t.untracked, 1u);
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(t.entries[(home + i) % 4096].controller, colliding[i]) << i;
    // the tracked ones are still found on their probe paths
    AuditAdvance(t, colliding[63], 0x401000, 1);
    EXPECT_EQ(t.entries[(home + 63) % 4096].total, 2u);
    EXPECT_EQ(t.untracked, 1u);
}

TEST(AnimAudit, AFullTableCountsWhatItCannotTrackAndSaysSo)
{
    // The table is large, so it is kept off the stack. Being static it would keep its entries if
    // the test ran again in one process, hence the reset.
    static AuditTable t;
    t = AuditTable{};
    uint32_t c = 0x00800000;
    // near the end a new controller can meet 64 taken slots before a free one: untracked too
    while (t.tracked < AuditTable::kEntries) AuditAdvance(t, c += 8, 0x401000, 1);
    // Controllers turned away while the table filled are already in this count, so the check is on
    // the two added afterwards.
    const uint64_t before = t.untracked;
    AuditAdvance(t, c + 8, 0x401000, 1);
    AuditAdvance(t, c + 16, 0x401000, 1);
    EXPECT_EQ(t.untracked, before + 2);
    EXPECT_EQ(t.tracked, AuditTable::kEntries);
    const auto none = [](uint32_t, void*, size_t) { return false; };
    const std::vector<std::string> lines = AuditReportLines(t, none);
    ASSERT_EQ(lines.size(), 1u) << "no frame with duplicates";
    EXPECT_EQ(lines[0], "[animaudit] session: 4096 controller(s) advanced, 0 advanced MORE THAN ONCE in a frame at least "
                        "once (table full - some not tracked).");
}

// A host of a few bytes: reads answer from it, anything else fails.
std::map<uint32_t, uint8_t> g_memory;
// Reads byte by byte and fails at the first address that was not put there, so a read that runs
// past the end of a stored text fails as a whole. The tests share this memory and clear it before
// use.
bool ReadMemory(uint32_t address, void* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        auto it = g_memory.find(address + static_cast<uint32_t>(i));
        if (it == g_memory.end()) return false;
        static_cast<uint8_t*>(out)[i] = it->second;
    }
    return true;
}
void Put(uint32_t address, const void* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) g_memory[address + static_cast<uint32_t>(i)] = static_cast<const uint8_t*>(bytes)[i];
}
void PutWord(uint32_t address, uint32_t value)
{
    Put(address, &value, 4);
}
void PutText(uint32_t address, const std::string& text)
{
    // The closing NUL is stored too, as the reader would otherwise run into a missing byte before
    // the text's end.
    Put(address, text.c_str(), text.size() + 1);
}

// The words at +8, +12 and +16 are tried in turn, and one whose text is shorter than 3, longer
// than 63 or not printable is passed over for the next. If none serves, the name is made from the
// controller's address and the three words as they are, such as the address of "a\tbc".
TEST(AnimAudit, AControllerIsNamedByItsFirstFieldThatPointsToAPrintableText)
{
    struct Case {
        const char* name;
        std::vector<std::string> texts;  // at +8, +12, +16 ("" no text there: a null word)
        std::string expected;
    };
    const std::string s63(63, 'x'), s64(64, 'y');
    const Case cases[] = {
        {"first", {"eye_blink", "other", "third"}, "eye_blink"},
        {"unprintable_first", {"\x01\x02\x03", "icon_shadow", ""}, "icon_shadow"},
        {"too_short_then_third", {"ab", "", "spin"}, "spin"},
        {"three_characters", {"abc", "", ""}, "abc"},
        {"sixty_three", {s63, "", ""}, s63},
        {"sixty_four_is_too_long", {s64, "", "ok_name"}, "ok_name"},
        {"a_tab_is_not_printable", {"a\tbc", "", ""}, ""},
        {"none", {"", "", ""}, ""},
    };
    for (const Case& k : cases) {
        g_memory.clear();
        const uint32_t c = 0x00900000;
        uint32_t words[3] = {};
        for (int i = 0; i < 3; ++i) {
            if (!k.texts[i].empty()) {
                words[i] = 0x00A00000 + 0x1000 * static_cast<uint32_t>(i);
                PutText(words[i], k.texts[i]);
            }
            PutWord(c + 8 + 4 * static_cast<uint32_t>(i), words[i]);
        }
        char fallback[64];
        snprintf(fallback, sizeof fallback, "ctrl@%08X [%08X %08X %08X]", c, words[0], words[1], words[2]);
        EXPECT_EQ(ControllerName(c, ReadMemory), k.expected.empty() ? std::string(fallback) : k.expected) << k.name;
    }
    // a word below 64 KB is not followed, even where something could be read
    g_memory.clear();
    // The text at 0x100 can be read here, so the fallback name shows that the word was turned down
    // by its size and not by a failed read.
    PutWord(0x00900008, 0x100);
    PutText(0x100, "low_text");
    PutWord(0x0090000C, 0);
    PutWord(0x00900010, 0);
    EXPECT_EQ(ControllerName(0x00900000, ReadMemory), "ctrl@00900000 [00000100 00000000 00000000]");
}

TEST(AnimAudit, TheReportListsTheWorstTwentyFiveFirstInTableOrderAmongEquals)
{
    static AuditTable t;
    t = AuditTable{};
    g_memory.clear();
    // 30 controllers: controller i has i % 10 + 1 frames with two advances (by callers i and
    // 0x500000), so three share each count
    std::vector<uint32_t> controllers;
    for (uint32_t i = 0; i < 30; ++i) {
        const uint32_t c = 0x01000000 + 0x40 * i;
        controllers.push_back(c);
        // The three fields are stored as null words, so they can be read and the name falls back
        // to the address form expected below.
        PutWord(c + 8, 0);
        PutWord(c + 12, 0);
        PutWord(c + 16, 0);
        for (uint32_t f = 0; f < i % 10 + 1; ++f) {
            AuditAdvance(t, c, 0x400000 + i, 100 + f);
            AuditAdvance(t, c, 0x500000, 100 + f);
        }
    }
    const auto lines = AuditReportLines(t, ReadMemory);
    // One summary line, then two lines for each of at most 25 controllers.
    ASSERT_EQ(lines.size(), 1u + 2 * 25);
    EXPECT_EQ(lines[0], "[animaudit] session: 30 controller(s) advanced, 30 advanced MORE THAN ONCE in a frame at least "
                        "once.");
    // the expected order: by count, then by slot
    std::vector<uint32_t> order(controllers);
    // The number of duplicate frames is i % 10 + 1, so comparing i % 10 orders by it. Three
    // controllers share each count: the 25 places take the 24 with counts 10 down to 3 and one of
    // those with 2.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const uint32_t ca = (a - 0x01000000) / 0x40 % 10, cb = (b - 0x01000000) / 0x40 % 10;
        if (ca != cb) return ca > cb;
        return AuditHomeSlot(a) < AuditHomeSlot(b);
    });
    for (size_t k = 0; k < 25; ++k) {
        const uint32_t c = order[k];
        const uint32_t i = (c - 0x01000000) / 0x40;
        char name[64], first[200], second[300];
        snprintf(name, sizeof name, "ctrl@%08X [00000000 00000000 00000000]", c);
        snprintf(first, sizeof first, "[animaudit]   %-48s frames with duplicates %u, max 2 per frame, %u advances", name,
                 i % 10 + 1, 2 * (i % 10 + 1));
        // In a duplicate frame the repeating caller is tallied before the one it follows, so
        // 00500000 leads there, while the overall list begins with the caller that came first.
        snprintf(second, sizeof second,
                 "[animaudit]       callers: %08X x%u  00500000 x%u  00000000 x0  00000000 x0 | in duplicate frames: "
                 "00500000 x%u  %08X x%u  00000000 x0",
                 0x400000 + i, i % 10 + 1, i % 10 + 1, i % 10 + 1, 0x400000 + i, i % 10 + 1);
        EXPECT_EQ(lines[1 + 2 * k], first) << k;
        EXPECT_EQ(lines[2 + 2 * k], second) << k;
    }
    // listed once: a second report lists only the five left
    EXPECT_EQ(AuditReportLines(t, ReadMemory).size(), 1u + 2 * 5);
}

}  // namespace
