#pragma once
// Two memory experiments against page-fault stalls (log tag [mem]): the mapped-file prefetch
// ([debug] prefetch_maps) asks Windows to read every mapped view of 256 KB or more in at once;
// the working-set floor ([debug] working_set_mb) raises the process's minimum working set.

// The feature installer's first call, whatever [debug] hooks_off says; nothing without the key.
void ApplyWorkingSetFloor();
// The feature installer's first gated step (Prefetch); nothing without the key.
void InstallPrefetch();
// From the frame-phase census every 600 physics steps, after the blocking-call probe's table:
// the views prefetched since the last call, when there were any.
void ReportPrefetchCounts();
