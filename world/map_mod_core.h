#pragma once
// The map-mod level scan without Windows: the zone names of a map mod's level file, its entry in
// the outside launcher's packed archive, the zone triggers' load lists as the host keeps them,
// where the launcher moved the tracker's volume array (the store of AddTrigger, decoded), the
// cap of the whole-map list by the load-list pool, and the launcher's folders and mod names
// made into paths that never pass MAX_PATH. Host memory and files come in through the readers
// below; lines go out through a sink. No Windows header.
#include <cstddef>
#include <cstdint>

#include "world/zone_layout.h"

#include "world/residency_core.h"

// The lines a step logs, handed to the caller one at a time.
struct MapModLines {
    void* context = nullptr;
    void (*line)(void* context, const char* text) = nullptr;
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// ---- zone names ----
// An interior zone name: within its first 60 characters, before any of NUL $ & * : ; @, a digit
// directly followed by 'i' or 'I' and another digit (l1i2_shop.p3d). The host loads interiors
// through scripted entries; they are never asked for.
bool IsInteriorName(const char* name);

// The level file's zone lists: every "<name>.p3d" (either case of p and d) directly followed by
// ';' or '@', its name made of letters, digits and '_' (6 to 23 characters with ".p3d"),
// lower-cased, starting with 'l' and a digit, no interior and not listed yet, appended to the
// list. A full list logs its line and ends the scan. Answers the names added.
int ScanLevelFileForZones(const uint8_t* bytes, size_t size, WholeMapList& list, MapModLines& lines);

// ---- the launcher's packed archive (.lmlm) ----
constexpr uint32_t kLmlmSmallest = 4096;          // a shorter file is not an archive
constexpr uint32_t kLmlmDirectoryEnd = 0x1000000;  // directory entries lie in the first 16 MiB
constexpr uint32_t kLmlmWindow = 0x10000;          // read 64 KiB at a time
constexpr uint32_t kLmlmWindowStep = 0xFC00;       // each window 63 KiB after the last
// The archive's bytes: `read` copies up to `size` bytes from `offset` and answers how many.
struct LmlmFile {
    void* context = nullptr;
    uint32_t (*read)(void* context, uint32_t offset, void* out, uint32_t size) = nullptr;
    uint32_t size = 0;  // the file's size; above 4 GiB given as 0xFFFFFFFF
};
// The entry named `wanted` (ASCII; compared without case with the UTF-16 name): its data's
// offset and size, by the first form that is valid, then the second. False when the file is no
// archive or holds no such entry.
bool FindLmlmEntry(const LmlmFile& file, const char* wanted, uint32_t* offset, uint32_t* size);

// ---- the level file on disk ----
constexpr uint32_t kLooseLevelFileSmallest = 4097;
constexpr uint32_t kLooseLevelFileLargest = 0x3FFFFFF;
constexpr uint32_t kArchiveLargest = 0x3FFFFFF;  // an archive is read only below 64 MiB

// ---- the launcher's folders and enabled mods ----
constexpr int kModsFoldersKept = 8;
constexpr size_t kModsFolderChars = 260;  // with the NUL
constexpr int kEnabledModsKept = 32;
constexpr size_t kModNameChars = 128;          // 127 characters and the NUL
constexpr uint32_t kModsFoldersValueBytes = 2046;  // read of the multi-string at most
constexpr size_t kModPathChars = 260;            // MAX_PATH
struct ModsFolders {
    char folder[kModsFoldersKept][kModsFolderChars] = {};
    int count = 0;
};
// Adds a folder while fewer than 8 are kept; an empty one or one of 260 characters or more is
// left out (it could not be a path we can use). True when kept.
bool AddModsFolder(ModsFolders& f, const char* folder, size_t length);
// The launcher's "Mods Folders" multi-string as read (`bytes` of it, at most 2046), one folder
// per string: read as if two NULs followed it, whatever its own terminators. Answers the folders
// added.
int AddModsFoldersFromMultiString(ModsFolders& f, const char* data, size_t bytes);
// A mod name that names one folder below a mods folder: not empty, shorter than 128
// characters, with no '\', '/' or ':' and no "..".
bool IsUsableModName(const char* name);
// The three paths a mod may hold its level file at, each within `size` (MAX_PATH) characters
// with its NUL; false when the path would be cut (it is then never opened).
bool FormatLooseLevelPath(char* out, size_t size, const char* folder, const char* mod, char level);
bool FormatArchivePath(char* out, size_t size, const char* folder, const char* mod);
// "L%c_TERRA.p3d"
void FormatLevelFileName(char* out, size_t size, char level);

// ---- host memory ----
// Reads host memory; false where it faults.
struct MapModMemory {
    void* context = nullptr;
    bool (*read)(void* context, uint32_t address, void* out, uint32_t size) = nullptr;
    bool Dword(uint32_t address, uint32_t* value) const { return read(context, address, value, 4); }
};
// A span of host code this system wrote, [start, end).
struct OwnCodeSpan {
    uint32_t start, end;
};

constexpr uint32_t kAddTriggerAddress = 0x511630;
constexpr uint32_t kAddTriggerStoreAddress = 0x51164F;
constexpr uint8_t kAddTriggerRetailStore[4] = {0x89, 0x4C, 0xBE, 0x0C};  // mov [esi+edi*4+0Ch], ecx
constexpr uint32_t kLocatorMostEntries = 64;
constexpr uint32_t kVolumeVtableFirst = 0x5E0000, kVolumeVtableLast = 0x63FFFF;
// The load-list pool: the operand of mov ecx, slots at 0x4AB62B.
constexpr uint32_t kLoadListPoolOpcodeAddress = 0x4AB62B;
constexpr uint32_t kLoadListPoolCountAddress = 0x4AB62C;

// The store of a volume into the tracker's array among `n` bytes at `at`: mov [base+index*4+
// disp], ecx, with ESI the tracker as base (disp32 or disp8) or no base (the array is the
// disp32). True with the array's address for the first one found.
bool DecodeTriggerStore(const uint8_t* bytes, size_t n, uint32_t tracker, uint32_t* array);

// Volumes among the `count` entries of an array: plausible pointers to objects whose method
// table lies in 0x5E0000..0x63FFFF. An entry that cannot be read counts for nothing.
uint32_t CountTriggerVolumes(const MapModMemory& m, uint32_t array, uint32_t count);

struct TriggerVolumeList {
    uint32_t array = 0;  // 0: none
    uint32_t volumes = 0;
    const char* description = "NOT FOUND";
};
// Where the tracker's volumes are: the retail array at tracker + 0xC, or the array the outside
// launcher's store writes, in place or behind its jump, when that one holds more volumes. A
// jump inside a span this system wrote (`own`) is ours, not the launcher's. `logged` keeps the
// live bytes' lines to the first call of the run.
TriggerVolumeList FindTriggerVolumeList(const MapModMemory& m, uint32_t tracker, uint32_t count, const OwnCodeSpan* own,
                                        size_t ownCount, bool* logged, MapModLines& lines);

struct TriggerScanCounts {
    int zoneTriggers = 0;
    int interiors = 0;
};
// The zone triggers' load lists into the list (the tracker pointer read at 0x6C8410). Answers
// the list's new length; a fault keeps what was collected, with its line.
int ScanMapModTriggersCore(const MapModMemory& m, WholeMapList& list, const OwnCodeSpan* own, size_t ownCount,
                           bool* liveLogged, TriggerScanCounts& counts, MapModLines& lines);

// ---- the cap ----
struct LoadListPool {
    bool readable = false;
    uint32_t slots = 0;  // when readable
    uint8_t opcode = 0;  // the byte found at 0x4AB62B
};
// Readable when the opcode is 0xB9 and the count 7..4096.
LoadListPool ReadLoadListPoolBytes(uint8_t opcode, uint32_t count);
// The list's length after the pool line and the cap (the line when it cuts): pool - 8 when
// readable, else the files on disk, never below the files on disk.
int CapWholeMapList(WholeMapList& list, int onDisk, int zoneTriggers, int interiors, const LoadListPool& pool,
                    MapModLines& lines);
