/*
 * Turns host addresses into text and small decisions for the traces. Host memory is read only
 * through the caller's HostReader, and a failed read blanks or shortens a field instead of losing
 * the whole line. DescribeHostObject builds on ClassName and ReadPrintable, FindReturnAddresses
 * filters a stack already copied, and NoteVerdict keeps its state in the caller's table.
 */
#include "diag/recorders_core.h"

#include <cstdio>

namespace {

bool InImage(uint32_t p)
{
    return p >= kRecordersImageFirst && p <= kRecordersImageLast;
}

bool ReadDword(const HostReader& r, uint32_t at, uint32_t* out)
{
    return r.Read(at, out, 4);
}

// The class name through the host's run-time type information: the complete-object locator
// in the dword before the method table, its type descriptor at +12, the name at +8. Each step
// must stay inside the host's image.
std::string ClassName(uint32_t vtable, const HostReader& r)
{
    uint32_t locator = 0, type = 0;
    if (!InImage(vtable) || !ReadDword(r, vtable - 4, &locator) || !InImage(locator) ||
        !ReadDword(r, locator + 12, &type) || !InImage(type))
        return {};
    return ReadPrintable(type + 8, 47, r);
}

}  // namespace

std::string ReadPrintable(uint32_t at, size_t max, const HostReader& r)
{
    std::string out;
    for (size_t i = 0; i < max; ++i) {
        unsigned char c = 0;
        // A failed read ends the text just as an unprintable byte does, so the characters before
        // it are kept.
        if (!r.Read(at + static_cast<uint32_t>(i), &c, 1) || c < 0x20 || c > 0x7E) break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string DescribeHostObject(uint32_t object, const HostReader& r)
{
    if (object <= 0xFFFF) return "(none)";
    uint32_t vtable = 0, uid[2] = {};
    const bool haveVtable = ReadDword(r, object, &vtable);
    if (!r.Read(object + 8, uid, sizeof uid)) uid[0] = uid[1] = 0;
    const std::string name = haveVtable ? ClassName(vtable, r) : std::string();
    char text[201];
    int n = snprintf(text, sizeof text, "%08X %s uid %08X%08X", object, name.c_str(), uid[1], uid[0]);
    if (n < 0) return {};
    // The first part takes at most 77 characters (8 + 1 + 47 + 5 + 16), which leaves room for the
    // car's part behind it.
    if (haveVtable && vtable == kRecordersVehicleVtable && static_cast<size_t>(n) < sizeof text - 1) {
        uint32_t namePtr = 0, loco = 0;
        float pos[3] = {};
        const std::string car = ReadDword(r, object + 248, &namePtr) ? ReadPrintable(namePtr, 23, r) : std::string();
        // The transform at +184: its fourth row holds the position.
        if (!r.Read(object + 184 + 48, pos, sizeof pos)) pos[0] = pos[1] = pos[2] = 0;
        if (!ReadDword(r, object + 388, &loco)) loco = 0;
        snprintf(text + n, sizeof text - static_cast<size_t>(n), " car \"%s\" at (%.1f, %.1f, %.1f) loco %u", car.c_str(),
                 static_cast<double>(pos[0]), static_cast<double>(pos[1]), static_cast<double>(pos[2]), loco);
    }
    return text;
}

void FindReturnAddresses(const uint32_t* stack, size_t count, const HostReader& r, uint32_t out[kPromptReturnAddresses])
{
    size_t found = 0;
    for (size_t i = 0; i < kPromptReturnAddresses; ++i) out[i] = 0;
    for (size_t i = 0; i < count && found < kPromptReturnAddresses; ++i) {
        const uint32_t v = stack[i];
        if (v < 0x401000 || v > 0x5F2FFF) continue;
        unsigned char op = 0;
        // A near call is E8 and a 4-byte displacement, so the call at 0x4CF606 returns to
        // 0x4CF60B, 5 bytes on. Indirect calls have another opcode and are passed over.
        if (r.Read(v - 5, &op, 1) && op == 0xE8) out[found++] = v;
    }
}

VerdictNote NoteVerdict(VerdictTable& t, uint32_t car, uint8_t verdict)
{
    // kVerdictCars, one past the last index, stands for no free entry found.
    size_t freeAt = kVerdictCars;
    for (size_t i = 0; i < kVerdictCars; ++i) {
        if (t.car[i] == car && car != 0) {
            if (t.verdict[i] == verdict) return VerdictNote::Same;
            t.verdict[i] = verdict;
            return VerdictNote::Changed;
        }
        if (t.car[i] == 0 && freeAt == kVerdictCars) freeAt = i;
    }
    // Car 0 marks a free entry and so can't be stored; it gets the same answer as a full table.
    if (freeAt == kVerdictCars || car == 0) return VerdictNote::NoRoom;
    t.car[freeAt] = car;
    t.verdict[freeAt] = verdict;
    return VerdictNote::Stored;
}
