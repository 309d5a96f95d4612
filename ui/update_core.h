#pragma once
// The update check's rules without Windows: the installed version and the test override that
// may stand in for it, the updater's arguments quoted so that Windows splits them back as they
// were, the result file read line by line, the check state it gives, and when the host's front
// end has been up long enough for the notice.
#include <cstddef>
#include <cstdint>

constexpr char kInstalledVersion[] = "1.2.0";
// `[debug] update_test_have`, at most 31 characters.
constexpr size_t kVersionOverrideSize = 32;
// Whether an override (already cut at the first ';', blank or tab) may stand for the installed
// version: not empty, and only letters, digits, '.', '-' and '+'. Anything else could change
// the updater's command line, so it is not used.
bool IsVersionText(const char* text);

// Appends a blank (unless `out` is empty) and the argument in double quotes, with backslashes
// and quotes escaped by the rules the C runtime and CommandLineToArgvW split a command line by,
// so the program gets back exactly this one argument. False, with `out` as it was, when it does
// not fit in `size` (with the NUL).
bool AppendQuotedArgument(char* out, size_t size, const char* argument);

enum UpdateState : int { kUpdateNone = 0, kUpdateNewer = 1, kUpdateCurrent = 2, kUpdateFailed = 3 };

// What the result file says. Keys are recognised at the start of a line, case-sensitive; the
// values keep at most 15, 31 and 255 characters.
struct UpdateResult {
    char status[16];
    size_t statusLength;  // the status's bytes, NULs included, as far as they are kept
    bool hasStatus;
    char version[32];
    char notes[256];
};
// Characters of a line that count; the rest of a longer line is dropped.
constexpr size_t kResultLineMax = 511;

// Reads a result file in pieces of any size: lines end at '\n', line-end characters are
// removed, and a line longer than 511 characters is cut there (its tail is not a line).
class UpdateResultReader {
public:
    void Feed(const char* bytes, size_t count);
    // The last line, when the file does not end with a line end.
    void Finish();
    const UpdateResult& Result() const { return result_; }

private:
    void EndLine();
    char line_[kResultLineMax] = {};
    size_t length_ = 0;
    bool cut_ = false;  // past 511 characters: the rest of the line is dropped
    UpdateResult result_{};
};

// 1 when the status is exactly "newer", 2 when exactly "current", else 3 (no status too).
int UpdateStateOf(const UpdateResult& result);

// The host's front end (GameFlow state 2) held for 1500 ms before the notice is shown.
constexpr int32_t kFrontEndState = 2;
constexpr uint64_t kFrontEndHoldMs = 1500;
struct FrontEndClock {
    bool seen = false;
    uint64_t since = 0;
};
// Whether the front end has been up for 1500 ms at `now`; another state forgets when it came.
bool FrontEndHeld(FrontEndClock& clock, int32_t state, uint64_t now);
