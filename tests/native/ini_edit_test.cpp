/*
 * Checks that a settings file is changed in place without disturbing anything else, and that it is
 * read as the Windows profile functions would read it. EditIniText makes each change and
 * ReadIniText reads it back, first on a table of small files and then on files generated from
 * seeds, where untouched keys are compared as well. IniView is held to the profile functions'
 * rules for quotes, buffers, defaults and numbers. A last run over the same seeds compares IniView
 * with ReadIniText, which ties the reading side to the editing side.
 */
#include "core/ini_edit.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <random>

#include "core/settings_reference.h"

#include "ini_fuzz.h"

namespace {

// One edit: the file before, what is written, and the whole file expected after it, byte for byte,
// so that kept comments, blanks and line ends are checked too.
struct EditCase {
    const char* name;
    std::string in;
    const char* section;
    const char* key;
    const char* value;
    std::string out;
};

// googletest finds this by the argument's type, so it must stay in the namespace of EditCase; a
// failure then prints the case's name and not the struct's bytes.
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
    // Only the beginning is compared, because text kept behind the value may be read back with it,
    // as "; sharpness" in the first case.
    EXPECT_EQ(back.compare(0, std::string(c.value).size(), c.value), 0) << back;
}

// A semicolon ends the value only after a blank: "0.00   ; sharpness" keeps its comment, while
// "a;b" is replaced whole. A missing key goes below its commented line in the same section, else
// after the section's last key, else right below the section's line. It takes the line end of the
// line it follows, and a last line without one stays so: "x=1" becomes "x=1\nz=3". An empty file
// gets \r\n.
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
// The case's name becomes part of the test's name, so it must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, IniEditCases, testing::ValuesIn(kEditCases),
                         [](const auto& c) { return std::string(c.param.name); });

// Unchanged leaves the output string as it was, so a caller must not write that string to the file
// without looking at the result.
TEST(IniEdit, TheValueAlreadyThereIsNoChange)
{
    std::string out = "untouched";
    EXPECT_EQ(EditIniText("[gfx]\nlod_bias = 0.50 ; note\n", "GFX", "Lod_Bias", "0.50", out), IniEdit::Unchanged);
    EXPECT_EQ(out, "untouched");
    // A bare name is not an empty value already written.
    EXPECT_EQ(EditIniText("[gfx]\nlod_bias\n", "gfx", "lod_bias", "", out), IniEdit::Changed);
    EXPECT_EQ(out, "[gfx]\nlod_bias=\n");
}

// A line break in a value would write a second setting, here x=2, and a key "a=b" would be read
// back as the key a with the value "b=1". Names with outer blanks are refused because the blanks
// around names in the file do not count when they are matched. On refusal the output is left
// alone.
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
    // p counts the equal lines at the start.
    size_t p = 0;
    while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
    // The lines counted at the start are excluded, or equal neighbours would be counted twice: for
    // two and three lines that are all "x", p is 2 and q must stay 0, giving 0 and 1. Without the
    // limit the subtractions below would wrap around.
    size_t q = 0;
    while (q < a.size() - p && q < b.size() - p && a[a.size() - 1 - q] == b[b.size() - 1 - q]) ++q;
    inA = a.size() - p - q;
    inB = b.size() - p - q;
}

TEST(IniEdit, RandomWritesChangeOneLineAndEveryOtherKeyReadsAsBefore)
{
    for (uint32_t seed = 0; seed < 3000; ++seed) {
        const ini_fuzz::Generated g = ini_fuzz::Generate(seed);
        // A generator of its own, seeded from the loop's number, makes a failing case repeatable
        // from the seed in the trace. The section and key come from the generated lists in changed
        // case, so that matching without case is exercised as well.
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
        // Unchanged is right only when the key was there; reporting it for a missing key would
        // lose the setting.
        if (r == IniEdit::Unchanged) {
            ASSERT_TRUE(had);
            continue;
        }
        std::string after;
        ASSERT_TRUE(ReadIniText(out, section.c_str(), key.c_str(), after));
        EXPECT_EQ(after.compare(0, value.size(), value), 0) << after;

        size_t inOld, inNew;
        ChangedSpan(ini_fuzz::Lines(g.text), ini_fuzz::Lines(out), inOld, inNew);
        // An existing key costs exactly one replaced line, whatever else its file holds.
        if (had) {
            EXPECT_EQ(inOld, 1u);
            EXPECT_EQ(inNew, 1u);
        } else {
            // An insert; the old last line may have gained a line end, and a new section
            // brings a blank line and its own line.
            EXPECT_LE(inOld, 1u);
            // The most is reached by a new section behind an unended last line: "x=1" turns into
            // "x=1", a blank line, "[gfx]" and the key, so one old line stands against four new
            // ones.
            EXPECT_GE(inNew, inOld + 1);
            EXPECT_LE(inNew, inOld + 3);
        }
        // The byte order mark must be neither lost nor added.
        EXPECT_EQ(out.compare(0, 3, "\xEF\xBB\xBF") == 0, g.text.compare(0, 3, "\xEF\xBB\xBF") == 0);

        // Every other pair of names must give the same answer as before, including "not there",
        // which catches a key put into the wrong section. The edited pair is skipped without
        // regard to case, as its spelling may differ from the list's.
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


// ---- the reader in the profile functions' place

struct TextCase {
    const char* name;
    std::string ini;
    const char* def;
    size_t size;
    std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class IniViewText : public testing::TestWithParam<TextCase> {};

// [a] k into a buffer of the given size, as GetPrivateProfileStringA fills it.
TEST_P(IniViewText, GivesWhatTheProfileFunctionsHandOver)
{
    const TextCase& c = GetParam();
    char out[256];
    // The buffer is filled with a mark so that the byte just behind the given size shows whether
    // it was written. The sizes in the table are at most 64, so that byte lies within the 256.
    memset(out, '#', sizeof out);
    IniView(c.ini).Text("a", "k", c.def, out, c.size);
    EXPECT_EQ(std::string(out), c.expected);
    EXPECT_EQ(out[c.size], '#') << "written past the buffer";
}

// One pair of equal quotes is taken off when it encloses the whole value; unequal, lone or inner
// quotes stay. A buffer of n holds n - 1 characters and the NUL, so "abcdef" in 4 gives "abc". The
// first line of the name decides even when it is bare, and then the default is used, while "k="
// gives an empty text. The default goes through trimming and quote removal too.
const TextCase kTextCases[] = {
    {"Plain", "[a]\nk = 5 \n", "d", 64, "5"},
    {"DoubleQuotes", "[a]\nk=\"5\"\n", "d", 64, "5"},
    {"SingleQuotesKeepInnerBlanks", "[a]\nk=' x y '\n", "d", 64, " x y "},
    {"UnequalQuotesKept", "[a]\nk=\"x'\n", "d", 64, "\"x'"},
    {"QuoteOnlyAtTheStartKept", "[a]\nk=\"x\n", "d", 64, "\"x"},
    {"LoneQuoteKept", "[a]\nk=\"\n", "d", 64, "\""},
    {"TwoQuotesAreEmpty", "[a]\nk=\"\"\n", "d", 64, ""},
    {"OnePairOnly", "[a]\nk=''5''\n", "d", 64, "'5'"},
    {"QuotesNotAroundTheWholeValueKept", "[a]\nk=\"a;b\" ; note\n", "d", 64, "\"a;b\" ; note"},
    // "abc" in quotes: the text after the first quote is 4 characters, and a buffer of 4 or more
    // drops its last character (the closing quote, or with 4 the last that fitted).
    {"QuotedFitsWithRoom", "[a]\nk=\"abc\"\n", "d", 5, "abc"},
    {"QuotedAsLongAsTheBuffer", "[a]\nk=\"abc\"\n", "d", 4, "ab"},
    {"QuotedLongerThanTheBuffer", "[a]\nk=\"abc\"\n", "d", 3, "ab"},
    {"CutToTheBuffer", "[a]\nk=abcdef\n", "d", 4, "abc"},
    {"BufferOfOne", "[a]\nk=\"\"\n", "d", 1, ""},
    {"CutAtANul", std::string("[a]\nk=1\0x\n", 10), "d", 64, "1"},
    {"BareNameIsAbsent", "[a]\nk\n", "d", 64, "d"},
    {"FirstLineOfTheNameDecidesEvenBare", "[a]\nk\nk=1\n", "d", 64, "d"},
    {"EmptyValueIsNoDefault", "[a]\nk=\n", "d", 64, ""},
    {"AboveEverySectionIsNone", "k=1\n[a]\n", "d", 64, "d"},
    {"FirstSectionOfTheName", "[a]\nj=1\n[A]\nk=2\n", "d", 64, "d"},
    {"BlanksOfEveryKind", "[\va\f]\n\tk\v=\x1A 5 \f\n", "d", 64, "5"},
    {"DefaultLosesTrailingBlanks", "", "x  ", 64, "x"},
    {"DefaultOfBlanksKeepsOne", "", "   ", 64, " "},
    {"DefaultLosesItsQuotes", "", "\"q\"", 64, "q"},
    {"NoDefault", "", nullptr, 64, ""},
};
INSTANTIATE_TEST_SUITE_P(Table, IniViewText, testing::ValuesIn(kTextCases),
                         [](const auto& c) { return std::string(c.param.name); });

// Digits are read up to the first one that does not fit the base, after skipped blanks and control
// characters and at most one sign. A prefix counts in lower case only, so "0X1F" stops behind its
// 0, and a leading 0 alone does not mean octal. Too large a number wraps modulo 2^32: 4294967297
// gives 1, and 2147483648 becomes the smallest int32_t.
TEST(IniView, NumbersAsTheProfileFunctionsReadThem)
{
    struct Case {
        const char* text;
        int32_t expected;
    };
    const Case kCases[] = {
        {"12", 12},          {"  -7", -7},          {"+5", 5},           {"\x01\x1F" "9", 9},  {"0x1F", 31},
        {"0x1f", 31},        {"0X1F", 0},           {"-0x10", -16},      {"0b101", 5},         {"0o17", 15},
        {"017", 17},         {"08", 8},             {"0b2", 0},          {"0o9", 0},           {"0x", 0},
        {"12abc", 12},       {"abc", 0},            {"1e3", 1},          {"--5", 0},           {"+-5", 0},
        {"-", 0},            {"4294967297", 1},     {"-2147483649", 2147483647},               {"0xFFFFFFFF", -1},
        {"2147483648", INT32_MIN},                  {"99999999999", 1215752191},               {"\xC3" "5", 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(ParseProfileInt(c.text), c.expected) << c.text;

    // Through the file: quotes come off first, an empty text gives the default, and only 29
    // characters are read.
    EXPECT_EQ(IniView("[a]\nk=\" 42\"\n").Int("a", "k", -1), 42);
    // An empty text gives the default, although Text hands over an empty value without using its
    // default; a text that is no number gives 0 instead.
    EXPECT_EQ(IniView("[a]\nk=\n").Int("a", "k", -1), -1);
    EXPECT_EQ(IniView("[a]\nk=\"\"\n").Int("a", "k", -1), -1);
    EXPECT_EQ(IniView("[a]\nk\n").Int("a", "k", -1), -1);
    // 28 zeros and the 1 are 29 characters, so the 1 is still read; with one more zero it falls
    // behind the limit and 0 is left.
    EXPECT_EQ(IniView("[a]\nk=" + std::string(28, '0') + "1\n").Int("a", "k", -1), 1);
    EXPECT_EQ(IniView("[a]\nk=" + std::string(29, '0') + "1\n").Int("a", "k", -1), 0);
}

TEST(IniView, SectionsAndKeysForTheMove)
{
    // The name must match whole, without regard to case or outer blanks, and a commented section
    // line does not count.
    EXPECT_TRUE(IniView("[drawdist]\n").HasSection("drawdist"));
    EXPECT_TRUE(IniView("x=1\n[ DrawDist ] ; ours\n").HasSection("drawdist"));
    EXPECT_FALSE(IniView("[drawdistx]\n[draw]\n").HasSection("drawdist"));
    EXPECT_FALSE(IniView(";[drawdist]\n").HasSection("drawdist"));
    // Judged from the first 2048 characters of names, each with its NUL: 300 names of 4 take
    // 1500; 500 take 2500.
    std::string names300, names500;
    for (int i = 0; i < 500; ++i) {
        char line[16];
        // The three fixed digits keep every name at 4 characters, on which the sums above rest.
        snprintf(line, sizeof line, "[s%03d]\n", i);
        (i < 300 ? names300 : names500) += line;
    }
    // Up to here names500 holds just the names from s300 on; the first 300 are put in front.
    names500 = names300 + names500;
    EXPECT_TRUE(IniView(names300 + "[drawdist]\n").HasSection("drawdist"));
    EXPECT_FALSE(IniView(names500 + "[drawdist]\n").HasSection("drawdist"));

    struct Case {
        const char* ini;
        bool sets;
    };
    // A key counts in whichever section it stands, even without a value or without a name as in
    // "=5". Lines above the first section, blank lines and those starting with ; or # do not
    // count.
    const Case kCases[] = {
        {"", false},         {"k=1\n[a]\n", false},        {"[a]\n;k=1\n  # k=2\n\n\t\n", false},
        {"[a]\nk=1\n", true}, {"[a]\n  k\n", true},         {"[a]\n=5\n", true},
        {"[a]\n[b]\n;x\n[c]\nk=\n", true},
    };
    for (const Case& c : kCases) EXPECT_EQ(IniView(c.ini).SetsAnyKey(), c.sets) << c.ini;
    EXPECT_FALSE(IniView(SettingsIniTemplate()).SetsAnyKey()) << "the shipped file sets nothing";
}

// A byte order mark decides the encoding where there is one; without it, NUL bytes make the file
// NotText and other bytes, such as \xE9, are Narrow. The two UTF-16 forms and NotText are not
// editable, since an edit works on single bytes. The lengths are given because the strings contain
// NULs, at which a plain literal would end.
TEST(IniView, EncodingsTheEditorWritesAndTheReaderTakes)
{
    struct Case {
        std::string bytes;
        IniEncoding encoding;
        bool editable;
    };
    const Case kCases[] = {
        {"", IniEncoding::Narrow, true},
        {"[a]\nk=\xE9\n", IniEncoding::Narrow, true},
        {"\xEF\xBB\xBF[a]\n", IniEncoding::Utf8, true},
        {std::string("\xFF\xFE[\0a\0]\0", 8), IniEncoding::Utf16Le, false},
        {std::string("\xFE\xFF\0[\0a\0]", 8), IniEncoding::Utf16Be, false},
        {std::string("[\0a\0]\0", 6), IniEncoding::NotText, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(IniEncodingOf(c.bytes), c.encoding) << testing::PrintToString(c.bytes);
        EXPECT_EQ(IsEditableIni(IniEncodingOf(c.bytes)), c.editable) << testing::PrintToString(c.bytes);
    }
}

// The reader and the editor read one file alike: every name the editor's reading finds with a
// value, the reader finds with the same value, on the editor's generated files.
TEST(IniView, ReadsEveryKeyAsTheEditorReadsIt)
{
    // The seeds are those of the random writes, so both runs see the same files. Whether a key is
    // found is compared before its value, since two empty strings could otherwise hide a key that
    // one side misses.
    for (uint32_t seed = 0; seed < 3000; ++seed) {
        const ini_fuzz::Generated g = ini_fuzz::Generate(seed);
        const IniView view(g.text);
        for (const std::string& s : g.sections)
            for (const std::string& k : g.keys) {
                std::string edited, viewed;
                const bool inEdit = ReadIniText(g.text, s.c_str(), k.c_str(), edited);
                ASSERT_EQ(view.Find(s.c_str(), k.c_str(), viewed), inEdit) << "seed " << seed << " " << s << "/" << k;
                ASSERT_EQ(viewed, edited) << "seed " << seed << " " << s << "/" << k;
            }
    }
}

}  // namespace
