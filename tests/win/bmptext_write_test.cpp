// The front-end text patches when the host's code cannot be made writable part-way through a
// group, in-process: this binary carries the host's layout, so the text sites stand at their
// addresses in its own image; its import of VirtualProtect is turned, for the test, to one that
// refuses the span holding one chosen site.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "render/fixes/bmptext.h"

namespace {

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
    for (const Span& s : c.group) before.push_back(hostmem::BytesAt(s.address, s.length));
    std::vector<std::string> lines;
    {
        hostmem::RefusedProtection refusal(c.refused);
        ASSERT_TRUE(refusal.Active());
        hostmem::LogCapture log;
        c.install();
        lines = log.Lines();
    }
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    for (size_t i = 0; i < c.group.size(); ++i)
        EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(c.group[i].address, c.group[i].length), before[i])) << "site " << i;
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
