/*
 * Trims the setting's text in place, then matches the whole remainder against fixed words, so the
 * caller's buffer ends up holding the cleaned value.
 */
#include "ui/startup_core.h"

#include <cstring>
#include <initializer_list>

namespace {

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

// Only `a` is lowered, so `b` must be given in lower case.
bool SameText(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        if (x != *b) return false;
    }
    // Both must end together: "mods" against "mod" fails here.
    return *a == *b;
}

}  // namespace

int ParseStartupKey(char* text)
{
    text[strcspn(text, ";#")] = '\0';
    size_t start = 0;
    while (Blank(text[start])) ++start;
    size_t end = strlen(text);
    while (end > start && Blank(text[end - 1])) --end;
    // Source and destination can overlap, hence not memcpy.
    memmove(text, text + start, end - start);
    text[end - start] = '\0';
    for (const char* word : {"mod", "vanilla+", "1"})
        if (SameText(text, word)) return kStartupVeltra;
    for (const char* word : {"vanilla", "original", "0"})
        if (SameText(text, word)) return kStartupOriginal;
    return kStartupAsk;
}
