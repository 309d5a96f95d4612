/*
 * Turns save data into the bytes of a slot file and back, in memory only. EncodeSave and
 * DecodeSave must agree on one layout, so a change to one needs the same change in the other. The
 * getters and setters share Field and PutField, which copy values at fixed byte offsets.
 */
#include "standin/host/save_format.h"

#include <cstring>

namespace standin {

namespace {

constexpr char kMagic[4] = {'Q', 'S', 'V', '1'};

uint32_t Fnv32(const uint8_t* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

void PutU32(std::string* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t GetU32(const std::string& in, size_t at)
{
    uint32_t v = 0;
    // The inner cast stops sign extension: a byte 0x80 held as a signed char would otherwise set
    // all the bits above it.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
    return v;
}

}  // namespace

// memcpy reads at any alignment; the caller keeps at + sizeof(T) within kSheetSaveBytes.
template <class T>
T Field(const SheetData& d, size_t at)
{
    T v;
    memcpy(&v, d.bytes + at, sizeof v);
    return v;
}

template <class T>
void PutField(SheetData* d, size_t at, T v)
{
    memcpy(d->bytes + at, &v, sizeof v);
}

float Completion(const SheetData& d)
{
    return Field<float>(d, kCompletionAt);
}

void SetCompletion(SheetData* d, float percent)
{
    PutField(d, kCompletionAt, percent);
}

uint32_t GameId(const SheetData& d)
{
    return Field<uint32_t>(d, kGameIdAt);
}

void SetGameId(SheetData* d, uint32_t id)
{
    PutField(d, kGameIdAt, id);
}

uint32_t PlayTime(const SheetData& d)
{
    return Field<uint32_t>(d, kPlayTimeAt);
}

void SetPlayTime(SheetData* d, uint32_t seconds)
{
    PutField(d, kPlayTimeAt, seconds);
}

std::string EncodeSave(const SheetData& d)
{
    std::string out(kMagic, sizeof kMagic);
    PutU32(&out, kSheetSaveBytes);
    out.append(reinterpret_cast<const char*>(d.bytes), kSheetSaveBytes);
    PutU32(&out, Fnv32(d.bytes, kSheetSaveBytes));
    return out;
}

const char* DecodeSave(const std::string& file, SheetData* out)
{
    if (file.empty()) return "empty";
    const size_t whole = sizeof kMagic + 4 + kSheetSaveBytes + 4;
    // The size test comes first, so the reads after it stay inside the string.
    if (file.size() != whole || memcmp(file.data(), kMagic, sizeof kMagic) != 0 || GetU32(file, 4) != kSheetSaveBytes)
        return "damaged";
    const auto* payload = reinterpret_cast<const uint8_t*>(file.data() + 8);
    if (GetU32(file, 8 + kSheetSaveBytes) != Fnv32(payload, kSheetSaveBytes)) return "damaged";
    // Reached only when every check passes, so a refused file leaves out untouched.
    memcpy(out->bytes, payload, kSheetSaveBytes);
    return "";
}

}  // namespace standin
