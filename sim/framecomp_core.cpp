/*
 * Holds the rules for the frame limiter's compensation, free of direct system calls: it computes
 * the value, parses saved settings and finds the limiter's variables by matching code bytes.
 * Recorder runs the timing test as a state machine driven once a frame through a RecorderPort.
 * Start saves the limiter's values and changes them, Frame stores times and switches the
 * compensation, and Stop restores the values before it reports through Summarize and TimingCsv.
 */
#include "sim/framecomp_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace framecomp {

int CompensationFor(int cap)
{
    if (cap <= 0) return 0;
    // Two frames in milliseconds, 2000 / cap, rounded to nearest by adding half the cap: 144 gives
    // 2072 / 144 = 14. High caps are held at 2 ms, as with 1500, where the division gives 1.
    const int ms = (cap / 2 + 2000) / cap;
    return ms < 2 ? 2 : ms;
}

// The result keeps two answers apart: present says the value exists, counts says a number could be
// read from it. A DWORD of the wrong size, another type or text without digits is present but does
// not count. Text is read up to the first character that is no digit, so "60 fps" gives 60.
SavedValue ParseSavedValue(bool present, unsigned long type, const void* data, size_t size)
{
    constexpr unsigned long kString = 1, kExpandString = 2, kDword = 4;
    SavedValue v;
    v.present = present;
    if (!present || !data) return v;
    if (type == kDword) {
        if (size != 4) return v;
        uint32_t d;
        memcpy(&d, data, 4);
        v.isDword = true;
        v.counts = true;
        v.value = static_cast<int>(d);
        return v;
    }
    if (type != kString && type != kExpandString) return v;
    // The launcher keeps at most 31 characters; the data need not end in a null.
    const char* text = static_cast<const char*>(data);
    const size_t n = std::min<size_t>(size, 31);
    size_t i = 0;
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    bool digits = false;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        // Stops growing once the limit is reached, so a long row of digits cannot overflow 64
        // bits; the clamp below then brings it into int range.
        if (value < 0x7FFFFFFF) value = value * 10 + (text[i] - '0');
    }
    if (!digits) return v;
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    v.counts = true;
    v.value = static_cast<int>(negative ? -value : value);
    return v;
}

std::string SavedText(int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return text;
}

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Offsets count from the module's base while the buffer starts at kCodeFirst, hence the
// subtraction. There is no bounds check, so call it only after the patterns have matched. memcpy
// is used because operands need not be aligned.
uint32_t Operand(const uint8_t* code, uint32_t offset)
{
    uint32_t v;
    memcpy(&v, code + (offset - kCodeFirst), 4);
    return v;
}

}  // namespace

bool MatchCodePattern(const uint8_t* at, size_t available, const char* pattern)
{
    if (!at || !pattern) return false;
    size_t k = 0;
    for (const char* p = pattern; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // Each token is exactly two characters followed by a space or the end. Testing p[1] first
        // keeps p[2] from being read past the end of the string.
        if (!p[1] || (p[2] && p[2] != ' ')) return false;
        if (k >= available) return false;
        if (p[0] != '?' || p[1] != '?') {
            const int hi = HexDigit(p[0]), lo = HexDigit(p[1]);
            if (hi < 0 || lo < 0) return false;
            if (at[k] != static_cast<uint8_t>(hi * 16 + lo)) return false;
        }
        ++k;
        p += 2;
    }
    return k > 0;
}

bool LocateLimiter(const uint8_t* code, size_t codeSize, uint32_t base, uint32_t imageSize, LimiterAddresses* out)
{
    struct Pattern {
        uint32_t offset;
        const char* text;
    };
    static const Pattern kPatterns[] = {
        {0x9445E, "8B 80 88 01 00 00 FF 35 ?? ?? ?? ?? A3 ?? ?? ?? ?? FF 35 ?? ?? ?? ?? 6A 00 50 E8 ?? ?? ?? ?? 6A FF 68 18 FC "
                  "FF FF 52 50 E8 ?? ?? ?? ?? A3 ?? ?? ?? ?? 89 15 ?? ?? ?? ??"},
        {0x9439B, "A3 ?? ?? ?? ??"},
        {0x94426, "88 0D ?? ?? ?? ??"},
        {0x9443C, "A2 ?? ?? ?? ??"},
        {0x9463A, "C6 05 ?? ?? ?? ?? 01"},
        {0x942D7, "8B 0D ?? ?? ?? ??"},
        {0x942E0, "A1 ?? ?? ?? ??"},
    };
    if (!code || codeSize < kCodeEnd - kCodeFirst || imageSize < kMinImageSize) return false;
    for (const Pattern& p : kPatterns)
        if (!MatchCodePattern(code + (p.offset - kCodeFirst), kCodeEnd - p.offset, p.text)) return false;
    LimiterAddresses a;
    // The added number is the operand's place within its pattern: here 8 bytes, a 4-byte group and
    // one more byte come before it, which makes 0x0D.
    a.compensationMs = Operand(code, 0x9445E + 0x0D);
    a.frequency = Operand(code, 0x9445E + 0x13);
    a.tickCompensation = Operand(code, 0x9445E + 0x2E);
    a.cap = Operand(code, 0x9439B + 1);
    a.sleepFlag = Operand(code, 0x94426 + 2);
    a.busyWaitFlag = Operand(code, 0x9443C + 1);
    a.running = Operand(code, 0x9463A + 2);
    a.framePeriod = Operand(code, 0x942D7 + 2);
    // The high halves the code reads beside the low ones.
    if (Operand(code, 0x9445E + 0x08) != a.frequency + 4u) return false;
    if (Operand(code, 0x9445E + 0x34) != a.tickCompensation + 4u) return false;
    if (Operand(code, 0x942E0 + 1) != a.framePeriod + 4u) return false;
    // These three are read or written with one 8-byte compare-and-swap, and alignment keeps each
    // inside a single cache line.
    for (uint32_t wide : {a.frequency, a.tickCompensation, a.framePeriod})
        if (wide % 8 != 0) return false;
    // Summed in 64 bits, since base plus size could wrap in 32. Eight bytes are required behind
    // each address, even the one-byte flags, so one test serves all widths.
    const uint64_t end = static_cast<uint64_t>(base) + imageSize;
    for (uint32_t at : {a.compensationMs, a.frequency, a.tickCompensation, a.cap, a.sleepFlag, a.busyWaitFlag, a.running,
                        a.framePeriod})
        if (at < base || static_cast<uint64_t>(at) + 8 > end) return false;
    // Written only on success, so a caller's struct is untouched after a refusal.
    if (out) *out = a;
    return true;
}

std::string MethodText(bool sleep, bool busyWait)
{
    std::string text = sleep ? "Sleep" : "";
    if (busyWait) text += sleep ? " and Busy Wait" : "Busy Wait";
    return text;
}

int WantedCompensation(double msIntoRun, int computed)
{
    if (msIntoRun < 0) msIntoRun = 0;
    // Whole microseconds: a frame that begins on a period's first microsecond belongs to it.
    const long long period = static_cast<long long>(msIntoRun * 1000.0 + 0.5) / (kTurnMs * 1000LL);
    // Even periods use the launcher's default and odd ones the computed value; a run therefore
    // begins on the default, and exactly kTurnMs into it switches to the other.
    return period % 2 == 0 ? kLauncherDefaultCompensation : computed;
}

// Looks only at frames recorded under compensation c and measures them against the frame time of
// runCap. At a cap of 240 that is 4.17 ms, so a stutter is over 12.5 ms and a rushed frame under
// 2.08 ms. Unusable input gives a default Summary.
Summary Summarize(const float* times, const uint8_t* comps, int n, int c, int runCap)
{
    Summary s;
    if (!times || !comps || n <= 0 || runCap <= 0) return s;
    const double target = 1000.0 / runCap;
    std::vector<float> mine;
    double sum = 0;
    int afterStutter = 0;  // frames of c still inside the 8 after a stutter
    for (int i = 0; i < n; ++i) {
        if (comps[i] != c) {
            // A frame under the other value ends the window, so its rushed frames are not blamed
            // on a stutter from an earlier turn.
            afterStutter = 0;
            continue;
        }
        const double t = times[i];
        mine.push_back(times[i]);
        sum += t;
        if (t > 3 * target) {
            ++s.stutters;
            afterStutter = 8;
            continue;
        }
        if (t < 0.5 * target) {
            ++s.rushed;
            if (afterStutter > 0) ++s.rushedAfterStutter;
        }
        // Counted down after the test above, so the eighth frame after a stutter still belongs to
        // it. A new stutter starts the eight again.
        if (afterStutter > 0) --afterStutter;
    }
    s.count = static_cast<int>(mine.size());
    if (s.count == 0) return s;
    std::sort(mine.begin(), mine.end());
    s.fps = sum > 0 ? s.count * 1000.0 / sum : 0;
    // Takes the nearest rank in the sorted times without interpolating: with 4 frames the index is
    // 3 x 0.5 + 0.5 = 2, the upper of the middle two.
    s.median = mine[static_cast<size_t>((s.count - 1) * 0.5 + 0.5)];
    s.p99 = mine[static_cast<size_t>((s.count - 1) * 0.99 + 0.5)];
    s.worst = mine.back();
    return s;
}

std::string SummaryLine(int c, int runCap, const Summary& s)
{
    char line[512];
    // A run stopped before its first odd period has no frame of the computed value: nothing to
    // take a median of.
    if (s.count == 0) {
        snprintf(line, sizeof line, "[frametiming] compensation %2d ms: 0 frames", c);
        return line;
    }
    // The limits printed below repeat the factors 3 and 0.5 from Summarize; change them together.
    const double target = 1000.0 / runCap;
    snprintf(line, sizeof line,
             "[frametiming] compensation %2d ms: %d frames, %.1f fps (cap %d), median %.3f ms, 99%% %.3f ms, worst %.2f ms; %d "
             "stutters (over %.1f ms), %d rushed frames (under %.2f ms), %d of them within 8 frames after a stutter",
             c, s.count, s.fps, runCap, s.median, s.p99, s.worst, s.stutters, 3 * target, s.rushed, 0.5 * target,
             s.rushedAfterStutter);
    return line;
}

std::string TimingCsv(const float* times, const uint8_t* comps, int n, int runCap)
{
    std::string csv = "frame,t_ms,frame_ms,comp_ms,cap\n";
    double t = 0;
    char row[96];
    for (int i = 0; i < n; ++i) {
        // Added before the row is written, so t_ms is the time at the frame's end.
        t += times[i];
        snprintf(row, sizeof row, "%d,%.3f,%.4f,%d,%d\n", i, t, static_cast<double>(times[i]), comps[i], runCap);
        csv += row;
    }
    return csv;
}

void Recorder::Frame(RecorderPort& port, int64_t now, bool f11Down)
{
    if (!seenFirst) {
        seenFirst = true;
        port.Log(std::string("[frametiming] first frame seen; limiter ") + (port.LimiterFound() ? "found" : "NOT found yet"));
    }
    const bool pressed = f11Down && !lastF11;
    lastF11 = f11Down;
    if (pressed) port.Log(std::string("[frametiming] F11 pressed (") + (recording ? "stopping" : "starting") + ")");
    if (!recording) {
        if (pressed) Start(port, now);
        return;
    }
    // Times arrive in microseconds. Start set last to its own frame, so the first entry is the
    // full frame after the key press.
    const double frameMs = static_cast<double>(now - last) / 1000.0;
    const double intoRun = static_cast<double>(now - start) / 1000.0;
    last = now;
    if (count < kMaxFrames) {
        times[static_cast<size_t>(count)] = static_cast<float>(frameMs);
        // Stored before the switch below, so the frame is filed under the value in force when it
        // ended.
        comps[static_cast<size_t>(count)] = static_cast<uint8_t>(port.CompensationMs());
        ++count;
    }
    const int wanted = WantedCompensation(intoRun, CompensationFor(runCap));
    if (port.CompensationMs() != wanted) port.SetCompensation(wanted);
    if (pressed) Stop(port, true);
    else if (intoRun >= kRunMs || count >= kMaxFrames) Stop(port, false);
}

void Recorder::Start(RecorderPort& port, int64_t now)
{
    if (!port.LimiterFound()) {
        port.Log("[frametiming] F11: not available - the launcher's Frame Limiter is not running on Sleep / Busy Wait (or this "
                 "Hacks.dll is not the one framecomp knows)");
        port.Toast("Not available");
        return;
    }
    // The buffers are allocated on the first run and kept for later ones. This happens before the
    // limiter is touched, so running out of memory leaves it unchanged.
    if (times.empty()) {
        try {
            times.assign(kMaxFrames, 0.0f);
            comps.assign(kMaxFrames, 0);
        } catch (...) {
            times.clear();
            comps.clear();
            return;
        }
    }
    // All three are read before the first write; Stop puts the period and the compensation back
    // from them.
    savedCap = port.Cap();
    savedPeriod = port.FramePeriod();
    savedCompensation = port.CompensationMs();
    // Only the period in ticks is changed, not the limiter's cap value: 10,000,000 / 240 gives
    // 41666.
    port.SetFramePeriod(port.Frequency() / runCap);
    port.SetCompensation(kLauncherDefaultCompensation);
    run += 1;
    count = 0;
    start = last = now;
    recording = true;
    char line[160];
    snprintf(line, sizeof line, "[frametiming] run %d started: cap %d -> %d, compensation %d ms", run, savedCap, runCap,
             savedCompensation);
    port.Log(line);
    port.Toast("Recording 30 seconds");
}

void Recorder::Stop(RecorderPort& port, bool early)
{
    recording = false;
    // The limiter gets its own values back before the file is written, so a slow or failed write
    // cannot leave the test settings in place.
    port.SetFramePeriod(savedPeriod);
    port.SetCompensation(savedCompensation);
    const int computed = CompensationFor(runCap);
    const std::string path = port.WriteCsv(TimingCsv(times.data(), comps.data(), count, runCap));
    char line[640];
    snprintf(line, sizeof line, "[frametiming] run %d %s: %d frames at a cap of %d, compensation %d ms and %d ms in turns of %d s; %s",
             run, early ? "STOPPED EARLY" : "done", count, runCap, kLauncherDefaultCompensation, computed, kTurnMs / 1000,
             path.c_str());
    port.Log(line);
    for (int c : {kLauncherDefaultCompensation, computed})
        port.Log(SummaryLine(c, runCap, Summarize(times.data(), comps.data(), count, c, runCap)));
    port.Toast(early ? "Stopped" : "Saved");
}

}  // namespace framecomp
