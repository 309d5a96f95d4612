#pragma once
// Crash handlers and the host-executable report: what identifies the host executable at
// start-up, a report of the first few serious exceptions and of the unhandled one that ends the
// process, and a comparison of the host's code in memory with the executable on disk. Nothing
// here changes behaviour: the handlers only write lines and always let the search for a handler
// go on, so the guarded reads still get their exceptions.
#include <cstddef>
#include <cstdint>

struct _EXCEPTION_POINTERS;

// The first-chance vectored handler (first in the chain), the unhandled-exception filter that
// chains to the one installed before it, and the thread that writes the report of a stack
// overflow: the exhausted stack has no room for one. Init thread, after the attach line.
void InstallCrashHandlers();

// The handlers, for the tests that call them as the system would.
long __stdcall FirstChanceHandler(_EXCEPTION_POINTERS* exception);
long __stdcall FatalExceptionFilter(_EXCEPTION_POINTERS* exception);
// The report's lines, each beginning with the tag in square brackets.
void WriteCrashReport(const char* tag, _EXCEPTION_POINTERS* exception);

// True only when all `size` bytes were read from this process (a read that fails answers
// false instead of faulting).
bool ReadOwnMemory(uintptr_t address, void* out, size_t size);
// The file's MD5 as 32 lower-case hexadecimal characters; false, with `out` empty, when the
// file cannot be read or hashed.
bool Md5OfFile(const char* path, char out[33]);

// The host executable's path, size, digest, image base and WPM::Update's first bytes. Once,
// init thread.
void ReportHostExe();
// Service thread, every pass: once, 8 s after the first pass, the host's code section in memory
// compared with the executable's file.
void PollExeScan();
// The comparison itself, at once.
void ScanHostExe();
