// Every export of binkw32.dll reaches the video library with its arguments and hands back
// its result, with the stack as the caller expects it.
#include <windows.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "bink_standin.h"
#include "record.h"
#include "win_harness.h"

extern "C" uint32_t CallStdcall(void* fn, const uint32_t* args, uint32_t count, int32_t* stackLeft);

namespace {

struct ExportRow {
    uint32_t ordinal;
    const char* name;
    uint32_t argBytes;
};
constexpr ExportRow kExports[] = {
#include "bink_exports.inc"
};

bool Inside(HMODULE m, const void* p)
{
    auto base = reinterpret_cast<uintptr_t>(m);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(m)->e_lfanew);
    auto a = reinterpret_cast<uintptr_t>(p);
    return a >= base && a < base + nt->OptionalHeader.SizeOfImage;
}

TEST(Forwarding, EveryExportReachesTheVideoLibraryWithItsArgumentsAndResult)
{
    harness::GameDir dir(harness::GameDir::Files{.host = nullptr});
    // The proxy's start-up runs in this process, which ends as soon as the test does.
    dir.Write("veltra.ini", harness::kNoDirect3DHooks);
    // The forwarders bind to the video library already loaded under that name, as the proxy's
    // own start-up arranges; loading it by full path keeps its record inside this test's folder.
    HMODULE orig = LoadLibraryA(dir.File("binkw32_orig.dll").c_str());
    ASSERT_NE(orig, nullptr);
    HMODULE proxy = LoadLibraryA(dir.File("binkw32.dll").c_str());
    ASSERT_NE(proxy, nullptr);

    std::string expected;
    for (const auto& row : kExports) {
        SCOPED_TRACE(row.name);
        void* fn = reinterpret_cast<void*>(GetProcAddress(proxy, row.name));
        ASSERT_NE(fn, nullptr);
        EXPECT_TRUE(Inside(orig, fn)) << "the export resolves to code outside the video library";
        EXPECT_FALSE(Inside(proxy, fn));
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(proxy, MAKEINTRESOURCEA(row.ordinal))), fn)
            << "ordinal " << row.ordinal;

        uint32_t args[16];
        const uint32_t count = row.argBytes / 4;
        char line[512];
        int len = snprintf(line, sizeof line, "call %s", row.name);
        for (uint32_t i = 0; i < count; ++i) {
            args[i] = 0xA0000000u | (row.ordinal << 8) | i;
            len += snprintf(line + len, sizeof line - len, " %08X", args[i]);
        }
        int32_t stackLeft = -1;
        uint32_t result = CallStdcall(fn, args, count, &stackLeft);
        EXPECT_EQ(result, StandinBinkResult(row.ordinal));
        EXPECT_EQ(stackLeft, 0) << "argument bytes popped differ from the decoration";
        snprintf(line + len, sizeof line - len, " -> %08X", StandinBinkResult(row.ordinal));
        expected += line;
        expected += "\n";
    }
    EXPECT_EQ(dir.Read(kStandinBinkRecordName), expected);
}

}  // namespace
