#pragma once
// The mapped-file prefetch's and the working-set floor's rules without Windows: the sizes the
// floor asks for, its line, and which views are read in at once.
#include <cstddef>
#include <cstdint>

// Views of at least 256 KB are prefetched.
constexpr uint64_t kPrefetchMinBytes = 0x40000;
inline bool ShouldPrefetchView(uint64_t bytes) { return bytes >= kPrefetchMinBytes; }

struct WorkingSetFloor {
    int mb;             // the key clamped to 64..2048; 0 when the key is 0 or below (off)
    uint32_t minimum;   // mb MB
    uint32_t maximum;   // 2 x mb MB, at most 0xFFFFF000 (2048 MB twice does not fit 32 bits)
};
WorkingSetFloor WorkingSetFloorFor(int key);

// "[mem] working-set floor ..." with the result of the last size call, whether the privilege was
// granted and whether the Ex entry exists.
void FormatWorkingSetFloorLine(char* out, size_t size, int mb, bool applied, bool privilege, bool ex);
