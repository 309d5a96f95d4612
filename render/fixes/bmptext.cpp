// Front-end text patches. Each is a group of host sites written through ApplySites: every site
// compared first, and a write that fails part-way puts back what was written, so the host's
// code is never left half changed (an outline loop half rewritten would read floats as
// integers with its counter unset).
#include "render/fixes/bmptext.h"

#include <windows.h>

#include <cstring>

#include "core/data_files.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/sites.h"
#include "render/fixes/bmptext_core.h"

extern "C" {
void BmpTextWidthEax();
void BmpTextWidthEcx();
void OutlineOffset();
uintptr_t __cdecl BmpTextWidthRecord(uintptr_t image);
float g_outlineCos[kOutlineCopies];
float g_outlineSin[kOutlineCopies];
}

namespace {

// ---- HD bitmap-text spacing: FeSprite's bitmap text loads the sprite image from +0xC4 of the
// text object (ESI) and advances by its width (+0x28). Each load becomes a call that hands the
// host a width record in its place.
struct WidthSite {
    uintptr_t address;
    uint8_t expected[13];
    size_t length;
    void (*function)();
};
const WidthSite kWidthSites[] = {
    // mov eax, [esi+0C4h]; movsx edx, word ptr [ecx+6]; mov eax, [eax+28h]
    {0x53D97C, {0x8B, 0x86, 0xC4, 0x00, 0x00, 0x00, 0x0F, 0xBF, 0x51, 0x06, 0x8B, 0x40, 0x28}, 13, BmpTextWidthEax},
    // mov ecx, [esi+0C4h]; mov eax, [ecx+28h]
    {0x53DA9F, {0x8B, 0x8E, 0xC4, 0x00, 0x00, 0x00, 0x8B, 0x41, 0x28}, 9, BmpTextWidthEcx},
    // mov eax, [esi+0C4h]; test eax, eax; jz +14h; mov eax, [eax+28h]
    {0x53DBB3, {0x8B, 0x86, 0xC4, 0x00, 0x00, 0x00, 0x85, 0xC0, 0x74, 0x14, 0x8B, 0x40, 0x28}, 13, BmpTextWidthEax},
};
constexpr size_t kWidthSiteCount = sizeof kWidthSites / sizeof kWidthSites[0];
constexpr size_t kWidthLoadLength = 6;

uint32_t g_widthValue;  // the record the host reads as +0x28 of an image
unsigned long g_widthReads, g_widthsScaled;

// ---- Even text outlines: FeText::Display's two loops over the diagonal offsets -1 and +1
// become one loop of 16 copies round a circle.
constexpr uintptr_t kOutlineLoopStart = 0x53FDC9;
// or ebp, -1; mov [esp+18h], ebp; or ebx, -1; mov [esp+14h], ebx; test ebp, ebp; jz;
// test ebx, ebx; jz
constexpr uint8_t kOutlineStartBytes[22] = {0x83, 0xCD, 0xFF, 0x89, 0x6C, 0x24, 0x18, 0x83, 0xCB, 0xFF, 0x89,
                                            0x5C, 0x24, 0x14, 0x85, 0xED, 0x74, 0x5A, 0x85, 0xDB, 0x74, 0x56};
constexpr uint8_t kOutlineLoadYBytes[4] = {0xDB, 0x44, 0x24, 0x14};  // fild dword ptr [esp+14h]
constexpr uint8_t kOutlineLoadY[4] = {0xD9, 0x44, 0x24, 0x14};       // fld dword ptr [esp+14h]
constexpr uint8_t kOutlineLoadXBytes[4] = {0xDB, 0x44, 0x24, 0x24};  // fild dword ptr [esp+24h]
constexpr uint8_t kOutlineLoadX[4] = {0xD9, 0x44, 0x24, 0x24};       // fld dword ptr [esp+24h]
// inc ebx; cmp ebx, 2; mov [esp+14h], ebx; jl; inc ebp; cmp ebp, 2; mov [esp+18h], ebp; jl
constexpr uint8_t kOutlineEndBytes[20] = {0x43, 0x83, 0xFB, 0x02, 0x89, 0x5C, 0x24, 0x14, 0x7C, 0x98,
                                          0x45, 0x83, 0xFD, 0x02, 0x89, 0x6C, 0x24, 0x18, 0x7C, 0x87};
// inc ebp; cmp ebp, 16; jl back to the call at the loop's top
constexpr uint8_t kOutlineEnd[20] = {0x45, 0x83, 0xFD, 0x10, 0x7C, 0x90, 0x90, 0x90, 0x90, 0x90,
                                     0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
constexpr uintptr_t kOutlineCallReturn = 0x53FDD0;

// ---- The bonus game's countdown font: push 0; push 0xEE93 (its size); push its address.
constexpr uintptr_t kCountdownLoad = 0x512664;
constexpr uint8_t kCountdownLoadBytes[10] = {0x6A, 0x00, 0x68, 0x93, 0xEE, 0x00, 0x00, 0x68, 0x90, 0x1B};
constexpr size_t kCountdownLoadSpan = 14;
constexpr size_t kCountdownSizeAt = 3;     // 0x512667
constexpr size_t kCountdownAddressAt = 8;  // 0x51266C
constexpr int kCountdownScale = 8;

}  // namespace

// The width loads' replacements, called from the sites with the bitmap-text object in ESI:
// every register but the one loaded, and the flags, kept.
extern "C" __attribute__((naked)) void BmpTextWidthEax()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "push ecx\n"
            "push edx\n"
            "push dword ptr [esi+0xC4]\n"
            "cld\n"
            "call _BmpTextWidthRecord\n"
            "add esp, 4\n"
            "pop edx\n"
            "pop ecx\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" __attribute__((naked)) void BmpTextWidthEcx()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "push eax\n"
            "push edx\n"
            "push dword ptr [esi+0xC4]\n"
            "cld\n"
            "call _BmpTextWidthRecord\n"
            "add esp, 4\n"
            "mov ecx, eax\n"
            "pop edx\n"
            "pop eax\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// Null for a null image, so that the host's own test or read behaves as before; otherwise the
// address of the width record less 0x28.
extern "C" uintptr_t __cdecl BmpTextWidthRecord(uintptr_t image)
{
    if (!image) return 0;
    uint32_t width = 0, field = 0;
    if (!TryReadDword(image + 0x28, &width) || !TryReadDword(image + 0x30, &field)) return image;
    ++g_widthReads;
    bool scaled = false;
    g_widthValue = static_cast<uint32_t>(BmpTextAdvance(static_cast<int32_t>(width), static_cast<int32_t>(field), &scaled));
    if (scaled) ++g_widthsScaled;
    return reinterpret_cast<uintptr_t>(&g_widthValue) - 0x28;
}

// Called at the top of each outline pass with the copy in EBP: its offsets into the loop's two
// variables, [esp+18h] and [esp+14h] of the loop. Every register and the flags kept.
extern "C" __attribute__((naked)) void OutlineOffset()
{
    __asm__(".intel_syntax noprefix\n"
            "push eax\n"
            "mov eax, dword ptr [_g_outlineCos + ebp*4]\n"
            "mov dword ptr [esp+0x20], eax\n"  // the loop's [esp+18h], past our return address and EAX
            "mov eax, dword ptr [_g_outlineSin + ebp*4]\n"
            "mov dword ptr [esp+0x1C], eax\n"  // the loop's [esp+14h]
            "pop eax\n"
            "ret\n"
            ".att_syntax prefix\n");
}

void InstallBmpText()
{
    static uint8_t replacements[kWidthSiteCount][13];
    HostSite sites[kWidthSiteCount];
    for (size_t i = 0; i < kWidthSiteCount; ++i) {
        const WidthSite& w = kWidthSites[i];
        memcpy(replacements[i], w.expected, w.length);
        PutRel32(replacements[i], kCallRel32, w.address, w.function);
        replacements[i][5] = 0x90;
        static_assert(kWidthLoadLength == 6, "the call and one nop replace the 6-byte load");
        sites[i] = {w.address, w.length, w.expected, replacements[i]};
    }
    const SitesOutcome outcome = ApplySites({sites, kWidthSiteCount, true});
    switch (outcome.result) {
    case SitesResult::Applied:
        Log("[bmptext] HD bitmap-text spacing installed (3 sites): characters advance by the width they draw at.");
        break;
    case SitesResult::Mismatch:
        Log("[bmptext] FeSprite bitmap-text code at %08X does not match retail - HD bitmap-text spacing NOT installed (HD "
            "digits would spread out).",
            static_cast<unsigned>(kWidthSites[outcome.site].address));
        break;
    case SitesResult::WriteFailed:
        Log("[bmptext] FeSprite bitmap-text code at %08X could not be written - HD bitmap-text spacing NOT installed, every "
            "site as it was.",
            static_cast<unsigned>(kWidthSites[outcome.site].address));
        break;
    }
}

void ReportBmpText()
{
    Log("[bmptext] %lu bitmap-text width reads, %lu of HD sprites scaled to their drawn width.", g_widthReads,
        g_widthsScaled);
}

void InstallTextOutline(bool hdFonts)
{
    if (!hdFonts) {
        Log("[textoutline] HD fonts off - text outlines left as the base game draws them.");
        return;
    }
    FillOutlineOffsets(g_outlineCos, g_outlineSin);
    static uint8_t start[sizeof kOutlineStartBytes];
    memset(start, 0x90, sizeof start);
    start[0] = 0x33;  // xor ebp, ebp
    start[1] = 0xED;
    PutRel32(start + 2, kCallRel32, kOutlineCallReturn - kRel32Bytes, &OutlineOffset);
    const HostSite sites[] = {
        {kOutlineLoopStart, sizeof start, kOutlineStartBytes, start},
        {0x53FDED, sizeof kOutlineLoadY, kOutlineLoadYBytes, kOutlineLoadY},
        {0x53FE04, sizeof kOutlineLoadX, kOutlineLoadXBytes, kOutlineLoadX},
        {0x53FE35, sizeof kOutlineEnd, kOutlineEndBytes, kOutlineEnd},
    };
    const SitesOutcome outcome = ApplySites({sites, 4, true});
    switch (outcome.result) {
    case SitesResult::Applied:
        Log("[textoutline] even text outlines installed: %d outline copies round a circle, not 4 diagonals.", kOutlineCopies);
        break;
    case SitesResult::Mismatch:
        Log("[textoutline] FeText::Display outline loop at %08X does not match retail - even text outlines NOT installed.",
            static_cast<unsigned>(sites[outcome.site].address));
        break;
    case SitesResult::WriteFailed:
        Log("[textoutline] FeText::Display outline loop at %08X could not be written - even text outlines NOT installed, "
            "the loop as it was.",
            static_cast<unsigned>(sites[outcome.site].address));
        break;
    }
}

void InstallCountdownFont(int hdFonts)
{
    if (hdFonts <= 0) {
        Log("[cdfont] HD fonts off - the bonus game countdown keeps the base game's font.");
        return;
    }
    if (!BytesEqual(kCountdownLoad, kCountdownLoadBytes, sizeof kCountdownLoadBytes)) {
        Log("[cdfont] countdown font load at %08X does not match retail - NOT installed.", static_cast<unsigned>(kCountdownLoad));
        return;
    }
    char name[64];
    snprintf(name, sizeof name, "veltra_adlibn_20_x%d.p3d", kCountdownScale);
    size_t size = 0;
    const char* source = kDataSourceNowhere;
    void* block = LoadDataBlob(name, &size, &source);
    if (!block) {
        Log("[cdfont] %s not available - the countdown keeps the base game's font.", name);
        return;
    }
    if (!IsCompleteP3d(block, size)) {
        HeapFree(GetProcessHeap(), 0, block);
        Log("[cdfont] %s is not a complete P3D file - NOT installed.", name);
        return;
    }
    uint8_t code[kCountdownLoadSpan];
    if (!SafeRead(kCountdownLoad, code, sizeof code)) return;
    const uint32_t size32 = static_cast<uint32_t>(size), address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
    memcpy(code + kCountdownSizeAt, &size32, 4);
    memcpy(code + kCountdownAddressAt, &address, 4);
    if (!WriteHostCode(kCountdownLoad, code, sizeof code)) {
        HeapFree(GetProcessHeap(), 0, block);
        Log("[cdfont] countdown font load at %08X could not be written - NOT installed.", static_cast<unsigned>(kCountdownLoad));
        return;
    }
    // The block stays: the host reads the font from it whenever it loads the countdown.
    Log("[cdfont] bonus game countdown font: %dx adlibn_20 (%lu bytes) from %s.", kCountdownScale,
        static_cast<unsigned long>(size), source);
}
