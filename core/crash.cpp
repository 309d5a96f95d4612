/*
 * Reports crashes of the host process to the log and checks the host executable against its file
 * on disk. A vectored handler reports the first few watched exceptions as they are raised, and the
 * unhandled-exception filter reports the one that nobody handled; both go through
 * WriteCrashReport, which copies what it reads with ReadOwnMemory so that a bad pointer shortens
 * the report instead of faulting again. Stack overflows take a detour through the single g_handoff
 * slot to a reporter thread, so InstallCrashHandlers has to run before they can be reported that
 * way. The other half logs the executable's size, MD5 and one function's first bytes, and compares
 * the code section in memory with the file when PollExeScan finds a scan due.
 */
#include "core/crash.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <new>

#include "core/crash_core.h"
#include "core/format.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/plausible.h"

namespace {

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kStackOverflow = 0xC00000FD;
// Besides the two named codes these are illegal instruction, integer division by zero and
// privileged instruction. Other codes, such as C++ exceptions, pass through the first-chance
// handler without using up its reports.
constexpr uint32_t kWatchedCodes[] = {kAccessViolation, 0xC000001D, 0xC0000094, 0xC0000096, kStackOverflow};
// A limit for the whole life of the process, not per thread or per code.
constexpr LONG kFirstChanceReports = 5;

constexpr uintptr_t kHostImageBase = 0x00400000;
constexpr uint32_t kWpmUpdate = 0x4DD410;
constexpr unsigned long kExpectedExeSize = 2486272;

// The retail executable's digest and that of the same file with the large-address-aware flag
// set select only the verdict of the digest line. Neither can be known here: the table is
// empty, and the line says that there is nothing to compare with.
constexpr ReferenceDigest* kReferenceDigests = nullptr;
constexpr size_t kReferenceDigestCount = 0;

constexpr int kStackWords = 10;
// The log label "vtable[0..9]" spells this count out, so the two change together.
constexpr int kVtableSlotsShown = 10;
constexpr int kTypeNameMax = 95;
constexpr size_t kMd5ReadBytes = 65536;
// The summary line says "first 24 listed" as literal text; change it along with this value.
constexpr int kScanRegionsListed = 24;

const char kFirstChanceNote[] =
    "[CRASH first-chance]   (* = inside Quorbell.exe. If the fault is on a function's FIRST instruction, the first "
    "starred word is the CALLER's return address. Most first-chance AVs here are our own guarded probe reads and are "
    "harmless - read [FATAL] for the crash.)";

// Goes on counting past the limit. It is changed with interlocked operations because the handler
// runs on whichever thread raised the exception.
volatile LONG g_firstChanceCount;
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter;

// A stack overflow is raised on the few hundred bytes left of the thread's stack: a report
// written there (a log line alone takes kilobytes of buffers) overflows again, and the thread
// ends with nothing written. Its handlers hand a copy of the exception to this thread, started
// with the handlers, and wait for the report. The copy is the reporter's own: whatever becomes
// of the exhausted stack meanwhile, the report reads what was raised.
struct Handoff {
    // Auto-reset event, one signal per report. While it is null HandOff refuses, and the handlers
    // write the report on their own stack.
    HANDLE request;
    volatile LONG taken;     // one faulting thread at a time
    volatile LONG finished;  // the reporter is done with the copy
    // Borrowed, not copied: the string has to outlive the report. The handlers pass literals.
    const char* tag;
    EXCEPTION_RECORD record;
    CONTEXT context;
    // Points at the record and context above, so that WriteCrashReport takes the copy just as it
    // takes a live exception.
    EXCEPTION_POINTERS pointers;
    bool firstChance;        // the first-chance note follows the report
    bool fatal;              // the fatal line comes first
};
Handoff g_handoff;
// Long enough for a report; a reporter that is gone (the process is ending) lets the faulting
// thread go on without one.
constexpr DWORD kHandoffWaitMs = 10000;

bool IsWatched(DWORD code)
{
    for (uint32_t c : kWatchedCodes)
        if (c == code) return true;
    return false;
}

void FatalLine()
{
    Log("[FATAL] ---- unhandled exception: this is the one that ended the process ----");
}

DWORD WINAPI ReporterMain(LPVOID)
{
    for (;;) {
        WaitForSingleObject(g_handoff.request, INFINITE);
        if (g_handoff.fatal) FatalLine();
        WriteCrashReport(g_handoff.tag, &g_handoff.pointers);
        if (g_handoff.firstChance) Log("%s", kFirstChanceNote);
        // Set last, after the final log line: once the waiting thread sees it, the slot may be
        // given to another fault and overwritten.
        InterlockedExchange(&g_handoff.finished, 1);
    }
}

// Runs on the exhausted stack: a handful of calls and no buffers. The wait spins on the flag,
// which takes no stack to speak of.
bool HandOff(const char* tag, EXCEPTION_POINTERS* exception, bool firstChance, bool fatal)
{
    if (!g_handoff.request || !exception || !exception->ExceptionRecord || !exception->ContextRecord) return false;
    while (InterlockedExchange(&g_handoff.taken, 1)) SwitchToThread();
    g_handoff.tag = tag;
    __builtin_memcpy(&g_handoff.record, exception->ExceptionRecord, sizeof g_handoff.record);
    __builtin_memcpy(&g_handoff.context, exception->ContextRecord, sizeof g_handoff.context);
    // A chained record would still point into the faulting thread's memory; the copy stands alone.
    g_handoff.record.ExceptionRecord = nullptr;
    g_handoff.pointers.ExceptionRecord = &g_handoff.record;
    g_handoff.pointers.ContextRecord = &g_handoff.context;
    g_handoff.firstChance = firstChance;
    g_handoff.fatal = fatal;
    // Cleared before the event is set. Left at 1 from the report before, it would end the wait
    // below at once and free the slot while the reporter still reads it.
    InterlockedExchange(&g_handoff.finished, 0);
    SetEvent(g_handoff.request);
    // The unsigned difference survives the wrap of the tick count: from 0xFFFFFFF0 to 0x00000010
    // it gives 0x20, 32 ms.
    const DWORD start = GetTickCount();
    while (!g_handoff.finished && GetTickCount() - start < kHandoffWaitMs) SwitchToThread();
    InterlockedExchange(&g_handoff.taken, 0);
    // True after a wait that timed out as well, so the caller does not go on to write the report
    // on the exhausted stack.
    return true;
}

// The record the dispatcher hands the handlers is its own and readable; only what it points
// into is read with care.
uint32_t ExceptionCode(const EXCEPTION_POINTERS* exception)
{
    // 0 stands for a missing record. It is not among the watched codes, so the first-chance
    // handler ignores such a call.
    return exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 0;
}

// The file name of the module holding `address` and the offset in it; "?" and 0 outside
// every module.
void ModuleAndOffset(uintptr_t address, char* name, size_t size, unsigned long* offset)
{
    HMODULE m = nullptr;
    char path[MAX_PATH];
    // The fallback values go in first, so each early return below leaves a printable name and a
    // zero offset.
    FormatString(name, size, "?");
    *offset = 0;
    // The flags make the call take an address instead of a name and leave the module's reference
    // count alone, so there is nothing to release afterwards.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<const char*>(address), &m) ||
        !m)
        return;
    const DWORD n = GetModuleFileNameA(m, path, sizeof path);
    // A result equal to the buffer size means that the path was cut off, and its last component
    // could not be relied on.
    if (!n || n >= sizeof path) return;
    const char* file = strrchr(path, '\\');
    FormatString(name, size, "%s", file ? file + 1 : path);
    *offset = static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(m));
}

bool ReadWord(uintptr_t address, uint32_t* out)
{
    return ReadOwnMemory(address, out, sizeof *out);
}

// Names the C++ object a register may point to, through the run-time type data of the Microsoft
// ABI: the word before the vtable leads to the object locator, its word at +12 to the type
// descriptor, whose decorated name starts at +8. Each step is checked for plausibility and then
// read through ReadWord; a register that holds anything else drops out without a log line.
void DescribeRegisterObject(const char* tag, const char* name, uint32_t value)
{
    uint32_t vtable, locator, descriptor;
    if (!IsPlausibleHostPointer(value) || !ReadWord(value, &vtable) || !IsPlausibleHostPointer(vtable) ||
        !ReadWord(vtable - 4, &locator) || !IsPlausibleHostPointer(locator) || !ReadWord(locator + 12, &descriptor) ||
        !IsPlausibleHostPointer(descriptor))
        return;
    char type[kTypeNameMax + 1];
    int length = 0;
    // Read byte by byte, because one read of the full length would fail for a short name that ends
    // just before unreadable memory. The length stops at 95, which leaves the last of the 96 bytes
    // for the terminator.
    for (; length < kTypeNameMax; ++length) {
        char c;
        if (!ReadOwnMemory(descriptor + 8 + static_cast<uint32_t>(length), &c, 1) || !c) break;
        type[length] = c;
    }
    type[length] = '\0';
    // Decorated type names begin with a dot, as in ".?AVFoo@@"; this weeds out chance chains of
    // readable words.
    if (type[0] != '.') return;
    Log("[%s]   %s=%08lX is a %s (vtable %08lX)", tag, name, static_cast<unsigned long>(value), type,
        static_cast<unsigned long>(vtable));
    // Nine characters a slot, a space and eight digits, plus the terminator: 91 bytes. The first
    // slot has no space, so ten slots use 90. The table's real length is not known here, so a
    // class with fewer methods shows whatever words follow its table.
    char slots[kVtableSlotsShown * 9 + 1] = "";
    size_t at = 0;
    for (int i = 0; i < kVtableSlotsShown; ++i) {
        uint32_t slot;
        if (!ReadWord(vtable + 4 * static_cast<uint32_t>(i), &slot)) break;
        const int n = FormatString(slots + at, sizeof slots - at, "%s%08lX", i ? " " : "", static_cast<unsigned long>(slot));
        if (n < 0) break;
        at += static_cast<size_t>(n);
    }
    Log("[%s]     vtable[0..9]: %s", tag, slots);
}

void DescribeRegisterObjects(const char* tag, const CONTEXT& c)
{
    const struct {
        const char* name;
        DWORD value;
    } registers[] = {{"eax", c.Eax}, {"ebx", c.Ebx}, {"ecx", c.Ecx}, {"edx", c.Edx},
                     {"esi", c.Esi}, {"edi", c.Edi}, {"ebp", c.Ebp}};
    // esp is not in the list: the words it points to are printed by WriteCrashReport itself.
    for (const auto& r : registers) DescribeRegisterObject(tag, r.name, r.value);
}

}  // namespace

// ReadProcessMemory on our own process returns failure for an unmapped address where a plain load
// would raise an exception, which inside a crash handler would mean a fault within a fault. A
// partial copy counts as failure too, so on true all `size` bytes are valid; on false `out` is not
// to be used.
bool ReadOwnMemory(uintptr_t address, void* out, size_t size)
{
    SIZE_T got = 0;
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), out, size, &got) && got == size;
}

// Writes the faulting address, registers, code bytes, recognised objects and top of the stack, in
// that order, so that the most useful line is out first if a later step fails. The exception's
// structures are copied to locals before anything is logged; if one of them cannot be read,
// nothing is written.
void WriteCrashReport(const char* tag, EXCEPTION_POINTERS* exception)
{
    EXCEPTION_POINTERS pointers;
    EXCEPTION_RECORD record;
    CONTEXT c;
    if (!exception || !ReadOwnMemory(reinterpret_cast<uintptr_t>(exception), &pointers, sizeof pointers) ||
        !ReadOwnMemory(reinterpret_cast<uintptr_t>(pointers.ExceptionRecord), &record, sizeof record) ||
        !ReadOwnMemory(reinterpret_cast<uintptr_t>(pointers.ContextRecord), &c, sizeof c))
        return;
    char module[MAX_PATH];
    unsigned long offset;
    ModuleAndOffset(c.Eip, module, sizeof module, &offset);
    // For an access violation the second parameter is the address touched (the first tells a read
    // from a write). For other codes the line shows 0.
    const unsigned long accessed =
        record.ExceptionCode == kAccessViolation && record.NumberParameters > 1 ? record.ExceptionInformation[1] : 0;
    Log("[%s] code=%08lX eip=%08lX (%s+%lX) eax=%08lX ebx=%08lX ecx=%08lX edx=%08lX esi=%08lX edi=%08lX ebp=%08lX "
        "esp=%08lX accessing=%08lX",
        tag, record.ExceptionCode, c.Eip, module, offset, c.Eax, c.Ebx, c.Ecx, c.Edx, c.Esi, c.Edi, c.Ebp, c.Esp,
        accessed);

    // Covers eip-16 to eip+15: for eip 0x00401000 that is 0x00400FF0 to 0x0040100F. It is one
    // read, so if either half is unreadable both are reported so. A call through a null pointer
    // ends here as well, as 0 - 16 wraps to 0xFFFFFFF0.
    uint8_t code[32];
    if (ReadOwnMemory(c.Eip - 16, code, sizeof code)) {
        char before[16 * 3 + 1], after[16 * 3 + 1];
        FormatHexBytes(code, 16, before, sizeof before);
        FormatHexBytes(code + 16, 16, after, sizeof after);
        Log("[%s]   -16..eip: %s", tag, before);
        Log("[%s]   eip..+16: %s   <- compare against the file at this RVA; a mismatch means something patched this "
            "site.",
            tag, after);
    } else {
        Log("[%s]   bytes at eip: unreadable", tag);
    }

    DescribeRegisterObjects(tag, c);

    StackWord words[kStackWords];
    // Read one at a time, so that a stack top near the end of its region still shows the words
    // that can be read.
    for (int i = 0; i < kStackWords; ++i)
        words[i].readable = ReadWord(c.Esp + 4 * static_cast<uint32_t>(i), &words[i].value);
    char stack[kStackTextLimit + 16];
    FormatStackWords(words, kStackWords, stack, sizeof stack);
    Log("[%s] stack@esp: %s", tag, stack);
}

// Runs before any frame-based handler, so it also sees faults that guarded code is about to handle
// itself. It only observes: the search for a handler goes on in every case. The count rises before
// the report is written, which also bounds the nesting should a report itself raise a watched
// exception.
long __stdcall FirstChanceHandler(EXCEPTION_POINTERS* exception)
{
    const uint32_t code = ExceptionCode(exception);
    if (IsWatched(code) && InterlockedIncrement(&g_firstChanceCount) <= kFirstChanceReports) {
        // Only a stack overflow goes to the reporter thread. If the handoff is refused, the report
        // is tried in place, as for the other codes.
        if (code != kStackOverflow || !HandOff("CRASH first-chance", exception, true, false)) {
            WriteCrashReport("CRASH first-chance", exception);
            Log("%s", kFirstChanceNote);
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Has no limit on reports, unlike the first-chance handler, so the fatal exception is logged even
// when earlier probe faults used up the five. The filter that was installed before keeps the final
// say on what happens to the process.
long __stdcall FatalExceptionFilter(EXCEPTION_POINTERS* exception)
{
    if (ExceptionCode(exception) != kStackOverflow || !HandOff("FATAL", exception, false, true)) {
        FatalLine();
        WriteCrashReport("FATAL", exception);
    }
    return g_previousFilter ? g_previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// To be called once: a second call would get FatalExceptionFilter back as the previous filter, and
// the filter would then call itself without end.
void InstallCrashHandlers()
{
    // The reporter is ready before any handler can need it.
    HANDLE request = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE reporter = request ? CreateThread(nullptr, 0, ReporterMain, nullptr, 0, nullptr) : nullptr;
    if (reporter) {
        // Closing the handle does not end the thread; it runs on until the process does.
        CloseHandle(reporter);
        g_handoff.request = request;
    }
    // The 1 puts the handler at the front of the vectored list.
    AddVectoredExceptionHandler(1, FirstChanceHandler);
    g_previousFilter = SetUnhandledExceptionFilter(FatalExceptionFilter);
}

// Writes 32 lower-case hex digits and a terminator to `out`; on failure `out` is an empty string,
// so a caller may print it without looking at the result.
bool Md5OfFile(const char* path, char out[33])
{
    out[0] = '\0';
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    uint8_t* buffer = nullptr;
    uint8_t* object = nullptr;
    DWORD objectSize = 0, got = 0;
    uint8_t digest[16];
    // Each step runs only if the one before succeeded, and every handle and pointer starts as
    // null, so the one cleanup below serves a failure at any point. The BCrypt calls return an
    // NTSTATUS, where zero and above is success.
    bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) >= 0 &&
              BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                                sizeof objectSize, &got, 0) >= 0 &&
              (object = new (std::nothrow) uint8_t[objectSize]) != nullptr &&
              BCryptCreateHash(algorithm, &hash, object, objectSize, nullptr, 0, 0) >= 0 &&
              (buffer = new (std::nothrow) uint8_t[kMd5ReadBytes]) != nullptr;
    while (ok) {
        // A successful read of 0 bytes is the end of the file and leaves `ok` true; a failed read
        // or hash step ends the loop through `ok`.
        DWORD read = 0;
        if (!ReadFile(f, buffer, kMd5ReadBytes, &read, nullptr)) ok = false;
        else if (!read) break;
        else ok = BCryptHashData(hash, buffer, read, 0) >= 0;
    }
    ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
    // The hash goes before `object` is freed, since its state lives in that buffer.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    delete[] buffer;
    delete[] object;
    CloseHandle(f);
    if (!ok) return false;
    // Each step writes two digits and a terminator that the next step overwrites; the last one,
    // from i = 15, lands on out[32].
    for (int i = 0; i < 16; ++i) FormatString(out + 2 * i, 3, "%02x", digest[i]);
    return true;
}

void ReportHostExe()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that does not fit is cut to the buffer and still logged.
    if (n >= sizeof path) n = sizeof path - 1;
    path[n] = '\0';
    // Stays 0 if the file cannot be opened or measured, which the size line then shows as a
    // mismatch.
    unsigned long size = 0;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER bytes;
        if (GetFileSizeEx(f, &bytes)) size = static_cast<unsigned long>(bytes.QuadPart);
        CloseHandle(f);
    }
    char md5[33];
    Md5OfFile(path, md5);
    Log("host exe : %s", path);
    Log("exe size : %lu (expected %lu)%s", size, kExpectedExeSize, size != kExpectedExeSize ? "  <-- MISMATCH" : "");
    Log("exe md5  : %s (expected %s)%s", md5, ExpectedDigest(kReferenceDigests, kReferenceDigestCount),
        DigestVerdict(md5, kReferenceDigests, kReferenceDigestCount));

    void* base = GetModuleHandleA(nullptr);
    // kWpmUpdate is an absolute address that holds only at the expected base; elsewhere the bytes
    // there would belong to something else.
    if (reinterpret_cast<uintptr_t>(base) != kHostImageBase) {
        Log("host image base = %p (expected 0x00400000); address-based probes skipped.", base);
        return;
    }
    uint8_t prologue[16];
    if (!ReadOwnMemory(kWpmUpdate, prologue, sizeof prologue)) {
        Log("WPM::Update@0x%08X prologue: unreadable", static_cast<unsigned>(kWpmUpdate));
        return;
    }
    char bytes[16 * 3 + 1];
    FormatHexBytes(prologue, sizeof prologue, bytes, sizeof bytes);
    // E9 and EB are the opcodes of the near and the short relative jmp, the usual first byte of an
    // inline hook.
    Log("WPM::Update@0x%08X prologue: %s%s", static_cast<unsigned>(kWpmUpdate), bytes,
        prologue[0] == 0xE9 || prologue[0] == 0xEB ? "  WARNING: prologue looks already hooked (leading jmp)." : "");
}

namespace {

ExeScanClock g_exeScan;

// Carries the input into the guarded comparison and the findings out of it. It is allocated by
// ScanHostExe, which frees it whether or not the comparison completes.
struct ScanJob {
    const uint8_t* memory;
    const uint8_t* file;
    size_t count;
    uint32_t address;
    DiffTotals totals;
    DiffRegion listed[kScanRegionsListed];
};

// Counts every region but keeps the first 24. With 30 regions, indexes 0 to 23 are filled and the
// count ends at 30, which is how the summary knows that the list was cut.
void NoteRegion(const DiffRegion& region, void* context)
{
    auto* job = static_cast<ScanJob*>(context);
    if (job->totals.regions < kScanRegionsListed) job->listed[job->totals.regions] = region;
    job->totals.regions += 1;
}

// The regions are kept and logged after the comparison: a fault abandons the guarded body where
// it stood, which must not be inside the log's lock.
void ScanBody(void* context)
{
    auto* job = static_cast<ScanJob*>(context);
    const DiffTotals totals = ScanDifferences(job->memory, job->file, job->count, job->address, NoteRegion, job);
    // Only the byte count is taken over; the regions were already counted by NoteRegion.
    job->totals.bytes = totals.bytes;
}

// The host code section of the mapped file: the section named exactly ".text", whose bytes
// lie within the file. Every header is checked against the file's size: it is read from disk.
const IMAGE_SECTION_HEADER* FindCodeSection(const uint8_t* view, size_t size)
{
    if (size < sizeof(IMAGE_DOS_HEADER)) return nullptr;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(view);
    // e_lfanew is signed, so a negative value is refused before the cast would turn it into a huge
    // offset.
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
        static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32) > size)
        return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(view + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    // The section table follows the optional header, whose size the file states itself, so the
    // position is computed from that field and not from the structure's size.
    const size_t table = static_cast<size_t>(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                         nt->FileHeader.SizeOfOptionalHeader;
    const size_t sections = nt->FileHeader.NumberOfSections;
    if (table + sections * sizeof(IMAGE_SECTION_HEADER) > size) return nullptr;
    // The name field is eight bytes padded with zeros, and all eight are compared, so ".text1"
    // does not match.
    static const char kName[IMAGE_SIZEOF_SHORT_NAME] = {'.', 't', 'e', 'x', 't', 0, 0, 0};
    const auto* s = reinterpret_cast<const IMAGE_SECTION_HEADER*>(view + table);
    for (size_t i = 0; i < sections; ++i, ++s)
        if (!memcmp(s->Name, kName, sizeof kName)) return s;
    return nullptr;
}

}  // namespace

void ScanHostExe()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (!n || n >= sizeof path) return;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER fileSize{};
    // Mapped as plain data, not as an image, so positions in the view are file offsets; that is
    // why the file side below uses PointerToRawData and the memory side VirtualAddress.
    HANDLE mapping = GetFileSizeEx(f, &fileSize) ? CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr) : nullptr;
    const auto* view = mapping ? static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) : nullptr;
    if (view) {
        const size_t size = static_cast<size_t>(fileSize.QuadPart);
        if (const IMAGE_SECTION_HEADER* s = FindCodeSection(view, size)) {
            // The raw size is padded to the file alignment and the virtual size may run past the
            // stored bytes, so only the smaller has a counterpart on both sides: 0x1234 virtual
            // and 0x1400 raw give 0x1234.
            size_t count = s->Misc.VirtualSize < s->SizeOfRawData ? s->Misc.VirtualSize : s->SizeOfRawData;
            // Tested before the subtraction in the next branch, which would wrap if the section
            // began beyond the end of the file.
            if (s->PointerToRawData > size) count = 0;
            else if (count > size - s->PointerToRawData) count = size - s->PointerToRawData;
            auto* job = new (std::nothrow) ScanJob{};
            if (job) {
                job->memory = reinterpret_cast<const uint8_t*>(kHostImageBase + s->VirtualAddress);
                job->file = view + s->PointerToRawData;
                job->count = count;
                job->address = static_cast<uint32_t>(kHostImageBase + s->VirtualAddress);
                // If the guarded call reports failure nothing is logged, because the totals may
                // cover only part of the section.
                if (GuardedCall(ScanBody, job)) {
                    const uint32_t listed =
                        job->totals.regions < kScanRegionsListed ? job->totals.regions : kScanRegionsListed;
                    for (uint32_t i = 0; i < listed; ++i) {
                        const DiffRegion& r = job->listed[i];
                        Log("[exescan] %08X..%08X (%u bytes) differs from the file on disk", r.first, r.last, r.length());
                    }
                    Log("[exescan] %d region(s), %d byte(s) of .text differ from the exe on disk%s. Ours are the hook "
                        "addresses logged at install; anything else is another mod - and a site we share is a site we "
                        "can lose.",
                        static_cast<int>(job->totals.regions), static_cast<int>(job->totals.bytes),
                        job->totals.regions > kScanRegionsListed ? " (first 24 listed)" : "");
                }
                delete job;
            }
        }
        UnmapViewOfFile(view);
    }
    if (mapping) CloseHandle(mapping);
    CloseHandle(f);
}

// Meant to be called repeatedly: g_exeScan holds the timing state between calls, and ExeScanDue
// decides from it and the current tick whether this call scans.
void PollExeScan()
{
    if (ExeScanDue(g_exeScan, GetTickCount())) ScanHostExe();
}
