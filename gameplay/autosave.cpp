// Autosave's Windows side: six hooks on the host's load, save, new-game, mission-complete and
// GUI message routines, the guarded completion read, the per-frame tick and the save with its
// backups. The rules (rise watch, countdown, slot choice, backup plan, the verdict on the slot
// file) are in autosave_core; this file reads the host and the files and does what they say.
//
// A save never costs the player a save: before the host writes a slot that holds a save, the
// slot's file is copied to "SaveN.bak" (and, the first time after the player's own load of or
// save to that slot, to "SaveN.player.bak", which then stays until they load or save there
// again); each copy goes to a temporary name, is flushed and only then replaces the old copy,
// and a copy that cannot be made stops the save. Afterwards the slot file must be there, with
// bytes, and rewritten: otherwise nothing counts, a slot left empty or missing gets its .bak
// back, and a host that wrote its save somewhere else ends the autosave for the session. A host
// save that faulted gets the slot put back as it found it and ends the autosave too: the next
// save would copy whatever the fault left over the one whole backup. A game that was never
// saved takes a free slot only once a save was seen landing in this folder.
#include "gameplay/autosave.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "core/format.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/host_call.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/plausible.h"
#include "core/player_services.h"
#include "core/settings.h"
#include "core/stub.h"
#include "gameplay/autosave_core.h"
#include "world/levelload.h"

extern "C" {
void* g_autosaveProbeTrampoline;
void* g_autosaveLoadTrampoline;
void* g_autosaveSaveTrampoline;
void* g_autosaveResetTrampoline;
void* g_autosaveGuiTrampoline;
void* g_autosaveGuiSystemTrampoline;
void AutosaveProbeStub();
void AutosaveLoadStub();
void AutosaveLoadReturnStub();
void AutosaveSaveStub();
void AutosaveResetStub();
void AutosaveGuiStub();
void AutosaveGuiSystemStub();
}

namespace {

// ---- host items
constexpr uintptr_t kSetMissionComplete = 0x4626A0;
constexpr uintptr_t kGameDataManager = 0x6C842C;       // GameDataManager*
constexpr uintptr_t kCharacterSheetManager = 0x6C8984; // CharacterSheetManager*
// The completion query: the sheet in ECX and as its one stack argument; a float on the x87 stack.
constexpr uintptr_t kCompletionQuery = 0x463770;
// The save routine: ESI the GameDataManager, ECX the slot 0..7, one stack argument 0.
constexpr uintptr_t kSaveGame = 0x50BD40;
constexpr uint32_t kMissionComplete = 59;
// The sheet's save data starts 4 bytes in: its seven level records (620 bytes each) are what a
// load changes.
constexpr uint32_t kSheetSaveData = 4;
constexpr size_t kSheetSpan = 7 * 620;

// ---- the hooks, in their install order
// SetMissionComplete: push ebp; mov ebp, [esp+8]; push esi; mov esi, eax; push edi
constexpr uint8_t kProbeBytes[] = {0x55, 0x8B, 0x6C, 0x24, 0x08, 0x56, 0x8B, 0xF0, 0x57};
// load game (slot in EBX) and save game (slot in ECX): sub esp, 0x108; mov eax, [0x6491A0]
constexpr uint8_t kLoadSaveBytes[] = {0x81, 0xEC, 0x08, 0x01, 0x00, 0x00, 0xA1, 0xA0, 0x91, 0x64, 0x00};
// new game: push ebp; mov ebp, [esp+8]; mov eax, [ebp+0x4C]; push esi
constexpr uint8_t kResetBytes[] = {0x55, 0x8B, 0x6C, 0x24, 0x08, 0x8B, 0x45, 0x4C, 0x56};
// the GUI manager's message handler: sub esp, 8; push ebx; push ebp; mov ebp, ecx; mov ebx, [ebp+0x108]
constexpr uint8_t kGuiBytes[] = {0x83, 0xEC, 0x08, 0x53, 0x55, 0x8B, 0xE9, 0x8B, 0x9D, 0x08, 0x01, 0x00, 0x00};
// CGuiSystem::HandleMessage: push esi; push edi; mov edi, [esp+0xC]; cmp edi, 0x26; mov esi, ecx
constexpr uint8_t kGuiSystemBytes[] = {0x56, 0x57, 0x8B, 0x7C, 0x24, 0x0C, 0x83, 0xFF, 0x26, 0x8B, 0xF1};

enum HookIndex { kProbe, kLoad, kSave, kReset, kGui, kGuiSystem, kHookCount };
const InlineHookSite kHooks[kHookCount] = {
    {kSetMissionComplete, 5, kProbeBytes, sizeof kProbeBytes, AutosaveProbeStub, &g_autosaveProbeTrampoline},
    {0x50BBF0, 6, kLoadSaveBytes, sizeof kLoadSaveBytes, AutosaveLoadStub, &g_autosaveLoadTrampoline},
    {kSaveGame, 6, kLoadSaveBytes, sizeof kLoadSaveBytes, AutosaveSaveStub, &g_autosaveSaveTrampoline},
    {0x50BE20, 5, kResetBytes, sizeof kResetBytes, AutosaveResetStub, &g_autosaveResetTrampoline},
    {0x47E1B0, 5, kGuiBytes, sizeof kGuiBytes, AutosaveGuiStub, &g_autosaveGuiTrampoline},
    {0x46D9F0, 6, kGuiSystemBytes, sizeof kGuiSystemBytes, AutosaveGuiSystemStub, &g_autosaveGuiSystemTrampoline},
};

// A load being followed back to its caller.
struct LoadCall {
    bool open;
    uint32_t slot;
    uint32_t returnAddress;
    uintptr_t returnSlot;  // where on the stack the caller's return address was
    bool sheetBefore;
    uint64_t sheetHash;
};

struct AutosaveState {
    volatile int8_t enabled = -1;  // the live switches: -1 until seeded
    volatile int8_t notice = -1;
    bool installed[kHookCount];
    bool armed;
    bool stopped;  // the host saves somewhere else, or its save faulted
    bool watchLogged;
    ProgressWatch watch;
    int current = -1;
    bool autoChosen;
    bool noSlotWarned;
    bool notSeenWarned;  // the free-slot wait, once per new game
    bool savesSeenHere;  // a save landed in this folder this session
    // The player's save the SaveGame hook let through, checked at the next tick.
    struct {
        bool due;
        int slot;
        SlotFile before;
    } playerSave;
    bool playerCopyDue;  // for the current slot
    bool ownSave;        // inside our own call of the host's save
    int countdown;
    char reason[48];
    LoadCall load;
    long saves, missionCompletes, probeCalls, guiMessages, guiSystemMessages, progressFailures, failedSaves;
    long guiPerId[256];
    bool guiSystemSeen[256];
};
AutosaveState g;

void Seed()
{
    const Settings* s = GetSettings();
    if (g.enabled < 0) g.enabled = s->gameplay_autosave_progress ? 1 : 0;
    if (g.notice < 0) g.notice = s->gameplay_autosave_overlay ? 1 : 0;
}

// ---- the sheet a load fills

uint64_t Fnv64(const uint8_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The sheet's save data as it stands: false when there is no sheet to read.
bool SnapshotSheet(uint64_t* hash)
{
    const uint32_t sheet = SafeReadDword(kCharacterSheetManager);
    if (!IsPlausibleAboveImageBase(sheet)) return false;
    static uint8_t data[kSheetSpan];
    if (!SafeRead(sheet + kSheetSaveData, data, sizeof data)) return false;
    *hash = Fnv64(data, sizeof data);
    return true;
}

// ---- files

void SlotName(char* out, size_t size, int slot, const char* suffix)
{
    char name[40];
    FormatString(name, sizeof name, "Save%d%s", slot + 1, suffix);
    BuildDllPath(out, size, name);
}

SlotFile Stat(const char* path)
{
    SlotFile f;
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &a)) return f;
    f.exists = true;
    f.folder = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    f.size = (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    f.writeTime = (static_cast<uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
    return f;
}

bool ReadWhole(const char* path, std::vector<uint8_t>* bytes)
{
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart < (64ll << 20);
    if (ok) {
        bytes->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        ok = bytes->empty() || (::ReadFile(f, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) &&
                                got == bytes->size());
    }
    CloseHandle(f);
    return ok;
}

// Copies `from` over `to` so that `to` is never left half written: the bytes go to "<to>.tmp",
// are flushed to the disk, and only then does the temporary file replace `to`. False with the
// system's error when any step fails; `to` is then as it was.
bool CopyThroughTemporary(const char* from, const char* to, DWORD* error)
{
    std::vector<uint8_t> bytes;
    if (!ReadWhole(from, &bytes)) {
        *error = GetLastError();
        return false;
    }
    char temporary[MAX_PATH + 8];
    FormatString(temporary, sizeof temporary, "%s.tmp", to);
    HANDLE f = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    DWORD written = 0;
    bool ok = bytes.empty() || (::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                written == bytes.size());
    ok = ok && FlushFileBuffers(f);
    *error = ok ? 0 : GetLastError();
    CloseHandle(f);
    if (ok && !MoveFileExA(temporary, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = GetLastError();
        ok = false;
    }
    if (!ok) DeleteFileA(temporary);
    if (ok) *error = 0;
    return ok;
}

// Writes `bytes` over the file where it stands, for a file another handle still holds open
// (a host writer that faulted left its handle behind, without delete sharing, so the file can
// be neither replaced nor removed). Not all at once: the caller keeps a whole copy elsewhere.
bool RewriteInPlace(const char* path, const std::vector<uint8_t>& bytes, DWORD* error)
{
    HANDLE f = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    DWORD written = 0;
    bool ok = SetFilePointer(f, 0, nullptr, FILE_BEGIN) == 0;
    ok = ok && (bytes.empty() || (::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                  written == bytes.size()));
    ok = ok && SetEndOfFile(f) && FlushFileBuffers(f);
    *error = ok ? 0 : GetLastError();
    CloseHandle(f);
    return ok;
}

bool BackupHoldsData(int slot)
{
    char path[MAX_PATH];
    for (const char* suffix : {".bak", ".player.bak"}) {
        SlotName(path, sizeof path, slot, suffix);
        if (SlotHoldsSave(Stat(path))) return true;
    }
    return false;
}

// The slot's last-write time set to a mark of our own before the host writes it, so that a
// rewrite shows whatever the file system's clock resolution; put back when the host did not.
FILETIME Mark()
{
    SYSTEMTIME t{1980, 1, 2, 2, 0, 0, 0, 0};
    FILETIME f{};
    SystemTimeToFileTime(&t, &f);
    return f;
}

bool SetWriteTime(const char* path, uint64_t ticks)
{
    HANDLE f = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool ok = SetFileTime(f, nullptr, nullptr, &t) != 0;
    CloseHandle(f);
    return ok;
}

uint64_t Ticks(const FILETIME& t)
{
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

namespace {

// The completion figure, or false with its line (at most 8 of them in all).
bool ReadCompletion(float* out)
{
    const uint32_t sheet = SafeReadDword(kCharacterSheetManager);
    if (!IsPlausibleAboveImageBase(sheet)) {
        if (++g.progressFailures <= 8)
            Log("[autosave] progress: CharacterSheetManager at %08X reads %08X - not created yet.",
                static_cast<unsigned>(kCharacterSheetManager), static_cast<unsigned>(sheet));
        return false;
    }
    // The sheet in ECX and as its one stack argument.
    HostCall call{kCompletionQuery, sheet, 0, 0, 1, 0, 0, 1, {sheet}};
    if (!CallHostFloatGuarded(&call)) {
        if (++g.progressFailures <= 8)
            Log("[autosave] progress: the call to %08X FAULTED.", static_cast<unsigned>(kCompletionQuery));
        return false;
    }
    if (!IsCompletionReadingValid(call.value)) {
        uint32_t raw;
        memcpy(&raw, &call.value, 4);
        if (++g.progressFailures <= 8)
            Log("[autosave] progress: rejected %.6f (raw %08X) - out of range. inf/NaN means a divide by a zero total; -1 "
                "means the call returned nothing.",
                static_cast<double>(call.value), static_cast<unsigned>(raw));
        return false;
    }
    *out = call.value;
    return true;
}

void StartCountdown(const char* reason)
{
    g.countdown = kAutosaveDelayFrames;
    if (reason) FormatString(g.reason, sizeof g.reason, "%s", reason);
}

// The host's save faulted: whatever it wrote may be cut short, and a later save would copy it
// over the .bak, the one whole copy left. The slot goes back to what the save found (its .bak
// was taken from it just before), and no more saves are made this session.
void PutBackAfterFault(int slot, const SlotFile& before, uint64_t written, SaveVerdict verdict, bool backupTaken)
{
    char save[MAX_PATH], bak[MAX_PATH], what[MAX_PATH + 96];
    SlotName(save, sizeof save, slot, "");
    SlotName(bak, sizeof bak, slot, ".bak");
    DWORD error = 0;
    if (verdict == SaveVerdict::NotRewritten) {
        if (before.writeTime != written) SetWriteTime(save, written);
        FormatString(what, sizeof what, "Save%d was not written before the fault.", slot + 1);
    } else if (backupTaken) {
        // The host's writer may still hold the slot open: then the bytes go back where it stands.
        std::vector<uint8_t> bytes;
        const bool ok = CopyThroughTemporary(bak, save, &error) ||
                        (ReadWhole(bak, &bytes) ? RewriteInPlace(save, bytes, &error) : (error = GetLastError(), false));
        if (ok)
            FormatString(what, sizeof what, "Save%d is put back from its .bak.", slot + 1);
        else
            FormatString(what, sizeof what, "could not put %s back (error %lu) - the save it held is still in it.", bak,
                         error);
    } else {
        // The slot held no save: what the fault left there is nobody's. A file still held open
        // by the host's writer cannot be removed; emptied, it is a free slot as well.
        const bool removed = !before.exists && (DeleteFileA(save) || GetLastError() == ERROR_FILE_NOT_FOUND);
        const bool ok = removed || RewriteInPlace(save, {}, &error);
        if (ok)
            FormatString(what, sizeof what, "Save%d held no save before: what the faulting save left there is %s.",
                         slot + 1, removed ? "removed" : "emptied");
        else
            FormatString(what, sizeof what,
                         "Save%d held no save before, and what the faulting save left there stays (error %lu).", slot + 1,
                         error);
    }
    g.stopped = true;
    Log("[autosave] %s Autosave is OFF for this session: a save routine that faulted once may fault again, and the next "
        "save would take its .bak from what it left.",
        what);
}

// The player's own save, let through by the SaveGame hook: once it has landed in this folder,
// this folder is where the host saves.
void CheckPlayerSave()
{
    if (!g.playerSave.due) return;
    g.playerSave.due = false;
    char path[MAX_PATH];
    SlotName(path, sizeof path, g.playerSave.slot, "");
    if (g.savesSeenHere || !SaveLanded(g.playerSave.before, Stat(path))) return;
    g.savesSeenHere = true;
    Log("[autosave] your save to slot %d (Save%d) landed here (%s): a game that was never saved may take a free slot.",
        g.playerSave.slot, g.playerSave.slot + 1, path);
}

void Save()
{
    CheckPlayerSave();
    int slot = g.current;
    if (slot < 0) {
        SlotState slots[kSaveSlots];
        char path[MAX_PATH];
        for (int i = 0; i < kSaveSlots; ++i) {
            SlotName(path, sizeof path, i, "");
            slots[i].file = Stat(path);
            slots[i].backupHoldsData = BackupHoldsData(i);
        }
        const FreeSlotChoice choice = PickFreeSlot(slots, g.savesSeenHere);
        if (choice.pick == FreeSlotPick::AllTaken) {
            if (!g.noSlotWarned) {
                g.noSlotWarned = true;
                Log("[autosave] no slot: this game has never been saved or loaded, and all %d slots are occupied. Autosave "
                    "stays off until you save once manually - choosing which of your saves to overwrite is not ours to do.",
                    kSaveSlots);
                RequestToast("Autosave Unavailable", "All 8 save slots are in use", 0);
            }
            return;
        }
        if (choice.pick == FreeSlotPick::NotSeenHere) {
            if (!g.notSeenWarned) {
                g.notSeenWarned = true;
                char folder[MAX_PATH];
                BuildDllPath(folder, sizeof folder, "");
                Log("[autosave] no slot: this game has never been saved or loaded, and no save has been seen landing in %s "
                    "yet. Autosave waits until you save once: the game may keep its saves in another folder, where a free "
                    "slot here could be one of yours.",
                    folder);
            }
            return;
        }
        slot = choice.slot;
        g.autoChosen = true;
        Log("[autosave] no slot was latched (new game), taking the lowest free one: slot %d (Save%d).", slot, slot + 1);
    }
    const uint32_t manager = SafeReadDword(kGameDataManager);
    if (!IsPlausibleAboveImageBase(manager)) {
        Log("[autosave] GameDataManager singleton at %08X reads %08X - not created yet or implausible; skipping this save.",
            static_cast<unsigned>(kGameDataManager), static_cast<unsigned>(manager));
        return;
    }

    char save[MAX_PATH], bak[MAX_PATH], player[MAX_PATH];
    SlotName(save, sizeof save, slot, "");
    SlotName(bak, sizeof bak, slot, ".bak");
    SlotName(player, sizeof player, slot, ".player.bak");
    SlotFile before = Stat(save);
    const BackupPlan plan = PlanBackups(before, g.playerCopyDue && slot == g.current);
    DWORD error = 0;
    if (plan.playerCopy) {
        if (!CopyThroughTemporary(save, player, &error)) {
            Log("[autosave] could not write %s (error %lu) - NOT saving: the save you made or loaded there would have no copy.",
                player, error);
            return;
        }
        g.playerCopyDue = false;
    }
    if (plan.refreshBackup && !CopyThroughTemporary(save, bak, &error)) {
        Log("[autosave] could not write %s (error %lu) - NOT saving: without it this save could cost the one it overwrites.",
            bak, error);
        return;
    }
    const uint64_t written = before.writeTime;
    const FILETIME mark = Mark();
    if (before.exists && !before.folder && SetWriteTime(save, Ticks(mark))) before.writeTime = Ticks(mark);

    // ESI the GameDataManager, ECX the slot, the argument 0; it passes our own SaveGame hook.
    HostCall call{kSaveGame, static_cast<uint32_t>(slot), manager, 0, 0, 0, 0, 1, {0}};
    g.ownSave = true;
    const bool returned = CallHostGuarded(&call);
    g.ownSave = false;
    const SaveVerdict verdict = JudgeSave(before, Stat(save));

    if (returned && verdict == SaveVerdict::Saved) {
        g.saves += 1;
        g.current = slot;
        g.savesSeenHere = true;
        Log("[autosave] saved to slot %d (Save%d) - %s%s.", slot, slot + 1, g.reason[0] ? g.reason : "reason not recorded",
            g.autoChosen ? " [slot chosen automatically]" : "");
        if (IsAutosaveNoticeEnabled()) RequestSaveIcon(1);
        g.reason[0] = '\0';
        return;
    }
    g.failedSaves += 1;
    if (!returned) {
        Log("[autosave] the game's save routine %08X FAULTED on slot %d (Save%d) - not counted as saved.",
            static_cast<unsigned>(kSaveGame), slot, slot + 1);
        PutBackAfterFault(slot, before, written, verdict, plan.refreshBackup);
        return;
    }
    if (verdict == SaveVerdict::NotRewritten) {
        if (before.writeTime != written) SetWriteTime(save, written);
        g.stopped = true;
        Log("[autosave] the game did not write Save%d here (%s) - it saves somewhere else, so there is nothing for the "
            "backups to guard. Autosave is OFF for this session.",
            slot + 1, save);
        return;
    }
    const bool restore = RestoreFromBackup(verdict) && SlotHoldsSave(Stat(bak));
    Log("[autosave] save to slot %d (Save%d) FAILED: the file is %s afterwards - not counted.%s", slot, slot + 1,
        verdict == SaveVerdict::Missing ? "missing" : "empty", restore ? " Putting its .bak back." : "");
    if (restore && !CopyThroughTemporary(bak, save, &error))
        Log("[autosave] could not put %s back (error %lu) - the save it held is still in it.", bak, error);
}

void ProbeOwner(char* out, size_t size, const uint8_t (&bytes)[8])
{
    if (bytes[0] != 0xE9) {
        FormatString(out, size, "?");
        return;
    }
    int32_t displacement;
    memcpy(&displacement, bytes + 1, 4);
    const uintptr_t target = kSetMissionComplete + 5 + static_cast<uint32_t>(displacement);
    HMODULE module = nullptr;
    char path[MAX_PATH];
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(target), &module) &&
        GetModuleFileNameA(module, path, sizeof path)) {
        const char* name = strrchr(path, '\\');
        FormatString(out, size, "%s", name ? name + 1 : path);
        return;
    }
    FormatString(out, size, "no module (target %08X)", static_cast<unsigned>(target));
}

void EmitIdLine(const char* line, void*)
{
    Log("[autosave]   %s", line);
}

}  // namespace

// ---- hook bodies and stubs

extern "C" __attribute__((used)) void __cdecl AutosaveProbeBody(StubRegs*)
{
    const long n = ++g.probeCalls;
    if (n <= 3)
        Log("[autosave] probe: SetMissionComplete fired (%ld). Worth knowing - it never did during the 2026-08-02 runs.", n);
}
VELTRA_PASS_THROUGH_STUB(AutosaveProbeStub, AutosaveProbeBody, g_autosaveProbeTrampoline)

// A load is latched only once it has come back and filled the sheet: a load the host refused
// (a missing, empty or damaged file) keeps the game that was playing, and that game's saves
// must not go into the slot it did not come from. The entry body takes the caller's return
// address and puts the return stub in its place; the return stub hands it back.
extern "C" __attribute__((used)) void __cdecl AutosaveLoadEnterBody(StubRegs* r)
{
    auto* returnSlot = reinterpret_cast<uint32_t*>(r->esp + 4);
    if (g.load.open) {
        // A load inside the open one (deeper on the stack) is not followed. At or above it, the
        // open one has gone: it left by an exception, past the return it was followed to.
        if (reinterpret_cast<uintptr_t>(returnSlot) < g.load.returnSlot) return;
        Log("[autosave] the game's load of slot %u (Save%u) never came back (it left by an exception) - the slot is not "
            "taken.",
            g.load.slot, g.load.slot + 1);
    }
    g.load.open = true;
    g.load.returnSlot = reinterpret_cast<uintptr_t>(returnSlot);
    g.load.slot = r->ebx;
    g.load.returnAddress = *returnSlot;
    g.load.sheetBefore = SnapshotSheet(&g.load.sheetHash);
    *returnSlot = reinterpret_cast<uint32_t>(&AutosaveLoadReturnStub);
}

extern "C" __attribute__((used)) void __cdecl AutosaveLoadReturnBody(StubRegs* r)
{
    *reinterpret_cast<uint32_t*>(r->esp + 4) = g.load.returnAddress;
    g.load.open = false;
    const uint32_t slot = g.load.slot;
    uint64_t hash = 0;
    const bool sheet = SnapshotSheet(&hash);
    const bool filled = sheet && (!g.load.sheetBefore || hash != g.load.sheetHash);
    if (slot >= kSaveSlots) return;
    if (!filled) {
        Log("[autosave] the game's load of slot %u (Save%u) left the game as it was - the slot is not taken.", slot, slot + 1);
        return;
    }
    g.current = static_cast<int>(slot);
    g.autoChosen = false;
    g.watch.rebaseline = true;
    g.countdown = 0;
    g.playerCopyDue = true;
    Log("[autosave] current slot is now %u (Save%u) - the game loaded it.", slot, slot + 1);
}

// Entered by the jump at 0x50BBF0 with the slot in EBX; every register and the flags kept.
extern "C" __attribute__((naked)) void AutosaveLoadStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push esp\n"
        "call _AutosaveLoadEnterBody\n"
        "add esp, 4\n"
        "popad\n"
        "popfd\n"
        "jmp dword ptr [_g_autosaveLoadTrampoline]\n"
        ".att_syntax prefix\n");
}

// Where the host's load returns to: the stack as its caller will see it (the load's own
// arguments popped, whatever they are), its results in the registers. A slot for the caller's
// return address goes under the saved registers and flags, the body fills it, and `ret` goes
// there with every register and the flags as the load left them.
extern "C" __attribute__((naked)) void AutosaveLoadReturnStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "push 0\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push esp\n"
        "call _AutosaveLoadReturnBody\n"
        "add esp, 4\n"
        "popad\n"
        "popfd\n"
        "ret\n"
        ".att_syntax prefix\n");
}

extern "C" __attribute__((used)) void __cdecl AutosaveSaveBody(StubRegs* r)
{
    const uint32_t slot = r->ecx;
    if (g.ownSave || slot >= kSaveSlots) return;
    // The player's own save: their copy of this slot is taken again at its next autosave.
    g.playerCopyDue = true;
    char path[MAX_PATH];
    SlotName(path, sizeof path, static_cast<int>(slot), "");
    g.playerSave.due = true;
    g.playerSave.slot = static_cast<int>(slot);
    g.playerSave.before = Stat(path);
    if (static_cast<int>(slot) == g.current) return;
    g.current = static_cast<int>(slot);
    g.autoChosen = false;
    Log("[autosave] current slot is now %u (Save%u) - the player saved there.", slot, slot + 1);
}
VELTRA_PASS_THROUGH_STUB(AutosaveSaveStub, AutosaveSaveBody, g_autosaveSaveTrampoline)

extern "C" __attribute__((used)) void __cdecl AutosaveResetBody(StubRegs*)
{
    if (g.current >= 0)
        Log("[autosave] new game started - dropping the latched slot %d. The next autosave takes the lowest FREE slot rather "
            "than overwriting the game you were playing before.",
            g.current);
    g.current = -1;
    g.autoChosen = false;
    g.playerCopyDue = false;
    g.countdown = 0;
    g.watch.rebaseline = true;
    g.noSlotWarned = false;
    g.notSeenWarned = false;
}
VELTRA_PASS_THROUGH_STUB(AutosaveResetStub, AutosaveResetBody, g_autosaveResetTrampoline)

namespace {

// Message 59 from either GUI hook: a save 30 frames on, while the autosave switch is on.
void MissionComplete(const char* hook, const char* reason)
{
    g.missionCompletes += 1;
    if (!IsAutosaveEnabled()) {
        Log("[autosave] MISSION COMPLETE (%s msg %u) - Autosave is off, not saving.", hook, kMissionComplete);
        return;
    }
    StartCountdown(reason);
    Log("[autosave] MISSION COMPLETE (%s msg %u) - saving in %ld frames.", hook, kMissionComplete,
        static_cast<long>(kAutosaveDelayFrames));
}

}  // namespace

// Both GUI handlers: thiscall, the message id their first stack argument.
extern "C" __attribute__((used)) void __cdecl AutosaveGuiBody(StubRegs* r)
{
    const uint32_t id = *reinterpret_cast<const uint32_t*>(r->esp + 8);
    g.guiMessages += 1;
    if (id <= 255) {
        const long n = ++g.guiPerId[id];
        if (n <= 3) Log("[autosave] gui msg %u (occurrence %ld).", id, n);
    }
    if (id == kMissionComplete) MissionComplete("gui", "mission complete");
}
VELTRA_PASS_THROUGH_STUB(AutosaveGuiStub, AutosaveGuiBody, g_autosaveGuiTrampoline)

extern "C" __attribute__((used)) void __cdecl AutosaveGuiSystemBody(StubRegs* r)
{
    const uint32_t id = *reinterpret_cast<const uint32_t*>(r->esp + 8);
    const long n = ++g.guiSystemMessages;
    if (id < 256 && !g.guiSystemSeen[id]) {
        g.guiSystemSeen[id] = true;
        Log("[autosave] guisys msg %u seen for the first time (call %ld).", id, n);
    }
    if (id == kMissionComplete) MissionComplete("guisys", nullptr);
}
VELTRA_PASS_THROUGH_STUB(AutosaveGuiSystemStub, AutosaveGuiSystemBody, g_autosaveGuiSystemTrampoline)

// ---- the feature

void InstallAutosave()
{
    const Settings* s = GetSettings();
    if (!s->gameplay_autosave_enabled) return;
    if (s->autosave_on_mission_complete)
        Log("[autosave] enabled by the OLD key autosave_on_mission_complete. It was renamed to autosave_enabled on 2026-08-08 "
            "because it gates the whole module, not just the mission trigger it is named after. Still honoured, but rename it "
            "in your veltra.ini.");
    for (int i = 0; i < kHookCount; ++i) g.installed[i] = InstallInlineHook(kHooks[i]);
    if (!g.installed[kGuiSystem])
        Log("[autosave] CGuiSystem::HandleMessage hook FAILED - the manager hook alone still has to carry it.");
    if (!g.installed[kProbe]) {
        uint8_t bytes[8] = {};
        SafeRead(kSetMissionComplete, bytes, sizeof bytes);
        char owner[MAX_PATH + 32];
        ProbeOwner(owner, sizeof owner, bytes);
        Log("[autosave] SetMissionComplete probe not installed - %02X %02X %02X %02X %02X %02X %02X %02X at 004626A0 (another "
            "patch owns it: %s). Autosave does not need it.",
            bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], owner);
    }
    const bool required[] = {g.installed[kLoad], g.installed[kSave], g.installed[kReset], g.installed[kGui]};
    if (required[0] && required[1] && required[2] && required[3]) {
        g.armed = true;
        Log("[autosave] ARMED - a completed mission, street race or bonus mission saves over the current slot %d frame(s) "
            "later. Slot is whichever the game last loaded or saved; a never-saved game takes the lowest free slot, and none "
            "is taken if all %d are occupied. A .bak is written first.",
            kAutosaveDelayFrames, kSaveSlots);
        return;
    }
    auto word = [](bool ok) { return ok ? "ok" : "FAIL"; };
    Log("[autosave] DISABLED - hook install incomplete (LoadGame=%s SaveGame=%s ResetGame=%s GuiHandleMessage=%s). The "
        "installed ones are inert without the others, so nothing will fire.",
        word(required[0]), word(required[1]), word(required[2]), word(required[3]));
    g.countdown = 0;
}

void TickAutosave()
{
    if (!g.armed || g.stopped) return;
    CheckPlayerSave();
    Seed();
    if (!g.watchLogged) {
        g.watchLogged = true;
        Log("[autosave] progress watch %s (autosave_progress).", GetSettings()->gameplay_autosave_progress ? "ON" : "OFF");
    }
    float p;
    if (g.enabled == 1 && TakeReadingSlot(&g.watch, GetTickCount()) && ReadCompletion(&p)) {
        const ProgressOutcome o = WatchProgress(&g.watch, p, GetTickCount());
        if (o.event == ProgressEvent::Baseline) {
            Log("[autosave] level progress baseline %.3f%%.", static_cast<double>(p));
        } else {
            if (o.steadyLine) Log("[autosave] level progress steady at %.3f%%.", static_cast<double>(p));
            if (o.event == ProgressEvent::Dropped) {
                Log("[autosave] level progress dropped %.3f%% -> %.3f%% (different game loaded) - re-baselined, not saving.",
                    static_cast<double>(o.before), static_cast<double>(p));
            } else if (o.event == ProgressEvent::Rose) {
                Log("[autosave] LEVEL PROGRESS %.3f%% -> %.3f%% - saving.", static_cast<double>(o.before),
                    static_cast<double>(p));
                char reason[48];
                FormatString(reason, sizeof reason, "progress %.2f%%", static_cast<double>(p));
                StartCountdown(reason);
            }
        }
    }
    // The loader is asked only on the frame the countdown runs out.
    if (g.countdown > 0 && CountdownFrame(&g.countdown, g.countdown == 1 && IsLoaderBusy())) Save();
}

void ReportAutosave()
{
    if (!GetSettings()->gameplay_autosave_enabled) return;
    Log("[autosave] %ld save(s) written, current slot %d.", g.saves, g.current);
    int distinct = 0, distinctSystem = 0;
    for (int i = 0; i < 256; ++i) {
        distinct += g.guiPerId[i] != 0;
        distinctSystem += g.guiSystemSeen[i];
    }
    Log("[autosave] superseded triggers, for reference only: %ld gui MISSION COMPLETE, %ld SetMissionComplete probe. GUI hook "
        "saw %ld message(s), %d distinct id(s).",
        g.missionCompletes, g.probeCalls, g.guiMessages, distinct);
    Log("[autosave] CGuiSystem::HandleMessage saw %ld message(s), %d distinct.", g.guiSystemMessages, distinctSystem);
    if (!g.guiMessages && !g.guiSystemMessages)
        Log("[autosave] NEITHER gui hook fired. Both are vtable-resolved, so the message never reaches the gui system at all - "
            "look upstream, at whether Mission::Update's success branch runs.");
    if (!g.missionCompletes)
        Log("[autosave] message %u did not arrive. Expected - the level-progress poll is the live trigger; this path is a probe.",
            kMissionComplete);
    Log("[autosave] per-id counts (complete a known N of something, and its id is the one counting N):");
    FormatIdCounts(g.guiPerId, EmitIdLine, nullptr);
}

bool IsAutosaveEnabled()
{
    Seed();
    return g.enabled == 1;
}

bool IsAutosaveNoticeEnabled()
{
    Seed();
    return g.notice == 1;
}

void SetAutosaveEnabled(bool on)
{
    Seed();
    if (on && g.enabled != 1) g.watch.baseline = -1.0f;
    g.enabled = on ? 1 : 0;
}

void SetAutosaveNoticeEnabled(bool on)
{
    Seed();
    g.notice = on ? 1 : 0;
}
