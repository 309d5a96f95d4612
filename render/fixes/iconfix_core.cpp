/*
 * Decides which advances of shared animation controllers go through, converts elapsed milliseconds
 * as the host would, and keeps per-controller statistics of repeated advances. The blink rule
 * remembers the controllers seen in the current pass, so the pass start must be noted for each
 * blinker before its advance is asked about. The icon rule keeps only counts and compares a stamp
 * that its caller reads and writes. The audit fills a fixed hash table while the game runs. Its
 * report later ranks those entries and uses them up as it goes.
 */
#include "render/fixes/iconfix_core.h"

#include "core/format.h"
#include "core/plausible.h"

// A pass boundary is inferred from addresses: within a pass they must rise, so one not above the
// last starts a new pass and empties the set. With 0x1000, 0x2000, 0x1000 the third call starts
// it. Blinkers visited out of address order would split a pass and let a shared controller advance
// again.
void BlinkUpdateStarts(BlinkPass& p, uint32_t blinker)
{
    if (blinker <= p.last) {
        p.count = 0;
        p.passes += 1;
    }
    p.last = blinker;
}

bool BlinkMayAdvance(BlinkPass& p, bool on, uint32_t controller)
{
    // While off, nothing is recorded or counted, though passes still are.
    if (!on) return true;
    for (size_t i = 0; i < p.count; ++i) {
        if (p.set[i] != controller) continue;
        p.skipped += 1;
        return false;
    }
    // With the set full the controller advances but is not remembered, so its repeats in this pass
    // advance too.
    if (p.count < BlinkPass::kSet) p.set[p.count++] = controller;
    p.advances += 1;
    return true;
}

// Stamped obliges the caller to store the frame in the controller; without that, the next call in
// the same frame would not be seen as a duplicate. AsShipped leaves the stamp alone.
IconAdvance DecideIconAdvance(IconCounts& c, bool on, bool haveFrameCounter, uint32_t stamp, uint32_t frame)
{
    if (on && haveFrameCounter) {
        if (stamp == frame) {
            c.skipped += 1;
            return IconAdvance::Duplicate;
        }
        c.advances += 1;
        return IconAdvance::Stamped;
    }
    c.advances += 1;
    return IconAdvance::AsShipped;
}

float HostIconMs(uint32_t ms, float twoTo32)
{
    // fild loads the dword exactly and the sum of two exact values is rounded once, at the
    // store to a float, as the host's fadd and fstp round it.
    const int32_t signedMs = static_cast<int32_t>(ms);
    double value = static_cast<double>(signedMs);
    // Undoes the signed reading of values from 2^31 up: 0x80000000 loads as -2147483648 and
    // becomes 2147483648.
    if (signedMs < 0) value += static_cast<double>(twoTo32);
    return static_cast<float>(value);
}

void TallyCaller(CallerTally& t, uint32_t key)
{
    // The count is tested as well as the key, so a free slot, whose key is 0, is not taken for a
    // caller of 0. Once all slots are taken, new callers are dropped.
    for (size_t i = 0; i < CallerTally::kSlots; ++i)
        if (t.key[i] == key && t.count[i]) {
            t.count[i] += 1;
            return;
        }
    for (size_t i = 0; i < CallerTally::kSlots; ++i)
        if (t.key[i] == 0 && t.count[i] == 0) {
            t.key[i] = key;
            t.count[i] = 1;
            return;
        }
}

size_t AuditHomeSlot(uint32_t controller)
{
    // The product wraps at 32 bits and its top 12 bits give 0 to 4095: controller 8 gives
    // 0x9E3779B1 >> 20 = 0x9E3.
    return static_cast<uint32_t>((controller / 8) * 0x9E3779B1u) >> 20;
}

void AuditAdvance(AuditTable& t, uint32_t controller, uint32_t caller, uint32_t frame)
{
    const size_t home = AuditHomeSlot(controller);
    for (size_t probe = 0; probe < AuditTable::kProbes; ++probe) {
        AuditEntry& e = t.entries[(home + probe) % AuditTable::kEntries];
        if (e.controller == controller) {
            e.total += 1;
            TallyCaller(e.callers, caller);
            if (e.frame == frame) {
                TallyCaller(e.dupCallers, caller);
                // The previous caller is tallied too, since a duplicate involves both. Advances by
                // A, B, C in one frame therefore count A once, B twice and C once.
                TallyCaller(e.dupCallers, e.lastCaller);
                e.inFrame += 1;
                // Only the second advance counts the frame, so three or more still add one.
                if (e.inFrame == 2) e.dupFrames += 1;
            } else {
                e.frame = frame;
                e.inFrame = 1;
            }
            if (e.inFrame > e.maxPerFrame) e.maxPerFrame = e.inFrame;
            e.lastCaller = caller;
            return;
        }
        // Entries are never removed, so a free one ends the probe: the controller cannot be stored
        // further on.
        if (e.controller == 0) {
            e = AuditEntry{};
            e.controller = controller;
            e.frame = frame;
            e.inFrame = 1;
            e.maxPerFrame = 1;
            e.total = 1;
            e.lastCaller = caller;
            TallyCaller(e.callers, caller);
            t.tracked += 1;
            return;
        }
    }
    // Counts advances, not controllers: one controller without an entry adds to it each time.
    t.untracked += 1;
}

uint32_t AuditControllersWithDuplicates(const AuditTable& t)
{
    uint32_t n = 0;
    for (const AuditEntry& e : t.entries) n += e.controller && e.dupFrames;
    return n;
}

namespace {

// The printable text at `at` when it holds 3 to 63 such characters ended by a zero.
bool ReadName(uint32_t at, HostReader read, std::string* out)
{
    if (!IsPlausibleHostPointer(at)) return false;
    std::string text;
    for (uint32_t i = 0; i < 64; ++i) {
        uint8_t c = 0;
        // Read bytewise, so a short name just before unreadable memory still succeeds.
        if (!read(at + i, &c, 1)) return false;
        if (c == 0) {
            if (text.size() < 3) return false;
            *out = text;
            return true;
        }
        if (c < 0x20 || c > 0x7E) return false;
        text += static_cast<char>(c);
    }
    return false;
}

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    FormatStringV(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace

std::string ControllerName(uint32_t controller, HostReader read)
{
    uint32_t words[3] = {};
    for (int i = 0; i < 3; ++i)
        if (!read(controller + 8 + 4 * i, &words[i], 4)) words[i] = 0;
    std::string name;
    // The first of the words at +8, +0Ch and +10h that points to a name wins; an unreadable word
    // is printed as 0.
    for (uint32_t w : words)
        if (ReadName(w, read, &name)) return name;
    return Printed("ctrl@%08X [%08X %08X %08X]", controller, words[0], words[1], words[2]);
}

// The summary must come first, because listing an entry clears the duplicate count it relies on.
std::vector<std::string> AuditReportLines(AuditTable& t, HostReader read)
{
    std::vector<std::string> lines;
    lines.push_back(Printed("[animaudit] session: %u controller(s) advanced, %u advanced MORE THAN ONCE in a frame at "
                            "least once%s.",
                            t.tracked, AuditControllersWithDuplicates(t),
                            t.untracked ? " (table full - some not tracked)" : ""));
    for (int listed = 0; listed < 25; ++listed) {
        AuditEntry* worst = nullptr;
        // The strict comparison keeps the earlier table entry on a tie.
        for (AuditEntry& e : t.entries)
            if (e.controller && e.dupFrames && (!worst || e.dupFrames > worst->dupFrames)) worst = &e;
        if (!worst) break;
        const AuditEntry& e = *worst;
        lines.push_back(Printed("[animaudit]   %-48s frames with duplicates %u, max %u per frame, %llu advances",
                                ControllerName(e.controller, read).c_str(), e.dupFrames, e.maxPerFrame,
                                static_cast<unsigned long long>(e.total)));
        const CallerTally& c = e.callers;
        const CallerTally& d = e.dupCallers;
        lines.push_back(Printed("[animaudit]       callers: %08X x%u  %08X x%u  %08X x%u  %08X x%u | in duplicate frames: "
                                "%08X x%u  %08X x%u  %08X x%u",
                                c.key[0], c.count[0], c.key[1], c.count[1], c.key[2], c.count[2], c.key[3], c.count[3],
                                d.key[0], d.count[0], d.key[1], d.count[1], d.key[2], d.count[2]));
        // Takes the entry out of the next round's search; a second report on the same table would
        // miss it.
        worst->dupFrames = 0;
    }
    return lines;
}

std::string BlinkSessionLine(const BlinkPass& p)
{
    return Printed("[blinkfix] session: %ld blink advance(s) over %ld pass(es), %ld duplicate advance(s) skipped.",
                   p.advances, p.passes, p.skipped);
}

// Unlike the blink count, the advances here include those made while the fix was off.
std::string IconSessionLine(const IconCounts& c)
{
    return Printed("[iconfix] session: %ld shadow advance(s), %ld duplicate advance(s) skipped (each one would have sped a "
                   "shared glow up).",
                   c.advances, c.skipped);
}
