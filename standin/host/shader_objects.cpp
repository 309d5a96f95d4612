/*
 * Fills in shader objects in the caller's memory and points their driver shaders at one shared
 * method table. The table's two set methods store the codes they know in the object, then report
 * every call to one global observer, if set.
 */
#include "shader_objects.h"

#include <cstring>

namespace shaders {
namespace {

SetObserver g_observer;

void __thiscall NoMethod(PddiShader*) {}

void __thiscall SetInt(PddiShader* self, uint32_t code, int32_t value)
{
    // Only the low byte is kept, so 256 would store 0; the observer still gets the full value.
    if (code == kBlendMode) self->blendMode = static_cast<uint8_t>(value);
    if (code == kAlphaTest) self->alphaTest = static_cast<uint8_t>(value);
    if (g_observer) g_observer(self, code, value, 0.0f, false);
}

void __thiscall SetFloat(PddiShader* self, uint32_t code, float value)
{
    if (code == kAlphaRef) self->alphaRef = value;
    if (g_observer) g_observer(self, code, 0, value, true);
}

void* const kTable[10] = {
    reinterpret_cast<void*>(NoMethod), reinterpret_cast<void*>(NoMethod), reinterpret_cast<void*>(NoMethod),
    reinterpret_cast<void*>(NoMethod), reinterpret_cast<void*>(NoMethod), reinterpret_cast<void*>(NoMethod),
    reinterpret_cast<void*>(SetInt),   reinterpret_cast<void*>(SetFloat), reinterpret_cast<void*>(NoMethod),
    reinterpret_cast<void*>(NoMethod),
};

}  // namespace

uint64_t HostNameHash(const char* text)
{
    // For "ab", h is 0x61 after the first letter, then 0x61 * 65599 = 0x6117DF, and xor 0x62 gives
    // 0x6117BD.
    uint64_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = (h * 65599u) ^ *p;
    return h;
}

void MakeShader(ShaderObject* shader, PddiShader* pddi, const char* material, const Authored& a)
{
    memset(shader, 0, sizeof *shader);
    shader->vtable = 0x5F3100;
    shader->refs = 1;
    shader->key = HostNameHash(material);
    // The memset zeroed the last byte, so a longer name is cut to 47 characters and still ends in
    // a null.
    strncpy(shader->name, material, sizeof shader->name - 1);
    shader->blended = a.blendMode != 0 ? 1 : 0;
    // Without a driver shader, shader->pddi stays null from the memset.
    if (!pddi) return;
    memset(pddi, 0, sizeof *pddi);
    pddi->vtable = kTable;
    pddi->textureId = 0x7E57;
    pddi->blendMode = a.blendMode;
    pddi->alphaTest = a.alphaTest;
    pddi->zWrite = 1;
    pddi->alphaRef = a.alphaRef;
    shader->pddi = pddi;
}

void* const* PddiTable()
{
    return kTable;
}

void SetPddiObserver(SetObserver observer)
{
    g_observer = observer;
}

}  // namespace shaders
