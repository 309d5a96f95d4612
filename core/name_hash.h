#pragma once
// The host engine's 64-bit name hash: objects, shaders, materials and files carry the hash of
// their name, and features find them by comparing it with the hash of the wanted name. No
// Windows header.
#include <cstdint>

// h = h * 65599 then h ^= c for each byte of the NUL-terminated text taken unsigned, from
// h = 0 (so the empty text hashes to 0).
uint64_t NameHash64(const char* text);
