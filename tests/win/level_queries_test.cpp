// The level-load queries and foreign-world checks in-process. This binary carries the host's
// layout, so the LoadingManager pointer and the manager code ranges are at their fixed
// addresses in its own image, and its file on disk is the executable the code check reads.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hooks.h"
#include "core/outside.h"
#include "core/settings.h"
#include "host_memory.h"
#include "win_harness.h"
#include "world/foreign_world.h"
#include "world/levelload.h"

// A plain 32-bit slot for the manager's address. The tests put a manager in place by writing here,
// and 0 means there is none.
extern "C" uint32_t host_LoadingManager;

namespace {

// The host's LoadingManager: 200 requests of 148 bytes from +4, head, tail, loading flag.
struct alignas(4) LoadingManager {
    // The size follows from the layout: 4 + 200 * 148 = 0x73A4 is where head starts, tail is at
    // 0x73A8, the flag at 0x73AC, and padding to four bytes gives 0x73B0.
    uint8_t bytes[0x73B0] = {};
    void Put(uint32_t offset, int32_t v) { memcpy(bytes + offset, &v, 4); }
    void Head(int32_t v) { Put(0x73A4, v); }
    void Tail(int32_t v) { Put(0x73A8, v); }
    void Loading(uint8_t v) { bytes[0x73AC] = v; }
    // Copies the terminator too and checks no bounds: the slot must be under 200 and the name at
    // most 147 characters, or it spills into the next slot.
    void Entry(uint32_t slot, const std::string& name) { memcpy(bytes + 4 + slot * 148, name.c_str(), name.size() + 1); }
};

class LoadingQueries : public testing::Test {
protected:
    void SetUp() override
    {
        manager = std::make_unique<LoadingManager>();
        // Each name carries its slot number, so a description shows which slot was read.
        for (uint32_t i = 0; i < 200; ++i) manager->Entry(i, "art\\l2z" + std::to_string(i) + ".p3d");
    }
    // Runs before the fixture's members are destroyed, so the global is cleared while the manager
    // still exists.
    void TearDown() override { host_LoadingManager = 0; }
    void Behind() { host_LoadingManager = reinterpret_cast<uint32_t>(manager.get()); }
    std::string Describe(int size = 1024)
    {
        // The '#' filler makes text that was not terminated within size differ from the expected
        // string.
        std::vector<char> out(static_cast<size_t>(size) + 1, '#');
        DescribeLoadingQueue(out.data(), size);
        return out.data();
    }
    std::unique_ptr<LoadingManager> manager;
};

TEST_F(LoadingQueries, TheLoaderIsBusyWhileItLoadsOrHoldsRequests)
{
    EXPECT_FALSE(IsLoaderBusy()) << "no LoadingManager yet";
    EXPECT_EQ(Describe(), "no LoadingManager");
    // This address lies in the lowest 64 KB, which Windows programs do not get memory in, so it
    // has to be turned down like a null one.
    host_LoadingManager = 0x0000F000;
    EXPECT_FALSE(IsLoaderBusy()) << "not a plausible pointer";
    EXPECT_EQ(Describe(), "no LoadingManager");

    Behind();
    // Equal head and tail mean an empty queue, at whatever index they meet.
    manager->Head(3);
    manager->Tail(3);
    EXPECT_FALSE(IsLoaderBusy());
    manager->Loading(1);
    EXPECT_TRUE(IsLoaderBusy()) << "the flag alone is busy";
    manager->Loading(0);
    manager->Tail(4);
    EXPECT_TRUE(IsLoaderBusy());
}

TEST_F(LoadingQueries, TheDescriptionWrapsAroundTheHostsQueue)
{
    Behind();
    manager->Head(0);
    manager->Tail(2);
    // The window runs from one slot before head to three after it, wrapped at 200. Tail 2 does not
    // cut it short: slot 3 is shown as well.
    EXPECT_EQ(Describe(), "head 0 tail 2 loading 0; [199] 'art\\l2z199.p3d' [0 = head] 'art\\l2z0.p3d' [1] 'art\\l2z1.p3d' "
                          "[2] 'art\\l2z2.p3d' [3] 'art\\l2z3.p3d'");
    // indices outside the queue, as a corrupt manager would hold them
    manager->Head(401);
    manager->Tail(-7);
    manager->Loading(1);
    // The indices are printed raw while the slots are wrapped: 401 % 200 is 1, so the window is 0
    // to 4.
    EXPECT_EQ(Describe(), "head 401 tail -7 loading 1; [0] 'art\\l2z0.p3d' [1 = head] 'art\\l2z1.p3d' [2] 'art\\l2z2.p3d' "
                          "[3] 'art\\l2z3.p3d' [4] 'art\\l2z4.p3d'");
    manager->Head(-1);
    // A negative head has to wrap upwards, -1 to slot 199, where a plain C++ remainder would stay
    // at -1. Only the start of the text is compared.
    EXPECT_EQ(Describe().rfind("head -1 tail -7 loading 1; [198] 'art\\l2z198.p3d' [199 = head] 'art\\l2z199.p3d' [0] ", 0), 0u);

    // nothing for a buffer of no size; a small one holds what fits
    char untouched[4] = {'a', 'b', 'c', '\0'};
    DescribeLoadingQueue(untouched, 0);
    EXPECT_STREQ(untouched, "abc");
    DescribeLoadingQueue(nullptr, 100);
    // Twelve bytes hold eleven characters and the terminator.
    EXPECT_EQ(Describe(12), "head -1 tai");
}

TEST_F(LoadingQueries, AManagerThatIsGoneReadsAsUnreadable)
{
    // The address passes the plausibility check, so the answer is "queue unreadable" and not "no
    // LoadingManager": it is the read itself that has to fail without a crash.
    hostmem::UnreadableRegion gone(hostmem::Unreadable::Freed);
    host_LoadingManager = static_cast<uint32_t>(gone.Address());
    EXPECT_EQ(Describe(), "queue unreadable");
    EXPECT_FALSE(IsLoaderBusy());
}

// Host code changed by someone else: in place, not through the hook engine.
void ChangeByAnotherMod(uintptr_t at, uint8_t value)
{
    DWORD old = 0;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(at), 1, PAGE_EXECUTE_READWRITE, &old));
    *reinterpret_cast<volatile uint8_t*>(at) = value;
    // VirtualProtect needs somewhere to store the previous protection even when it is of no
    // interest, hence old again.
    VirtualProtect(reinterpret_cast<void*>(at), 1, old, &old);
}

void Detour() {}

TEST(CodeCheck, TheManagerRangesAsShippedDifferNowhere)
{
    for (uintptr_t start : {0x502000u, 0x4FF800u, 0x4D9E00u}) EXPECT_EQ(FindFirstCodeDifference(start, start + 0x1800), 0u);
    EXPECT_EQ(FindFirstCodeDifference(0x401000, 0x5F3000), 0u) << "the whole host code";
}

// The entity-cost span hooks go into these ranges on the first frame, which may come before
// the check: the bytes we wrote are ours, not another mod's.
TEST(CodeCheck, OurOwnHooksAndPatchesInARangeAreLeftOut)
{
    const uintptr_t site = 0x4DB630;  // VehicleCentral's range
    const auto* shipped = reinterpret_cast<const uint8_t*>(site);
    // Copied before the install, which takes these bytes as the ones it expects to find at the
    // site.
    std::vector<uint8_t> expected(shipped, shipped + 7);
    ASSERT_TRUE(InstallInlineHook(site, reinterpret_cast<void*>(&Detour), 7, expected.data(), 7, nullptr));
    // 0xE9 is the opcode of a near jump. Seeing it proves the code did change, so the 0 below
    // comes from leaving our bytes out.
    ASSERT_EQ(*reinterpret_cast<const uint8_t*>(site), 0xE9);
    EXPECT_EQ(FindFirstCodeDifference(0x4D9E00, 0x4DBC00), 0u) << "our hook is not another mod's code";

    const uintptr_t patched = 0x5028C0;  // PedestrianManager's
    const uint8_t nop = 0x90;
    ASSERT_TRUE(WriteHostCode(patched, &nop, 1));
    EXPECT_EQ(FindFirstCodeDifference(0x502000, 0x504200), 0u);

    // another mod's byte after ours is found, and so is one before it
    const uint8_t later = *reinterpret_cast<const uint8_t*>(0x4DB700);
    // XOR with 0xFF flips every bit, so the new byte differs whatever was there.
    ChangeByAnotherMod(0x4DB700, static_cast<uint8_t>(later ^ 0xFF));
    EXPECT_EQ(FindFirstCodeDifference(0x4D9E00, 0x4DBC00), 0x4DB700u);
    const uint8_t earlier = *reinterpret_cast<const uint8_t*>(0x4DA000);
    ChangeByAnotherMod(0x4DA000, static_cast<uint8_t>(earlier ^ 0xFF));
    // With two foreign bytes in the range, the lower address is the answer.
    EXPECT_EQ(FindFirstCodeDifference(0x4D9E00, 0x4DBC00), 0x4DA000u);
    // This range starts one byte into our seven-byte hook, whose remaining bytes must still count
    // as ours, and it leaves out 0x4DA000.
    EXPECT_EQ(FindFirstCodeDifference(0x4DB631, 0x4DBC00), 0x4DB700u);
    ChangeByAnotherMod(0x4DA000, earlier);
    ChangeByAnotherMod(0x4DB700, later);
    EXPECT_EQ(FindFirstCodeDifference(0x4D9E00, 0x4DBC00), 0u);
}

// Keeps the trailing backslash, so a file name can be appended directly. If the path can't be
// read, n is 0 and the result is empty.
std::string OwnFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    return std::string(path, n);
}

TEST(WorldOwner, TheWorldLineIsLoggedOnTheFirstAnswerAndWhenItChanges)
{
    ASSERT_TRUE(harness::WriteFile(OwnFolder() + "veltra.ini", "[debug]\ntraffic_conflict_seen=1\n"));
    LoadSettings();
    ASSERT_EQ(GetSettings()->debug_traffic_conflict_seen, 1);
    // The probe's outcome below depends on this module not being loaded in the test process.
    ASSERT_EQ(GetModuleHandleA(outside::kHacksModule), nullptr);

    // Capturing starts after the settings are loaded, so only lines from the checks below are
    // compared.
    hostmem::LogCapture log;
    EXPECT_TRUE(IsForeignWorld()) << "the flag from the last launch";
    EXPECT_TRUE(IsForeignWorld());
    ProbeForeignWorld();
    EXPECT_FALSE(IsForeignWorldAtStartup()) << "no launcher: the probe cleared the flag";
    EXPECT_FALSE(IsPedCodeForeign());
    EXPECT_FALSE(IsTrafficCodeForeign());
    EXPECT_FALSE(IsForeignWorld());
    EXPECT_FALSE(IsForeignWorld());
    // Clearing the remembered flag changes the answer but does not settle the verdict, which stays
    // 0.
    EXPECT_FALSE(IsWorldVerdictSettled());
    EXPECT_EQ(GetWorldVerdict(), 0);
    const std::vector<std::string> expected = {
        "[world] ANOTHER MOD OWNS THIS WORLD (flag from last launch). Features keyed to retail entity names, UIDs and zone "
        "file names STAND DOWN: pin_zones, pin_entities, zone_gate_widen.",
        "drawdist: early probe - no Dravik' launcher in this process, so no map mod can be loaded: the remembered "
        "traffic_conflict_seen is ignored this session (the 5-second read clears it).",
        "[world] retail map (flag from last launch). Features keyed to retail entity names, UIDs and zone file names are "
        "active: pin_zones, pin_entities, zone_gate_widen.",
    };
    // The whole log is compared, so repeated calls with an unchanged answer must add no line.
    EXPECT_EQ(log.Lines(), expected);
}

}  // namespace
