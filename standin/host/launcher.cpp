// The outside mod launcher as the host sees it. The launcher injects its hook library into the
// game as it starts; the stand-in loads it from the game folder when one is there, at start or,
// with --hacks-at N, before frame N, as a launcher that attaches late would. The library then
// hears of every frame and is handed the Direct3D 9 device inside each frame's scene.
//
// When the library is loaded and the launcher's list of enabled mods names the companion mod
// "Veltra Models", the mod's files are applied to the game: the stand-in takes in its front-end
// texts from Mods\Veltra Models\frontend.txt ("models" and "models_text" in the record) and the
// pause menus' pages from pages.txt (pause_menus.cpp).
//   --hacks-at N       load the library before frame N rather than at start
//   --driver-module    the host loads its Direct3D 8 driver module pddidx8r.dll from its folder
//   --driver-unload F  before frame F the host lets its driver module go ("driver_unload")
//   --host-occlusion-read  in each Direct3D 9 scene, after the launcher's flares, the host asks an
//                      occlusion query of its own around an 8 x 8 quad with flushing GetData
//                      calls ("host_occlusion": frame, pixels, hr, calls)
//   --driver-reload F  before frame F the host loads driver_other\pddidx8r.dll, a driver of
//                      another build stamp, under the same module name ("driver")
//   --hkcu PATH        before anything loads, HKEY_CURRENT_USER of this process is the key PATH
//                      below the user's own (made when missing): a test's launcher settings of
//                      its own, which no other session of the run reads or changes
#include <windows.h>

#include <d3d9.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/outside.h"
#include "host.h"

namespace {

int g_hacksAt;  // 0: at start
bool g_driverModule;
int g_driverUnloadAt, g_driverReloadAt;
bool g_hostOcclusionRead;
int g_scene;
HMODULE g_driver;
std::string g_folder;
HMODULE g_hacks;
void(__cdecl* g_hacksFrame)(int);
void(__cdecl* g_hacksLensFlares)(void*);

std::vector<std::string> g_modSounds;

bool ModelsModEnabled()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, outside::kEnabledModsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    const LONG found = RegQueryValueExA(key, outside::kModelsModValue, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return found == ERROR_SUCCESS;
}

// The mod's texts for the front end's prompts and answers: "prompt ID text" and "answer ID
// text" lines; others are comments.
void TakeInModelsMod()
{
    if (!ModelsModEnabled()) {
        Record("models enabled=0");
        return;
    }
    const std::string path = g_folder + "Mods\\Veltra Models\\frontend.txt";
    FILE* f = fopen(path.c_str(), "r");
    int texts = 0;
    if (f) {
        char line[512];
        while (fgets(line, sizeof line, f)) {
            line[strcspn(line, "\r\n")] = '\0';
            char kind[16];
            int id = 0, at = 0;
            if (sscanf(line, "%15s %d %n", kind, &id, &at) < 2 || at == 0) continue;
            if (strcmp(kind, "prompt") != 0 && strcmp(kind, "answer") != 0) continue;
            Record("models_text kind=%s id=%d text=%s", kind, id, line + at);
            ++texts;
        }
        fclose(f);
    }
    // The sounds the mod adds to the game's sound bank: one name a line.
    int sounds = 0;
    if (FILE* list = fopen((g_folder + "Mods\\Veltra Models\\sounds.txt").c_str(), "r")) {
        char line[128];
        while (fgets(line, sizeof line, list)) {
            line[strcspn(line, "\r\n")] = '\0';
            if (!line[0] || line[0] == '#') continue;
            g_modSounds.push_back(line);
            ++sounds;
        }
        fclose(list);
    }
    Record("models enabled=1 files=%d texts=%d sounds=%d", f ? 1 : 0, texts, sounds);
    // The pages with the pause menus' and the Options screen's extra elements.
    PauseMenusTakeInPages(g_folder + "Mods\\Veltra Models\\pages.txt");
}

}  // namespace

bool ModelsModDefinesSound(const char* name)
{
    for (const std::string& s : g_modSounds)
        if (s == name) return true;
    return false;
}

namespace {

void LoadHacks()
{
    const std::string path = g_folder + outside::kHacksModule;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    g_hacks = LoadLibraryA(path.c_str());
    Record("launcher name=%s module=%08X error=%lu", outside::kHacksModule, reinterpret_cast<uint32_t>(g_hacks),
           g_hacks ? 0ul : GetLastError());
    if (!g_hacks) return;
    if (auto injected = reinterpret_cast<void(__cdecl*)()>(GetProcAddress(g_hacks, "HacksInjected"))) injected();
    g_hacksFrame = reinterpret_cast<void(__cdecl*)(int)>(GetProcAddress(g_hacks, "HacksFrame"));
    g_hacksLensFlares = reinterpret_cast<void(__cdecl*)(void*)>(GetProcAddress(g_hacks, "HacksLensFlares"));
    TakeInModelsMod();
}

}  // namespace

void LauncherOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--hacks-at") && i + 1 < argc) g_hacksAt = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--driver-module")) g_driverModule = true;
        else if (!strcmp(argv[i], "--driver-unload") && i + 1 < argc) g_driverUnloadAt = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--host-occlusion-read")) g_hostOcclusionRead = true;
        else if (!strcmp(argv[i], "--driver-reload") && i + 1 < argc) g_driverReloadAt = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--hkcu") && i + 1 < argc) {
            HKEY root = nullptr;
            const char* path = argv[++i];
            const bool ok = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr) ==
                                ERROR_SUCCESS &&
                            RegOverridePredefKey(HKEY_CURRENT_USER, root) == ERROR_SUCCESS;
            Record("hkcu path=%s ok=%d", path, ok ? 1 : 0);
        }
    }
}

void LoadLauncherHooks(const char* folder)
{
    g_folder = folder;
    if (g_driverModule) {
        g_driver = LoadLibraryA((g_folder + outside::kHostDriverModule).c_str());
        Record("driver name=%s module=%08X", outside::kHostDriverModule, reinterpret_cast<uint32_t>(g_driver));
    }
    if (g_hacksAt <= 0) LoadHacks();
}

void LauncherBeforeFrame(int frame)
{
    if (frame == g_driverUnloadAt && g_driver) {
        const bool ok = FreeLibrary(g_driver) != 0;
        Record("driver_unload frame=%d module=%08X ok=%d still=%08X", frame, reinterpret_cast<uint32_t>(g_driver), ok ? 1 : 0,
               reinterpret_cast<uint32_t>(GetModuleHandleA(outside::kHostDriverModule)));
        g_driver = nullptr;
    }
    if (frame == g_driverReloadAt) {
        g_driver = LoadLibraryA((g_folder + "driver_other\\" + outside::kHostDriverModule).c_str());
        Record("driver name=%s module=%08X", outside::kHostDriverModule, reinterpret_cast<uint32_t>(g_driver));
    }
    if (frame == g_hacksAt) LoadHacks();
    if (g_hacksFrame) g_hacksFrame(frame);
}

namespace {

// The host's own occlusion read: the same shape as the launcher's, made from the host's code.
void HostOcclusionRead(IDirect3DDevice9* device)
{
    struct Vertex {
        float x, y, z, rhw, u, v;
    };
    const Vertex quad[4] = {{8, 200, 0.1f, 1, 0, 0}, {16, 200, 0.1f, 1, 1, 0}, {8, 208, 0.1f, 1, 0, 1}, {16, 208, 0.1f, 1, 1, 1}};
    IDirect3DQuery9* query = nullptr;
    HRESULT hr = device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query);
    if (FAILED(hr) || !query) {
        Record("host_occlusion frame=%d create=%08lX", g_scene, static_cast<unsigned long>(hr));
        return;
    }
    query->Issue(D3DISSUE_BEGIN);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    query->Issue(D3DISSUE_END);
    DWORD pixels = 0xFFFFFFFFu;
    unsigned calls = 0;
    const DWORD start = GetTickCount();
    do {
        hr = query->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH);
        ++calls;
    } while (hr == S_FALSE && GetTickCount() - start < 5000);
    Record("host_occlusion frame=%d hr=%08lX pixels=%lu calls=%u", g_scene, static_cast<unsigned long>(hr), pixels, calls);
    query->Release();
}

}  // namespace

bool LauncherSignalSeen(const std::string& signal)
{
    if (signal != "writes" || !g_hacks) return false;
    auto done = reinterpret_cast<int(__cdecl*)()>(GetProcAddress(g_hacks, "HacksWritesDone"));
    return done && done() != 0;
}

void LauncherLensFlares(void* device)
{
    ++g_scene;
    if (g_hacksLensFlares) g_hacksLensFlares(device);
    if (g_hostOcclusionRead && device) HostOcclusionRead(static_cast<IDirect3DDevice9*>(device));
}
