// The crash-sound and prompt traces in-process, on the host's own code: this binary carries the
// host's layout, so the crash callers (0x4CF605..), the sound-start function (0x4CF6D0), the
// bottom-out call (0x4EAF1E), the handler add and remove (0x4F7450, 0x4F74D0, reached through a
// chain of five host calls) and Vehicle::Display's trigger call (0x4EC5DD) stand at their
// addresses with their shipped bytes, and the host code's calls out (the stand-in's slots) tell
// what the host's code saw after the DLL's entries.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/recorders.h"
#include "host_memory.h"

extern "C" {
// Only the first six of the nine slots are filled by this code, in Connect.
extern void* standin_diag_calls[9];
extern uint32_t host_CharacterManager;
extern uint8_t host_CrashSound0[], host_CrashSound1[], host_CrashSound2[], host_CrashSound3[];
extern uint8_t host_Vehicle_BottomOut[], host_PromptChain[], host_PromptAddLink[], host_PromptRemoveLink[];
extern uint8_t host_PromptReturn0[], host_PromptReturn1[], host_PromptReturn2[], host_PromptReturn3[],
    host_PromptReturn4[], host_PromptRemoveReturn0[];
extern uint32_t host_draw_arg_bytes;
}

namespace {

using hostmem::CountStarting;
using hostmem::HasLine;

// Host structures and code hold addresses as 4-byte values, so pointers are narrowed to 32 bits
// here. The result is complete only in a 32-bit process.
uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The first line that begins with `prefix`, for a failure's message.
std::string Starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) return l;
    return "(none)";
}

// Eight upper-case digits with leading zeros, the form the expected log lines use: 0x616000 gives
// "00616000".
std::string Hex8(uint32_t v)
{
    char t[16];
    snprintf(t, sizeof t, "%08X", v);
    return t;
}

// What the host's own functions were handed.
struct Seen {
    std::vector<std::vector<uint32_t>> sounds;  // name, A, B, position
    std::vector<uint32_t> bottoms;
    std::vector<std::vector<uint32_t>> handlers;  // 1 add / 0 remove, character, handler, AL
    std::vector<std::vector<uint32_t>> verdicts;  // car, DL
} g_seen;

// `a` points at four consecutive 32-bit words. They are copied at once, so the record does not
// depend on the caller's memory afterwards.
void __cdecl OnSound(const uint32_t* a)
{
    g_seen.sounds.push_back({a[0], a[1], a[2], a[3]});
}
void __cdecl OnBottom(uint32_t car)
{
    g_seen.bottoms.push_back(car);
}
// Adds and removes go into one list, told apart by the first value, so that the tests can also
// check the order in which they came.
void __cdecl OnAdd(uint32_t c, uint32_t h, uint32_t al)
{
    g_seen.handlers.push_back({1, c, h, al});
}
void __cdecl OnRemove(uint32_t c, uint32_t h)
{
    // A remove hands over no AL. The 0 fills the fourth column, so that both kinds of row have the
    // same length and compare whole.
    g_seen.handlers.push_back({0, c, h, 0});
}
uint32_t g_offPath;  // the car whose draw reaches the trigger call with DL 0
// Answers 1 for the one car that is to take the off path and 0 for the others. With g_offPath at 0
// no car matches, since no car lies at address 0.
uint32_t __cdecl OnPath(uint32_t car)
{
    return car == g_offPath ? 1 : 0;
}
void __cdecl OnVerdict(uint32_t car, uint32_t dl)
{
    g_seen.verdicts.push_back({car, dl});
}

// Run before any host code in a test: it drops what an earlier test recorded, then points the host
// code's calls out at the recorders above.
void Connect()
{
    g_seen = {};
    standin_diag_calls[0] = reinterpret_cast<void*>(OnSound);
    standin_diag_calls[1] = reinterpret_cast<void*>(OnBottom);
    standin_diag_calls[2] = reinterpret_cast<void*>(OnAdd);
    standin_diag_calls[3] = reinterpret_cast<void*>(OnRemove);
    standin_diag_calls[4] = reinterpret_cast<void*>(OnPath);
    standin_diag_calls[5] = reinterpret_cast<void*>(OnVerdict);
}

// The target of a five-byte relative call: one opcode byte, then a 4-byte displacement counted
// from the next instruction. For a call at 0x4CF606 to 0x4CF6D0 the displacement is 0x4CF6D0 -
// 0x4CF60B = 0xC5. A backward call holds a negative displacement, which the 32-bit wrap of the sum
// brings out right.
uint32_t Rel(uintptr_t call)
{
    uint32_t d;
    memcpy(&d, reinterpret_cast<const void*>(call + 1), 4);
    return static_cast<uint32_t>(call + 5 + d);
}

// Two host objects with just the fields that the expected log lines show. `car` has a method
// table, name, position, loco and timer; `other` has only an id, its first word staying 0. The
// offsets are the host's layout, and the buffer must reach past the last of them (1264 + 4 of 1280
// bytes).
struct Objects {
    uint8_t car[0x500] = {};
    uint8_t other[0x40] = {};
    float at[3] = {12.5f, 0.5f, -40.25f};
    Objects()
    {
        const uint32_t vt = 0x60832C, name = Addr("famil");
        memcpy(car, &vt, 4);
        memcpy(car + 248, &name, 4);
        // 101.25 lies exactly halfway at one decimal, and the expected text has 101.2. The same
        // goes for the sound position's -40.25, expected as -40.2.
        const float pos[3] = {101.25f, 2.0f, -7.5f};
        memcpy(car + 232, pos, sizeof pos);
        const uint32_t loco = 3;
        memcpy(car + 388, &loco, 4);
        const float timer = 0.75f;
        memcpy(car + 1264, &timer, 4);
        // The low byte of the little-endian id, which the log prints as uid 0000000000000005. The
        // car's own id bytes stay 0.
        other[8] = 5;
    }
};

using Cdecl4 = void(__cdecl*)(uint32_t, uint32_t, uint32_t, uint32_t);

// 76 rounds of four callers make 304 sounds, four more than the log takes. This shows that the
// host's function still gets the calls past the limit and that the session total counts them.
TEST(CrashSoundTrace, EachCallerReachesTheSoundStartAsItCameAndIsLoggedTo300)
{
    // The keys must be loaded before InstallDebugRecorders, which decides by them what to write.
    // The capture must also stand before it, because the "trace on" lines checked at the end are
    // written during the install.
    hostmem::LoadIni("[debug]\nlog=1\ncrash_sound_trace=1\n");
    hostmem::LogCapture log;
    Connect();
    InstallDebugRecorders();
    // Before the install these calls lead straight to the sound start; a different target shows
    // that each now goes through the DLL's entry.
    for (uintptr_t call : {0x4CF606u, 0x4CF625u, 0x4CF641u, 0x4CF695u}) EXPECT_NE(Rel(call), 0x4CF6D0u) << std::hex << call;
    EXPECT_NE(Rel(0x4EAF1E), 0x4329A0u);
    Objects o;
    uint8_t* callers[] = {host_CrashSound0, host_CrashSound1, host_CrashSound2, host_CrashSound3};
    const char* names[] = {"crash_metal", "impact_wood", "crash_glass", "scrape_rail"};
    for (int round = 0; round < 76; ++round)
        for (int i = 0; i < 4; ++i)
            reinterpret_cast<Cdecl4>(static_cast<void*>(callers[i]))(Addr(names[i]), Addr(o.car), Addr(o.other), Addr(o.at));
    reinterpret_cast<void(__cdecl*)(void*)>(static_cast<void*>(host_Vehicle_BottomOut))(o.car);
    // Writes the session totals, so it has to come before the log's lines are taken.
    ReportDebugRecorders();
    // The host's function saw each call's own arguments (the fourth caller's position null).
    ASSERT_EQ(g_seen.sounds.size(), 304u);
    // The first round stands for all: each caller's arguments are checked once, and the count of
    // 304 above covers the repeats.
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(g_seen.sounds[k][0], Addr(names[k]));
        EXPECT_EQ(g_seen.sounds[k][1], Addr(o.car));
        EXPECT_EQ(g_seen.sounds[k][2], Addr(o.other));
        EXPECT_EQ(g_seen.sounds[k][3], k < 3 ? Addr(o.at) : 0u);
    }
    ASSERT_EQ(g_seen.bottoms.size(), 1u);
    EXPECT_EQ(g_seen.bottoms[0], Addr(o.car));
    const auto lines = log.Lines();
    // The image's type information names the Vehicle's method table.
    const std::string car = Hex8(Addr(o.car)) + " .?AVVehicle@@ uid 0000000000000000 car \"famil\" at (101.2, 2.0, -7.5) loco 3";
    // The two spaces are where a type name would stand: this object has no method table to name it
    // by.
    const std::string other = Hex8(Addr(o.other)) + "  uid 0000000000000005";
    EXPECT_TRUE(HasLine(lines, "[crashsnd] #1 \"crash_metal\" at (12.5, 0.5, -40.2) | A: " + car + " | B: " + other))
        << Starting(lines, "[crashsnd] #1 ");
    EXPECT_TRUE(HasLine(lines, "[crashsnd] #4 \"scrape_rail\" between the two | A: " + car + " | B: " + other));
    // Sound 300 is the last one logged and ends round 75 (75 x 4), so it comes from the fourth
    // caller.
    EXPECT_TRUE(HasLine(lines, "[crashsnd] #300 \"scrape_rail\" between the two | A: " + car + " | B: " + other));
    EXPECT_EQ(CountStarting(lines, "[crashsnd] #"), 300u);
    EXPECT_TRUE(HasLine(lines, "[crashsnd] bottom-out #1: " + car + " airborne-timer 0.750 s"))
        << Starting(lines, "[crashsnd] bottom-out #1");
    EXPECT_TRUE(HasLine(lines, "[crashsnd] session: 304 crash / impact sounds started, 1 bottom-out events."));
    EXPECT_TRUE(HasLine(lines, "[crashsnd] bottom-out sound trace on (0x4EAF1E)."));
    EXPECT_TRUE(HasLine(lines, "[crashsnd] trace on (0x4CF6D0, four callers): every crash / impact sound start is logged "
                               "with the two objects (first 300)."));
    EXPECT_EQ(CountStarting(lines, "[prompt]"), 0u) << "the prompt trace's key is off";
}

// The pointer path from the manager to the player's position: manager + 192 gives the player,
// player + 264 gives l0, l0 + 16 gives l1, l1 + 16 gives the floats, and floats 18 to 20 are the
// position in the log. The other character has no such links. The host's global points into this
// object, so it must outlive the calls and the report.
struct Characters {
    uint8_t manager[0x100] = {}, player[0x200] = {}, npc[0x200] = {}, l0[0x20] = {}, l1[0x20] = {};
    float physics[32] = {};
    uint32_t handler[2][2] = {{0x616000, 0}, {0x616100, 0}};
    Characters()
    {
        const uint32_t p = Addr(player), a = Addr(l0), b = Addr(l1), f = Addr(physics);
        memcpy(manager + 192, &p, 4);
        memcpy(player + 264, &a, 4);
        memcpy(l0 + 16, &b, 4);
        memcpy(l1 + 16, &f, 4);
        physics[18] = 3.5f;
        physics[19] = 1.25f;
        physics[20] = -8.75f;
        // Different values for the two characters, so that the recorded AL shows whose byte was
        // read.
        player[0xE4] = 7;
        npc[0xE4] = 9;
        host_CharacterManager = Addr(manager);
    }
};

using Chain = void(__cdecl*)(uint32_t, uint32_t, uint32_t);

// Each round makes four calls, so 31 rounds give 124 calls in the host. 62 of them are the
// player's, two more than the 60 lines expected.
TEST(PromptTrace, HandlerAddsAndRemovesOfThePlayerOnlyWithTheirFiveReturnAddresses)
{
    hostmem::LoadIni("[debug]\nlog=1\nprompt_trace=1\n");
    hostmem::LogCapture log;
    Connect();
    InstallDebugRecorders();
    Characters c;
    const auto chain = reinterpret_cast<Chain>(static_cast<void*>(host_PromptChain));
    for (int round = 0; round < 31; ++round) {
        // The last argument picks the function at the end of the chain, so that adds and removes
        // share the outer calls and differ only in the innermost one.
        chain(Addr(c.player), Addr(c.handler[0]), Addr(host_PromptAddLink));
        chain(Addr(c.npc), Addr(c.handler[1]), Addr(host_PromptAddLink));
        chain(Addr(c.player), Addr(c.handler[0]), Addr(host_PromptRemoveLink));
        chain(Addr(c.npc), Addr(c.handler[1]), Addr(host_PromptRemoveLink));
    }
    ReportDebugRecorders();
    // The host's code behind each site ran with the registers it needs: the character, the
    // handler and AL the character's +0E4h.
    ASSERT_EQ(g_seen.handlers.size(), 124u);
    EXPECT_EQ(g_seen.handlers[0], (std::vector<uint32_t>{1, Addr(c.player), Addr(c.handler[0]), 7}));
    EXPECT_EQ(g_seen.handlers[1], (std::vector<uint32_t>{1, Addr(c.npc), Addr(c.handler[1]), 9}));
    EXPECT_EQ(g_seen.handlers[2], (std::vector<uint32_t>{0, Addr(c.player), Addr(c.handler[0]), 0}));
    EXPECT_EQ(g_seen.handlers[3], (std::vector<uint32_t>{0, Addr(c.npc), Addr(c.handler[1]), 0}));
    const auto lines = log.Lines();
    // The four outer return addresses, common to both kinds of line; only the innermost, put in
    // front of them below, differs between add and remove.
    const std::string from = Hex8(Addr(host_PromptReturn1)) + " " + Hex8(Addr(host_PromptReturn2)) + " " +
                             Hex8(Addr(host_PromptReturn3)) + " " + Hex8(Addr(host_PromptReturn4));
    const std::string addTail = " pos (3.50, 1.25, -8.75) from " + Hex8(Addr(host_PromptReturn0)) + " " + from;
    const std::string removeTail = " pos (3.50, 1.25, -8.75) from " + Hex8(Addr(host_PromptRemoveReturn0)) + " " + from;
    size_t adds = 0, removes = 0;
    for (const std::string& l : lines) {
        if (l.rfind("[prompt] ADD handler " + Hex8(Addr(c.handler[0])) + " vt 00616000 step ", 0) == 0) {
            // Only the beginning and the end of the line are compared; the step's figures between
            // them are left open.
            EXPECT_EQ(l.substr(l.size() - addTail.size()), addTail) << l;
            ++adds;
        }
        if (l.rfind("[prompt] REMOVE handler " + Hex8(Addr(c.handler[0])) + " vt 00616000 step ", 0) == 0) {
            EXPECT_EQ(l.substr(l.size() - removeTail.size()), removeTail) << l;
            ++removes;
        }
    }
    // 60 lines of 62 calls for the player, the other character's none.
    EXPECT_EQ(adds + removes, 60u);
    // Counts the lines of every handler. The same 60 as for the player's handler alone means that
    // the other character caused none.
    EXPECT_EQ(CountStarting(lines, "[prompt] ADD") + CountStarting(lines, "[prompt] REMOVE"), 60u);
    // The totals go on past the line limit: 31 + 31 = 62 calls against 60 lines. No physics step
    // runs in this test, hence the 0.
    EXPECT_TRUE(HasLine(lines, "[prompt] session: 31 adds, 31 removes for the player over 0 physics steps."));
    EXPECT_TRUE(HasLine(lines, "[prompt] trace on: the player's action-button handler adds and removes are logged (first "
                               "500)."));
    EXPECT_TRUE(HasLine(lines, "[prompt] car trigger verdict trace on (0x4EC5DD)."));
    EXPECT_EQ(CountStarting(lines, "[crashsnd]"), 0u);
}

// 403 draws of each of two cars make 806 verdicts in the host. Car 0 changes on 402 of its draws,
// of which 400 are logged and all are counted.
TEST(PromptTrace, ACarsFirstVerdictIsSilentAndItsChangesAreLoggedTo400)
{
    hostmem::LoadIni("[debug]\nlog=1\nprompt_trace=1\n");
    hostmem::LogCapture log;
    Connect();
    InstallDebugRecorders();
    // Static storage starts at zero, so the fields not set below read 0, such as the loco in the
    // expected line.
    static uint8_t cars[2][0x600];
    static uint32_t methods[16], sub[2];
    // The sub-object's method table lies in this binary's own part, outside the host's image:
    // its methods are not called and read 255.
    methods[7] = Addr(reinterpret_cast<void*>(+[](void*) __attribute__((thiscall))->uint8_t { return 1; }));
    // The two methods would answer 1 and 0. The 255 expected for both in the log therefore shows
    // that neither was called for it.
    methods[8] = Addr(reinterpret_cast<void*>(+[](void*) __attribute__((thiscall))->uint8_t { return 0; }));
    sub[0] = Addr(methods);
    for (auto& car : cars) {
        const uint32_t vt = 0x60832C, s = Addr(sub);
        memcpy(car, &vt, 4);
        memcpy(car + 152, &s, 4);
        car[1228] = 1;
    }
    uint32_t display;
    // 0x608338 is 12 bytes into the method table at 0x60832C that the cars carry, its fourth
    // entry. Reading the address from there makes the draw take the same way as a virtual call.
    memcpy(&display, reinterpret_cast<const void*>(0x608338), 4);
    host_draw_arg_bytes = 0;
    const auto draw = [&](uint8_t* car) { reinterpret_cast<void(__attribute__((thiscall))*)(void*)>(display)(car); };
    // Car 0 flips every draw from its second on (401 changes); car 1 stays ON.
    for (int i = 0; i < 403; ++i) {
        // Odd draws send car 0 down the off path: it is on at i = 0, off at i = 1, on at i = 2.
        // Car 1 is never named here.
        g_offPath = i % 2 == 1 ? Addr(cars[0]) : 0;
        draw(cars[0]);
        draw(cars[1]);
    }
    ReportDebugRecorders();
    ASSERT_EQ(g_seen.verdicts.size(), 806u);
    EXPECT_EQ(g_seen.verdicts[0], (std::vector<uint32_t>{Addr(cars[0]), 1}));
    // The verdicts alternate between the cars, so index 2 is car 0's second draw, the first one
    // off.
    EXPECT_EQ(g_seen.verdicts[2], (std::vector<uint32_t>{Addr(cars[0]), 0}));
    // The record's changes of car 0: every draw after its first.
    const auto lines = log.Lines();
    const std::string prefix = "[prompt] car " + Hex8(Addr(cars[0])) + " trigger -> ";
    EXPECT_EQ(CountStarting(lines, prefix), 400u);
    EXPECT_EQ(CountStarting(lines, "[prompt] car " + Hex8(Addr(cars[1]))), 0u) << "never changed";
    // The first logged change is the second draw, so it reads "off"; the "on" of the first draw
    // only sets the state to compare with.
    EXPECT_TRUE(HasLine(lines, prefix + "off at step 0 (last step 0 ms): unstable 255 airborne 255 loco 0 at-rest 1"))
        << Starting(lines, prefix);
    EXPECT_TRUE(HasLine(lines, "[prompt] car trigger verdict changed 402 times."));
}

// A changed byte in one site group: that trace's line, its bytes as they were, the other
// groups written. One process per case (the groups stay written for the process's life).
struct Mismatch {
    uintptr_t at;
    uint8_t byte;
    int group;  // 0 car trigger, 1 handlers, 2 bottom-out, 3 crash sounds
    const char* line;
};

// The cases reach different parts of a group: 0x4EC5E1 is the last of the car trigger's seven
// bytes, 0x4F74D5 lies in the remove site only, and 0x4CF627 lies inside the second caller's
// displacement. Each byte must differ from the shipped one, or there is no mismatch to find.
const Mismatch kMismatches[] = {
    {0x4EC5DC, 0x00, 0, "[prompt] site 0x4EC5DB not as expected - car trigger trace off"},
    {0x4EC5E1, 0x00, 0, "[prompt] site 0x4EC5DB not as expected - car trigger trace off"},
    {0x4F7453, 0x8B, 1, "[prompt] trace sites 0x4F7450 / 0x4F74D0 not as expected - trace off"},
    {0x4F74D5, 0xF9, 1, "[prompt] trace sites 0x4F7450 / 0x4F74D0 not as expected - trace off"},
    {0x4EAF1C, 0x6B, 2, "[crashsnd] site 0x4EAF1B not as expected - bottom-out trace off"},
    {0x4CF6D6, 0x25, 3, "[crashsnd] sites at 0x4CF605.. / 0x4CF6D0 not as expected - trace off"},
    {0x4CF694, 0x51, 3, "[crashsnd] sites at 0x4CF605.. / 0x4CF6D0 not as expected - trace off"},
    {0x4CF627, 0x01, 3, "[crashsnd] sites at 0x4CF605.. / 0x4CF6D0 not as expected - trace off"},
};

class DebugRecorderSites : public testing::TestWithParam<size_t> {};

TEST_P(DebugRecorderSites, AGroupThatDiffersStaysOffAndTheOthersGoIn)
{
    const Mismatch& c = kMismatches[GetParam()];
    // Changed before the snapshots below and before the install. The snapshots thus hold the
    // changed byte, and an equal comparison afterwards means that the install wrote nothing there.
    hostmem::PutCodeByte(c.at, c.byte);
    hostmem::LoadIni("[debug]\nlog=1\nprompt_trace=1\ncrash_sound_trace=1\n");
    hostmem::LogCapture log;
    // Each group's first written byte and what it holds as shipped.
    struct Group {
        uintptr_t at;
        size_t n;
    } const groups[] = {{0x4EC5DB, 7}, {0x4F7450, 9}, {0x4EAF1B, 8}, {0x4CF605, 6}};
    std::vector<hostmem::Bytes> before;
    for (const Group& g : groups) before.push_back(hostmem::BytesAt(g.at, g.n));
    // Handlers and crash sounds have more sites than the one in `groups`. These two ranges cover
    // the remove site and the other three crash callers (0x4CF625, 0x4CF641, 0x4CF695), to show
    // that a group is left alone as a whole.
    const auto handlerRemove = hostmem::BytesAt(0x4F74D0, 6);
    const auto crashCallers = hostmem::BytesAt(0x4CF624, 0x80);
    InstallDebugRecorders();
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, c.line));
    // Exactly one mismatch line in all, so no other group was refused along with the changed one.
    EXPECT_EQ(CountStarting(lines, "[prompt] site") + CountStarting(lines, "[prompt] trace sites") +
                  CountStarting(lines, "[crashsnd] site 0x") + CountStarting(lines, "[crashsnd] sites at"),
              1u);
    for (int g = 0; g < 4; ++g) {
        const auto now = hostmem::BytesAt(groups[g].at, groups[g].n);
        if (g == c.group) {
            EXPECT_TRUE(hostmem::SameBytes(now, before[static_cast<size_t>(g)])) << g;
        } else {
            // One changed byte is enough here: it tells that the group was written, not what was
            // written.
            EXPECT_NE(now, before[static_cast<size_t>(g)]) << "group " << g << " written";
        }
    }
    if (c.group == 1) {
        EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x4F74D0, 6), handlerRemove));
    }
    if (c.group == 3) {
        EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x4CF624, 0x80), crashCallers));
    }
}

// The range follows the table's length, so a new row becomes a case by itself.
INSTANTIATE_TEST_SUITE_P(Each, DebugRecorderSites, testing::Range<size_t>(0, sizeof kMismatches / sizeof kMismatches[0]));

// The log stays on, so the absence of trace lines comes from the two missing keys. The four ranges
// span every site of the traces; the first, 0x4CF600 to 0x4CF6FF, holds all four callers and the
// sound start.
TEST(DebugRecorders, KeysOffWriteNoSite)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    const auto before = hostmem::BytesAt(0x4CF600, 0x100);
    const auto display = hostmem::BytesAt(0x4EC5A0, 0x50);
    const auto bottom = hostmem::BytesAt(0x4EAF10, 0x20);
    const auto handlers = hostmem::BytesAt(0x4F7450, 0x90);
    InstallDebugRecorders();
    // The report runs as well, to show that it writes no session totals for traces that are off.
    ReportDebugRecorders();
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x4CF600, 0x100), before));
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x4EC5A0, 0x50), display));
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x4EAF10, 0x20), bottom));
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x4F7450, 0x90), handlers));
    const auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[prompt]") + CountStarting(lines, "[crashsnd]"), 0u);
}

}  // namespace
