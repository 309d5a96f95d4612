#pragma once
// QueryCap: the host's six spatial queries (fence, static phys, dyna phys, anim phys, road
// segment, path segment) gather their results into lists of a fixed 200 entries and append
// past the end with no check; their size is raised to `[debug] query_list_capacity`.

// Install step `QueryCap`; init thread, before the host's first query.
void InstallQueryCap();
