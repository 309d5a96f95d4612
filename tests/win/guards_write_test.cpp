// The crash guards when the host's code cannot be made writable, in-process: this binary
// carries the host's layout, so the guards' sites stand at their addresses in its own image; its
// import of VirtualProtect is turned, for the test, to one that refuses the span holding one
// chosen site. The guard then says its site could not be written, never that it is installed,
// and the site holds the host's bytes.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "world/collguard.h"
#include "world/emitguard.h"
#include "world/pose.h"

namespace {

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
    const hostmem::Bytes before = hostmem::BytesAt(c.refused, c.length);
    std::vector<std::string> lines;
    {
        hostmem::RefusedProtection refusal(c.refused);
        ASSERT_TRUE(refusal.Active());
        hostmem::LogCapture log;
        c.install();
        for (const std::string& l : log.Lines())
            if (l.rfind(c.tag, 0) == 0) lines.push_back(l);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(c.refused, c.length), before));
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
