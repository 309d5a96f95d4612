#include "core/settings_reference.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string Key(const char* key)
{
    return std::string("`") + key + "`";
}

// "`a`", "`a` and `b`", "`a`, `b` and `c`".
std::string KeyList(const std::vector<const char*>& keys)
{
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) out += i + 1 == keys.size() ? " and " : ", ";
        out += Key(keys[i]);
    }
    return out;
}

std::string KindText(const Rule& r)
{
    const std::string a = NumberText(r.a), b = NumberText(r.b), c = NumberText(r.c), d = NumberText(r.d);
    switch (r.kind) {
    case RuleKind::None:
        return "";
    case RuleKind::Clamp:
        return "clamped to " + a + ".." + b;
    case RuleKind::ClampToRest:
        return "clamped to " + a + "..(" + b + " - " + Key(r.rest) + ")";
    case RuleKind::OutsideGives:
        return "outside " + a + ".." + b + " gives " + c;
    case RuleKind::OutsideOpenGives:
        return "outside " + a + " < value < " + b + " gives " + c;
    case RuleKind::InsideOpenGives:
        return "a value between " + a + " and " + b + " (exclusive) becomes " + c;
    case RuleKind::KeepElse:
        return a + " stays " + a + ", anything else becomes " + b;
    case RuleKind::AtMost:
        return "at most " + a;
    case RuleKind::NotZeroGivesOne:
        return "not 0 gives 1";
    case RuleKind::BelowGives:
        return "below " + a + " gives " + c;
    case RuleKind::BelowAboveGives:
        return "above " + b + " gives " + d + "; below " + a + " gives " + c;
    case RuleKind::SnapDown: {
        std::vector<std::string> steps;
        for (uint8_t i = 0; i < r.stepCount; ++i) steps.push_back(NumberText(r.steps[i]));
        std::string list;
        for (size_t i = 0; i < steps.size(); ++i) list += (i ? ", " : "") + steps[i];
        return "below " + a + " gives " + c + "; else the largest of " + list + " not above the value";
    }
    case RuleKind::ZeroOrClamp:
        return "0, or clamped to " + a + ".." + b;
    case RuleKind::ClampAboveZero:
        return "above 0: clamped to " + a + ".." + b + "; else 0";
    }
    return "";
}

std::string RoundingText(const Rule& r)
{
    if (r.round == Rounding::None) return "";
    return std::string(", then rounded ") + (r.round == Rounding::Up ? "up" : "down") + " to a multiple of " +
           NumberText(r.multiple);
}

// The keys that this one forces, as "1 forces `a` and `b` to 1", one phrase per outcome.
std::string ForcesText(const KeyRow& row)
{
    size_t n = 0;
    const KeyRow* rows = KeyTable(&n);
    std::string out;
    std::vector<std::pair<int32_t, int32_t>> done;
    for (size_t i = 0; i < n; ++i) {
        const Rule& r = rows[i].rule;
        if (!r.forceKey || strcmp(rows[i].section, row.section) || strcmp(r.forceKey, row.key)) continue;
        std::pair<int32_t, int32_t> outcome{r.forceWhen, r.forcedTo};
        bool seen = false;
        for (const auto& p : done) seen = seen || p == outcome;
        if (seen) continue;
        done.push_back(outcome);
        std::vector<const char*> forced;
        for (size_t j = i; j < n; ++j) {
            const Rule& q = rows[j].rule;
            if (q.forceKey && !strcmp(rows[j].section, row.section) && !strcmp(q.forceKey, row.key) &&
                q.forceWhen == outcome.first && q.forcedTo == outcome.second)
                forced.push_back(rows[j].key);
        }
        if (!out.empty()) out += "; ";
        out += NumberText(outcome.first) + " forces " + KeyList(forced) + " to " + NumberText(outcome.second);
    }
    return out;
}

void Join(std::string& out, const std::string& part)
{
    if (part.empty()) return;
    if (!out.empty()) out += "; ";
    out += part;
}

std::string Cell(std::string text)
{
    std::string out;
    for (char ch : text) {
        if (ch == '|') out += '\\';
        out += ch;
    }
    return out;
}

bool SameSection(const KeyRow& a, const KeyRow& b)
{
    return !strcmp(a.section, b.section);
}

}  // namespace

std::string NumberText(double v)
{
    char text[64];
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        snprintf(text, sizeof text, "%.0f", v == 0 ? 0.0 : v);
        return text;
    }
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(text, sizeof text, "%.*g", precision, v);
        if (strtod(text, nullptr) == v) break;
    }
    return text;
}

std::string KindName(const KeyRow& row)
{
    switch (row.kind) {
    case KeyKind::Flag:
        return "flag";
    case KeyKind::Int:
        return "integer";
    case KeyKind::Real:
        return "real";
    case KeyKind::Text:
        return row.size ? "text " + std::to_string(row.size) : "text";
    case KeyKind::Points:
        return "five reals";
    case KeyKind::Mode:
        return "text, stored as 0, 1 or 2";
    case KeyKind::ArtBit:
        return "switch, bit " + std::to_string(row.bit) + " of the art mask";
    }
    return "";
}

std::string DefaultText(const KeyRow& row)
{
    if (row.defAbsent) return "(absent)";
    switch (row.kind) {
    case KeyKind::Text:
    case KeyKind::Points:
    case KeyKind::Mode:
        return row.defText[0] ? row.defText : "(empty)";
    default:
        return NumberText(row.def);
    }
}

std::string RuleText(const KeyRow& row)
{
    std::string out;
    if (row.read == KeyRead::AtUse) Join(out, "read at use, not stored");
    if (row.read == KeyRead::ByTies) Join(out, row.defAbsent ? "legacy, not stored" : "not stored");
    std::string kind = KindText(row.rule);
    if (!kind.empty()) {
        kind += RoundingText(row.rule);
        if (row.rule.lastStep) kind += " as the reader's last step";
    }
    Join(out, kind);
    if (row.rule.forceKey) {
        Join(out, "forced to " + NumberText(row.rule.forcedTo) + " when " + Key(row.rule.forceKey) + " is " +
                      NumberText(row.rule.forceWhen));
    }
    Join(out, ForcesText(row));
    if (row.kind == KeyKind::Points) Join(out, "five numbers separated by blanks; used only when all five are read and finite");
    if (row.kind == KeyKind::Text && row.cut == TextCut::HashOnly) Join(out, "cut at the first \"#\" only; blanks kept");
    if (row.kind == KeyKind::Text && row.cut == TextCut::AtBlank) Join(out, "cut at the first \";\", blank or tab");
    Join(out, row.note);
    return out;
}

std::string SettingsReferenceMarkdown()
{
    size_t n = 0;
    const KeyRow* rows = KeyTable(&n);
    std::string md =
        "# veltra.ini settings reference\n"
        "\n"
        "<!-- Generated from core/settings_keys.inc by veltra_settings_reference (native build);\n"
        "     do not edit by hand. A native test fails when this file differs from what the table gives. -->\n"
        "\n"
        "`veltra.ini` lies beside `binkw32.dll`, or in its `Veltra` sub-folder when that folder exists.\n"
        "It is read once at start-up; the in-game menu writes changed keys back. A missing file or key\n"
        "gives the default. `dist/veltra.ini` holds every key below, commented out at its default.\n"
        "\n"
        "How values are read:\n"
        "\n"
        "- flag: 0 or 1; any value other than 0 reads as 1, a word reads as 0.\n"
        "- integer: a whole number; text after the number is ignored, a word reads as 0; then the rule.\n"
        "- real: a decimal number; an empty value gives the default, a word reads as 0, `nan` and\n"
        "  `inf` give the default; then the rule.\n"
        "- text N: at most N - 1 characters; cut at the first `;` or `#` (an inline comment) and\n"
        "  trailing blanks and tabs removed, unless the rule says otherwise.\n"
        "- five reals: five numbers separated by blanks, used only when all five are read.\n"
        "- switch: the `[art]` switches, each read as an integer; any value other than 0 sets its bit.\n"
        "- The rule is applied after reading; \"forced\" keys are settled after every key is read.\n"
        "  Keys marked \"not stored\" are read from the file by their feature when it needs them.\n"
        "\n"
        "Read by: 1 core and user interface, 2 fixed-step simulation, 3 world streaming and limits,\n"
        "4 traffic and pedestrians, 5 rendering, 6 gameplay and restored content, 7 diagnostics;\n"
        "menu: the in-game menu also reads the key from the record.\n";
    for (size_t i = 0; i < n; ++i) {
        const KeyRow& row = rows[i];
        if (i == 0 || !SameSection(row, rows[i - 1])) {
            size_t count = 0;
            for (size_t j = i; j < n && SameSection(rows[j], row); ++j) ++count;
            md += "\n## [" + std::string(row.section) + "] (" + std::to_string(count) + (count == 1 ? " key)\n\n" : " keys)\n\n");
            md += "| key | kind | default | rule | read by |\n|---|---|---|---|---|\n";
        }
        std::string def = DefaultText(row);
        if (def != "(empty)" && def != "(absent)") def = "`" + def + "`";
        md += "| " + Key(row.key) + " | " + KindName(row) + " | " + Cell(def) + " | " + Cell(RuleText(row)) + " | " +
              row.readers + " |\n";
    }
    return md;
}

std::string SettingsIniTemplate()
{
    size_t n = 0;
    const KeyRow* rows = KeyTable(&n);
    std::string ini =
        "; veltra.ini: every setting of Veltra at its default, each key commented out.\n"
        ";\n"
        "; Placed beside binkw32.dll (or in its Veltra sub-folder) as it stands, this file changes\n"
        "; nothing. To change a setting, remove the ';' in front of its key and edit the value.\n"
        "; Keys may stand in any order within their section; a key written twice counts once, the\n"
        "; first time. The line above each key gives its default, its kind and what is done with\n"
        "; the value:\n"
        ";   flag: 0 or 1, any value other than 0 reads as 1, a word as 0;\n"
        ";   integer: a whole number, a word reads as 0;\n"
        ";   real: a decimal number, empty gives the default, a word reads as 0;\n"
        ";   text N: at most N - 1 characters, cut at the first ';' or '#' unless its line says\n"
        ";   otherwise; five reals: five numbers separated by blanks.\n"
        "; Generated from the key table; do not edit by hand.\n";
    for (size_t i = 0; i < n; ++i) {
        const KeyRow& row = rows[i];
        if (i == 0 || !SameSection(row, rows[i - 1])) ini += "\n[" + std::string(row.section) + "]\n";
        std::string comment = "; default " + DefaultText(row) + " (" + KindName(row) + ")";
        std::string rule = RuleText(row);
        if (!rule.empty()) comment += ": " + rule;
        std::string value = DefaultText(row);
        if (value == "(empty)" || value == "(absent)") value.clear();
        ini += comment + "\n;" + row.key + "=" + value + "\n";
    }
    return ini;
}
