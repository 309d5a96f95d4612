/*
 * Turns a 32-bit process's thread registers and raw stack words into readable text, working from
 * outside with handles and Toolhelp snapshots. DescribeProcess takes the module list once, then
 * for each thread of the process it can open reads the registers and passes the stack pointer to
 * StackCode. Instruction pointer and stack words alike become names by a lookup in that one list.
 * Failures end up as text in the report. LastLines is separate and only trims captured output.
 */
#include "hang_report.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <vector>

#include "record.h"
#include "win_harness.h"

namespace harness {

namespace {

// A loaded image as the half-open address range from base to base + size.
struct Module {
    uintptr_t base;
    uintptr_t size;
    std::string name;
};

// An empty list means the snapshot failed; addresses are then printed as bare numbers and no stack
// word counts as code.
std::vector<Module> Modules(DWORD pid)
{
    std::vector<Module> out;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    MODULEENTRY32 entry{};
    // Toolhelp requires dwSize to be set before the first call, or Module32First fails.
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32First(snapshot, &entry); more; more = Module32Next(snapshot, &entry)) {
        out.push_back({reinterpret_cast<uintptr_t>(entry.modBaseAddr), entry.modBaseSize, entry.szModule});
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return out;
}

// The result points into `modules`, so it is valid only while that vector lives unchanged; null
// means no module holds the address.
const Module* Owner(const std::vector<Module>& modules, uintptr_t address)
{
    for (const Module& m : modules)
        if (address >= m.base && address - m.base < m.size) return &m;
    return nullptr;
}

// With a module at 0x10000000, address 0x10001234 gives its name and +0x1234, which stays the same
// wherever the module is loaded.
std::string Where(const std::vector<Module>& modules, uintptr_t address)
{
    char text[160];
    if (const Module* m = Owner(modules, address))
        snprintf(text, sizeof text, "%s+0x%lx", m->name.c_str(), static_cast<unsigned long>(address - m->base));
    else
        snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(address));
    return text;
}

// Of the first words of a stack, those that point into a module: the return addresses among
// them say which calls the thread is inside (the DLL is built without frame pointers, so there
// is no chain to walk). Consecutive repeats are shown once.
std::string StackCode(HANDLE process, const std::vector<Module>& modules, uintptr_t sp)
{
    constexpr size_t kWords = 2048;
    constexpr int kMostShown = 14;
    std::vector<uint32_t> words(kWords);
    SIZE_T got = 0;
    // Page by page: the stack's top page may end before the span does.
    size_t have = 0;
    while (have < kWords) {
        const uintptr_t at = sp + have * 4;
        // Words left on this page: at 0x0032FF80 the offset is 0xF80, so 0x80 bytes or 32 words;
        // the next reads take 1024, then the 992 that remain of 2048.
        const size_t toPage = (0x1000 - (at & 0xFFF)) / 4;
        const size_t n = toPage < kWords - have ? toPage : kWords - have;
        // A failed read ends the loop but keeps the pages already read, as `have` counts only
        // complete ones.
        if (!ReadProcessMemory(process, reinterpret_cast<const void*>(at), &words[have], n * 4, &got) || got != n * 4)
            break;
        have += n;
    }
    std::string out;
    int shown = 0;
    uintptr_t last = 0;
    for (size_t i = 0; i < have && shown < kMostShown; ++i) {
        const uintptr_t w = words[i];
        // `last` is the last word shown, so a repeat is dropped even when non-code words lie
        // between.
        if (w == last || !Owner(modules, w)) continue;
        last = w;
        out += " " + Where(modules, w);
        ++shown;
    }
    return out.empty() ? " (none found)" : out;
}

}  // namespace

std::string DescribeProcess(unsigned long pid)
{
    std::string out;
    HANDLE process = OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process) return Text("  process %lu could not be opened (error %lu)\n", pid, GetLastError());
    const std::vector<Module> modules = Modules(pid);
    out += Text("  process %lu: %u module(s)\n", pid, static_cast<unsigned>(modules.size()));
    // A thread snapshot covers the whole system whatever pid is passed, hence the owner check
    // below.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    int threads = 0;
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID != pid) continue;
            // Counted before opening, so a thread that cannot be opened still counts as left.
            ++threads;
            HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                                       entry.th32ThreadID);
            if (!thread) {
                out += Text("  thread %lu: not opened (error %lu)\n", entry.th32ThreadID, GetLastError());
                continue;
            }
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
            const bool suspended = SuspendThread(thread) != static_cast<DWORD>(-1);
            const bool read = GetThreadContext(thread, &context) != 0;
            // Resumed only if the suspend succeeded, which keeps the thread's suspend count
            // balanced.
            if (suspended) ResumeThread(thread);
            if (read)
                out += Text("  thread %lu: at %s, esp 0x%08lx; code on its stack:", entry.th32ThreadID,
                              Where(modules, context.Eip).c_str(), static_cast<unsigned long>(context.Esp)) +
                       StackCode(process, modules, context.Esp) + "\n";
            else
                out += Text("  thread %lu: context not read (error %lu)\n", entry.th32ThreadID, GetLastError());
            CloseHandle(thread);
            entry.dwSize = sizeof entry;
        }
        CloseHandle(snapshot);
    }
    if (!threads) out += "  no thread of it is left\n";
    CloseHandle(process);
    return out;
}

std::string LastLines(const std::string& text, int count)
{
    const std::vector<std::string> lines = rec::Lines(text);
    std::string out;
    // Ten lines with a count of 3 start at index 7; a text shorter than `count` is given whole,
    // and the test also keeps the unsigned subtraction from wrapping.
    for (size_t i = lines.size() > static_cast<size_t>(count) ? lines.size() - count : 0; i < lines.size(); ++i)
        out += "    " + lines[i] + "\n";
    return out;
}

}  // namespace harness
