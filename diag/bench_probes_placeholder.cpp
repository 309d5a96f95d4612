// Inert stand-ins for the bench probes (diag/bench_probes.h) until their own source joins the
// tree: nothing is hooked or armed, nothing is recorded. Removed when bench_probes.cpp lands.
#include "diag/bench_probes.h"

namespace {
TrackedProp g_props[kTrackedPropSlots];
}  // namespace

bool BenchHookControllerInputs()
{
    return false;
}
void BenchSetScriptControl(bool, const BenchScriptInputs&) {}
void BenchSetPropGovernor(bool, float, float) {}
BenchRealInputs BenchLastRealInputs()
{
    return BenchRealInputs{};
}
void BenchArmProbes() {}
void BenchTakeSnapshot(int) {}
void BenchArmContactLogs() {}
void BenchSetContactContext(const BenchContactContext&) {}
void BenchFlushContactLogs() {}
TrackedProp* BenchTrackedProps()
{
    return g_props;
}
long BenchTrackedCount()
{
    return 0;
}
long BenchTrackedRefused()
{
    return 0;
}
