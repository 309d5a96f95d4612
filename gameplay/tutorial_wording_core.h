#pragma once
// The tutorial wording's rules without Windows: the host's text bibles read out of a file's
// bytes (the languages, each a table of key hashes, offsets and a pool of 16-bit strings), the
// host's lookup of a key, which language the tip screen shows, and the console text composed for
// the screen (the variant of the chosen console, the jump icon, the cut to the screen's buffer).
//
// The file is the player's and may be cut short or damaged: every size it states is checked in
// 64 bits against the part that holds it and against the bytes read, and a string ends at its
// pool's end when its terminator is missing. Nothing here reads past the buffer it is given.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kBibleFileTag = 0xFF443350;
constexpr uint32_t kBibleChunkId = 0x0001800D;
constexpr uint32_t kBibleLanguageId = 0x0001800E;
// A file outside these sizes is not used.
constexpr size_t kBibleMinBytes = 64;
constexpr size_t kBibleMaxBytes = 8u * 1024 * 1024;
constexpr int kBibleMaxLanguages = 8;

// One language of a bible; the arrays point into the file's bytes (little-endian u32 each, the
// pool's characters little-endian u16), which must outlive it.
struct BibleLanguage {
    uint8_t code;
    uint32_t count;
    uint32_t modulus;
    uint32_t poolBytes;
    const uint8_t* keys;
    const uint8_t* offsets;
    const uint8_t* pool;
};

struct TextBible {
    int languages;
    BibleLanguage language[kBibleMaxLanguages];
};

// Reads the languages of a whole file. False (and no language) when the file is not a text
// bible this reader uses: its size outside kBibleMinBytes..kBibleMaxBytes, or a tag or id that
// differs. A language whose modulus is 0, whose arrays or pool do not end inside its sub-chunk,
// or that comes after the eighth is skipped; the sub-chunks are walked while each lies whole
// inside the bible's chunk and the file.
bool ReadTextBible(const uint8_t* data, size_t size, TextBible* out);

// The host's hash of a key: h = (h * 64 + b) mod modulus over its bytes, in 32-bit unsigned
// arithmetic. `modulus` is not 0.
uint32_t BibleKeyHash(const char* key, uint32_t modulus);

// A string of a language's pool: its first character and its length in characters (up to its
// zero, or to the pool's end when the zero is missing). `at` null: no string.
struct BibleText {
    const uint8_t* at;
    size_t length;
};
// The first entry whose hash is the key's and whose offset + 2 lies within the pool.
BibleText LookUpBibleText(const BibleLanguage& language, const char* key);
uint16_t BibleTextChar(const BibleText& text, size_t i);
// Whether the string equals `length` characters of `chars`.
bool BibleTextEquals(const BibleText& text, const uint16_t* chars, size_t length);

// The language the host's text is in: the code of the first PC language whose string for the
// key equals it; -1 when none does.
int FindShownLanguage(const TextBible& pc, const char* key, const uint16_t* text, size_t length);
// The last language of the bible with that code; null when it has none.
const BibleLanguage* FindLanguage(const TextBible& bible, int code);

// The keys a tip's text goes by: the host's key is shorter than this; the variant of a console
// adds its suffix.
constexpr size_t kWordingKeyMax = 32;
// The suffix of style 2 "_(PS2)" and of style 3 "_(GC)"; null for the other styles.
const char* WordingVariantSuffix(int style);

// The screen's buffer: at most 255 characters and the zero.
constexpr size_t kWordingBufferChars = 256;
constexpr uint16_t kInvertedExclamation = 0xA1;
constexpr uint16_t kJumpIcon = 0xA3;
// Copies the string into `out` (kWordingBufferChars), cut to 255 characters and terminated. An
// inverted exclamation mark that ends the string or stands before anything but a letter (A-Z,
// a-z, 0xC0..0x24F) becomes the jump icon; answers how many did.
int ComposeConsoleText(const BibleText& text, uint16_t* out);
