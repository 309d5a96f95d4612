#pragma once
// The main-thread stall watchdog ([debug] watchdog_stall_ms, 6000 by default, off at 0 or
// below): from the service thread it notices when the host's frame count stops moving. A stall
// while the streaming loader is busy is logged as a level transition; any other is a hang, and
// for the first three the main thread is suspended for an instant to log where it stands and
// which game code is on its stack. Once a second it reports each dialog box the process put on
// screen; it reports a streaming load that does not finish, and with [debug] level_load_diag the
// moves of the host's sound memory ([sndmem]). It changes nothing in the host. Tag [watchdog].
// No installer: the service thread, the per-frame dispatcher and the detach call it.

// What the watchdog asks of the streaming loader. The composition root connects them before
// the service thread starts (the loader stands above this folder); none reads as idle, level 0.
struct WatchdogSources {
    bool (*loaderBusy)();
    int (*level)();
    void (*describeQueue)(char* out, int size);
};
void SetWatchdogSources(const WatchdogSources& sources);

// Per frame, main thread (second of the per-frame ticks).
void WatchdogNoteFrame();
// Service thread, every pass.
void WatchdogPoll();
// At DLL detach, last of the reports.
void ReportWatchdog();
