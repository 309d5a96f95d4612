/*
 * Turns a texture's top level into the pixels of its smaller levels, using two buffers that trade
 * places as source and destination. A8R8G8B8 is worked on as bytes and read in place; the two
 * 16-bit formats are widened to floats and packed again when written. After Allocate and Start, a
 * caller repeats NextLevel, WriteLevel and Advance until NextLevel answers false, then calls Free.
 * All state between steps sits in the chain passed in, and the alpha scale goes only into what is
 * written, never into the buffers. Separately, a fixed-size hash table maps texture addresses to
 * their entries.
 */
#include "render/effects/alphamips_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kReciprocalCount = 1021;
constexpr uint32_t kSoftLow8 = 16, kSoftHigh8 = 239;
constexpr uint32_t kHalfAlpha8 = 128;
// The same bounds as the 8-bit pair, on a 0..1 scale. In A4R4G4B4 they make alphas 1 to 14 soft:
// 1/15 is 0.067, above 0.063, and 14/15 is 0.933, below 0.937. A1R5G5B5 alpha is 0 or 1, so it has
// no soft texels.
constexpr float kSoftLowFloat = 16.0f / 255.0f, kSoftHighFloat = 239.0f / 255.0f;
// Below this alpha sum the float halving falls back to a plain average, since dividing by a sum
// near zero would give meaningless colour.
constexpr float kAlphaSumFloor = 0.0001f;

struct Reciprocals {
    float value[kReciprocalCount];
    Reciprocals()
    {
        value[0] = 0.0f;
        for (int i = 1; i < kReciprocalCount; ++i) value[i] = 1.0f / static_cast<float>(i);
    }
};

// Picks the float or the byte path in every chain step. Any format other than these two takes the
// byte path, so a caller has to rule out unsupported formats beforehand.
bool IsFloatPath(uint32_t format)
{
    return format == kAlphaFormatA1R5G5B5 || format == kAlphaFormatA4R4G4B4;
}

// Rounds to the nearest step: 0.5 with max 15 is 7.5 + 0.5, giving 8. The clamps keep the result
// within max, so it cannot spill into the neighbouring bits when the fields are packed.
uint32_t Field(float x, uint32_t max)
{
    if (x <= 0.0f) return 0;
    if (x >= 1.0f) return max;
    return static_cast<uint32_t>(x * static_cast<float>(max) + 0.5f);
}

uint16_t Read16(const uint8_t* p)
{
    // Copied with memcpy because a byte pointer carries no promise of 16-bit alignment.
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

void Write16(uint8_t* p, uint16_t v)
{
    memcpy(p, &v, sizeof v);
}

// The alpha histogram of a packed 8-bit level as "how many texels have alpha >= k".
void AlphaAtLeast(const uint8_t* texels, size_t count, uint32_t atLeast[256])
{
    uint32_t histogram[256] = {};
    for (size_t i = 0; i < count; ++i) ++histogram[texels[i * 4 + 3]];
    uint32_t sum = 0;
    // Summing from the top down makes each entry include all higher alphas. For alphas 0, 128,
    // 255, 255 the entries are 2 at 255, 3 at 128 and 4 at 0. One pass over the texels then
    // answers every scale the search tries.
    for (int k = 255; k >= 0; --k) {
        sum += histogram[k];
        atLeast[k] = sum;
    }
}

uint64_t CountCoveredFloat(const AlphaTexel* texels, size_t count, float s)
{
    uint64_t n = 0;
    // The product is not clamped to 1 here; clamping could not change which side of 0.5 it falls
    // on.
    for (size_t i = 0; i < count; ++i) n += s * texels[i].a >= 0.5f;
    return n;
}

// Cut-out and blend chains weight colour by alpha, so the colour hidden in transparent texels does
// not bleed into visible edges; soft chains average all texels equally.
bool Weighted(int kind)
{
    return kind != kAlphaMipSoft;
}

}  // namespace

bool IsAlphaMipFormat(uint32_t format)
{
    return format == kAlphaFormatA8R8G8B8 || IsFloatPath(format);
}

unsigned AlphaMipBytesPerTexel(uint32_t format)
{
    return format == kAlphaFormatA8R8G8B8 ? 4 : IsFloatPath(format) ? 2 : 0;
}

bool AlphaMipSidesTaken(uint32_t width, uint32_t height)
{
    return width >= 1 && height >= 1 && width <= kAlphaMipMaxSide && height <= kAlphaMipMaxSide;
}

const float* AlphaMipReciprocals()
{
    // Built on the first call and only read afterwards; C++ guarantees that the initialization of
    // a local static runs once even when threads arrive together.
    static const Reciprocals table;
    return table.value;
}

void HalveBgra8(const uint8_t* source, size_t sourcePitch, uint32_t w, uint32_t h, uint8_t* destination, uint32_t dw,
                uint32_t dh, bool weighted)
{
    const float* reciprocal = AlphaMipReciprocals();
    for (uint32_t y = 0; y < dh; ++y) {
        uint8_t* out = destination + static_cast<size_t>(y) * dw * 4;
        const uint32_t y0 = 2 * y, y1 = 2 * y + 1;
        for (uint32_t x = 0; x < dw; ++x, out += 4) {
            const uint32_t x0 = 2 * x, x1 = 2 * x + 1;
            const uint8_t* block[4];
            uint32_t n = 0;
            const auto take = [&](uint32_t tx, uint32_t ty) {
                // Drops texels beyond the source, which happens when a side is already 1: a 1-wide
                // level gives blocks of two texels, or one. With an odd side above 1 the last
                // column or row is not read at all: 5 texels halve to 2, covering columns 0 to 3.
                if (tx < w && ty < h) block[n++] = source + ty * sourcePitch + static_cast<size_t>(tx) * 4;
            };
            take(x0, y0);
            take(x1, y0);
            take(x0, y1);
            take(x1, y1);
            if (!n) continue;  // a destination wider than half the source: nothing above it
            uint32_t alpha = 0;
            for (uint32_t i = 0; i < n; ++i) alpha += block[i][3];
            for (int c = 0; c < 3; ++c) {
                uint32_t sum = 0, weightedSum = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    sum += block[i][c];
                    weightedSum += static_cast<uint32_t>(block[i][c]) * block[i][3];
                }
                uint32_t value;
                // With no alpha in the block there is no weight to divide by, so the plain average
                // keeps a sensible colour under transparent texels. For a full weighted block, one
                // texel of 200 at alpha 255 beside three of 0 at alpha 0 gives 51000 / 255 = 200,
                // where the plain box would give 50.
                if (!weighted || alpha == 0) value = (sum + n / 2) / n;
                else if (n == 4) value = static_cast<uint32_t>(static_cast<float>(weightedSum) * reciprocal[alpha] + 0.5f);
                else value = (weightedSum + alpha / 2) / alpha;
                out[c] = static_cast<uint8_t>(value > 255 ? 255 : value);
            }
            // Alpha is a plain rounded average in both modes: one opaque texel among four gives
            // (255 + 2) / 4 = 64, which fails a 0.5 test. This is the loss the cut-out scale makes
            // up for.
            out[3] = static_cast<uint8_t>((alpha + n / 2) / n);
        }
    }
}

void HalveRgbaFloat(const AlphaTexel* source, uint32_t w, uint32_t h, AlphaTexel* destination, uint32_t dw,
                    uint32_t dh, bool weighted)
{
    for (uint32_t y = 0; y < dh; ++y) {
        for (uint32_t x = 0; x < dw; ++x) {
            const AlphaTexel* block[4];
            uint32_t n = 0;
            const auto take = [&](uint32_t tx, uint32_t ty) {
                if (tx < w && ty < h) block[n++] = &source[static_cast<size_t>(ty) * w + tx];
            };
            take(2 * x, 2 * y);
            take(2 * x + 1, 2 * y);
            take(2 * x, 2 * y + 1);
            take(2 * x + 1, 2 * y + 1);
            AlphaTexel& out = destination[static_cast<size_t>(y) * dw + x];
            if (!n) {
                // Written as zeros, unlike the byte version, which leaves such a texel untouched.
                out = {};
                continue;
            }
            const float count = static_cast<float>(n);
            float a = 0, r = 0, g = 0, b = 0, ra = 0, ga = 0, ba = 0;
            for (uint32_t i = 0; i < n; ++i) {
                const AlphaTexel& t = *block[i];
                a += t.a;
                r += t.r;
                g += t.g;
                b += t.b;
                ra += t.r * t.a;
                ga += t.g * t.a;
                ba += t.b * t.a;
            }
            // Dividing the alpha-weighted colour by the alpha sum keeps colour independent of how
            // transparent the block is; alpha itself is still divided by the texel count.
            if (weighted && a > kAlphaSumFloor) out = {ra / a, ga / a, ba / a, a / count};
            else out = {r / count, g / count, b / count, a / count};
        }
    }
}

float AlphaCoverage(const AlphaTexel* texels, size_t count, float s)
{
    return count ? static_cast<float>(CountCoveredFloat(texels, count, s)) / static_cast<float>(count) : 0.0f;
}

AlphaTexel AlphaTexelFrom16(uint32_t format, uint16_t v)
{
    if (format == kAlphaFormatA4R4G4B4)
        return {static_cast<float>((v >> 8) & 15) / 15.0f, static_cast<float>((v >> 4) & 15) / 15.0f,
                static_cast<float>(v & 15) / 15.0f, static_cast<float>((v >> 12) & 15) / 15.0f};
    return {static_cast<float>((v >> 10) & 31) / 31.0f, static_cast<float>((v >> 5) & 31) / 31.0f,
            static_cast<float>(v & 31) / 31.0f, (v & 0x8000) ? 1.0f : 0.0f};
}

uint16_t AlphaTexelTo16(uint32_t format, const AlphaTexel& t, float s)
{
    float alpha = s * t.a;
    if (alpha > 1.0f) alpha = 1.0f;
    if (format == kAlphaFormatA4R4G4B4)
        return static_cast<uint16_t>(Field(alpha, 15) << 12 | Field(t.r, 15) << 8 | Field(t.g, 15) << 4 | Field(t.b, 15));
    // The one-bit alpha uses the same 0.5 threshold as CountCoveredFloat, so as many texels are
    // written opaque as the scale search counted.
    return static_cast<uint16_t>((alpha >= 0.5f ? 0x8000u : 0u) | Field(t.r, 31) << 10 | Field(t.g, 31) << 5 |
                                 Field(t.b, 31));
}

void AlphaMipAlphaTable(float s, uint8_t table[256])
{
    for (int a = 0; a < 256; ++a) {
        const float scaled = static_cast<float>(a) * s;
        // Clamped before the cast, because a value above 255 does not fit a byte. At scale 2,
        // alpha 64 becomes 128 and alpha 128 becomes 255, while 0 stays 0 at any scale.
        table[a] = scaled >= 255.0f ? 255 : static_cast<uint8_t>(scaled + 0.5f);
    }
}

int SettleAlphaMipKind(int asked, uint64_t soft, uint64_t covered, uint64_t total)
{
    int kind = asked;
    // The 35 % limit in whole numbers, free of rounding: of 4096 texels up to 1433 may be soft, as
    // 1433 x 20 = 28660 is within 28672 and 1434 x 20 = 28680 is not.
    if (kind == kAlphaMipClassify)
        kind = soft * 20 <= total * 7 && covered > 0 && covered < total ? kAlphaMipCutout : kAlphaMipSoft;
    // Reached only by a cut-out that was asked for, since classifying already demands partial
    // coverage. With no texel covered, or all of them, there is no share of passing texels to
    // restore.
    if (kind == kAlphaMipCutout && (covered == 0 || covered == total)) kind = kAlphaMipBlend;
    return kind;
}

uint64_t CoveredAtScale8(const uint32_t atLeast[256], float s)
{
    // The least alpha that AlphaMipAlphaTable rounds to 128 or more, which is a x s >= 127.5.
    // Scale 1 gives 128, scale 2 gives ceil(63.75) = 64 and scale 4 gives 32, so the count matches
    // the bytes that get written.
    const float k = std::ceil(127.5f / s);
    return k > 255.0f ? 0 : atLeast[static_cast<int>(k)];
}

bool AlphaMipChainAllocate(AlphaMipChain& chain, uint32_t format, uint32_t width, uint32_t height, uint32_t levels)
{
    // Resets the whole chain, buffer pointers included, without freeing them; a chain that still
    // holds buffers must go through AlphaMipChainFree first.
    chain = AlphaMipChain{};
    chain.format = format;
    chain.width = width;
    chain.height = height;
    chain.levels = levels;
    const size_t l1w = AlphaMipHalfSide(width), l1h = AlphaMipHalfSide(height);
    size_t first, second;
    if (IsFloatPath(format)) {
        // The float path needs room for level 0 itself, converted, and then level 1. The byte path
        // reads level 0 where it lies, so its buffers start at levels 1 and 2: for 256 x 128 the
        // first is 128 x 64 x 4 = 32768 bytes. Later levels alternate between the two and are no
        // larger, so they fit.
        first = static_cast<size_t>(width) * height * sizeof(AlphaTexel);
        second = ((static_cast<size_t>(height) + 1) / 2) * ((static_cast<size_t>(width) + 1) / 2) * sizeof(AlphaTexel);
    } else {
        first = l1w * l1h * 4;
        second = ((l1h + 1) / 2) * ((l1w + 1) / 2) * 4 + 4;
    }
    chain.buffers[0] = std::malloc(first);
    chain.buffers[1] = std::malloc(second);
    if (chain.buffers[0] && chain.buffers[1]) return true;
    AlphaMipChainFree(chain);
    return false;
}

void AlphaMipChainFree(AlphaMipChain& chain)
{
    std::free(chain.buffers[0]);
    std::free(chain.buffers[1]);
    // Nulling the pointers makes a second call harmless, and lets Allocate use this when only one
    // buffer was obtained.
    chain.buffers[0] = chain.buffers[1] = nullptr;
}

int AlphaMipChainStart(AlphaMipChain& chain, const uint8_t* bits, size_t pitch, int asked)
{
    const uint32_t w = chain.width, h = chain.height;
    chain.total0 = static_cast<uint64_t>(w) * h;
    chain.soft0 = chain.covered0 = 0;
    chain.boosted = false;
    if (!IsFloatPath(chain.format)) {
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = bits + y * pitch;
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t a = row[x * 4 + 3];
                chain.soft0 += a > kSoftLow8 && a < kSoftHigh8;
                chain.covered0 += a >= kHalfAlpha8;
            }
        }
        // The kind has to be settled before halving, because it decides whether colour is
        // weighted. That is why the whole level is measured first, in a pass of its own.
        chain.kind = SettleAlphaMipKind(asked, chain.soft0, chain.covered0, chain.total0);
        chain.lw = AlphaMipHalfSide(w);
        chain.lh = AlphaMipHalfSide(h);
        HalveBgra8(bits, pitch, w, h, static_cast<uint8_t*>(chain.buffers[0]), chain.lw, chain.lh, Weighted(chain.kind));
        chain.current = 0;
    } else {
        auto* level0 = static_cast<AlphaTexel*>(chain.buffers[0]);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = bits + y * pitch;
            for (uint32_t x = 0; x < w; ++x) {
                const AlphaTexel t = AlphaTexelFrom16(chain.format, Read16(row + x * 2));
                level0[static_cast<size_t>(y) * w + x] = t;
                chain.soft0 += t.a > kSoftLowFloat && t.a < kSoftHighFloat;
                chain.covered0 += t.a >= 0.5f;
            }
        }
        chain.kind = SettleAlphaMipKind(asked, chain.soft0, chain.covered0, chain.total0);
        chain.lw = AlphaMipHalfSide(w);
        chain.lh = AlphaMipHalfSide(h);
        HalveRgbaFloat(level0, w, h, static_cast<AlphaTexel*>(chain.buffers[1]), chain.lw, chain.lh,
                       Weighted(chain.kind));
        // Level 0 fills buffer 0 here, so level 1 lands in buffer 1; on the byte path level 1 is
        // in buffer 0.
        chain.current = 1;
    }
    chain.level = 0;  // level 1 is prepared; NextLevel moves to it
    return chain.kind;
}

bool AlphaMipChainNextLevel(AlphaMipChain& chain)
{
    // The count includes level 0, so a texture of 9 levels yields 1 to 8, and one of a single
    // level yields none.
    if (chain.level + 1 >= chain.levels) return false;
    ++chain.level;
    chain.scale = 1.0f;
    if (chain.kind != kAlphaMipCutout) return true;
    const size_t count = static_cast<size_t>(chain.lw) * chain.lh;
    if (IsFloatPath(chain.format)) {
        const auto* texels = static_cast<const AlphaTexel*>(chain.buffers[chain.current]);
        chain.scale = FindAlphaScale([&](float s) { return CountCoveredFloat(texels, count, s); }, count,
                                     chain.covered0, chain.total0);
    } else {
        uint32_t atLeast[256];
        AlphaAtLeast(static_cast<const uint8_t*>(chain.buffers[chain.current]), count, atLeast);
        // The target is level 0's covered share, not the previous level's, so errors do not add up
        // down the chain. If half of level 0 passes and this level holds alphas 100, 100, 20, 20,
        // none pass at scale 1; two pass once the scale reaches 127.5 / 100 = 1.275, and the
        // search ends just above that.
        chain.scale = FindAlphaScale([&](float s) { return CoveredAtScale8(atLeast, s); }, count, chain.covered0,
                                     chain.total0);
    }
    if (chain.scale > 1.0f) chain.boosted = true;
    return true;
}

// Call between NextLevel and Advance, as it uses the size, scale and buffer they set. It only
// reads the buffer, and goes row by row because the target's pitch may exceed the row's own bytes.
void AlphaMipChainWriteLevel(const AlphaMipChain& chain, uint8_t* bits, size_t pitch)
{
    const uint32_t w = chain.lw, h = chain.lh;
    if (IsFloatPath(chain.format)) {
        const auto* texels = static_cast<const AlphaTexel*>(chain.buffers[chain.current]);
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* row = bits + y * pitch;
            for (uint32_t x = 0; x < w; ++x)
                Write16(row + x * 2, AlphaTexelTo16(chain.format, texels[static_cast<size_t>(y) * w + x], chain.scale));
        }
        return;
    }
    const auto* texels = static_cast<const uint8_t*>(chain.buffers[chain.current]);
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // An exact comparison works because an unscaled level has the literal 1.0f assigned; its rows
    // can be copied whole.
    if (chain.scale == 1.0f) {
        for (uint32_t y = 0; y < h; ++y) memcpy(bits + y * pitch, texels + y * rowBytes, rowBytes);
        return;
    }
    uint8_t table[256];
    AlphaMipAlphaTable(chain.scale, table);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* in = texels + y * rowBytes;
        uint8_t* out = bits + y * pitch;
        for (uint32_t x = 0; x < w; ++x, in += 4, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = table[in[3]];
        }
    }
}

// Halves the unscaled texels, so one level's boost is not carried into the next and compounded.
// Size and current buffer change only after the halving has used them; from then on the level just
// written can no longer be written again.
void AlphaMipChainAdvance(AlphaMipChain& chain)
{
    const uint32_t dw = AlphaMipHalfSide(chain.lw), dh = AlphaMipHalfSide(chain.lh);
    const int next = 1 - chain.current;
    if (IsFloatPath(chain.format)) {
        HalveRgbaFloat(static_cast<const AlphaTexel*>(chain.buffers[chain.current]), chain.lw, chain.lh,
                       static_cast<AlphaTexel*>(chain.buffers[next]), dw, dh, Weighted(chain.kind));
    } else {
        HalveBgra8(static_cast<const uint8_t*>(chain.buffers[chain.current]), static_cast<size_t>(chain.lw) * 4,
                   chain.lw, chain.lh, static_cast<uint8_t*>(chain.buffers[next]), dw, dh, Weighted(chain.kind));
    }
    chain.current = next;
    chain.lw = dw;
    chain.lh = dh;
}

uint32_t AlphaMipHomeSlot(uintptr_t texture)
{
    // Dropping the low four bits suits 16-byte aligned addresses. The multiplier is odd, so 16384
    // consecutive 16-byte steps land in 16384 different slots; address 16 goes to 14769 and
    // address 32 to 13154. The mask works only while the table size is a power of two.
    return (static_cast<uint32_t>(texture / 16) * 0xFFFFF9B1u) & (kAlphaMipTableSize - 1);
}

AlphaMipEntry* FindAlphaMipEntry(AlphaMipTextureTable& table, uintptr_t texture)
{
    // Zero marks a free slot, so looking it up would match an empty entry.
    if (!texture) return nullptr;
    uint32_t slot = AlphaMipHomeSlot(texture);
    for (uint32_t i = 0; i < kAlphaMipProbes; ++i, slot = (slot + 1) & (kAlphaMipTableSize - 1)) {
        AlphaMipEntry& e = table.entries[slot];
        if (e.texture == texture) return &e;
        // A free slot ends the search, because Claim would have used it before going further. This
        // holds only as long as entries are never cleared: a gap would hide the entries behind it.
        if (!e.texture) return nullptr;
    }
    return nullptr;
}

AlphaMipEntry* ClaimAlphaMipEntry(AlphaMipTextureTable& table, uintptr_t texture)
{
    if (!texture) return nullptr;
    uint32_t slot = AlphaMipHomeSlot(texture);
    for (uint32_t i = 0; i < kAlphaMipProbes; ++i, slot = (slot + 1) & (kAlphaMipTableSize - 1)) {
        AlphaMipEntry& e = table.entries[slot];
        // A known address gets its existing entry back with the old fields intact, even if a
        // different texture now lives there, so a caller starting afresh must overwrite them.
        if (e.texture == texture) return &e;
        if (!e.texture) {
            // Only the address is filled in; kind and flags are left for the caller to set.
            e.texture = texture;
            return &e;
        }
    }
    return nullptr;
}
