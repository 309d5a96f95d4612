// Front-end text in the stand-in host with the real DLL: before the first frame the host's
// bitmap text asks its three width sites about sprite images of several width fields, draws a
// text's outline through FeText::Display's loop, and the bonus game loads its countdown font
// from the block its code pushes. The record has each width answered, each outline copy's
// offsets, the block the font loader got and every site's bytes at the start and the end.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixes_session.h"

namespace {

constexpr char kBmpTextOn[] = "[bmptext] HD bitmap-text spacing installed (3 sites): characters advance by the width they draw at.";
constexpr char kOutlineOn[] = "[textoutline] even text outlines installed: 16 outline copies round a circle, not 4 diagonals.";
constexpr char kArgs[] = "--bmp-text --outline --countdown-at 1";
// The byte count the host's own code pushes for its font, 61075; ExpectHostFont looks for it to
// see that the push was left alone.
constexpr unsigned kHostFontSize = 0xEE93;
const char* const kSites[] = {"CountdownLoad", "BmpText1", "BmpText2", "BmpText3", "Outline1", "Outline2", "Outline3", "Outline4"};

// A site's bytes as hex digits, from the record of that stage, start or end. Empty unless there is
// exactly one such record.
std::string Site(const fixes::Session& s, const std::string& stage, const std::string& name)
{
    const auto sites = s.Matching("fix_sites", {{"stage", stage}});
    return sites.size() == 1 ? sites[0].Get(name) : "";
}

// Every text site as it was before the DLL loaded.
void ExpectSitesAsShipped(const fixes::Session& s, std::initializer_list<const char*> names)
{
    for (const char* name : names) EXPECT_EQ(Site(s, "end", name), Site(s, "start", name)) << name;
}

// What a width site answers: the image's width, or half and a third of it for images whose
// width field is two or three times 640; site 1 adds the character's own offset of 2.
int Advance(const rec::Event& e, bool hd)
{
    const int width = atoi(e.Get("width").c_str()), field = atoi(e.Get("field").c_str());
    int w = width;
    // An image 100 wide with field 1280 answers 50, and 52 at site 1; without the patch it is 100
    // and 102. The division drops the remainder, so 101 gives 50 as well.
    if (hd && field == 1280) w = width / 2;
    if (hd && field == 1920) w = width / 3;
    return w + (e.Get("site") == "1" ? 2 : 0);
}

// 16 answers: five images at each of three sites, and one for a text with no image, where no width
// is read and -1 is expected with the patch or without it.
void ExpectWidths(const fixes::Session& s, bool hd)
{
    const auto answers = s.Tagged("bmptext");
    ASSERT_EQ(answers.size(), 16u);
    for (const auto& e : answers) {
        if (e.Get("field") == "none") {
            EXPECT_EQ(e.Get("got"), "-1") << "the host's branch for a text without its image";
            continue;
        }
        EXPECT_EQ(atoi(e.Get("got").c_str()), Advance(e, hd)) << e.line;
    }
}

// Copy i stands at i * 22.5 degrees on a circle of radius 1, in that order: copy 0 at (1, 0), copy
// 2 at (0.707107, 0.707107), copy 4 at (0, 1). The tolerance leaves room for the rounding of the
// recorded offsets.
void ExpectCircle(const fixes::Session& s)
{
    const auto copies = s.Tagged("outline_copy");
    ASSERT_EQ(copies.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        const double theta = i * 22.5 * 3.14159265358979 / 180;
        EXPECT_NEAR(atof(copies[i].Get("dx").c_str()), std::cos(theta), 1e-5) << copies[i].line;
        EXPECT_NEAR(atof(copies[i].Get("dy").c_str()), std::sin(theta), 1e-5) << copies[i].line;
    }
}

// The base game's four copies, compared as text and in the order drawn. They lie 1.414 from the
// centre, where the circle's copies lie 1 away.
void ExpectDiagonals(const fixes::Session& s)
{
    std::vector<std::string> offsets;
    for (const auto& e : s.Tagged("outline_copy")) offsets.push_back(e.Get("dx") + "," + e.Get("dy"));
    EXPECT_EQ(offsets, (std::vector<std::string>{"-1.000000,-1.000000", "-1.000000,1.000000", "1.000000,-1.000000",
                                                 "1.000000,1.000000"}));
}

void ExpectHostFont(const fixes::Session& s)
{
    const auto loads = s.Tagged("font_load");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].Get("host_block"), "1");
    EXPECT_EQ(loads[0].Num("size"), kHostFontSize);
}

// The missing font must not hold back the other two groups, which go in without any setting.
TEST(BmpText, HdImagesAdvanceByTheirDrawnWidthOutlinesGoRoundACircle)
{
    const fixes::Session s = fixes::Play("", "", "log:[cdfont]", kArgs);
    EXPECT_TRUE(s.Logged(kBmpTextOn));
    EXPECT_TRUE(s.Logged(kOutlineOn));
    ExpectWidths(s, true);
    ExpectCircle(s);
    // nothing built in: the host's own font
    EXPECT_TRUE(s.Logged("[cdfont] veltra_adlibn_20_x8.p3d not available - the countdown keeps the base game's font."));
    ExpectHostFont(s);
    ExpectSitesAsShipped(s, {"CountdownLoad"});
    // five images at three sites; two of them HD
    EXPECT_TRUE(s.Logged("[bmptext] 15 bitmap-text width reads, 6 of HD sprites scaled to their drawn width."));
}

// hd_fonts governs the outlines and the countdown font but not the spacing, whose widths come out
// the same as with it on.
TEST(BmpText, WithHdFontsOffOnlyTheSpacingIsInstalled)
{
    const fixes::Session s = fixes::Play("hd_fonts=0\n", "", "log:[cdfont]", kArgs);
    EXPECT_TRUE(s.Logged(kBmpTextOn));
    EXPECT_TRUE(s.Logged("[textoutline] HD fonts off - text outlines left as the base game draws them."));
    EXPECT_TRUE(s.Logged("[cdfont] HD fonts off - the bonus game countdown keeps the base game's font."));
    ExpectWidths(s, true);
    ExpectDiagonals(s);
    ExpectHostFont(s);
    ExpectSitesAsShipped(s, {"CountdownLoad", "Outline1", "Outline2", "Outline3", "Outline4"});
}

// One way to keep a patch group out: a hooks_off entry, or a byte in the host that differs from
// what the patch expects. spacing and circle say whether those two groups are still expected to go
// in.
struct OffCase {
    const char* name;
    std::string debug, args, wait, line;
    bool spacing, circle;
    std::vector<const char*> shipped;  // sites left as they were
};

// Without this gtest would print a failed case's parameter as raw bytes.
void PrintTo(const OffCase& c, std::ostream* os)
{
    *os << c.name;
}

class TextPatchRefused : public testing::TestWithParam<OffCase> {};

TEST_P(TextPatchRefused, LeavesItsWholeGroupAsShippedAndTheOtherPatchesIn)
{
    const OffCase& c = GetParam();
    const fixes::Session s = fixes::Play("", c.debug, c.wait, std::string(kArgs) + " " + c.args);
    EXPECT_TRUE(s.Logged(c.line)) << testing::PrintToString(s.Starting("["));
    EXPECT_EQ(s.Logged(kBmpTextOn), c.spacing);
    EXPECT_EQ(s.Logged(kOutlineOn), c.circle);
    if (c.circle) ExpectCircle(s);
    if (c.spacing) ExpectWidths(s, true);
    for (const char* name : c.shipped) EXPECT_EQ(Site(s, "end", name), Site(s, "start", name)) << name;
}

// --host-bytes gives an address in the host and the byte to stand there: 53DAA7 is 8 past the site
// at 53DA9F that the line names. One site that differs must leave its whole group alone, so all of
// the group's sites are listed as shipped. With CountdownFont in hooks_off the wait is for the
// skip line, since the font's own code, which logs as [cdfont], is skipped.
INSTANTIATE_TEST_SUITE_P(
    Groups, TextPatchRefused,
    testing::Values(
        OffCase{"hooks_off_bmptext", "hooks_off=BmpText\n", "", "log:[cdfont]", "[hooks] SKIPPED BmpText (hooks_off)", false,
                true, {"BmpText1", "BmpText2", "BmpText3"}},
        OffCase{"hooks_off_outline", "hooks_off=TextOutline\n", "", "log:[cdfont]", "[hooks] SKIPPED TextOutline (hooks_off)",
                true, false, {"Outline1", "Outline2", "Outline3", "Outline4"}},
        OffCase{"hooks_off_countdown", "hooks_off=CountdownFont\n", "", "log:[hooks] SKIPPED CountdownFont",
                "[hooks] SKIPPED CountdownFont (hooks_off)", true, true, {"CountdownLoad"}},
        // the second site's read of +0x28 reads +0x2C in this build: the first site stays too
        OffCase{"a_width_site_differs", "", "--host-bytes 53DAA7:2C", "log:[cdfont]",
                "[bmptext] FeSprite bitmap-text code at 0053DA9F does not match retail - HD bitmap-text spacing NOT installed "
                "(HD digits would spread out).",
                false, true, {"BmpText1", "BmpText2", "BmpText3"}},
        // the third patch already loads a float here: the first, before it in the loop, stays too
        OffCase{"an_outline_site_differs", "", "--host-bytes 53FE04:D9", "log:[cdfont]",
                "[textoutline] FeText::Display outline loop at 0053FE04 does not match retail - even text outlines NOT "
                "installed.",
                true, false, {"Outline1", "Outline2", "Outline3", "Outline4"}},
        OffCase{"the_countdown_push_differs", "", "--host-bytes 512665:01", "log:[cdfont]",
                "[cdfont] countdown font load at 00512664 does not match retail - NOT installed.", true, true,
                {"CountdownLoad"}}),
    [](const testing::TestParamInfo<OffCase>& i) { return std::string(i.param.name); });

// The counterpart to the HD widths: with the group out, images of field 1280 and 1920 advance by
// their full width, so the halves and thirds in the other tests come from the patch.
TEST(BmpText, WithoutTheSpacingTheHostAdvancesByTheImagesWidth)
{
    const fixes::Session s = fixes::Play("", "hooks_off=BmpText\n", "log:[cdfont]", kArgs);
    ExpectWidths(s, false);
}

// ---- the countdown font from a loose file
std::string Font(uint32_t size, uint32_t magic = 0xFF443350, int32_t sizeFieldError = 0)
{
    std::string f(size, '\0');
    // A pattern from byte 12 on. 7 shares no factor with 256, so it repeats only every 256 bytes,
    // and a copy that is shifted or cut short shows in the hash.
    for (uint32_t i = 12; i < size; ++i) f[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    // An error of -1 wraps round in unsigned arithmetic to the value wanted: 5000 + 0xFFFFFFFF
    // gives 4999.
    const uint32_t own = size + static_cast<uint32_t>(sizeFieldError);
    if (size >= 4) memcpy(&f[0], &magic, 4);
    // The size field takes bytes 8 to 11, so a file of 11 bytes gets the magic but no size field.
    // The guards keep each memcpy inside the string.
    if (size >= 12) memcpy(&f[8], &own, 4);
    if (size >= 21) memcpy(&f[12], "adlibn_20", 9);
    return f;
}

uint32_t Fnv(const std::string& bytes)
{
    // 32-bit FNV-1a, to be compared with the hash in the font_load record. The bytes are taken as
    // unsigned: a negative char would flip the upper 24 bits too and give another hash.
    uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return h;
}

TEST(CountdownFont, ALooseFontReachesTheLoaderWhole)
{
    const std::string font = Font(5000);
    fixes::Scenario sc;
    sc.debug = "loose_data=1\n";
    sc.wait = "log:[cdfont]";
    sc.args = kArgs;
    sc.files = {{"veltra_adlibn_20_x8.p3d", font}};
    const fixes::Session s = fixes::Play(sc);
    EXPECT_TRUE(s.Logged("[cdfont] bonus game countdown font: 8x adlibn_20 (5000 bytes) from the file beside the game "
                         "([debug] loose_data = 1)."));
    const auto loads = s.Tagged("font_load");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].Get("host_block"), "0");
    EXPECT_EQ(loads[0].Num("size"), 5000u);
    EXPECT_EQ(loads[0].Num("hash"), Fnv(font));
    // only the two pushed values changed
    const std::string start = Site(s, "start", "CountdownLoad"), end = Site(s, "end", "CountdownLoad");
    // 28 hex digits are 14 bytes, with the font's size at digits 6 to 13 and its address at 16 to
    // 23. 5000 is 0x1388, so it reads 88 13 00 00. The address is not known beforehand, so it only
    // has to differ from the host's.
    ASSERT_EQ(end.size(), 28u);
    EXPECT_EQ(end.substr(0, 6), start.substr(0, 6));
    EXPECT_EQ(end.substr(6, 8), "88130000") << "5000, little-endian";
    EXPECT_EQ(end.substr(14, 2), start.substr(14, 2));
    EXPECT_NE(end.substr(16, 8), start.substr(16, 8));
    EXPECT_EQ(end.substr(24), start.substr(24));
}

struct BadFontCase {
    const char* name;
    std::string file;  // empty: none
    const char* line;
};

void PrintTo(const BadFontCase& c, std::ostream* os)
{
    *os << c.name;
}

class CountdownFontRefused : public testing::TestWithParam<BadFontCase> {};

TEST_P(CountdownFontRefused, KeepsTheHostsFont)
{
    const BadFontCase& c = GetParam();
    fixes::Scenario sc;
    sc.debug = "loose_data=1\n";
    sc.wait = "log:[cdfont]";
    sc.args = kArgs;
    // The absent case has no file beside the game at all, and a line of its own, unlike the files
    // that are there but refused.
    if (!c.file.empty()) sc.files = {{"veltra_adlibn_20_x8.p3d", c.file}};
    const fixes::Session s = fixes::Play(sc);
    EXPECT_TRUE(s.Logged(c.line)) << testing::PrintToString(s.Starting("[cdfont]"));
    ExpectHostFont(s);
    ExpectSitesAsShipped(s, {"CountdownLoad"});
}

constexpr char kIncomplete[] = "[cdfont] veltra_adlibn_20_x8.p3d is not a complete P3D file - NOT installed.";

// The size field is tried one off on either side of 5000. The eleven-byte file is one short of the
// 12 bytes that hold the field, so its length has to be checked before the field is read.
INSTANTIATE_TEST_SUITE_P(
    Files, CountdownFontRefused,
    testing::Values(BadFontCase{"size_field_one_more", Font(5000, 0xFF443350, 1), kIncomplete},
                    BadFontCase{"size_field_one_less", Font(5000, 0xFF443350, -1), kIncomplete},
                    BadFontCase{"eleven_bytes", Font(11), kIncomplete},
                    BadFontCase{"wrong_magic", Font(5000, 0x00443350), kIncomplete},
                    BadFontCase{"absent", "",
                                "[cdfont] veltra_adlibn_20_x8.p3d not available - the countdown keeps the base game's font."}),
    [](const testing::TestParamInfo<BadFontCase>& i) { return std::string(i.param.name); });

}  // namespace
