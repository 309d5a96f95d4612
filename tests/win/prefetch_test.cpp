// The mapped-file prefetch in-process, on this process's own MapViewOfFile: a view of 262,144
// bytes is read in, one of 262,143 is not, a view mapped with a byte count of 0 is measured by its
// region; the count line, and none when nothing was read in. The working-set floor's line.
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/prefetch.h"
#include "host_memory.h"

namespace {

// A page-file section of `bytes`, mapped with `viewBytes` (0: the whole section).
class View {
public:
    View(DWORD bytes, SIZE_T viewBytes)
    {
        section_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
        if (section_) view_ = MapViewOfFile(section_, FILE_MAP_READ, 0, 0, viewBytes);
    }
    ~View()
    {
        if (view_) UnmapViewOfFile(view_);
        if (section_) CloseHandle(section_);
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    bool Mapped() const { return view_ != nullptr; }

private:
    HANDLE section_ = nullptr;
    void* view_ = nullptr;
};

TEST(Prefetch, LargeViewsAreReadInAndCountedSmallOnesAreNot)
{
    hostmem::LoadIni("[debug]\nprefetch_maps = 1\n");
    hostmem::LogCapture log;
    InstallPrefetch();
    ASSERT_TRUE(hostmem::HasLine(log.Peek(), "[mem] mapped-file prefetch ARMED. Target: ~1,100 first-touch faults per "
                                             "zone file from the engine's tWin32FileMap whole-file mapping."));
    ReportPrefetchCounts();  // whatever the process mapped before

    struct Case {
        const char* name;
        DWORD section;
        SIZE_T view;
        int views, kb;  // the report after it
    };
    const Case cases[] = {
        {"262,144 bytes", 262144, 262144, 1, 256},
        {"262,143 bytes", 262144, 262143, 0, 0},
        {"byte count 0 over a 262,144-byte section", 262144, 0, 1, 256},
        {"byte count 0 over a 200,000-byte section: its region is 200,704", 200000, 0, 0, 0},
        {"1 MB", 1 << 20, 1 << 20, 1, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            View v(c.section, c.view);
            ASSERT_TRUE(v.Mapped());
        }
        hostmem::LogCapture lines;
        ReportPrefetchCounts();
        const auto got = lines.Lines();
        if (c.views) {
            EXPECT_EQ(got, std::vector<std::string>{"[mem] prefetched " + std::to_string(c.views) + " views, " +
                                                    std::to_string(c.kb) + " KB"});
        } else {
            EXPECT_EQ(got, std::vector<std::string>{});
        }
    }
}

TEST(Prefetch, OffWithoutItsKey)
{
    hostmem::LoadIni("[debug]\nprefetch_maps = 0\n");
    const auto map = reinterpret_cast<const uint8_t*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "MapViewOfFile"));
    const hostmem::Bytes first = hostmem::BytesAt(reinterpret_cast<uintptr_t>(map), 8);
    hostmem::LogCapture log;
    InstallPrefetch();
    { View v(262144, 262144); }
    ReportPrefetchCounts();
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
    EXPECT_EQ(hostmem::BytesAt(reinterpret_cast<uintptr_t>(map), 8), first);
}

// What Windows grants is not ours to know here (under Wine the call always answers the same): the
// line has the clamped size and one of each pair of words.
TEST(WorkingSetFloorLine, NamesTheClampedSizeAndTheOutcome)
{
    for (const char* key : {"10", "5000"}) {
        SCOPED_TRACE(key);
        hostmem::LoadIni(std::string("[debug]\nworking_set_mb = ") + key + "\n");
        hostmem::LogCapture log;
        ApplyWorkingSetFloor();
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        const std::string mb = std::string(key) == "10" ? "64" : "2048";
        EXPECT_TRUE(std::regex_match(lines[0], std::regex("\\[mem\\] working-set floor " + mb +
                                                          " MB: (APPLIED|FAILED) \\(priv=(ok|denied), api=(Ex|legacy)\\)\\. "
                                                          "Target: the 1,118-fault / ~5\\.5ms trim-refault stall measured "
                                                          "2026-07-19\\.")))
            << lines[0];
    }
    hostmem::LoadIni("[debug]\nworking_set_mb = 0\n");
    hostmem::LogCapture off;
    ApplyWorkingSetFloor();
    EXPECT_EQ(off.Lines(), std::vector<std::string>{});
}

}  // namespace
