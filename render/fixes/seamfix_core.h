#pragma once
// The shader fixes' rules without Windows: the material tables, the search for the byte a
// parameter lives at, and the list of shaders that follow the menu's cut-out switch.
#include <cstddef>
#include <cstdint>

// Parameter codes of pddiShader: four characters read as a little-endian number.
constexpr uint32_t kShaderAlphaThreshold = 0x48544341;  // "ACTH"
constexpr uint32_t kShaderBlendMode = 0x444D4C42;       // "BLMD"
constexpr uint32_t kShaderAlphaTest = 0x54535441;       // "ATST"

// Tiled backdrops and tree lines whose alpha-test threshold is raised.
constexpr size_t kSeamMaterialCount = 16;
extern const char* const kSeamMaterials[kSeamMaterialCount];

// Cut-out materials that some files author as alpha-blended, and the value most files write.
struct ConformMaterial {
    const char* name;
    uint32_t code;
    int32_t value;
    const char* note;
};
constexpr size_t kConformMaterialCount = 34;
extern const ConformMaterial kConformMaterials[kConformMaterialCount];

// The row whose key equals `key`, or -1.
int FindMaterialKey(const uint64_t* keys, size_t count, uint64_t key);

// The first 256 bytes of a pddiShader before and after one parameter was set to `value`: the
// parameter lives at the first byte from offset 4 on that changed to the value's low byte.
constexpr size_t kShaderBytesCompared = 256;
struct SwitchByte {
    int offset;      // -1: no byte changed to the value
    int candidates;  // how many did
};
SwitchByte FindSwitchByte(const uint8_t* before, const uint8_t* after, int32_t value);

// One shader that follows the menu's cut-out switch.
struct LiveSwitch {
    uint32_t shader;     // the shader object LoadObject returned
    uint32_t pddi;       // its pddiShader
    uint32_t pddiTable;  // the pddiShader's method table when it was measured
    uint64_t key;        // the material key
    uint32_t code;
    int32_t fixedValue;
    int32_t authoredValue;
};

// The shaders remembered, at most kCapacity. Not locked: the owner holds its lock around every
// call.
class LiveSwitchList {
public:
    static constexpr int kCapacity = 2048;
    enum class Added { Appended, Updated, Full };
    // An entry of the same shader object or the same pddiShader, with the same code, is
    // updated in place; otherwise one is appended while there is room.
    Added Remember(const LiveSwitch& entry);
    // Calls `visit` on every entry; one it answers false for is dropped by moving the last
    // entry into its place, which is visited next. Answers how many were dropped.
    template <typename Visit>
    int Sweep(Visit visit)
    {
        int dropped = 0;
        for (int i = 0; i < count_;) {
            if (visit(entries_[i])) {
                ++i;
                continue;
            }
            entries_[i] = entries_[--count_];
            ++dropped;
        }
        return dropped;
    }
    int Count() const { return count_; }
    const LiveSwitch& At(int i) const { return entries_[i]; }

private:
    LiveSwitch entries_[kCapacity];
    int count_ = 0;
};

// The ending of "entr" in the switch line: "y" for one, else "ies".
const char* EntriesSuffix(int count);
