#pragma once
// The heap stack watch (feature HeapWatch, [heapwatch]; no key, on unless [debug] hooks_off
// names it): every push onto the host's stack of active heaps made while it is already 40 deep
// is logged with the code that made it. It changes nothing in the host.

// Feature installer.
void InstallHeapWatch();
// At DLL detach: the deepest stack and the deep pushes per caller.
void ReportHeapWatch();
