// The crash-sound and prompt traces' rules on a fake host memory: the object descriptions (the
// class name through the type information, a Vehicle's name, place and locomotion), the return
// addresses found on a synthetic stack, and the 40-car verdict table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/recorders_core.h"
#include "fake_host_memory.h"

namespace {

using FakeHost = FakeHostMemory;

// An object with a method table whose type information names `name`.
void Typed(FakeHost& h, uint32_t object, uint32_t vtable, uint32_t locator, uint32_t type, const char* name)
{
    h.Dword(object, vtable);
    h.Dword(vtable - 4, locator);
    h.Dword(locator + 12, type);
    h.Text(type + 8, name);
}

TEST(DescribeHostObject, NamesTheClassAndUidAndAVehiclesNamePlaceAndLoco)
{
    FakeHost h;
    Typed(h, 0x01000000, 0x605000, 0x620000, 0x650000, ".?AVCharacter@@");
    h.Dword(0x01000008, 0x00000022);
    h.Dword(0x0100000C, 0x00000011);
    EXPECT_EQ(DescribeHostObject(0x01000000, h.Reader()), "01000000 .?AVCharacter@@ uid 0000001100000022");

    Typed(h, 0x02000000, kRecordersVehicleVtable, 0x620100, 0x650100, ".?AVVehicle@@");
    h.Dword(0x02000008, 1);
    h.Dword(0x0200000C, 2);
    h.Dword(0x02000000 + 248, 0x03000000);
    h.Text(0x03000000, "famil");
    h.Float(0x02000000 + 232, 101.25f);
    h.Float(0x02000000 + 236, 2.0f);
    h.Float(0x02000000 + 240, -7.56f);
    h.Dword(0x02000000 + 388, 3);
    EXPECT_EQ(DescribeHostObject(0x02000000, h.Reader()),
              "02000000 .?AVVehicle@@ uid 0000000200000001 car \"famil\" at (101.2, 2.0, -7.6) loco 3");
}

TEST(DescribeHostObject, NullsUnreadablesAndStepsOutsideTheImageGiveEmptyFields)
{
    FakeHost h;
    for (uint32_t p : {0u, 1u, 0xFFFFu}) EXPECT_EQ(DescribeHostObject(p, h.Reader()), "(none)") << p;
    // 0x10000 is the first address described.
    EXPECT_EQ(DescribeHostObject(0x10000, h.Reader()), "00010000  uid 0000000000000000");
    // A method table outside the image: no name read through it.
    Typed(h, 0x01000000, 0x01800000, 0x620000, 0x650000, "Hidden");
    EXPECT_EQ(DescribeHostObject(0x01000000, h.Reader()), "01000000  uid 0000000000000000");
    // A type descriptor outside the image.
    Typed(h, 0x01100000, 0x605000, 0x620000, 0x700000, "Hidden");
    EXPECT_EQ(DescribeHostObject(0x01100000, h.Reader()), "01100000  uid 0000000000000000");
    // A name of 60 printable characters: its first 47.
    const std::string longName(60, 'N');
    Typed(h, 0x01200000, 0x606000, 0x621000, 0x651000, longName.c_str());
    EXPECT_EQ(DescribeHostObject(0x01200000, h.Reader()), "01200000 " + std::string(47, 'N') + " uid 0000000000000000");
    // A car's name of 30 characters: its first 23; an unreadable name pointer: empty.
    h.Dword(0x01300000, kRecordersVehicleVtable);
    h.Dword(0x01300000 + 248, 0x03100000);
    h.Text(0x03100000, "abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_EQ(DescribeHostObject(0x01300000, h.Reader()),
              "01300000  uid 0000000000000000 car \"abcdefghijklmnopqrstuvw\" at (0.0, 0.0, 0.0) loco 0");
    EXPECT_LE(DescribeHostObject(0x01300000, h.Reader()).size(), 200u);
}

TEST(FindReturnAddresses, TakesTheFirstFiveValuesInTheCodeThatFollowACall)
{
    FakeHost h;
    // Calls (E8) 5 bytes before 0x401010, 0x450000, 0x5F2FFF; not before 0x460000.
    for (uint32_t ret : {0x401010u, 0x450000u, 0x470000u, 0x480000u, 0x490000u, 0x4A0000u, 0x5F2FFFu})
        h.Put(ret - 5, "\xE8", 1);
    h.Put(0x460000 - 5, "\xE9", 1);
    h.Put(0x5F3005 - 5, "\xE8", 1);  // past the code
    const std::vector<uint32_t> stack = {0x00000005, 0x401010, 0x460000, 0x5F3005, 0x450000, 0x00650000,
                                         0x470000,   0x480000, 0x490000, 0x4A0000, 0x5F2FFF};
    uint32_t out[kPromptReturnAddresses];
    FindReturnAddresses(stack.data(), stack.size(), h.Reader(), out);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 5), (std::vector<uint32_t>{0x401010, 0x450000, 0x470000, 0x480000, 0x490000}));
    // Fewer than five: the rest 0; only the dwords given are looked at.
    FindReturnAddresses(stack.data(), 5, h.Reader(), out);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 5), (std::vector<uint32_t>{0x401010, 0x450000, 0, 0, 0}));
}

TEST(VerdictTable, AFirstVerdictIsStoredSilentlyAndOnlyChangesCount)
{
    VerdictTable t;
    EXPECT_EQ(NoteVerdict(t, 0x1000, 1), VerdictNote::Stored);
    EXPECT_EQ(NoteVerdict(t, 0x1000, 1), VerdictNote::Same);
    EXPECT_EQ(NoteVerdict(t, 0x1000, 0), VerdictNote::Changed);
    EXPECT_EQ(NoteVerdict(t, 0x1000, 0), VerdictNote::Same);
    EXPECT_EQ(NoteVerdict(t, 0x1000, 1), VerdictNote::Changed);
    // 39 more cars fill the table; the 41st has no room, however often it changes.
    for (uint32_t i = 1; i < kVerdictCars; ++i) EXPECT_EQ(NoteVerdict(t, 0x1000 + 16 * i, 0), VerdictNote::Stored) << i;
    EXPECT_EQ(NoteVerdict(t, 0x9000, 0), VerdictNote::NoRoom);
    EXPECT_EQ(NoteVerdict(t, 0x9000, 1), VerdictNote::NoRoom);
    // The cars already in keep their entries.
    EXPECT_EQ(NoteVerdict(t, 0x1000 + 16 * 39, 1), VerdictNote::Changed);
    EXPECT_EQ(NoteVerdict(t, 0x1000, 1), VerdictNote::Same);
}

}  // namespace
