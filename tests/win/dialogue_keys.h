#pragma once
// The dialogue scenarios' oracles, written from the rules (not the DLL's code): the
// coordinator's conversation key, the engine's 64-bit name hash, and the record's hex spellings
// of them.
#include <cstdint>
#include <cstdio>
#include <string>

namespace dialog_keys {

inline std::string Hex8(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "%08X", v);
    return text;
}

inline std::string Hex16(uint64_t v)
{
    char text[24];
    snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(v));
    return text;
}

// The coordinator's key: h * 31 + c over the signed characters.
inline uint32_t Key(const std::string& text)
{
    uint32_t h = 0;
    for (char c : text) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h;
}

// The engine's 64-bit name hash: h * 65599, then h ^ c, over the unsigned characters.
inline uint64_t Hash64(const std::string& text)
{
    uint64_t h = 0;
    for (unsigned char c : text) h = (h * 65599u) ^ c;
    return h;
}

}  // namespace dialog_keys
