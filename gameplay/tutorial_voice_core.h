#pragma once
// The voiced tutorial tips' rules without Windows: the four tutorial styles, the host's
// conversation key, the rows the host's conversation table must hold, which tips have a
// recording, how long Accept stays hidden, and the one-time switch of the host's own tutorial
// setting in its quorbell.ini (text in, text and verdict out). The caller reads the host, the
// clock and the files and hands the values in.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kTutorialStyleCount = 4;
// 0 "Keyboard & Mouse" (text only), 1 "Xbox", 2 "PS2", 3 "GameCube".
const char* TutorialStyleName(int style);  // the first for a style outside 0..3
const char* TutorialStyleSuffix(int style);  // "", "xbx", "ps2", "ngc"
int ClampTutorialStyle(int style);  // into 0..3

// The host's conversation key: h = h * 31 + c over the signed characters of the name, then of
// the suffix, wrapping in 32 bits.
int32_t ConversationKey(const char* name, const char* suffix);

// The host's tutorialConvNames: 21 rows of 12 bytes (+0 the conversation's name, +4 its key, +8
// a byte, non-zero for a row with console-specific recordings).
constexpr int kTutorialRows = 21;
constexpr uint32_t kTutorialRowBytes = 12;
struct TutorialRowExpected {
    const char* name;
    bool flagged;
};
extern const TutorialRowExpected kTutorialRowsExpected[kTutorialRows];
// A row as the host holds it passes when its name is the expected one and (flag != 0) equals
// the expected flag.
bool TutorialRowMatches(int row, const char* name, uint8_t flag);

// A flagged row's stored key beside the key the retail Xbox recordings carry.
struct TutorialKeyCheck {
    int row;           // the first flagged row whose key differs; -1 when all are equal
    int32_t stored;
    int32_t expected;
};
// keys[i] the key stored in row i (kTutorialRows of them).
TutorialKeyCheck CheckRetailTutorialKeys(const int32_t* keys);

// Tips 11, 14, 19 and above 20 have no recording.
bool TutorialTipHasRecording(uint32_t tip);

// How long Accept stays hidden after the request: the setting's seconds (truncated to whole
// milliseconds), or 30 s when it is below 0 (wait for the line's end, at most that long).
uint32_t TutorialAcceptDelayMs(float setting);
// Whether Accept is due at `nowMs` for a request at `requestedMs` (tick counts, wrapping).
bool TutorialAcceptDue(uint32_t nowMs, uint32_t requestedMs, uint32_t delayMs);

// The one-time change of the host's settings file: player 1's "disabletutorials=yes" becomes
// "=no". The file read is at most kQuorbellIniReadMax - 1 bytes; a file that fills the read
// counts as unreadable.
constexpr size_t kQuorbellIniReadMax = 65535;
enum class QuorbellIniVerdict {
    Unreadable,  // empty, or kQuorbellIniReadMax bytes or more: left as it is
    NoLine,      // no "disabletutorials=" before the first "#Controller1"
    AlreadyOn,   // the value is not "yes"
    Switched,    // *out holds the file to write
};
QuorbellIniVerdict SwitchQuorbellTutorialsOn(const char* text, size_t size, std::string* out);
