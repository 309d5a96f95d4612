#pragma once
// The detach sequence: every feature's exit report, in one fixed order, then the log's close.

// `processExit`: the process is ending, and the system has already ended every other thread,
// perhaps inside a lock.
void RunDetachSequence(bool processExit);
