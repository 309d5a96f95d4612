#pragma once
// Generated ini files for the settings editor's fuzz tests, native and under Wine: line ends of
// all three kinds mixed, a byte-order mark, no final line end, blank lines, comments of both
// kinds, duplicate sections and keys, blanks of every kind around names and '=', long lines. Deterministic
// from the seed. The values hold no quotes and no blanks at their ends, so every reader gives
// them back as written.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ini_fuzz {

struct Generated {
    std::string text;
    std::vector<std::string> sections;  // the names used, in any case
    std::vector<std::string> keys;      // likewise
};

inline std::string Pick(std::mt19937& rng, const std::vector<std::string>& from)
{
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

inline std::string Cased(std::mt19937& rng, std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z' && rng() % 5 == 0) c = static_cast<char>(c - 'a' + 'A');
    return s;
}

inline std::string Blanks(std::mt19937& rng)
{
    static const char* kBlanks[] = {"", "", "", " ", "  ", "\t", " \t", "\v", "\f\x1A "};
    return kBlanks[rng() % 9];
}

inline std::string Value(std::mt19937& rng)
{
    static const std::vector<std::string> kValues = {"0", "1", "60", "240", "7.50", "-1", "B", "off", "a;b",
                                                     "x=y", "all", "1.0634779"};
    std::string v = Pick(rng, kValues);
    if (rng() % 11 == 0) v = std::string(300 + rng() % 400, 'v');
    return v;
}

inline Generated Generate(uint32_t seed)
{
    std::mt19937 rng(seed);
    Generated g;
    g.sections = {"mode", "modeB", "gfx", "art", "debug"};
    g.keys = {"active", "rate", "lod_bias", "master_off", "zone_window", "fov", "texture_filter"};
    static const char* kEnds[] = {"\r\n", "\n", "\r"};
    const int endKind = static_cast<int>(rng() % 4);  // 3: mixed
    auto end = [&] { return std::string(kEnds[endKind == 3 ? rng() % 3 : endKind]); };
    if (rng() % 4 == 0) g.text += "\xEF\xBB\xBF";
    const int lines = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < lines; ++i) {
        switch (rng() % 10) {
        case 0:
        case 1:
            g.text += Blanks(rng) + "[" + Blanks(rng) + Cased(rng, Pick(rng, g.sections)) + Blanks(rng) + "]";
            if (rng() % 5 == 0) g.text += " ; section note";
            break;
        case 2:
            g.text += Blanks(rng);
            break;
        case 3:
            g.text += Blanks(rng) + (rng() % 2 ? ";" : "#") + Blanks(rng) + Pick(rng, g.keys) + Blanks(rng) + "=" +
                      Value(rng);
            break;
        case 4:
            g.text += "; " + std::string(rng() % 200, 'c');
            break;
        default:
            g.text += Blanks(rng) + Cased(rng, Pick(rng, g.keys)) + Blanks(rng) + "=" + Blanks(rng) + Value(rng);
            if (rng() % 6 == 0) g.text += Blanks(rng) + " ; was " + Value(rng);
            break;
        }
        if (i + 1 < lines || rng() % 3) g.text += end();
    }
    return g;
}

// Values the profile functions hand over changed: quotes of both kinds, whole, half or inside;
// numbers in every base prefix, with signs, stray text, wrapping at 32 bits and near the 29
// characters the integer read keeps; blanks inside quotes; empty values.
inline std::string ReaderValue(std::mt19937& rng)
{
    static const std::vector<std::string> kValues = {
        "0", "12", "-1", "+5", "-0", "--5", "+-5", "-", "+", "0x1F", "0X1F", "0x", "0xg", "-0x10", "0b101", "0b2",
        "0o17", "0o9", "017", "08", "1e3", "12abc", "abc", "4294967297", "99999999999999", "-2147483649",
        "0xFFFFFFFF", "\"5\"", "'5'", "\"-0x10\"", "' 7 '", "\" 5\"", "\"a b\"", "'x\"", "\"", "'", "\"\"", "''",
        "\"x", "x\"", "a\"b", "\"\"\"", "''5''", "\"a;b\" ; note", "off", "B", "7.50", "", "\x01" "7", "\x1F-3"};
    std::string v = Pick(rng, kValues);
    switch (rng() % 9) {
    case 0: {
        // Near the integer read's 29 characters, and around the text buffers the test asks with.
        const size_t n = 26 + rng() % 8;
        v = std::string(n - 1, '0') + static_cast<char>('1' + rng() % 9);
        if (rng() % 2) v = (rng() % 2 ? "\"" : "'") + v + (rng() % 3 ? (rng() % 2 ? "\"" : "'") : "");
        break;
    }
    case 1: {
        const char q = rng() % 2 ? '"' : '\'';
        v = std::string(1, q) + std::string(rng() % 70, 'q') + q;
        break;
    }
    default:
        break;
    }
    return v;
}

// A file for the reader: the editor's lines, and bare names (a key without '='), with the
// reader's values.
inline Generated GenerateForReader(uint32_t seed)
{
    std::mt19937 rng(seed);
    Generated g;
    g.sections = {"mode", "modeB", "gfx", "art", "debug"};
    g.keys = {"active", "rate", "lod_bias", "master_off", "zone_window", "fov", "texture_filter"};
    static const char* kEnds[] = {"\r\n", "\n", "\r"};
    const int endKind = static_cast<int>(rng() % 4);
    auto end = [&] { return std::string(kEnds[endKind == 3 ? rng() % 3 : endKind]); };
    if (rng() % 4 == 0) g.text += "\xEF\xBB\xBF";
    const int lines = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < lines; ++i) {
        switch (rng() % 10) {
        case 0:
        case 1:
            g.text += Blanks(rng) + "[" + Blanks(rng) + Cased(rng, Pick(rng, g.sections)) + Blanks(rng) + "]";
            break;
        case 2:
            g.text += Blanks(rng) + Cased(rng, Pick(rng, g.keys)) + Blanks(rng);
            break;
        case 3:
            g.text += ";" + Pick(rng, g.keys) + "=" + ReaderValue(rng);
            break;
        default:
            g.text += Blanks(rng) + Cased(rng, Pick(rng, g.keys)) + Blanks(rng) + "=" + Blanks(rng) + ReaderValue(rng) +
                      Blanks(rng);
            break;
        }
        if (i + 1 < lines || rng() % 3) g.text += end();
    }
    return g;
}

// The lines of a text with their line ends, for comparing two texts line by line.
inline std::vector<std::string> Lines(const std::string& t)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < t.size()) {
        size_t e = t.find_first_of("\r\n", i);
        if (e == std::string::npos) e = t.size();
        else e += (t[e] == '\r' && e + 1 < t.size() && t[e + 1] == '\n') ? 2 : 1;
        out.push_back(t.substr(i, e - i));
        i = e;
    }
    return out;
}

}  // namespace ini_fuzz
