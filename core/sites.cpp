#include "core/sites.h"

#include "core/hooks.h"

SitesOutcome ApplySites(const SiteGroup& group)
{
    for (size_t i = 0; i < group.count; ++i) {
        const HostSite& s = group.sites[i];
        if (!BytesEqual(s.address, s.expected, s.length)) return {SitesResult::Mismatch, i};
    }
    for (size_t i = 0; i < group.count; ++i) {
        const HostSite& s = group.sites[i];
        if (WriteHostCode(s.address, s.replacement, s.length)) continue;
        if (group.putBackOnFailedWrite)
            for (size_t k = i; k-- > 0;) WriteHostCode(group.sites[k].address, group.sites[k].expected, group.sites[k].length);
        return {SitesResult::WriteFailed, i};
    }
    return {SitesResult::Applied, group.count};
}

size_t PutSitesBack(const SiteGroup& group)
{
    size_t put = 0;
    for (size_t i = group.count; i-- > 0;) {
        const HostSite& s = group.sites[i];
        if (!BytesEqual(s.address, s.replacement, s.length)) continue;
        if (WriteHostCodeAtomic(s.address, s.expected, s.length) || WriteHostCode(s.address, s.expected, s.length)) ++put;
    }
    return put;
}
