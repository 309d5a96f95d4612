// The loading queue's move in-process, on the host's own queue code: this binary carries the
// host's layout, so the LoadingManager's functions stand at their fixed addresses with their
// shipped bytes, and a manager behind the host's pointer is moved by TickCaps as the game's is.
// Each test is a process of its own: the move is attempted once in a process.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sites.h"
#include "host_memory.h"
#include "world/caps.h"
#include "world/levelload.h"

extern "C" uint32_t host_LoadingManager;
extern "C" uint8_t host_LoadingManager_QueueRequest[], host_LoadingManager_TakeNext[];
extern "C" char host_ZoneName[128];

namespace {

using hostmem::Bytes;

// The queue code's 16 entry sites (imul reg, reg, 148) and 6 divisors (the dword 200, then F7).
constexpr uintptr_t kEntrySites[] = {0x43E3CF, 0x43E3EC, 0x43E3FB, 0x43E435, 0x43E462, 0x43E475, 0x43E491, 0x43E4A8,
                                     0x43E4C0, 0x43E4E9, 0x43E696, 0x43E6B0, 0x43E6FC, 0x43E70F, 0x43E743, 0x43E854};
constexpr uintptr_t kCountSites[] = {0x43E3D8, 0x43E42F, 0x43E525, 0x43E586, 0x43E67C, 0x43E866};

std::vector<Bytes> QueueCode()
{
    std::vector<Bytes> sites;
    for (uintptr_t at : kEntrySites) {
        const auto* p = reinterpret_cast<const uint8_t*>(at);
        sites.emplace_back(p, p + 6);
    }
    for (uintptr_t at : kCountSites) {
        const auto* p = reinterpret_cast<const uint8_t*>(at);
        sites.emplace_back(p, p + 5);
    }
    return sites;
}

bool Shipped(const std::vector<Bytes>& sites)
{
    for (size_t i = 0; i < sites.size(); ++i) {
        const Bytes& b = sites[i];
        const bool ok = i < 16 ? b[0] == 0x69 && b[2] == 0x94 && b[3] == 0 && b[4] == 0 && b[5] == 0
                               : b == Bytes{0xC8, 0x00, 0x00, 0x00, 0xF7};
        if (!ok) return false;
    }
    return true;
}

// The host's LoadingManager where the game's heap puts it, above the image, behind its pointer.
struct Manager {
    Manager()
        : at(static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x73B0, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE)))
    {
        host_LoadingManager = reinterpret_cast<uint32_t>(at);
    }
    ~Manager()
    {
        host_LoadingManager = 0;
        VirtualFree(at, 0, MEM_RELEASE);
    }
    uintptr_t Address() const { return reinterpret_cast<uintptr_t>(at); }
    void Ring(int32_t head, int32_t tail)
    {
        memcpy(at + 0x73A4, &head, 4);
        memcpy(at + 0x73A8, &tail, 4);
    }
    // Through the host's code.
    bool Queue(const std::string& name)
    {
        using Fn = uint32_t(__thiscall*)(void*, const char*);
        return reinterpret_cast<Fn>(host_LoadingManager_QueueRequest)(at, name.c_str()) != 0;
    }
    uint32_t Take()
    {
        using Fn = uint32_t(__thiscall*)(void*);
        return reinterpret_cast<Fn>(host_LoadingManager_TakeNext)(at);
    }
    bool OwnEntriesUntouched() const
    {
        for (size_t i = 4; i < 0x73A4; ++i)
            if (at[i]) return false;
        return true;
    }
    uint8_t* at;
};

std::string Describe()
{
    char out[1024];
    DescribeLoadingQueue(out, sizeof out);
    return out;
}

std::string Name(int i)
{
    return "art\\l3z" + std::to_string(i) + ".p3d";
}

TEST(LoadingQueueMove, TheMovedRingIsTheOneTheHostsCodeAndTheDescriptionUse)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    ASSERT_TRUE(Shipped(QueueCode()));
    Manager m;
    Manager other;
    host_LoadingManager = reinterpret_cast<uint32_t>(m.at);
    hostmem::LogCapture log;
    EXPECT_EQ(GetLoadingQueueCapacity(), 200u);
    EXPECT_EQ(GetLoadingQueueEntries(m.Address()), m.Address() + 4) << "not moved yet";
    TickCaps();
    EXPECT_TRUE(Shipped(QueueCode())) << "the feature not installed";
    InstallCaps();
    for (int frame = 0; frame < 3; ++frame) TickCaps();
    EXPECT_FALSE(Shipped(QueueCode()));
    EXPECT_EQ(GetLoadingQueueCapacity(), 256u);
    const uintptr_t moved = GetLoadingQueueEntries(m.Address());
    EXPECT_NE(moved, m.Address() + 4);
    EXPECT_EQ(GetLoadingQueueEntries(other.Address()), other.Address() + 4) << "another manager's queue did not move";

    // Five requests from slot 254 of the 256: round the end of the ring, past the game's 200.
    m.Ring(254, 254);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(m.Queue(Name(i))) << i;
    EXPECT_EQ(Describe(), "head 254 tail 3 loading 0; [253] '' [254 = head] 'art\\l3z0.p3d' [255] 'art\\l3z1.p3d' [0] "
                          "'art\\l3z2.p3d' [1] 'art\\l3z3.p3d'");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(moved + 255 * 148)), Name(1));
    EXPECT_TRUE(m.OwnEntriesUntouched()) << "the host's code wrote only to the moved ring";
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(m.Take(), 1u) << i;
        EXPECT_EQ(std::string(host_ZoneName), Name(i));
    }
    EXPECT_EQ(m.Take(), 0u) << "empty";

    // A full ring of 256 holds 255.
    m.Ring(0, 0);
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(m.Queue(Name(i))) << i;
    EXPECT_FALSE(m.Queue(Name(255)));
    EXPECT_TRUE(m.OwnEntriesUntouched());
    EXPECT_EQ(hostmem::CountStarting(log.Lines(), "[caps] loading queue: 256 requests can wait"), 1u);
}

// A write the host refuses part-way through the 22 sites: every site written is put back, the
// queue stays the game's own, the move is not tried again, and the host's code still serves the
// game's 200 from its own array.
class LoadingQueueWriteRefused : public testing::TestWithParam<int> {};

TEST_P(LoadingQueueWriteRefused, EverySiteIsPutBackAndTheQueueStaysTheGames)
{
    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nloading_queue=512\n");
    const std::vector<Bytes> shipped = QueueCode();
    ASSERT_TRUE(Shipped(shipped));
    Manager m;
    hostmem::LogCapture log;
    InstallCaps();
    FailSiteWriteForTests(GetParam());
    TickCaps();
    FailSiteWriteForTests(0);
    const std::vector<Bytes> after = QueueCode();
    for (size_t i = 0; i < shipped.size(); ++i) EXPECT_TRUE(hostmem::SameBytes(after[i], shipped[i])) << "site " << i;
    EXPECT_EQ(GetLoadingQueueCapacity(), 200u);
    EXPECT_EQ(GetLoadingQueueEntries(m.Address()), m.Address() + 4);
    for (int frame = 0; frame < 3; ++frame) TickCaps();
    EXPECT_EQ(QueueCode(), shipped) << "attempted once";

    for (int i = 0; i < 199; ++i) ASSERT_TRUE(m.Queue(Name(i))) << i;
    EXPECT_FALSE(m.Queue(Name(199))) << "the game's ring of 200 is full";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.at + 4 + 198 * 148)), Name(198));
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[caps] loading queue: a write failed - all 22 sites put back, the queue stays at "
                                            "200."),
              1u);
    EXPECT_EQ(hostmem::CountStarting(lines, "[caps] loading queue"), 1u);
}

// The first and the last entry site, the first and the last divisor, and one between.
INSTANTIATE_TEST_SUITE_P(Writes, LoadingQueueWriteRefused, testing::Values(1, 9, 16, 17, 22));

}  // namespace
