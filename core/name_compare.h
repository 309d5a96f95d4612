#pragma once
// Names compared without regard to case, as the host compares its model, class and file names
// and as the settings file's words are read: ASCII letters only, whatever the locale. No
// Windows header.
#include <cstddef>
#include <cstdint>

constexpr char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` agree, case aside, up to and including their common end, or in their
// first `max` characters when both run on that far.
constexpr bool SameNameNoCase(const char* a, const char* b, size_t max = SIZE_MAX)
{
    for (size_t i = 0; i < max; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
        if (!a[i]) return true;
    }
    return true;
}
