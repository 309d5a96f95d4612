#include "gameplay/tutorial_wording.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/sites.h"
#include "gameplay/tutorial_wording_core.h"
#include "gameplay/tutorial_wording_frame.h"

namespace {

// ---- the front end's key map builder (from 0x438730), ESI the front end
struct Range {
    uintptr_t address;
    const uint8_t* bytes;
    size_t length;
};
// mov eax, [esi+8]; cmp eax, 3; ja ... (the mode test)
constexpr uint8_t kBuilderStart[] = {0x8B, 0x46, 0x08, 0x83, 0xF8, 0x03, 0x0F, 0x87};
// mov ecx, [esi+1Ch]; mov edx, [ecx]; push 21h; push 0; push 3Bh; call [edx+18h]: F1, Disable Tutorials
constexpr uint8_t kF1Mapping[] = {0x8B, 0x4E, 0x1C, 0x8B, 0x11, 0x6A, 0x21, 0x6A, 0x00, 0x6A, 0x3B, 0xFF, 0x52, 0x18};
// mov ecx, [esi+18h]; mov eax, [ecx]; push 1Bh; push 0; push 31h; call [eax+18h]
constexpr uint8_t kPadMapping[] = {0x8B, 0x4E, 0x18, 0x8B, 0x01, 0x6A, 0x1B, 0x6A, 0x00, 0x6A, 0x31, 0xFF, 0x50, 0x18};
// mov ecx, [esi+18h]; mov edx, [ecx]; push 1Eh; push 3; push 20h; call [edx+18h]; ret: the last
// mapping (20h, 3, 1Eh) and the builder's return
constexpr uintptr_t kLastMapping = 0x4388E8;
constexpr uint8_t kLastMappingBytes[] = {0x8B, 0x4E, 0x18, 0x8B, 0x11, 0x6A, 0x1E, 0x6A,
                                         0x03, 0x6A, 0x20, 0xFF, 0x52, 0x18, 0xC3};
const Range kKeyMapRanges[] = {
    {0x438730, kBuilderStart, sizeof kBuilderStart},
    {0x4387EC, kF1Mapping, sizeof kF1Mapping},
    {0x43886A, kPadMapping, sizeof kPadMapping},
    {kLastMapping, kLastMappingBytes, sizeof kLastMappingBytes},
};

// ---- CGuiScreenTutorial::InitIntro, ESI the screen: the tip's text looked up (0x46E570) and kept
// in EDI, then the screen's text box (+0x98) and its method table loaded
// mov edi, eax; call 46E570h; test eax, eax; jz +2; mov edi, eax; mov ecx, [esi+98h]; mov eax, [ecx]
constexpr uint8_t kIntroLookup[] = {0x8B, 0xF8, 0xE8, 0xEB, 0x04, 0xFE, 0xFF, 0x85, 0xC0, 0x74,
                                    0x02, 0x8B, 0xF8, 0x8B, 0x8E, 0x98, 0x00, 0x00, 0x00, 0x8B};
// (mov eax, [ecx]) push edi; call [eax+..]: the text handed to the box
constexpr uint8_t kIntroHandOn[] = {0x01, 0x57, 0xFF, 0x50};
constexpr uintptr_t kKeyFormat = 0x60E484;
constexpr char kKeyFormatText[] = "TUTORIAL_%03d";
constexpr uint8_t kKeyFormatPush[] = {0x84, 0xE4, 0x60, 0x00};  // the format's address, pushed at 0x48E063
constexpr uintptr_t kWordingSite = 0x48E08B;
constexpr uint8_t kWordingSiteBytes[] = {0x8B, 0x8E, 0x98, 0x00, 0x00, 0x00, 0x8B, 0x01};
const Range kWordingRanges[] = {
    {0x48E07E, kIntroLookup, sizeof kIntroLookup},
    {0x48E092, kIntroHandOn, sizeof kIntroHandOn},
    {kKeyFormat, reinterpret_cast<const uint8_t*>(kKeyFormatText), sizeof kKeyFormatText},
    {0x48E064, kKeyFormatPush, sizeof kKeyFormatPush},
};

// ---- the HUD's action prompt, ESI the HUD, EBP the "ActionButton" page
// push offset "ActionButton"; call [eax+4]; mov ebp, eax; mov [esi+...70h], ebp: the page
constexpr uint8_t kHudPage[] = {0x68, 0xAC, 0xEE, 0x60, 0x00, 0xFF, 0x50, 0x04, 0x8B, 0xE8, 0x89, 0xAE, 0x70};
// mov ecx, [ebp+4]; mov edx, [ecx+4]; mov eax, [edx+ebp+4]; lea ecx, [edx+ebp+4]; push offset
// "ActionTextButton"; call [eax+24h]; mov [esi+2ECh], eax: the prompt's text, through the page's
// virtual base
constexpr uint8_t kHudText[] = {0x8B, 0x4D, 0x04, 0x8B, 0x51, 0x04, 0x8B, 0x44, 0x2A, 0x04, 0x8D, 0x4C, 0x2A, 0x04,
                                0x68, 0x98, 0xEE, 0x60, 0x00, 0xFF, 0x50, 0x24, 0x89, 0x86, 0xEC, 0x02, 0x00, 0x00};
// push 0; push 0.1f; push 1.0f; push 600.0f: the prompt's pulse
constexpr uintptr_t kPulse = 0x481439;
constexpr uint8_t kPulseBytes[] = {0x6A, 0x00, 0x68, 0xCD, 0xCC, 0xCC, 0x3D, 0x68, 0x00,
                                   0x00, 0x80, 0x3F, 0x68, 0x00, 0x00, 0x16, 0x44};
constexpr uintptr_t kPulseFirst = 0x48143C;   // the 0.1
constexpr uintptr_t kPulseLast = 0x481446;    // the 600.0
constexpr char kActionButton[] = "ActionButton";
constexpr char kActionTextButton[] = "ActionTextButton";
constexpr uint8_t kSpriteCall = 0xFF;
constexpr uint8_t kSpriteSlot = 0x1C;
const Range kHudRanges[] = {
    {0x47FCC2, kHudText, sizeof kHudText},
    {0x47FCB2, kHudPage, sizeof kHudPage},
    {kPulse, kPulseBytes, sizeof kPulseBytes},
    {0x60EEAC, reinterpret_cast<const uint8_t*>(kActionButton), sizeof kActionButton},
    {0x60EE98, reinterpret_cast<const uint8_t*>(kActionTextButton), sizeof kActionTextButton},
    {0x48DD5D, &kSpriteCall, 1},
    {0x48DD5F, &kSpriteSlot, 1},
};
constexpr uintptr_t kHudSite = 0x47FCD8;
constexpr uint8_t kHudSiteBytes[] = {0x89, 0x86, 0xEC, 0x02, 0x00, 0x00};

// The pulse's two values of each style: the console picture's, and the PC text's (retail).
constexpr float kSpritePulse[2] = {0.25f, 500.0f};
constexpr float kTextPulse[2] = {0.1f, 600.0f};

bool RangesMatch(const Range* ranges, size_t n)
{
    bool same = true;
    for (size_t i = 0; i < n; ++i) same = same && BytesEqual(ranges[i].address, ranges[i].bytes, ranges[i].length);
    return same;
}

// One site written, all or nothing; false (its error in GetLastError) when the write failed.
bool WriteSite(uintptr_t at, const uint8_t* expected, size_t length, void (*stub)())
{
    uint8_t jump[16];
    PutRel32(jump, kJumpRel32, at, reinterpret_cast<uintptr_t>(stub));
    memset(jump + kRel32Bytes, 0x90, length - kRel32Bytes);
    const HostSite site[] = {{at, length, expected, jump}};
    return ApplySites(SiteGroup{site, 1, true}).result == SitesResult::Applied;
}

// ---- counters (the exit report reads them on another thread)
volatile LONG g_console, g_variants, g_icons, g_leftAsGame, g_hudSprite, g_hudText;

// ---- the bibles, read once, on the first tip screen (main thread)
bool g_biblesRead;
int32_t (*g_style)();  // set before the patch is written
TextBible g_pc, g_consoleBible;
uint16_t g_wording[kWordingBufferChars];

constexpr char kPcBible[] = "art\\frontend\\scrooby\\resource\\txtbible\\srr2.p3d";
constexpr char kConsoleBible[] = "art\\frontend\\scrooby2\\resource\\txtbible\\srr2.p3d";

// The file whole in a block kept for the rest of the run (the languages point into it).
void ReadBible(const char* relative, TextBible* out)
{
    out->languages = 0;
    char path[MAX_PATH];
    if (BuildGamePath(path, sizeof path, relative) < 0) return;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart >= static_cast<LONGLONG>(kBibleMinBytes) &&
        size.QuadPart <= static_cast<LONGLONG>(kBibleMaxBytes)) {
        const DWORD n = static_cast<DWORD>(size.QuadPart);
        auto* data = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, n));
        DWORD got = 0;
        if (data && ReadFile(file, data, n, &got, nullptr) && got == n && ReadTextBible(data, n, out)) data = nullptr;
        if (data) HeapFree(GetProcessHeap(), 0, data);
    }
    CloseHandle(file);
}

// The host's text and key copied out of host memory, under the guard.
constexpr size_t kHostTextMax = 1024;
struct HostStrings {
    const uint16_t* text;
    const char* key;
    uint16_t textCopy[kHostTextMax];
    size_t textLength;  // kHostTextMax: longer than any text compared
    char keyCopy[kWordingKeyMax];
    bool keyFits;
};
void CopyHostStrings(void* context)
{
    auto* s = static_cast<HostStrings*>(context);
    s->keyFits = false;
    for (size_t i = 0; i < kWordingKeyMax; ++i) {
        s->keyCopy[i] = s->key[i];
        if (!s->keyCopy[i]) {
            s->keyFits = true;
            break;
        }
    }
    s->textLength = 0;
    while (s->textLength < kHostTextMax && s->text[s->textLength]) {
        s->textCopy[s->textLength] = s->text[s->textLength];
        ++s->textLength;
    }
}

}  // namespace

// In place of the builder's last mapping and its return, ESI the front end: the host's last
// mapping (20h, 3, 1Eh), then the pad's X (32h, 0) to action 21h, Disable Tutorials, on the
// same map; then the return to the builder's caller. The map's method is this-call and pops its
// three arguments; ESI, EDI, EBX and EBP are kept as the host's code keeps them, ECX, EDX and EAX
// are the host's scratch here too.
extern "C" __attribute__((naked)) void FrontEndKeyMapStub()
{
    __asm__(".intel_syntax noprefix\n"
            "mov ecx, [esi+0x18]\n"
            "mov edx, [ecx]\n"
            "push 0x1E\n"
            "push 3\n"
            "push 0x20\n"
            "call dword ptr [edx+0x18]\n"
            "mov ecx, [esi+0x18]\n"
            "mov edx, [ecx]\n"
            "push 0x21\n"
            "push 0\n"
            "push 0x32\n"
            "call dword ptr [edx+0x18]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

void InstallFrontEndKeyMapPatch()
{
    if (!RangesMatch(kKeyMapRanges, sizeof kKeyMapRanges / sizeof kKeyMapRanges[0])) {
        Log("[tutorialvoice] front-end key map does not match retail - pad X does not disable tutorials (F1 still "
            "does).");
        return;
    }
    if (!WriteSite(kLastMapping, kLastMappingBytes, sizeof kLastMappingBytes, &FrontEndKeyMapStub)) {
        Log("[tutorialvoice] could not patch the front-end key map (%lu) - pad X does not disable tutorials.",
            GetLastError());
        return;
    }
    Log("[tutorialvoice] pad X mapped to the front end's F1 action (Disable Tutorials), as on consoles.");
}

// ---- the tip screen's wording
extern "C" const uint16_t* __cdecl TutorialWording(const uint16_t* text, const char* key)
{
    const int style = g_style ? g_style() : 0;
    if (style == 0 || !text || !key) return text;
    static HostStrings s;  // main thread only; too large for the host's stack at this site
    s.text = text;
    s.key = key;
    if (!GuardedCall(CopyHostStrings, &s) || !s.keyFits) return text;
    if (!g_biblesRead) {
        g_biblesRead = true;
        ReadBible(kPcBible, &g_pc);
        ReadBible(kConsoleBible, &g_consoleBible);
        Log("[tutorialvoice] text bibles read: PC %d language(s), console %d.", g_pc.languages, g_consoleBible.languages);
    }
    const int code =
        s.textLength < kHostTextMax ? FindShownLanguage(g_pc, s.keyCopy, s.textCopy, s.textLength) : -1;
    const BibleLanguage* console = code < 0 ? nullptr : FindLanguage(g_consoleBible, code);
    if (!console) {
        InterlockedIncrement(&g_leftAsGame);
        return text;
    }
    BibleText wording = LookUpBibleText(*console, s.keyCopy);
    if (!wording.at) return text;
    if (const char* suffix = WordingVariantSuffix(style)) {
        char variant[kWordingKeyMax + 8];
        strcpy(variant, s.keyCopy);
        strcat(variant, suffix);
        const BibleText v = LookUpBibleText(*console, variant);
        if (v.at) {
            wording = v;
            InterlockedIncrement(&g_variants);
        }
    }
    InterlockedIncrement(&g_console);
    const int icons = ComposeConsoleText(wording, g_wording);
    if (icons) InterlockedExchangeAdd(&g_icons, icons);
    return g_wording;
}

extern "C" {
uint32_t g_tutorialWordingContinue = kWordingSite + sizeof kWordingSiteBytes;
}

// In CGuiScreenTutorial::InitIntro at 0x48E08B, ESI the screen, EDI the tip's text as the host
// looked it up, its key on the stack (VELTRA_INIT_INTRO_KEY_AT_ESP): every register and the
// flags kept but EDI, which becomes the text the screen shall show; then the two loads the jump
// replaced (ECX the screen's text box, EAX its method table), and on to the host's hand-on.
#define VELTRA_STR2(x) #x
#define VELTRA_STR(x) VELTRA_STR2(x)
extern "C" __attribute__((naked)) void TutorialWordingStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "lea eax, [esp + 36 + " VELTRA_STR(VELTRA_INIT_INTRO_KEY_AT_ESP) "]\n"
            "push eax\n"
            "push edi\n"
            "call _TutorialWording\n"
            "add esp, 8\n"
            "mov [esp], eax\n"  // the saved EDI
            "popad\n"
            "popfd\n"
            "mov ecx, [esi+0x98]\n"
            "mov eax, [ecx]\n"
            "jmp dword ptr [_g_tutorialWordingContinue]\n"
            ".att_syntax prefix\n");
}

void InstallTutorialWordingPatch(int32_t (*style)())
{
    g_style = style;
    if (!RangesMatch(kWordingRanges, sizeof kWordingRanges / sizeof kWordingRanges[0])) {
        Log("[tutorialvoice] CGuiScreenTutorial::InitIntro does not match retail - console wording and the jump icon "
            "stay as retail PC (the voice is unaffected).");
        return;
    }
    if (!WriteSite(kWordingSite, kWordingSiteBytes, sizeof kWordingSiteBytes, &TutorialWordingStub)) {
        Log("[tutorialvoice] could not patch InitIntro (%lu) - retail wording.", GetLastError());
        return;
    }
    Log("[tutorialvoice] tutorial text: console wording and the jump icon follow the chosen console.");
}

// ---- the HUD's action prompt
namespace {

// -1 until the patch is written; then 0 the PC text's pulse, 1 the console picture's.
volatile LONG g_pulseStyle = -1;

bool WritePulse(uintptr_t at, float value)
{
    return WriteHostCode(at, &value, sizeof value);
}

}  // namespace

extern "C" void __cdecl HudPromptSetStyle(void* sprite)
{
    const LONG wanted = sprite ? 1 : 0;
    InterlockedIncrement(wanted ? &g_hudSprite : &g_hudText);
    if (g_pulseStyle < 0 || g_pulseStyle == wanted) return;
    const float* values = wanted ? kSpritePulse : kTextPulse;
    if (WritePulse(kPulseFirst, values[0]) && WritePulse(kPulseLast, values[1])) InterlockedExchange(&g_pulseStyle, wanted);
}

extern "C" {
uint32_t g_hudPromptContinue = kHudSite + sizeof kHudSiteBytes;
}

// In the HUD's build at 0x47FCD8, ESI the HUD, EBP the "ActionButton" page, EAX the prompt's
// text object: the host's store of EAX at +0x2EC; then the page's method +0x1C (this-call, the
// name) through the same virtual base as the host's +0x24 asked for "ActionButton", whose
// answer, when not null, stands at +0x2EC instead; HudPromptSetStyle told. Every register and
// the flags kept (EAX still the text object); the stack pointer is taken back after each call,
// whatever the callee popped. On to 0x47FCDE.
extern "C" __attribute__((naked)) void HudPromptStub()
{
    __asm__(".intel_syntax noprefix\n"
            "mov [esi+0x2EC], eax\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "mov ebx, esp\n"
            "mov ecx, [ebp+4]\n"
            "mov edx, [ecx+4]\n"
            "lea ecx, [edx+ebp+4]\n"
            "mov eax, [ecx]\n"
            "push 0x60EEAC\n"
            "call dword ptr [eax+0x1C]\n"
            "mov esp, ebx\n"
            "test eax, eax\n"
            "jz 1f\n"
            "mov [esi+0x2EC], eax\n"
            "1:\n"
            "push eax\n"
            "call _HudPromptSetStyle\n"
            "mov esp, ebx\n"
            "popad\n"
            "popfd\n"
            "jmp dword ptr [_g_hudPromptContinue]\n"
            ".att_syntax prefix\n");
}

void InstallHudPromptPatch()
{
    if (!RangesMatch(kHudRanges, sizeof kHudRanges / sizeof kHudRanges[0])) {
        Log("[tutorialvoice] HUD action prompt code does not match retail - the PC \"Press Action\" text stays.");
        return;
    }
    if (!WriteSite(kHudSite, kHudSiteBytes, sizeof kHudSiteBytes, &HudPromptStub)) {
        Log("[tutorialvoice] could not patch the HUD action prompt (%lu) - PC text stays.", GetLastError());
        return;
    }
    InterlockedExchange(&g_pulseStyle, 0);
    Log("[tutorialvoice] HUD action prompt: the console button sprite pulses when the Models mod supplies it; "
        "otherwise the PC text, unchanged.");
}

TutorialWordingCounts GetTutorialWordingCounts()
{
    return {g_console, g_variants, g_icons, g_leftAsGame, g_hudSprite, g_hudText};
}
