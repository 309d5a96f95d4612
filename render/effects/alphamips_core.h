#pragma once
// The pixel rules of the alpha mip chains, Windows-free: how a texture's top level is measured
// and classified (cut-out, soft or blend), how each smaller level is halved from the one above
// it (colour weighted by alpha, or a plain box), how a cut-out level's alpha is raised until as
// many texels pass a 0.5 alpha test as at full size, how levels are written back in the
// texture's own format, and the table that remembers each texture's kind.
//
// A chain is built in steps, so that its caller decides where each step runs and which of
// them touch the texture's own memory (and so need a guard):
//   AlphaMipChainAllocate        the buffers, before anything is read
//   AlphaMipChainStart           reads level 0 (texture memory), settles the kind, prepares level 1
//   AlphaMipChainNextLevel       the size and alpha scale of the next level, or false at the end
//   AlphaMipChainWriteLevel      writes that level into memory of the texture's format
//   AlphaMipChainAdvance         halves that level into the other buffer for the one after it
//   AlphaMipChainFree
// Nothing here allocates outside Allocate, so a step abandoned part-way by a fault leaves only
// the buffers to free.
#include <cstddef>
#include <cstdint>

// Direct3D 9 format numbers of the textures handled.
constexpr uint32_t kAlphaFormatA8R8G8B8 = 21;  // bytes blue, green, red, alpha
constexpr uint32_t kAlphaFormatA1R5G5B5 = 25;
constexpr uint32_t kAlphaFormatA4R4G4B4 = 26;

// Kinds of chain; a build asked for with kAlphaMipClassify takes its kind from the pixels.
constexpr int kAlphaMipCutout = 0;
constexpr int kAlphaMipSoft = 1;
constexpr int kAlphaMipBlend = 2;
constexpr int kAlphaMipClassify = -1;

constexpr uint32_t kAlphaMipMaxSide = 4096;

bool IsAlphaMipFormat(uint32_t format);
// 4 for A8R8G8B8, 2 for the 16-bit formats, 0 for any other.
unsigned AlphaMipBytesPerTexel(uint32_t format);
// The builder takes sides of 1 to 4096.
bool AlphaMipSidesTaken(uint32_t width, uint32_t height);
// The side of the next smaller level: half, at least 1.
inline uint32_t AlphaMipHalfSide(uint32_t side)
{
    return side / 2 ? side / 2 : 1;
}

// 1 / i for i = 1 to 1020 (the largest sum of four 8-bit alphas), entry 0 = 0.
const float* AlphaMipReciprocals();

// Halves a 2x2 block of the 8-bit source into each destination texel (the destination packed,
// dw * 4 bytes a row); along an edge only the source texels that exist count. Weighted: the
// colour averaged by alpha, else a plain box.
void HalveBgra8(const uint8_t* source, size_t sourcePitch, uint32_t w, uint32_t h, uint8_t* destination, uint32_t dw,
                uint32_t dh, bool weighted);

struct AlphaTexel {
    float r, g, b, a;
};
void HalveRgbaFloat(const AlphaTexel* source, uint32_t w, uint32_t h, AlphaTexel* destination, uint32_t dw,
                    uint32_t dh, bool weighted);
// The fraction of texels with s x alpha >= 0.5.
float AlphaCoverage(const AlphaTexel* texels, size_t count, float s);

// The 16-bit formats to and from floats in 0..1.
AlphaTexel AlphaTexelFrom16(uint32_t format, uint16_t value);
// With alpha' = min(1, s x alpha).
uint16_t AlphaTexelTo16(uint32_t format, const AlphaTexel& texel, float s);

// The 8-bit alpha a scaled level is written with: 255 where a x s reaches 255, else rounded.
void AlphaMipAlphaTable(float s, uint8_t table[256]);

// The kind of a chain from level 0's measures: soft texels (alpha strictly between 16 and 239
// of 255) and covered texels (alpha at least 0.5) of `total`. Asked -1: a cut-out when at most
// 35 % are soft and some but not all are covered, otherwise soft. A cut-out whose texels are
// all covered or none is built as a blend chain; soft and blend asked for stay.
int SettleAlphaMipKind(int asked, uint64_t soft, uint64_t covered, uint64_t total);

// The alpha scale of a cut-out level, 1 to 4: the least that brings the level's coverage up to
// level 0's (searched by 12 bisection steps), 4 when even that does not. `coverage(s)` answers
// how many of the level's `total` texels pass at scale s; level 0 had `covered0` of `total0`.
template <class Coverage>
float FindAlphaScale(Coverage coverage, uint64_t total, uint64_t covered0, uint64_t total0)
{
    const auto reaches = [&](float s) { return coverage(s) * total0 >= covered0 * total; };
    if (reaches(1.0f)) return 1.0f;
    if (!reaches(4.0f)) return 4.0f;
    float low = 1.0f, high = 4.0f;
    for (int i = 0; i < 12; ++i) {
        const float mid = (low + high) * 0.5f;
        if (reaches(mid)) high = mid;
        else low = mid;
    }
    return high;
}

// How many texels of an 8-bit level pass a 0.5 alpha test at scale s, from the number of its
// texels with alpha >= k for every k.
uint64_t CoveredAtScale8(const uint32_t atLeast[256], float s);

struct AlphaMipChain {
    uint32_t format = 0, width = 0, height = 0, levels = 0;
    int kind = kAlphaMipSoft;
    bool boosted = false;  // some level so far needed s > 1
    uint64_t soft0 = 0, covered0 = 0, total0 = 0;
    // The level last prepared by Start or Advance, and its size.
    uint32_t level = 0, lw = 0, lh = 0;
    float scale = 1.0f;  // of the level NextLevel gave
    void* buffers[2] = {nullptr, nullptr};
    int current = 0;     // the buffer holding the prepared level
};

// The buffers for a texture of `levels` levels; false (nothing kept) when they cannot be had.
bool AlphaMipChainAllocate(AlphaMipChain& chain, uint32_t format, uint32_t width, uint32_t height, uint32_t levels);
void AlphaMipChainFree(AlphaMipChain& chain);
// Measures level 0 at `bits` (`pitch` bytes a row), settles the kind and prepares level 1.
// Reads the source; answers the kind.
int AlphaMipChainStart(AlphaMipChain& chain, const uint8_t* bits, size_t pitch, int asked);
// The next level to write: its number, size and scale in chain.level, lw, lh, scale; false
// when the chain is complete.
bool AlphaMipChainNextLevel(AlphaMipChain& chain);
// Writes the level NextLevel gave into `bits` (`pitch` bytes a row), in the texture's format.
void AlphaMipChainWriteLevel(const AlphaMipChain& chain, uint8_t* bits, size_t pitch);
// Halves that level, as it was before its scale, into the other buffer: the next one's source.
void AlphaMipChainAdvance(AlphaMipChain& chain);

// ---- the table of textures and their kinds

struct AlphaMipEntry {
    uintptr_t texture;  // 0: free
    uint8_t kind;
    uint8_t checked;    // a draw has seen it with alpha test on
    uint8_t pending;    // a draw has looked at it
    uint32_t word;
};
constexpr uint32_t kAlphaMipTableSize = 16384;
constexpr uint32_t kAlphaMipProbes = 64;
struct AlphaMipTextureTable {
    AlphaMipEntry entries[kAlphaMipTableSize];
};
uint32_t AlphaMipHomeSlot(uintptr_t texture);
// The texture's entry, or null when it has none within the probes.
AlphaMipEntry* FindAlphaMipEntry(AlphaMipTextureTable& table, uintptr_t texture);
// The texture's entry, or the first free slot on its path claimed for it; null when all 64 are
// other textures'. Entries are never removed.
AlphaMipEntry* ClaimAlphaMipEntry(AlphaMipTextureTable& table, uintptr_t texture);
