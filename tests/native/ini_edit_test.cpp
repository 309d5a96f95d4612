#include "core/ini_edit.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <random>

#include "ini_fuzz.h"

namespace {

struct EditCase {
    const char* name;
    std::string in;
    const char* section;
    const char* key;
    const char* value;
    std::string out;
};

void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

class IniEditCases : public testing::TestWithParam<EditCase> {};

TEST_P(IniEditCases, ChangeOnlyTheLineTheReaderReads)
{
    const EditCase& c = GetParam();
    std::string out;
    ASSERT_EQ(EditIniText(c.in, c.section, c.key, c.value, out), IniEdit::Changed);
    EXPECT_EQ(out, c.out);
    std::string back;
    ASSERT_TRUE(ReadIniText(out, c.section, c.key, back));
    EXPECT_EQ(back.compare(0, std::string(c.value).size(), c.value), 0) << back;
}

const EditCase kEditCases[] = {
    {"IndentBlanksAndCommentKept", "[gfx]\r\n  lod_bias = 0.00   ; sharpness\r\nmipmaps=1\r\n", "gfx", "lod_bias",
     "0.50", "[gfx]\r\n  lod_bias = 0.50   ; sharpness\r\nmipmaps=1\r\n"},
    {"NamesMatchWithoutCaseOrBlanks", "[ GFX ]\nLOD_BIAS\t=1\n", "gfx", "lod_bias", "2", "[ GFX ]\nLOD_BIAS\t=2\n"},
    {"FirstSectionOfTheName", "[gfx]\na=1\n[hud]\na=5\n[Gfx]\na=2\n", "gfx", "a", "9",
     "[gfx]\na=9\n[hud]\na=5\n[Gfx]\na=2\n"},
    {"FirstKeyOfTheName", "[gfx]\na=1\nA=3\n", "gfx", "a", "9", "[gfx]\na=9\nA=3\n"},
    {"SemicolonInsideAValueIsValue", "[debug]\nfiles=a;b\n", "debug", "files", "all", "[debug]\nfiles=all\n"},
    {"NewKeyBelowItsCommentedLine", "[gfx]\nx=1\n;lod_bias=0\ny=2\n", "gfx", "lod_bias", "1",
     "[gfx]\nx=1\n;lod_bias=0\nlod_bias=1\ny=2\n"},
    {"CommentedLineWithBlanks", "[gfx]\r\n  ;  Lod_Bias =  0   ; the default\r\n", "gfx", "lod_bias", "1",
     "[gfx]\r\n  ;  Lod_Bias =  0   ; the default\r\nlod_bias=1\r\n"},
    {"CommentedLineOfAnotherSectionNotUsed", "[hud]\n;lod_bias=0\n[gfx]\nx=1\n", "gfx", "lod_bias", "1",
     "[hud]\n;lod_bias=0\n[gfx]\nx=1\nlod_bias=1\n"},
    {"NewKeyAfterTheSectionsLastKey", "[gfx]\nx=1\n\n; note\n[hud]\n", "gfx", "lod_bias", "1",
     "[gfx]\nx=1\nlod_bias=1\n\n; note\n[hud]\n"},
    {"SameKeyInAnotherSectionUntouched", "[hud]\nlod_bias=0\n[gfx]\n", "gfx", "lod_bias", "1",
     "[hud]\nlod_bias=0\n[gfx]\nlod_bias=1\n"},
    {"EmptySectionGetsTheKeyBelowItsLine", "[gfx]\r[hud]\r", "gfx", "mipmaps", "0", "[gfx]\rmipmaps=0\r[hud]\r"},
    {"NewLineTakesTheLineEndItFollows", "[gfx]\r\nx=1\ny=2\n[hud]\r\n", "gfx", "z", "3",
     "[gfx]\r\nx=1\ny=2\nz=3\n[hud]\r\n"},
    {"LastLineWithoutLineEnd", "[gfx]\nx=1", "gfx", "z", "3", "[gfx]\nx=1\nz=3"},
    {"NewSectionAtTheEnd", "[hud]\nx=1", "gfx", "lod_bias", "1", "[hud]\nx=1\n\n[gfx]\nlod_bias=1\n"},
    {"EmptyFile", "", "art", "master_off", "1", "[art]\r\nmaster_off=1\r\n"},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF[gfx]\r\nx=1\r\n", "gfx", "x", "2", "\xEF\xBB\xBF[gfx]\r\nx=2\r\n"},
    {"BareNameGetsAValue", "[gfx]\nlod_bias  \nx=1\n", "gfx", "lod_bias", "1", "[gfx]\nlod_bias=1  \nx=1\n"},
    {"EmptyValueFilled", "[gfx]\nlod_bias=\n", "gfx", "lod_bias", "1", "[gfx]\nlod_bias=1\n"},
    {"KeyBeforeAnySectionIsNoneOfTheSections", "x=1\n[gfx]\n", "gfx", "x", "2", "x=1\n[gfx]\nx=2\n"},
};
INSTANTIATE_TEST_SUITE_P(Table, IniEditCases, testing::ValuesIn(kEditCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(IniEdit, TheValueAlreadyThereIsNoChange)
{
    std::string out = "untouched";
    EXPECT_EQ(EditIniText("[gfx]\nlod_bias = 0.50 ; note\n", "GFX", "Lod_Bias", "0.50", out), IniEdit::Unchanged);
    EXPECT_EQ(out, "untouched");
    // A bare name is not an empty value already written.
    EXPECT_EQ(EditIniText("[gfx]\nlod_bias\n", "gfx", "lod_bias", "", out), IniEdit::Changed);
    EXPECT_EQ(out, "[gfx]\nlod_bias=\n");
}

TEST(IniEdit, BadNamesAndValuesAreRefused)
{
    struct Bad {
        const char *section, *key, *value;
    };
    const Bad kBad[] = {
        {"gfx\n", "a", "1"}, {"gfx", "a\r", "1"},  {"gfx", "a", "1\r\nx=2"}, {"gfx", "a", "1\n"},
        {"gfx", "a=b", "1"}, {"gf]x", "a", "1"},   {"", "a", "1"},           {"gfx", "", "1"},
        {nullptr, "a", "1"}, {"gfx", nullptr, "1"}, {"gfx", "a", nullptr},   {" gfx", "a", "1"},
        {"gfx", "a ", "1"},
    };
    for (const Bad& b : kBad) {
        std::string out = "untouched";
        EXPECT_EQ(EditIniText("[gfx]\na=0\n", b.section, b.key, b.value, out), IniEdit::Refused)
            << (b.section ? b.section : "null") << " / " << (b.key ? b.key : "null");
        EXPECT_EQ(out, "untouched");
    }
}

// Lines from the start and from the end that two texts share; what is left between them is
// what the edit touched.
void ChangedSpan(const std::vector<std::string>& a, const std::vector<std::string>& b, size_t& inA, size_t& inB)
{
    size_t p = 0;
    while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
    size_t q = 0;
    while (q < a.size() - p && q < b.size() - p && a[a.size() - 1 - q] == b[b.size() - 1 - q]) ++q;
    inA = a.size() - p - q;
    inB = b.size() - p - q;
}

TEST(IniEdit, RandomWritesChangeOneLineAndEveryOtherKeyReadsAsBefore)
{
    for (uint32_t seed = 0; seed < 3000; ++seed) {
        const ini_fuzz::Generated g = ini_fuzz::Generate(seed);
        std::mt19937 rng(seed * 7919u + 1);
        const std::string section = ini_fuzz::Cased(rng, ini_fuzz::Pick(rng, g.sections));
        const std::string key = ini_fuzz::Cased(rng, ini_fuzz::Pick(rng, g.keys));
        const std::string value = ini_fuzz::Value(rng);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " [" << section << "] " << key << "=" << value);

        std::string before;
        const bool had = ReadIniText(g.text, section.c_str(), key.c_str(), before);
        std::string out;
        const IniEdit r = EditIniText(g.text, section.c_str(), key.c_str(), value.c_str(), out);
        ASSERT_NE(r, IniEdit::Refused);
        if (r == IniEdit::Unchanged) {
            ASSERT_TRUE(had);
            continue;
        }
        std::string after;
        ASSERT_TRUE(ReadIniText(out, section.c_str(), key.c_str(), after));
        EXPECT_EQ(after.compare(0, value.size(), value), 0) << after;

        size_t inOld, inNew;
        ChangedSpan(ini_fuzz::Lines(g.text), ini_fuzz::Lines(out), inOld, inNew);
        if (had) {
            EXPECT_EQ(inOld, 1u);
            EXPECT_EQ(inNew, 1u);
        } else {
            // An insert; the old last line may have gained a line end, and a new section
            // brings a blank line and its own line.
            EXPECT_LE(inOld, 1u);
            EXPECT_GE(inNew, inOld + 1);
            EXPECT_LE(inNew, inOld + 3);
        }
        EXPECT_EQ(out.compare(0, 3, "\xEF\xBB\xBF") == 0, g.text.compare(0, 3, "\xEF\xBB\xBF") == 0);

        for (const std::string& s : g.sections)
            for (const std::string& k : g.keys) {
                if (!strcasecmp(s.c_str(), section.c_str()) && !strcasecmp(k.c_str(), key.c_str())) continue;
                std::string was, now;
                const bool wasThere = ReadIniText(g.text, s.c_str(), k.c_str(), was);
                EXPECT_EQ(ReadIniText(out, s.c_str(), k.c_str(), now), wasThere) << s << "/" << k;
                EXPECT_EQ(now, was) << s << "/" << k;
            }
    }
}

}  // namespace
