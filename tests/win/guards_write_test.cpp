// The crash guards when the host's code cannot be made writable, in-process: this binary
// carries the host's layout, so the guards' sites stand at their addresses in its own image; its
// import of VirtualProtect is turned, for the test, to one that refuses the span holding one
// chosen site. The guard then says its site could not be written, never that it is installed,
// and the site holds the host's bytes.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hooks.h"
#include "host_memory.h"
#include "world/collguard.h"
#include "world/emitguard.h"
#include "world/pose.h"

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

struct WriteCase {
    const char* name;
    void (*install)();
    const char* tag;
    uintptr_t refused;
    size_t length;
    std::vector<std::string> lines;  // the guard's own
};

class GuardWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(GuardWrite, ARefusedSiteIsLeftAsItCameWithItsOwnLine)
{
    const WriteCase& c = GetParam();
    const hostmem::Bytes before = At(c.refused, c.length);
    g_realVirtualProtect = imp_VirtualProtect;
    g_refused = c.refused;
    ASSERT_TRUE(PatchImportSlot(reinterpret_cast<uintptr_t>(&imp_VirtualProtect), reinterpret_cast<void*>(&RefusingVirtualProtect)));
    std::vector<std::string> lines;
    {
        hostmem::LogCapture log;
        c.install();
        for (const std::string& l : log.Lines())
            if (l.rfind(c.tag, 0) == 0) lines.push_back(l);
    }
    PatchImportSlot(reinterpret_cast<uintptr_t>(&imp_VirtualProtect), g_realVirtualProtect);
    EXPECT_EQ(lines, c.lines);
    EXPECT_TRUE(hostmem::SameBytes(At(c.refused, c.length), before));
}

INSTANTIATE_TEST_SUITE_P(
    Sites, GuardWrite,
    testing::Values(
        WriteCase{"collision_volume", InstallCollGuard, "[collguard]", 0x51A360, 7,
                  {"[collguard] CollisionVolume destructor at 0051A360 could not be written - guard NOT installed, "
                   "staying vanilla."}},
        WriteCase{"emitter", InstallEmitGuard, "[emitguard]", 0x590380, 7,
                  {"[emitguard] tBaseEmitter destructor at 00590380 could not be written; guard NOT installed."}},
        WriteCase{"notify", InstallPoseGuard, "[poseguard]", 0x5B2DF0, 6,
                  {"[poseguard] Joint::NotifyWorldModified 005B2DF0 could not be written - NOTHING installed."}},
        WriteCase{"parent", InstallPoseGuard, "[poseguard]", 0x5B2DA0, 9,
                  {"[poseguard] Joint::ParentWorldModified 005B2DA0 could not be written - the first hook is installed "
                   "but stays INERT (g_on off), so this is vanilla behaviour, not half a guard."}}),
    [](const testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

}  // namespace
