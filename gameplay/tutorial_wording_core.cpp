/*
 * Reads text bibles in place from a byte buffer and answers key lookups, language matches and the
 * text composed for the screen. ReadTextBible fills a TextBible whose entries point into the
 * caller's bytes; LookUpBibleText hashes a key with one language's own modulus and returns a view
 * into its pool, which FindShownLanguage compares and ComposeConsoleText copies out. Nothing is
 * kept between calls, so the bytes must outlive the TextBible and every BibleText taken from it.
 */
#include "gameplay/tutorial_wording_core.h"

#include <cstring>

namespace {

uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A language sub-chunk of `size` bytes at `p` (its 12-byte head included); false when it is not
// one this reader takes.
bool ReadLanguage(const uint8_t* p, uint64_t size, BibleLanguage* out)
{
    // The name's length sits right after the 12-byte head, so 13 bytes must exist before p[12] is
    // read.
    if (size < 13) return false;
    const uint64_t nameLength = p[12];
    const uint64_t fields = 13 + nameLength;  // the code, then the count, modulus and pool size
    // The code byte and three 4-byte values take 13 bytes: a 5-byte name puts them at 18 and the
    // arrays at 31.
    if (fields + 13 > size) return false;
    const uint64_t count = U32(p + fields + 1);
    const uint64_t modulus = U32(p + fields + 5);
    const uint64_t pool = U32(p + fields + 9);
    const uint64_t arrays = fields + 13;
    // BibleKeyHash divides by this value.
    if (modulus == 0) return false;
    if (arrays + 8 * count + pool > size) return false;
    out->code = p[fields];
    out->count = static_cast<uint32_t>(count);
    out->modulus = static_cast<uint32_t>(modulus);
    out->poolBytes = static_cast<uint32_t>(pool);
    out->keys = p + arrays;
    out->offsets = p + arrays + 4 * count;
    out->pool = p + arrays + 8 * count;
    return true;
}

}  // namespace

bool ReadTextBible(const uint8_t* data, size_t size, TextBible* out)
{
    out->languages = 0;
    if (!data || size < kBibleMinBytes || size > kBibleMaxBytes) return false;
    if (U32(data) != kBibleFileTag || U32(data + 12) != kBibleChunkId) return false;
    const uint64_t file = size;
    uint64_t end = 12 + static_cast<uint64_t>(U32(data + 20));
    if (end > file) end = file;
    uint64_t at = 12 + static_cast<uint64_t>(U32(data + 16));
    while (at + 12 <= end) {
        const uint8_t* p = data + at;
        const uint64_t total = U32(p + 8);
        // A total below 12 could not cover its own head, and a zero would keep the walk on the
        // same spot forever.
        if (total < 12 || at + total > end) break;
        if (U32(p) == kBibleLanguageId && out->languages < kBibleMaxLanguages) {
            BibleLanguage language{};
            if (ReadLanguage(p, total, &language)) out->language[out->languages++] = language;
        }
        at += total;
    }
    return true;
}

uint32_t BibleKeyHash(const char* key, uint32_t modulus)
{
    uint32_t h = 0;
    // Bytes are taken unsigned so that characters above 0x7F do not sign-extend. With modulus
    // 1000, "AB" gives 65, then 65 * 64 + 66 = 4226, reduced to 226.
    for (const unsigned char* b = reinterpret_cast<const unsigned char*>(key); *b; ++b) h = (h * 64u + *b) % modulus;
    return h;
}

BibleText LookUpBibleText(const BibleLanguage& language, const char* key)
{
    const uint32_t h = BibleKeyHash(key, language.modulus);
    for (uint32_t i = 0; i < language.count; ++i) {
        if (U32(language.keys + 4 * static_cast<size_t>(i)) != h) continue;
        const uint64_t offset = U32(language.offsets + 4 * static_cast<size_t>(i));
        // Guarantees room for at least one character; a bad offset moves on to a later entry with
        // the same hash.
        if (offset + 2 > language.poolBytes) continue;
        const uint8_t* at = language.pool + offset;
        const size_t room = static_cast<size_t>((language.poolBytes - offset) / 2);
        size_t length = 0;
        while (length < room && (at[2 * length] | at[2 * length + 1]) != 0) ++length;
        return {at, length};
    }
    return {nullptr, 0};
}

uint16_t BibleTextChar(const BibleText& text, size_t i)
{
    return static_cast<uint16_t>(text.at[2 * i] | text.at[2 * i + 1] << 8);
}

bool BibleTextEquals(const BibleText& text, const uint16_t* chars, size_t length)
{
    // A missing string equals nothing, not even an empty text.
    if (!text.at || text.length != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (BibleTextChar(text, i) != chars[i]) return false;
    return true;
}

int FindShownLanguage(const TextBible& pc, const char* key, const uint16_t* text, size_t length)
{
    for (int i = 0; i < pc.languages; ++i)
        if (BibleTextEquals(LookUpBibleText(pc.language[i], key), text, length)) return pc.language[i].code;
    return -1;
}

const BibleLanguage* FindLanguage(const TextBible& bible, int code)
{
    const BibleLanguage* found = nullptr;
    for (int i = 0; i < bible.languages; ++i)
        if (bible.language[i].code == code) found = &bible.language[i];
    return found;
}

const char* WordingVariantSuffix(int style)
{
    if (style == 2) return "_(PS2)";
    if (style == 3) return "_(GC)";
    return nullptr;
}

namespace {

bool IsLetter(uint16_t c)
{
    // The upper range covers accented letters, so the mark before "Á" (0xC1) stays punctuation.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F);
}

}  // namespace

int ComposeConsoleText(const BibleText& text, uint16_t* out)
{
    int icons = 0;
    size_t n = 0;
    for (; text.at && n < text.length && n < kWordingBufferChars - 1; ++n) {
        uint16_t c = BibleTextChar(text, n);
        // Looks ahead in the full string, so a mark at index 254 is still judged by character 255,
        // which the cut drops.
        if (c == kInvertedExclamation && (n + 1 >= text.length || !IsLetter(BibleTextChar(text, n + 1)))) {
            c = kJumpIcon;
            ++icons;
        }
        out[n] = c;
    }
    out[n] = 0;
    return icons;
}
