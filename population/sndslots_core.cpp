#include "population/sndslots_core.h"

#include <cstring>
#include <initializer_list>

namespace {

// A site's bytes from a list: kA, kA4 and kT are the 32-bit values A, A + 4 and T, kN is the
// byte N, every other item a byte as it stands.
enum Token : int { kA = 0x1000, kA4 = 0x1001, kT = 0x1002, kN = 0x1003 };

uint32_t Put(uint8_t* out, std::initializer_list<int> items, uint32_t array, uint32_t table, int32_t n)
{
    uint32_t at = 0;
    for (int item : items) {
        uint32_t value = 0;
        switch (item) {
        case kA: value = array; break;
        case kA4: value = array + 4; break;
        case kT: value = table; break;
        case kN: out[at++] = static_cast<uint8_t>(n); continue;
        default: out[at++] = static_cast<uint8_t>(item); continue;
        }
        memcpy(out + at, &value, 4);
        at += 4;
    }
    return at;
}

}  // namespace

int32_t SndSlotsCount(int32_t setting)
{
    if (setting <= kSndSlotsRetail) return kSndSlotsRetail;
    return setting > kSndSlotsMax ? kSndSlotsMax : setting;
}

void FillSndSlotsTable(uint32_t array, uint32_t table[kSndSlotsMax])
{
    for (int32_t i = 0; i < kSndSlotsMax; ++i) table[i] = array - 4 + kSndSlotsPlayerBytes * static_cast<uint32_t>(i);
}

void BuildSndSlotsSites(uint32_t a, uint32_t t, int32_t n, SndSlotsSite out[kSndSlotsSiteCount])
{
    memset(out, 0, sizeof(SndSlotsSite) * kSndSlotsSiteCount);
    struct Row {
        uint32_t address;
        std::initializer_list<int> retail, patched;
    };
    const Row rows[kSndSlotsSiteCount] = {
        // lea esi, [ebx+4]; mov edi, 5  ->  mov esi, A; push N; pop edi
        {0x4D5C82, {0x8D, 0x73, 0x04, 0xBF, 0x05, 0x00, 0x00, 0x00}, {0xBE, kA, 0x6A, kN, 0x5F}},
        // lea ecx, [ebp+8]; lea ebx, [ebx]  ->  mov ecx, A + 4
        {0x4D5D27, {0x8D, 0x4D, 0x08, 0x8D, 0x9B, 0x00, 0x00, 0x00, 0x00}, {0xB9, kA4, 0x90, 0x90, 0x90, 0x90}},
        // cmp eax, 5
        {0x4D5D3C, {0x83, 0xF8, 0x05}, {0x83, 0xF8, kN}},
        // imul eax, eax, 224; push ebx; push esi; lea esi, [eax+ebp]  ->  push ebx; push esi;
        // mov esi, [eax*4+T]
        {0x4D5D45,
         {0x69, 0xC0, 0xE0, 0x00, 0x00, 0x00, 0x53, 0x56, 0x8D, 0x34, 0x28},
         {0x53, 0x56, 0x8B, 0x34, 0x85, kT, 0x90, 0x90}},
        // mov esi, eax; push edi; add esi, 4; mov edi, 5  ->  push edi; mov esi, A; push N; pop edi
        {0x4D5DA1,
         {0x8B, 0xF0, 0x57, 0x83, 0xC6, 0x04, 0xBF, 0x05, 0x00, 0x00, 0x00},
         {0x57, 0xBE, kA, 0x6A, kN, 0x5F, 0x90, 0x90}},
        // mov edi, eax; add edi, 4; mov esi, 5  ->  mov edi, A; push N; pop esi
        {0x4D5E52, {0x8B, 0xF8, 0x83, 0xC7, 0x04, 0xBE, 0x05, 0x00, 0x00, 0x00}, {0xBF, kA, 0x6A, kN, 0x5E, 0x90, 0x90}},
        // mov eax, [ebp+0A4h]; test eax, eax; je 4D5EFDh; push ebx; push esi; xor esi, esi;
        // lea edx, [edi+4]  ->  push ebx; push esi; xor esi, esi; cmp [ebp+0A4h], esi;
        // je 4D5EFBh (onto the pops); mov edx, A
        {0x4D5E85,
         {0x8B, 0x85, 0xA4, 0x00, 0x00, 0x00, 0x85, 0xC0, 0x74, 0x6E, 0x53, 0x56, 0x33, 0xF6, 0x8D, 0x57, 0x04},
         {0x53, 0x56, 0x33, 0xF6, 0x39, 0xB5, 0xA4, 0x00, 0x00, 0x00, 0x74, 0x6A, 0xBA, kA}},
        // cmp esi, 5
        {0x4D5EAA, {0x83, 0xFE, 0x05}, {0x83, 0xFE, kN}},
        // cmp esi, 5
        {0x4D5EC2, {0x83, 0xFE, 0x05}, {0x83, 0xFE, kN}},
        // mov eax, esi; imul eax, eax, 224; lea ebx, [eax+edi+4]  ->  imul ebx, esi, 224; add ebx, A
        {0x4D5EB1,
         {0x8B, 0xC6, 0x69, 0xC0, 0xE0, 0x00, 0x00, 0x00, 0x8D, 0x5C, 0x38, 0x04},
         {0x69, 0xDE, 0xE0, 0x00, 0x00, 0x00, 0x81, 0xC3, kA}},
        // lea esi, [ebp+4]; mov dword ptr [esp+14h], 5  ->  mov esi, A; push N; pop dword ptr [esp+14h]
        {0x4D6058,
         {0x8D, 0x75, 0x04, 0xC7, 0x44, 0x24, 0x14, 0x05, 0x00, 0x00, 0x00},
         {0xBE, kA, 0x6A, kN, 0x8F, 0x44, 0x24, 0x14}},
    };
    for (size_t i = 0; i < kSndSlotsSiteCount; ++i) {
        out[i].address = rows[i].address;
        out[i].length = Put(out[i].retail, rows[i].retail, a, t, n);
        Put(out[i].patched, rows[i].patched, a, t, n);
    }
}
