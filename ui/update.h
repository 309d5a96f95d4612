#pragma once
// The update check. The system never talks to a network itself: the updater beside it
// (`Veltra Updater.exe` in the data folder) compares versions and writes its answer into a
// result file; this starts it hidden, polls it without ever waiting for it, reads the answer
// once it has ended, and tells the player through the launcher's banner or, when the start-up
// prompt was skipped, a toast on the host's main menu. The player starts the update itself;
// the updater then runs visibly.
#include <windows.h>

#include <cstddef>
#include <cstdint>

// "1.2.0", or a valid `[debug] update_test_have` (read from the file at each call).
const char* GetInstalledVersion();
// Starts the updater with these arguments, each quoted so that it gets them back as they are.
// Hidden: no window and no console. Hands the process to the caller when `process` is given,
// else closes it. False when the updater is missing or would not start.
bool LaunchUpdater(const char* const* arguments, int count, bool hidden, HANDLE* process);
bool IsUpdaterInstalled();
// `[launch] update_check`, read from the file at use; the setter writes it at once.
bool IsUpdateCheckOn();
int SetUpdateCheckOn(bool on);
// At most one check per process. The background one belongs to a remembered start-up choice
// (the prompt was skipped, so its answer becomes the main-menu notice); the launcher's to the
// launcher window.
// The first start in a process also deletes the result files that checks of ended sessions left
// behind (their updater outlived them).
void StartBackgroundUpdateCheck();
void StartLauncherUpdateCheck();
// The launcher has closed: its check is not waited for any longer and counts as failed; when its
// updater is still running, its result file is deleted once it ends.
void EndLauncherUpdateCheck();
// The check's state (0 none yet or running, 1 newer, 2 current, 3 failed); with 1 the
// available version and notes are copied into the buffers given (either may be null).
int PollUpdateCheck(char* version, size_t versionSize, char* notes, size_t notesSize);
// The service thread's poll: the main-menu toast, once, after a skipped prompt.
void PollUpdateNotice();
bool RunUpdaterVisible();
// The host's GameFlow state (2: the front end); -1 without the object or on a fault.
int32_t GetGameFlowState();
