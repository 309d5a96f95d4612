// The tip screen's text as the host finds it: CGuiScreenTutorial::InitIntro (image.S, 0x48E040)
// formats the tip's key "TUTORIAL_%03d" into its frame, looks the text up through the front end's
// lookup (0x46E570) and hands it to the screen's text box. The lookup answers from the PC text
// bible in the game folder (art\frontend\scrooby\resource\txtbible\srr2.p3d, written by the
// tests), in the language whose code --language gives (default E); a missing file, language or
// key answers 0, and the screen shows the host's "?".
//
// The bible is read as the tests lay it out (tests/support/text_bible_file.h): the file's tag,
// the bible chunk at 12 (its header part's size at 16, its total at 20), then language
// sub-chunks (id 0x0001800E): a name, the code, the count, the hash modulus, the pool's size,
// the key hashes, the offsets and the pool. The stand-in trusts the file: the tests write it.
//
// Options:
//   --language C     the PC text's language
// The record: "tip_text" for every text shown (the tip, the text as 4 hex digits a character),
// and "tip_intro" for what InitIntro kept across its wording site (EBX, EBP, ESI).
#include "tutorial.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

namespace {

char g_language = 'E';
std::vector<uint8_t> g_bible;
bool g_bibleRead = false;
int g_texts = 0;

uint32_t At(size_t offset)
{
    uint32_t v = 0;
    if (offset + 4 <= g_bible.size()) memcpy(&v, g_bible.data() + offset, 4);
    return v;
}

void ReadPcBible()
{
    g_bibleRead = true;
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    std::string name = std::string(path, n) + "art\\frontend\\scrooby\\resource\\txtbible\\srr2.p3d";
    FILE* f = fopen(name.c_str(), "rb");
    if (!f) return;
    uint8_t buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) g_bible.insert(g_bible.end(), buffer, buffer + got);
    fclose(f);
}

// The text of the key in the chosen language, in the bible's own bytes; null when none.
const uint16_t* LookUp(const char* key)
{
    if (!g_bibleRead) ReadPcBible();
    if (At(0) != 0xFF443350 || At(12) != 0x0001800D) return nullptr;
    const size_t end = 12 + At(20);
    for (size_t sub = 12 + At(16); sub + 12 <= end && sub + 12 <= g_bible.size(); sub += At(sub + 8)) {
        if (At(sub + 8) < 12) break;
        if (At(sub) != 0x0001800E) continue;
        const size_t length = g_bible[sub + 12];
        const size_t fields = sub + 13 + length;
        if (static_cast<char>(g_bible[fields]) != g_language) continue;
        const uint32_t count = At(fields + 1), modulus = At(fields + 5);
        if (!modulus) continue;
        uint32_t h = 0;
        for (const unsigned char* b = reinterpret_cast<const unsigned char*>(key); *b; ++b) h = (h * 64u + *b) % modulus;
        const size_t keys = fields + 13, offsets = keys + 4 * count, pool = offsets + 4 * count;
        for (uint32_t i = 0; i < count; ++i)
            if (At(keys + 4 * i) == h) return reinterpret_cast<const uint16_t*>(g_bible.data() + pool + At(offsets + 4 * i));
        return nullptr;
    }
    return nullptr;
}

const uint16_t* __cdecl OnLookUp(const char* key)
{
    return LookUp(key);
}

void __cdecl OnFormatKey(char* buffer, const char* format, uint32_t number)
{
    snprintf(buffer, 32, format, number);
}

void __cdecl OnIntroKept(void* screen, uint32_t ebx, uint32_t ebp)
{
    const bool kept = ebx == 0x5EED0003 && ebp == reinterpret_cast<uint32_t>(host_NoTipText) && screen;
    Record("tip_intro regs_kept=%d", kept ? 1 : 0);
}

// The screen: +0x98 its text box, +0x9C the tip.
struct TextBox {
    void* const* vtable;
};
struct Screen {
    uint8_t head[0x98];
    TextBox* box;
    uint32_t tip;
};
static_assert(offsetof(Screen, box) == 0x98 && offsetof(Screen, tip) == 0x9C);

Screen g_screen;
TextBox g_box;

__attribute__((thiscall)) void SetText(TextBox*, const uint16_t* text)
{
    std::string hex;
    char one[8];
    for (const uint16_t* c = text; c && *c && hex.size() < 4 * 400; ++c) {
        snprintf(one, sizeof one, "%04X", *c);
        hex += one;
    }
    ++g_texts;
    Record("tip_text tip=%u text=%s", g_screen.tip, hex.empty() ? "-" : hex.c_str());
}

void* g_boxTable[4] = {nullptr, reinterpret_cast<void*>(SetText), nullptr, nullptr};

using InitIntro = void(__attribute__((thiscall)) *)(Screen*);

}  // namespace

void TutorialTextOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--language")) g_language = argv[i + 1][0];
}

void TutorialTextPrepareHost()
{
    g_box.vtable = g_boxTable;
    g_screen.box = &g_box;
    standin_tutorial_calls[3] = reinterpret_cast<void*>(OnLookUp);
    standin_tutorial_calls[4] = reinterpret_cast<void*>(OnFormatKey);
    standin_tutorial_calls[5] = reinterpret_cast<void*>(OnIntroKept);
}

void TutorialScreenIntro(uint32_t tip)
{
    g_screen.tip = tip;
    reinterpret_cast<InitIntro>(reinterpret_cast<void*>(host_GuiScreenTutorial_InitIntro))(&g_screen);
}

int TutorialTextsShown()
{
    return g_texts;
}
