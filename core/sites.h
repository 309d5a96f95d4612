#pragma once
// Site tables: how the larger host rewrites change host code. A feature keeps a table of the
// sites it changes at the top of its file, with the host's names in comments, and applies a
// group of them all or nothing: every site is compared before any is written, so a host whose
// bytes differ anywhere in the group is left exactly as it was.
#include <cstddef>
#include <cstdint>

// The replacement bytes of a site that calls or jumps into our code: PutRel32.
#include "core/rel32.h"

struct HostSite {
    uintptr_t address;
    size_t length;
    const void* expected;     // `length` bytes the host holds there
    const void* replacement;  // `length` bytes written over them
};

struct SiteGroup {
    const HostSite* sites;
    size_t count;
    // When a write fails part-way, write the expected bytes back over the sites already
    // written, so that the host is left as it was; otherwise they stay written.
    bool putBackOnFailedWrite;
};

enum class SitesResult {
    Applied,      // every site written
    Mismatch,     // a site's bytes differ (or cannot be read): nothing written
    WriteFailed,  // a site could not be made writable: it and those after it are unwritten
};

struct SitesOutcome {
    SitesResult result;
    size_t site;  // the site that mismatched or failed; `count` when applied
};

// Compares every site of the group (BytesEqual), then writes them in table order
// (WriteHostCode). Logs nothing: the feature says what it left off.
SitesOutcome ApplySites(const SiteGroup& group);
// For the tests of what a group leaves when the host refuses a write part-way: from now on the
// n-th site write of ApplySites (1 the next one) fails as a refused protection change would;
// 0 lets every write go ahead. The writes that put a group back are not counted.
void FailSiteWriteForTests(int nth);
// The same for a write that answers success but leaves the host's bytes as they were, as a
// write lost under another writer would: the n-th site write of ApplySites (1 the next one).
void DropSiteWriteForTests(int nth);

// What goes back, and only where our own bytes still stand: a site, or a span of host data,
// that holds anything else has been written since (by the host, or by another mod) and is
// left as it is.
//
// One site: its expected bytes where it still holds its replacement, in one store where it
// lies within an aligned quadword (the host's other threads may be running into it). True when
// put back.
bool PutSiteBack(const HostSite& site);
// Takes an applied group back, site by site, last site first, so that the host passes back
// through the states it passed on the way in. Answers how many sites were put back.
size_t PutSitesBack(const SiteGroup& group);
// Host data rather than code: `original` back at `host` where the host still holds exactly the
// `size` bytes `written` (at most kPutBackMaxBytes), through the checked reads and writes. True
// when put back.
constexpr size_t kPutBackMaxBytes = 64;
bool PutBackIfUnchanged(uintptr_t host, const void* written, const void* original, size_t size);
