#pragma once
// What the settings tests of both builds share: the keys as the file format defines them with
// their rules read into data, files that write every ruled key around its bounds with what
// the rules say they read as, and a comparison of two records that names the keys that differ.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/settings_schema.h"
#include "documented_rules.h"

namespace settings_support {

struct DocumentedKey {
    const char* section;
    const char* key;
    const char* kind;
    const char* def;
    const char* rule;

    std::string Id() const { return std::string(section) + "." + key; }
    bool IsReal() const { return !strcmp(kind, "real"); }
    bool IsNumber() const { return IsReal() || !strcmp(kind, "integer"); }
    // The default of a number; 0 for "(absent)".
    double Default() const { return strtod(def, nullptr); }
};

#define DOCUMENTED_KEY(section, key, kind, def, rule) DocumentedKey{section, key, kind, def, rule},
inline constexpr DocumentedKey kDocumentedKeys[] = {
#include "documented_keys.inc"
};
#undef DOCUMENTED_KEY

inline const DocumentedKey* FindDocumented(const char* section, const char* key)
{
    for (const auto& doc : kDocumentedKeys)
        if (!strcmp(doc.section, section) && !strcmp(doc.key, key)) return &doc;
    return nullptr;
}

// Each documented key's rule as data, in the order of kDocumentedKeys; a rule worded "as `key`"
// is that key's rule.
inline const std::vector<DocumentedRule>& DocumentedRules()
{
    static const std::vector<DocumentedRule> rules = [] {
        std::vector<DocumentedRule> out;
        for (const auto& doc : kDocumentedKeys) {
            DocumentedRule r = ReadDocumentedRule(doc.rule);
            if (!r.sameAs.empty()) {
                const DocumentedKey* other = FindDocumented(doc.section, r.sameAs.c_str());
                if (other) r = ReadDocumentedRule(other->rule);
                else r.unread.push_back("as `" + r.sameAs + "`, a key the format does not have");
            }
            out.push_back(r);
        }
        return out;
    }();
    return rules;
}

inline const DocumentedRule& RuleOf(const DocumentedKey& doc)
{
    return DocumentedRules()[static_cast<size_t>(&doc - kDocumentedKeys)];
}

// One key written at one value, and what its rule says it reads as.
struct RuleProbe {
    const DocumentedKey* doc;
    std::string written;
    double expected;
};

struct ProbeFile {
    std::string ini;
    std::vector<RuleProbe> probes;
};

// Files that write every stored number with a rule at the values around its bounds
// (DocumentedProbes), one value per key and file, until every key has been written at each of
// its values; the expected values come from the documented rules alone.
inline std::vector<ProbeFile> RuleProbeFiles()
{
    struct Probed {
        const DocumentedKey* doc;
        std::vector<double> values;
    };
    std::vector<Probed> keys;
    size_t rounds = 0;
    for (const auto& doc : kDocumentedKeys) {
        const DocumentedRule& r = RuleOf(doc);
        if (!doc.IsNumber() || !r.HasValueRule() || r.read != DocRead::Stored) continue;
        keys.push_back({&doc, DocumentedProbes(r, doc.Default(), doc.IsReal())});
        rounds = std::max(rounds, keys.back().values.size());
    }
    std::vector<ProbeFile> files;
    for (size_t round = 0; round < rounds; ++round) {
        ProbeFile file;
        std::map<std::string, std::string> sections;
        std::map<std::string, double> read;  // what this file's keys read as, for rules that name them
        auto valueOf = [&](const char* section, const std::string& key) {
            auto it = read.find(std::string(section) + "." + key);
            if (it != read.end()) return it->second;
            const DocumentedKey* other = FindDocumented(section, key.c_str());
            return other ? other->Default() : 0.0;
        };
        for (const Probed& k : keys) {
            const DocumentedKey& doc = *k.doc;
            const DocumentedRule& r = RuleOf(doc);
            double v = k.values[round % k.values.size()];
            char text[64];
            if (doc.IsReal()) snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(v)));
            else snprintf(text, sizeof text, "%.0f", v);
            if (r.fallback && r.negativeIsAbsent && v < 0 && r.hasAbsentGives) v = r.absentGives;
            double expected;
            if (doc.IsReal()) {
                expected = DocumentedValue<float>(r, static_cast<float>(v),
                                                  static_cast<float>(r.boundKey.empty() ? 0 : valueOf(doc.section, r.boundKey)));
            } else {
                expected = DocumentedValue<int32_t>(r, static_cast<int32_t>(v),
                                                    static_cast<int32_t>(r.boundKey.empty() ? 0 : valueOf(doc.section, r.boundKey)));
            }
            if (r.forced && valueOf(doc.section, r.forcedBy.key) == r.forcedBy.when) expected = r.forcedBy.to;
            read[doc.Id()] = expected;
            sections[doc.section] += std::string(doc.key) + "=" + text + "\n";
            file.probes.push_back({&doc, text, expected});
        }
        for (const auto& [name, lines] : sections) file.ini += "[" + name + "]\n" + lines;
        files.push_back(std::move(file));
    }
    return files;
}

// The stored keys (and derived fields) on which two records differ, as "section.key".
inline std::vector<std::string> DifferingKeys(const Settings& a, const Settings& b)
{
    std::vector<std::string> out;
    size_t n = 0;
    const KeyRow* rows = KeyTable(&n);
    for (size_t i = 0; i < n; ++i) {
        const KeyRow& row = rows[i];
        if (!IsStored(row)) continue;
        bool same = true;
        if (row.kind == KeyKind::Text) {
            same = !strcmp(StoredText(a, row), StoredText(b, row));
        } else if (row.kind == KeyKind::Points) {
            const auto& pa = *reinterpret_cast<const PointSet*>(reinterpret_cast<const char*>(&a) + row.offset);
            const auto& pb = *reinterpret_cast<const PointSet*>(reinterpret_cast<const char*>(&b) + row.offset);
            same = pa.parsed == pb.parsed && !memcmp(pa.v, pb.v, sizeof pa.v);
        } else {
            same = StoredNumber(a, row) == StoredNumber(b, row);
        }
        if (!same) out.push_back(std::string(row.section) + "." + row.key);
    }
    if (a.art_mask != b.art_mask) out.push_back("art_mask");
    if (a.residency_as_written != b.residency_as_written) out.push_back("residency_as_written");
    if (a.draw_gate_as_written != b.draw_gate_as_written) out.push_back("draw_gate_as_written");
    if (a.autosave_on_mission_complete != b.autosave_on_mission_complete) out.push_back("autosave_on_mission_complete");
    return out;
}

}  // namespace settings_support
