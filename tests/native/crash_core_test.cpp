// The crash report's and the host-executable report's rules: the stack marks, the byte texts,
// the digest verdict, when the exe scan runs, and the regions it reports. And the MD5 the
// scenario tests take as their oracle for the report's digest, on the RFC's vectors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crash_core.h"
#include "md5.h"

namespace {

// Each word goes through the predicate and the formatter, so the range test and the star cannot
// drift apart. The cases stand on both sides of each edge: 0x00401000 is the first address inside,
// 0x006D3FFF the last, and 0x006D4000 is already outside.
TEST(CrashStack, StarsExactlyTheHostCodeRange)
{
    const struct {
        uint32_t word;
        bool host;
    } cases[] = {
        {0x00401000, true},  {0x006D3FFF, true},  {0x004DD41B, true},   {0x00400FFF, false},
        {0x006D4000, false}, {0x00000000, false}, {0x00800000, false}, {0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(IsHostCode(c.word), c.host);
        // The second field says that the word could be read. With false, question marks would take
        // the place of the value, whatever the range.
        const StackWord w{c.word, true};
        char text[64];
        FormatStackWords(&w, 1, text, sizeof text);
        char expected[16];
        snprintf(expected, sizeof expected, "%08X%s", c.word, c.host ? "*" : "");
        EXPECT_STREQ(text, expected);
    }
}

TEST(CrashStack, WordsAreBlankSeparatedAndAnUnreadableOneIsQuestionMarks)
{
    // The unreadable word carries a value on purpose, so that a formatter printing it anyway would
    // be caught. The last word lies one past the host range and gets no star, and no blank follows
    // it.
    const StackWord words[] = {{0x0012FF40, true}, {0x004DD41B, true}, {0xDEADBEEF, false}, {0x006D4000, true}};
    char text[128];
    FormatStackWords(words, 4, text, sizeof text);
    EXPECT_STREQ(text, "0012FF40 004DD41B* ???????? 006D4000");
}

// The limit belongs to the text and not to the buffer: all forty words would need 9 * 40 - 1 = 359
// characters, which 512 bytes can hold.
TEST(CrashStack, NoWordIsAddedOnceTheTextReachesItsLimit)
{
    // The value lies below the host range, so no star lengthens a word and nine characters per
    // word holds.
    std::vector<StackWord> words(40, StackWord{0x00123456, true});
    char text[512];
    FormatStackWords(words.data(), words.size(), text, sizeof text);
    // k words take 9k - 1 characters: 34 words are the first to reach 304 (305 characters).
    EXPECT_EQ(std::string(text).size(), 305u);
    // Ten words, as a report reads, are far from it.
    FormatStackWords(words.data(), 10, text, sizeof text);
    // Ten words of eight digits with nine blanks between them: 80 + 9.
    EXPECT_EQ(std::string(text).size(), 89u);
}

// Unlike the stack words, the last byte keeps its blank.
TEST(CrashBytes, EachByteIsTwoHexDigitsAndABlank)
{
    const uint8_t bytes[] = {0x51, 0x53, 0x00, 0xE9, 0xff};
    char text[32];
    FormatHexBytes(bytes, sizeof bytes, text, sizeof text);
    EXPECT_STREQ(text, "51 53 00 E9 FF ");
    // A text too small for every byte keeps the whole bytes that fit.
    char small[8];
    // Two bytes take six characters and the terminator a seventh. A third byte would need ten in
    // all, so it is left out whole and not cut in half.
    FormatHexBytes(bytes, sizeof bytes, small, sizeof small);
    EXPECT_STREQ(small, "51 53 ");
}

// A null table with a count of zero is a valid input. The verdict is then the same for a real
// digest and for an empty one, so a failed hash is not reported as a mismatch either.
TEST(HostDigest, WithoutAReferenceTheLineSaysSoAndClaimsNoMismatch)
{
    EXPECT_STREQ(ExpectedDigest(nullptr, 0), "none");
    EXPECT_STREQ(DigestVerdict("0123456789abcdef0123456789abcdef", nullptr, 0), "  (no reference digest)");
    EXPECT_STREQ(DigestVerdict("", nullptr, 0), "  (no reference digest)");
}

TEST(HostDigest, AReferenceMatchesWithoutRegardToCase)
{
    // Each row brings its own verdict text, which comes back as it stands, leading blanks
    // included. With several rows, the first one is the digest named as expected.
    const ReferenceDigest table[] = {{"00112233445566778899aabbccddeeff", "  OK"},
                                     {"ffeeddccbbaa99887766554433221100", "  OK (LAA-patched)"}};
    EXPECT_STREQ(ExpectedDigest(table, 2), table[0].md5);
    EXPECT_STREQ(DigestVerdict("00112233445566778899AABBCCDDEEFF", table, 2), "  OK");
    EXPECT_STREQ(DigestVerdict("ffeeddccbbaa99887766554433221100", table, 2), "  OK (LAA-patched)");
    // This digest differs from the first row in its last digit, and the next one is a prefix of
    // that row, so the comparison has to cover the full length.
    EXPECT_STREQ(DigestVerdict("00112233445566778899aabbccddeef0", table, 2), "  <-- MISMATCH");
    EXPECT_STREQ(DigestVerdict("00112233445566778899aabbccddee", table, 2), "  <-- MISMATCH") << "a shorter text";
    EXPECT_STREQ(DigestVerdict("", table, 2), "  <-- MISMATCH") << "a file that could not be hashed";
}

TEST(ExeScanPoll, RunsOnceEightSecondsAfterTheFirstPoll)
{
    // The clock starts at 1000, so 8999 is 7999 ms later and 9000 is the first poll at the full
    // 8000. After that the clock stays spent, however late the poll.
    ExeScanClock clock;
    EXPECT_FALSE(ExeScanDue(clock, 1000)) << "the first poll only starts the clock";
    EXPECT_FALSE(ExeScanDue(clock, 8999));
    EXPECT_TRUE(ExeScanDue(clock, 9000));
    EXPECT_FALSE(ExeScanDue(clock, 9030)) << "once";
    EXPECT_FALSE(ExeScanDue(clock, 100000));

    // A fresh clock is needed because the first has fired. 0xFFFFF000 is 4096 ms before the wrap,
    // and 0xF40 is 3904 after it: 8000 together. This works if the elapsed time is an unsigned
    // difference and not a comparison with a computed end time.
    ExeScanClock wrapping;
    EXPECT_FALSE(ExeScanDue(wrapping, 0xFFFFF000));
    EXPECT_FALSE(ExeScanDue(wrapping, 0x00000F3F)) << "7999 ms across the wrap";
    EXPECT_TRUE(ExeScanDue(wrapping, 0x00000F40));
}

struct ScanCase {
    const char* name;
    std::string memory;  // '.' where memory equals the file, 'x' where it differs
    std::vector<std::pair<uint32_t, uint32_t>> regions;  // first and last offset
    // Differing bytes alone are counted, without the equal ones a region spans: FiveEqualBytesJoin
    // has a region of nine bytes but a count of 4.
    uint32_t bytes;
};

// GoogleTest finds this overload through the argument's type and prints the case's name in place
// of a raw dump of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ExeScanRegions : public testing::TestWithParam<ScanCase> {};

// The context comes back untyped, so the cast must match the vector whose address the test passes
// to ScanDifferences.
void Collect(const DiffRegion& r, void* context)
{
    static_cast<std::vector<DiffRegion>*>(context)->push_back(r);
}

TEST_P(ExeScanRegions, EightEqualBytesEndARegion)
{
    const auto& c = GetParam();
    const uint32_t base = 0x00401000;
    // Both buffers start out identical; flipping every bit of a marked position, 0x5A to 0xA5,
    // makes just those positions differ.
    std::string file(c.memory.size(), '\x5A'), memory = file;
    for (size_t i = 0; i < c.memory.size(); ++i)
        if (c.memory[i] == 'x') memory[i] = '\xA5';
    std::vector<DiffRegion> seen;
    const DiffTotals totals = ScanDifferences(reinterpret_cast<const uint8_t*>(memory.data()),
                                              reinterpret_cast<const uint8_t*>(file.data()), memory.size(), base, Collect, &seen);
    // This must stop the test, because the loop below uses the same index for both lists and could
    // otherwise read past the expected regions.
    ASSERT_EQ(seen.size(), c.regions.size());
    EXPECT_EQ(totals.regions, c.regions.size());
    EXPECT_EQ(totals.bytes, c.bytes);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, base + c.regions[i].first) << i;
        EXPECT_EQ(seen[i].last, base + c.regions[i].second) << i;
        // Both offsets are inclusive, hence the + 1: offsets 4 to 12 are nine bytes.
        EXPECT_EQ(seen[i].length(), c.regions[i].second - c.regions[i].first + 1) << i;
    }
}

// The split rule is pinned from both sides: with seven equal bytes at 3 to 9 the region runs on to
// 10, with eight at 3 to 10 a new one starts at 11. A region still open at the end of the input is
// closed at its last differing byte, not at the end. The case names become test names, so they
// must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExeScanRegions,
    testing::Values(ScanCase{"NothingDiffers", "................", {}, 0},
                    // 3 patched, 5 equal, 1 patched: one region over all nine
                    ScanCase{"FiveEqualBytesJoin", "....xxx.....x..........", {{4, 12}}, 4},
                    ScanCase{"SevenEqualBytesJoin", "xxx.......x.........", {{0, 10}}, 4},
                    ScanCase{"EightEqualBytesSplit", "xxx........x.........", {{0, 2}, {11, 11}}, 4},
                    // a hook's jump and its two NOPs over seven shipped bytes
                    ScanCase{"AHooksSevenBytes", "..........xxxxxxx..........", {{10, 16}}, 7},
                    ScanCase{"AnEqualByteInsideStaysInside", "..xx.xxx....", {{2, 7}}, 5},
                    ScanCase{"AtBothEnds", "x..........x", {{0, 0}, {11, 11}}, 2},
                    ScanCase{"TheSectionEndsARegion", "......xx.x..", {{6, 9}}, 3},
                    ScanCase{"EveryByte", "xxxxxx", {{0, 5}}, 6}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TestMd5, GivesTheRfcVectors)
{
    const struct {
        std::string text, digest;
    } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& v : vectors) EXPECT_EQ(testmd5::Hex(v.text), v.digest) << '"' << v.text << '"';
    // Lengths around the padding's edges: 55 bytes fit one block's tail, 56 need another.
    EXPECT_EQ(testmd5::Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(testmd5::Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    // A text that fills a block exactly gets a second block holding nothing but padding and the
    // length.
    EXPECT_EQ(testmd5::Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

}  // namespace
