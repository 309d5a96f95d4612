// The launcher's per-frame work, entered from the host's frame (the stand-in host calls the
// export before each frame's update), and its module lookups:
//   --hacks-lookup            every frame, the host's driver module by its name
//   --hacks-lookup-names LIST every frame, each name of LIST in turn: comma-separated, "%20" a
//                             blank, "null" a null name (recorded as given)
//   --hacks-lookup-buffer     the names of LIST copied one after another into one buffer, so one
//                             address names each in turn, as a caller that reuses its buffer does
//   --hacks-lookup-thread     the frame's lookups made on a thread of the library's own (the
//                             frame waits for it)
//   --hacks-bad-slot          at load, the library's GetModuleHandleW import slot is given a data
//                             pointer, and no lookup is made through it
// Each lookup goes through the library's GetModuleHandleW import, so a redirect of that slot
// answers it. Recorded: "lookup" (frame, name, module, thread, the slot's value
// at the call), "lookup_slot" (the slot and its value at load), "bad_slot".
#include "hacks.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/outside.h"

uintptr_t* LookupSlot();

namespace {

int g_frame;

struct Name {
    std::string given;  // as the option spells it
    std::wstring text;
    bool null = false;
};

std::vector<Name> Names()
{
    std::vector<Name> out;
    const char* list = Option("--hacks-lookup-names");
    if (!list) {
        if (Option("--hacks-lookup")) out.push_back({outside::kHostDriverModule, outside::kHostDriverModuleW, false});
        return out;
    }
    std::string all;
    for (const char* c = list; *c && *c != ' ' && *c != '"'; ++c) all += *c;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        Name n;
        n.given = all.substr(start, end - start);
        n.null = n.given == "null";
        for (size_t i = 0; i < n.given.size(); ++i) {
            if (n.given.compare(i, 3, "%20") == 0) {
                n.text += L' ';
                i += 2;
            } else {
                n.text += static_cast<wchar_t>(n.given[i]);
            }
        }
        out.push_back(n);
        start = end + 1;
    }
    return out;
}


wchar_t g_buffer[64];
bool g_badSlot;

void LookUpAll(int frame)
{
    static const std::vector<Name> names = Names();
    static const bool oneBuffer = Option("--hacks-lookup-buffer") != nullptr;
    for (const Name& n : names) {
        const wchar_t* name = nullptr;
        if (!n.null) {
            if (oneBuffer) {
                wcsncpy(g_buffer, n.text.c_str(), 63);
                name = g_buffer;
            } else {
                name = n.text.c_str();
            }
        }
        // Through the import slot: a redirect of that slot answers this call.
        HMODULE module = GetModuleHandleW(name);
        static uintptr_t* const slot = LookupSlot();
        Record("lookup frame=%d name=%s module=%08X thread=%lu slot=%08X", frame, n.given.c_str(),
               reinterpret_cast<unsigned>(module), GetCurrentThreadId(), slot ? static_cast<unsigned>(*slot) : 0u);
    }
}

DWORD WINAPI LookUpOnThread(LPVOID frame)
{
    LookUpAll(static_cast<int>(reinterpret_cast<intptr_t>(frame)));
    return 0;
}

}  // namespace

int CurrentFrame()
{
    return g_frame;
}

// The library's own import slot of GetModuleHandleW (by name from KERNEL32), null when it has none.
uintptr_t* LookupSlot()
{
    return KernelImportSlot(outside::kImportGetModuleHandleW);
}

void SpoilLookupSlot()
{
    uintptr_t* slot = LookupSlot();
    Record("lookup_slot slot=%08X value=%08X", reinterpret_cast<unsigned>(slot), slot ? static_cast<unsigned>(*slot) : 0u);
    if (!Option("--hacks-bad-slot") || !slot) return;
    const uintptr_t data = reinterpret_cast<uintptr_t>(g_buffer);
    DWORD old = 0;
    VirtualProtect(slot, 4, PAGE_READWRITE, &old);
    *slot = data;
    VirtualProtect(slot, 4, old, &old);
    g_badSlot = true;
    Record("bad_slot slot=%08X value=%08X", reinterpret_cast<unsigned>(slot), static_cast<unsigned>(data));
}

extern "C" __declspec(dllexport) void HacksFrame(int frame)
{
    g_frame = frame;
    LimiterFrame(frame);
    HacksWritesFrame(frame);
    static const bool lookup =
        Option("--hacks-lookup") != nullptr || Option("--hacks-lookup-names") != nullptr;
    if (!lookup || g_badSlot) return;
    static const bool onThread = Option("--hacks-lookup-thread") != nullptr;
    if (!onThread) {
        LookUpAll(frame);
        return;
    }
    HANDLE t = CreateThread(nullptr, 0, LookUpOnThread, reinterpret_cast<LPVOID>(static_cast<intptr_t>(frame)), 0, nullptr);
    if (!t) return;
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}
