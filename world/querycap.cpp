// QueryCap. Each of the six query functions loads its list size, 200, into a register (a
// 5-byte mov) and adds the same constant to that register once more a few instructions on (a
// 6-byte add): both values are the list's size, and a function with one raised and not the
// other is in a state the host never was. The twelve sites are one group: compared whole,
// written whole, and put back whole when a write is refused part-way.
#include "world/querycap.h"

#include <cstdint>

#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "world/guards_core.h"

namespace {

// The retail bytes and the raised ones of each function's two sites, in kQuerySites' order:
// the load, then the second site.
uint8_t g_retail[kQueryFunctions][11];
uint8_t g_raised[kQueryFunctions][11];
HostSite g_sites[2 * kQueryFunctions];

void FillSites(uint32_t capacity)
{
    for (int i = 0; i < kQueryFunctions; ++i) {
        const QueryFunctionSites& f = kQuerySites[i];
        QueryLoadBytes(f, kQueryRetailEntries, g_retail[i]);
        QuerySecondBytes(f, kQueryRetailEntries, g_retail[i] + 5);
        QueryLoadBytes(f, capacity, g_raised[i]);
        QuerySecondBytes(f, capacity, g_raised[i] + 5);
        g_sites[2 * i] = {f.loadSite, 5, g_retail[i], g_raised[i]};
        g_sites[2 * i + 1] = {f.secondSite, 6, g_retail[i] + 5, g_raised[i] + 5};
    }
}

}  // namespace

void InstallQueryCap()
{
    const int32_t capacity = GetSettings()->debug_query_list_capacity;
    if (capacity <= 0) {
        Log("[querycap] off (query_list_capacity = 0) - spatial queries keep retail's 200-entry lists, which overflow "
            "unchecked.");
        return;
    }
    FillSites(static_cast<uint32_t>(capacity));
    const SiteGroup group = {g_sites, 2 * kQueryFunctions, true};
    const SitesOutcome out = ApplySites(group);
    const QueryFunctionSites& f = kQuerySites[out.site / 2 < kQueryFunctions ? out.site / 2 : 0];
    switch (out.result) {
    case SitesResult::Mismatch:
        Log("[querycap] %s site at %08X does not match retail - NOTHING patched.", f.name, f.loadSite);
        return;
    case SitesResult::WriteFailed:
        Log("[querycap] %s site at %08X could not be written - NOTHING patched, every query list stays at retail's 200.",
            f.name, g_sites[out.site].address);
        return;
    case SitesResult::Applied: break;
    }
    Log("[querycap] spatial query lists raised from 200 to %d entries (fence, static phys, dyna phys, anim phys, road segment, "
        "path segment). Retail appends past 200 with no check - a heap overwrite whenever a query finds more.",
        static_cast<int>(capacity));
}
