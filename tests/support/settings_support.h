#pragma once
// What the settings tests of both builds share: the keys as the file format defines them,
// and a comparison of two records that names the keys that differ.
#include <cstring>
#include <string>
#include <vector>

#include "core/settings_schema.h"

namespace settings_support {

struct DocumentedKey {
    const char* section;
    const char* key;
    const char* kind;
    const char* def;
};

#define DOCUMENTED_KEY(section, key, kind, def) DocumentedKey{section, key, kind, def},
inline constexpr DocumentedKey kDocumentedKeys[] = {
#include "documented_keys.inc"
};
#undef DOCUMENTED_KEY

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
