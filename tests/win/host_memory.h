#pragma once
// What the hook engine's tests build their host from: blocks of executable memory holding
// exact bytes, memory that cannot be read or cannot be made writable, and the log's lines.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hostmem {

using Bytes = std::vector<uint8_t>;

// Executable memory of its own (one allocation), filled with int3 so that a stray jump traps.
class CodeBlock {
public:
    explicit CodeBlock(size_t size = 4096, DWORD protect = PAGE_EXECUTE_READWRITE);
    ~CodeBlock();
    CodeBlock(const CodeBlock&) = delete;
    CodeBlock& operator=(const CodeBlock&) = delete;

    uintptr_t Address(size_t offset = 0) const { return reinterpret_cast<uintptr_t>(base_) + offset; }
    // Writes `bytes` at `offset` whatever the protection; answers their address.
    uintptr_t Put(size_t offset, const Bytes& bytes);
    Bytes Read(size_t offset, size_t count) const;
    Bytes All() const { return Read(0, size_); }
    DWORD Protection() const;

    template <class Fn>
    Fn At(size_t offset) const
    {
        return reinterpret_cast<Fn>(Address(offset));
    }

private:
    uint8_t* base_;
    size_t size_;
};

// Committed, readable memory that no protection change can make writable: a view of a
// read-only section. Holds zeros.
class ReadOnlyView {
public:
    ReadOnlyView();
    ~ReadOnlyView();
    ReadOnlyView(const ReadOnlyView&) = delete;
    ReadOnlyView& operator=(const ReadOnlyView&) = delete;
    uintptr_t Address(size_t offset = 0) const { return reinterpret_cast<uintptr_t>(view_) + offset; }

private:
    HANDLE section_;
    void* view_;
};

// The `count` bytes at `address` in this process, copied out as they stand.
Bytes BytesAt(uintptr_t address, size_t count);

// While it lives, this binary's own import of VirtualProtect (the slot the DLL's code calls
// through) refuses, with ERROR_ACCESS_DENIED, to make writable any span that holds `refused`;
// every other call goes through to the real function. So a feature's write to a host site can
// be made to fail at the protection change, as it would on a page the host keeps read-only.
// Code writes ask for execute-read-write, which is what is refused; with `anyWritable` every
// writable protection is (a data slot written with its page's own protection made writable).
// The real import is put back on destruction. One at a time.
class RefusedProtection {
public:
    explicit RefusedProtection(uintptr_t refused, bool anyWritable = false);
    ~RefusedProtection();
    RefusedProtection(const RefusedProtection&) = delete;
    RefusedProtection& operator=(const RefusedProtection&) = delete;
    // Whether the import slot took the refusing function (nothing is refused if not).
    bool Active() const { return active_; }

private:
    bool active_;
};

// Kinds of memory that a stale host pointer may point at.
enum class Unreadable {
    Freed,             // a block released again: nothing mapped
    Reserved,          // reserved, never committed
    NoAccess,          // committed, PAGE_NOACCESS
    GuardPage,         // committed, PAGE_READWRITE | PAGE_GUARD (faults once)
    RunsIntoUnmapped,  // readable for its first 2 bytes, then unmapped
};
const char* Name(Unreadable kind);

// A fresh region of the given kind; Address() is where an access of 4 bytes faults.
class UnreadableRegion {
public:
    explicit UnreadableRegion(Unreadable kind);
    ~UnreadableRegion();
    UnreadableRegion(const UnreadableRegion&) = delete;
    UnreadableRegion& operator=(const UnreadableRegion&) = delete;
    uintptr_t Address() const { return address_; }

private:
    void* allocation_ = nullptr;
    uintptr_t address_ = 0;
};

// Opens the log on construction; Lines() closes it and answers what was logged in between,
// without the time stamps and without the opening and closing lines.
class LogCapture {
public:
    LogCapture();
    // Every line so far; the log is closed.
    std::vector<std::string> Lines();
    // Every line so far, the log still open (it writes each line through at once).
    std::vector<std::string> Peek();
};

// Writes one byte of host code whatever its protection (the protection put back, the
// instruction cache flushed): another build's byte for a test, and the shipped one again.
void PutCodeByte(uintptr_t at, uint8_t value);
// The same for `n` bytes (the protection change asserted).
void PutCode(uintptr_t at, const void* bytes, size_t n);
// Whether one of the lines is exactly `line`.
bool HasLine(const std::vector<std::string>& lines, const std::string& line);
// How many of the lines begin with `prefix`.
size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix);

// Writes `text` as the DLL's veltra.ini and reads the settings from it, as the init thread does.
void LoadIni(const std::string& text);

std::string Hex(const Bytes& bytes);
// Equal bytes, or a failure naming the first difference and the bytes around it.
testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected);

}  // namespace hostmem
