// The crash handlers and the host-executable scan in the stand-in host with the real DLL: the
// report of a crash in host code, of a stack overflow, of our own guarded reads of a bad host
// pointer, and the scan of the host's code section 8 s after start-up.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pe_image.h"
#include "record.h"
#include "record_checks.h"
#include "win_harness.h"

namespace {

const std::string kLogOn = std::string("[debug]\nlog=1\n") + harness::kNoDirect3DHooks;
constexpr char kInstalled[] = " --wait jump:4DD410 --wait \"log:Mode B WPM::Update detour installed\"";
constexpr char kFirstChanceNote[] =
    "[CRASH first-chance]   (* = inside Quorbell.exe. If the fault is on a function's FIRST instruction, the first "
    "starred word is the CALLER's return address. Most first-chance AVs here are our own guarded probe reads and are "
    "harmless - read [FATAL] for the crash.)";
constexpr char kFatalLine[] = "[FATAL] ---- unhandled exception: this is the one that ended the process ----";

std::string Hex8(unsigned long long v)
{
    char text[16];
    snprintf(text, sizeof text, "%08llX", v);
    return text;
}

bool InHostCode(unsigned long long v)
{
    return v >= 0x00401000 && v <= 0x006D3FFF;
}

// The host file's bytes at host addresses, as "%02X " each.
std::string FileBytes(const pe::Image& image, uint32_t address, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        const auto at = image.FileOffset(static_cast<uint32_t>(address + i - image.imageBase));
        char b[4];
        snprintf(b, sizeof b, "%02X ", at ? image.bytes[*at] : 0);
        text += b;
    }
    return text;
}

uint32_t FileWord(const pe::Image& image, uint32_t address)
{
    const auto at = image.FileOffset(address - image.imageBase);
    uint32_t v = 0;
    if (at) memcpy(&v, &image.bytes[*at], 4);
    return v;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    return lines.size();
}

// A session of the stand-in that ends in a crash or plays to its end: its run, record and log.
struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;
};

// `debug`: more lines of the [debug] section.
Session Play(const harness::GameDir& dir, const std::string& args, unsigned timeoutMs = 30000,
             const std::string& debug = "")
{
    Session s;
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + debug + harness::kNoDirect3DHooks));
    s.run = dir.RunHost(args, timeoutMs);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    return s;
}

// Host code called from host code reads a method through a null pointer while ESI holds a
// Vehicle: the first-chance report and the fatal one name the instruction in Quorbell.exe, the
// null address, the object in ESI (and none for the null ECX), and the host caller's return
// address starred on the stack. The game then ends with the fault, as the stand-in records it.
// The Vehicle's method table is compared with the file: the car glass order fix, which takes
// its Display slot, is left out.
TEST(CrashScenario, ANullObjectCallInHostCodeIsReportedWhereItHappened)
{
    harness::GameDir dir;
    const Session s =
        Play(dir, std::string("--frames 10 --no-window --crash null@3") + kInstalled, 30000, "hooks_off=ZWriteFix\n");
    EXPECT_EQ(s.run.exitCode, 0xC0000005u);
    const auto& events = s.events;
    EXPECT_TRUE(rec::WaitedForTheDll(events));
    const auto crash = rec::First(events, "crash");
    const auto fault = rec::First(events, "fault");
    ASSERT_TRUE(rec::HasFields(crash, {"at", "return", "object", "vtable"}));
    ASSERT_TRUE(rec::HasFields(fault, {"code", "address", "esp", "top"}));
    ASSERT_EQ(fault->Num("address"), crash->Num("at")) << "the stand-in's own record of where it faulted";
    EXPECT_FALSE(rec::First(events, "end")) << "the game ended at the crash";

    const auto image = pe::Load(dir.File("Quorbell.exe"));
    ASSERT_TRUE(image);
    const uint32_t at = static_cast<uint32_t>(crash->Num("at"));
    const std::string object = Hex8(crash->Num("object"));
    // The stand-in's words on top of the stack, starred by the host code range.
    std::string top;
    {
        const std::string list = fault->Get("top");
        size_t from = 0;
        for (int i = 0; i < 4; ++i) {
            const size_t comma = list.find(',', from);
            const unsigned long long word = strtoull(list.substr(from, comma - from).c_str(), nullptr, 16);
            top += Hex8(word) + (InHostCode(word) ? "* " : " ");
            from = comma + 1;
        }
    }
    ASSERT_EQ(top.rfind(Hex8(crash->Num("return")) + "* ", 0), 0u) << "the caller's return address first: " << top;

    std::string vtableSlots;
    for (uint32_t i = 0; i < 10; ++i)
        vtableSlots += (i ? " " : "") + Hex8(FileWord(*image, static_cast<uint32_t>(crash->Num("vtable")) + 4 * i));
    const std::string code = FileBytes(*image, at, 16);
    ASSERT_EQ(code.rfind("8B 01 FF 50 08 C3 ", 0), 0u) << "mov eax, [ecx]; call [eax+8]; ret: " << code;

    // The reports' own lines: the service thread's polls may log between two of them.
    std::vector<std::string> lines;
    for (const std::string& l : s.log)
        if (l.rfind("[CRASH first-chance]", 0) == 0 || l.rfind("[FATAL]", 0) == 0) lines.push_back(l);
    for (const std::string tag : {"CRASH first-chance", "FATAL"}) {
        SCOPED_TRACE(tag);
        const std::string head = "[" + tag + "] code=C0000005 eip=" + Hex8(at) + " (Quorbell.exe+" +
                                 [&] {
                                     char off[16];
                                     snprintf(off, sizeof off, "%X", at - 0x400000);
                                     return std::string(off);
                                 }() +
                                 ") eax=00000000 ebx=00000000 ecx=00000000 edx=00000000 esi=" + object +
                                 " edi=00000000 ebp=00000000 esp=" + Hex8(fault->Num("esp")) + " accessing=00000000";
        const size_t i = IndexOf(lines, head);
        ASSERT_LT(i + 5, lines.size()) << "no report headed " << head;
        EXPECT_EQ(lines[i + 1], "[" + tag + "]   -16..eip: " + FileBytes(*image, at - 16, 16));
        EXPECT_EQ(lines[i + 2], "[" + tag + "]   eip..+16: " + code +
                                    "   <- compare against the file at this RVA; a mismatch means something patched "
                                    "this site.");
        EXPECT_EQ(lines[i + 3], "[" + tag + "]   esi=" + object + " is a .?AVVehicle@@ (vtable 0060832C)")
            << "one object line: ECX, which is null, has none";
        EXPECT_EQ(lines[i + 4], "[" + tag + "]     vtable[0..9]: " + vtableSlots);
        EXPECT_EQ(lines[i + 5].rfind("[" + tag + "] stack@esp: " + top, 0), 0u) << lines[i + 5];
        if (tag == std::string("FATAL")) {
            EXPECT_EQ(lines[i - 1], kFatalLine);
        } else {
            ASSERT_LT(i + 6, lines.size());
            EXPECT_EQ(lines[i + 6], kFirstChanceNote);
        }
    }
    EXPECT_LT(IndexOf(lines, kFirstChanceNote), IndexOf(lines, kFatalLine)) << "first chance first";
}

// A thread that recurses until its stack is exhausted: the handlers have no stack left to
// write with, yet both reports are written, whole.
TEST(CrashScenario, AStackOverflowIsReportedFirstChanceAndFatal)
{
    harness::GameDir dir;
    const Session s = Play(dir, std::string("--frames 10 --no-window --crash overflow@2") + kInstalled);
    EXPECT_NE(s.run.exitCode, 0u);
    const auto& events = s.events;
    const auto crash = rec::First(events, "crash");
    ASSERT_TRUE(rec::HasFields(crash, {"kind", "started"}));
    ASSERT_EQ(crash->Get("started"), "1");
    EXPECT_FALSE(rec::First(events, "end")) << "the game ended at the crash";

    const auto& lines = s.log;
    for (const std::string tag : {"CRASH first-chance", "FATAL"}) {
        SCOPED_TRACE(tag);
        const auto heads = rec::Starting(lines, "[" + tag + "] code=C00000FD eip=");
        ASSERT_EQ(heads.size(), 1u) << testing::PrintToString(rec::Starting(lines, "[" + tag + "] code="));
        const size_t i = IndexOf(lines, heads[0]);
        // The code at eip is the stand-in's own, readable; the stack pointer is at the end of
        // its stack, and the words there are readable too.
        ASSERT_LT(i + 3, lines.size());
        EXPECT_EQ(lines[i + 1].rfind("[" + tag + "]   -16..eip: ", 0), 0u) << lines[i + 1];
        EXPECT_EQ(lines[i + 2].rfind("[" + tag + "]   eip..+16: ", 0), 0u) << lines[i + 2];
        const auto stack = rec::Starting(std::vector<std::string>(lines.begin() + static_cast<long>(i), lines.end()),
                                    "[" + tag + "] stack@esp: ");
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack[0].find("????????"), std::string::npos) << stack[0];
    }
    EXPECT_LT(IndexOf(lines, kFatalLine), lines.size());
}

// Our own guarded reads of the camera manager fault on every frame: they use up the five
// first-chance reports, each names our module and an address of the bad manager, and every
// read still answers false, so the game plays to its end.
TEST(CrashScenario, GuardedReadsOfABadHostPointerAreReportedAndTheGamePlaysOn)
{
    harness::GameDir dir;
    const Session s = Play(dir, std::string("--frames 30 --no-window --bad-camera-manager") + kInstalled);
    EXPECT_EQ(s.run.exitCode, 0u);
    const auto& events = s.events;
    EXPECT_TRUE(rec::First(events, "end")) << "every frame played";
    EXPECT_FALSE(rec::First(events, "fault"));
    const auto bad = rec::First(events, "bad_camera_manager");
    ASSERT_TRUE(rec::HasFields(bad, {"at"}));

    const auto& lines = s.log;
    const auto reports = rec::Starting(lines, "[CRASH first-chance] code=C0000005 eip=");
    ASSERT_EQ(reports.size(), 5u) << "five reports, however many reads fault";
    for (const auto& r : reports) {
        SCOPED_TRACE(r);
        EXPECT_NE(r.find(" (binkw32.dll+"), std::string::npos) << "the guard is ours";
        const size_t a = r.find(" accessing=");
        ASSERT_NE(a, std::string::npos);
        const unsigned long long accessed = strtoull(r.substr(a + 11, 8).c_str(), nullptr, 16);
        EXPECT_GE(accessed, bad->Num("at"));
        EXPECT_LT(accessed, bad->Num("at") + 0x10000);
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kFirstChanceNote)), 5);
    EXPECT_EQ(IndexOf(lines, kFatalLine), lines.size());
}

// The host's code section compared with the file, 8 s after start-up: the regions are the runs
// of changed bytes the stand-in itself finds between its memory and its file, joined where fewer
// than 8 equal bytes part them. WPM::Update's is 7 bytes: our detour's jump and two bytes, or
// with another mod's jump there first (the start-up report warns of it and our install stands
// down) the other mod's. The traffic lift stays out: it goes in once the world has settled, 5 s
// on, and a machine that holds the service thread back long enough lets the scan come first,
// which then rightly lists less than the stand-in finds after it.
struct ScanCase {
    const char* name;
    const char* option;
    bool ours;  // our detour went in
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class HostExeScanScenario : public testing::TestWithParam<ScanCase> {};

TEST_P(HostExeScanScenario, ListsWhatDiffersFromTheFile)
{
    const auto& c = GetParam();
    harness::GameDir dir;
    const Session s = Play(dir,
                           std::string("--frames 3 --no-window --record-code-diff ") + c.option +
                               " --wait \"log:[exescan]\" --wait-deadline-ms 60000",
                           90000, "hooks_off=Traffic\n");
    EXPECT_EQ(s.run.exitCode, 0u);
    const auto& events = s.events;
    EXPECT_TRUE(rec::WaitedForTheDll(events));
    const auto before = rec::First(events, "wpm_before");
    const auto after = rec::First(events, "wpm_site");
    ASSERT_TRUE(rec::HasFields(before, {"site"}));
    ASSERT_TRUE(rec::HasFields(after, {"site"}));
    EXPECT_EQ(after->Get("site") != before->Get("site"), c.ours) << after->line;
    ASSERT_TRUE(rec::First(events, "code_diff_end"));

    // The regions by the 8-equal rule over the stand-in's runs.
    struct Region {
        unsigned long long first, last, bytes;
    };
    std::vector<Region> regions;
    for (const auto& d : rec::WithTag(events, "code_diff")) {
        const unsigned long long at = d.Num("at"), n = d.Num("n");
        if (!regions.empty() && at - regions.back().last - 1 < 8) {
            regions.back().last = at + n - 1;
            regions.back().bytes += n;
        } else {
            regions.push_back({at, at + n - 1, n});
        }
    }
    std::vector<std::string> expected;
    unsigned long long bytes = 0;
    bool wpm = false;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        bytes += r.bytes;
        wpm = wpm || (r.first == 0x4DD410 && r.last == 0x4DD416);
        char line[128];
        snprintf(line, sizeof line, "[exescan] %08llX..%08llX (%llu bytes) differs from the file on disk", r.first, r.last,
                 r.last - r.first + 1);
        if (i < 24) expected.push_back(line);
    }
    EXPECT_TRUE(wpm) << "WPM::Update's seven bytes";
    expected.push_back("[exescan] " + std::to_string(regions.size()) + " region(s), " + std::to_string(bytes) +
                       " byte(s) of .text differ from the exe on disk" + (regions.size() > 24 ? " (first 24 listed)" : "") +
                       ". Ours are the hook addresses logged at install; anything else is another mod - and a site we "
                       "share is a site we can lose.");
    const auto& lines = s.log;
    EXPECT_EQ(rec::Starting(lines, "[exescan]"), expected);

    std::string prologue;
    for (size_t i = 0; i < 32; i += 2) prologue += before->Get("site").substr(i, 2) + " ";
    const std::string warning = c.ours ? "" : "  WARNING: prologue looks already hooked (leading jmp).";
    EXPECT_EQ(rec::Starting(lines, "WPM::Update@0x004DD410 prologue: "),
              std::vector<std::string>{"WPM::Update@0x004DD410 prologue: " + prologue + warning});
    EXPECT_EQ(IndexOf(lines, "Mode B detour NOT installed (signature/build mismatch) - passthrough.") < lines.size(),
              !c.ours);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostExeScanScenario,
                         testing::Values(ScanCase{"OurDetourAlone", "", true},
                                         ScanCase{"AnotherModsJumpFirst", "--prehooked-wpm", false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
