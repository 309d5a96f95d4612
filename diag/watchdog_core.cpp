/*
 * Decides what the stall watchdog reports, working from values handed in. One WatchdogState
 * carries everything between calls and has to go through ResetWatchdog first. The two watch
 * functions take the time and the loader's state on each pass and return which lines are due,
 * while the scan, dialog and sound-memory checks hold back repeats. Times are 32-bit milliseconds
 * compared by unsigned subtraction, so intervals stay right when the tick counter wraps:
 * 0x00000100 minus 0xFFFFFF00 is 512 ms.
 */
#include "diag/watchdog_core.h"

#include <cctype>
#include <cstring>

#include "core/format.h"

void ResetWatchdog(WatchdogState& s)
{
    memset(&s, 0, sizeof s);
    s.sndmemLastFree = s.sndmemLastAllocs = 0xFFFFFFFFu;
}

WatchdogWatch WatchdogWatchFrames(WatchdogState& s, uint32_t now, uint32_t limit, bool counterPresent, uint32_t count,
                                  bool loaderBusy)
{
    WatchdogWatch w{};
    if (!s.started) {
        s.started = true;
        s.lastChange = now;
    }
    if (!counterPresent) {
        s.lastChange = now;
        return w;
    }
    // Zero is the value lastCount starts with. Reading it as 1 makes the first count differ from
    // it, so the first readable pass arms the watch.
    if (count == 0) count = 1;
    if (count != s.lastCount) {
        if (s.stalled) {
            w.resumed = true;
            w.resumedMs = now - s.lastChange;
            // The stall's whole length: at its report it was only just past the limit.
            if (w.resumedMs > s.worst) s.worst = w.resumedMs;
        }
        s.lastCount = count;
        s.lastChange = now;
        s.stalled = false;
        s.armed = true;
        return w;
    }
    const uint32_t stall = now - s.lastChange;
    // Fires once per stall: with a limit of 6000 and passes at 5900 and 6100 ms, the second
    // reports 6100, and nothing more comes until the count moves.
    if (s.armed && !s.stalled && stall >= limit) {
        s.stalled = true;
        w.stalled = true;
        w.stallMs = stall;
        if (stall > s.worst) s.worst = stall;
        // The loader's state at this moment classes the whole stall; it is not judged again if the
        // loader finishes later.
        if (loaderBusy) {
            w.loader = true;
            ++s.loaderStalls;
        } else {
            ++s.unexplained;
            w.sample = s.unexplained <= kWatchdogSampledStalls;
        }
    }
    return w;
}

LoadWatch WatchdogWatchLoad(WatchdogState& s, uint32_t now, bool loaderBusy)
{
    LoadWatch w{};
    // An idle pass clears the episode, so the next busy spell gets its own start time and its full
    // allowance of lines.
    if (!loaderBusy) {
        s.loaderBusy = false;
        s.loaderBusySince = 0;
        s.loadLines = 0;
        return w;
    }
    if (!s.loaderBusy) {
        s.loaderBusy = true;
        s.loaderBusySince = now;
        s.lastLoadLine = 0;
        s.loadLines = 0;
    }
    const uint32_t busy = now - s.loaderBusySince;
    if (busy < kLoadLineFirstMs || s.loadLines >= kLoadLineLimit) return w;
    if (s.loadLines != 0 && now - s.lastLoadLine < kLoadLineEveryMs) return w;
    s.lastLoadLine = now;
    ++s.loadLines;
    w.line = true;
    w.busySeconds = busy / 1000;
    // The counter is already raised here, so the first two lines of a busy spell allow the dump.
    w.soundDumpAllowed = s.loadLines <= 2;
    return w;
}

bool QueueHeadIsSound(const char* queueText)
{
    return queueText && strstr(queueText, "head] 'sound:") != nullptr;
}

bool WatchdogScanDue(WatchdogState& s, uint32_t now)
{
    if (s.scanned && now - s.lastScan < kDialogScanMs) return false;
    s.scanned = true;
    s.lastScan = now;
    return true;
}

bool WatchdogDialogIsNew(WatchdogState& s, uintptr_t window)
{
    for (int i = 0; i < s.dialogCount; ++i)
        if (s.dialogsSeen[i] == window) return false;
    if (s.dialogCount < kRememberedDialogs) s.dialogsSeen[s.dialogCount++] = window;
    return true;
}

void ResetDialogText(DialogText& t)
{
    t.text[0] = 0;
    t.used = 0;
}

namespace {

bool SameNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    // Equal only if both strings ended together; "Static" against "Statics" stops with one at its
    // end and fails.
    return *a == *b;
}

}  // namespace

void AddDialogControl(DialogText& t, const char* className, const char* text)
{
    if (!className || !text || !*text) return;
    if (!SameNoCase(className, "Static") && !SameNoCase(className, "Button")) return;
    if (t.used >= kDialogTextRoom) return;
    char clean[257];
    size_t n = 0;
    // Line breaks become spaces so that the dialog's text stays on one log line; longer text is
    // cut at 256 characters.
    for (; text[n] && n < sizeof clean - 1; ++n) clean[n] = text[n] == '\r' || text[n] == '\n' ? ' ' : text[n];
    clean[n] = 0;
    const int wrote = FormatString(t.text + t.used, sizeof t.text - t.used, "%s[%s] %s", t.used ? " " : "", className, clean);
    t.used = wrote < 0 ? strlen(t.text) : t.used + static_cast<size_t>(wrote);
}

bool SndMemLineDue(WatchdogState& s, uint32_t freeBytes, uint32_t allocations)
{
    if (s.sndmemLines >= kSndMemLineLimit) return false;
    if (s.sndmemLines != 0) {
        // The larger minus the smaller, as an unsigned difference would wrap. The reference is the
        // last logged figure, not the last seen, so a slow drift adds up until it is worth a line.
        const uint32_t freeMove = freeBytes > s.sndmemLastFree ? freeBytes - s.sndmemLastFree : s.sndmemLastFree - freeBytes;
        const uint32_t allocMove =
            allocations > s.sndmemLastAllocs ? allocations - s.sndmemLastAllocs : s.sndmemLastAllocs - allocations;
        if (freeMove < kSndMemFreeMove && allocMove < kSndMemAllocMove) return false;
    }
    s.sndmemLastFree = freeBytes;
    s.sndmemLastAllocs = allocations;
    ++s.sndmemLines;
    return true;
}

size_t FormatDwords(char* out, size_t size, uintptr_t address, size_t count, DwordReader read)
{
    if (!size) return 0;
    size_t used = 0;
    out[0] = 0;
    // Each value takes eight digits and a space. The condition keeps room for these, the
    // terminator and a byte to spare.
    for (size_t i = 0; i < count && used + 10 < size; ++i) {
        uint32_t v = 0;
        if (!read(address + 4 * i, &v)) {
            // Thirteen bytes with the terminator, of which twelve count as used. If they do not
            // fit, the text simply ends after the last good value.
            if (used + 13 <= size) {
                memcpy(out + used, "<unreadable>", 13);
                used += 12;
            }
            break;
        }
        FormatString(out + used, size - used, "%08X ", v);
        used += 9;
    }
    return used;
}

void FormatWatchdogReport(char* out, size_t size, const WatchdogState& s, int32_t limit)
{
    if (s.unexplained)
        FormatString(out, size,
                     "[watchdog] %u UNEXPLAINED main-thread stall(s) this session, worst %u ms, %d reported in full (%u "
                     "further stall(s) were the loader).",
                     s.unexplained, s.worst,
                     static_cast<int>(s.unexplained < kWatchdogSampledStalls ? s.unexplained : kWatchdogSampledStalls),
                     s.loaderStalls);
    else
        FormatString(out, size,
                     "[watchdog] no unexplained main-loop stall of %d ms or more this session (%u physics frames, %u "
                     "loader stall(s), worst %u ms). Ended clean.",
                     limit, s.frames, s.loaderStalls, s.worst);
}
