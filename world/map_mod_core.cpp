/*
 * Collects zone file names from a level file's bytes or from the host's trigger objects into one
 * list, and caps that list. Files and host memory are reached through callbacks, so the caller
 * decides how they are read. The trigger scan takes the tracker and its count, picks the array
 * with the most volumes in it, then walks that array twice: once to tally locator kinds for the
 * log, once to append names. The cap comes after the names are gathered and cuts the tail, so
 * names added early survive. The list, the counts and the logged flag belong to the caller.
 */
#include "world/map_mod_core.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "core/format.h"
#include "core/outside.h"
#include "core/plausible.h"

// The text lies on this function's stack, so the callback has to use or copy it before returning.
// Without a callback nothing is formatted at all.
void MapModLines::Add(const char* format, ...)
{
    if (!line) return;
    char text[400];
    va_list args;
    va_start(args, format);
    FormatStringV(text, sizeof text, format, args);
    va_end(args);
    line(context, text);
}

namespace {

// Plain ASCII and independent of the locale; bytes above 127 pass unchanged, where tolower would
// be undefined for a negative char.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(static_cast<char>(c)) || c == '_'; }
// Where a zone name ends in a load list or a level file's text.
bool EndsName(char c) { return c == 0 || c == '$' || c == '&' || c == '*' || c == ':' || c == ';' || c == '@'; }

// Puts the little-endian value together byte by byte, so p needs no alignment.
uint32_t Dword(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Hex(char* out, size_t size, const uint8_t* bytes, size_t n)
{
    size_t at = 0;
    out[0] = 0;
    // Each byte takes three characters and one place is kept for the terminator. For 48 bytes and
    // a buffer of 145, the last byte starts at 141, and 141 + 3 < 145 lets it in.
    for (size_t i = 0; i < n && at + 3 < size; ++i, at += 3) FormatString(out + at, size - at, "%02X ", bytes[i]);
}

bool InOwnSpan(uint32_t address, const OwnCodeSpan* own, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (address >= own[i].start && address < own[i].end) return true;
    return false;
}

// A name cut at its end mark or 23 characters.
constexpr size_t kLoadListNameChars = 23;

}  // namespace

// Looks for a digit, an i and a digit in a row, so "l1i02.p3d" matches at its second character and
// "l1r02.p3d" does not. The end tests come before name[i + 2] is read, so at the furthest that
// read touches the terminator.
bool IsInteriorName(const char* name)
{
    for (int i = 0; i + 2 < 60 && !EndsName(name[i]) && !EndsName(name[i + 1]); ++i)
        if (IsDigit(name[i]) && Lower(name[i + 1]) == 'i' && IsDigit(name[i + 2])) return true;
    return false;
}

// Treats the file as raw bytes: it finds ".p3d" in either case followed by ';' or '@', then walks
// back over the name in front of it. Nothing of the file's structure is parsed.
int ScanLevelFileForZones(const uint8_t* bytes, size_t size, WholeMapList& list, MapModLines& lines)
{
    if (size < 6) return 0;
    int added = 0;
    for (size_t i = 0; i + 4 < size; ++i) {
        if (bytes[i] != '.' || Lower(static_cast<char>(bytes[i + 1])) != 'p' || bytes[i + 2] != '3' ||
            Lower(static_cast<char>(bytes[i + 3])) != 'd' || (bytes[i + 4] != ';' && bytes[i + 4] != '@'))
            continue;
        // The walk stops at 19 characters, as 19 + 4 for the extension makes 23 and leaves
        // name[24] room for its terminator. For "l1z1.p3d;" the dot is at 4, the start at 0 and
        // the length 8.
        size_t start = i;
        while (start > 0 && IsNameChar(bytes[start - 1]) && (i - start + 1) + 4 < 24) --start;
        const size_t length = i - start + 4;
        if (length < 6 || length > 23) continue;
        char name[24];
        for (size_t k = 0; k < length; ++k) name[k] = Lower(static_cast<char>(bytes[start + k]));
        name[length] = 0;
        // A kept name begins with l and a digit, which is why six characters is the least accepted
        // above. Names already listed are skipped here, so they do not count as added.
        if (name[0] != 'l' || !IsDigit(name[1]) || IsInteriorName(name) || WholeMapListHas(list, name)) continue;
        if (!AddWholeMapName(list, name)) {
            lines.Add("[forceload] map mod: zone list FULL at %d files - '%s' and later ones are not requested.", list.count,
                      name);
            break;
        }
        ++added;
    }
    return added;
}

// Each directory entry is taken as two 512-byte records: the first holds the name in UTF-16 from
// byte 2, the second holds the offset and size. The outputs are written only when the answer is
// true.
bool FindLmlmEntry(const LmlmFile& file, const char* wanted, uint32_t* offset, uint32_t* size)
{
    if (file.size < kLmlmSmallest || !file.read) return false;
    uint8_t marker[4];
    if (file.read(file.context, 0, marker, 4) != 4 || std::memcmp(marker, outside::kModArchiveMarker, 4) != 0) return false;
    const size_t wantedLength = std::strlen(wanted);
    // The name field runs from byte 2 to the end of its record, 510 bytes, which is room for 254
    // characters and the terminator.
    if (wantedLength == 0 || (wantedLength + 1) * 2 > 510) return false;
    std::unique_ptr<uint8_t[]> window(new uint8_t[kLmlmWindow]);
    // An entry needs 1024 bytes in one window, so the step must be a multiple of 512 and at least
    // 512 below the window's size, or an entry lying across a window's end would be missed.
    for (uint32_t start = 0; start < kLmlmDirectoryEnd && start < file.size; start += kLmlmWindowStep) {
        const uint32_t got = file.read(file.context, start, window.get(), kLmlmWindow);
        if (got < 1024) break;
        const uint8_t* w = window.get();
        for (uint32_t p = 0; p + 1024 <= got; p += 512) {
            const uint8_t* name = w + p + 2;
            bool same = true;
            // The loop runs one past the wanted length to compare the terminator too; otherwise a
            // longer name that starts with the wanted one would match.
            for (size_t k = 0; k <= wantedLength && same; ++k) {
                const uint32_t unit = static_cast<uint32_t>(name[2 * k]) | static_cast<uint32_t>(name[2 * k + 1]) << 8;
                if (k == wantedLength) {
                    same = unit == 0;
                } else {
                    const uint32_t lowered = unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit;
                    same = lowered == static_cast<uint32_t>(static_cast<unsigned char>(Lower(wanted[k])));
                }
            }
            if (!same) continue;
            const uint8_t* fields = w + p + 512;
            // Two layouts of the second record are tried, the later one lying ten bytes lower than
            // the first. In both, f[0] is the offset and f[1] the size.
            const uint32_t forms[2][2] = {{Dword(fields + 0x14), Dword(fields + 0x0C)}, {Dword(fields + 0x0A), Dword(fields + 0x02)}};
            for (const auto& f : forms) {
                // Added in 64 bits: an offset of FFFFFE00 with a size of 2000 hex would wrap to
                // 1E00 in 32 bits and seem to lie inside the file.
                const uint64_t end = static_cast<uint64_t>(f[0]) + f[1];
                // A matching name is not enough. The data must start on a nonzero multiple of 512,
                // be larger than 4096 bytes and end within the file; if neither layout fits, the
                // search goes on with the next record.
                if (f[0] != 0 && f[0] % 512 == 0 && f[1] > 4096 && end <= 0xFFFFFFFFull && end <= file.size) {
                    *offset = f[0];
                    *size = f[1];
                    return true;
                }
            }
        }
        // A short read means the file ended in this window, and its entries have been searched by
        // now.
        if (got < kLmlmWindow) break;
    }
    return false;
}

bool AddModsFolder(ModsFolders& f, const char* folder, size_t length)
{
    // A folder that is too long is refused whole, not cut, since a cut path could name a different
    // folder. One character is kept for the terminator.
    if (f.count >= kModsFoldersKept || length == 0 || length >= kModsFolderChars) return false;
    std::memcpy(f.folder[f.count], folder, length);
    f.folder[f.count][length] = 0;
    ++f.count;
    return true;
}

int AddModsFoldersFromMultiString(ModsFolders& f, const char* data, size_t bytes)
{
    if (bytes > kModsFoldersValueBytes) bytes = kModsFoldersValueBytes;
    // The value's own terminators are not trusted: two NULs always follow what was read.
    char text[kModsFoldersValueBytes + 2];
    std::memcpy(text, data, bytes);
    text[bytes] = 0;
    text[bytes + 1] = 0;
    int added = 0;
    // An empty string ends the list. For "A", NUL, "BC", NUL, NUL the starts are 0 and 2, and the
    // walk stops at 5. A refused folder adds nothing to the count, but the ones after it are still
    // tried.
    for (size_t at = 0; at < bytes && text[at];) {
        const size_t n = std::strlen(text + at);
        added += AddModsFolder(f, text + at, n) ? 1 : 0;
        at += n + 1;
    }
    return added;
}

bool IsUsableModName(const char* name)
{
    const size_t n = std::strlen(name);
    if (n == 0 || n >= kModNameChars) return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') return false;
    return std::strstr(name, "..") == nullptr;
}

bool FormatLooseLevelPath(char* out, size_t size, const char* folder, const char* mod, char level)
{
    // n is the length of the folder part and so the place where the subpath is appended, with the
    // remaining size as its bound.
    const int n = FormatString(out, size, "%s\\%s\\", folder, mod);
    if (n < 0) return false;
    char sub[64];
    FormatString(sub, sizeof sub, outside::kModLevelFileSubPath, level);
    return FormatString(out + n, size - static_cast<size_t>(n), "%s", sub) >= 0;
}

bool FormatArchivePath(char* out, size_t size, const char* folder, const char* mod)
{
    return FormatString(out, size, "%s\\%s%s", folder, mod, outside::kModArchiveExtension) >= 0;
}

void FormatLevelFileName(char* out, size_t size, char level)
{
    // For level '1' this gives "L1_TERRA.p3d", 12 characters and a terminator, which fits the
    // caller's 16.
    FormatString(out, size, "L%c_TERRA.p3d", level);
}

// Searches x86 code for a mov that stores ECX into an array of dwords, and works out the array's
// address from the operand. Each byte offset is tried, because the start of an instruction is not
// known. The first form that fits decides.
bool DecodeTriggerStore(const uint8_t* bytes, size_t n, uint32_t tracker, uint32_t* array)
{
    for (size_t i = 0; i + 3 <= n; ++i) {
        if (bytes[i] != 0x89) continue;
        const uint8_t modrm = bytes[i + 1], sib = bytes[i + 2];
        // reg field ECX, r/m 100 (a SIB byte follows), scale 4
        if (((modrm >> 3) & 7) != 1 || (modrm & 7) != 4 || (sib >> 6) != 2) continue;
        const uint8_t mod = modrm >> 6, base = sib & 7;
        // Base ESI with a 32-bit displacement, seven bytes in all. ESI is taken to hold the
        // tracker, so the array lies at tracker plus displacement.
        if (mod == 2 && base == 6 && i + 7 <= n) {
            *array = tracker + Dword(bytes + i + 3);
            return true;
        }
        // The short form has a signed 8-bit displacement: 89 4C 86 10 gives tracker + 16, while F0
        // as the last byte gives tracker - 16, hence the casts through the signed types.
        if (mod == 1 && base == 6 && i + 4 <= n) {
            *array = tracker + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[i + 3])));
            return true;
        }
        // With mod 0, base 5 means no base register, so the 32-bit displacement is the array's
        // address itself and the tracker plays no part.
        if (mod == 0 && base == 5 && i + 7 <= n) {
            *array = Dword(bytes + i + 3);
            return true;
        }
    }
    return false;
}

uint32_t CountTriggerVolumes(const MapModMemory& m, uint32_t array, uint32_t count)
{
    if (!IsPlausibleHostPointer(array)) return 0;
    uint32_t volumes = 0, chunk[256];
    for (uint32_t i = 0; i < count; i += 256) {
        // Pointers are fetched 256 at a time to save guarded reads; a count of 600 goes as 256,
        // 256 and 88.
        const uint32_t n = count - i < 256 ? count - i : 256;
        // An array that cannot be read ends where it stops.
        if (!m.read(m.context, array + 4 * i, chunk, 4 * n)) break;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t vtable = 0;
            // An entry counts as a volume when it points to an object whose first dword lies in
            // the volume vtables' range, both ends included. The pointer is tested before it is
            // followed.
            if (IsPlausibleHostPointer(chunk[k]) && m.Dword(chunk[k], &vtable) && vtable >= kVolumeVtableFirst &&
                vtable <= kVolumeVtableLast)
                ++volumes;
        }
    }
    return volumes;
}

// Starts from the retail array inside the tracker, then looks in the live AddTrigger code for a
// store that leads to another array. The candidate with more real volumes wins, so a wrongly
// decoded address loses by its count.
TriggerVolumeList FindTriggerVolumeList(const MapModMemory& m, uint32_t tracker, uint32_t count, const OwnCodeSpan* own,
                                        size_t ownCount, bool* logged, MapModLines& lines)
{
    TriggerVolumeList best;
    best.array = tracker + kTrackerRetailArray;
    best.volumes = CountTriggerVolumes(m, best.array, count);
    best.description = "inline (retail)";
    uint8_t live[48];
    if (m.read(m.context, kAddTriggerAddress, live, sizeof live)) {
        constexpr uint32_t kStoreAt = kAddTriggerStoreAddress - kAddTriggerAddress;
        // The launcher's jump: over the store, else the first in the function's first 44 bytes.
        // A jump this system wrote there (the trigger guard's) leads to our own code.
        uint32_t target = 0;
        if (live[kStoreAt] == 0xE9 && !InOwnSpan(kAddTriggerStoreAddress, own, ownCount)) {
            // A jmp is five bytes and its displacement counts from the next instruction: at 1000
            // hex, a displacement of 20 leads to 1025. Unsigned wrapping makes backward jumps come
            // out right.
            target = kAddTriggerStoreAddress + 5 + Dword(live + kStoreAt + 1);
        } else {
            // The last jump tried starts at byte 43, so its four displacement bytes end at 47, the
            // last byte of live.
            for (uint32_t k = 0; k < 44; ++k) {
                if (live[k] != 0xE9 || InOwnSpan(kAddTriggerAddress + k, own, ownCount)) continue;
                target = kAddTriggerAddress + k + 5 + Dword(live + k + 1);
                break;
            }
        }
        const bool targetPlausible = target != 0 && IsPlausibleHostPointer(target);
        uint32_t found = 0;
        const char* description = nullptr;
        // With the retail store still in place nothing is decoded, description stays null and the
        // retail array stands. Otherwise the changed bytes are decoded first, then the code the
        // jump leads to.
        if (std::memcmp(live + kStoreAt, kAddTriggerRetailStore, 4) != 0) {
            uint8_t code[128];
            if (DecodeTriggerStore(live + kStoreAt, 8, tracker, &found)) {
                description = "store rewritten in place";
            } else if (targetPlausible && m.read(m.context, target, code, sizeof code) &&
                       DecodeTriggerStore(code, sizeof code, tracker, &found)) {
                description = "store in the launcher's AddTrigger";
            }
        }
        if (!*logged) {
            *logged = true;
            char text[48 * 3 + 1];
            Hex(text, sizeof text, live, sizeof live);
            lines.Add("[forceload] map mod: AddTrigger live: %s", text);
            uint8_t there[48];
            if (targetPlausible && m.read(m.context, target, there, sizeof there)) {
                Hex(text, sizeof text, there, sizeof there);
                lines.Add("[forceload] map mod: its jmp goes to %08X: %s", target, text);
            }
        }
        if (description && IsPlausibleHostPointer(found)) {
            const uint32_t volumes = CountTriggerVolumes(m, found, count);
            // Strictly more is required, so a tie keeps the retail array.
            if (volumes > best.volumes) best = {found, volumes, description};
        }
    }
    // With no volume in either array the default result is returned, and the caller gives up on
    // its empty address.
    if (best.volumes == 0) best = TriggerVolumeList{};
    return best;
}

namespace {

// Reads of one walk over host memory: the first fault stops every later read (each answers 0,
// which no test below takes for a host object) and is remembered.
struct Walk {
    const MapModMemory& m;
    bool faulted = false;
    uint32_t Dword(uint32_t address)
    {
        uint32_t v = 0;
        // A value of 0 that was really read leaves faulted clear, so callers check the flag to
        // tell it from a failed read.
        if (!faulted && !m.Dword(address, &v)) faulted = true;
        return faulted ? 0 : v;
    }
    // The volume at entry i, 0 when the entry is no volume.
    uint32_t VolumeAt(uint32_t array, uint32_t i)
    {
        // An entry that does not look like a host pointer is merely skipped, whereas a failed read
        // sets faulted and ends the whole walk.
        const uint32_t volume = Dword(array + 4 * i);
        if (!IsPlausibleHostPointer(volume)) return 0;
        const uint32_t vtable = Dword(volume);
        return vtable >= kVolumeVtableFirst && vtable <= kVolumeVtableLast ? volume : 0;
    }
    // The name at `at` up to its end mark or 23 characters.
    void Name(uint32_t at, char (&name)[kLoadListNameChars + 1])
    {
        size_t n = 0;
        // Read one byte at a time, so a name near the end of readable memory is not lost by
        // reading past it. After a fault the name is only partial, and the caller drops it.
        for (; n < kLoadListNameChars && !faulted; ++n) {
            char c = 0;
            const uint32_t from = at + static_cast<uint32_t>(n);
            if (!IsPlausibleHostPointer(from) || !m.read(m.context, from, &c, 1)) faulted = true;
            if (faulted || EndsName(c)) break;
            name[n] = c;
        }
        name[n] = 0;
    }
};

}  // namespace

int ScanMapModTriggersCore(const MapModMemory& m, WholeMapList& list, const OwnCodeSpan* own, size_t ownCount,
                           bool* liveLogged, TriggerScanCounts& counts, MapModLines& lines)
{
    Walk w{m};
    const uint32_t tracker = w.Dword(kTriggerTrackerPointer);
    if (!IsPlausibleHostPointer(tracker)) return list.count;
    const uint32_t count = w.Dword(tracker + kTrackerCountOffset);
    if (w.faulted) {
        lines.Add("[forceload] map mod: exception while reading the zone triggers - list kept at %d.", list.count);
        return list.count;
    }
    // A count above the limit is not believed, and the scan ends before the array is read.
    if (count > kTrackerMostVolumes) return list.count;
    // This search reads through m and not through w, so a failed probe of the code or of a
    // candidate array does not stop the walk below.
    const TriggerVolumeList v = FindTriggerVolumeList(m, tracker, count, own, ownCount, liveLogged, lines);
    uint8_t begins[8] = {};
    m.read(m.context, kAddTriggerAddress, begins, sizeof begins);
    lines.Add("[forceload] map mod: trigger tracker %08X counts %u; volume list %08X (%s), %u volume(s) in it. "
              "AddTrigger begins %02X %02X %02X %02X %02X %02X %02X %02X.",
              tracker, count, v.array, v.description, v.volumes, begins[0], begins[1], begins[2], begins[3], begins[4],
              begins[5], begins[6], begins[7]);
    if (!v.array) return list.count;

    uint32_t kinds[6] = {}, tally[6] = {};
    for (uint32_t i = 0; i < count && !w.faulted; ++i) {
        const uint32_t volume = w.VolumeAt(v.array, i);
        const uint32_t locator = volume ? w.Dword(volume + kVolumeLocator) : 0;
        if (!IsPlausibleHostPointer(locator)) continue;
        const uint32_t vtable = w.Dword(locator);
        if (w.faulted) break;
        for (int k = 0; k < 6; ++k) {
            // Passes over slots taken by another kind and settles on the matching or first empty
            // one: vtables A, B, A give tallies 2 and 1. A seventh kind finds no slot and is left
            // out of the line.
            if (tally[k] && kinds[k] != vtable) continue;
            kinds[k] = vtable;
            ++tally[k];
            break;
        }
    }
    if (!w.faulted)
        lines.Add("[forceload] map mod: locator kinds (vtable x count; zone locator is 00606DDC): %08X x%u  %08X x%u  "
                  "%08X x%u  %08X x%u  %08X x%u  %08X x%u",
                  kinds[0], tally[0], kinds[1], tally[1], kinds[2], tally[2], kinds[3], tally[3], kinds[4], tally[4], kinds[5],
                  tally[5]);

    for (uint32_t i = 0; i < count && !w.faulted; ++i) {
        const uint32_t volume = w.VolumeAt(v.array, i);
        const uint32_t locator = volume ? w.Dword(volume + kVolumeLocator) : 0;
        if (!IsPlausibleHostPointer(locator) || w.Dword(locator) != kZoneLocatorVtable) continue;
        // Counted before the tests below, so the total includes zone triggers whose load list is
        // not read.
        ++counts.zoneTriggers;
        if (w.Dword(locator + kLocatorB8) != 0) continue;
        const uint32_t entries = w.Dword(locator + kLocatorLoadCount);
        if (entries < 1 || entries > kLocatorMostEntries) continue;
        // The list is an array of dword offsets into one text block. With offsets 0 and 9 and the
        // text "l1z1.p3d;l1z2.p3d;" the entries are "l1z1.p3d" and "l1z2.p3d", each ended by its
        // semicolon.
        const uint32_t offsets = w.Dword(locator + kLocatorLoadOffsets), text = w.Dword(locator + kLocatorText);
        if (!IsPlausibleHostPointer(offsets) || !IsPlausibleHostPointer(text)) continue;
        for (uint32_t e = 0; e < entries && !w.faulted; ++e) {
            char name[kLoadListNameChars + 1];
            const uint32_t offset = w.Dword(offsets + 4 * e);
            w.Name(text + offset, name);
            // A stub of four characters or fewer names no zone file.
            if (w.faulted || std::strlen(name) <= 4) continue;
            if (IsInteriorName(name)) {
                // Counts mentions, not distinct names: an interior named by two triggers is
                // counted twice.
                ++counts.interiors;
                continue;
            }
            if (WholeMapListHas(list, name)) continue;
            if (!AddWholeMapName(list, name)) {
                lines.Add("[forceload] map mod: zone list FULL at %d files - '%s' and any later ones are NOT requested "
                          "(they stream as the map mod loads them).",
                          list.count, name);
                // Leaves both loops at once; the names and counts gathered so far stay.
                return list.count;
            }
        }
    }
    // Names added before the fault are kept. A fault in the tally pass also ends up here, as the
    // flag keeps the second pass from running.
    if (w.faulted) lines.Add("[forceload] map mod: exception while reading the zone triggers - list kept at %d.", list.count);
    return list.count;
}

LoadListPool ReadLoadListPoolBytes(uint8_t opcode, uint32_t count)
{
    LoadListPool p;
    p.opcode = opcode;
    // 0xB9 is the x86 opcode that loads an immediate into ECX, so other code at that address means
    // the count cannot be taken as the pool's size. The opcode is kept for the log line.
    p.readable = opcode == 0xB9 && count >= 7 && count <= 4096;
    p.slots = p.readable ? count : 0;
    return p;
}

int CapWholeMapList(WholeMapList& list, int onDisk, int zoneTriggers, int interiors, const LoadListPool& pool,
                    MapModLines& lines)
{
    lines.Add("[forceload] map mod: %d zone trigger(s) name %d file(s) beyond the %d on disk (%d interior name(s) left out). "
              "Load-list pool: %s%u.",
              zoneTriggers, list.count - onDisk, onDisk, interiors, pool.readable ? "" : "UNREADABLE, op ",
              pool.readable ? pool.slots : pool.opcode);
    // Eight slots are left free: 200 slots give a cap of 192. The arithmetic is signed because 7
    // slots give -1. An unreadable pool allows no more than the files on disk.
    int cap = pool.readable ? static_cast<int>(pool.slots) - 8 : onDisk;
    if (list.count <= cap) return list.count;
    // The files on disk are never cut: with 100 slots and 150 files on disk, 92 is raised to 150.
    if (cap < onDisk) cap = onDisk;
    // Nothing is logged when raising the cap to the files on disk left the list whole.
    if (list.count <= cap) return list.count;
    lines.Add("[forceload] map mod: CAPPED at %d of %d files - the pool holds %s, and overflowing it crashes. The rest "
              "stream as the map mod loads them.",
              cap, list.count, pool.readable ? "too few" : "an unknown number");
    // Here cap is below list.count, so offsets[cap] is where the first dropped name begins, and
    // setting used to it releases the text of that name and those after it.
    list.used = list.offsets[cap];
    list.count = cap;
    return list.count;
}
