// Text files written through their handles: line ends, and what a buffer of any size holds back
// until it fills or the file closes.
#include <windows.h>

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/hooks.h"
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

// This binary's import slot of WriteFile, through which the code under test reaches the system:
// a test sees each write as it was asked.
extern "C" void* g_importWriteFile __asm__("__imp__WriteFile@20");
using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
WriteFileFn g_realWriteFile;
std::vector<std::string>* g_writes;

BOOL WINAPI NotedWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (g_writes) g_writes->emplace_back(static_cast<const char*>(bytes), count);
    return g_realWriteFile(file, bytes, count, written, overlapped);
}

// Without a buffer every text goes out in one write, however long: a thread the system ends at
// a process exit between two writes of one line would leave part of it, which the next line
// (the exit reports') would join.
TEST(TextFile, WithoutABufferEachTextGoesOutInOneWrite)
{
    const std::string path = Here("one_write.log");
    TextFile file;
    ASSERT_TRUE(OpenTextFile(file, path.c_str(), 0, false));
    std::string many(2500, 'm');
    for (size_t i = 0; i < many.size(); i += 50) many[i] = '\n';
    // Short; longer than the old 1 KB chunk; a log line of the longest the log writes at an exit
    // (2 KB); one whose line ends take it past 4 KB; one far longer.
    const std::vector<std::string> texts = {"ab\n", std::string(1500, 'a') + "\n", std::string(2040, 'b') + "\n", many,
                                            std::string(9000, 'c') + "\n"};
    std::vector<std::string> writes;
    g_realWriteFile = reinterpret_cast<WriteFileFn>(g_importWriteFile);
    ASSERT_TRUE(PatchImportSlot(reinterpret_cast<uintptr_t>(&g_importWriteFile), reinterpret_cast<const void*>(&NotedWriteFile)));
    g_writes = &writes;
    for (const auto& t : texts) WriteTextFile(file, t.c_str());
    g_writes = nullptr;
    PatchImportSlot(reinterpret_cast<uintptr_t>(&g_importWriteFile), reinterpret_cast<const void*>(g_realWriteFile));
    CloseTextFile(file);
    ASSERT_EQ(writes.size(), texts.size());
    std::string all;
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(writes[i], WithCrLf(texts[i])) << "text " << i;
        all += WithCrLf(texts[i]);
    }
    EXPECT_EQ(harness::ReadFile(path), all);
}

// Each buffer size with each kind of line end: a line feed alone stays one byte wherever the
// buffer's edge falls.
class TextFileBuffer : public testing::TestWithParam<std::tuple<size_t, LineEnds>> {};

TEST_P(TextFileBuffer, WritesEveryByteWithItsLineEndsAndHoldsBackOnlyWhatFitsTheBuffer)
{
    const size_t buffer = std::get<0>(GetParam());
    const LineEnds ends = std::get<1>(GetParam());
    const std::string path = Here("trace.csv");
    TextFile file;
    ASSERT_TRUE(OpenTextFile(file, path.c_str(), buffer, true, ends));
    std::string lines(3000, 'x');
    for (size_t i = 0; i < lines.size(); i += 97) lines[i] = '\n';
    const std::vector<std::string> writes = {"ab\n", "\n\n", "c", "def,ghi\n", lines, "end\n"};
    std::string all;
    for (const auto& w : writes) {
        WriteTextFile(file, w.c_str());
        all += ends == LineEnds::Windows ? WithCrLf(w) : w;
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
    // a file opened again without asking for line feeds has Windows line ends again
    ASSERT_TRUE(OpenTextFile(file, path.c_str(), buffer, true));
    WriteTextFile(file, "a\nb\n");
    CloseTextFile(file);
    EXPECT_EQ(harness::ReadFile(path), "a\r\nb\r\n");
}

INSTANTIATE_TEST_SUITE_P(Sizes, TextFileBuffer,
                         testing::Combine(testing::Values(size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1} << 20),
                                          testing::Values(LineEnds::Windows, LineEnds::LineFeed)),
                         [](const auto& p) {
                             return "Bytes" + std::to_string(std::get<0>(p.param)) +
                                    (std::get<1>(p.param) == LineEnds::Windows ? "CrLf" : "Lf");
                         });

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
