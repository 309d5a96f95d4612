/*
 * Folds a zero-terminated string into 64 bits, case-sensitively; empty gives 0.
 */
#include "core/name_hash.h"

uint64_t NameHash64(const char* text)
{
    uint64_t h = 0;
    // Read unsigned, so bytes above 0x7F don't sign-extend.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = h * 65599u ^ *p;
    return h;
}
