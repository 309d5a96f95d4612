#include "core/sites.h"

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"

namespace {

long g_failWrite;  // the site write that fails, counted down; 0: none (the init thread or a test)
long g_dropWrite;  // the site write that goes nowhere, counted down; 0: none

bool WriteSite(const HostSite& s)
{
    if (g_failWrite > 0 && --g_failWrite == 0) return false;
    if (g_dropWrite > 0 && --g_dropWrite == 0) return true;
    // In one store where the site fits an aligned eight bytes: an install that comes late (the
    // start-up call never made) writes call displacements the game's main thread runs through
    // every frame, and a torn one sends that call anywhere.
    return WriteHostCodeLive(s.address, s.replacement, s.length);
}

}  // namespace

void FailSiteWriteForTests(int nth)
{
    g_failWrite = nth;
}

void DropSiteWriteForTests(int nth)
{
    g_dropWrite = nth;
}

SitesOutcome ApplySites(const SiteGroup& group)
{
    for (size_t i = 0; i < group.count; ++i) {
        const HostSite& s = group.sites[i];
        if (!BytesEqual(s.address, s.expected, s.length)) return {SitesResult::Mismatch, i};
    }
    for (size_t i = 0; i < group.count; ++i) {
        const HostSite& s = group.sites[i];
        if (WriteSite(s)) continue;
        if (group.putBackOnFailedWrite)
            for (size_t k = i; k-- > 0;) WriteHostCode(group.sites[k].address, group.sites[k].expected, group.sites[k].length);
        return {SitesResult::WriteFailed, i};
    }
    return {SitesResult::Applied, group.count};
}

bool PutSiteBack(const HostSite& s)
{
    return BytesEqual(s.address, s.replacement, s.length) && WriteHostCodeLive(s.address, s.expected, s.length);
}

size_t PutSitesBack(const SiteGroup& group)
{
    size_t put = 0;
    for (size_t i = group.count; i-- > 0;) put += PutSiteBack(group.sites[i]) ? 1 : 0;
    return put;
}

bool PutBackIfUnchanged(uintptr_t host, const void* written, const void* original, size_t size)
{
    uint8_t held[kPutBackMaxBytes];
    if (size > sizeof held || !SafeReadChecked(host, held, size) || memcmp(held, written, size) != 0) return false;
    return SafeWriteChecked(host, original, size);
}
