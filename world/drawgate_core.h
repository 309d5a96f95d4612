#pragma once
// The draw gate's rules without Windows: the hide list's line grammar and its summary lines,
// the gate file names of [debug] draw_gate_files, the verdict one object row gets, vanilla's
// resident set, whether a zone load is this extension's own, the scope and its whole-map hold,
// the dispatch's skip, and the texts of the gate's lines. Host values arrive as arguments.
#include <cstddef>
#include <cstdint>

#include "world/entcost_core.h"

constexpr int kHideEntries = 320;
constexpr int kHideNameChars = 48;     // 47 and the end
constexpr int kHideZoneChars = 16;     // 15 and the end
constexpr int kHideLineBytes = 512;    // the reader's buffer; the rest of a longer line is discarded
constexpr int kGateFiles = 16;
constexpr int kGateFileChars = 24;     // 23 and the end
constexpr int kVanillaSetBits = 512;

// Fallback states of an entry with a replacement.
constexpr uint8_t kFallbackArmed = 0;
constexpr uint8_t kFallbackReplaced = 1;   // its replacement was admitted; stands down at the next tick
constexpr uint8_t kFallbackStoodDown = 2;

struct HideEntry {
    uint64_t nameHash;         // NameHash64 of the name
    uint64_t replacementHash;  // NameHash64 of the " unless " name, 0 when none
    uint8_t level;             // 1..7
    uint8_t fallbackState;
    uint8_t firstDrawn;        // the first-draw line was written
    uint8_t modelsModPiece;    // the name begins "zizid_" (any case) and there is no replacement
    char name[kHideNameChars];
    char mapModZone[kHideZoneChars];  // empty when none
};
static_assert(sizeof(HideEntry) == 88, "a hide entry is 88 bytes");

enum class HideLine : uint8_t { Ignored, Skipped, Entry };
// One line of veltra_hide.txt (at most 511 characters, as the reader's buffer holds them):
// blanks, comments and empty names are Ignored; a line without its "<level 1..7>:" prefix, or
// with an empty " mapmod " zone, or with both " unless " and " mapmod ", is Skipped; otherwise
// the Entry is written to `out` (state armed, not yet drawn, the hashes made).
HideLine ParseHideLine(const char* line, HideEntry* out);

struct HideList {
    HideEntry entries[kHideEntries];
    int count;
    int skipped;
    bool capped;       // a 321st entry came: the reader stops
    bool anyFallback;  // some entry has a replacement
};
void EmptyHideList(HideList& h);
// The line into the list. False once it is capped (the line that found it full, and every one
// after it): the reader logs the capped line once and stops.
bool AddHideLine(HideList& h, const char* line);
// The summary line, without its tag, when any entry was stored or line skipped (false and
// nothing written otherwise), and the fallbacks' line when any entry has a replacement.
bool FormatHideSummary(const HideList& h, char* out, size_t size);
bool FormatHideFallbacks(const HideList& h, char* out, size_t size);

// ---- [debug] draw_gate_files
struct GateFiles {
    char name[kGateFiles][kGateFileChars];
    int count;
    bool everyFile;  // the text was "all"
};
// "all" (any case, blanks around it allowed) sets every-file; otherwise the names between ',',
// ';', blanks and tabs, at most 16, each cut to 23 characters and, when still longer than 4,
// without a trailing ".p3d" (any case).
void ParseGateFiles(const char* text, GateFiles* out);
// A zone name that is a gate file's, case aside: the same text, or the name followed by ".p3d".
bool ZoneNamesGateFile(const GateFiles& f, const char* zoneName);
// The file names joined by ", " while the text stays shorter than 170 characters.
void JoinGateFiles(const GateFiles& f, char* out, size_t size);

// ---- the verdict of one row
struct GateView {
    const GateFiles* files;
    const HideList* hide;
    bool everyFile;
    bool foreign;  // another mod owns the world
};
struct GateRow {
    uint64_t uid;
    int16_t level;
    int16_t zone;          // zone-name index
    const char* zoneName;  // the zone table's name of that index ("" when none)
    bool zonePinned;       // the zone file is named in [debug] pin_zones
};
struct GateVerdict {
    uint8_t exempt;          // 1: never skipped
    uint8_t gatedOnForeign;  // the gate still applies in another mod's world
};
GateVerdict DecideGate(const GateView& v, const GateRow& r);

// ---- vanilla's resident set: which zone files the game as shipped would hold now
struct VanillaSet {
    uint32_t bits[kVanillaSetBits / 32];
    int count;
    uint32_t changes;
};
// True while the set is empty, for an index outside 0..511, else the bit.
bool VanillaSetHas(const VanillaSet& s, int index);
// The bit changed only when it differs (an index outside 0..511 changes nothing): on raises the
// count, off lowers it (never below 0); each change raises the change counter.
void VanillaSetPut(VanillaSet& s, int index, bool on);
// Every bit and the count back to 0; the change counter goes on.
void EmptyVanillaSet(VanillaSet& s);

// ---- whether a zone load or request is this extension's own
// The last request the RenderManager handled (its + 0x58) lies inside this DLL's image, and the
// load was called from inside the request handler (0x4A96D0..0x4A9E5B) or the handler still
// runs (its + 0x5C byte). False when the image range is unknown.
bool OwnModLoad(uintptr_t imageStart, uintptr_t imageEnd, uint32_t lastRequest, uint8_t handling, uintptr_t returnAddress);

// ---- the scope
// Held: asked for 0 or less while the level keeps the whole map; then the effective scope is 1.
struct ScopeResolved {
    bool held;
    int32_t effective;
};
ScopeResolved ResolveScope(int32_t requested, bool wholeMapResident);
// Whether the gate has anything to gate.
bool GateHasWork(bool everyFile, const GateFiles& f, const HideList& h);

// ---- the dispatch's rule 5, while the gate is active
bool GateSkips(const ObjectCostRow& row, bool foreign, const VanillaSet& s);

// ---- the texts
// The "ARMED on %s" part: every file, the names, or "no whole files".
void ArmedScopeText(const GateFiles& f, bool everyFile, char* out, size_t size);
// The scope line's "%s": "EVERY zone file", "the named files" or "named objects only".
const char* ScopeText(bool everyFile, const GateFiles& f);
// The first-draw line's verdict.
const char* FirstDrawnVerdict(uint8_t exempt, uint8_t fallbackState, bool foreign, bool gatedHere);
// The window line's set part: the zone names 3 and up that the set holds, joined by blanks while
// shorter than 150 characters, "(none yet)" when none; answers how many it holds.
using ZoneNameAt = const char* (*)(const void* context, int index);
int JoinVanillaSet(const VanillaSet& s, int zoneCount, ZoneNameAt name, const void* context, char* out, size_t size);
