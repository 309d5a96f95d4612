// The host pools' and the raised capacities' site groups in-process, on the host's own code: this
// binary carries the host's layout, so SoundNucleusInitialize, the dyna-load pool's code,
// QueueSound, SoundCluster::AddResource and UpdateIntersection stand at their fixed addresses
// with their shipped bytes. A write the host refuses part-way must leave every site
// of its group as shipped, never a pool whose code disagrees with itself.
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sites.h"
#include "host_memory.h"
#include "world/caps.h"
#include "world/pools.h"

extern "C" void CapsClipRefusal();
extern "C" void CapsSoundGroupFull();
extern "C" void CapsSoundGroupStore();
extern "C" void CapsIntersectionStub();
extern "C" uint32_t g_capsIntersections[32];

namespace {

using hostmem::Bytes;

struct Site {
    uintptr_t at;
    Bytes retail;
};

Bytes Read(uintptr_t at, size_t n)
{
    Bytes b(n);
    memcpy(b.data(), reinterpret_cast<const void*>(at), n);
    return b;
}

void Write(uintptr_t at, const Bytes& b)
{
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(at), b.size(), PAGE_EXECUTE_READWRITE, &old));
    memcpy(reinterpret_cast<void*>(at), b.data(), b.size());
    VirtualProtect(reinterpret_cast<void*>(at), b.size(), old, &old);
}

struct Group {
    const char* name;
    std::function<bool()> enlarge;
    std::vector<Site> sites;
    std::function<bool()> getter;  // what the rest of the system reads of it; null: none
    const char* failedLine;        // the line of a write refused part-way (its start)
    std::vector<Bytes> enlarged;   // the sites after a whole write
};

Bytes Dword(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

// The ActionButtonManager's 19 operands, as shipped and at 512 slots: bounds 128 -> 512, the
// flags 0x808 -> 0x2008, the dword 0x888 -> 0x2208, the byte 0x88C -> 0x220C, the size 0x890 ->
// 0x2210.
void ActionSites(std::vector<Site>& sites, std::vector<Bytes>& enlarged)
{
    const uintptr_t bounds[] = {0x405ECD, 0x405F05, 0x405FE8, 0x40609F, 0x40617D, 0x4061E8, 0x406250,
                                0x406284, 0x4063C8, 0x4063F8, 0x4064BD, 0x4064E6, 0x406501};
    for (uintptr_t at : bounds) sites.push_back({at, Dword(128)}), enlarged.push_back(Dword(512));
    const struct {
        uintptr_t at;
        uint32_t retail, raised;
    } others[] = {{0x405EFB, 0x808, 0x2008}, {0x405EE8, 0x888, 0x2208}, {0x405EE1, 0x88C, 0x220C},
                  {0x40639D, 0x88C, 0x220C}, {0x404E55, 0x88C, 0x220C}, {0x4060E7, 0x890, 0x2210}};
    for (const auto& o : others) sites.push_back({o.at, Dword(o.retail)}), enlarged.push_back(Dword(o.raised));
}

// A jump or call of `length` bytes at `at` to `to`, NOPs after it.
Bytes Rel32(uint8_t opcode, uintptr_t at, void (*to)(), size_t length, uint8_t prefix = 0)
{
    Bytes b;
    if (prefix) b.push_back(prefix);
    b.push_back(opcode);
    const uint32_t rel = reinterpret_cast<uintptr_t>(to) - (at + b.size() + 4);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(rel >> (8 * i)));
    b.resize(length, 0x90);
    return b;
}

// The raised capacities of two sites each, one at a time: the other tables' keys leave them,
// and the RenderManager already there keeps the deletion list out.
bool InstallCapsWith(int clipSounds, int soundGroupWatch, int intersections)
{
    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nbreakable_zone_names=10\ntrigger_volume_guard=0\ncoin_pool=200\n"
                     "clip_sound_limit=" +
                     std::to_string(clipSounds) + "\nsound_group_watch=" + std::to_string(soundGroupWatch) +
                     "\nintersection_updates=" + std::to_string(intersections) + "\n");
    auto* renderManager = reinterpret_cast<uint32_t*>(0x6C87B4);
    *renderManager = 0x6C87B4;
    InstallCaps();
    const bool late = InstallCapsLate();
    *renderManager = 0;
    return late;
}

std::vector<Group> Groups()
{
    Group action{"action buttons", [] { return EnlargeActionButtonManager(512); }, {}, nullptr,
                 "[abm] a write failed at ", {}};
    ActionSites(action.sites, action.enlarged);
    action.getter = [] { return GetActionSlotCapacity() == 512; };
    // The deletion list alone of the capacities: the other tables' keys leave them.
    Group deletions{"entity deletion list",
                    [] {
                        hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nclip_sound_limit=25\nbreakable_zone_names=10\n"
                                         "trigger_volume_guard=0\nsound_group_watch=0\ncoin_pool=200\n");
                        InstallCaps();
                        return GetDeletionListSize() == 30000;
                    },
                    {{0x4AA1F3, Dword(5000)}, {0x4AA1FE, Dword(5000)}},
                    [] { return GetDeletionListSize() == 30000; },
                    "[caps] entity deletion list: a write failed - both sites put back",
                    {Dword(30000), Dword(30000)}};
    // The coin pool alone: the RenderManager already there keeps the deletion list out of it.
    Group coins{"coin pool",
                [] {
                    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nclip_sound_limit=25\nbreakable_zone_names=10\n"
                                     "trigger_volume_guard=0\nsound_group_watch=0\ncoin_pool=500\n");
                    auto* renderManager = reinterpret_cast<uint32_t*>(0x6C87B4);
                    *renderManager = 0x6C87B4;
                    InstallCaps();
                    *renderManager = 0;
                    return GetCoinPoolSize() == 500;
                },
                {},
                [] { return GetCoinPoolSize() == 500; },
                "[caps] coin pool: a write failed - all ten sites put back, the pool stays at 200.",
                {}};
    // 500 coins: 500, 22000 bytes, 22132 for the bound 132 bytes further
    const struct {
        uintptr_t at;
        Bytes retail, raised;
    } coinSites[] = {
        {0x505472, {0x68, 0x60, 0x22, 0x00, 0x00}, {0x68, 0xF0, 0x55, 0x00, 0x00}},
        {0x505489, {0xBA, 0xC8, 0x00, 0x00, 0x00}, {0xBA, 0xF4, 0x01, 0x00, 0x00}},
        {0x505550, {0x66, 0x81, 0x7E, 0x20, 0xC8, 0x00}, {0x66, 0x81, 0x7E, 0x20, 0xF4, 0x01}},
        {0x505570, {0xBD, 0xC8, 0x00, 0x00, 0x00}, {0xBD, 0xF4, 0x01, 0x00, 0x00}},
        {0x505A39, {0x81, 0xFD, 0x60, 0x22, 0x00, 0x00}, {0x81, 0xFD, 0xF0, 0x55, 0x00, 0x00}},
        {0x505DAA, {0x81, 0xFF, 0x60, 0x22, 0x00, 0x00}, {0x81, 0xFF, 0xF0, 0x55, 0x00, 0x00}},
        {0x5062D2, {0x81, 0xFA, 0xE4, 0x22, 0x00, 0x00}, {0x81, 0xFA, 0x74, 0x56, 0x00, 0x00}},
        {0x5064C9, {0x3D, 0x60, 0x22, 0x00, 0x00}, {0x3D, 0xF0, 0x55, 0x00, 0x00}},
        {0x5064E7, {0x68, 0xC8, 0x00, 0x00, 0x00}, {0x68, 0xF4, 0x01, 0x00, 0x00}},
        {0x506953, {0x81, 0xFE, 0x60, 0x22, 0x00, 0x00}, {0x81, 0xFE, 0xF0, 0x55, 0x00, 0x00}},
    };
    for (const auto& c : coinSites) coins.sites.push_back({c.at, c.retail}), coins.enlarged.push_back(c.raised);
    // QueueSound's gate at 40: the compare's byte operand, then the jae to the refusal stub.
    Group clip{"clip gate",
               [] {
                   InstallCapsWith(40, 0, 5);
                   return IsClipGateRaised();
               },
               {{0x4C0F38, {0x19}}, {0x4C0F39, {0x0F, 0x83, 0x81, 0x00, 0x00, 0x00}}},
               IsClipGateRaised,
               "[caps] QueueSound's clip gate could not be written - both sites put back, it stays at 25.",
               {{0x28}, Rel32(0x83, 0x4C0F39, CapsClipRefusal, 6, 0x0F)}};
    // SoundCluster::AddResource's full check and store.
    Group groups{"sound-group watch",
                 [] {
                     InstallCapsWith(25, 1, 5);
                     return IsSoundGroupWatchOn();
                 },
                 {{0x4C1300, {0x83, 0xF9, 0x50, 0x7C, 0xF2, 0xC2, 0x04, 0x00}},
                  {0x4C1308, {0x8B, 0x44, 0x24, 0x04, 0x89, 0x44, 0x8E, 0x14}}},
                 IsSoundGroupWatchOn,
                 "[caps] SoundCluster::AddResource could not be written - both sites put back",
                 {Rel32(0xE9, 0x4C1300, CapsSoundGroupFull, 8), Rel32(0xE9, 0x4C1308, CapsSoundGroupStore, 8)}};
    // UpdateIntersection at 16: the list register to the program's list, then the add's jump.
    const uint32_t list = reinterpret_cast<uint32_t>(g_capsIntersections);
    Group intersections{"intersection list",
                        [] { return InstallCapsWith(25, 0, 16); },
                        {{0x501327, {0x8D, 0x53, 0x44, 0x8D, 0x9B, 0x00, 0x00, 0x00, 0x00}},
                         {0x50133E, {0x83, 0xFF, 0x05, 0x7D, 0x0D}}},
                        IsIntersectionCapOn,
                        "[caps] intersections: up to 16 updated per frame (the game ships 5, one list entry per traffic "
                        "car is the most it can need) - INSTALL FAILED.",
                        {{0xBA, static_cast<uint8_t>(list), static_cast<uint8_t>(list >> 8), static_cast<uint8_t>(list >> 16),
                          static_cast<uint8_t>(list >> 24), 0x90, 0x90, 0x90, 0x90},
                         Rel32(0xE9, 0x50133E, CapsIntersectionStub, 5)}};
    return {
        coins,
        deletions,
        clip,
        groups,
        intersections,
        action,
        {"sound pool",
         [] { return EnlargeSoundPool(16); },
         {{0x4C5C54, {0x69, 0xC0, 0x00, 0xD0, 0x58, 0x00}}, {0x4C5C5F, {0xC7, 0x44, 0x24, 0x10, 0xAA, 0x00, 0x00, 0x00}}},
         nullptr,
         "[sndpool] sound memory pool: a write failed - both sites put back",
         // 16 MiB and 490 allocations
         {{0x69, 0xC0, 0x00, 0x00, 0x00, 0x01}, {0xC7, 0x44, 0x24, 0x10, 0xEA, 0x01, 0x00, 0x00}}},
        {"load-list pool",
         [] { return EnlargeLoadListPool(40); },
         {{0x4AB62B, {0xB9, 0x07}}, {0x4AB649, {0x07}}, {0x4AB657, {0x07}}, {0x4AB691, {0x07}}, {0x4AB72A, {0x08, 0x05, 0x00, 0x00}}},
         IsLoadListPoolEnlarged,
         "[levelload] pool-enlarge: a write failed at ",
         // 40 slots of 184 bytes: 7360
         {{0xB9, 40}, {40}, {40}, {40}, {0xC0, 0x1C, 0x00, 0x00}}},
    };
}

TEST(HostPools, AWriteRefusedPartWayPutsBackEverySiteOfItsGroup)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    for (const Group& g : Groups()) {
        SCOPED_TRACE(g.name);
        for (const Site& s : g.sites) ASSERT_TRUE(hostmem::SameBytes(Read(s.at, s.retail.size()), s.retail)) << "shipped";
        for (size_t n = 1; n <= g.sites.size(); ++n) {
            SCOPED_TRACE("write " + std::to_string(n) + " refused");
            hostmem::LogCapture log;
            FailSiteWriteForTests(static_cast<int>(n));
            const bool enlarged = g.enlarge();
            FailSiteWriteForTests(0);
            EXPECT_FALSE(enlarged);
            for (const Site& s : g.sites)
                EXPECT_TRUE(hostmem::SameBytes(Read(s.at, s.retail.size()), s.retail)) << std::hex << s.at;
            if (g.getter) {
                EXPECT_FALSE(g.getter());
            }
            EXPECT_EQ(hostmem::CountStarting(log.Lines(), g.failedLine), 1u) << g.failedLine;
        }
        // Every write allowed: the whole group changes, and is put back as shipped for the next.
        ASSERT_TRUE(g.enlarge());
        for (size_t i = 0; i < g.sites.size(); ++i) {
            EXPECT_TRUE(hostmem::SameBytes(Read(g.sites[i].at, g.enlarged[i].size()), g.enlarged[i])) << std::hex << g.sites[i].at;
            Write(g.sites[i].at, g.sites[i].retail);
        }
        if (g.getter) {
            EXPECT_TRUE(g.getter());
        }
    }
}

}  // namespace
