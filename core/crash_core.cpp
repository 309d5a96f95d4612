/*
 * Holds the rules behind the crash and host-executable reports as plain functions over the
 * caller's data. The text builders write into the caller's buffer, the digest functions search the
 * caller's reference list, and the scan hands each region to a callback as it finds it. The one
 * state kept between calls is the caller's ExeScanClock, which must be the same object on each
 * poll.
 */
#include "core/crash_core.h"

#include <cctype>

#include "core/format.h"

bool IsHostCode(uint32_t address)
{
    return address >= kHostCodeFirst && address <= kHostCodeLast;
}

void FormatHexBytes(const uint8_t* bytes, size_t count, char* out, size_t size)
{
    if (!size) return;
    out[0] = '\0';
    size_t at = 0;
    // A byte takes three characters and the NUL one more, so a 10-byte buffer holds three bytes
    // and further ones are dropped.
    for (size_t i = 0; i < count && at + 3 < size; ++i, at += 3) FormatString(out + at, size - at, "%02X ", bytes[i]);
}

void FormatStackWords(const StackWord* words, size_t count, char* out, size_t size)
{
    if (!size) return;
    out[0] = '\0';
    size_t at = 0;
    // The limit is tested before a word is added, so the last one may run past it: from 303
    // characters a marked word reaches 313, and the full line needs 314 bytes with its NUL.
    for (size_t i = 0; i < count && at < kStackTextLimit; ++i) {
        const StackWord& w = words[i];
        const int n = !w.readable ? FormatString(out + at, size - at, "%s????????", i ? " " : "")
                                  : FormatString(out + at, size - at, "%s%08lX%s", i ? " " : "",
                                                 static_cast<unsigned long>(w.value), IsHostCode(w.value) ? "*" : "");
        // The word did not fit, so the line ends with whatever part of it was written.
        if (n < 0) break;
        at += static_cast<size_t>(n);
    }
}

namespace {

bool SameDigest(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    // Equal only if both ended together; a digest that is just the beginning of the other does not
    // match.
    return *a == *b;
}

}  // namespace

const char* ExpectedDigest(const ReferenceDigest* references, size_t count)
{
    return count ? references[0].md5 : "none";
}

const char* DigestVerdict(const char* md5, const ReferenceDigest* references, size_t count)
{
    // Without a reference there is nothing the file could fail to match.
    if (!count) return "  (no reference digest)";
    for (size_t i = 0; i < count; ++i)
        if (SameDigest(md5, references[i].md5)) return references[i].verdict;
    return "  <-- MISMATCH";
}

bool ExeScanDue(ExeScanClock& clock, uint32_t nowTick)
{
    if (clock.done) return false;
    if (!clock.started) {
        clock.started = true;
        clock.firstTick = nowTick;
        return false;
    }
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFF000 to 0x00001000 it gives
    // 8192, which is due.
    if (nowTick - clock.firstTick < kExeScanDelayMs) return false;
    clock.done = true;
    return true;
}

DiffTotals ScanDifferences(const uint8_t* memory, const uint8_t* file, size_t count, uint32_t address,
                           void (*onRegion)(const DiffRegion& region, void* context), void* context)
{
    DiffTotals totals{};
    size_t i = 0;
    while (i < count) {
        if (memory[i] == file[i]) {
            ++i;
            continue;
        }
        // A region: on through runs of fewer than 8 equal bytes.
        const size_t first = i;
        size_t last = i;
        size_t equalRun = 0;
        // Differences at offsets 0 and 8 have seven equal bytes between them and make one region
        // of length 9 with 2 differing bytes; at 0 and 9 they make two regions.
        for (; i < count && equalRun < kEqualBytesEndingARegion; ++i) {
            if (memory[i] == file[i]) {
                ++equalRun;
                continue;
            }
            equalRun = 0;
            last = i;
            totals.bytes += 1;
        }
        totals.regions += 1;
        if (onRegion)
            onRegion(DiffRegion{address + static_cast<uint32_t>(first), address + static_cast<uint32_t>(last)}, context);
        // Goes back to just after the last difference; the equal bytes there are compared again
        // and skipped by the outer loop.
        i = last + 1;
    }
    return totals;
}
