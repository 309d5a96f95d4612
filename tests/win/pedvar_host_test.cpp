// The model-slot lift in-process, on the PedestrianManager's own code at its fixed addresses in
// this binary's image: a site that does not read back what was written takes the whole lift
// back, and a manager the host built before the lift gets its new slots as the constructor
// makes them.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/settings.h"
#include "core/sites.h"
#include "host_memory.h"
#include "population/pedvar.h"
#include "population/peds.h"
#include "win_harness.h"

// Drives the slot lift, the group widening and the variety hooks directly against host code at
// fixed addresses, then compares code bytes, manager memory and log lines with literal
// expectations. Every case begins by writing its own ini through LoadIni and calling InstallPeds,
// because settings and the replaced picker must be in place before a lift or an InstallPedVar.
// kShipped is the common reference for unpatched code, and HostPoke supplies the temporary
// differences that make an install refuse. Code bytes, settings and the manager pointer are
// process-wide state, so the order of snapshot, poke, call and check within a case matters.
extern "C" uint32_t host_PedestrianManager;
extern "C" uint8_t host_PedestrianManager_ctor[];

namespace {

using hostmem::Bytes;

// The ASSERT needs a void function, and when it fails it returns from this helper only, so the
// calling test still runs on.
void LoadIni(const std::string& debug)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    ASSERT_TRUE(harness::WriteFile(path, "[debug]\n" + debug));
    // With all strings null this call makes Windows drop its cached copy of the ini file, so
    // LoadSettings reads the text just written and not that of an earlier case.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    LoadSettings();
}

// Copies the half-open range [at, at + n) into an owned buffer, so a snapshot taken before a patch
// keeps the old bytes afterwards. The range must be mapped and readable.
Bytes HostBytes(uintptr_t at, size_t n)
{
    return Bytes(reinterpret_cast<const uint8_t*>(at), reinterpret_cast<const uint8_t*>(at) + n);
}

// The twenty sites as shipped (the host's instructions that reach the counter and the groups
// through the object, or walk ten model slots).
const struct {
    // Entries may touch but not overlap: the 19 bytes at 503812 end exactly at 503825, where the
    // next entry starts, so a write one byte too long at one site would show up at its neighbour.
    uintptr_t at;
    // The length of this vector is also the length compared, from 3 bytes for a cmp with an 8-bit
    // bound to 19 for the group read. In B9 0A 00 00 00 the 0A is the bound of ten.
    Bytes retail;
} kShipped[] = {
    {0x5024E6, {0x81, 0xC6, 0xD0, 0x08, 0x00, 0x00}},
    {0x502D8B, {0xB9, 0x0A, 0x00, 0x00, 0x00}},
    {0x502D9F, {0x89, 0xB5, 0x1C, 0x07, 0x00, 0x00}},
    {0x502DA5, {0x8D, 0xBD, 0x20, 0x07, 0x00, 0x00}},
    {0x503586, {0x83, 0xBB, 0x1C, 0x07, 0x00, 0x00, 0x0A}},
    {0x503672, {0x8B, 0x83, 0x1C, 0x07, 0x00, 0x00}},
    {0x50367B, {0x89, 0x83, 0x1C, 0x07, 0x00, 0x00}},
    {0x5036A0, {0x8B, 0x91, 0x1C, 0x07, 0x00, 0x00}},
    {0x5036C2, {0x89, 0x91, 0x1C, 0x07, 0x00, 0x00}},
    {0x503244, {0xBE, 0x0A, 0x00, 0x00, 0x00}},
    {0x503581, {0x83, 0xFF, 0x0A}},
    {0x50359F, {0x83, 0xF8, 0x0A}},
    {0x5037F9, {0xB9, 0x0A, 0x00, 0x00, 0x00}},
    {0x503862, {0x83, 0xFE, 0x0A}},
    {0x5038C5, {0x83, 0xFD, 0x0A}},
    {0x503812, {0x8B, 0x84, 0x1A, 0x20, 0x07, 0x00, 0x00, 0x55, 0x56, 0x8D, 0x2C, 0x1A, 0x57, 0x33, 0xFF, 0x85, 0xC0, 0x7E, 0x23}},
    {0x503825, {0x8D, 0xB5, 0x24, 0x07, 0x00, 0x00, 0xEB, 0x03, 0x8D, 0x49, 0x00}},
    {0x5038F8, {0x89, 0x8C, 0x06, 0x20, 0x07, 0x00, 0x00}},
    {0x50390E, {0x8D, 0xB4, 0x06, 0x24, 0x07, 0x00, 0x00}},
    {0x50396D, {0x8D, 0x84, 0x01, 0x24, 0x07, 0x00, 0x00}},
};

// Compares whole lines, so a changed number or address anywhere in the message fails the check; a
// prefix is tested with CountStarting instead.
bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

TEST(PedVarLiftFaults, ASiteThatDoesNotReadBackTakesTheWholeLiftBack)
{
    LoadIni("ped_max=12\n");
    InstallPeds();
    ASSERT_TRUE(IsPedPickerReplaced());
    // UnregisterAllModels is rewritten by the lift as well but is not in kShipped, so its 251
    // bytes are saved here for the comparison after the rollback.
    const Bytes unregister = HostBytes(0x5036E0, 251);
    hostmem::LogCapture log;
    DropSiteWriteForTests(4);  // "ctor group array base" goes nowhere
    LiftPedModelSlots(20);
    // Zero switches the dropped write off again. The count is one-based: 4 selects the entry at
    // index 3 of the table.
    DropSiteWriteForTests(0);
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[pedvar] slot lift READBACK MISMATCH \"ctor group array base\" @00502DA5: "
                                            "wrote BF "),
              1u)
        << testing::PrintToString(lines);
    bool reads = false;
    // The replacement is BF with a four-byte address (mov edi, imm32) and a 90 (nop) to fill the
    // six bytes of the shipped lea. The text after the bar must still be that lea, which proves
    // the write was really dropped.
    for (const auto& l : lines) reads = reads || l.find("90 | reads 8D BD 20 07 00 00 ") != std::string::npos;
    EXPECT_TRUE(reads) << "what the host still holds";
    EXPECT_EQ(hostmem::CountStarting(lines, "[pedvar] slot lift READBACK MISMATCH"), 1u);
    EXPECT_TRUE(HasLine(lines, "[pedvar] slot lift: 1 site(s) do NOT hold what we wrote. The patched code is not the code we "
                               "built, so the instruction stream is unsafe to execute."));
    // Nineteen is the twenty sites less the dropped one, which never changed and so needs no
    // restoring.
    EXPECT_TRUE(HasLine(lines, "[pedvar] slot lift taken back: 19 site(s) and UnregisterAllModels are as shipped again; "
                               "MAX_MODELS stays 10."))
        << testing::PrintToString(lines);
    for (const auto& site : kShipped) EXPECT_EQ(HostBytes(site.at, site.retail.size()), site.retail) << std::hex << site.at;
    EXPECT_EQ(HostBytes(0x5036E0, 251), unregister);
    EXPECT_EQ(GetPedModelSlotCount(), 10);
    EXPECT_FALSE(IsSlotLiftInForce());
    EXPECT_EQ(hostmem::CountStarting(lines, "[pedvar] MAX_MODELS"), 0u);
}

uint32_t Construct(void* object)
{
    // The constructor takes its object in ecx and returns in eax. ecx is marked as both input and
    // output because the callee may overwrite it, and the memory clobber makes the compiler reload
    // the manager's bytes after the call.
    uint32_t r;
    __asm__ volatile("call *%[fn]" : "=a"(r), "+c"(object) : [fn] "r"(host_PedestrianManager_ctor) : "edx", "memory", "cc");
    return r;
}

TEST(PedVarLiftFaults, AManagerBuiltBeforeTheLiftGetsItsNewSlotsFree)
{
    LoadIni("ped_max=12\n");
    InstallPeds();
    ASSERT_TRUE(IsPedPickerReplaced());
    // The host's manager, built and given a group of six and its count before the lift.
    alignas(16) static uint8_t manager[0x2400];
    Construct(manager);
    const int32_t six = 6;
    // The shipped object keeps its counter at +71C and its first group record at +720. Ten slots
    // of 76 bytes from +424 end at +71C, so new slot 10 begins on top of this counter, and the
    // lift has to move count and groups out before it initialises the slots.
    memcpy(manager + 0x71C, &six, 4);
    memcpy(manager + 0x720, &six, 4);
    for (int i = 0; i < 6; ++i) {
        // Entry i starts after the record's four-byte count: the sixth is at +724 + 72 * 5 = +88C,
        // with its maximum 68 bytes further on.
        uint8_t* entry = manager + 0x724 + 72 * i;
        const std::string name = "walker" + std::to_string(i + 1);
        memcpy(entry, name.c_str(), name.size() + 1);
        const int32_t two = 2;
        memcpy(entry + 68, &two, 4);
    }
    // The lift finds an already built manager through this host global, so it has to be set before
    // the call.
    host_PedestrianManager = reinterpret_cast<uint32_t>(manager);
    LiftPedModelSlots(20);
    // Cleared before the assertions, since a failing ASSERT would leave the test at once with the
    // global still pointing at this buffer.
    host_PedestrianManager = 0;
    ASSERT_TRUE(IsSlotLiftInForce());
    ASSERT_EQ(GetPedModelSlotCount(), 20);
    for (int i = 10; i < 20; ++i) {
        // Slot 10 is at +424 + 760 = +71C and slot 19 ends at +A14, so these ten records lie
        // wholly over the old counter and group bytes. Leftovers such as the six or a walker name
        // would show as a wrong flag, name or number.
        const uint8_t* record = manager + 0x424 + 76 * i;
        int32_t max, count;
        memcpy(&max, record + 0x44, 4);
        memcpy(&count, record + 0x48, 4);
        EXPECT_EQ(record[0], 1) << "slot " << i << " is free";
        EXPECT_EQ(record[1], 0) << "slot " << i << " has no name";
        EXPECT_EQ(max, 0) << i;
        EXPECT_EQ(count, 0) << i;
    }
    // The live group and count went into the program's homes, which the host's code now names.
    uint32_t groups;
    // The patched instruction at 502DA5 is one opcode byte followed by the address, so reading
    // four bytes from 502DA6 gives the group array the host's constructor now uses.
    memcpy(&groups, reinterpret_cast<const void*>(0x502DA6), 4);
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(groups), 6);
    EXPECT_STREQ(reinterpret_cast<const char*>(groups + 4 + 72 * 5), "walker6");
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(GetRegisteredModelCounter(reinterpret_cast<uintptr_t>(manager))), 6);
}

}  // namespace

namespace {

// A group record as the level's script builds it: the count, then entries of 72 bytes (the name,
// a dword 0, the maximum).
struct GroupRecord {
    int32_t count;
    struct Entry {
        char name[64];
        uint32_t zero;
        int32_t max;
    } models[10];
};
// 4 + 10 * (64 + 4 + 4) = 724. Padding or a resized field would shift the entries away from where
// WidenPedGroup reads them.
static_assert(sizeof(GroupRecord) == 724, "the host's group record");

// The count is passed apart from the names, so a case can claim eleven models while filling only
// four entries. No more than ten names may be given, as the loop has no bound of its own; the
// zeroed record keeps each 63-character copy terminated.
GroupRecord Group(std::initializer_list<const char*> names, int32_t count)
{
    GroupRecord g{};
    int i = 0;
    for (const char* n : names) {
        strncpy(g.models[i].name, n, 63);
        g.models[i].max = 2;
        ++i;
    }
    g.count = count;
    return g;
}

TEST(PedVarWidenInProcess, ABadShapeIsLeftAloneAndAnAddedEntryIsNameZeroAndOne)
{
    LoadIni("ped_max=12\n");
    InstallPeds();
    hostmem::LogCapture log;
    InstallPedVar();
    ASSERT_TRUE(IsPedVarInstalled());
    // Eleven models and none: left as they are.
    GroupRecord eleven = Group({"male6", "girl4", "fem4", "boy3"}, 11);
    const GroupRecord elevenBefore = eleven;
    WidenPedGroup(reinterpret_cast<uintptr_t>(&eleven), 2);
    // Comparing the whole record catches a write to any entry, not just a changed count.
    EXPECT_EQ(memcmp(&eleven, &elevenBefore, sizeof eleven), 0);
    GroupRecord none = Group({}, 0);
    WidenPedGroup(reinterpret_cast<uintptr_t>(&none), 3);
    EXPECT_EQ(none.count, 0);
    // Level 1's first zone: one of its own additions joins as the fifth entry.
    GroupRecord zone = Group({"male6", "girl4", "fem4", "boy3"}, 4);
    WidenPedGroup(reinterpret_cast<uintptr_t>(&zone), 0);
    ASSERT_EQ(zone.count, 5);
    // Any of the eight is accepted because the test does not fix which addition is dealt.
    const std::vector<std::string> own = {"fem2", "male5", "male2", "fem3", "olady1", "boy1", "girl2", "joger1"};
    EXPECT_NE(std::find(own.begin(), own.end(), std::string(zone.models[4].name)), own.end()) << zone.models[4].name;
    EXPECT_EQ(zone.models[4].zero, 0u);
    EXPECT_EQ(zone.models[4].max, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zone.models[i].max, 2) << "the designers' own keep their counts";
    ReportPedVar();
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[pedvar] group 2 has numModels=11 (expected 1..10); left alone."));
    EXPECT_TRUE(HasLine(lines, "[pedvar] group 3 has numModels=0 (expected 1..10); left alone."));
    // The two bad shapes are counted apart: three calls give one group seen and two bad shapes.
    EXPECT_TRUE(HasLine(lines, "[pedvar] 1 groups seen, 1 widened (+1 models), 0 left solo (deliberate one-model zones), 0 "
                               "halloween, 0 forced, 2 bad shape."))
        << testing::PrintToString(lines);
}

}  // namespace

namespace {

// Another build's byte at a host address, for the length of a case.
class HostPoke {
public:
    // The old byte is read in the initialiser list, before Put overwrites it, and the destructor
    // writes it back at the end of the scope. Copying is deleted because a second owner would
    // restore the byte a second time, perhaps over a later patch.
    HostPoke(uintptr_t at, uint8_t value) : at_(at), old_(*reinterpret_cast<const uint8_t*>(at)) { Put(value); }
    ~HostPoke() { Put(old_); }
    HostPoke(const HostPoke&) = delete;
    HostPoke& operator=(const HostPoke&) = delete;

private:
    void Put(uint8_t v)
    {
        DWORD was;
        // Code pages are normally not writable, so the page is opened for the one store and then
        // given back the protection saved in was. The flush keeps the processor from running a
        // stale copy of the instruction.
        VirtualProtect(reinterpret_cast<void*>(at_), 1, PAGE_EXECUTE_READWRITE, &was);
        *reinterpret_cast<uint8_t*>(at_) = v;
        VirtualProtect(reinterpret_cast<void*>(at_), 1, was, &was);
        FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at_), 1);
    }
    uintptr_t at_;
    uint8_t old_;
};

// The site names of the lift's table, in its order.
const char* const kSiteNames[20] = {
    "InitDefaultModelGroups group base", "ctor mModels init bound",        "ctor mNumRegisteredModels = 0",
    "ctor group array base",             "RegisterModel full test",        "RegisterModel count load",
    "RegisterModel count store",         "UnregisterModel count load",     "UnregisterModel count store",
    "ActivatePed model search bound",    "RegisterModel name-scan bound",  "RegisterModel free-index bound",
    "SwitchModelGroup clear bound",      "SwitchModelGroup unregister bound", "FindModelIndex bound",
    "SwitchModelGroup group read",       "SwitchModelGroup loop head",     "SetModelGroup numModels store",
    "SetModelGroup models base",         "SetModelGroup tail-clear base",
};

// Callers let their HostPoke go out of scope first, otherwise the poked byte itself would be
// reported. With the byte restored, any difference left was written by the lift.
void ExpectHostAsShipped(const Bytes& unregister)
{
    for (const auto& site : kShipped) EXPECT_EQ(HostBytes(site.at, site.retail.size()), site.retail) << std::hex << site.at;
    EXPECT_EQ(HostBytes(0x5036E0, 251), unregister);
    EXPECT_EQ(GetPedModelSlotCount(), 10);
    EXPECT_FALSE(IsSlotLiftInForce());
}

// One byte of another build in any site, its first or its last, or in UnregisterAllModels: the
// Part's line for it, nothing written.
TEST(PedVarLiftMismatch, EachSiteAndUnregisterAllModelsRefuseTheLiftWithTheirLine)
{
    LoadIni("ped_max=12\n");
    InstallPeds();
    ASSERT_TRUE(IsPedPickerReplaced());
    const Bytes unregister = HostBytes(0x5036E0, 251);
    for (int i = 0; i < 20; ++i) {
        for (const bool last : {false, true}) {
            const auto& site = kShipped[i];
            // Testing both ends shows that the comparison spans the whole site. For the six bytes
            // at 5024E6 the pokes land on 5024E6 and 5024EB, yet the log line names the start
            // address both times.
            const uintptr_t at = site.at + (last ? site.retail.size() - 1 : 0);
            SCOPED_TRACE(std::string(kSiteNames[i]) + (last ? " (last byte)" : " (first byte)"));
            hostmem::LogCapture log;
            {
                // Flipping a bit always yields a different byte, whatever the site holds.
                HostPoke poke(at, static_cast<uint8_t>(*reinterpret_cast<const uint8_t*>(at) ^ 0x01));
                LiftPedModelSlots(20);
            }
            char address[16];
            snprintf(address, sizeof address, "%08X", static_cast<unsigned>(site.at));
            const auto lines = log.Lines();
            EXPECT_TRUE(HasLine(lines, std::string("[pedvar] slot lift: \"") + kSiteNames[i] + "\" @" + address +
                                           " does not match retail; NOTHING patched and MAX_MODELS stays 10."))
                << testing::PrintToString(lines);
            ExpectHostAsShipped(unregister);
        }
    }
    // Offsets 0 and 250 are the first and last of the 251 bytes; 8 and 100 lie inside.
    for (const size_t offset : {size_t{0}, size_t{8}, size_t{100}, size_t{250}}) {
        SCOPED_TRACE(offset);
        hostmem::LogCapture log;
        {
            HostPoke poke(0x5036E0 + offset, static_cast<uint8_t>(unregister[offset] ^ 0x10));
            LiftPedModelSlots(20);
        }
        EXPECT_TRUE(HasLine(log.Lines(), "[pedvar] slot lift: UnregisterAllModels @005036E0 is not the forty-write unrolled "
                                         "clear this build expects; NOTHING patched."));
        ExpectHostAsShipped(unregister);
    }
    // And with every byte as shipped the lift goes in.
    LiftPedModelSlots(20);
    EXPECT_TRUE(IsSlotLiftInForce());
}

// A jump of another mod's detour (or another build's byte) at ClosePedGroup: not installed, the
// host as it came.
TEST(PedVarHookMismatch, ClosePedGroupTakenByAnotherModLeavesTheVarietyOut)
{
    // Twenty slots are asked for so that the shipped-bytes check means something: a refused hook
    // must also keep the requested lift from going in.
    LoadIni("ped_max=12\nped_model_slots=20\n");
    InstallPeds();
    const Bytes close = HostBytes(0x453F60, 5), unregister = HostBytes(0x5036E0, 251);
    const struct {
        const char* name;
        uintptr_t at;
        // E9 is the opcode of a near jump, the usual first byte of a detour. The second case
        // changes only the third byte, so checking the opcode alone would not pass.
        uint8_t value;
    } cases[] = {{"another mod's jump", 0x453F60, 0xE9}, {"another build's operand", 0x453F62, 0x8A}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostmem::LogCapture log;
        {
            HostPoke poke(c.at, c.value);
            InstallPedVar();
        }
        EXPECT_TRUE(HasLine(log.Lines(), "[pedvar] ClosePedGroup sig mismatch @00453F60; variety NOT installed."))
            << testing::PrintToString(log.Lines());
        EXPECT_FALSE(IsPedVarInstalled());
        EXPECT_EQ(HostBytes(0x453F60, 5), close);
        ExpectHostAsShipped(unregister);
    }
}

TEST(PedVarHookMismatch, SwitchModelGroupTakenByAnotherModCapsTheZonesAtFive)
{
    LoadIni("ped_max=12\nped_model_slots=20\n");
    InstallPeds();
    const Bytes sw = HostBytes(0x5037E0, 5);
    hostmem::LogCapture log;
    {
        HostPoke poke(0x5037E0, 0xE9);
        InstallPedVar();
        // Checked while the poke is still active, and from the second byte on, since the first is
        // the test's own E9. A hook written over the foreign jump would have replaced these four
        // offset bytes.
        EXPECT_EQ(HostBytes(0x5037E1, 4), Bytes(sw.begin() + 1, sw.end())) << "their jump left as it is";
    }
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[pedvar] SwitchModelGroup sig mismatch @005037E0; zone changes will NOT clear the model table, "
                               "so zones past the first will run thin. Capping zones at 5 to stay correct."))
        << testing::PrintToString(lines);
    // Unlike a taken ClosePedGroup, this mismatch does not stop the install: the variety goes in
    // with a limit of 5 models a zone, although the ini asks for 20 slots.
    EXPECT_TRUE(IsPedVarInstalled());
    EXPECT_TRUE(HasLine(lines, "[pedvar] installed: tier=Vanilla+. Every zone keeps its own cast and adds the townspeople "
                               "chosen for it (49 zones listed in pedvar_zones.h), up to 5 models a zone (5 injected at "
                               "script time + top-up), extras get maxCount 1. Named characters are placed by ped_pin, never "
                               "dealt at random."));
}

}  // namespace
