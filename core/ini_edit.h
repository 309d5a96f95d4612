#pragma once
// One key of an ini text changed the way the profile functions read it, and nothing else:
// the profile functions' own writer rewrites the whole file (blank lines dropped, blanks around
// '=' stripped, line ends made CRLF), which a hand-kept veltra.ini does not survive.
// Windows-free; WriteSetting reads the file, edits it here and puts the result in its place.
//
// The reading this follows: a section line is '[' after optional blanks, the name up to the
// first ']', blanks around it ignored; a key line is any other line, its name the text before
// the first '=' (the whole line without one), blanks around it ignored; names compare without
// case. Blanks are spaces, tabs, vertical tabs, form feeds and the end-of-file mark 0x1A. The first section of the name holds the key; in it, the first line of the key's name.
// Lines end in CRLF, LF or a lone CR; a UTF-8 byte-order mark before the first line is no
// part of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class IniEdit {
    Changed,    // `out` holds the edited text
    Unchanged,  // the key already reads that value: nothing to write
    Refused,    // a line break in any part, '=' in the key, ']' in the section, or an empty name
};

// Changes the value of the first line that reads as section/key, keeping everything before
// the value (indentation, the name as written, the blanks around '=') and a trailing comment
// (blanks then ';' after the value). A key not there goes below its commented-out line
// (";key=" or "; key =", in that section) when there is one, else after the section's last
// key line, else right below the section line; a section not there is added at the end. A
// new line takes the line end of the line it follows (the file's first line end, else CRLF,
// when that one has none).
IniEdit EditIniText(const std::string& in, const char* section, const char* key, const char* value,
                    std::string& out);

// What the reading above gives for section/key: false when the key is not there. The value is
// everything after the '=' with the blanks around it removed (a comment is part of it).
bool ReadIniText(const std::string& text, const char* section, const char* key, std::string& value);

// ---- The profile functions' answers, from the same reading

// How a file's bytes are taken. The editor and the reader work on 8-bit text: ANSI, or UTF-8
// after its byte-order mark. The profile functions also read a file that starts with a UTF-16
// byte-order mark; the reader takes one once the Windows side has converted it, the editor
// never writes one. A NUL byte in a file without such a mark makes it no text at all (UTF-16
// without its mark, say): the reader finds no key in it and the editor leaves it alone.
enum class IniEncoding { Narrow, Utf8, Utf16Le, Utf16Be, NotText };
IniEncoding IniEncodingOf(const std::string& bytes);
constexpr bool IsEditableIni(IniEncoding e)
{
    return e == IniEncoding::Narrow || e == IniEncoding::Utf8;
}

// GetPrivateProfileIntA's number: blanks and control characters skipped, one '+' or '-', then
// "0x", "0o" or "0b" (lower case) for base 16, 8 or 2, else base 10; digits up to the first
// character that is none, wrapping at 32 bits.
int32_t ParseProfileInt(const char* text);

// One ini text, read once, answering section/key the way the profile functions answer from the
// same file: lines, sections and names as ReadIniText reads them, a key written without '=' as
// absent.
class IniView {
public:
    explicit IniView(const std::string& text);
    // The value as ReadIniText gives it; false for an absent key or a bare name.
    bool Find(const char* section, const char* key, std::string& value) const;
    bool Has(const char* section, const char* key) const;
    // GetPrivateProfileStringA: the value, or `def` with its trailing blanks dropped; one pair of
    // equal quotes (' or ") around it taken off; cut at a NUL and to size - 1 characters. Where
    // the closing quote does not fit, the profile functions' own cut is kept: a value as long as
    // the buffer loses its last character as well.
    void Text(const char* section, const char* key, const char* def, char* out, size_t size) const;
    // GetPrivateProfileIntA: the text as above in 30 characters; empty gives `def`, any other
    // ParseProfileInt.
    int32_t Int(const char* section, const char* key, int32_t def) const;
    // Whether a section line of that name (case ignored) stands within the first 2048 characters of
    // the section names listed in order, each with its NUL.
    bool HasSection(const char* name) const;
    // Whether any line inside a section sets something: neither blank nor a comment (';' or '#').
    bool SetsAnyKey() const;

private:
    struct Entry {
        std::string name, value;
        bool valued;  // written with '='
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        bool setsKey;
    };
    const Section* FindSection(const char* name) const;
    std::vector<Section> sections_;  // every section line in order; lines above the first are in none
};
