#pragma once
// The host's shader objects as tShaderLoader::LoadObject returns them, and the driver's
// pddiShader behind each: what the stand-in's loader makes and what tests that carry the host's
// layout make the same way. A pddiShader keeps its parameters as bytes of its own, at the
// offsets below; its slot 6 sets an integer parameter, slot 7 a float one (both this-call).
#include <cstdint>
#include <string>

namespace shaders {

constexpr uint32_t kBlendMode = 0x444D4C42;   // "BLMD"
constexpr uint32_t kAlphaTest = 0x54535441;   // "ATST"
constexpr uint32_t kAlphaRef = 0x48544341;    // "ACTH"

struct PddiShader {
    void* const* vtable;
    uint32_t textureId;      // +4
    uint8_t unused0[0x18];
    uint8_t blendMode;       // +0x20: 1 alpha-blended, 0 not
    uint8_t alphaTest;       // +0x21
    uint8_t zWrite;          // +0x22: the translucent pass leaves it on
    uint8_t unused1;
    float alphaRef;          // +0x24
    uint8_t unused2[0x100 - 0x28];
};
static_assert(sizeof(PddiShader) == 0x100);
constexpr int kBlendModeOffset = 0x20;
constexpr int kAlphaTestOffset = 0x21;

struct ShaderObject {
    uint32_t vtable;
    uint32_t refs;           // +4
    uint64_t key;            // +8: NameHash64 of the material name
    uint8_t blended;         // +16: non-zero for a blended shader
    uint8_t unused[3];
    PddiShader* pddi;        // +0x14
    char name[48];           // the material and its file, as the loader knows them
};

// How a material is authored in the file it is loaded from.
struct Authored {
    uint8_t blendMode = 1;   // the blended cut-outs the fix is for
    uint8_t alphaTest = 0;
    float alphaRef = 0.5f;
};

// The host engine's name hash (h * 65599 ^ c), written out here as the host has it.
uint64_t HostNameHash(const char* text);

// The shader and its pddiShader, in memory the caller keeps, as authored.
void MakeShader(ShaderObject* shader, PddiShader* pddi, const char* material, const Authored& a);
// The method table every pddiShader points at; a set call is passed to `observer` when given.
void* const* PddiTable();
using SetObserver = void (*)(PddiShader* pddi, uint32_t code, int32_t value, float real, bool isFloat);
void SetPddiObserver(SetObserver observer);

}  // namespace shaders
