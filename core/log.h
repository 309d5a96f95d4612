#pragma once
// The log: veltra.log in the data folder, one timestamped line per call, written and flushed
// under one lock by every thread. Silent while logging is off.

void OpenLog(bool enabled);
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CloseLog();
// Whether a line written now reaches the file (logging on and the file open).
bool IsLogOpen();

// Called by the process-exit detach: every other thread has been ended by then, possibly inside
// the log's lock, so from here on lines are written without taking it.
void LogEnterProcessExit();

// The log's lock, for the test that ends a thread while it holds it. Null before the first open.
struct _RTL_CRITICAL_SECTION;
_RTL_CRITICAL_SECTION* LogLockForTests();
