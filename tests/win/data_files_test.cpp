// Built-in data files and their loose copies, against resources built into this test binary.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_files.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "record.h"
#include "win_harness.h"

namespace {

// The resource keeps its CR LF pairs: 10 + 2 and 11 + 2 characters make the 25 bytes that the log
// line reports, while a text read yields 23. The tests compare with this, so it must match the
// resource built into the binary byte for byte.
constexpr char kBuiltInText[] = "first line\r\nsecond line\r\n";
// The length is given because the text holds a zero byte, at which a plain literal would end after
// "BIN".
const std::string kBuiltInBlob("BIN\x00\x01\x02\xff", 7);

// The ini, the log and the loose copies all get their paths here.
std::string Here(const char* name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name);
    return path;
}

// Each test of an open or a load starts with this: the ini must be on disk before LoadSettings
// reads it, and the log must be open before the call whose lines are checked.
void Settle(bool looseData)
{
    harness::WriteFile(Here("veltra.ini"), looseData ? "[debug]\nloose_data=1\n" : "[debug]\nloose_data=0\n");
    LoadSettings();
    OpenLog(true);
}

// Takes over the stream and closes it. Newlines come out as the stream's mode gives them, which is
// what the callers check.
std::string ReadAll(FILE* f)
{
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// Closes the log before reading it back, so one Settle serves one call. It needs at least the
// opening and closing lines to be there; with just those two the result is empty.
std::vector<std::string> LogAfterOpen()
{
    CloseLog();
    auto lines = rec::LogTexts(harness::ReadFile(Here("veltra.log")));
    // without the opening and closing lines
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
}

TEST(DataText, BuiltInCopyReadsWithPlainNewlinesAndLeavesNoTemporaryFile)
{
    Settle(false);
    harness::WriteFile(Here("veltra_test.txt"), "the loose copy\n");
    const char* source = nullptr;
    FILE* f = OpenDataText("veltra_test.txt", &source);
    ASSERT_NE(f, nullptr);
    // ReadAll has closed the stream by the time the temporary folder is searched below, so a copy
    // that lasts as long as its stream is not counted.
    EXPECT_EQ(ReadAll(f), "first line\nsecond line\n") << "loose_data 0 ignores the loose copy";
    EXPECT_STREQ(source, kDataSourceBuiltIn);
    EXPECT_EQ(LogAfterOpen(), (std::vector<std::string>{
                                  "[data] veltra_test.txt: 25 bytes from the copy built into the DLL."}));
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((std::string(temp) + "vtr*.tmp").c_str(), &fd);
    // Other tests may hold their own copies open at this moment; ours must be gone.
    int ours = 0;
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // The name pattern is shared with other copies, so a file counts as ours by its
            // content, CR LF included; each match adds 1.
            ours += harness::ReadFile(std::string(temp) + fd.cFileName) == kBuiltInText;
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    EXPECT_EQ(ours, 0);
}

TEST(DataText, LooseCopyWinsWhenAskedFor)
{
    Settle(true);
    harness::WriteFile(Here("veltra_test.txt"), "the loose copy\r\n");
    const char* source = nullptr;
    FILE* f = OpenDataText("veltra_test.txt", &source);
    ASSERT_NE(f, nullptr);
    // The loose file was written with CR LF, so this shows that it too is read as text.
    EXPECT_EQ(ReadAll(f), "the loose copy\n");
    EXPECT_STREQ(source, kDataSourceLoose);
    EXPECT_EQ(LogAfterOpen(), (std::vector<std::string>{
                                  "[data] veltra_test.txt: read from the file beside the game ([debug] loose_data = 1)."}));
}

TEST(DataText, NoLooseCopyFallsBackToTheBuiltInOne)
{
    Settle(true);
    const char* source = nullptr;
    FILE* f = OpenDataText("veltra_test.txt", &source);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "first line\nsecond line\n");
    EXPECT_STREQ(source, kDataSourceBuiltIn);
}

TEST(DataText, AFileNotBuiltInTurnsItsFeatureOff)
{
    Settle(false);
    const char* source = nullptr;
    EXPECT_EQ(OpenDataText("veltra_missing.txt", &source), nullptr);
    // The source is set even when no stream is returned.
    EXPECT_STREQ(source, kDataSourceNowhere);
    EXPECT_EQ(LogAfterOpen(), (std::vector<std::string>{
                                  "[data] veltra_missing.txt is not built into this DLL (kelfrim.rc) - the feature that reads it is off."}));
}

// ---- the temporary copy's stream cannot be had

// The C runtime's import slot of fopen in this binary, through which the code under test opens
// its temporary file.
extern "C" void* _imp__fopen;

// An open the system refuses: the runtime keeps the system's answer, and calls the system again
// before it returns, which leaves another error behind.
extern "C" FILE* __cdecl RefusedFopen(const char*, const char*)
{
    _doserrno = ERROR_ACCESS_DENIED;
    errno = EACCES;
    // Set last, so that the thread's last error differs from _doserrno: a log line built from
    // GetLastError here would name the invalid handle instead of the refused access.
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

struct StreamCase {
    const char* name;
    bool refused;  // the system refuses the open; else every stream the runtime has is in use
    // The number expected in the log line: 5 for the refused open, 4 when the streams run out.
    unsigned long error;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class DataTextStream : public testing::TestWithParam<StreamCase> {};

TEST_P(DataTextStream, FailsWithTheOpensErrorAndLeavesNoTemporaryFile)
{
    const auto& c = GetParam();
    Settle(false);
    // A temporary folder of the test's own, to see what is left in it.
    const std::string temp = Here("temp");
    // Fails if the folder exists already, so any .tmp file found at the end was made during this
    // test.
    ASSERT_TRUE(CreateDirectoryA(temp.c_str(), nullptr));
    // GetTempPathA looks at TMP before the other variables, so this moves the temporary files into
    // the folder.
    ASSERT_TRUE(SetEnvironmentVariableA("TMP", (temp + "\\").c_str()));

    std::vector<FILE*> taken;
    void* const realFopen = _imp__fopen;
    if (c.refused) {
        ASSERT_TRUE(PatchImportSlot(reinterpret_cast<uintptr_t>(&_imp__fopen), reinterpret_cast<void*>(&RefusedFopen)));
    } else {
        // Opens streams until the runtime gives no more; the 10000 merely bounds the loop.
        while (taken.size() < 10000)
            if (FILE* f = fopen("NUL", "r")) taken.push_back(f);
            else break;
    }
    const char* source = nullptr;
    FILE* f = OpenDataText("veltra_test.txt", &source);
    // Puts fopen back before the log is read; in the other case this writes the value the slot
    // already holds. Closing the taken streams next makes room for new ones.
    PatchImportSlot(reinterpret_cast<uintptr_t>(&_imp__fopen), realFopen);
    for (FILE* t : taken) fclose(t);

    EXPECT_EQ(f, nullptr);
    EXPECT_STREQ(source, kDataSourceNowhere);
    EXPECT_EQ(LogAfterOpen(), (std::vector<std::string>{
                                  "[data] veltra_test.txt: no temporary file could be made (error " +
                                  std::to_string(c.error) + ") - the feature that reads it is off."}));
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((temp + "\\*.tmp").c_str(), &fd);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "left behind: " << fd.cFileName;
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataTextStream,
                         testing::Values(StreamCase{"TheSystemRefusesTheOpen", true, ERROR_ACCESS_DENIED},
                                         StreamCase{"NoStreamIsLeft", false, ERROR_TOO_MANY_OPEN_FILES}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DataResource, NamesMapToResourcesAndMissingOnesAreNull)
{
    // Starts at a value no lookup here gives, as does the 5 in the last test, so that the 0 for a
    // missing resource must have been written by the call.
    size_t size = 99;
    const void* blob = FindDataResource("veltra_test-blob.p3d", &size);
    ASSERT_NE(blob, nullptr) << "a point and a dash both map to '_'";
    EXPECT_EQ(std::string(static_cast<const char*>(blob), size), kBuiltInBlob);
    // Case does not matter: both spellings give the same address, not just equal bytes.
    EXPECT_EQ(FindDataResource("VELTRA_TEST.TXT", &size), FindDataResource("veltra_test.txt", &size));
    EXPECT_EQ(FindDataResource("veltra_nothing.bin", &size), nullptr);
    EXPECT_EQ(size, 0u);
}

struct BlobCase {
    const char* name;
    bool looseData;
    long long looseBytes;  // -1: no loose file
    const char* source;
};

void PrintTo(const BlobCase& c, std::ostream* os) { *os << c.name; }

class DataBlob : public testing::TestWithParam<BlobCase> {};

TEST_P(DataBlob, TakesTheLooseCopyOnlyWhenItIsUsable)
{
    const auto& c = GetParam();
    Settle(c.looseData);
    std::string loose;
    if (c.looseBytes >= 0) {
        HANDLE f = CreateFileA(Here("veltra_test-blob.p3d").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        // Small sizes get real content to compare. Larger ones just have their end moved, which
        // saves writing 64 MiB, and `loose` stays empty; a case of 100 bytes or more must
        // therefore expect the built-in copy.
        if (c.looseBytes > 0 && c.looseBytes < 100) {
            loose.assign(static_cast<size_t>(c.looseBytes), 'L');
            DWORD w;
            WriteFile(f, loose.data(), static_cast<DWORD>(loose.size()), &w, nullptr);
        } else if (c.looseBytes > 0) {
            LARGE_INTEGER at;
            at.QuadPart = c.looseBytes;
            SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
            SetEndOfFile(f);
        }
        // The handle shares nothing, so while it is open the loader could not open the file.
        CloseHandle(f);
    }
    size_t size = 0;
    const char* source = nullptr;
    void* block = LoadDataBlob("veltra_test-blob.p3d", &size, &source);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(source, c.source);
    std::string got(static_cast<const char*>(block), size);
    // Compares pointers, not text: a case must name the kDataSourceLoose constant itself, as an
    // equal literal could pick the wrong expectation.
    EXPECT_EQ(got, c.source == kDataSourceLoose ? loose : kBuiltInBlob);
    // The block comes from the process heap and belongs to the caller.
    HeapFree(GetProcessHeap(), 0, block);
}

// With loose data on, 10 bytes are taken, while 0 bytes and 64 MiB both fall back to the built-in
// blob; where between 10 bytes and 64 MiB the limit lies is not pinned down here.
INSTANTIATE_TEST_SUITE_P(Cases, DataBlob,
                         testing::Values(BlobCase{"LooseOffIgnoresTheFile", false, 10, kDataSourceBuiltIn},
                                         BlobCase{"LooseFile", true, 10, kDataSourceLoose},
                                         BlobCase{"NoLooseFile", true, -1, kDataSourceBuiltIn},
                                         BlobCase{"EmptyLooseFile", true, 0, kDataSourceBuiltIn},
                                         BlobCase{"LooseFileOf64MiB", true, 64ll * 1024 * 1024, kDataSourceBuiltIn}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DataBlob, AFileNotBuiltInIsNull)
{
    // Loose data is on but no such file is written, so both places are tried and neither has it.
    Settle(true);
    size_t size = 5;
    const char* source = nullptr;
    EXPECT_EQ(LoadDataBlob("veltra_missing.p3d", &size, &source), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(source, kDataSourceNowhere);
}

}  // namespace
