// Respawning props' and rotating signs' sites in-process, on the host's own loader, persistence
// and sign code: this binary carries the host's layout, so the sites stand at their fixed
// addresses with their shipped bytes. Every compared range of another build leaves the loader as
// it came; empty lists patch nothing but leave the signs' reseed armed; the reseed waits for the
// host's seeding and follows its rules; the jump goes in with both ARMED lines.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "gameplay/respawn.h"
#include "gameplay/respawn_core.h"
#include "host_memory.h"

extern "C" uint32_t host_SignState[2];

namespace {

using hostmem::Bytes;

// The 7 bytes the jump replaces, as shipped: cmp ax, si; mov [esp+20h], eax.
const Bytes kValueSite = {0x66, 0x3B, 0xC6, 0x89, 0x44, 0x24, 0x20};
constexpr uintptr_t kValueSiteAt = 0x4AE7AA;

using hostmem::HasLine;
using hostmem::PutCodeByte;

constexpr char kMismatch[] =
    "[respawn] AnimDynaPhysLoader persistence site does not match retail - NOT installed; smashed props stay smashed.";
constexpr char kSignsMismatch[] =
    "[respawn] set loader randomiser does not match retail - rotating signs keep retail's fixed sequence.";
constexpr char kReseedStart[] = "[respawn] rotating signs: set loader reseeded from the clock (";

// The mix the reseed line names, or false when there is none.
bool ReseedMix(const std::vector<std::string>& lines, uint32_t* mix)
{
    for (const auto& l : lines)
        if (l.rfind(kReseedStart, 0) == 0) {
            *mix = static_cast<uint32_t>(strtoul(l.c_str() + strlen(kReseedStart), nullptr, 16));
            return true;
        }
    return false;
}

TEST(RespawnSites, EveryComparedRangeOfAnotherBuildLeavesTheLoaderAsShipped)
{
    // One byte inside each range, as another build has it (put back afterwards).
    const struct {
        uintptr_t at;
        uint8_t other;
    } kOthers[] = {
        {0x4AE76F, 0x81}, {0x4AE781, 0xE9}, {0x4AE7B2, 0x8D}, {0x4AE7B6, 0x01},  // the loader's 72 bytes
        {0x4AE54D, 0x9C}, {0x4AE552, 0x80},                                      // the type buffer and the text's push
        {0x60BD7C, 'P'},  {0x60BD8B, '!'},                                       // "phonestop_Shape" and its end
        {0x50B788, 0x18}, {0x50B826, 0xFD}, {0x50B82D, 0x10},                    // the value's head and tail
        {0x50B6D1, 0x34}, {0x462671, 0x88},                                      // the two getters
        {0x50B7B6, 0x3B}, {0x50B7E4, 0xB4}, {0x50B907, 0x17},                    // the sector table, the bits
    };
    for (const auto& o : kOthers) {
        SCOPED_TRACE(testing::Message() << std::hex << o.at);
        hostmem::LoadIni("[debug]\nlog=1\n");
        hostmem::LogCapture log;
        const uint8_t was = hostmem::BytesAt(o.at, 1)[0];
        ASSERT_NE(was, o.other);
        PutCodeByte(o.at, o.other);
        InstallRespawnProps();
        PutCodeByte(o.at, was);
        EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(kValueSiteAt, kValueSite.size()), kValueSite));
        const auto lines = log.Lines();
        EXPECT_TRUE(HasLine(lines, kMismatch));
        EXPECT_EQ(hostmem::CountStarting(lines, "[respawn] ARMED"), 0u);
    }
}

TEST(RespawnSites, EmptyListsPatchNothingAndTheSignsAreStillReseededOnceAfterTheHostSeeded)
{
    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nrespawn_props=\nrespawn_props_common= ,\n");
    hostmem::LogCapture log;
    InstallRespawnProps();
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(kValueSiteAt, kValueSite.size()), kValueSite));
    // Not seeded yet: the host's own seeding would come over the top, so nothing is written.
    host_SignState[0] = host_SignState[1] = 0;
    RespawnPropsReseedSigns();
    EXPECT_EQ(host_SignState[0], 0u);
    EXPECT_EQ(host_SignState[1], 0u);
    // Seeded: reseeded from the clock, once.
    host_SignState[0] = 0x10145450;
    host_SignState[1] = 0x02200228;
    RespawnPropsReseedSigns();
    const RespawnSignState after{host_SignState[0], host_SignState[1]};
    host_SignState[0] = 0x10145450;
    RespawnPropsReseedSigns();
    EXPECT_EQ(host_SignState[0], 0x10145450u) << "the reseed runs once";
    ReportRespawnProps();
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[respawn] respawn_props and respawn_props_common are empty - off; smashed props stay "
                           "smashed as retail."));
    uint32_t mix = 0;
    ASSERT_TRUE(ReseedMix(lines, &mix));
    EXPECT_EQ(hostmem::CountStarting(lines, kReseedStart), 1u);
    // The state written is the mix seeded as the host seeds and stepped twice with its step.
    RespawnSignState want{mix & 0x55555555u, mix & 0xAAAAAAAAu};
    for (int i = 0; i < 2; ++i) {
        want.x = (want.x & 0xFFFF) * 36969u + (want.x >> 16);
        want.y = (want.y & 0xFFFF) * 18000u + (want.y >> 16);
    }
    EXPECT_EQ(after.x, want.x);
    EXPECT_EQ(after.y, want.y);
    // No list, no session line.
    EXPECT_EQ(hostmem::CountStarting(lines, "[respawn] session:"), 0u);
    EXPECT_EQ(hostmem::CountStarting(lines, "[respawn]"), 2u);
}

TEST(RespawnSites, TheSignSitesOfAnotherBuildOrTheSwitchOffLeaveTheHostsSequence)
{
    const struct {
        const char* what;
        uintptr_t at;
        uint8_t other;
        bool armed;
    } kCases[] = {
        {"the push", 0x5EED30, 0x6A, false},
        {"the generator's address", 0x5EED36, 0x84, false},
        {"ECX's load", 0x5EED35, 0xBA, false},
        {"the first mask", 0x560D44, 0x54, false},
        {"the store", 0x560D49, 0x0F, false},
        {"the second mask", 0x560D4E, 0xAB, false},
        {"the step", 0x560C2C, 0x68, false},
        // the seed itself is not compared: another build's seed is still reseeded
        {"the seed", 0x5EED31, 0x99, true},
        {"the call after it", 0x5EED3A, 0x90, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nrespawn_props=\nrespawn_props_common=\n");
        hostmem::LogCapture log;
        const uint8_t was = hostmem::BytesAt(c.at, 1)[0];
        ASSERT_NE(was, c.other);
        PutCodeByte(c.at, c.other);
        InstallRespawnProps();
        PutCodeByte(c.at, was);
        host_SignState[0] = 5;
        host_SignState[1] = 10;
        RespawnPropsReseedSigns();
        EXPECT_EQ(host_SignState[0] != 5 || host_SignState[1] != 10, c.armed);
        const auto lines = log.Lines();
        EXPECT_EQ(HasLine(lines, kSignsMismatch), !c.armed);
        EXPECT_EQ(hostmem::CountStarting(lines, kReseedStart), c.armed ? 1u : 0u);
    }
    // ECX loaded with lea instead of mov: the same load, armed.
    {
        hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nrespawn_props=\nrespawn_props_common=\n");
        hostmem::LogCapture log;
        const Bytes was = hostmem::BytesAt(0x5EED35, 6);
        const uint8_t lea[] = {0x8D, 0x0D, 0x80, 0xF1, 0x65, 0x00};
        for (size_t i = 0; i < sizeof lea; ++i) PutCodeByte(0x5EED35 + i, lea[i]);
        InstallRespawnProps();
        for (size_t i = 0; i < was.size(); ++i) PutCodeByte(0x5EED35 + i, was[i]);
        host_SignState[0] = 5;
        RespawnPropsReseedSigns();
        EXPECT_NE(host_SignState[0], 5u);
        EXPECT_FALSE(HasLine(log.Lines(), kSignsMismatch));
    }
    // Switched off: its line, nothing compared or written.
    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nrespawn_props=\nrespawn_props_common=\nrandom_sign_seed=0\n");
    hostmem::LogCapture log;
    InstallRespawnProps();
    host_SignState[0] = 5;
    host_SignState[1] = 10;
    RespawnPropsReseedSigns();
    EXPECT_EQ(host_SignState[0], 5u);
    EXPECT_EQ(host_SignState[1], 10u);
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[respawn] random_sign_seed = 0 - rotating signs follow retail's fixed sequence."));
    EXPECT_FALSE(HasLine(lines, kSignsMismatch));
}

TEST(RespawnSites, TooLongNamesAndThe41stAreToldAndARefusedWriteSaysSo)
{
    std::string many;
    for (int i = 0; i < 41; ++i) many += "p" + std::to_string(i) + "_Shape,";
    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nrespawn_props=" + std::string(64, 'x') + " " + many +
                     "\nrespawn_props_common=*_crate_Shape\n");
    hostmem::LogCapture log;
    {
        hostmem::RefusedProtection refusal(kValueSiteAt);
        ASSERT_TRUE(refusal.Active());
        InstallRespawnProps();
    }
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(kValueSiteAt, kValueSite.size()), kValueSite));
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[respawn] type name too long, ignored: " + std::string(64, 'x')));
    // the first list ends at its 41st name, and the second list's name is one more
    EXPECT_EQ(hostmem::CountStarting(lines, "[respawn] more than 40 type names in all - the rest are ignored."), 2u);
    EXPECT_TRUE(HasLine(lines, "[respawn] could not patch the persistence site (5) - NOT installed."));
    EXPECT_EQ(hostmem::CountStarting(lines, "[respawn] ARMED"), 0u);
}

TEST(RespawnSites, TheJumpGoesInWithBothArmedLines)
{
    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nrespawn_common=1\nrespawn_enabled=0\n");
    hostmem::LogCapture log;
    const Bytes before = hostmem::BytesAt(0x4AE76F, 72);
    InstallRespawnProps();
    const Bytes after = hostmem::BytesAt(0x4AE76F, 72);
    // Only the 7 bytes at 0x4AE7AA: a jump and two NOPs.
    for (size_t i = 0; i < before.size(); ++i) {
        if (i >= 0x3B && i < 0x42) continue;
        EXPECT_EQ(after[i], before[i]) << i;
    }
    EXPECT_EQ(after[0x3B], 0xE9);
    EXPECT_EQ(after[0x40], 0x90);
    EXPECT_EQ(after[0x41], 0x90);
    EXPECT_FALSE(IsRespawnPropsEnabled());
    EXPECT_TRUE(IsRespawnPropsCommonEnabled());
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[respawn] ARMED respawn_props (off) - smashed ones come back on each level load: "
                           "l1_lemonade_Shape"));
    EXPECT_TRUE(HasLine(lines, "[respawn] ARMED respawn_props_common (on) - smashed ones come back on each level load: "
                           "*_crate_Shape, *_vending_Shape"));
    EXPECT_EQ(hostmem::CountStarting(lines, "[respawn]"), 2u);
}

}  // namespace

// ---- the host's prop loader run in this process, through the jump and the stub

extern "C" void* standin_props_calls[4];
extern "C" uint32_t host_CharacterSheetManager, host_PersistenceManager;
extern "C" uint8_t host_SectorTable[82 * 4];
extern "C" void __cdecl host_AnimDynaPhysLoader(const char* type, void* loader);

namespace {

// What the host's code is handed in the stand-in's place: the prop being loaded, its sector
// opened with the index its line names, and what the loader did with it.
struct Bed {
    uint8_t manager[64] = {};
    uint8_t sheet[0x2000] = {};
    struct Record {
        uint8_t unused[0x10];
        const char* name;
    } record{};
    struct Loader {
        uint8_t unused[0x210];
        Record* record;
    } loader{};
    int sector = 0, index = 0;
    uint32_t value = 0;
    uint32_t created = 0;
};
Bed* g_bed;

uint32_t __cdecl BedIsPhonestop(const char* type, const char* phonestop)
{
    return !strcmp(type, phonestop);
}
void __cdecl BedUid(uint64_t* out, const char*)
{
    *out = 1;
}
int32_t __cdecl BedSectorKey(const uint64_t*)
{
    g_bed->manager[0] = static_cast<uint8_t>(g_bed->sector);
    const uint16_t key = static_cast<uint16_t>(0x5300 + g_bed->sector);
    memcpy(host_SectorTable + 4 * g_bed->sector, &key, 2);
    host_SectorTable[4 * g_bed->sector + 2] = static_cast<uint8_t>(g_bed->index);
    return key;
}
void __cdecl BedLoaded(const char*, uint32_t value, uint32_t created)
{
    g_bed->value = value & 0xFFFF;
    g_bed->created = created;
}

uint8_t& Bits(int sector, int index)
{
    return g_bed->sheet[0x16C4 + sector * 16 + index / 8];
}
void Smash(int sector, int index)
{
    Bits(sector, index) &= static_cast<uint8_t>(~(1u << (index % 8)));
}
bool Present(int sector, int index)
{
    return (Bits(sector, index) >> (index % 8)) & 1;
}

// One prop through the host's loader: created or skipped.
bool Load(const char* type, int sector, int index)
{
    g_bed->sector = sector;
    g_bed->index = index;
    g_bed->record.name = type;
    host_AnimDynaPhysLoader(type, &g_bed->loader);
    return g_bed->created != 0;
}

void OpenBed(Bed& bed)
{
    g_bed = &bed;
    bed.loader.record = &bed.record;
    memset(bed.sheet + 0x16C4, 0xFF, 82 * 16);
    host_CharacterSheetManager = reinterpret_cast<uint32_t>(bed.sheet);
    host_PersistenceManager = reinterpret_cast<uint32_t>(bed.manager);
    standin_props_calls[0] = reinterpret_cast<void*>(BedIsPhonestop);
    standin_props_calls[1] = reinterpret_cast<void*>(BedUid);
    standin_props_calls[2] = reinterpret_cast<void*>(BedSectorKey);
    standin_props_calls[3] = reinterpret_cast<void*>(BedLoaded);
}

// No zone file was loaded here, so the level stays 0: a load starts only when it is told.
TEST(RespawnLoader, EachToldLoadBringsAPropBackOnceAndBothSwitchesActAtOnce)
{
    static Bed bed;
    OpenBed(bed);
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    // as shipped: the smashed stand is skipped
    Smash(3, 5);
    Smash(3, 6);
    EXPECT_FALSE(Load("l1_lemonade_Shape", 3, 5));
    EXPECT_EQ(bed.value, 0xFFFEu);
    InstallRespawnProps();
    // told load 1: back, its value that of a standing prop, its bit set; not twice in one load
    RespawnPropsNoteLevelLoad();
    EXPECT_TRUE(Load("l1_lemonade_Shape", 3, 5));
    EXPECT_EQ(bed.value, 0x0305u);
    EXPECT_TRUE(Present(3, 5));
    Smash(3, 5);
    EXPECT_FALSE(Load("l1_lemonade_Shape", 3, 5)) << "smashed again during this load";
    // the crates' list is off: it stays smashed; an unlisted type too
    EXPECT_FALSE(Load("l1_crate_Shape", 3, 6));
    // told load 2, the same level: back again
    RespawnPropsNoteLevelLoad();
    EXPECT_TRUE(Load("l1_lemonade_Shape", 3, 5));
    // switched off: smashed ones stay smashed from the next prop on; on again at the next load
    SetRespawnPropsEnabled(false);
    SetRespawnPropsCommonEnabled(true);
    RespawnPropsNoteLevelLoad();
    Smash(3, 5);
    EXPECT_FALSE(Load("l1_lemonade_Shape", 3, 5));
    EXPECT_TRUE(Load("l1_crate_Shape", 3, 6));
    EXPECT_EQ(bed.value, 0x0306u);
    SetRespawnPropsEnabled(true);
    RespawnPropsNoteLevelLoad();
    EXPECT_TRUE(Load("l1_lemonade_Shape", 3, 5));
    ReportRespawnProps();
    const auto lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[respawn] l1_lemonade_Shape (sector 3, #5): smashed in the save - back for this level load."),
              3);
    EXPECT_TRUE(HasLine(lines, "[respawn] l1_crate_Shape (sector 3, #6): smashed in the save - back for this level load."));
    EXPECT_TRUE(HasLine(lines, "[respawn] session: 4 listed prop(s) brought back from a smashed save state over 4 level "
                           "load(s)."));
}

TEST(RespawnLoader, ThirtyLinesAtMostAndTheCountGoesOn)
{
    static Bed bed;
    OpenBed(bed);
    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nrespawn_props=*\n");
    hostmem::LogCapture log;
    InstallRespawnProps();
    RespawnPropsNoteLevelLoad();
    for (int i = 0; i < 35; ++i) {
        Smash(40, i);
        EXPECT_TRUE(Load("any_Shape", 40, i)) << i;
    }
    // the last sector's last object, and one past it
    Smash(81, 127);
    EXPECT_TRUE(Load("any_Shape", 81, 127));
    EXPECT_EQ(bed.value, 81u * 256 + 127);
    ReportRespawnProps();
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[respawn] any_Shape (sector "), 30u);
    EXPECT_TRUE(HasLine(lines, "[respawn] any_Shape (sector 40, #29): smashed in the save - back for this level load."));
    EXPECT_TRUE(HasLine(lines, "[respawn] session: 36 listed prop(s) brought back from a smashed save state over 1 level "
                           "load(s)."));
}

}  // namespace
