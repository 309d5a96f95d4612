// The launcher's traffic groups, where its library keeps them: ten group entries of 12 bytes at
// +0x572720 from the module's base (+0 the group's first 80-byte model record, +4 the end), each
// record with the model's name at +4 and its per-model maximum at +0x48; and two of the library's
// reads of them, at +0x155790 (mov eax, [esi]; cmp eax, [esi+48h]) and +0x155830 (mov ecx,
// [esi+48h]; cmp ebx, ecx), whose bytes say which launcher build this is. The other launcher
// build (Hacks_nowpm.dll) keeps its groups elsewhere: neither read stands at those places.
// At unload the maxima are recorded ("groups": each group's maxima, comma-separated).
#include <cstdio>
#include <cstring>
#include <string>

#include "hacks.h"

namespace {

constexpr uint32_t kGroupLoad = 0x155790, kGroupMax = 0x155830, kGroups = 0x572720;
constexpr uint32_t kRecord = 80, kRecordName = 4, kRecordMax = 0x48;
constexpr int kGroupCount = 10;

// The library's image up to beyond the group table: zeroed memory the layout is written into.
alignas(4096) uint8_t g_image[0x580000];

struct Model {
    const char* name;
    int32_t max;
};
// 0: three models of one car each; 1: two of six; 2: one above 64, which no tick may touch;
// 3: a span that is no whole number of records; 4: one model with a long name.
const Model kGroup0[] = {{"taxi", 1}, {"van", 1}, {"sedan", 1}};
const Model kGroup1[] = {{"bus", 6}, {"truck", 6}};
const Model kGroup2[] = {{"tank", 65}, {"jeep", 1}};
const Model kGroup4[] = {{"averyverylongcarname", 2}};

uint8_t* At(uint32_t offset)
{
    const auto base = reinterpret_cast<uintptr_t>(Self());
    const auto begin = reinterpret_cast<uintptr_t>(g_image);
    const uintptr_t at = base + offset;
    if (at < begin || at + 16 > begin + sizeof g_image) return nullptr;
    return reinterpret_cast<uint8_t*>(at);
}

uint32_t* Entry(int group)
{
    return reinterpret_cast<uint32_t*>(At(kGroups + 12u * static_cast<uint32_t>(group)));
}

// The group's records, in the part of the image below the table.
[[maybe_unused]] void Lay(int group, const Model* models, int count, uint32_t extra)
{
    uint8_t* records = At(0x400000u + 0x1000u * static_cast<uint32_t>(group));
    uint32_t* entry = Entry(group);
    if (!records || !entry) return;
    for (int i = 0; i < count; ++i) {
        uint8_t* r = records + kRecord * static_cast<uint32_t>(i);
        strncpy(reinterpret_cast<char*>(r + kRecordName), models[i].name, 63);
        memcpy(r + kRecordMax, &models[i].max, 4);
    }
    entry[0] = reinterpret_cast<uint32_t>(records);
    entry[1] = reinterpret_cast<uint32_t>(records) + kRecord * static_cast<uint32_t>(count) + extra;
}

}  // namespace

void LayTrafficGroups()
{
#ifndef HACKS_NO_WRITE_PROCESS_MEMORY
    static const uint8_t load[5] = {0x8B, 0x06, 0x3B, 0x46, 0x48};
    static const uint8_t max[5] = {0x8B, 0x4E, 0x48, 0x3B, 0xD9};
    uint8_t* a = At(kGroupLoad);
    uint8_t* b = At(kGroupMax);
    if (!a || !b || !Entry(kGroupCount - 1)) {
        Record("groups_layout ok=0");
        return;
    }
    memcpy(a, load, sizeof load);
    memcpy(b, max, sizeof max);
    Lay(0, kGroup0, 3, 0);
    Lay(1, kGroup1, 2, 0);
    Lay(2, kGroup2, 2, 0);
    Lay(3, kGroup0, 1, 20);
    Lay(4, kGroup4, 1, 0);
    Record("groups_layout ok=1");
#endif
}

void ReportTrafficGroups()
{
#ifndef HACKS_NO_WRITE_PROCESS_MEMORY
    std::string line = "groups";
    for (int g = 0; g < kGroupCount; ++g) {
        const uint32_t* e = Entry(g);
        if (!e || !e[0]) continue;
        line += " g" + std::to_string(g) + "=";
        for (uint32_t r = e[0], i = 0; r + kRecord <= e[1]; r += kRecord, ++i) {
            int32_t m;
            memcpy(&m, reinterpret_cast<const void*>(r + kRecordMax), 4);
            line += (i ? "," : "") + std::to_string(m);
        }
    }
    Record("%s", line.c_str());
#endif
}
