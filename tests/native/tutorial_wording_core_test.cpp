// The tutorial wording's rules natively: the text bibles read out of files the test lays out
// itself (languages skipped for a modulus of 0, arrays outside their sub-chunk, a ninth), the
// host's lookup, the shown language, the console text (the jump icon, the cut), and the reader
// under damaged files (cut short, huge counts, sizes that wrap 32 bits) under the sanitizers.
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/tutorial_wording_core.h"
#include "text_bible_file.h"

namespace {

// The file's bytes in a block of exactly their size, so that a read past the end is seen.
struct Bytes {
    explicit Bytes(const std::string& s) : size(s.size()), data(new uint8_t[s.size() ? s.size() : 1])
    {
        memcpy(data.get(), s.data(), s.size());
    }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

std::u16string Text(const BibleText& t)
{
    std::u16string s;
    for (size_t i = 0; i < t.length; ++i) s.push_back(static_cast<char16_t>(BibleTextChar(t, i)));
    return s;
}

bible::Language English()
{
    bible::Language l;
    l.entries = {{"TUTORIAL_002", u"Press Space to jump!"}, {"TUTORIAL_003", u"Drive carefully."}};
    return l;
}

TEST(TutorialWordingBible, TheHashIsTheHostsModularLoop)
{
    EXPECT_EQ(BibleKeyHash("AB", 1000), 226u);  // (65 * 64 + 66) mod 1000
    EXPECT_EQ(BibleKeyHash("", 7), 0u);
    // Bytes above 127 count unsigned; the product wraps in 32 bits.
    for (const char* key : {"TUTORIAL_001", "TUTORIAL_020_(PS2)", "\xC9t\xE9", "ZZZZZZZZZZ"})
        for (uint32_t m : {0x7FFFFFFFu, 0xFFFFFFFFu, 1u, 977u})
            EXPECT_EQ(BibleKeyHash(key, m), bible::Hash(key, m)) << key << " " << m;
}

TEST(TutorialWordingBible, LanguagesAreReadAndLookedUp)
{
    bible::Language french;
    french.name = "Francais";
    french.code = 'F';
    french.modulus = 977;
    french.entries = {{"TUTORIAL_002", u"Saute !"}};
    bible::Language laterFrench = french;
    laterFrench.entries[0].text = u"Saute encore !";
    const Bytes file(bible::File({English(), french, laterFrench}));
    TextBible b;
    ASSERT_TRUE(ReadTextBible(file.data.get(), file.size, &b));
    ASSERT_EQ(b.languages, 3);
    EXPECT_EQ(b.language[0].code, 'E');
    EXPECT_EQ(b.language[1].code, 'F');
    EXPECT_EQ(b.language[1].modulus, 977u);
    EXPECT_EQ(Text(LookUpBibleText(b.language[0], "TUTORIAL_003")), u"Drive carefully.");
    EXPECT_EQ(Text(LookUpBibleText(b.language[1], "TUTORIAL_002")), u"Saute !");
    EXPECT_EQ(LookUpBibleText(b.language[1], "TUTORIAL_003").at, nullptr);
    EXPECT_EQ(FindLanguage(b, 'F'), &b.language[2]) << "the last of its code";
    EXPECT_EQ(FindLanguage(b, 'G'), nullptr);
}

// The first entry of the key's hash whose string lies in the pool: one whose offset + 2 passes
// the pool's size is passed over.
TEST(TutorialWordingBible, AnEntryOutsideThePoolIsPassedOver)
{
    bible::Language l;
    l.entries = {{"K", u"first"}, {"K", u"second"}};
    std::string file = bible::File({l});
    // The first entry's offset (after the 16-byte chunk head and the language's fields).
    const size_t offsets = 12 + 16 + 12 + 1 + l.name.size() + 13 + 4 * 2;
    file[offsets] = static_cast<char>(0xFE);
    const Bytes bytes(file);
    TextBible b;
    ASSERT_TRUE(ReadTextBible(bytes.data.get(), bytes.size, &b));
    ASSERT_EQ(b.languages, 1);
    EXPECT_EQ(Text(LookUpBibleText(b.language[0], "K")), u"second");
}

TEST(TutorialWordingBible, LanguagesTheReaderSkips)
{
    bible::Language zero = English();
    zero.modulus = 0;
    std::vector<bible::Language> nine;
    for (int i = 0; i < 9; ++i) {
        bible::Language l = English();
        l.code = static_cast<uint8_t>('A' + i);
        nine.push_back(l);
    }
    // A language whose count reaches past its sub-chunk: its arrays end outside it.
    std::string overlong = bible::LanguageChunk(English());
    overlong[12 + 1 + 7 + 1] = 9;  // the count, in a sub-chunk holding two entries
    struct Case {
        const char* what;
        std::string file;
        std::string codes;
    } cases[] = {
        {"modulus 0", bible::File({zero, English()}), "E"},
        {"a ninth language", bible::File(nine), "ABCDEFGH"},
        {"arrays outside the sub-chunk", bible::File({English()}, overlong), "E"},
    };
    for (const Case& c : cases) {
        const Bytes bytes(c.file);
        TextBible b;
        ASSERT_TRUE(ReadTextBible(bytes.data.get(), bytes.size, &b)) << c.what;
        std::string codes;
        for (int i = 0; i < b.languages; ++i) codes.push_back(static_cast<char>(b.language[i].code));
        EXPECT_EQ(codes, c.codes) << c.what;
    }
}

TEST(TutorialWordingBible, FilesTheReaderDoesNotUse)
{
    const std::string good = bible::File({English()});
    std::string tag = good, id = good;
    tag[0] = 0x51;
    id[12] = 0x0E;
    std::string big = good;
    big.resize(kBibleMaxBytes + 1);
    for (const std::string& f : {tag, id, good.substr(0, 63), big}) {
        const Bytes bytes(f);
        TextBible b;
        b.languages = 5;
        EXPECT_FALSE(ReadTextBible(bytes.data.get(), bytes.size, &b)) << f.size();
        EXPECT_EQ(b.languages, 0);
    }
    std::string biggest = good;
    biggest.resize(kBibleMaxBytes);
    const Bytes bytes(biggest);
    TextBible b;
    EXPECT_TRUE(ReadTextBible(bytes.data.get(), bytes.size, &b));
    EXPECT_EQ(b.languages, 1);
}

TEST(TutorialWordingBible, TheShownLanguageIsTheFirstWhoseStringIsTheHostsText)
{
    bible::Language german = English();
    german.code = 'G';
    german.entries[0].text = u"Leertaste zum Springen!";
    bible::Language other = English();
    other.entries[0].text = u"Press Space.";
    bible::Language again = English();
    again.code = 'U';
    const Bytes file(bible::File({other, german, again}));
    TextBible b;
    ASSERT_TRUE(ReadTextBible(file.data.get(), file.size, &b));
    const std::u16string shown = u"Press Space to jump!";
    EXPECT_EQ(FindShownLanguage(b, "TUTORIAL_002", reinterpret_cast<const uint16_t*>(shown.data()), shown.size()), 'U');
    const std::u16string de = u"Leertaste zum Springen!";
    EXPECT_EQ(FindShownLanguage(b, "TUTORIAL_002", reinterpret_cast<const uint16_t*>(de.data()), de.size()), 'G');
    // A text that is only the start of the bible's string is not it.
    EXPECT_EQ(FindShownLanguage(b, "TUTORIAL_002", reinterpret_cast<const uint16_t*>(shown.data()), 5), -1);
    EXPECT_EQ(FindShownLanguage(b, "TUTORIAL_009", reinterpret_cast<const uint16_t*>(shown.data()), shown.size()), -1);
}

std::u16string Composed(const std::u16string& text, int* icons = nullptr)
{
    bible::Language l;
    l.entries = {{"K", text}};
    const Bytes file(bible::File({l}));
    TextBible b;
    EXPECT_TRUE(ReadTextBible(file.data.get(), file.size, &b));
    uint16_t out[kWordingBufferChars + 8];
    for (uint16_t& c : out) c = 0x7777;
    const int n = ComposeConsoleText(LookUpBibleText(b.language[0], "K"), out);
    if (icons) *icons = n;
    EXPECT_EQ(out[kWordingBufferChars], 0x7777) << "nothing past the buffer";
    return std::u16string(reinterpret_cast<const char16_t*>(out));
}

TEST(TutorialWordingText, TheJumpIconWhereTheMarkIsNotBeforeALetter)
{
    const struct {
        std::u16string in, out;
        int icons;
    } cases[] = {
        {u"\u00A1Salta!", u"\u00A1Salta!", 0},                     // before a letter: Spanish
        {u"\u00A1\u00C9xito!", u"\u00A1\u00C9xito!", 0},          // before 0xC0..0x24F
        {u"Press \u00A1", u"Press \u00A3", 1},                     // at the end
        {u"Press \u00A1 to jump", u"Press \u00A3 to jump", 1},     // before a blank
        {u"\u00A1\u00A1a", u"\u00A3\u00A1a", 1},                   // before another mark, then a letter
        {u"x\u00A1\u0250", u"x\u00A3\u0250", 1},                   // past 0x24F
        {u"plain", u"plain", 0},
    };
    for (const auto& c : cases) {
        int icons = -1;
        EXPECT_EQ(Composed(c.in, &icons), c.out);
        EXPECT_EQ(icons, c.icons);
    }
}

TEST(TutorialWordingText, ALongStringIsCutTo255)
{
    std::u16string long300(300, u'w');
    const std::u16string out = Composed(long300);
    EXPECT_EQ(out, std::u16string(255, u'w'));
    EXPECT_EQ(Composed(std::u16string(255, u'q')).size(), 255u);
}

TEST(TutorialWordingText, VariantSuffixes)
{
    EXPECT_EQ(WordingVariantSuffix(1), nullptr);
    EXPECT_STREQ(WordingVariantSuffix(2), "_(PS2)");
    EXPECT_STREQ(WordingVariantSuffix(3), "_(GC)");
    EXPECT_EQ(WordingVariantSuffix(0), nullptr);
}

// A string whose zero is missing ends at its pool's end.
TEST(TutorialWordingText, AStringWithoutItsZeroStopsAtThePoolsEnd)
{
    bible::Language l;
    l.entries = {{"K", u"abc"}};
    std::string file = bible::File({l});
    // The file ends with the pool's zero, then the padding to 64 bytes: take the language as
    // the last thing and cut its zero off by shrinking the pool by one character.
    const size_t poolSize = 12 + 16 + 12 + 1 + l.name.size() + 9;
    file[poolSize] = 6;
    const Bytes bytes(file);
    TextBible b;
    ASSERT_TRUE(ReadTextBible(bytes.data.get(), bytes.size, &b));
    ASSERT_EQ(b.languages, 1);
    EXPECT_EQ(Text(LookUpBibleText(b.language[0], "K")), u"abc");
    EXPECT_EQ(LookUpBibleText(b.language[0], "K").length, 3u);
}

// Damaged files: a valid bible with bytes changed at random, sizes set to huge values (counts,
// pool sizes, chunk sizes that wrap a 32-bit end), and cut at every length. Every language the
// reader keeps must lie inside the file, and every lookup and text made from it must stay in
// the block (the sanitizers see any read past it).
TEST(TutorialWordingFuzz, DamagedAndCutBiblesStayInsideTheirBytes)
{
    bible::Language a = English();
    bible::Language b2 = English();
    b2.code = 'F';
    b2.modulus = 13;
    b2.entries.push_back({"TUTORIAL_002_(PS2)", std::u16string(300, u'\u00A1')});
    const std::string good = bible::File({a, b2});
    const uint32_t huge[] = {0xFFFFFFFFu, 0xFFFFFFF4u, 0x80000000u, 0x7FFFFFFFu, 0x40000000u,
                             0x20000000u, 0x1FFFFFFFu, 0x1FFFFFFEu, 0, 1, 12};
    const char* const keys[] = {"TUTORIAL_002", "TUTORIAL_003", "TUTORIAL_002_(PS2)", "K", ""};
    auto exercise = [&](const std::string& f) {
        const Bytes bytes(f);
        TextBible b;
        if (!ReadTextBible(bytes.data.get(), bytes.size, &b)) return;
        ASSERT_LE(b.languages, kBibleMaxLanguages);
        const uint8_t* begin = bytes.data.get();
        const uint8_t* end = begin + bytes.size;
        for (int i = 0; i < b.languages; ++i) {
            const BibleLanguage& l = b.language[i];
            ASSERT_NE(l.modulus, 0u);
            ASSERT_GE(l.keys, begin);
            ASSERT_LE(l.pool + l.poolBytes, end);
            for (const char* k : keys) {
                const BibleText t = LookUpBibleText(l, k);
                if (!t.at) continue;
                ASSERT_LE(t.at + 2 * t.length, end);
                uint16_t out[kWordingBufferChars];
                ComposeConsoleText(t, out);
                const uint16_t probe[] = {'a'};
                BibleTextEquals(t, probe, 1);
            }
        }
    };
    for (size_t n = 0; n <= good.size(); ++n) exercise(good.substr(0, n));
    std::mt19937 rng(61);
    for (int round = 0; round < 20000; ++round) {
        std::string f = good;
        const int changes = 1 + static_cast<int>(rng() % 4);
        for (int c = 0; c < changes; ++c) {
            const size_t at = rng() % f.size();
            if (rng() % 2) {
                f[at] = static_cast<char>(rng());
            } else {
                const uint32_t v = huge[rng() % (sizeof huge / sizeof huge[0])];
                for (int i = 0; i < 4 && at + i < f.size(); ++i) f[at + i] = static_cast<char>(v >> (8 * i));
            }
        }
        if (rng() % 3 == 0) f.resize(rng() % (f.size() + 1));
        exercise(f);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}

}  // namespace
