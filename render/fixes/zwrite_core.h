#pragma once
// The rules of the blended primitive-group fixes, without Windows: the material tables, the
// verdict cache and its slot, the matching decision, the car's paint key, the held glass list,
// the affine check, who needs the primitive-group slot, and the texts. The Windows side reads
// host memory and calls these.
#include <cstddef>
#include <cstdint>

// Brackets of a material row.
constexpr int kBracketZWriteOff = 1;
constexpr int kBracketTwoPass = 4;
// Which menu switch a row follows.
enum class ZWriteSwitch { TruckSign, CarWindow };

struct ZWriteMaterialRow {
    const char* name;
    int bracket;
    ZWriteSwitch owner;
    int32_t level;  // 0: every level
};
constexpr int kZWriteMaterialCount = 3;
extern const ZWriteMaterialRow kZWriteMaterials[kZWriteMaterialCount];
// The draw-order trace's materials, in its line's order.
constexpr int kZWriteTraceCount = 3;
extern const char* const kZWriteTraceMaterials[kZWriteTraceCount];

// The verdict cache: one shader per slot, its verdict (a row of kZWriteMaterials, or -1) and the
// key it had when the verdict was taken.
constexpr uint32_t kVerdictSlots = 16384;  // MC_N
constexpr int32_t kVerdictLevelUnset = -999;
struct VerdictEntry {
    uint32_t shader;
    int32_t verdict;
    uint64_t key;
};
struct VerdictCache {
    VerdictEntry slots[kVerdictSlots];
    int32_t level = kVerdictLevelUnset;
    long hits = 0, misses = 0;
};
// ((address / 8) * 0x9E3779B1 mod 2^32) >> 18.
uint32_t VerdictSlotOf(uint32_t shader);
// Every slot back to (0, -1) when `level` is not the level the cache was filled for.
void ResetVerdictCacheOnLevel(VerdictCache& cache, int32_t level);
// The first row whose key is `key`; -1 for none and for the key 0.
int32_t FindZWriteRow(const uint64_t rowKeys[kZWriteMaterialCount], uint64_t key);
// The cached verdict of a shader. A hit on -1 is one comparison. A hit on a matched row reads
// the shader's key again (readKey) and stands only while it is the key the verdict was taken
// for: another shader loaded where a freed one stood is looked up anew. A miss reads the key
// and stores the verdict; a key that cannot be read gives -1, stored.
int32_t LookupVerdict(VerdictCache& cache, uint32_t shader, const uint64_t rowKeys[kZWriteMaterialCount],
                      bool (*readKey)(uint32_t shader, uint64_t* key));
// The row that brackets this draw, or -1: the verdict when the shader is blended, the row's
// level is 0 or the current one, and the row's switch is on.
int32_t ZWriteDecision(int32_t verdict, uint8_t blended, int32_t currentLevel, bool truckSignOn, bool carWindowOn);

// The paint key of a car whose name (at most `available` bytes read) is `text`: NameHash64 of
// the name and "_m" when it has 2 to 32 characters from 0x21 to 0x7E followed by a zero byte;
// 0 otherwise.
uint64_t CarPaintKeyOfName(const char* text, size_t available);
constexpr size_t kCarNameRead = 33;

// Elements 3, 7 and 11 zero and 15 one.
bool IsAffineModelView(const float m[16]);

// The blended groups of the car being drawn, held to draw after its solid ones.
constexpr int kHeldGlassCap = 48;
struct HeldGlass {
    uint32_t group;
    float modelView[16];
};
struct HeldGlassList {
    HeldGlass entries[kHeldGlassCap];
    int count = 0;
};
// False, and nothing held, when the list is full.
bool HoldGlass(HeldGlassList& list, uint32_t group, const float modelView[16]);

// The primitive-group slot is needed while any of its four users is on.
inline bool ZWriteSlotNeeded(bool truckSign, bool carWindow, bool trace, bool carGlass)
{
    return truckSign || carWindow || trace || carGlass;
}

// [gfx] blended_zwrite_probe: 1..4, anything else 1; and its name for the report.
int ZWriteProbeValue(int32_t configured);
const char* ZWriteProbeName(int probe);

// The resolve line's method list: "%s%s@%02X=%08X%s" per entry (a blank before all but the
// first, "(REJECTED)" when refused) into `out`, stopping before an entry once 320 characters
// are used.
struct ResolveEntry {
    const char* label;
    uint32_t offset;
    uint32_t address;
    bool rejected;
};
void BuildResolveList(const ResolveEntry* entries, int count, char* out, size_t size);
constexpr size_t kResolveListSize = 400;
constexpr size_t kResolveListStop = 320;
