/*
 * Wraps vsnprintf so that callers learn of cut text from a -1 instead of comparing lengths.
 * FormatString passes its arguments to FormatStringV, which formats straight into the caller's
 * buffer. FormatToString and FormatStringUnterminated format twice, once to measure and once to
 * write. FormatLogStamp stands apart and builds a prefix of fixed width.
 */
#include "core/format.h"

#include <cstdio>
#include <cstring>
#include <string>

int FormatStringV(char* out, size_t size, const char* format, va_list args)
{
    if (!out || size == 0) return -1;
    int n = vsnprintf(out, size, format, args);
    if (n < 0) {
        out[0] = '\0';
        return -1;
    }
    if (static_cast<size_t>(n) >= size) return -1;  // cut; vsnprintf has terminated it
    return n;
}

std::string FormatToString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up `args`, so the writing pass needs its own copy.
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // Room for the NUL that vsnprintf writes; the second resize takes it off again.
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&out[0], out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

int FormatString(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = FormatStringV(out, size, format, args);
    va_end(args);
    return n;
}

int FormatStringUnterminated(char* out, size_t count, const char* format, ...)
{
    if (!out) return -1;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int need = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (need < 0) {
        va_end(again);
        return -1;
    }
    std::string text(static_cast<size_t>(need) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    const size_t len = static_cast<size_t>(need);
    // With a count of 4, "abc" is copied with its NUL and returns 3, "abcd" fills the field and
    // returns 4, and "abcde" leaves "abcd" and returns -1.
    if (len < count) {
        memcpy(out, text.data(), len + 1);
        return need;
    }
    memcpy(out, text.data(), count);
    return len == count ? need : -1;
}

void FormatLogStamp(char out[kLogStampLength + 1], unsigned hours, unsigned minutes, unsigned seconds, unsigned milliseconds)
{
    // The remainders keep each field to its width, so the stamp always fits: 123 hours print as
    // 23.
    snprintf(out, kLogStampLength + 1, "[%02u:%02u:%02u.%03u] ", hours % 100u, minutes % 100u, seconds % 100u, milliseconds % 1000u);
}
