#include "core/ini_edit.h"

#include <cstring>
#include <vector>

#include "core/name_compare.h"

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

// The blanks the profile functions take off names and values: space, tab, vertical tab, form
// feed and the old end-of-file mark (carriage returns and line feeds end lines here).
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

// The n characters at `a` (no end of their own) against the whole of `b`.
bool SameName(const char* a, size_t n, const char* b)
{
    return std::strlen(b) == n && SameNameNoCase(a, b, n);
}

// One line of the text: [begin, end) is its content, [end, next) its line end.
struct Line {
    size_t begin, end, next;
};

std::vector<Line> SplitLines(const std::string& t, size_t from)
{
    std::vector<Line> lines;
    size_t i = from;
    while (i < t.size()) {
        size_t e = i;
        while (e < t.size() && t[e] != '\r' && t[e] != '\n') ++e;
        size_t n = e;
        if (n < t.size()) n += (t[n] == '\r' && n + 1 < t.size() && t[n + 1] == '\n') ? 2 : 1;
        lines.push_back({i, e, n});
        i = n;
    }
    return lines;
}

// [b, e) with the blanks at both ends taken off.
void Trim(const std::string& t, size_t& b, size_t& e)
{
    while (b < e && IsBlank(t[b])) ++b;
    while (e > b && IsBlank(t[e - 1])) --e;
}

// Whether the line is a section line; its trimmed name in [nb, ne).
bool SectionName(const std::string& t, const Line& l, size_t& nb, size_t& ne)
{
    size_t b = l.begin;
    while (b < l.end && IsBlank(t[b])) ++b;
    if (b >= l.end || t[b] != '[') return false;
    const void* close = std::memchr(t.data() + b + 1, ']', l.end - b - 1);
    if (!close) return false;
    nb = b + 1;
    ne = static_cast<size_t>(static_cast<const char*>(close) - t.data());
    Trim(t, nb, ne);
    return true;
}

// A key line's trimmed name in [nb, ne) and where its '=' stands (l.end without one). Blank
// lines have no name.
bool KeyName(const std::string& t, const Line& l, size_t& nb, size_t& ne, size_t& eq)
{
    const void* p = std::memchr(t.data() + l.begin, '=', l.end - l.begin);
    eq = p ? static_cast<size_t>(static_cast<const char*>(p) - t.data()) : l.end;
    nb = l.begin;
    ne = eq;
    Trim(t, nb, ne);
    return nb < ne || p;
}

struct Found {
    long section = -1;       // the section line, -1 when the section is not there
    long sectionEnd = -1;    // the first line past the section
    long key = -1;           // the key's line
    long lastKey = -1;       // the section's last key line
    long commented = -1;     // the key's commented-out line
    size_t eq = 0;
};

// Whether the line is ";key=" (blanks allowed around each part) for this key.
bool IsCommentedKey(const std::string& t, const Line& l, const char* key)
{
    size_t b = l.begin;
    while (b < l.end && IsBlank(t[b])) ++b;
    if (b >= l.end || t[b] != ';') return false;
    const void* p = std::memchr(t.data() + b, '=', l.end - b);
    if (!p) return false;
    size_t nb = b + 1, ne = static_cast<size_t>(static_cast<const char*>(p) - t.data());
    Trim(t, nb, ne);
    return SameName(t.data() + nb, ne - nb, key);
}

Found Find(const std::string& t, const std::vector<Line>& lines, const char* section, const char* key)
{
    Found f;
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t nb, ne, eq;
        if (SectionName(t, lines[i], nb, ne)) {
            if (f.section >= 0) {
                f.sectionEnd = static_cast<long>(i);
                return f;
            }
            if (SameName(t.data() + nb, ne - nb, section)) f.section = static_cast<long>(i);
            continue;
        }
        if (f.section < 0 || !KeyName(t, lines[i], nb, ne, eq)) continue;
        if (f.key < 0 && SameName(t.data() + nb, ne - nb, key)) {
            f.key = static_cast<long>(i);
            f.eq = eq;
        }
        if (t[nb] != ';' && t[nb] != '#') f.lastKey = static_cast<long>(i);
        if (f.commented < 0 && IsCommentedKey(t, lines[i], key)) f.commented = static_cast<long>(i);
    }
    if (f.section >= 0) f.sectionEnd = static_cast<long>(lines.size());
    return f;
}

bool HasAny(const char* s, const char* chars)
{
    return std::strpbrk(s, chars) != nullptr;
}

// The line end a new line takes after `l`: its own, else the text's first, else CRLF.
std::string LineEndAfter(const std::string& t, const std::vector<Line>& lines, long l)
{
    if (l >= 0 && lines[l].next > lines[l].end) return t.substr(lines[l].end, lines[l].next - lines[l].end);
    for (const Line& x : lines)
        if (x.next > x.end) return t.substr(x.end, x.next - x.end);
    return "\r\n";
}

// Where the value's trailing comment starts (the blanks before its ';'), or e without one.
size_t CommentStart(const std::string& t, size_t b, size_t e)
{
    for (size_t i = b; i < e; ++i) {
        if (t[i] != ';' || (i > b && !IsBlank(t[i - 1]))) continue;
        while (i > b && IsBlank(t[i - 1])) --i;
        return i;
    }
    return e;
}

}  // namespace

bool ReadIniText(const std::string& text, const char* section, const char* key, std::string& value)
{
    const size_t from = text.compare(0, 3, kBom) == 0 ? 3 : 0;
    const std::vector<Line> lines = SplitLines(text, from);
    const Found f = Find(text, lines, section, key);
    if (f.key < 0) return false;
    size_t b = f.eq < lines[f.key].end ? f.eq + 1 : lines[f.key].end, e = lines[f.key].end;
    Trim(text, b, e);
    value.assign(text, b, e - b);
    return true;
}

IniEdit EditIniText(const std::string& in, const char* section, const char* key, const char* value,
                    std::string& out)
{
    if (!section || !key || !value || !*section || !*key) return IniEdit::Refused;
    if (HasAny(section, "\r\n]") || HasAny(key, "\r\n=") || HasAny(value, "\r\n")) return IniEdit::Refused;
    // A name with blanks at its ends cannot be read back as written.
    if (IsBlank(section[0]) || IsBlank(section[std::strlen(section) - 1]) || IsBlank(key[0]) ||
        IsBlank(key[std::strlen(key) - 1]))
        return IniEdit::Refused;

    const size_t from = in.compare(0, 3, kBom) == 0 ? 3 : 0;
    const std::vector<Line> lines = SplitLines(in, from);
    const Found f = Find(in, lines, section, key);

    if (f.key >= 0) {
        const Line& l = lines[f.key];
        size_t vb, ve;
        if (f.eq < l.end) {
            vb = f.eq + 1;
            while (vb < l.end && IsBlank(in[vb])) ++vb;
            ve = CommentStart(in, vb, l.end);
        } else {
            // A bare name: the '=' and the value go after it, before any blanks that end the line.
            vb = ve = l.end;
            while (vb > l.begin && IsBlank(in[vb - 1])) --vb;
            ve = vb;
        }
        size_t tb = vb, te = ve;
        Trim(in, tb, te);
        if (f.eq < l.end && in.compare(tb, te - tb, value) == 0 && te - tb == std::strlen(value))
            return IniEdit::Unchanged;
        out.assign(in, 0, vb);
        if (f.eq >= l.end) out += '=';
        out += value;
        out.append(in, ve, std::string::npos);
        return IniEdit::Changed;
    }

    const std::string entry = std::string(key) + "=" + value;
    if (f.section >= 0) {
        const long after = f.commented >= 0 ? f.commented : f.lastKey >= 0 ? f.lastKey : f.section;
        const Line& l = lines[after];
        const std::string eol = LineEndAfter(in, lines, after);
        out.assign(in, 0, l.end);
        if (l.next > l.end) {
            out.append(in, l.end, l.next - l.end);
            out += entry + eol;
            out.append(in, l.next, std::string::npos);
        } else {
            out += eol + entry;
        }
        return IniEdit::Changed;
    }

    const std::string eol = LineEndAfter(in, lines, lines.empty() ? -1 : static_cast<long>(lines.size()) - 1);
    out = in;
    if (!lines.empty()) {
        if (lines.back().next == lines.back().end) out += eol;
        out += eol;
    }
    out += "[" + std::string(section) + "]" + eol + entry + eol;
    return IniEdit::Changed;
}

IniEncoding IniEncodingOf(const std::string& bytes)
{
    if (bytes.compare(0, 3, kBom) == 0) return IniEncoding::Utf8;
    if (bytes.compare(0, 2, "\xFF\xFE") == 0) return IniEncoding::Utf16Le;
    if (bytes.compare(0, 2, "\xFE\xFF") == 0) return IniEncoding::Utf16Be;
    if (bytes.find('\0') != std::string::npos) return IniEncoding::NotText;
    return IniEncoding::Narrow;
}

int32_t ParseProfileInt(const char* text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p && *p <= ' ') ++p;
    bool minus = false;
    if (*p == '+' || *p == '-') minus = *p++ == '-';
    uint32_t base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
        base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
        p += 2;
    }
    uint32_t total = 0;
    for (;; ++p) {
        uint32_t digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (*p >= 'a' && *p <= 'z') digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'Z') digit = *p - 'A' + 10;
        else break;
        if (digit >= base) break;
        total = total * base + digit;
    }
    return static_cast<int32_t>(minus ? 0u - total : total);
}

IniView::IniView(const std::string& text)
{
    const size_t from = text.compare(0, 3, kBom) == 0 ? 3 : 0;
    for (const Line& l : SplitLines(text, from)) {
        size_t nb, ne, eq;
        if (SectionName(text, l, nb, ne)) {
            sections_.push_back({text.substr(nb, ne - nb), {}, false});
            continue;
        }
        if (sections_.empty() || !KeyName(text, l, nb, ne, eq)) continue;
        Section& s = sections_.back();
        Entry e{text.substr(nb, ne - nb), {}, eq < l.end};
        if (e.valued) {
            size_t vb = eq + 1, ve = l.end;
            Trim(text, vb, ve);
            e.value.assign(text, vb, ve - vb);
        }
        // A line of '=' and a value has no name, but it is no comment either.
        if (nb == ne || (text[nb] != ';' && text[nb] != '#')) s.setsKey = true;
        s.entries.push_back(std::move(e));
    }
}

const IniView::Section* IniView::FindSection(const char* name) const
{
    for (const Section& s : sections_)
        if (SameName(s.name.data(), s.name.size(), name)) return &s;
    return nullptr;
}

bool IniView::Find(const char* section, const char* key, std::string& value) const
{
    const Section* s = FindSection(section);
    if (!s) return false;
    for (const Entry& e : s->entries) {
        if (!SameName(e.name.data(), e.name.size(), key)) continue;
        if (!e.valued) return false;
        value = e.value;
        return true;
    }
    return false;
}

bool IniView::Has(const char* section, const char* key) const
{
    std::string value;
    return Find(section, key, value);
}

void IniView::Text(const char* section, const char* key, const char* def, char* out, size_t size) const
{
    if (!out || size == 0) return;
    std::string found;
    if (!Find(section, key, found)) {
        found = def ? def : "";
        while (found.size() > 1 && found.back() == ' ') found.pop_back();
    }
    const char* v = found.c_str();
    size_t n = std::strlen(v);
    const bool quoted = (v[0] == '\'' || v[0] == '"') && n >= 2 && v[n - 1] == v[0];
    if (quoted) ++v, --n;
    const size_t kept = n < size - 1 ? n : size - 1;
    std::memcpy(out, v, kept);
    out[kept] = '\0';
    if (quoted && size >= n && kept > 0) out[kept - 1] = '\0';
}

int32_t IniView::Int(const char* section, const char* key, int32_t def) const
{
    char text[30];
    Text(section, key, "", text, sizeof text);
    return text[0] ? ParseProfileInt(text) : def;
}

bool IniView::HasSection(const char* name) const
{
    size_t listed = 0;
    for (const Section& s : sections_) {
        if (s.name.empty()) continue;
        listed += s.name.size() + 1;
        if (listed >= 2047) return false;
        if (SameName(s.name.data(), s.name.size(), name)) return true;
    }
    return false;
}

bool IniView::SetsAnyKey() const
{
    for (const Section& s : sections_)
        if (s.setsKey) return true;
    return false;
}
