// The traffic and pedestrian installers in-process, on the host's own code at its fixed
// addresses in this binary's image: a site that cannot be made writable puts back what was
// written before it; the revert puts each replaced function's entry back in one store while the
// thread runs into it; the pool is never moved under a live PedestrianManager. And the traffic
// queries without a level, the Ped Density setters and the pedestrian queries; and the Traffic
// row's Off on a manager that drives.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hooks.h"
#include "core/paths.h"
#include "core/settings.h"
#include "host_memory.h"
#include "population/peds.h"
#include "population/traffic.h"
#include "population/traffic_presets.h"
#include "population/traffic_spawn.h"
#include "win_harness.h"

extern "C" uint32_t host_PedestrianManager;
extern "C" uint32_t host_TrafficManager;
extern "C" uint32_t host_GameFlow;

namespace {

using hostmem::Bytes;

Bytes HostBytes(uintptr_t at, size_t n)
{
    return Bytes(reinterpret_cast<const uint8_t*>(at), reinterpret_cast<const uint8_t*>(at) + n);
}

void LoadIni(const std::string& debug)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    ASSERT_TRUE(harness::WriteFile(path, "[debug]\n" + debug));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    LoadSettings();
}

// ---- memory that cannot be made writable: this binary's calls of VirtualProtect go through its
// import slot, which for the test answers for one span as a read-only section view does.
// The same slot also tells a test of each span about to be made writable, before it is: the
// moment another thread of the host could do something between two writes.
using VirtualProtectFn = BOOL(WINAPI*)(LPVOID, SIZE_T, DWORD, PDWORD);
VirtualProtectFn g_realVirtualProtect;
uintptr_t g_refusedFrom, g_refusedTo;
void (*g_beforeWrite)(uintptr_t at, size_t size);
uintptr_t g_importSlot;

BOOL WINAPI RefusingVirtualProtect(LPVOID address, SIZE_T size, DWORD protect, PDWORD old)
{
    const auto start = reinterpret_cast<uintptr_t>(address);
    const bool writable = protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_WRITECOPY);
    if (writable && g_beforeWrite) g_beforeWrite(start, size);
    if (writable && start < g_refusedTo && start + size > g_refusedFrom) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return g_realVirtualProtect(address, size, protect, old);
}

uintptr_t ImportSlot(const char* dll, const char* function)
{
    const auto base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + static_cast<uint32_t>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll)) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
        for (uint32_t i = 0; names[i].u1.AddressOfData; ++i) {
            if (names[i].u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            if (!strcmp(reinterpret_cast<const char*>(byName->Name), function)) return base + d->FirstThunk + 4 * i;
        }
    }
    return 0;
}

class Unwritable {
public:
    Unwritable(uintptr_t from, uintptr_t to, void (*beforeWrite)(uintptr_t, size_t) = nullptr)
    {
        g_refusedFrom = from, g_refusedTo = to;
        g_beforeWrite = beforeWrite;
        g_importSlot = ImportSlot("kernel32.dll", "VirtualProtect");
        EXPECT_NE(g_importSlot, 0u);
        g_realVirtualProtect = *reinterpret_cast<VirtualProtectFn*>(g_importSlot);
        EXPECT_TRUE(PatchImportSlot(g_importSlot, reinterpret_cast<const void*>(&RefusingVirtualProtect)));
    }
    ~Unwritable()
    {
        PatchImportSlot(g_importSlot, reinterpret_cast<const void*>(g_realVirtualProtect));
        g_beforeWrite = nullptr;
    }
};

// Every write watched, none refused.
class WritesWatched : public Unwritable {
public:
    explicit WritesWatched(void (*beforeWrite)(uintptr_t, size_t)) : Unwritable(0, 0, beforeWrite) {}
};

// The bytes of every site of a group, to compare before and after.
struct Span {
    uintptr_t at;
    size_t length;
};
std::vector<Bytes> Snapshot(const std::vector<Span>& spans)
{
    std::vector<Bytes> out;
    for (const Span& s : spans) out.push_back(HostBytes(s.at, s.length));
    return out;
}

// Every span holds the bytes it held before.
void ExpectAsBefore(const std::vector<Span>& spans, const std::vector<Bytes>& before)
{
    const auto after = Snapshot(spans);
    for (size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(hostmem::SameBytes(after[i], before[i])) << std::hex << spans[i].at;
}

const std::vector<Span> kTrafficSpans = {
    {0x4FFB68, 6}, {0x4FFBDA, 5}, {0x4FFC42, 6}, {0x50063C, 5}, {0x500759, 6}, {0x500856, 6},
    {0x5009FF, 6}, {0x500F82, 6}, {0x5012AE, 3}, {0x500BF0, 5}, {0x500C16, 2}, {0x500C1E, 6},
    {0x500C40, 7}, {0x501200, 5}, {0x500B10, 5}, {0x500EA0, 2},
};

const std::vector<Span> kPedPoolSpans = {
    {0x502D60, 6}, {0x502D66, 5}, {0x502E5D, 6}, {0x502E63, 5}, {0x5026EC, 6}, {0x5027A2, 3}, {0x502F17, 6},
    {0x502F1D, 5}, {0x502491, 7}, {0x5024B0, 6}, {0x5039A2, 6}, {0x5039B7, 3}, {0x504020, 6}, {0x504026, 8},
};

std::vector<Bytes> kPedPoolShipped;

const std::vector<Span> kAreaSpans = {{0x519412, 10}, {0x51941C, 5}, {0x51942C, 10}, {0x4DC9FE, 33}};

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

TEST(PopulationFaults, ATrafficSiteThatCannotBeMadeWritablePutsBackEveryOneBeforeIt)
{
    const struct {
        const char* name;
        uintptr_t refused;
        unsigned before;  // sites rewritten before it
    } cases[] = {{"row 5's operand", 0x500858, 8}, {"the cap test", 0x500EA0, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shipped = Snapshot(kTrafficSpans);
        hostmem::LogCapture log;
        {
            Unwritable refuse(c.refused, c.refused + 1);
            EXPECT_FALSE(ApplyTrafficCap(65, 12));
        }
        const auto lines = log.Lines();
        char expected[320];
        snprintf(expected, sizeof expected,
                 "[traffic] pool/cap NOT installed: the host code at %08X could not be made writable, so the %u site(s) already "
                 "rewritten were put back - traffic stays vanilla rather than walking a pool the host did not allocate.",
                 static_cast<unsigned>(c.refused), c.before);
        EXPECT_TRUE(HasLine(lines, expected)) << testing::PrintToString(lines);
        for (const auto& l : lines) EXPECT_EQ(l.find("pool/cap installed"), std::string::npos) << l;
        ExpectAsBefore(kTrafficSpans, shipped);
        EXPECT_EQ(GetTrafficPoolSize(), 5);
        EXPECT_FALSE(IsTrafficInstalled());
    }
}

// ---- the game thread building its manager while the lift's sites go in. Nothing holds it off,
// so at every write the sites must describe a pool a manager built then could live with, and a
// manager that appeared before the last write means every site goes back.

// Traffic: how far the walks reach, in slots, against the slots the constructor allocates and
// the vehicles it builds, as the host code stands.
uint32_t HostOperand(uintptr_t at, size_t width)
{
    uint32_t v = 0;
    memcpy(&v, reinterpret_cast<const void*>(at), width);
    return v;
}

struct TrafficLayout {
    uint32_t allocatedSlots, builtVehicles, elementCount, furthestWalk;
};
TrafficLayout TrafficInForce()
{
    TrafficLayout t{};
    t.allocatedSlots = (HostOperand(0x500BF1, 4) - 4) / 40;
    t.builtVehicles = HostOperand(0x500C17, 1);
    t.elementCount = HostOperand(0x500C20, 4);
    for (uintptr_t end : {0x4FFB6A, 0x4FFBDB, 0x4FFC44, 0x50063D, 0x50075B, 0x500858, 0x500A01, 0x500F84})
        t.furthestWalk = std::max(t.furthestWalk, HostOperand(end, 4) / 40);
    t.furthestWalk = std::max(t.furthestWalk, HostOperand(0x5012B0, 1));
    return t;
}

int g_writes, g_buildAtWrite;
uint32_t g_builtManager;
std::vector<std::string> g_overreach;

void TrafficBeforeWrite(uintptr_t at, size_t)
{
    const TrafficLayout t = TrafficInForce();
    const uint32_t room = std::min({t.allocatedSlots, t.builtVehicles, t.elementCount});
    if (t.furthestWalk > room) {
        char line[160];
        snprintf(line, sizeof line, "before the write at %08X the walks reach %u slots, a manager built then has %u",
                 static_cast<unsigned>(at), t.furthestWalk, room);
        g_overreach.push_back(line);
    }
    if (g_writes++ == g_buildAtWrite) host_TrafficManager = g_builtManager;
}

TEST(PopulationFaults, ATrafficManagerBuiltWhileTheLiftGoesInPutsEverySiteBack)
{
    alignas(16) static uint8_t manager[0x200];
    g_builtManager = reinterpret_cast<uint32_t>(manager);
    const struct {
        const char* name;
        int buildAt;  // the write before which the game builds its manager
    } cases[] = {{"before the first site", 0}, {"among the walks", 6}, {"before the last site", 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shipped = Snapshot(kTrafficSpans);
        g_writes = 0;
        g_buildAtWrite = c.buildAt;
        g_overreach.clear();
        hostmem::LogCapture log;
        bool lifted;
        {
            WritesWatched watch(TrafficBeforeWrite);
            lifted = ApplyTrafficCap(65, 12);
        }
        host_TrafficManager = 0;
        EXPECT_FALSE(lifted);
        EXPECT_GE(g_writes, 32) << "every site written, then every one put back";
        const auto lines = log.Lines();
        char expected[320];
        snprintf(expected, sizeof expected,
                 "[traffic] pool/cap NOT installed: the game built its TrafficManager (%08X) while the sites were being "
                 "written, so every site was put back - that manager's pool is the size the host gave it, and traffic stays "
                 "vanilla rather than walking past it.",
                 static_cast<unsigned>(g_builtManager));
        EXPECT_TRUE(HasLine(lines, expected)) << testing::PrintToString(lines);
        for (const auto& l : lines) EXPECT_EQ(l.find("pool/cap installed"), std::string::npos) << l;
        EXPECT_EQ(g_overreach, std::vector<std::string>{}) << "on the way in or on the way back";
        ExpectAsBefore(kTrafficSpans, shipped);
        EXPECT_EQ(GetTrafficPoolSize(), 5);
        EXPECT_FALSE(IsTrafficInstalled());
    }
    // With no manager built meanwhile the lift goes in, and no write let the walks outrun it.
    g_writes = 0;
    g_buildAtWrite = -1;
    g_overreach.clear();
    {
        WritesWatched watch(TrafficBeforeWrite);
        EXPECT_TRUE(ApplyTrafficCap(65, 12));
    }
    EXPECT_EQ(g_overreach, std::vector<std::string>{});
    const TrafficLayout t = TrafficInForce();
    EXPECT_EQ(t.allocatedSlots, 29u);
    EXPECT_EQ(t.furthestWalk, 29u);
}

// A level load begun while the lift's sites go in: the host leaves the front end, and its
// TrafficManager's constructor sizes the pool and builds the vehicles from the sites as they
// stand at that moment; the manager's pointer is stored only once the constructor is done,
// after the lift's last write, so the lift never sees it.
struct GameFlow {
    uint32_t words[2];
    int32_t state;  // +8
};
GameFlow g_flow;
int g_leaveAtWrite, g_flowWrites;
int32_t g_leaveFor;
TrafficLayout g_constructed;

void LeaveFrontEndBeforeWrite(uintptr_t, size_t)
{
    if (g_flowWrites++ != g_leaveAtWrite) return;
    g_flow.state = g_leaveFor;
    g_constructed = TrafficInForce();
}

TEST(PopulationFaults, ALevelLoadBegunWhileTheLiftGoesInPutsEverySiteBack)
{
    host_GameFlow = reinterpret_cast<uint32_t>(&g_flow);
    const struct {
        const char* name;
        int leaveAt;  // the write before which the game leaves the front end
    } cases[] = {{"before the first site", 0}, {"among the walks", 6}, {"before the last site", 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shipped = Snapshot(kTrafficSpans);
        g_flow.state = 2;
        g_flowWrites = 0;
        g_leaveAtWrite = c.leaveAt;
        g_leaveFor = 6;
        hostmem::LogCapture log;
        bool lifted;
        {
            WritesWatched watch(LeaveFrontEndBeforeWrite);
            lifted = ApplyTrafficCap(65, 12);
        }
        EXPECT_FALSE(lifted);
        // The constructor is done now and the manager stands: the walks in force must fit it.
        const TrafficLayout now = TrafficInForce();
        EXPECT_LE(now.furthestWalk,
                  std::min({g_constructed.allocatedSlots, g_constructed.builtVehicles, g_constructed.elementCount}))
            << "the walks reach past the pool a manager begun then was given";
        EXPECT_TRUE(HasLine(log.Lines(),
                            "[traffic] pool/cap NOT installed: the game left the front end (context 2 -> 6) while the sites "
                            "were being written, so every site was put back - a TrafficManager it is building may have sized "
                            "its pool before them, and traffic stays vanilla rather than walking past it."))
            << testing::PrintToString(log.Lines());
        ExpectAsBefore(kTrafficSpans, shipped);
        EXPECT_EQ(GetTrafficPoolSize(), 5);
        EXPECT_FALSE(IsTrafficInstalled());
    }
    // A move from one front-end screen to another builds no manager: the lift stays in.
    g_flow.state = 2;
    g_flowWrites = 0;
    g_leaveAtWrite = 6;
    g_leaveFor = 1;
    {
        WritesWatched watch(LeaveFrontEndBeforeWrite);
        EXPECT_TRUE(ApplyTrafficCap(65, 12));
    }
    EXPECT_TRUE(IsTrafficInstalled());
    EXPECT_EQ(TrafficInForce().furthestWalk, 29u);
    host_GameFlow = 0;
}

// Pedestrians: the walks look where the manager's constructor and set-up lay the records out.
std::vector<std::string> g_strayWalks;
void PedsBeforeWrite(uintptr_t at, size_t)
{
    auto moved = [](size_t i) {
        return memcmp(reinterpret_cast<const void*>(kPedPoolSpans[i].at), kPedPoolShipped[i].data(), kPedPoolSpans[i].length) != 0;
    };
    const bool laidOut = moved(0) && moved(1) && moved(4) && moved(5);
    for (size_t i = 0; i < kPedPoolSpans.size(); ++i) {
        if (i == 0 || i == 1 || i == 4 || i == 5 || !moved(i) || laidOut) continue;
        char line[160];
        snprintf(line, sizeof line, "before the write at %08X the site at %08X walks the own pool the set-up does not fill",
                 static_cast<unsigned>(at), static_cast<unsigned>(kPedPoolSpans[i].at));
        g_strayWalks.push_back(line);
    }
    if (g_writes++ == g_buildAtWrite) host_PedestrianManager = g_builtManager;
}

TEST(PopulationFaults, APedestrianManagerBuiltWhileTheCapRaiseGoesInPutsEverySiteBack)
{
    LoadIni("ped_max=14\n");
    alignas(16) static uint8_t manager[0x2400];
    g_builtManager = reinterpret_cast<uint32_t>(manager);
    kPedPoolShipped = Snapshot(kPedPoolSpans);
    const struct {
        const char* name;
        int buildAt;
    } cases[] = {{"before the first site", 0}, {"among the walks", 7}, {"before the last site", 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_writes = 0;
        g_buildAtWrite = c.buildAt;
        g_strayWalks.clear();
        hostmem::LogCapture log;
        {
            WritesWatched watch(PedsBeforeWrite);
            InstallPeds();
        }
        host_PedestrianManager = 0;
        const auto lines = log.Lines();
        char expected[320];
        snprintf(expected, sizeof expected,
                 "[peds] cap-raise ABORT: the game built its PedestrianManager (%08X) while the sites were being written, so "
                 "every site was put back - its pedestrians live in its own pool. Staying vanilla (7) this session.",
                 static_cast<unsigned>(g_builtManager));
        EXPECT_TRUE(HasLine(lines, expected)) << testing::PrintToString(lines);
        for (const auto& l : lines) EXPECT_EQ(l.find("ENHANCED ON"), std::string::npos) << l;
        EXPECT_EQ(g_strayWalks, std::vector<std::string>{}) << "on the way in or on the way back";
        ExpectAsBefore(kPedPoolSpans, kPedPoolShipped);
        EXPECT_FALSE(IsPedsInstalled());
        EXPECT_EQ(GetPedsLiveCap(), 7);
    }
}

TEST(PopulationFaults, APedestrianPoolSiteThatCannotBeMadeWritableLeavesThePoolInTheManager)
{
    LoadIni("ped_max=14\n");
    const auto shipped = Snapshot(kPedPoolSpans);
    hostmem::LogCapture log;
    {
        Unwritable refuse(0x5024B0, 0x5024B6);
        InstallPeds();
    }
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[peds] cap-raise ABORT: the host code at 005024B0 could not be made writable, so the sites "
                               "already written were put back; staying vanilla (7)."))
        << testing::PrintToString(lines);
    ExpectAsBefore(kPedPoolSpans, shipped);
    EXPECT_FALSE(IsPedsInstalled());
    EXPECT_EQ(GetPedsLiveCap(), 7);
}

// The pace roll's four sites go in as one group: a site that cannot be made writable leaves
// the roll in force as it was, and says so instead of logging the roll as applied.
TEST(PopulationFaults, APaceRollSiteThatCannotBeMadeWritableLeavesTheRollInForceAndSaysSo)
{
    const std::vector<Span> pace = {{0x502386, 5}, {0x502391, 3}, {0x5023A3, 3}, {0x5023A8, 3}};
    const std::vector<Bytes> ours = {{0xB9, 0x64, 0x00, 0x00, 0x00}, {0x83, 0xFA, 45}, {0x83, 0xFA, 45}, {0x83, 0xFA, 85}};
    LoadIni("ped_max=14\n");
    const auto shipped = Snapshot(pace);
    auto rollLines = [](const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind("[peds] pace roll", 0) == 0) out.push_back(l);
        return out;
    };
    {
        hostmem::LogCapture log;
        {
            Unwritable refuse(0x5023A3, 0x5023A6);
            InstallPeds();
        }
        EXPECT_TRUE(IsPedsInstalled()) << "the cap raise goes on without the roll";
        EXPECT_EQ(rollLines(log.Lines()),
                  std::vector<std::string>{"[peds] pace roll NOT changed: the host code at 005023A3 could not be made writable, "
                                           "so the sites already written were put back - the roll stays the game's own."});
        ExpectAsBefore(pace, shipped);
    }
    {
        // a level change later writes it
        hostmem::LogCapture log;
        SetPedsLevel(2);
        EXPECT_EQ(rollLines(log.Lines()), std::vector<std::string>{"[peds] pace roll: 45 in 100 walk, 40 stride, 15 run."});
        ExpectAsBefore(pace, ours);
    }
    {
        hostmem::LogCapture log;
        {
            Unwritable refuse(0x502386, 0x50238B);
            SetPedsLevel(0);
        }
        EXPECT_EQ(rollLines(log.Lines()),
                  std::vector<std::string>{"[peds] pace roll NOT changed: the host code at 00502386 could not be made writable, "
                                           "so the sites already written were put back - the roll stays this system's."});
        ExpectAsBefore(pace, ours);
    }
    {
        // another mod's bound since: left alone
        const uint8_t theirs[3] = {0x83, 0xFA, 30};
        ASSERT_TRUE(WriteHostCode(0x5023A8, theirs, sizeof theirs));
        hostmem::LogCapture log;
        SetPedsLevel(0);
        EXPECT_EQ(rollLines(log.Lines()),
                  std::vector<std::string>{"[peds] pace roll NOT changed: the host code at 005023A8 is no longer what was written "
                                           "there - left alone, the roll stays this system's."});
        EXPECT_TRUE(hostmem::SameBytes(HostBytes(0x5023A8, 3), Bytes(theirs, theirs + 3)));
        EXPECT_TRUE(hostmem::SameBytes(HostBytes(0x502386, 5), ours[0]));
    }
}

// The jump at GetRandomModel goes in through the site mechanism: a refused write is said in the
// install line, the host's picker stays, and nothing counts it as replaced.
TEST(PopulationFaults, APickerJumpThatCannotBeMadeWritableIsReportedAndTheGamesPickerStays)
{
    LoadIni("ped_max=14\n");
    const std::vector<Span> picker = {{0x5034E0, 7}};
    const auto shipped = Snapshot(picker);
    hostmem::LogCapture log;
    {
        Unwritable refuse(0x5034E0, 0x5034E7);
        InstallPeds();
    }
    ASSERT_TRUE(IsPedsInstalled()) << "the cap raise goes on without the picker";
    bool said = false;
    for (const auto& l : log.Lines()) {
        if (l.rfind("[peds] ENHANCED ON", 0) != 0) continue;
        said = true;
        EXPECT_NE(l.find(" picker-hook=FAIL(picker-write) "), std::string::npos) << l;
    }
    EXPECT_TRUE(said) << testing::PrintToString(log.Lines());
    EXPECT_FALSE(IsPedPickerReplaced());
    ExpectAsBefore(picker, shipped);
}

// The call the pace roll makes for pinned characters goes in the same way: refused, it is said,
// and the pinned characters are not claimed to walk.
TEST(PopulationFaults, APinWalkCallThatCannotBeMadeWritableIsReportedNotClaimed)
{
    LoadIni("ped_max=14\nped_pin_walk=1\n");
    const std::vector<Span> call = {{0x502380, 5}};
    const auto shipped = Snapshot(call);
    hostmem::LogCapture log;
    {
        Unwritable refuse(0x502380, 0x502385);
        InstallPeds();
    }
    ASSERT_TRUE(IsPedsInstalled());
    std::vector<std::string> pinLines;
    for (const auto& l : log.Lines())
        if (l.rfind("[peds] ped_pin_walk:", 0) == 0) pinLines.push_back(l);
    EXPECT_EQ(pinLines, std::vector<std::string>{"[peds] ped_pin_walk: the pace roll's call at 0x00502380 could not be made "
                                                 "writable - pinned characters keep the rolled pace."});
    ExpectAsBefore(call, shipped);
}

// The spawn distances (host constants) go in through the site mechanism: a refused write is
// said once, the multiplier in force stays the one the constants hold, and a later call tries
// again.
TEST(PopulationFaults, SpawnDistancesThatCannotBeWrittenAreReportedAndKeepTheirMultiplier)
{
    LoadIni("ped_max=14\n");
    InstallPeds();
    ASSERT_TRUE(IsPedsInstalled());
    ASSERT_EQ(GetPedsLevel(), 1);
    const std::vector<Span> distances = {{0x604A18, 20}};
    const auto shipped = Snapshot(distances);
    const std::string refused = "[peds] spawn distances at 00604A18 could not be written - they stay as they were.";
    {
        hostmem::LogCapture log;
        {
            Unwritable refuse(0x604A18, 0x604A2C);
            SetPedsLive(1.5f, 10);
            SetPedsLive(1.5f, 10);
        }
        EXPECT_EQ(log.Lines(), std::vector<std::string>{refused}) << "said once";
        EXPECT_FLOAT_EQ(GetPedsDistanceMult(), 1.0f);
        EXPECT_FLOAT_EQ(GetPedSpawnBand(), 75.0f) << "(30 + 45) as shipped";
        ExpectAsBefore(distances, shipped);
        EXPECT_EQ(GetPedsLiveCap(), 10) << "the cap is no host write";
    }
    {
        hostmem::LogCapture log;
        SetPedsLive(1.5f, 10);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{}) << "tried again, and it went in";
        EXPECT_FLOAT_EQ(GetPedsDistanceMult(), 1.5f);
        EXPECT_FLOAT_EQ(GetPedSpawnBand(), 112.5f) << "(30 + 45) x 1.5";
    }
    {
        // a level change puts the distances back for 1.0: refused, the multiplier stays 1.5
        hostmem::LogCapture log;
        {
            Unwritable refuse(0x604A18, 0x604A2C);
            SetPedsLevel(2);
        }
        EXPECT_TRUE(HasLine(log.Lines(), refused)) << testing::PrintToString(log.Lines());
        EXPECT_FLOAT_EQ(GetPedsDistanceMult(), 1.5f);
        EXPECT_FLOAT_EQ(GetPedSpawnBand(), 112.5f);
    }
}

TEST(PopulationFaults, ACollisionAreaSiteThatCannotBeMadeWritableLeavesTheRetailSplit)
{
    LoadIni("ped_char_areas=24\nped_max=7\n");
    const auto shipped = Snapshot(kAreaSpans);
    hostmem::LogCapture log;
    {
        Unwritable refuse(0x4DC9FE, 0x4DCA1F);
        InstallPedAreas();
    }
    const auto lines = log.Lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"[peds] collision areas: the host code at 004DC9FE could not be made writable, so "
                                               "the sites already written were put back - the areas stay 15 vehicles and 18 "
                                               "characters."}));
    ExpectAsBefore(kAreaSpans, shipped);
}

TEST(PopulationFaults, ThePoolIsNotMovedUnderALivePedestrianManager)
{
    LoadIni("ped_max=14\n");
    const auto shipped = Snapshot(kPedPoolSpans);
    alignas(16) static uint8_t manager[0x2400];
    host_PedestrianManager = reinterpret_cast<uint32_t>(manager);
    hostmem::LogCapture log;
    InstallPeds();
    host_PedestrianManager = 0;
    const auto lines = log.Lines();
    char expected[320];
    snprintf(expected, sizeof expected,
             "[peds] cap raise REFUSED: a PedestrianManager already exists at %08X and its pedestrians live in its own pool - "
             "moving the pool under it would strand them. Staying vanilla (7) this session.",
             static_cast<unsigned>(reinterpret_cast<uint32_t>(manager)));
    EXPECT_TRUE(HasLine(lines, expected)) << testing::PrintToString(lines);
    for (const auto& l : lines) EXPECT_EQ(l.find("ENHANCED ON"), std::string::npos) << l;
    ExpectAsBefore(kPedPoolSpans, shipped);
    EXPECT_FALSE(IsPedsInstalled());
}

// ---- the revert, watched by the processor: a write watchpoint on each replaced entry's first
// four bytes stops the reverting thread right after each store that reaches them, and the
// handler reads the whole entry as a thread running into it then would.
struct Watch {
    uintptr_t entry;
    Bytes retail, lifted;
    std::vector<Bytes> seen;
};
Watch g_watch[2];

LONG CALLBACK OnWatchpoint(EXCEPTION_POINTERS* e)
{
    if (e->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP) return EXCEPTION_CONTINUE_SEARCH;
    for (int i = 0; i < 2; ++i)
        if (e->ContextRecord->Dr6 & (1u << i)) g_watch[i].seen.push_back(HostBytes(g_watch[i].entry, 5));
    e->ContextRecord->Dr6 = 0;
    return EXCEPTION_CONTINUE_EXECUTION;
}

struct WatchRequest {
    HANDLE thread;
    bool set;
    bool ok;
};
DWORD WINAPI SetWatchpoints(LPVOID p)
{
    auto* r = static_cast<WatchRequest*>(p);
    r->ok = false;
    if (SuspendThread(r->thread) == static_cast<DWORD>(-1)) return 0;
    CONTEXT c{};
    c.ContextFlags = CONTEXT_DEBUG_REGISTERS;
    if (GetThreadContext(r->thread, &c)) {
        c.Dr0 = r->set ? g_watch[0].entry : 0;
        c.Dr1 = r->set ? g_watch[1].entry : 0;
        // L0 and L1 on; each a write of 4 bytes
        c.Dr7 = r->set ? (0x1u | 0x4u | (0x1u << 16) | (0x3u << 18) | (0x1u << 20) | (0x3u << 22)) : 0;
        c.Dr6 = 0;
        r->ok = SetThreadContext(r->thread, &c) != 0;
    }
    ResumeThread(r->thread);
    return 0;
}

bool Watchpoints(bool set)
{
    WatchRequest r{nullptr, set, false};
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &r.thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
    HANDLE helper = CreateThread(nullptr, 0, SetWatchpoints, &r, 0, nullptr);
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
    CloseHandle(r.thread);
    return r.ok;
}

TEST(PopulationFaults, TheRevertPutsEachReplacedEntryBackInOneStore)
{
    LoadIni("traffic_max=12\n");
    g_watch[0] = {0x501200, HostBytes(0x501200, 5), {}, {}};
    g_watch[1] = {0x500B10, HostBytes(0x500B10, 5), {}, {}};
    ASSERT_TRUE(ApplyTrafficCap(65, 12));
    for (Watch& w : g_watch) {
        w.lifted = HostBytes(w.entry, 5);
        ASSERT_EQ(w.lifted[0], 0xE9);
    }
    // another mod takes the pool's end
    const uint32_t theirs = 800;
    ASSERT_TRUE(WriteHostCode(0x4FFB6A, &theirs, 4));
    void* handler = AddVectoredExceptionHandler(1, OnWatchpoint);
    ASSERT_TRUE(Watchpoints(true)) << "the debug registers could not be set";
    hostmem::LogCapture log;
    VerifyCapSites();
    Watchpoints(false);
    RemoveVectoredExceptionHandler(handler);
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(0, 20), "[traffic] STOOD DOWN");
    for (const Watch& w : g_watch) {
        SCOPED_TRACE(testing::Message() << std::hex << w.entry);
        ASSERT_FALSE(w.seen.empty()) << "the watchpoint saw no store";
        for (const Bytes& b : w.seen)
            EXPECT_TRUE(b == w.retail || b == w.lifted) << "a thread running in would have met " << hostmem::Hex(b);
        EXPECT_TRUE(hostmem::SameBytes(HostBytes(w.entry, 5), w.retail));
    }
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(0x4FFB6A), theirs) << "their site stays theirs";
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(0x4FFBDB), 200u) << "ours goes back to the shipped bound";
    EXPECT_EQ(GetTrafficPoolSize(), 5);
}

TEST(TrafficQueries, WithoutALevelThereIsNoTrafficCount)
{
    EXPECT_EQ(GetTrafficCount(), -1);
    EXPECT_FALSE(IsActiveTrafficCar(0x7FF00000));
    EXPECT_EQ(GetTrafficPoolSize(), 5);
    EXPECT_FALSE(IsTrafficInstalled());
    // a TrafficManager of 5 slots with a car in slot 3
    alignas(16) static uint8_t manager[0x200], pool[4 + 5 * 40];
    alignas(16) static uint32_t vehicle[64];
    const uint32_t poolAddress = reinterpret_cast<uint32_t>(pool) + 4;
    memcpy(manager + 20, &poolAddress, 4);
    const uint32_t car = reinterpret_cast<uint32_t>(vehicle);
    memcpy(pool + 4 + 3 * 40 + 20, &car, 4);
    host_TrafficManager = reinterpret_cast<uint32_t>(manager);
    int32_t count = 4;
    memcpy(manager + 16, &count, 4);
    EXPECT_EQ(GetTrafficCount(), 4);
    EXPECT_FALSE(IsActiveTrafficCar(car)) << "in the pool, not on the road";
    pool[4 + 3 * 40 + 28] = 1;
    EXPECT_TRUE(IsActiveTrafficCar(car));
    EXPECT_FALSE(IsActiveTrafficCar(car + 4));
    count = 129;
    memcpy(manager + 16, &count, 4);
    EXPECT_EQ(GetTrafficCount(), -1) << "no believable count";
    host_TrafficManager = 0x3FF000;
    EXPECT_EQ(GetTrafficCount(), -1) << "below the host's image is no TrafficManager";

    hostmem::LogCapture log;
    vehicle[0] = 0x60832C;
    EXPECT_TRUE(PoolCarOk(3, car, "test"));
    vehicle[0] = 0x12345678;
    host_TrafficManager = reinterpret_cast<uint32_t>(manager);
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(PoolCarOk(3, car, "test"));
    EXPECT_FALSE(PoolCarOk(3, 0x1000, "test")) << "an invalid pointer, without a word";
    host_TrafficManager = 0;
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u) << "the first five";
    char expected[256];
    snprintf(expected, sizeof expected,
             "[traffic] test: pool slot 3 (active 1) holds car %08X with vtable 12345678, not a Vehicle - skipped (1 so far; pool "
             "5).",
             static_cast<unsigned>(car));
    EXPECT_EQ(lines[0], expected);
}

}  // namespace

namespace {

TEST(PedsLevels, TheMenuSettersMoveOnlyWhatTheLevelAllowsOnceTheCapIsRaised)
{
    EXPECT_EQ(GetPedsLevel(), 1);
    EXPECT_EQ(GetPedsLevelCount(), 3);
    EXPECT_STREQ(GetPedsLevelName(0), "Vanilla");
    EXPECT_STREQ(GetPedsLevelName(2), "Enhanced");
    EXPECT_STREQ(GetPedsLevelName(3), "");
    EXPECT_STREQ(GetPedsLevelName(-1), "");
    EXPECT_FLOAT_EQ(GetPedSpawnBand(), 75.0f);
    {
        hostmem::LogCapture log;
        SetPedsLevel(0);
        SetPedsLive(2.0f, 12);
        EXPECT_TRUE(log.Lines().empty()) << "nothing before the cap is raised";
    }
    EXPECT_EQ(GetPedsLevel(), 1);
    EXPECT_EQ(GetPedsLiveCap(), 7);
    float d = 0, k = 0;
    int32_t c = 0;
    EXPECT_FALSE(GetPedsLevelTargets(&d, &c, &k));

    LoadIni("ped_max=14\n");
    InstallPeds();
    ASSERT_TRUE(IsPedsInstalled());
    EXPECT_TRUE(GetPedsLevelTargets(&d, &c, &k));
    EXPECT_FLOAT_EQ(d, 2.86f);
    EXPECT_EQ(c, 14) << "the row's cap cut to N";
    SetPedsLive(1.5f, 99);
    EXPECT_EQ(GetPedsLiveCap(), 14) << "clamped to N";
    EXPECT_FLOAT_EQ(GetPedsDistanceMult(), 1.5f);
    EXPECT_FLOAT_EQ(GetPedSpawnBand(), 112.5f) << "(30 + 45) x 1.5";
    SetPedsLive(1.5f, 0);
    EXPECT_EQ(GetPedsLiveCap(), 1);

    hostmem::LogCapture log;
    SetPedsLevel(0);
    EXPECT_EQ(GetPedsLiveCap(), 7);
    EXPECT_FLOAT_EQ(GetPedSpawnBand(), 75.0f) << "the distances back for 1.0";
    SetPedsLive(2.0f, 12);
    EXPECT_EQ(GetPedsLiveCap(), 7) << "level 0 ignores the fitting";
    EXPECT_FALSE(GetPedsLevelTargets(&d, &c, &k));
    SetPedsLevel(9);
    EXPECT_EQ(GetPedsLevel(), 2);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "[peds] pace roll: 40 in 100 walk, 40 stride, 20 run (the game's own).",
                  "[peds] level -> Vanilla (up to 7 pedestrians, up to x1.00 the distance, crowding x1.00, spacing vanilla, "
                  "selection random).",
                  "[peds] pace roll: 45 in 100 walk, 40 stride, 15 run.",
                  "[peds] level -> Enhanced (up to 14 pedestrians, up to x2.86 the distance, crowding x1.00, spacing vanilla, "
                  "selection round-robin)."}));
}

TEST(PedsLevels, TheActiveCountIsTheManagersWhenItIsBelievable)
{
    EXPECT_EQ(GetActivePedCount(), -1);
    alignas(16) static uint8_t manager[0x2400];
    host_PedestrianManager = reinterpret_cast<uint32_t>(manager);
    const struct {
        int32_t stored, answer;
    } cases[] = {{0, 0}, {14, 14}, {64, 64}, {65, -1}, {-1, -1}};
    for (const auto& c : cases) {
        memcpy(manager + 0x1F4, &c.stored, 4);
        EXPECT_EQ(GetActivePedCount(), c.answer) << c.stored;
    }
    host_PedestrianManager = 0;
    EXPECT_FALSE(IsCharacterAreaScarce()) << "no world-physics object yet";
}

}  // namespace

// ---- the Traffic row's Off on a level that drives: the count keeper runs only in fixed-step
// frames, so Off must reach the host's count itself. Here no frame runs at all (as with Physics
// Fix off): the menu's setter alone has to zero the manager's count at once, and a preset chosen
// again gives that same manager the share of the scripts' word back.
namespace {

TEST(TrafficPresetsOff, OffZeroesTheDrivingCountAtOnceAndAPresetGivesTheSameManagerItsShareBack)
{
    LoadIni("traffic_max=12\n");
    ASSERT_TRUE(ApplyTrafficCap(65, 12));
    CheckTrafficRadiusCells();
    TakeLiftPresetSettings();
    SetTrafficPreset(3);  // Enhanced, 10 cars
    alignas(16) static uint8_t manager[0x200];
    const uint32_t tm = reinterpret_cast<uint32_t>(manager);
    auto maxTraffic = [&] {
        int32_t v;
        memcpy(&v, manager + 12, 4);
        return v;
    };
    auto scriptsSay = [&](int32_t word) {
        const int32_t answer = SetMaxTrafficBody(tm, word);  // what the replaced SetMaxTraffic stores
        memcpy(manager + 12, &answer, 4);
    };
    host_TrafficManager = tm;
    const struct {
        const char* name;
        int32_t word;       // the scripts' last word before Off
        int32_t driving;    // the count it gives under Enhanced: (word x 10 + 2) / 5
        int32_t choice;     // the preset chosen again
        int32_t back;       // its share: (word x cars + 2) / 5, or the cars for 5 of 5
    } cases[] = {
        {"free roam's full count, Enhanced again", 5, 10, 3, 10},
        {"a mission's 2 of 5, then Enhanced+", 2, 4, 4, 5},
        {"a mission's 1 of 5, then Vanilla", 1, 2, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetTrafficPreset(3);
        scriptsSay(c.word);
        ASSERT_EQ(maxTraffic(), c.driving);
        hostmem::LogCapture log;
        SetTrafficPreset(0);
        EXPECT_EQ(maxTraffic(), 0) << "no new car comes: the host plants only below its count";
        EXPECT_EQ(GetTrafficPresetChoice(), 0);
        SetTrafficPreset(0);
        EXPECT_EQ(maxTraffic(), 0);
        SetTrafficPreset(c.choice);
        EXPECT_EQ(maxTraffic(), c.back) << "the same manager, the share of the word";
        const auto lines = log.Lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "[traffic] preset -> Off (no traffic cars; cars on the road drive off and are not replaced).");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1) << "said once while Off";
        EXPECT_TRUE(HasLine(lines, "[traffic] traffic back on."));
    }
    // a manager the scripts turned off themselves stays off when traffic comes back on
    SetTrafficPreset(0);
    NoteScriptsTrafficOff(tm);
    const int32_t zero = 0;
    memcpy(manager + 12, &zero, 4);
    SetTrafficPreset(3);
    EXPECT_EQ(maxTraffic(), 0) << "the scripts' off is theirs";
    host_TrafficManager = 0;
}

}  // namespace

// ---- the presets changed on the service thread while the game thread runs the keeper, the
// scripts' word, the spawn gate and the fade: every value the game thread finds in between is one
// some preset gives (the cells, the host's count), and once the changes stop the last preset's
// values stand whole.
namespace {

volatile LONG g_hammerStop, g_hammered;

DWORD WINAPI HammerPresets(LPVOID)
{
    for (int i = 0; !g_hammerStop; ++i) {
        SetTrafficPreset(i % 5);
        InterlockedIncrement(&g_hammered);
    }
    return 0;
}

bool OneOf(float v, const std::vector<float>& legal)
{
    for (float l : legal)
        if (std::fabs(v - l) < 0.001f) return true;
    return false;
}

TEST(TrafficPresetsHammered, TheGameThreadFindsOnlyWholePresetsAndTheLastOneStands)
{
    LoadIni("traffic_max=12\n");
    ASSERT_TRUE(ApplyTrafficCap(65, 12));
    CheckTrafficRadiusCells();
    TakeLiftPresetSettings();
    SetTrafficPreset(3);
    alignas(16) static uint8_t manager[0x200], pool[4 + 29 * 40];
    alignas(16) static uint8_t vehicles[29][256];
    const int32_t elements = 29;
    memcpy(pool, &elements, 4);
    const uint32_t poolAt = reinterpret_cast<uint32_t>(pool) + 4;
    memcpy(manager + 20, &poolAt, 4);
    for (int i = 0; i < 29; ++i) {
        const uint32_t v = reinterpret_cast<uint32_t>(vehicles[i]);
        memcpy(pool + 4 + 40 * i + 20, &v, 4);
        pool[4 + 40 * i + 28] = i < 6;
    }
    const int32_t six = 6;
    memcpy(manager + 16, &six, 4);
    const uint32_t tm = reinterpret_cast<uint32_t>(manager);
    host_TrafficManager = tm;
    // cells 0..4 of Vanilla, Vanilla+ (12 cars, x1.3) and Enhanced / Enhanced+ (x1.54)
    const std::vector<float> legal[5] = {{85, 117.875f, 145.175f}, {40, 63.375f, 75.075f}, {65, 84.5f, 100.1f},
                                         {75, 97.5f, 115.5f}, {100, 130, 154}};
    // the host's count: Off, or a share (word x cars + 2) / 5 of 5, 10 or 12 cars, or a carried one
    const float* cells = reinterpret_cast<const float*>(0x604A60);
    alignas(4) static float point[3] = {10, 0, 80};
    g_hammerStop = 0;
    g_hammered = 0;
    HANDLE service = CreateThread(nullptr, 0, HammerPresets, nullptr, 0, nullptr);
    ASSERT_NE(service, nullptr);
    long wrong = 0, rounds = 0;
    // counted, not timed: at least 20000 rounds here and 2000 preset changes there
    for (; (rounds < 20000 || g_hammered < 2000) && rounds < 20000000; ++rounds) {
        const int32_t word = 1 + rounds % 5;
        const int32_t answer = SetMaxTrafficBody(tm, word);
        memcpy(manager + 12, &answer, 4);
        TickTrafficCap();
        SpawnPointGate(tm, 10, reinterpret_cast<uint32_t>(point));
        TimeFadeAlpha(reinterpret_cast<uint32_t>(vehicles[3]), 200);
        for (int c = 0; c < 5; ++c) wrong += !OneOf(cells[c], legal[c]);
        int32_t max;
        memcpy(&max, manager + 12, 4);
        wrong += max < 0 || max > 12;
    }
    g_hammerStop = 1;
    ASSERT_EQ(WaitForSingleObject(service, 30000), WAIT_OBJECT_0);
    CloseHandle(service);
    EXPECT_EQ(wrong, 0) << "of " << rounds << " rounds";
    EXPECT_GE(g_hammered, 2000) << "the presets changed while the game thread ran";
    // the last word stands: 5 of 5 under Enhanced+ is its 12 cars
    SetMaxTrafficBody(tm, 5);
    SetTrafficPreset(4);
    TickTrafficCap();
    int32_t max;
    memcpy(&max, manager + 12, 4);
    EXPECT_EQ(max, 12);
    EXPECT_EQ(GetTrafficPresetChoice(), 4);
    const float enhanced[5] = {145.175f, 75.075f, 100.1f, 115.5f, 154};
    for (int c = 0; c < 5; ++c) EXPECT_NEAR(cells[c], enhanced[c], 0.001f) << "cell " << c;
    SetTrafficPreset(0);
    memcpy(&max, manager + 12, 4);
    EXPECT_EQ(max, 0) << "and Off after it";
    host_TrafficManager = 0;
}

}  // namespace
