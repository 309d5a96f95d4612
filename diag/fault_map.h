#pragma once
// The commit watch and the fault map (feature FaultMap, log tags [commit] and [faultmap]). The
// commit watch ([debug] commit_watch_mb, pretouch_mb) hooks VirtualAlloc and logs every large
// commit with its thread and call site, and can touch each page of a writable commit at once so
// that its faults happen there rather than later on the main thread. The fault map ([debug]
// fault_census, fault_census_min) diffs the process's working set every N frames and splits the
// newly resident pages into first touches and re-faults by allocation region.
#include <windows.h>

// The feature installer's step (FaultMap).
void InstallFaultMap();
// Per frame from the dispatcher, every mode: the frame's commit lines, the snapshot when due.
void TickFaultMap();
// The exit report, also every 400 counted snapshots once one was over the threshold.
void ReportFaultMap();
// VirtualAlloc's arguments and result; any thread.
LPVOID WINAPI CommitWatchVirtualAllocDetour(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
// One byte of each 4 KB page of [address, address + size) touched by an atomic no-op, so that a
// thread writing the page meanwhile loses nothing.
void PreTouchPages(void* address, SIZE_T size);

// The working-set query the snapshots use (K32QueryWorkingSet's form), for tests: null puts
// back the one resolved at install.
using WorkingSetQuery = BOOL(WINAPI*)(HANDLE process, PVOID buffer, DWORD bytes);
void SetFaultMapWorkingSetQuery(WorkingSetQuery query);
