#pragma once
// The frame-limiter compensation's rules: the compensation for a cap, the launcher's saved
// values as text or DWORD, the code patterns that locate the live limiter inside the launcher's
// hook library and the rules its addresses keep, and the frame-timing recorder (its 5 s turns,
// its CSV and its summary lines). No Windows header: memory arrives as a copy, the clock as
// counter ticks, the limiter behind a small port the Windows side fills in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace framecomp {

// The launcher's own default when nothing is saved, and the recorder's other value.
constexpr int kLauncherDefaultCompensation = 30;

// About two frames of the cap: (cap / 2 + 2000) / cap, at least 2. A cap not above 0 gives 0.
int CompensationFor(int cap);

// A saved value as the registry handed it over. `type` is the registry's value type number
// (1 and 2 are the string types, 4 the DWORD). Text counts only when digits were found within
// its first 31 characters (after leading blanks, an optional sign); a DWORD only with 4 bytes.
struct SavedValue {
    bool present = false;  // the value exists
    bool counts = false;   // it holds a number
    bool isDword = false;  // it was saved as a DWORD
    int value = 0;
};
SavedValue ParseSavedValue(bool present, unsigned long type, const void* data, size_t size);
// The text the launcher reads back: "%d".
std::string SavedText(int value);

// Text of two-digit hex bytes separated by blanks, "??" matching any byte; every other byte
// must equal memory, byte by byte. `available` bytes may be read at `at`; a pattern longer than
// that, or one that is not such text, does not match.
bool MatchCodePattern(const uint8_t* at, size_t available, const char* pattern);

// Where the live limiter sits in the hook library, by offsets from its load address.
constexpr uint32_t kMinImageSize = 0x94650;
constexpr uint32_t kCodeFirst = 0x942D0;  // the lowest pattern rounded down: the copy the checks read
constexpr uint32_t kCodeEnd = 0x94650;

// The eight values the feature keeps, as addresses in the process.
struct LimiterAddresses {
    uint32_t compensationMs = 0;    // 32-bit
    uint32_t frequency = 0;         // 64-bit
    uint32_t tickCompensation = 0;  // 64-bit, negative
    uint32_t cap = 0;               // 32-bit
    uint32_t sleepFlag = 0;         // byte
    uint32_t busyWaitFlag = 0;      // byte
    uint32_t running = 0;           // byte
    uint32_t framePeriod = 0;       // 64-bit
};
// Checks the seven patterns in `code` (a copy of the image from kCodeFirst to kCodeEnd) and
// the address rules (64-bit values on 8-byte boundaries, each address plus 8 inside the image
// [base, base + imageSize)); false on the first failure.
bool LocateLimiter(const uint8_t* code, size_t codeSize, uint32_t base, uint32_t imageSize, LimiterAddresses* out);

// The live line's method text: "Sleep", "Sleep and Busy Wait", "Busy Wait" or "".
std::string MethodText(bool sleep, bool busyWait);

// ---- the frame-timing recorder
constexpr int kRunMs = 30000;
constexpr int kTurnMs = 5000;
constexpr int kMaxFrames = 131072;

// The compensation a run wants `msIntoRun` after its start: 30 in even 5 s periods, the
// computed value in odd ones.
int WantedCompensation(double msIntoRun, int computed);

// One summary over the frames recorded with compensation `c`.
struct Summary {
    int count = 0;
    double fps = 0;
    double median = 0, p99 = 0, worst = 0;
    int stutters = 0, rushed = 0, rushedAfterStutter = 0;
};
Summary Summarize(const float* times, const uint8_t* comps, int n, int c, int runCap);
// "[frametiming] compensation %2d ms: ..." for that summary; with no frames only the count.
std::string SummaryLine(int c, int runCap, const Summary& s);
// The CSV: header and one row per frame.
std::string TimingCsv(const float* times, const uint8_t* comps, int n, int runCap);

// What the recorder needs of the world around it.
struct RecorderPort {
    virtual bool LimiterFound() = 0;
    virtual int Cap() = 0;
    virtual int CompensationMs() = 0;
    virtual int64_t Frequency() = 0;
    virtual int64_t FramePeriod() = 0;
    virtual void SetFramePeriod(int64_t ticks) = 0;
    virtual void SetCompensation(int ms) = 0;
    virtual void Log(const std::string& line) = 0;
    virtual void Toast(const char* text) = 0;
    // Writes the CSV and gives back its path (empty when it could not be written).
    virtual std::string WriteCsv(const std::string& text) = 0;

protected:
    ~RecorderPort() = default;
};

// One recorder. Frame() once per frame with the clock in microseconds and whether F11 is down.
struct Recorder {
    int runCap = 200;
    bool seenFirst = false;
    bool recording = false;
    bool lastF11 = false;
    int run = 0;
    int savedCap = 0;
    int64_t savedPeriod = 0;
    int savedCompensation = 0;
    int64_t start = 0, last = 0;  // microseconds
    int count = 0;
    std::vector<float> times;
    std::vector<uint8_t> comps;

    void Frame(RecorderPort& port, int64_t nowUs, bool f11Down);

private:
    void Start(RecorderPort& port, int64_t now);
    void Stop(RecorderPort& port, bool early);
};

}  // namespace framecomp
