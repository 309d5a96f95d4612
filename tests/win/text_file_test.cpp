// Text files written through their handles: line ends, and what a buffer of any size holds back
// until it fills or the file closes.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/text_file.h"
#include "win_harness.h"

namespace {

std::string Here(const char* name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name);
    return path;
}

std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class TextFileBuffer : public testing::TestWithParam<size_t> {};

TEST_P(TextFileBuffer, WritesEveryByteWithWindowsLineEndsAndHoldsBackOnlyWhatFitsTheBuffer)
{
    const size_t buffer = GetParam();
    const std::string path = Here("trace.csv");
    TextFile file;
    ASSERT_TRUE(OpenTextFile(file, path.c_str(), buffer, true));
    std::string lines(3000, 'x');
    for (size_t i = 0; i < lines.size(); i += 97) lines[i] = '\n';
    const std::vector<std::string> writes = {"ab\n", "\n\n", "c", "def,ghi\n", lines, "end\n"};
    std::string all;
    for (const auto& w : writes) {
        WriteTextFile(file, w.c_str());
        all += WithCrLf(w);
        const std::string onDisk = harness::ReadFile(path);
        ASSERT_EQ(onDisk, all.substr(0, onDisk.size())) << "what is out is the start of the text";
        // what is held back is never more than the buffer
        EXPECT_LE(all.size() - onDisk.size(), buffer);
    }
    CloseTextFile(file);
    EXPECT_FALSE(IsTextFileOpen(file));
    EXPECT_EQ(harness::ReadFile(path), all);
    // a closed file takes no more text, and closes again harmlessly
    WriteTextFile(file, "late\n");
    CloseTextFile(file);
    EXPECT_EQ(harness::ReadFile(path), all);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TextFileBuffer, testing::Values(size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1} << 20),
                         [](const auto& p) { return "Bytes" + std::to_string(p.param); });

TEST(TextFile, ReopeningTruncatesAndAFolderThatIsNotThereFails)
{
    const std::string path = Here("trace.csv");
    harness::WriteFile(path, "an older run\r\n");
    TextFile file;
    ASSERT_TRUE(OpenTextFile(file, path.c_str(), 16, false));
    WriteTextFile(file, "new\n");
    CloseTextFile(file);
    EXPECT_EQ(harness::ReadFile(path), "new\r\n");
    EXPECT_FALSE(OpenTextFile(file, Here("no such folder\\trace.csv").c_str(), 16, false));
    EXPECT_FALSE(IsTextFileOpen(file));
}

}  // namespace
