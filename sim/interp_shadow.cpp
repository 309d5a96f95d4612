// Blob-shadow smoothing's Windows side: the two pre-call hooks, the record's reads and writes,
// the camera-vehicle test against the trail smoothing's transform, and veltra_shadow.csv.
#include "sim/interp_shadow.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/stub.h"
#include "core/text_file.h"
#include "sim/interp_body_core.h"
#include "sim/interp_shadow_core.h"
#include "sim/interp_state.h"

namespace {

// The vehicle blob shadow (owner, record, ...): sub esp, 74h; mov ecx, [65EF70h].
constexpr uintptr_t kVehicleShadow = 0x4E0D20;
// Three bytes of sub and six of mov: the nine stolen bytes end on an instruction boundary, so no
// instruction is split.
constexpr uint8_t kVehicleShadowBytes[] = {0x83, 0xEC, 0x74, 0x8B, 0x0D, 0x70, 0xEF, 0x65, 0x00};
constexpr int kVehicleShadowSteal = 9;
// The character blob shadow (owner, ?, record, ...): mov eax, [esp+0Ch]; mov ecx, [esp+4];
// sub esp, 0ECh.
constexpr uintptr_t kCharacterShadow = 0x4FE760;
constexpr uint8_t kCharacterShadowBytes[] = {0x8B, 0x44, 0x24, 0x0C, 0x8B, 0x4C, 0x24, 0x04, 0x81, 0xEC, 0xEC};
// Covers the two four-byte movs whole; the sub after them stays in place, though its first bytes
// are part of the pattern above.
constexpr int kCharacterShadowSteal = 8;

// The record: pointers to the ground point, the normal and the direction; the size; the scale.
constexpr uint32_t kRecordGround = 0;
constexpr uint32_t kRecordNormal = 4;
constexpr uint32_t kRecordDirection = 8;
// Size and scale lie side by side, so InterpBlobShadow fetches both with one eight-byte read.
constexpr uint32_t kRecordSize = 0xC;
constexpr uint32_t kRecordScale = 0x10;

constexpr size_t kCsvBuffer = 1 << 20;
constexpr uint32_t kCsvRows = 200000;
constexpr char kCsvHeader[] =
    "t_us,step,alpha,pre,in_x,in_gy,in_z,in_nx,in_ny,in_nz,in_scale,out_gy,out_nx,out_ny,out_nz,out_scale\n";

// Shared by the hook bodies, the trace and the functions that clear or collect. The slots carry
// each owner's smoothing from one call to the next and have no lock, which is why the hook bodies
// turn away other threads; the two counters are atomic instead.
struct ShadowState {
    bool vehicleHooked = false, characterHooked = false;
    float smoothMs = 80;
    bool csv = false;
    ShadowSlot slots[kShadowSlots];
    uint32_t written = 0, cameraCar = 0;
    LARGE_INTEGER frequency{};
    // the trace
    bool csvTried = false;
    TextFile file;
    int64_t csvStart = 0;
    uint32_t csvRows = 0;
};

ShadowState g;

bool OnMainThread()
{
    // An id of 0 means the main thread is not known yet, and then no thread passes.
    const uint32_t main = GetMainThreadId();
    return main != 0 && main == GetCurrentThreadId();
}

int64_t Counter()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

void Count(uint32_t& counter)
{
    // Relaxed is enough: the number stands alone and orders no other data.
    __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED);
}

// Whether the record is the camera vehicle's: its ground point stands exactly under the
// translation the trail smoothing wrote. Its heights, written and real, for the scale.
bool CameraCarRecord(const Vec3& ground, float* writtenHeight, float* realHeight)
{
    float real[kMatrixFloats], written[kMatrixFloats];
    if (!GetInterpTrail(real, written) || !MatrixUsable(real) || !MatrixUsable(written)) return false;
    // Exact float equality is intended: a ground point taken from the written translation carries
    // the same x and z bits, while another vehicle's differs. Height is left out because the
    // ground lies below the body.
    if (ground.x != written[kTranslationRow] || ground.z != written[kTranslationRow + 2]) return false;
    *writtenHeight = written[kTranslationRow + 1];
    *realHeight = real[kTranslationRow + 1];
    return true;
}

void TraceRow(const ShadowValues& in, const ShadowValues& out, float w)
{
    if (!g.csvTried) {
        // Set before the attempt, so a file that cannot be opened is tried once and not again for
        // every shadow.
        g.csvTried = true;
        char path[MAX_PATH];
        if (BuildDllPath(path, sizeof path, "veltra_shadow.csv") >= 0 && OpenTextFile(g.file, path, kCsvBuffer, false)) {
            g.csvStart = Counter();
            WriteTextFile(g.file, kCsvHeader);
            Log("[shadowcsv] recording the camera car's shadow to veltra_shadow.csv (up to 200000 frames).");
        }
    }
    if (!IsTextFileOpen(g.file) || g.csvRows >= kCsvRows) return;
    // Multiplied before dividing to keep the fraction: 25000 ticks at 10 MHz give 2500 us.
    const long long us = g.frequency.QuadPart ? (Counter() - g.csvStart) * 1000000 / g.frequency.QuadPart : 0;
    char row[320];
    const int n = snprintf(row, sizeof row, "%lld,%lu,%.4f,%d,%.4f,%.4f,%.4f,%.5f,%.5f,%.5f,%.5f,%.4f,%.5f,%.5f,%.5f,%.5f\n", us,
                           static_cast<unsigned long>(GetInterpStepNumber()), static_cast<double>(w), 1,
                           static_cast<double>(in.ground.x), static_cast<double>(in.ground.y),
                           static_cast<double>(in.ground.z), static_cast<double>(in.normal.x),
                           static_cast<double>(in.normal.y), static_cast<double>(in.normal.z),
                           static_cast<double>(in.scale), static_cast<double>(out.ground.y),
                           static_cast<double>(out.normal.x), static_cast<double>(out.normal.y),
                           static_cast<double>(out.normal.z), static_cast<double>(out.scale));
    // snprintf returns the length the whole row needed, which can exceed the buffer; the length
    // written is then held to the 319 characters that are there.
    if (n > 0) WriteTextFile(g.file, row, static_cast<size_t>(n) < sizeof row ? static_cast<size_t>(n) : sizeof row - 1);
    g.csvRows += 1;
}

}  // namespace

// Runs just before the host's shadow function and changes the record in place, so the host draws
// the blended values without knowing. Each early return before the writes leaves the record as the
// host filled it.
void InterpBlobShadow(uint32_t owner, uint32_t record)
{
    if (!IsInterpBodyOn() || !owner || !record) return;
    uint32_t pointers[3];
    float sizeScale[2];
    // Reads the ground, normal and direction pointers together, as they are the record's first
    // twelve bytes.
    if (!SafeReadChecked(record, pointers, sizeof pointers) ||
        !SafeReadChecked(record + kRecordSize, sizeScale, sizeof sizeScale))
        return;
    ShadowValues in{};
    if (!SafeReadChecked(pointers[0], &in.ground, sizeof in.ground) ||
        !SafeReadChecked(pointers[1], &in.normal, sizeof in.normal) ||
        !SafeReadChecked(static_cast<uint32_t>(SafeReadPtr(record + kRecordDirection)), &in.direction,
                         sizeof in.direction))
        return;
    in.size = sizeScale[0];
    in.scale = sizeScale[1];
    // Checked before the slot is touched, so unusable values never enter an owner's smoothing
    // history.
    if (!ShadowInputUsable(in)) return;
    float writtenHeight = 0, realHeight = 0;
    const bool cameraCar = CameraCarRecord(in.ground, &writtenHeight, &realHeight);
    // Copied before the scale is corrected, so the trace shows what the host passed in.
    const ShadowValues given = in;
    if (cameraCar) in.scale = ShadowCameraScale(in.scale, writtenHeight, realHeight);
    // Asked for once, on the first record that gets this far; zero marks it as not yet read.
    if (!g.frequency.QuadPart) QueryPerformanceFrequency(&g.frequency);
    const ShadowTiming timing{g.smoothMs, Counter(), static_cast<double>(g.frequency.QuadPart)};
    ShadowValues out;
    float w = 0;
    // The owner goes to ShadowBlend along with its slot, since the slot itself records whose
    // history it holds.
    ShadowSlot& slot = g.slots[ShadowSlotOf(owner)];
    if (!ShadowBlend(slot, owner, in, GetInterpStepNumber(), GetRenderPhase(), cameraCar, timing, &out, &w)) return;
    if (cameraCar && g.csv) TraceRow(given, out, w);
    // The vectors go back through the record's own pointers, the size and scale into the record
    // itself. The chain stops at the first write that fails, and a record counts as written only
    // when all five succeed.
    const bool ok = SafeWriteChecked(pointers[0], &out.ground, sizeof out.ground) &&
                    SafeWriteChecked(pointers[1], &out.normal, sizeof out.normal) &&
                    SafeWriteChecked(pointers[2], &out.direction, sizeof out.direction) &&
                    SafeWriteChecked(record + kRecordSize, &out.size, sizeof out.size) &&
                    SafeWriteChecked(record + kRecordScale, &out.scale, sizeof out.scale);
    if (!ok) return;
    Count(g.written);
    if (cameraCar) Count(g.cameraCar);
}

extern "C" {
// C linkage keeps these names unmangled. InstallInlineHook fills each one, and the stub of the
// same function continues through it into the host's code.
void* g_shadowVehicleTrampoline;
void* g_shadowCharacterTrampoline;
}

// Above the flags the stubs push: the return address, then the host function's arguments.
extern "C" __attribute__((used)) void ShadowVehicleBody(const StubRegs* regs)
{
    // On another thread the body does nothing and the host's function runs on with its own values.
    if (!OnMainThread()) return;
    uint32_t args[2];
    // Eight bytes skip the saved flags and the return address, four each, so args[0] is the owner
    // and args[1] the record.
    memcpy(args, reinterpret_cast<const void*>(regs->esp + 8), sizeof args);
    InterpBlobShadow(args[0], args[1]);
}

// Same path as the vehicle body, but the record is the third argument, so three are copied and the
// middle one is ignored.
extern "C" __attribute__((used)) void ShadowCharacterBody(const StubRegs* regs)
{
    if (!OnMainThread()) return;
    uint32_t args[3];
    memcpy(args, reinterpret_cast<const void*>(regs->esp + 8), sizeof args);
    InterpBlobShadow(args[0], args[2]);
}

// Entered by the jumps at the two shadow functions as the host called them: every register and
// the flags kept around the body, then on into the host's function.
VELTRA_PASS_THROUGH_STUB(ShadowVehicleStub, ShadowVehicleBody, g_shadowVehicleTrampoline)
VELTRA_PASS_THROUGH_STUB(ShadowCharacterStub, ShadowCharacterBody, g_shadowCharacterTrampoline)

bool InstallShadowInterp()
{
    const Settings* s = GetSettings();
    // The settings are taken over before the hooks go in, because the host may enter a stub as
    // soon as its jump is written.
    g.smoothMs = s->modeB_shadow_smooth_ms;
    g.csv = s->debug_shadow_csv != 0;
    g.vehicleHooked = InstallInlineHook(kVehicleShadow, reinterpret_cast<void*>(&ShadowVehicleStub), kVehicleShadowSteal,
                                        kVehicleShadowBytes, sizeof kVehicleShadowBytes, &g_shadowVehicleTrampoline);
    // Installed whether or not the vehicle hook succeeded: the two work independently, and one is
    // enough for the function to return true.
    g.characterHooked =
        InstallInlineHook(kCharacterShadow, reinterpret_cast<void*>(&ShadowCharacterStub), kCharacterShadowSteal,
                          kCharacterShadowBytes, sizeof kCharacterShadowBytes, &g_shadowCharacterTrampoline);
    Log("blob-shadow hooks: vehicle=%s character=%s", g.vehicleHooked ? "ok" : "FAIL", g.characterHooked ? "ok" : "FAIL");
    return g.vehicleHooked || g.characterHooked;
}

void InterpShadowClear()
{
    // Owner 0 marks a slot as empty. InterpBlobShadow turns away a zero owner, so no shadow can
    // match a cleared slot and pick up its old history.
    for (ShadowSlot& s : g.slots) s.owner = 0;
}

// Each counter is read and zeroed in one atomic exchange, so a shadow counted meanwhile lands in
// this total or the next and is never lost. The two are taken one after the other, not as a single
// snapshot.
void InterpShadowTakeCounts(uint32_t* written, uint32_t* cameraCar)
{
    *written = __atomic_exchange_n(&g.written, 0, __ATOMIC_RELAXED);
    *cameraCar = __atomic_exchange_n(&g.cameraCar, 0, __ATOMIC_RELAXED);
}

// csvTried stays set, so a shadow drawn after this does not open the file again and overwrite the
// recording.
void CloseShadowCsv()
{
    CloseTextFile(g.file);
}
