// WriteSetting on the real file: the generated files of the editor's fuzz test read through
// the profile functions exactly as the editor reads them, and a write through WriteSetting
// changes one line and reads back; bad names and values, a file that cannot be replaced and
// writers on several threads at once.
#include <windows.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/ini_edit.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "ini_fuzz.h"
#include "win_harness.h"

namespace {

std::string IniPath()
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    return path;
}

void PutIni(const std::string& text)
{
    ASSERT_TRUE(harness::WriteFile(IniPath(), text));
    // The profile functions may keep a file cached; every case starts from the disk.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, IniPath().c_str());
}

// What the profile functions give, with a marker for an absent key.
std::string ProfileRead(const std::string& section, const std::string& key, bool& present)
{
    char text[2048];
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "\x01", text, sizeof text, IniPath().c_str());
    present = !(text[0] == '\x01' && text[1] == '\0');
    return text;
}

void ExpectProfileReadsAsEditor(const ini_fuzz::Generated& g, const std::string& text)
{
    for (const std::string& s : g.sections)
        for (const std::string& k : g.keys) {
            std::string mine;
            const bool inMine = ReadIniText(text, s.c_str(), k.c_str(), mine);
            bool inProfile = false;
            const std::string theirs = ProfileRead(s, k, inProfile);
            EXPECT_EQ(inProfile, inMine) << "[" << s << "] " << k;
            if (inMine && inProfile) {
                EXPECT_EQ(theirs, mine) << "[" << s << "] " << k;
            }
        }
}

TEST(WriteSetting, GeneratedFilesReadAndWriteAsTheEditorSays)
{
    for (uint32_t seed = 0; seed < 60; ++seed) {
        const ini_fuzz::Generated g = ini_fuzz::Generate(seed);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        PutIni(g.text);
        ExpectProfileReadsAsEditor(g, g.text);

        std::mt19937 rng(seed * 104729u + 3);
        const std::string section = ini_fuzz::Cased(rng, ini_fuzz::Pick(rng, g.sections));
        const std::string key = ini_fuzz::Cased(rng, ini_fuzz::Pick(rng, g.keys));
        const std::string value = rng() % 2 ? "240" : "0.50";
        std::string expected;
        if (EditIniText(g.text, section.c_str(), key.c_str(), value.c_str(), expected) == IniEdit::Unchanged)
            expected = g.text;
        ASSERT_NE(WriteSetting(section.c_str(), key.c_str(), value.c_str()), 0);
        const std::string now = harness::ReadFile(IniPath());
        EXPECT_EQ(now, expected);
        bool present = false;
        const std::string back = ProfileRead(section, key, present);
        EXPECT_TRUE(present);
        EXPECT_EQ(back.compare(0, value.size(), value), 0) << back;
        ExpectProfileReadsAsEditor(g, now);
        if (HasFailure()) return;
    }
}

// The reader this system uses instead of the profile functions, on files with quotes, numbers
// of every form and bare names: every key of the generated names, as a number, as text whole,
// a written one into buffers around its cut, an absent one with defaults that lose their quotes
// or not, gives what the profile functions give from the same file. (Each question of theirs
// opens the file again, which costs on a loaded machine: the questions are few.)
TEST(IniView, GeneratedFilesReadAsTheProfileFunctionsReadThem)
{
    int compared = 0;
    auto same = [&](const IniView& view, const std::string& s, const std::string& k, const char* def, size_t size) {
        char theirs[2048], mine[2048];
        memset(theirs, '#', sizeof theirs);
        memset(mine, '#', sizeof mine);
        GetPrivateProfileStringA(s.c_str(), k.c_str(), def, theirs, static_cast<DWORD>(size), IniPath().c_str());
        view.Text(s.c_str(), k.c_str(), def, mine, size);
        EXPECT_EQ(std::string(mine), std::string(theirs)) << "size " << size << " default " << def;
        ++compared;
    };
    for (uint32_t seed = 0; seed < 30; ++seed) {
        const ini_fuzz::Generated g = ini_fuzz::GenerateForReader(seed);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        PutIni(g.text);
        const IniView view(g.text);
        for (const std::string& s : g.sections)
            for (const std::string& k : g.keys) {
                SCOPED_TRACE("[" + s + "] " + k);
                EXPECT_EQ(view.Int(s.c_str(), k.c_str(), -7),
                          static_cast<int32_t>(GetPrivateProfileIntA(s.c_str(), k.c_str(), -7, IniPath().c_str())));
                same(view, s, k, "\x01", 2048);
                if (view.Has(s.c_str(), k.c_str())) {
                    // Around a short quoted value's cut, and the integer read's 30.
                    for (size_t size : {1, 3, 4, 30}) same(view, s, k, "", size);
                } else {
                    for (const char* def : {"", "\"q\"", "x  "}) same(view, s, k, def, 3);
                }
                if (HasFailure()) return;
            }
    }
    EXPECT_GT(compared, 3000);
}

TEST(WriteSetting, BadNamesAndValuesLeaveTheFileUntouched)
{
    const std::string text = "[gfx]\r\n\r\n  lod_bias = 0.00 ; kept\r\n";
    const char* kBad[][3] = {{"gfx", "lod_bias", "1\r\nmipmaps=0"}, {"gfx\n", "lod_bias", "1"},
                             {"gfx", "lod=bias", "1"},             {"gf]x", "lod_bias", "1"},
                             {"gfx", "lod_bias\r", "1"}};
    OpenLog(true);
    for (const auto& bad : kBad) {
        PutIni(text);
        EXPECT_EQ(WriteSetting(bad[0], bad[1], bad[2]), 0) << bad[0] << " " << bad[1];
        EXPECT_EQ(harness::ReadFile(IniPath()), text);
    }
    CloseLog();
    // One line each, and the line break of the value is no line of its own.
    char logPath[MAX_PATH];
    BuildDataPath(logPath, sizeof logPath, "veltra.log");
    const std::string log = harness::ReadFile(logPath);
    int refusals = 0;
    for (size_t at = 0; (at = log.find("[setting] not written: [", at)) != std::string::npos; ++at) ++refusals;
    EXPECT_EQ(refusals, 5) << log;
    EXPECT_EQ(log.find("\nmipmaps=0"), std::string::npos) << log;
    EXPECT_NE(log.find("[setting] not written: [gfx] lod_bias = \"1||mipmaps=0\""), std::string::npos) << log;
}

TEST(WriteSetting, AFileThatCannotBeReplacedGivesFalseAndStaysWhole)
{
    const std::string text = "[gfx]\nlod_bias=0.00\n";
    PutIni(text);
    // Another program holds it open and lets no one delete or rename it.
    HANDLE held = CreateFileA(IniPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const int written = WriteSetting("gfx", "lod_bias", "1.00");
    CloseHandle(held);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(harness::ReadFile(IniPath()), text);
    // Nothing of the attempt is left beside it.
    WIN32_FIND_DATAA found;
    const std::string pattern = IniPath() + "*.tmp";
    HANDLE h = FindFirstFileA(pattern.c_str(), &found);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

// The lines WriteSetting's refusals leave in veltra.log, counted.
int CountInLog(const char* text)
{
    char logPath[MAX_PATH];
    BuildDataPath(logPath, sizeof logPath, "veltra.log");
    const std::string log = harness::ReadFile(logPath);
    int n = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
}

bool TempFileLeft()
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((IniPath() + "*.tmp").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

// The player made the file read-only to keep it as it is: it stays so, its flag too (under Wine
// a move replaces a read-only file and drops the flag; Windows refuses it), and the run says so
// once. A key that already reads the value written needs no write.
TEST(WriteSetting, AReadOnlyFileIsLeftAsItIsAndSaidSoOnce)
{
    const std::string text = "[gfx]\r\nlod_bias=0.00\r\n";
    PutIni(text);
    ASSERT_TRUE(SetFileAttributesA(IniPath().c_str(), FILE_ATTRIBUTE_READONLY));
    OpenLog(true);
    EXPECT_EQ(WriteSetting("gfx", "lod_bias", "1.00"), 0);
    EXPECT_EQ(WriteSetting("art", "master_off", "1"), 0);
    EXPECT_EQ(WriteSetting("gfx", "lod_bias", "0.00"), 1);
    CloseLog();
    const DWORD attributes = GetFileAttributesA(IniPath().c_str());
    EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(harness::ReadFile(IniPath()), text);
    EXPECT_FALSE(TempFileLeft());
    EXPECT_EQ(CountInLog("is read-only - settings changed in the game are not saved"), 1);
    SetFileAttributesA(IniPath().c_str(), FILE_ATTRIBUTE_NORMAL);
    // Writable again, the next write goes in.
    EXPECT_EQ(WriteSetting("gfx", "lod_bias", "1.00"), 1);
    std::string v;
    EXPECT_TRUE(ReadIniText(harness::ReadFile(IniPath()), "gfx", "lod_bias", v) && v == "1.00");
}

// A file the editor does not read (UTF-16 either way round, or with NUL bytes and no mark):
// a section of 8-bit text added to it would never be read back and would spoil it for every
// reader, so it is not touched; the run says so once.
TEST(WriteSetting, AFileThatIsNotEightBitTextIsNeverChanged)
{
    const std::string files[] = {
        std::string("\xFF\xFE[\0g\0f\0x\0]\0\r\0\n\0", 16),
        std::string("\xFE\xFF\0[\0g\0f\0x\0]\0\r\0\n", 16),
        std::string("[\0g\0f\0x\0]\0\r\0\n\0", 14),
    };
    OpenLog(true);
    for (const std::string& bytes : files) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        PutIni(bytes);
        EXPECT_EQ(WriteSetting("gfx", "lod_bias", "1.00"), 0);
        EXPECT_EQ(WriteSetting("art", "master_off", "1"), 0);
        EXPECT_EQ(harness::ReadFile(IniPath()), bytes);
        EXPECT_FALSE(TempFileLeft());
    }
    CloseLog();
    EXPECT_EQ(CountInLog("is not 8-bit text (UTF-16?) - it is left as it is"), 1);
}

// A reader that has the file open for a moment, as the profile functions have it while the
// init thread loads the settings: the write waits for it instead of failing.
TEST(WriteSetting, AReaderHoldingTheFileForAMomentDelaysTheWriteOnly)
{
    PutIni("[art]\nmaster_off=0\n");
    HANDLE held = CreateFileA(IniPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The reader lets go once the writer's new text stands beside the file and its first move has
    // been refused: the rename's refusal is seen as the temporary file still being there.
    std::thread reader([held] {
        const std::string pattern = IniPath() + "*.tmp";
        const DWORD start = GetTickCount();
        for (;;) {
            WIN32_FIND_DATAA found;
            HANDLE h = FindFirstFileA(pattern.c_str(), &found);
            if (h != INVALID_HANDLE_VALUE) {
                FindClose(h);
                break;
            }
            if (GetTickCount() - start > 10000) break;
            SwitchToThread();
        }
        // The temporary file exists before the first move; one more look after a refused move.
        for (int i = 0; i < 3; ++i) SwitchToThread();
        CloseHandle(held);
    });
    const int written = WriteSetting("art", "master_off", "1");
    reader.join();
    EXPECT_EQ(written, 1);
    std::string v;
    EXPECT_TRUE(ReadIniText(harness::ReadFile(IniPath()), "art", "master_off", v));
    EXPECT_EQ(v, "1");
}

TEST(WriteSetting, WritersOnSeveralThreadsLoseNoKey)
{
    PutIni("[debug]\r\n");
    constexpr int kThreads = 4, kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
                WriteSetting("debug", key.c_str(), std::to_string(k).c_str());
            }
        });
    for (std::thread& t : threads) t.join();
    const std::string text = harness::ReadFile(IniPath());
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k) {
            std::string v;
            const std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
            EXPECT_TRUE(ReadIniText(text, "debug", key.c_str(), v) && v == std::to_string(k)) << key;
        }
}

}  // namespace
