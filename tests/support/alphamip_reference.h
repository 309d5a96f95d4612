#pragma once
// The tests' own chain of an alpha texture, made from the rules as they read, one texel at a
// time: no histogram, no table of reciprocals or alphas, no buffers shared between levels. Tests
// compare what the product writes into a texture's levels with this, byte for byte.
//
// The rules, for a texture of format 21 (bytes blue, green, red, alpha), 26 (A4R4G4B4) or 25
// (A1R5G5B5) and its level 0:
// - soft texels: 16 < alpha < 239 (of 255; the 16-bit formats compare their alpha in 0..1 with
//   16/255 and 239/255); covered texels: alpha at least one half (128 of 255).
// - kind asked -1: a cut-out when at most 35 % are soft and some but not all are covered, else
//   soft; a cut-out with none or all covered is a blend chain; soft and blend asked stay.
// - each level halves the unscaled level above it (sides halved, at least 1): each texel the
//   2 x 2 block at twice its place, only the texels that exist; colour weighted by alpha for
//   cut-out and blend, a plain box for soft.
// - a cut-out level's alpha scale s in 1..4: 1 when the level at s = 1 covers at least the
//   share level 0 did, 4 when even s = 4 does not, else 12 bisection steps between 1 and 4.
// - a level is written with alpha x s, at most full.
// Single precision throughout, as the rules say (the file including this builds with SSE
// arithmetic so that no step keeps more bits).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace alphamipref {

constexpr int kCutout = 0, kSoft = 1, kBlend = 2, kClassify = -1;

struct Level {
    uint32_t width = 0, height = 0;
    float scale = 1.0f;
    std::vector<uint8_t> bytes;  // packed rows, in the texture's format
};
struct Chain {
    int kind = kSoft;
    bool boosted = false;
    uint64_t covered0 = 0, total0 = 0;
    std::vector<Level> levels;  // level 1 first
};

inline uint32_t Half(uint32_t side)
{
    return side / 2 ? side / 2 : 1;
}

inline int SettleKind(int asked, uint64_t soft, uint64_t covered, uint64_t total)
{
    int kind = asked;
    if (kind == kClassify) {
        const bool fewSoft = soft * 100 <= total * 35;
        kind = fewSoft && covered > 0 && covered < total ? kCutout : kSoft;
    }
    if (kind == kCutout && (covered == 0 || covered == total)) kind = kBlend;
    return kind;
}

// The scale search over `covers(s)`: whether the level at s covers at least level 0's share.
template <class Covers>
float Scale(Covers covers)
{
    if (covers(1.0f)) return 1.0f;
    if (!covers(4.0f)) return 4.0f;
    float low = 1.0f, high = 4.0f;
    for (int step = 0; step < 12; ++step) {
        const float mid = (low + high) * 0.5f;
        if (covers(mid)) high = mid;
        else low = mid;
    }
    return high;
}

// ---- 8-bit path

struct Bgra {
    uint32_t c[4];  // blue, green, red, alpha
};

inline std::vector<Bgra> Halve8(const std::vector<Bgra>& src, uint32_t w, uint32_t h, bool weighted)
{
    const uint32_t dw = Half(w), dh = Half(h);
    std::vector<Bgra> out(static_cast<size_t>(dw) * dh);
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x) {
            std::vector<Bgra> block;
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t i = 0; i < 2; ++i)
                    if (2 * x + i < w && 2 * y + j < h) block.push_back(src[(2 * y + j) * w + 2 * x + i]);
            const uint32_t n = static_cast<uint32_t>(block.size());
            uint32_t alpha = 0;
            for (const Bgra& t : block) alpha += t.c[3];
            Bgra& d = out[y * dw + x];
            d.c[3] = (alpha + n / 2) / n;
            for (int c = 0; c < 3; ++c) {
                uint32_t sum = 0, byAlpha = 0;
                for (const Bgra& t : block) {
                    sum += t.c[c];
                    byAlpha += t.c[c] * t.c[3];
                }
                if (!weighted || alpha == 0) d.c[c] = (sum + n / 2) / n;
                else if (n == 4)
                    d.c[c] = static_cast<uint32_t>(static_cast<float>(byAlpha) * (1.0f / static_cast<float>(alpha)) +
                                                   0.5f);
                else d.c[c] = (byAlpha + alpha / 2) / alpha;
            }
        }
    return out;
}

inline uint64_t Covered8(const std::vector<Bgra>& texels, float s)
{
    const float k = std::ceil(127.5f / s);
    uint64_t n = 0;
    for (const Bgra& t : texels) n += k <= 255.0f && static_cast<float>(t.c[3]) >= k;
    return n;
}

inline uint8_t ScaledAlpha8(uint32_t a, float s)
{
    const float scaled = static_cast<float>(a) * s;
    return scaled >= 255.0f ? 255 : static_cast<uint8_t>(scaled + 0.5f);
}

// ---- 16-bit paths

struct Rgba {
    float r, g, b, a;
};

inline Rgba From16(uint32_t format, uint16_t v)
{
    if (format == 26)
        return {static_cast<float>((v >> 8) & 15) / 15.0f, static_cast<float>((v >> 4) & 15) / 15.0f,
                static_cast<float>(v & 15) / 15.0f, static_cast<float>(v >> 12) / 15.0f};
    return {static_cast<float>((v >> 10) & 31) / 31.0f, static_cast<float>((v >> 5) & 31) / 31.0f,
            static_cast<float>(v & 31) / 31.0f, (v >> 15) ? 1.0f : 0.0f};
}

inline uint32_t Field(float x, uint32_t top)
{
    if (x <= 0.0f) return 0;
    if (x >= 1.0f) return top;
    return static_cast<uint32_t>(x * static_cast<float>(top) + 0.5f);
}

inline uint16_t To16(uint32_t format, const Rgba& t, float s)
{
    const float a = std::fmin(1.0f, s * t.a);
    if (format == 26) return static_cast<uint16_t>(Field(a, 15) << 12 | Field(t.r, 15) << 8 | Field(t.g, 15) << 4 | Field(t.b, 15));
    return static_cast<uint16_t>((a >= 0.5f ? 0x8000u : 0u) | Field(t.r, 31) << 10 | Field(t.g, 31) << 5 | Field(t.b, 31));
}

inline std::vector<Rgba> HalveFloat(const std::vector<Rgba>& src, uint32_t w, uint32_t h, bool weighted)
{
    const uint32_t dw = Half(w), dh = Half(h);
    std::vector<Rgba> out(static_cast<size_t>(dw) * dh);
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x) {
            float n = 0, a = 0, r = 0, g = 0, b = 0, ra = 0, ga = 0, ba = 0;
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t i = 0; i < 2; ++i) {
                    if (2 * x + i >= w || 2 * y + j >= h) continue;
                    const Rgba& t = src[(2 * y + j) * w + 2 * x + i];
                    n += 1;
                    a += t.a;
                    r += t.r;
                    g += t.g;
                    b += t.b;
                    ra += t.r * t.a;
                    ga += t.g * t.a;
                    ba += t.b * t.a;
                }
            out[y * dw + x] = weighted && a > 0.0001f ? Rgba{ra / a, ga / a, ba / a, a / n}
                                                      : Rgba{r / n, g / n, b / n, a / n};
        }
    return out;
}

inline uint64_t CoveredFloat(const std::vector<Rgba>& texels, float s)
{
    uint64_t n = 0;
    for (const Rgba& t : texels) n += s * t.a >= 0.5f;
    return n;
}

// ---- the chain

// Levels 1 and up from level 0's texels: each halved from the one before it as it was before
// its scale, scaled when a cut-out, and written by `emit`.
template <class Texel, class Halve, class Covered, class Emit>
void MakeLevels(Chain& chain, std::vector<Texel> level, uint32_t w, uint32_t h, uint32_t levels, Halve halve,
                Covered covered, Emit emit)
{
    // Covers at least level 0's share: count / texels >= covered0 / total0, as exact fractions.
    const auto atLeastLevel0 = [&](uint64_t count, uint64_t texels) {
        return count * chain.total0 >= chain.covered0 * texels;
    };
    uint32_t lw = w, lh = h;
    for (uint32_t n = 1; n < levels; ++n) {
        level = halve(level, lw, lh, chain.kind != kSoft);
        lw = Half(lw);
        lh = Half(lh);
        Level out;
        out.width = lw;
        out.height = lh;
        if (chain.kind == kCutout)
            out.scale = Scale([&](float s) { return atLeastLevel0(covered(level, s), level.size()); });
        chain.boosted = chain.boosted || out.scale > 1.0f;
        for (const Texel& t : level) emit(out, t);
        chain.levels.push_back(out);
    }
}

// `level0`: w x h texels, rows `pitch` bytes apart; `levels`: the texture's level count.
inline Chain Build(uint32_t format, uint32_t w, uint32_t h, uint32_t levels, const uint8_t* level0, size_t pitch,
                   int asked)
{
    Chain chain;
    const uint64_t total = static_cast<uint64_t>(w) * h;
    chain.total0 = total;
    uint64_t soft = 0;
    if (format == 21) {
        std::vector<Bgra> level(total);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) level[y * w + x].c[c] = level0[y * pitch + x * 4 + c];
        for (const Bgra& t : level) {
            soft += t.c[3] > 16 && t.c[3] < 239;
            chain.covered0 += t.c[3] >= 128;
        }
        chain.kind = SettleKind(asked, soft, chain.covered0, total);
        MakeLevels(chain, level, w, h, levels, Halve8, Covered8, [](Level& out, const Bgra& t) {
            for (int c = 0; c < 3; ++c) out.bytes.push_back(static_cast<uint8_t>(t.c[c]));
            out.bytes.push_back(out.scale == 1.0f ? static_cast<uint8_t>(t.c[3]) : ScaledAlpha8(t.c[3], out.scale));
        });
        return chain;
    }
    std::vector<Rgba> level(total);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t v;
            memcpy(&v, level0 + y * pitch + x * 2, 2);
            level[y * w + x] = From16(format, v);
        }
    for (const Rgba& t : level) {
        soft += t.a > 16.0f / 255.0f && t.a < 239.0f / 255.0f;
        chain.covered0 += t.a >= 0.5f;
    }
    chain.kind = SettleKind(asked, soft, chain.covered0, total);
    MakeLevels(chain, level, w, h, levels, HalveFloat, CoveredFloat, [format](Level& out, const Rgba& t) {
        const uint16_t v = To16(format, t, out.scale);
        out.bytes.push_back(static_cast<uint8_t>(v));
        out.bytes.push_back(static_cast<uint8_t>(v >> 8));
    });
    return chain;
}

// The share of a written level's texels that pass a 0.5 alpha test, as a fraction.
inline double PassingShare(uint32_t format, const Level& l)
{
    uint64_t pass = 0;
    const size_t texels = static_cast<size_t>(l.width) * l.height;
    for (size_t i = 0; i < texels; ++i) {
        if (format == 21) pass += l.bytes[i * 4 + 3] >= 128;
        else {
            const uint16_t v = static_cast<uint16_t>(l.bytes[i * 2] | l.bytes[i * 2 + 1] << 8);
            pass += From16(format, v).a >= 0.5f;
        }
    }
    return static_cast<double>(pass) / static_cast<double>(texels);
}

// ---- level 0 patterns the tests draw from: what a game's art looks like to the classifier

enum class Pattern {
    Strands,   // thin foliage: one-texel strands, opaque, on clear
    Gradient,  // soft: alpha rises smoothly across the texture
    Opaque,
    Clear,
};

// Texel (x, y) of a pattern as blue, green, red, alpha in 0..255.
inline Bgra PatternTexel(Pattern p, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    const uint32_t tint = (x * 7 + y * 13) & 0xFF;
    switch (p) {
    case Pattern::Strands: {
        const bool strand = (x + 2 * y) % 5 == 0 || (y % 7 == 3 && x % 3 == 1);
        return {{tint, 255 - tint, (x * y) & 0xFF, strand ? 255u - (x & 7) : (x & 3)}};
    }
    case Pattern::Gradient: return {{tint, 90, 200, 20 + (210 * (x + y)) / (w + h)}};
    case Pattern::Opaque: return {{tint, 10, 250, 255}};
    case Pattern::Clear: return {{tint, 10, 250, 0}};
    }
    return {};
}

// Level 0 of a pattern in a format, packed.
inline std::vector<uint8_t> PatternLevel(Pattern p, uint32_t format, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> bytes;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Bgra t = PatternTexel(p, x, y, w, h);
            if (format == 21) {
                for (int c = 0; c < 4; ++c) bytes.push_back(static_cast<uint8_t>(t.c[c]));
                continue;
            }
            uint16_t v;
            if (format == 26) v = static_cast<uint16_t>((t.c[3] >> 4) << 12 | (t.c[2] >> 4) << 8 | (t.c[1] >> 4) << 4 | t.c[0] >> 4);
            else v = static_cast<uint16_t>((t.c[3] >= 128 ? 0x8000 : 0) | (t.c[2] >> 3) << 10 | (t.c[1] >> 3) << 5 | t.c[0] >> 3);
            bytes.push_back(static_cast<uint8_t>(v));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
    return bytes;
}

}  // namespace alphamipref
