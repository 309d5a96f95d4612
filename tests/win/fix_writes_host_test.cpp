// The on-foot and camera fixes' installs in-process, on the host's own code: this binary
// carries the host's layout, so their sites stand at their fixed addresses with their shipped
// bytes. A write the host refuses must leave what the fix's lines say: the sites written before
// it put back where the fix is left off, the rest of the fix in where only a part is.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sites.h"
#include "host_memory.h"
#include "sim/camfix.h"
#include "sim/footfix.h"

namespace {

using hostmem::Bytes;

struct Site {
    const char* name;
    uintptr_t at;
    Bytes shipped;
};

Bytes Read(uintptr_t at, size_t n)
{
    Bytes b(n);
    memcpy(b.data(), reinterpret_cast<const void*>(at), n);
    return b;
}

void Write(uintptr_t at, const Bytes& b)
{
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(at), b.size(), PAGE_EXECUTE_READWRITE, &old));
    memcpy(reinterpret_cast<void*>(at), b.data(), b.size());
    VirtualProtect(reinterpret_cast<void*>(at), b.size(), old, &old);
}

void PutBack(const std::vector<Site>& sites)
{
    for (const Site& s : sites) Write(s.at, s.shipped);
}

// Which of `sites` hold their shipped bytes, by name.
std::vector<std::string> Shipped(const std::vector<Site>& sites)
{
    std::vector<std::string> out;
    for (const Site& s : sites)
        if (hostmem::SameBytes(Read(s.at, s.shipped.size()), s.shipped)) out.push_back(s.name);
    return out;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& tag)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(tag, 0) == 0) out.push_back(l);
    return out;
}

// The writes of the on-foot install in its order: the surf counter, the get-in counter, the
// jump's method table slot, then the two optional sites.
const std::vector<Site> kFootSites = {
    {"surf", 0x40E0BB, {0xFF, 0x47, 0x24, 0xEB, 0x07}},
    {"getin", 0x4092F5, {0x48, 0x33, 0xC1, 0x83, 0xE0, 0x07}},
    {"slot", 0x6161A4, {0xF0, 0xCE, 0x40, 0x00}},
    {"kick", 0x4F5769, {0x83, 0xB9, 0xA4, 0x00, 0x00, 0x00, 0x02}},
    {"surf_reset", 0x40E0C0, {0xC7, 0x47, 0x24, 0x00, 0x00, 0x00, 0x00}},
};
const char kFootInstalled[] =
    "[footfix] installed: air control and turn rates scaled to the step (006C83D8/DC/AC/EC), jump arc and running-jump "
    "take-off as at 60 Hz (0x40CEF0 via 0x6161A4), surf and get-in counters on the 60 Hz beat (0x40E0BB, 0x4092F5). "
    "Inert at 60 Hz and in vanilla.";

TEST(FootFixWrites, ARefusedWritePutsBackWhatWentBeforeItOrLeavesThatOneSiteOff)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    ASSERT_EQ(Shipped(kFootSites).size(), kFootSites.size()) << "shipped";
    struct Case {
        int refused;  // the n-th site write
        bool installed;
        std::vector<std::string> lines;
        std::vector<std::string> shipped;  // the sites left as shipped
    } const cases[] = {
        {1, false, {"[footfix] could not patch 0x40E0BB - OFF"}, {"surf", "getin", "slot", "kick", "surf_reset"}},
        {2, false, {"[footfix] could not patch 0x4092F5 - OFF (surf site restored)"}, {"surf", "getin", "slot", "kick", "surf_reset"}},
        {3, false, {"[footfix] could not patch the vtable slot 0x6161A4 - OFF (sites restored)"},
         {"surf", "getin", "slot", "kick", "surf_reset"}},
        {4, true,
         {"[footfix] traffic-hit site 0x4F5769 not as expected - that one fix is OFF",
          "[footfix] surf counter reset on the 60 Hz beat (0x40E0C0).", kFootInstalled},
         {"kick"}},
        {5, true,
         {"[footfix] traffic-hit kick on the 60 Hz beat (0x4F5769).",
          "[footfix] surf reset site 0x40E0C0 not as expected - that one fix is OFF", kFootInstalled},
         {"surf_reset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("write " + std::to_string(c.refused) + " refused");
        hostmem::LogCapture log;
        FailSiteWriteForTests(c.refused);
        const bool installed = InstallFootFix();
        FailSiteWriteForTests(0);
        EXPECT_EQ(installed, c.installed);
        EXPECT_EQ(FootFixIsActive(), c.installed);
        EXPECT_EQ(Starting(log.Lines(), "[footfix]"), c.lines);
        EXPECT_EQ(Shipped(kFootSites), c.shipped);
        PutBack(kFootSites);
        FootFixSetActive(false);
    }
}

// The camera install's writes in its order: the smoothing routine's head, the fall test, the
// stick turn, then level 2's three sites as one group.
const std::vector<Site> kCamSites = {
    {"cubic", 0x420450, {0xD9, 0x44, 0x24, 0x0C, 0xD8, 0x4C, 0x24, 0x0C}},
    {"fall", 0x42AF31, {0xD9, 0x44, 0x24, 0x64, 0xD8, 0x1D, 0x00, 0x7C, 0x61, 0x00}},
    {"stick", 0x42BEC7, {0xD8, 0x8C, 0x24, 0xE8, 0x00, 0x00, 0x00}},
    {"wall_a", 0x422900, {0xD9, 0xC0, 0xD8, 0xC9, 0xD9, 0xC0}},
    {"wall_b", 0x42C6BF, {0xD9, 0xC0, 0xD8, 0xC9, 0xD9, 0xC0}},
    {"ease", 0x427528, {0xE8, 0x3F, 0x1E, 0x1A, 0x00}},
};
const char kCamInstalled[] =
    "[camfix] installed: at 240 Hz the camera smoothing (SuperCam::MotionCubic, 0x420450) takes the matching fraction "
    "of a 60 Hz step. Inert at 60 Hz and in vanilla.";
const char kFallOn[] =
    "[camfix] cam_fall_lag ON: at 240 Hz the walker camera's \"is the target falling\" test reads the drop over the "
    "last 60 Hz window, not one step (0x42AF31). Inert at 60 Hz and in vanilla.";
const char kStickOn[] =
    "[camfix] cam_stick_turn ON: at 240 Hz the walker camera turns with the stick as fast as at 60 Hz (0x42BEC7; the "
    "turn each step aims at is scaled to match the smoothing). Inert at 60 Hz and in vanilla.";
const char kLevelOne[] =
    "[camfix] level 2: a site at 0x4228FA / 0x42C6B9 / 0x427522 is not as expected - staying at level 1 (position / "
    "target / angle smoothing only)";

TEST(CamFixWrites, ARefusedWriteLeavesTheFixOffOrThatPartOutWithTheRestIn)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    ASSERT_EQ(Shipped(kCamSites).size(), kCamSites.size()) << "shipped";
    struct Case {
        int refused;
        bool installed;
        std::vector<std::string> lines;
        std::vector<std::string> shipped;
    } const cases[] = {
        {1, false, {"[camfix] could not patch 0x420450 - OFF"}, {"cubic", "fall", "stick", "wall_a", "wall_b", "ease"}},
        {2, true,
         {kCamInstalled, "[camfix] cam_fall_lag: WalkerCam::Update 0x42AF31 not as expected - OFF", kStickOn},
         {"fall"}},
        {3, true,
         {kCamInstalled, kFallOn, "[camfix] cam_stick_turn: WalkerCam::UpdatePositionNormal 0x42BEB1 not as expected - OFF"},
         {"stick"}},
        // Level 2's group: a refused write puts back the sites written before it.
        {4, true, {kCamInstalled, kFallOn, kStickOn, kLevelOne}, {"wall_a", "wall_b", "ease"}},
        {5, true, {kCamInstalled, kFallOn, kStickOn, kLevelOne}, {"wall_a", "wall_b", "ease"}},
        {6, true, {kCamInstalled, kFallOn, kStickOn, kLevelOne}, {"wall_a", "wall_b", "ease"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("write " + std::to_string(c.refused) + " refused");
        hostmem::LogCapture log;
        FailSiteWriteForTests(c.refused);
        const bool installed = InstallCamFix();
        FailSiteWriteForTests(0);
        EXPECT_EQ(installed, c.installed);
        EXPECT_EQ(CamFixIsActive(), c.installed);
        auto lines = Starting(log.Lines(), "[camfix]");
        lines.resize(std::min(lines.size(), c.lines.size()));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(Shipped(kCamSites), c.shipped);
        PutBack(kCamSites);
        CamFixSetActive(false);
    }
}

}  // namespace
