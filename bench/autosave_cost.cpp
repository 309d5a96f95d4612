// What an autosave costs beside the host's own save: the save the tick makes (the slot's .bak
// through a temporary file flushed to the disk, the slot file's time marked, the host's save,
// the slot file checked) against the host's save routine alone, called through the hook's
// trampoline as the autosave's own call would reach it without anything around it. The host's
// writer is the stand-in's: its slot file format, 64 bytes a write. This program carries the
// host's layout; it copies itself into a temporary folder of its own and runs there, so that
// its veltra.ini and slot files are its own. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_clock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "gameplay/autosave.h"
#include "standin/host/host.h"
#include "standin/host/save_format.h"

extern "C" uint8_t host_GuiManager_HandleMessage[];
extern "C" uint32_t host_GameDataManager, host_CharacterSheetManager, host_vt_GuiManager[];
extern "C" void* standin_game_calls[16];
extern "C" void* g_autosaveSaveTrampoline;

extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRounds = 9;
constexpr int kSaves = 20;

std::string Here(const char* name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name);
    return path;
}

// The stand-in's writer: the slot file in its format, 64 bytes a write.
void __cdecl WriteSlot(void*, uint32_t slot, uint32_t)
{
    static standin::SheetData data;
    static uint32_t played;
    standin::SetPlayTime(&data, ++played);
    const std::string bytes = standin::EncodeSave(data);
    HANDLE f = CreateFileA(Here(("Save" + std::to_string(slot + 1)).c_str()).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    for (size_t at = 0; at < bytes.size(); at += 64) {
        DWORD written = 0;
        WriteFile(f, bytes.data() + at, static_cast<DWORD>(bytes.size() - at < 64 ? bytes.size() - at : 64), &written, nullptr);
    }
    CloseHandle(f);
}

uint8_t g_gameData[0x100];
uint8_t g_sheet[0x1300];
struct GuiManager {
    uint32_t vtable;
    uint8_t unused[0x104];
    uint32_t screen;
} g_manager;

// The host's save: ESI the GameDataManager, ECX the slot, one stack argument.
void HostSave(void* fn, uint32_t slot)
{
    __asm__ volatile("push $0\n\tcall *%[fn]" : "+c"(slot) : "S"(g_gameData), [fn] "D"(fn) : "eax", "edx", "memory", "cc");
}

void MissionComplete()
{
    using Handler = void(__thiscall*)(void*, uint32_t, uint32_t, uint32_t);
    reinterpret_cast<Handler>(host_GuiManager_HandleMessage)(&g_manager, 59, 0, 0);
}

int Bench()
{
    FILE* ini = fopen(Here("veltra.ini").c_str(), "w");
    if (!ini) return 1;
    fputs("[gameplay]\nautosave_enabled=1\n", ini);
    fclose(ini);
    LoadSettings();
    g_manager.vtable = reinterpret_cast<uint32_t>(host_vt_GuiManager);
    host_GameDataManager = reinterpret_cast<uint32_t>(g_gameData);
    host_CharacterSheetManager = reinterpret_cast<uint32_t>(g_sheet);
    standin_game_calls[kGameCallSave] = reinterpret_cast<void*>(WriteSlot);
    InstallAutosave();
    if (!g_autosaveSaveTrampoline) {
        fprintf(stderr, "the autosave did not install\n");
        return 1;
    }
    HostSave(reinterpret_cast<void*>(0x50BD40), 0);  // the player saves: slot 0 is the game's
    MissionComplete();
    for (int frame = 0; frame < 30; ++frame) TickAutosave();  // the first one takes the player's copy too
    Runs alone, autosave, ratio;
    for (int round = 0; round < kRounds; ++round) {
        double start = Now();
        for (int i = 0; i < kSaves; ++i) HostSave(g_autosaveSaveTrampoline, 0);
        const double a = (Now() - start) * 1e6 / kSaves;
        double spent = 0;
        for (int i = 0; i < kSaves; ++i) {
            MissionComplete();
            for (int frame = 1; frame < 30; ++frame) TickAutosave();
            start = Now();
            TickAutosave();
            spent += Now() - start;
        }
        const double b = spent * 1e6 / kSaves;
        alone.Add(a);
        autosave.Add(b);
        ratio.Add(b / a);
    }
    printf("an autosave with its backup against the host's save alone (%d saves of %u bytes, %d rounds)\n", kSaves,
           static_cast<unsigned>(standin::EncodeSave(standin::SheetData{}).size()), kRounds);
    printf("  autosave %8.1f us [%.1f-%.1f]   host save alone %8.1f us [%.1f-%.1f]   %5.1f x [%.1f-%.1f]\n", autosave.least,
           autosave.least, autosave.most, alone.least, alone.least, alone.most, ratio.least, ratio.least, ratio.most);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && !strcmp(argv[1], "--here")) return Bench();
    char self[MAX_PATH], temp[MAX_PATH], folder[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    GetTempPathA(MAX_PATH, temp);
    snprintf(folder, sizeof folder, "%sveltra-bench-autosave-%lu\\", temp, GetCurrentProcessId());
    CreateDirectoryA(folder, nullptr);
    const std::string copy = std::string(folder) + "bench.exe";
    if (!CopyFileA(self, copy.c_str(), FALSE)) return 1;
    std::string cmd = "\"" + copy + "\" --here";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(copy.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, folder, &si, &pi)) return 1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    for (const char* name : {"bench.exe", "veltra.ini", "Save1", "Save1.bak", "Save1.player.bak"})
        DeleteFileA((std::string(folder) + name).c_str());
    RemoveDirectoryA(folder);
    return static_cast<int>(code);
}
