#pragma once
// The host's own exit, made to end in a state the exit reports can describe.
//
// The host ends the process with ExitProcess, which ends every other thread wherever it stands
// and then runs the detach sequence. Two kinds of thread must not be caught by that:
// - the init thread while it installs: the reports would describe a half-installed session (a
//   feature's report runs only when its install went in), and the installer may stand in the
//   middle of a patch. The exit waits for it to finish, on every system.
// - under Wine, a thread that is itself ending at that moment (a Direct3D device's worker
//   thread the host has just released with its device, the init thread returning). Wine's
//   server sends such a thread the signal that ends threads while the thread is already
//   unwinding its own end, and the whole process dies of a segmentation fault there, before
//   any detach code runs: no exit report and no closing line, and a parent that asks is told
//   the exit code the host gave (0). So under Wine the exit first takes the loader lock, which
//   every thread's end passes through (so no new thread end can start), and then waits until
//   the threads already past it are gone. Windows ends such threads safely and is left as it is.
#include <windows.h>

// Swaps the host's import slot of ExitProcess for the waiting exit. Runs in the attach sequence
// (loader lock held: nothing here waits). False when the host imports no ExitProcess.
bool ArmProcessExit();

// The init thread, and whether it is at work now (reading settings, installing, ending) rather
// than waiting for the host's start-up call or the player's choice, which the exit does not wait
// for. The handle is kept for the exit's wait.
void SetInitThread(HANDLE thread);
void SetInitThreadWorking(bool working);
// The init thread back at work after the wait: marked so before it looks whether the host has
// begun its exit, so that an exit either waits for it or was already under way when it looks.
// False (and not marked) when the exit was under way: then nothing may be begun.
bool ResumeInitThreadWork();
// The install step the init thread begins now (a name that stays valid): the exit waits for the
// init thread as long as its steps keep beginning, and names the one it was stuck at otherwise.
void NoteInitStep(const char* name);

// What the waiting exit does before it calls the system's ExitProcess, for the tests that drive
// it in a process of their own: true when no thread was left ending.
bool SettleBeforeExit();
