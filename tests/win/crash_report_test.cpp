// The crash handlers and the host-executable report, in-process. The binary carries the host's
// layout, so its own file is a host executable: its code section is the host's .text, the
// report reads WPM::Update's bytes at 0x4DD410 and the scan compares the code with the file.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crash.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/paths.h"
#include "host_memory.h"
#include "md5.h"
#include "record.h"
#include "standin/host/host.h"
#include "win_harness.h"

extern "C" uint32_t host_vt_Vehicle[];

namespace {

using hostmem::LogCapture;

std::string Hex8(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "%08X", v);
    return text;
}

// The first ten slots of a host method table, as the image holds them.
std::string VtableSlots(const uint32_t* vtable)
{
    std::string text;
    for (int i = 0; i < 10; ++i) text += (i ? " " : "") + Hex8(vtable[i]);
    return text;
}

std::string OwnPath()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

std::string OwnFileName()
{
    const std::string path = OwnPath();
    return path.substr(path.rfind('\\') + 1);
}

// A report of an exception raised in host code while ESI holds a host Vehicle and ECX is null,
// with a stack whose words lie on both sides of host code's edges. (Under Wine the own-process
// read answers zeros for reserved and freed pages, so what cannot be read is shown apart, on
// addresses that are mapped nowhere.)
TEST(CrashReport, NamesTheModuleTheRegistersTheObjectsAndTheStack)
{
    struct {
        uint32_t vtable;
        uint8_t rest[60];
    } vehicle{reinterpret_cast<uint32_t>(host_vt_Vehicle), {}};
    uint32_t stack[12] = {0x00401000, 0x006D3FFF, 0x006D4000, 0x00400FFF, 0,          0x004DD41B,
                          0x0060832C, 0x00800000, 0x004DD410, 0x12345678, 0x00401000, 0x00401000};
    const uint32_t words[2] = {0x0BADF00D, 0x00401000};  // EBP's: a word that is no vtable

    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xC0000005;
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = 0;
    record.ExceptionInformation[1] = 0;
    CONTEXT context{};
    context.Eip = 0x4DD410;
    context.Eax = 0x00000010;
    context.Ebx = 0x7FFE0000;  // plausible, unreadable
    context.Ecx = 0;
    context.Edx = reinterpret_cast<DWORD>(stack);  // host code where a vtable would be
    context.Esi = reinterpret_cast<DWORD>(&vehicle);
    context.Edi = 0xFFFFFFFF;
    context.Ebp = reinterpret_cast<DWORD>(&words);
    context.Esp = reinterpret_cast<DWORD>(stack);
    EXCEPTION_POINTERS pointers{&record, &context};

    LogCapture log;
    WriteCrashReport("TAG", &pointers);
    const auto lines = log.Lines();

    char head[512];
    snprintf(head, sizeof head,
             "[TAG] code=C0000005 eip=004DD410 (%s+DD410) eax=00000010 ebx=7FFE0000 ecx=00000000 edx=%08lX "
             "esi=%08lX edi=FFFFFFFF ebp=%08lX esp=%08lX accessing=00000000",
             OwnFileName().c_str(), context.Edx, context.Esi, context.Ebp, context.Esp);
    // The 16 bytes before WPM::Update are the filler of the host's code, the 16 at it its
    // shipped prologue.
    const std::vector<std::string> expected = {
        head,
        "[TAG]   -16..eip: " + hostmem::Hex(hostmem::Bytes(reinterpret_cast<uint8_t*>(0x4DD400),
                                                            reinterpret_cast<uint8_t*>(0x4DD410))),
        "[TAG]   eip..+16: 51 53 55 8B 6C 24 10 56 57 8B F0 E8 70 D7 FF FF    <- compare against the file at this RVA; a "
        "mismatch means something patched this site.",
        "[TAG]   esi=" + Hex8(context.Esi) + " is a .?AVVehicle@@ (vtable 0060832C)",
        "[TAG]     vtable[0..9]: " + VtableSlots(host_vt_Vehicle),
        "[TAG] stack@esp: 00401000* 006D3FFF* 006D4000 00400FFF 00000000 004DD41B* 0060832C* 00800000 004DD410* 12345678",
    };
    EXPECT_EQ(lines, expected);
}

// The first page and the last words of the address space are mapped nowhere: the code at eip and
// every stack word (the last ones wrap around to address 0) cannot be read.
TEST(CrashReport, UnreadableCodeAndStackSaySo)
{
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xC000001D;
    CONTEXT context{};
    context.Eip = 0x00000010;
    context.Esp = 0xFFFFFFF0;
    EXCEPTION_POINTERS pointers{&record, &context};
    LogCapture log;
    WriteCrashReport("X", &pointers);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].find("[X] code=C000001D eip=" + Hex8(context.Eip) + " (?+0) "), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" accessing=00000000"), std::string::npos) << "only an access violation names an address";
    EXPECT_EQ(lines[1], "[X]   bytes at eip: unreadable");
    EXPECT_EQ(lines[2], "[X] stack@esp: ???????? ???????? ???????? ???????? ???????? ???????? ???????? ???????? "
                        "???????? ????????");
}

// Our own guarded reads fault too: each is reported while the count allows, and still answers
// false to its caller.
TEST(CrashHandlers, AGuardedReadThatFaultsIsReportedAndStillAnswersFalse)
{
    InstallCrashHandlers();
    hostmem::UnreadableRegion freed(hostmem::Unreadable::Freed);
    LogCapture log;
    for (int i = 0; i < 7; ++i) {
        uint32_t value = 0x12345678;
        EXPECT_FALSE(SafeRead(freed.Address(), &value, sizeof value)) << i;
        EXPECT_EQ(SafeReadDword(freed.Address() + 4), 0u) << i;
    }
    const auto lines = log.Lines();
    const auto reports = rec::Starting(lines, "[CRASH first-chance] code=C0000005 eip=");
    ASSERT_EQ(reports.size(), 5u) << "the first five watched exceptions";
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(reports[i]);
        EXPECT_NE(reports[i].find("(" + OwnFileName() + "+"), std::string::npos) << "the guard is in this module";
        // Reads alternate between the two addresses.
        EXPECT_NE(reports[i].find(" accessing=" + Hex8(static_cast<uint32_t>(freed.Address() + (i % 2 ? 4 : 0)))),
                  std::string::npos);
    }
    EXPECT_EQ(rec::Starting(lines, "[CRASH first-chance]   (* = inside Quorbell.exe.").size(), 5u);
    EXPECT_EQ(rec::Starting(lines, "[CRASH first-chance] stack@esp: ").size(), 5u);
}

EXCEPTION_POINTERS* g_seenByPrevious;

LONG WINAPI PreviousFilter(EXCEPTION_POINTERS* e)
{
    g_seenByPrevious = e;
    return EXCEPTION_EXECUTE_HANDLER;
}

TEST(CrashHandlers, TheUnhandledFilterReportsAndAnswersAsTheFilterBeforeIt)
{
    g_seenByPrevious = nullptr;
    SetUnhandledExceptionFilter(PreviousFilter);
    InstallCrashHandlers();
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xC0000094;
    CONTEXT context{};
    uint32_t stack[10] = {};
    context.Esp = reinterpret_cast<DWORD>(stack);
    context.Eip = 0x4DD410;
    EXCEPTION_POINTERS pointers{&record, &context};
    LogCapture log;
    EXPECT_EQ(FatalExceptionFilter(&pointers), EXCEPTION_EXECUTE_HANDLER);
    EXPECT_EQ(g_seenByPrevious, &pointers);
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[FATAL] ---- unhandled exception: this is the one that ended the process ----");
    EXPECT_EQ(lines[1].find("[FATAL] code=C0000094 eip=004DD410 "), 0u) << lines[1];
}

// ---- the host executable

TEST(HostExe, Md5OfFileGivesTheDigestOfEveryRead)
{
    const std::string folder = OwnPath().substr(0, OwnPath().rfind('\\') + 1);
    std::string large;
    for (int i = 0; i < 200000; ++i) large.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    const std::string contents[] = {"", "abc", "message digest", std::string(65536, 'q'), large};
    for (const auto& text : contents) {
        SCOPED_TRACE(text.size());
        const std::string path = folder + "digest.bin";
        ASSERT_TRUE(harness::WriteFile(path, text));
        char md5[33];
        EXPECT_TRUE(Md5OfFile(path.c_str(), md5));
        EXPECT_EQ(std::string(md5), testmd5::Hex(text));
    }
    char md5[33] = "x";
    EXPECT_FALSE(Md5OfFile((folder + "no such file.bin").c_str(), md5));
    EXPECT_STREQ(md5, "");
}

std::vector<std::string> IdentityLines()
{
    const std::string path = OwnPath();
    const std::string file = harness::ReadFile(path);
    return {"host exe : " + path,
            "exe size : " + std::to_string(file.size()) + " (expected 2486272)  <-- MISMATCH",
            "exe md5  : " + testmd5::Hex(file) + " (expected none)  (no reference digest)"};
}

TEST(HostExe, TheReportNamesTheFileAndWpmUpdatesShippedBytes)
{
    LogCapture log;
    ReportHostExe();
    auto expected = IdentityLines();
    expected.push_back("WPM::Update@0x004DD410 prologue: 51 53 55 8B 6C 24 10 56 57 8B F0 E8 70 D7 FF FF ");
    EXPECT_EQ(log.Lines(), expected);
}

TEST(HostExe, ALeadingJumpAtWpmUpdateIsWarnedOf)
{
    for (const uint8_t jump : {0xE9, 0xEB}) {
        SCOPED_TRACE(jump);
        ASSERT_TRUE(WriteHostCode(0x4DD410, &jump, 1));
        LogCapture log;
        ReportHostExe();
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 4u);
        char prologue[160];
        snprintf(prologue, sizeof prologue,
                 "WPM::Update@0x004DD410 prologue: %02X 53 55 8B 6C 24 10 56 57 8B F0 E8 70 D7 FF FF   WARNING: "
                 "prologue looks already hooked (leading jmp).",
                 jump);
        EXPECT_EQ(lines[3], prologue);
    }
}

// Bytes of host code changed in memory: the filler near the code section's end, where nothing
// runs.
void Poke(uintptr_t at, const hostmem::Bytes& bytes)
{
    ASSERT_TRUE(WriteHostCode(at, bytes.data(), bytes.size()));
}

TEST(HostExeScan, ReportsEachRegionOfTheCodeThatDiffersFromTheFile)
{
    // 3 changed, 5 as shipped, 1 changed: one region of 9; 8 further on: a region of its own.
    Poke(0x5F0000, {0x90, 0x90, 0x90});
    Poke(0x5F0008, {0x90});
    Poke(0x5F0011, {0x90});
    // WPM::Update hooked as the system hooks it: a jump and two NOPs over 7 bytes.
    const uint8_t hook[7] = {0xE9, 0x11, 0x22, 0x33, 0x44, 0x90, 0x90};
    ASSERT_TRUE(WriteHostCode(0x4DD410, hook, sizeof hook));
    LogCapture log;
    ScanHostExe();
    const std::vector<std::string> expected = {
        "[exescan] 004DD410..004DD416 (7 bytes) differs from the file on disk",
        "[exescan] 005F0000..005F0008 (9 bytes) differs from the file on disk",
        "[exescan] 005F0011..005F0011 (1 bytes) differs from the file on disk",
        "[exescan] 3 region(s), 12 byte(s) of .text differ from the exe on disk. Ours are the hook addresses logged at "
        "install; anything else is another mod - and a site we share is a site we can lose.",
    };
    EXPECT_EQ(log.Lines(), expected);
}

TEST(HostExeScan, ListsTheFirst24RegionsAndCountsThemAll)
{
    for (uint32_t i = 0; i < 30; ++i) Poke(0x5E0000 + 16 * i, {0x90});
    LogCapture log;
    ScanHostExe();
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[23], "[exescan] 005E0170..005E0170 (1 bytes) differs from the file on disk");
    EXPECT_EQ(lines[24], "[exescan] 30 region(s), 30 byte(s) of .text differ from the exe on disk (first 24 listed). Ours "
                         "are the hook addresses logged at install; anything else is another mod - and a site we share "
                         "is a site we can lose.");
}

TEST(HostExeScan, CodeAsShippedHasNoRegion)
{
    LogCapture log;
    ScanHostExe();
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[exescan] 0 region(s), 0 byte(s) of .text differ from the exe on "
                                                    "disk. Ours are the hook addresses logged at install; anything else "
                                                    "is another mod - and a site we share is a site we can lose."});
}

}  // namespace
