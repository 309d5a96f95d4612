// The front-end text patches when the host's code cannot be made writable part-way through a
// group, in-process: this binary carries the host's layout, so the text sites stand at their
// addresses in its own image; its import of VirtualProtect is turned, for the test, to one that
// refuses the span holding one chosen site.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hooks.h"
#include "host_memory.h"
#include "render/fixes/bmptext.h"

extern "C" void* imp_VirtualProtect __asm__("__imp__VirtualProtect@16");

namespace {

uintptr_t g_refused;  // a span holding this address cannot be made writable
void* g_realVirtualProtect;

BOOL WINAPI RefusingVirtualProtect(void* address, SIZE_T size, DWORD protect, DWORD* old)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    if (g_refused >= at && g_refused < at + size && protect == PAGE_EXECUTE_READWRITE) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return reinterpret_cast<BOOL(WINAPI*)(void*, SIZE_T, DWORD, DWORD*)>(g_realVirtualProtect)(address, size, protect, old);
}

hostmem::Bytes At(uintptr_t address, size_t count)
{
    hostmem::Bytes b(count);
    memcpy(b.data(), reinterpret_cast<const void*>(address), count);
    return b;
}

struct Span {
    uintptr_t address;
    size_t length;
};

struct WriteCase {
    const char* name;
    void (*install)();
    uintptr_t refused;
    std::vector<Span> group;
    std::string line;
};

class TextPatchWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(TextPatchWrite, AFailedWritePutsTheWholeGroupBackAndSaysNotInstalled)
{
    const WriteCase& c = GetParam();
    std::vector<hostmem::Bytes> before;
    for (const Span& s : c.group) before.push_back(At(s.address, s.length));
    g_realVirtualProtect = imp_VirtualProtect;
    g_refused = c.refused;
    ASSERT_TRUE(PatchImportSlot(reinterpret_cast<uintptr_t>(&imp_VirtualProtect), reinterpret_cast<void*>(&RefusingVirtualProtect)));
    std::vector<std::string> lines;
    {
        hostmem::LogCapture log;
        c.install();
        lines = log.Lines();
    }
    PatchImportSlot(reinterpret_cast<uintptr_t>(&imp_VirtualProtect), g_realVirtualProtect);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    for (size_t i = 0; i < c.group.size(); ++i)
        EXPECT_TRUE(hostmem::SameBytes(At(c.group[i].address, c.group[i].length), before[i])) << "site " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Groups, TextPatchWrite,
    testing::Values(
        WriteCase{"bitmap_text_third_site", InstallBmpText, 0x53DBB3,
                  {{0x53D97C, 13}, {0x53DA9F, 9}, {0x53DBB3, 13}},
                  "[bmptext] FeSprite bitmap-text code at 0053DBB3 could not be written - HD bitmap-text spacing NOT installed, "
                  "every site as it was."},
        WriteCase{"outline_loop_end", [] { InstallTextOutline(true); }, 0x53FE35,
                  {{0x53FDC9, 22}, {0x53FDED, 4}, {0x53FE04, 4}, {0x53FE35, 20}},
                  "[textoutline] FeText::Display outline loop at 0053FE35 could not be written - even text outlines NOT "
                  "installed, the loop as it was."}),
    [](const testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

}  // namespace
