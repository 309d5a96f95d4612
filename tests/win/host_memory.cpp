/*
 * Gives tests real memory and log state to work on: it allocates, protects and releases pages
 * through the Win32 API, writes machine code, redirects the binary's import of VirtualProtect, and
 * reads back logged lines. The memory types take their pages in the constructor, throw if that
 * fails, and release them in the destructor. RefusedProtection instead passes its settings through
 * file-level globals, since the function it puts in the import slot is a plain callback with no
 * object. For the log, a LogCapture is made first, the code under test runs, and the lines then go
 * to HasLine or CountStarting.
 */
#include "host_memory.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "record.h"
#include "win_harness.h"

// The binary's import-table slot for VirtualProtect: the DLL's code, linked into this binary,
// calls through it.
extern "C" void* imp_VirtualProtect __asm__("__imp__VirtualProtect@16");

namespace hostmem {

CodeBlock::CodeBlock(size_t size, DWORD protect) : size_(size)
{
    // Allocated writable whatever `protect` asks for, because the fill has to be written first;
    // the requested protection is applied last.
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!base_) throw std::runtime_error("VirtualAlloc of a code block failed");
    memset(base_, 0xCC, size);
    DWORD old;
    VirtualProtect(base_, size, protect, &old);
}

CodeBlock::~CodeBlock()
{
    VirtualFree(base_, 0, MEM_RELEASE);
}

uintptr_t CodeBlock::Put(size_t offset, const Bytes& bytes)
{
    DWORD old;
    VirtualProtect(base_ + offset, bytes.size(), PAGE_EXECUTE_READWRITE, &old);
    memcpy(base_ + offset, bytes.data(), bytes.size());
    // The old protection goes in by value, so the same variable can take the output, which
    // VirtualProtect requires to be a valid pointer.
    VirtualProtect(base_ + offset, bytes.size(), old, &old);
    FlushInstructionCache(GetCurrentProcess(), base_ + offset, bytes.size());
    return Address(offset);
}

Bytes CodeBlock::Read(size_t offset, size_t count) const
{
    return Bytes(base_ + offset, base_ + offset + count);
}

DWORD CodeBlock::Protection() const
{
    MEMORY_BASIC_INFORMATION mbi{};
    VirtualQuery(base_, &mbi, sizeof mbi);
    return mbi.Protect;
}

ReadOnlyView::ReadOnlyView()
{
    // INVALID_HANDLE_VALUE backs the section with the paging file. The section's own PAGE_READONLY
    // limits every view of it, which is why a later protection change cannot add write access.
    section_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
    view_ = section_ ? MapViewOfFile(section_, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!view_) throw std::runtime_error("cannot map a read-only view");
}

ReadOnlyView::~ReadOnlyView()
{
    UnmapViewOfFile(view_);
    CloseHandle(section_);
}

Bytes BytesAt(uintptr_t address, size_t count)
{
    Bytes b(count);
    memcpy(b.data(), reinterpret_cast<const void*>(address), count);
    return b;
}

namespace {

using VirtualProtectFn = BOOL(WINAPI*)(void*, SIZE_T, DWORD, DWORD*);

uintptr_t g_refused;  // a span holding this address cannot be made writable
// Kept after the slot is put back: a thread that fetched the refusing function from the slot
// just before may still be on its way through it.
VirtualProtectFn g_realVirtualProtect;
bool g_refusing;
bool g_refuseAnyWritable;

BOOL WINAPI RefusingVirtualProtect(void* address, SIZE_T size, DWORD protect, DWORD* old)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // The wide case tests bits, so a writable protection combined with modifier flags still
    // matches; the narrow case needs exactly PAGE_EXECUTE_READWRITE.
    const bool refused = g_refuseAnyWritable ? (protect & kWritable) != 0 : protect == PAGE_EXECUTE_READWRITE;
    // The span is half-open: a call for 0x10 bytes at 0x1000 is refused for 0x100F but passes
    // through for 0x1010.
    if (g_refused >= at && g_refused < at + size && refused) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return g_realVirtualProtect(address, size, protect, old);
}

uintptr_t VirtualProtectSlot()
{
    return reinterpret_cast<uintptr_t>(&imp_VirtualProtect);
}

}  // namespace

RefusedProtection::RefusedProtection(uintptr_t refused, bool anyWritable)
{
    // A second instance would save RefusingVirtualProtect as the real function, and passing a call
    // through would then recurse without end.
    if (g_refusing) throw std::logic_error("a VirtualProtect refusal is already in place");
    g_realVirtualProtect = reinterpret_cast<VirtualProtectFn>(imp_VirtualProtect);
    g_refused = refused;
    g_refuseAnyWritable = anyWritable;
    // The globals are filled before this, since another thread may enter the refusing function as
    // soon as the slot changes.
    active_ = PatchImportSlot(VirtualProtectSlot(), reinterpret_cast<const void*>(&RefusingVirtualProtect));
    g_refusing = active_;
}

RefusedProtection::~RefusedProtection()
{
    if (!active_) return;
    PatchImportSlot(VirtualProtectSlot(), reinterpret_cast<const void*>(g_realVirtualProtect));
    g_refusing = false;
}

const char* Name(Unreadable kind)
{
    switch (kind) {
    case Unreadable::Freed: return "freed block";
    case Unreadable::Reserved: return "reserved, not committed";
    case Unreadable::NoAccess: return "PAGE_NOACCESS";
    case Unreadable::GuardPage: return "PAGE_GUARD";
    case Unreadable::RunsIntoUnmapped: return "runs into unmapped memory";
    }
    return "?";
}

UnreadableRegion::UnreadableRegion(Unreadable kind)
{
    auto* p = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS));
    if (!p) throw std::runtime_error("VirtualAlloc of a region failed");
    allocation_ = p;
    // Lies inside the first page, the only one the cases below commit.
    address_ = reinterpret_cast<uintptr_t>(p) + 0x100;
    switch (kind) {
    case Unreadable::Freed:
        VirtualFree(p, 0, MEM_RELEASE);
        // Keeps the destructor from releasing the block twice; address_ still holds the stale
        // address.
        allocation_ = nullptr;
        break;
    case Unreadable::Reserved: break;
    case Unreadable::NoAccess: VirtualAlloc(p, 4096, MEM_COMMIT, PAGE_NOACCESS); break;
    case Unreadable::GuardPage: VirtualAlloc(p, 4096, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD); break;
    case Unreadable::RunsIntoUnmapped:
        VirtualAlloc(p, 4096, MEM_COMMIT, PAGE_READWRITE);
        memset(p, 0xFF, 4096);  // so that a read of the readable part alone would not answer 0
        // A 4-byte read here takes offsets 4094 and 4095 from the committed page, then faults at
        // 4096, which is only reserved.
        address_ = reinterpret_cast<uintptr_t>(p) + 4096 - 2;
        break;
    }
}

UnreadableRegion::~UnreadableRegion()
{
    if (allocation_) VirtualFree(allocation_, 0, MEM_RELEASE);
}

namespace {

std::string LogPath()
{
    char path[MAX_PATH];
    BuildDataPath(path, sizeof path, "veltra.log");
    return path;
}

}  // namespace

LogCapture::LogCapture()
{
    OpenLog(true);
}

std::vector<std::string> LogCapture::Lines()
{
    CloseLog();
    return Peek();
}

std::vector<std::string> LogCapture::Peek()
{
    std::vector<std::string> out;
    for (const auto& text : rec::LogTexts(harness::ReadFile(LogPath()))) {
        if (text != "=== Veltra log opened ===" && text != "=== Veltra log closed ===") out.push_back(text);
    }
    return out;
}

void PutCode(uintptr_t at, const void* bytes, size_t n)
{
    DWORD old = 0;
    // A failed assertion leaves only this function: nothing is written and the caller runs on, so
    // a test has to check for it.
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(at), n, PAGE_EXECUTE_READWRITE, &old));
    memcpy(reinterpret_cast<void*>(at), bytes, n);
    VirtualProtect(reinterpret_cast<void*>(at), n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), n);
}

void PutCodeByte(uintptr_t at, uint8_t value)
{
    PutCode(at, &value, 1);
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start of the line; an empty prefix
    // counts every line.
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

void LoadIni(const std::string& text)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    harness::WriteFile(path, text);
    // With all names null this flushes the system's cached copy of the file, so that profile reads
    // see the text just written.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    LoadSettings();
}

std::string Hex(const Bytes& bytes)
{
    std::string out;
    // Room for two digits, a space and the terminator. Bytes 8B FF give "8B FF " with a trailing
    // space, which SameBytes relies on to separate its words.
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02X ", v);
        out += b;
    }
    return out;
}

testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected)
{
    if (actual == expected) return testing::AssertionSuccess();
    if (actual.size() != expected.size())
        return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size() << " were expected";
    // Needs no bounds check: the sizes are equal and the contents are not, so a difference is
    // found before the end.
    size_t i = 0;
    while (actual[i] == expected[i]) ++i;
    // Shows up to 4 bytes before the difference and 16 in all, cut at the end: with 20 bytes
    // differing at 10, it starts at 6 and shows 14.
    const size_t from = i >= 4 ? i - 4 : 0, count = std::min<size_t>(16, actual.size() - from);
    return testing::AssertionFailure() << "first difference at offset 0x" << std::hex << i << ": from 0x" << from
                                       << " the bytes are " << Hex(Bytes(actual.begin() + from, actual.begin() + from + count))
                                       << "where " << Hex(Bytes(expected.begin() + from, expected.begin() + from + count))
                                       << "were expected";
}

}  // namespace hostmem
