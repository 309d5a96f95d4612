// The host pools' site groups in-process, on the host's own code: this binary carries the
// host's layout, so SoundNucleusInitialize and the dyna-load pool's code stand at their fixed
// addresses with their shipped bytes. A write the host refuses part-way must leave every site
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
                                         "trigger_volume_guard=0\nsound_group_watch=0\n");
                        InstallCaps();
                        return GetDeletionListSize() == 30000;
                    },
                    {{0x4AA1F3, Dword(5000)}, {0x4AA1FE, Dword(5000)}},
                    [] { return GetDeletionListSize() == 30000; },
                    "[caps] entity deletion list: a write failed - both sites put back",
                    {Dword(30000), Dword(30000)}};
    return {
        deletions,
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
