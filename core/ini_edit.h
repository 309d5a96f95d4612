#pragma once
// One key of an ini text changed the way the profile functions read it, and nothing else:
// the profile functions' own writer rewrites the whole file (blank lines dropped, blanks around
// '=' stripped, line ends made CRLF), which a hand-kept veltra.ini does not survive.
// Windows-free; WriteSetting reads the file, edits it here and puts the result in its place.
//
// The reading this follows: a section line is '[' after optional blanks, the name up to the
// first ']', blanks around it ignored; a key line is any other line, its name the text before
// the first '=' (the whole line without one), blanks around it ignored; names compare without
// case. The first section of the name holds the key; in it, the first line of the key's name.
// Lines end in CRLF, LF or a lone CR; a UTF-8 byte-order mark before the first line is no
// part of it.
#include <string>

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
