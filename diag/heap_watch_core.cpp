/*
 * Tallies deep pushes by return address and caps the log lines; once the table is full, a new
 * caller still gets its line.
 */
#include "diag/heap_watch_core.h"

bool HeapWatchNotePush(HeapWatchCallers& c, int32_t depth, uint32_t returnAddress)
{
    if (depth < kHeapWatchDepth) return false;
    size_t i = 0;
    while (i < c.used && c.returnAddress[i] != returnAddress) ++i;
    if (i == c.used && c.used < kHeapWatchCallers) c.returnAddress[c.used++] = returnAddress;
    if (i < c.used) ++c.count[i];
    if (c.lines >= kHeapWatchLines) return false;
    ++c.lines;
    return true;
}
