// The update check's rules natively, under the sanitizers: which overrides may stand for the
// version, the updater's arguments quoted as Windows splits them, the result file's lines
// (hostile and broken ones too), the state they give and the front end's hold.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/update_core.h"

namespace {

TEST(VersionOverride, OnlyVersionCharactersStandForTheVersion)
{
    // Letters, digits, dots, hyphens and plus signs pass, and a digit is not required: "A" is
    // enough.
    for (const char* good : {"0.9", "1.2.0", "2.0.0-rc1+build.7", "A", "10"}) EXPECT_TRUE(IsVersionText(good)) << good;
    // Quotes, blanks and backslashes would change how a command line is split, and characters such
    // as & | < > ^ % mean something to the command shell. \xE9 is negative where char is signed,
    // so a character test must cope with that too.
    for (const char* bad : {"", "1.0\"", "1\" /OUT=C:\\x", "a\\b", "%TEMP%", "1^2", "1,2", "1;2", "1 2", "1\t2", "\xE9",
                            "1&calc", "1|x", "<1>", "1/2"})
        EXPECT_FALSE(IsVersionText(bad)) << bad;
    // Null is refused like the empty text, without being read.
    EXPECT_FALSE(IsVersionText(nullptr));
}

// The C runtime's and CommandLineToArgvW's rules for one quoted argument: 2n backslashes and a
// quote are n backslashes and the quote ends; 2n + 1 and a quote are n and a literal quote;
// backslashes before anything else are literal.
TEST(QuotedArgument, IsSplitBackAsItWas)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc", "\"abc\""},
        {"a b", "\"a b\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"\"", "\"\\\"\""},
        {"a\\b", "\"a\\b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\", "\"a\\\\\""},
        {"a\\\\", "\"a\\\\\\\\\""},
        {"/OUT=C:\\Temp dir\\veltra_update_1.txt", "\"/OUT=C:\\Temp dir\\veltra_update_1.txt\""},
    };
    for (const Case& c : cases) {
        // The function appends, so the buffer must hold a terminated string beforehand.
        char out[128] = "";
        ASSERT_TRUE(AppendQuotedArgument(out, sizeof out, c.in)) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // Text already in the line brings the separating blank; the empty buffers above got none.
    char line[64] = "\"C:\\Veltra Updater.exe\"";
    ASSERT_TRUE(AppendQuotedArgument(line, sizeof line, "/CHECK"));
    EXPECT_STREQ(line, "\"C:\\Veltra Updater.exe\" \"/CHECK\"") << "a blank between arguments";
}

TEST(QuotedArgument, ThatDoesNotFitLeavesTheLineAsItWas)
{
    // The line holds 7 characters. abcdef would add a blank, two quotes and 6 more, 16 in all,
    // which is too many for 13 bytes; ab makes exactly 12 and the NUL.
    char out[13] = "\"x.exe\"";
    EXPECT_FALSE(AppendQuotedArgument(out, sizeof out, "abcdef"));
    EXPECT_STREQ(out, "\"x.exe\"");
    EXPECT_TRUE(AppendQuotedArgument(out, sizeof out, "ab"));
    EXPECT_STREQ(out, "\"x.exe\" \"ab\"") << "12 characters and the NUL";
    // The escape counts towards the space: a" becomes 5 characters and a NUL. The refusal must not
    // leave a half-written argument behind.
    char tight[4] = "";
    EXPECT_FALSE(AppendQuotedArgument(tight, sizeof tight, "a\""));
    EXPECT_STREQ(tight, "");
}

// Feeds the bytes in pieces of the given size, 0 meaning all at once. For empty bytes Feed is not
// called at all, and Finish alone must give a usable result.
UpdateResult Read(const std::string& bytes, size_t piece = 0)
{
    UpdateResultReader reader;
    if (!piece) piece = bytes.size() ? bytes.size() : 1;
    for (size_t at = 0; at < bytes.size(); at += piece)
        reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    // Finish has to come after the last piece and before Result, since it closes a last line that
    // has no line end.
    reader.Finish();
    return reader.Result();
}

// The state is 1 for the status "newer", 2 for "current" and 3 for a missing or different status.
struct FileCase {
    const char* what;
    std::string bytes;
    int state;
    std::string version, notes;
};

std::vector<FileCase> FileCases()
{
    using std::string;
    // Texts with NUL bytes are given a length, as a string made from the bare literal would stop
    // at the first NUL. Only a CR at a line's end is dropped. A line counts up to 511 characters:
    // "version=" and 503 digits fill it exactly, and the CR LF after them must not cost the next
    // line its status.
    return {
        {"newer with its version", "status=newer\nversion=1.3.0\n", 1, "1.3.0", ""},
        {"CR LF line ends", "status=newer\r\nversion=1.3.0\r\nnotes=Fixes\r\n", 1, "1.3.0", "Fixes"},
        {"current", "status=current\nversion=1.2.0\n", 2, "1.2.0", ""},
        {"the status is case-sensitive", "status=Newer\nversion=1.3.0\n", 3, "1.3.0", ""},
        {"the key too", "STATUS=newer\n", 3, "", ""},
        {"an empty file", "", 3, "", ""},
        {"no status", "version=1.3.0\nnotes=x\n", 3, "1.3.0", "x"},
        {"no line end at the end", "version=1.3.0\nstatus=newer", 1, "1.3.0", ""},
        {"a lone CR at the end", "status=newer\r", 1, "", ""},
        {"a blank after the status", "status=newer \n", 3, "", ""},
        {"a key not at the start", " status=newer\n", 3, "", ""},
        {"a CR inside the status", "status=new\rer\n", 3, "", ""},
        {"a NUL after the status", string("status=newer\0x\n", 15), 3, "", ""},
        {"binary bytes before the key", string("\xFF\xFE\0status=newer\n", 17), 3, "", ""},
        {"binary lines around", string("\x01\x02\x03\n\0\0\0\nstatus=newer\n\xFF\n", 22), 1, "", ""},
        {"the last status counts", "status=newer\nstatus=current\n", 2, "", ""},
        {"a status cut at 15 characters is no status word", "status=newerXXXXXXXXXXXXXXX\n", 3, "", ""},
        {"version cut at 31", "status=newer\nversion=" + string(40, '9') + "\n", 1, string(31, '9'), ""},
        {"notes cut at 255", "status=newer\nnotes=" + string(300, 'n') + "\n", 1, "", string(255, 'n')},
        // 6 + 505 characters, then a status: the line is cut at 511, its tail is no line.
        {"a status in a long line's tail", "notes=" + string(505, 'x') + "status=newer\nversion=2.0\n", 3, "2.0",
         string(255, 'x')},
        {"a long line then a real status", "notes=" + string(2000, 'x') + "\nstatus=current\n", 2, "", string(255, 'x')},
        {"a line of exactly 511 characters", "version=" + string(503, '1') + "\r\nstatus=newer\n", 1, string(31, '1'), ""},
        {"a long line without any line end", string(100000, 'z'), 3, "", ""},
    };
}

TEST(UpdateResultFile, LinesGiveTheStateAndTheValues)
{
    for (const FileCase& c : FileCases()) {
        // Pieces of 1 part each CR from its LF and split every key, so the reader must carry a
        // half-read line from one Feed to the next. 511 puts a piece's end right at the line
        // limit.
        for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{511}, size_t{4096}}) {
            const UpdateResult r = Read(c.bytes, piece);
            EXPECT_EQ(UpdateStateOf(r), c.state) << c.what << " in pieces of " << piece;
            EXPECT_EQ(r.version, c.version) << c.what << " in pieces of " << piece;
            EXPECT_EQ(r.notes, c.notes) << c.what << " in pieces of " << piece;
        }
    }
}

TEST(UpdateResultFile, AHugeFileIsReadToItsEnd)
{
    // About 12 MB in lines of 610 characters, each one over the limit. The status comes last, so a
    // cap on the bytes read or a cut line that spoils its successor would lose it.
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += "junk line " + std::string(600, 'j') + "\n";
    bytes += "status=newer\nversion=9.9.9\n";
    const UpdateResult r = Read(bytes, 4096);
    EXPECT_EQ(UpdateStateOf(r), 1);
    EXPECT_STREQ(r.version, "9.9.9");
}

TEST(FrontEnd, MustHoldFor1500MillisecondsAndAnotherStateStartsOver)
{
    // One clock runs through all the steps, so their order matters. State 2 first appears at 100
    // and is held at 1600, not at 1599. The single 1 at 5030 throws that away, and the count
    // starts again at 5060, giving 6560.
    FrontEndClock clock;
    struct Step {
        int32_t state;
        uint64_t now;
        bool held;
    } steps[] = {
        {0, 0, false},     {-1, 50, false},   {2, 100, false},  {2, 1599, false}, {2, 1600, true},
        {2, 5000, true},   {1, 5030, false},  {2, 5060, false}, {2, 6559, false}, {2, 6560, true},
    };
    for (const Step& s : steps) EXPECT_EQ(FrontEndHeld(clock, s.state, s.now), s.held) << s.state << " at " << s.now;
}

}  // namespace
