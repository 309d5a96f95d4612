/*
 * Surveys memory it knows only by address, recognising objects by the method table in their first
 * dword and transforms by the shape of their 16 floats. DiagScanLines leads: it reads the
 * manager's pointer, lists the known objects it points to, picks the first camera and the first
 * vehicle, and searches those for matrices, following the camera once more to its tPointCamera.
 * Memory is reached only through the HostReader, whose false result skips a dword or ends one
 * block's search, not the survey. Nothing is kept between calls.
 */
#include "diag/diag_scan_core.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct Known {
    uint32_t vtable;
    const char* name;
};

constexpr Known kKnown[] = {
    {0x5F8994, "tPointCamera"},  {0x5FAA14, "tCamera"},           {0x6082D8, "Vehicle"},
    {0x6082E4, "Vehicle(alt1)"}, {0x608320, "Vehicle(alt2)"},     {0x60832C, "Vehicle(alt3)"},
    {0x608510, "PhysicsLocomotion"}, {0x614C8C, "WalkerCam"},     {0x614ED4, "SuperCam"},
    {0x6152F4, "FollowCam"},
};
constexpr uint32_t kPointCamera = 0x5F8994;

bool IsCamera(uint32_t vt)
{
    // The range also admits tables that kKnown has no name for, so an unlisted camera class can
    // still be followed. tCamera and tPointCamera lie outside it and are not taken for the active
    // camera.
    return vt == 0x6152F4 || vt == 0x614C8C || vt == 0x614ED4 || (vt >= 0x614000 && vt <= 0x615FFF);
}

bool IsVehicle(uint32_t vt)
{
    return vt == 0x6082D8 || vt == 0x6082E4 || vt == 0x608320 || vt == 0x60832C;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer line at 255 characters and still ends it with a zero.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

bool Dword(const HostReader& r, uint32_t at, uint32_t* out)
{
    return r.Read(at, out, 4);
}

// The first object pointed to from the aligned dwords of [base, base + size) whose method table
// passes `want`; 0 when none. *offset the dword's offset.
uint32_t FirstPointee(const HostReader& r, uint32_t base, uint32_t size, bool (*want)(uint32_t), uint32_t* offset)
{
    for (uint32_t o = 0; o + 4 <= size; o += 4) {
        uint32_t object = 0, vtable = 0;
        // The tests run in this order because each needs the one before: the dword must be read
        // and not be 0 before it is used as an address, and its target read before `want` can
        // judge it. A failure moves on to the next dword.
        if (!Dword(r, base + o, &object) || !object || !Dword(r, object, &vtable) || !want(vtable)) continue;
        // Written only on a find; with a result of 0 the caller's value stays as it was.
        if (offset) *offset = o;
        return object;
    }
    return 0;
}

bool IsPointCamera(uint32_t vt)
{
    return vt == kPointCamera;
}

}  // namespace

const char* DiagScanClassName(uint32_t vtable)
{
    for (const Known& k : kKnown)
        if (k.vtable == vtable) return k.name;
    return nullptr;
}

bool IsDiagScanMatrix(const float m[16])
{
    // A NaN compares false and so is near nothing, which rejects it.
    const auto near = [](float v, float to) { return std::fabs(v - to) <= 0.001f; };
    if (!near(m[3], 0) || !near(m[7], 0) || !near(m[11], 0) || !near(m[15], 1)) return false;
    for (int row = 0; row < 3; ++row) {
        const float* v = m + 4 * row;
        const float sq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        // Written as a negated range so that a NaN fails too. The limits allow row lengths of
        // about 0.99 to 1.01; whether the rows are at right angles is not tested.
        if (!(sq >= 0.98f && sq <= 1.02f)) return false;
    }
    for (int i = 12; i < 15; ++i)
        if (!(std::fabs(m[i]) <= 1000000.0f)) return false;
    return true;
}

void ScanForObjectPointers(const char* label, uint32_t base, uint32_t size, const HostReader& r,
                           std::vector<std::string>& lines)
{
    for (uint32_t o = 0; o + 4 <= size; o += 4) {
        uint32_t object = 0, vtable = 0;
        // Unlike FirstPointee this goes on to the end of the block, so an object pointed to from
        // two offsets gets two lines.
        if (!Dword(r, base + o, &object) || !object || !Dword(r, object, &vtable)) continue;
        if (const char* name = DiagScanClassName(vtable))
            lines.push_back(Format("  [%s] +0x%03X -> %08X (vtable %08X = %s)", label, o, object, vtable, name));
    }
}

void ScanForMatrices(const char* label, uint32_t base, uint32_t size, const HostReader& r, std::vector<std::string>& lines)
{
    const uint32_t bytes = size < kDiagScanMatrixMaxBytes ? size : kDiagScanMatrixMaxBytes;
    std::vector<uint8_t> block(bytes);
    // The block is read once and searched in the copy, so all candidates come from one read; a
    // failed read gives one line and no search.
    if (!r.Read(base, block.data(), bytes)) {
        lines.push_back(Format("  [%s] unreadable @%08X", label, base));
        return;
    }
    int found = 0;
    // Steps by 4 bytes, since a matrix may start at any dword. A 1024-byte block has 241
    // candidates, the last at offset 960, and the search stops after 8 finds.
    for (uint32_t o = 0; o + 64 <= bytes && found < kDiagScanMatrices; o += 4) {
        float m[16];
        // Copied out because the byte buffer may not be read as floats directly.
        memcpy(m, block.data() + o, sizeof m);
        if (!IsDiagScanMatrix(m)) continue;
        ++found;
        lines.push_back(Format("  [%s] matrix @ +0x%03X  pos=(%.2f, %.2f, %.2f)", label, o, static_cast<double>(m[12]),
                               static_cast<double>(m[13]), static_cast<double>(m[14])));
    }
    if (!found) lines.push_back(Format("  [%s] no matrix in first 0x%X bytes", label, bytes));
}

void DiagScanLines(const HostReader& r, std::vector<std::string>& lines)
{
    lines.push_back("=== Diag_Scan begin ===");
    uint32_t manager = 0;
    const bool read = Dword(r, kDiagScanManager, &manager);
    lines.push_back(Format("SuperCamManager* = %08X (SCC[0] at same address, stride 0x%X)", read ? manager : 0u,
                           kDiagScanControllerBytes));
    if (!read || !manager) {
        lines.push_back("  manager null - not in gameplay yet?");
        return;
    }
    lines.push_back(Format("-- scanning SCC[0] (0x%X bytes) for object pointers --", kDiagScanControllerBytes));
    ScanForObjectPointers("SCC0", manager, kDiagScanControllerBytes, r, lines);
    // The lowest offset wins when the controller points to several cameras; the same holds for the
    // vehicle.
    const uint32_t camera = FirstPointee(r, manager, kDiagScanControllerBytes, IsCamera, nullptr);
    const uint32_t vehicle = FirstPointee(r, manager, kDiagScanControllerBytes, IsVehicle, nullptr);
    if (camera) {
        lines.push_back(Format("-- active SuperCam @ %08X: scanning for tPointCamera + matrices --", camera));
        ScanForObjectPointers("CAM", camera, kDiagScanCameraBytes, r, lines);
        ScanForMatrices("CAM", camera, kDiagScanCameraBytes, r, lines);
        uint32_t offset = 0;
        if (const uint32_t point = FirstPointee(r, camera, kDiagScanCameraBytes, IsPointCamera, &offset)) {
            lines.push_back(Format("  CAM +0x%03X -> tPointCamera %08X", offset, point));
            ScanForMatrices("tPointCamera", point, kDiagScanCameraBytes, r, lines);
        }
    } else {
        lines.push_back("-- no camera object found in SCC0 (cycle to a driving cam?) --");
    }
    if (vehicle) {
        lines.push_back(Format("-- target Vehicle @ %08X: scanning for mTransform --", vehicle));
        ScanForMatrices("VEH", vehicle, kDiagScanVehicleBytes, r, lines);
    } else {
        lines.push_back("-- no Vehicle pointer in SCC0; (on foot, or target stored deeper) --");
    }
    lines.push_back("=== Diag_Scan end ===");
}
