// The map-mod level scan's Windows side: the launcher's folders (beside its hook library, below
// the documents folder, its registry list), its enabled mods, the level files read whole, and
// host memory read through the guarded reads. The rules are in map_mod_core.
#include "world/map_mod.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "core/format.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/outside.h"
#include "world/map_mod_core.h"

namespace {

// Shared by the functions declared in the header: ReadModLevelFiles clears and sets ownLevelFile
// on each call, while liveLogged is handed by address to the trigger scan and stays set once
// raised.
struct State {
    bool ownLevelFile = false;
    bool liveLogged = false;  // AddTrigger's live bytes, once a run
};
State g;

// The text passes through "%s", so a percent sign in a mod name or path is printed and not taken
// as a conversion.
void LogLine(void*, const char* text) { Log("%s", text); }
MapModLines Lines() { return MapModLines{nullptr, LogLine}; }

bool ReadHost(void*, uint32_t address, void* out, uint32_t size) { return SafeRead(address, out, size); }
const MapModMemory kHostMemory{nullptr, ReadHost};

// ---- the folders and the enabled mods
void AddHacksFolder(ModsFolders& f)
{
    // GetModuleHandleA finds a module that is already loaded and takes no reference, so there is
    // nothing to release. Without the module this source adds no folder.
    HMODULE hacks = GetModuleHandleA(outside::kHacksModule);
    if (!hacks) return;
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(hacks, path, MAX_PATH);
    // A result of MAX_PATH means the path was cut, so it is refused along with the plain failure
    // of 0.
    if (n == 0 || n >= MAX_PATH) return;
    while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
    // The loop above stops just past the last separator, so "C:\a\b.dll" becomes "C:\a\". The
    // separator stays, which is why the next format joins the two parts without one.
    path[n] = 0;
    char folder[MAX_PATH];
    if (FormatString(folder, sizeof folder, "%s%s", path, outside::kHacksModsFolder) < 0) return;
    AddModsFolder(f, folder, std::strlen(folder));
}

void AddDocumentsFolder(ModsFolders& f)
{
    using GetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
    HMODULE shell = GetModuleHandleA("shell32.dll");
    // Neither handle is freed, so shell32 stays loaded and the function pointer taken from it
    // stays valid.
    if (!shell) shell = LoadLibraryA("shell32.dll");
    if (!shell) return;
    const auto get = reinterpret_cast<GetFolderPath>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathA")));
    char documents[MAX_PATH] = {};
    // Testing for S_OK itself, and not with SUCCEEDED, also turns away S_FALSE, the answer for a
    // folder that does not exist.
    if (!get || get(nullptr, 5, nullptr, 0, documents) != S_OK) return;
    char folder[MAX_PATH];
    // Here the constant is the whole format and takes the documents path as its argument, unlike
    // the hacks folder's constant, which is a plain suffix.
    if (FormatString(folder, sizeof folder, outside::kDocumentsModsFolder, documents) < 0) return;
    AddModsFolder(f, folder, std::strlen(folder));
}

void AddRegistryFolders(ModsFolders& f)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, outside::kLauncherKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    char data[kModsFoldersValueBytes] = {};
    DWORD type = 0, size = sizeof data;
    const LONG r = RegQueryValueExA(key, outside::kModsFoldersValue, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    // A value longer than the read is not read at all: its cut last string could name a
    // folder the launcher never meant.
    if (r != ERROR_SUCCESS || type != REG_MULTI_SZ) return;
    AddModsFoldersFromMultiString(f, data, size > sizeof data ? sizeof data : size);
}

// The names of the registry values are the mods' names; their data is not asked for. The index i
// moves on past skipped values while n does not, so the table fills without gaps.
int ReadEnabledMods(char (*names)[kModNameChars])
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, outside::kEnabledModsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    int n = 0;
    for (DWORD i = 0; n < kEnabledModsKept; ++i) {
        char name[kModNameChars];
        // The length goes in as the buffer's size and comes back as the name's length without its
        // terminator, so it must be set again for each value.
        DWORD length = sizeof name;
        const LONG r = RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        // A name longer than 127 characters is not a mod this scan can name.
        if (r != ERROR_SUCCESS || length >= sizeof name) continue;
        name[length] = 0;
        std::memcpy(names[n++], name, sizeof name);
    }
    RegCloseKey(key);
    return n;
}

// ---- the files
struct OpenFile {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~OpenFile()
    {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool Open(const char* path)
    {
        // Sharing for writing as well lets the open succeed while another program holds the file
        // open for writing.
        h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        return h != INVALID_HANDLE_VALUE;
    }
    // Above 4 GiB: 0xFFFFFFFF.
    uint32_t Size() const
    {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) return 0;
        return size.QuadPart > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(size.QuadPart);
    }
    // Each call seeks first, so reads do not depend on one another's position. The answer may be
    // short near the end of the file, and 0 stands for both the end and a failure.
    uint32_t ReadAt(uint32_t offset, void* out, uint32_t size) const
    {
        LARGE_INTEGER at;
        at.QuadPart = offset;
        DWORD got = 0;
        if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !ReadFile(h, out, size, &got, nullptr)) return 0;
        return got;
    }
    // `size` bytes from `offset`, all of them or none.
    bool ReadWhole(uint32_t offset, uint32_t size, std::vector<uint8_t>& out) const
    {
        // On a false answer the vector keeps the requested size with only part of it filled, so
        // callers must not use the bytes then. A size of 0 succeeds without reading.
        out.resize(size);
        uint32_t done = 0;
        while (done < size) {
            const uint32_t got = ReadAt(offset + done, out.data() + done, size - done);
            if (got == 0) return false;
            done += got;
        }
        return true;
    }
};

// The context is the OpenFile itself, which must stay open for as long as the LmlmFile built on it
// is in use.
uint32_t ReadArchive(void* context, uint32_t offset, void* out, uint32_t size)
{
    return static_cast<const OpenFile*>(context)->ReadAt(offset, out, size);
}

// The mod's level file in one folder, loose or in its archive: its bytes and the path read.
bool ReadLevelFile(const char* folder, const char* mod, char level, std::vector<uint8_t>& bytes, char* path, size_t size)
{
    // The loose file goes first. One that is missing, of an unlikely size or not readable in full
    // falls through to the archive, and path is then overwritten, so on success it names the file
    // the bytes came from.
    if (FormatLooseLevelPath(path, size, folder, mod, level)) {
        OpenFile f;
        if (f.Open(path)) {
            const uint32_t n = f.Size();
            if (n >= kLooseLevelFileSmallest && n <= kLooseLevelFileLargest && f.ReadWhole(0, n, bytes)) return true;
        }
    }
    if (!FormatArchivePath(path, size, folder, mod)) return false;
    OpenFile f;
    if (!f.Open(path)) return false;
    const uint32_t n = f.Size();
    // Size saturates instead of wrapping, so a file above 4 GiB is not mistaken here for a small
    // one.
    if (n > kArchiveLargest) return false;
    char wanted[16];
    FormatLevelFileName(wanted, sizeof wanted, level);
    uint32_t offset = 0, length = 0;
    const LmlmFile archive{&f, ReadArchive, n};
    // The search must succeed before offset and length mean anything. An entry that is found but
    // cannot be read whole counts as no level file.
    return FindLmlmEntry(archive, wanted, &offset, &length) && f.ReadWhole(offset, length, bytes);
}

}  // namespace

int ReadModLevelFiles(char level, WholeMapList& list)
{
    g.ownLevelFile = false;
    // The order of these three calls is the order of preference, because the search below stops at
    // a mod's first folder with a level file.
    ModsFolders folders;
    AddHacksFolder(folders);
    AddDocumentsFolder(folders);
    AddRegistryFolders(folders);
    // Static keeps the table off the stack, which also means that two calls must not overlap.
    static char mods[kEnabledModsKept][kModNameChars];
    const int enabled = ReadEnabledMods(mods);
    MapModLines lines = Lines();
    std::vector<uint8_t> bytes;
    for (int m = 0; m < enabled; ++m) {
        // A name that climbs out of the mods folder or names another drive is no mod's folder.
        if (!IsUsableModName(mods[m])) continue;
        for (int f = 0; f < folders.count; ++f) {
            char path[MAX_PATH];
            if (!ReadLevelFile(folders.folder[f], mods[m], level, bytes, path, sizeof path)) continue;
            // Taken before the scan, since the scan itself raises list.count and the line reports
            // both numbers.
            const int before = list.count;
            const int added = ScanLevelFileForZones(bytes.data(), bytes.size(), list, lines);
            Log("[forceload] map mod: '%s' has its own L%c_TERRA (%u bytes, %s): its zone lists name %d file(s) beyond the "
                "%d already listed.",
                mods[m], level, static_cast<unsigned>(bytes.size()), path, added, before);
            // Set even when the file added no new name: what matters is that the mod has a level
            // file. The break leaves the other folders, but the next enabled mod is still
            // examined.
            g.ownLevelFile = true;
            break;
        }
    }
    if (!g.ownLevelFile)
        Log("[forceload] map mod: no enabled mod in %d folder(s) (%d enabled) has its own L%c_TERRA - zone lists not read.",
            folders.count, enabled, level);
    return list.count;
}

int ScanMapModTriggers(WholeMapList& list, int* zoneTriggers, int* interiors)
{
    std::vector<HostRange> own(16);
    // The answer is the number of ranges there are, which may exceed the room given. With 20
    // ranges and room for 16, the vector grows to 20 and the call is repeated until all fit.
    size_t n;
    while ((n = GetOwnCodeWrites(own.data(), own.size())) > own.size()) own.resize(n);
    // Sized by n and not by own.size(), because own keeps its 16 entries when fewer were filled.
    std::vector<OwnCodeSpan> spans(n);
    for (size_t i = 0; i < n; ++i)
        spans[i] = {static_cast<uint32_t>(own[i].start), static_cast<uint32_t>(own[i].end)};
    TriggerScanCounts counts;
    MapModLines lines = Lines();
    const int length = ScanMapModTriggersCore(kHostMemory, list, spans.data(), spans.size(), &g.liveLogged, counts, lines);
    *zoneTriggers += counts.zoneTriggers;
    *interiors += counts.interiors;
    return length;
}

bool HasModLevelFile() { return g.ownLevelFile; }

int CapMapModWholeMap(WholeMapList& list, int onDisk, int zoneTriggers, int interiors)
{
    // The results of the two reads are not tested. Values left at 0 fail the pool's check of
    // opcode and count, and the list is then capped at the files on disk.
    uint8_t opcode = 0;
    uint32_t count = 0;
    SafeRead(kLoadListPoolOpcodeAddress, &opcode, 1);
    SafeRead(kLoadListPoolCountAddress, &count, 4);
    MapModLines lines = Lines();
    return CapWholeMapList(list, onDisk, zoneTriggers, interiors, ReadLoadListPoolBytes(opcode, count), lines);
}
