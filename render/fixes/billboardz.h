#pragma once
// Billboard depth write: the tree-billboard groups shipped without their depth-write flag get
// it the first time they are drawn; the same hook counts the streetlamp beam draws on demand.

// Install step `BillboardZ`; init thread.
void InstallBillboardZ();
// At DLL detach.
void ReportBillboardZ();
// Menu accessors; the setter does nothing unless the hook is installed. Switching off stops
// further corrections and puts none back.
bool IsBillboardZEnabled();
void SetBillboardZEnabled(bool on);
