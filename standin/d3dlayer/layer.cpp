#include "layer.h"

#include <cstdio>
#include <cstring>

namespace layer {

void Fail()
{
    ExitProcess(kLayerFailedExitCode);
}

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
HMODULE g_self;

HMODULE Self()
{
    if (!g_self)
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<const char*>(&Self), &g_self);
    return g_self;
}

// The layer's tables are laid out by the thunk file from the size of its thunks; a thunk that
// is not where its entry says would be a jump into the middle of another.
void CheckTable(void** table, int slots)
{
    static const unsigned char kPrologue[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC};
    for (int i = 0; i < slots; ++i)
        if (memcmp(table[i], kPrologue, sizeof kPrologue) != 0) Fail();
}

}  // namespace

void NoteCreation(const char* name, bool made)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    static const char kFile[] = "d3dlayer_creates.txt";
    if (n + sizeof kFile > MAX_PATH) return;
    memcpy(path + n, kFile, sizeof kFile);
    char line[96];
    const int length = snprintf(line, sizeof line, "create name=%s tid=%lu ok=%d\r\n", name, GetCurrentThreadId(), made ? 1 : 0);
    // One appending write per line: lines of two threads do not mix.
    HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD wrote = 0;
    WriteFile(f, line, static_cast<DWORD>(length), &wrote, nullptr);
    CloseHandle(f);
}

void Adopt(void* object, Family& family, int which)
{
    auto** vtable = static_cast<void***>(object);
    void** came = *vtable;
    if (TableOf(object, family) >= 0) return;
    void** table = family.tables[which];
    AcquireSRWLockExclusive(&g_lock);
    if (!family.served[which]) {
        // Before any table of the family is handed out: a code hook may be written over a
        // thunk as soon as one is.
        if (!family.served[kPlain] && !family.served[kSecond]) CheckTable(table, family.stride);
        void** original = table - family.stride;
        for (int i = 0; i < family.slots[which]; ++i) original[i] = came[i];
        family.served[which] = came;
    }
    const bool ours = family.served[which] == came;
    ReleaseSRWLockExclusive(&g_lock);
    if (ours) __atomic_store_n(vtable, table, __ATOMIC_RELEASE);
}

int TableOf(void* object, const Family& family)
{
    void** table = *static_cast<void***>(object);
    if (table == family.tables[kPlain]) return kPlain;
    if (table == family.tables[kSecond]) return kSecond;
    return -1;
}

void* Original(void* object, const Family& family, int slot)
{
    return (*static_cast<void***>(object))[slot - family.stride];
}

HMODULE System()
{
    static HMODULE system;
    if (HMODULE m = __atomic_load_n(&system, __ATOMIC_ACQUIRE)) return m;
    char path[MAX_PATH];
    char name[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    DWORD own = GetModuleFileNameA(Self(), name, MAX_PATH);
    const char* file = own ? strrchr(name, '\\') : nullptr;
    if (!n || !file || n + strlen(file) >= MAX_PATH) return nullptr;
    strcpy(path + n, file);
    HMODULE m = LoadLibraryA(path);
    // Loaded by its full path, the name is Wine's module even though ours bears it; should the
    // loader hand back ours all the same, there is nothing to forward to.
    if (m == Self()) {
        FreeLibrary(m);
        return nullptr;
    }
    __atomic_store_n(&system, m, __ATOMIC_RELEASE);
    return m;
}

}  // namespace layer

void* WINAPI LayerResolve(void** slot, const char* name)
{
    HMODULE m = layer::System();
    void* fn = m ? reinterpret_cast<void*>(GetProcAddress(m, name)) : nullptr;
    if (!fn) layer::Fail();
    __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    return fn;
}
