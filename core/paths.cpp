/*
 * Builds full paths by putting a name behind a module's folder. That folder keeps its trailing
 * backslash, so "%s%s" needs no separator. The data path looks at the disk on each call, so its
 * answer changes once the sub-folder appears.
 */
#include "core/paths.h"

#include "core/format.h"

HMODULE GetOwnModule()
{
    HMODULE self = nullptr;
    // This function's own address identifies the module; the reference count stays unchanged, so
    // callers must not free the handle.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&GetOwnModule), &self);
    return self;
}

namespace {

// The folder of `module` (null: the host executable) with its trailing backslash.
void ModuleFolder(HMODULE module, char (&folder)[MAX_PATH])
{
    DWORD n = GetModuleFileNameA(module, folder, MAX_PATH);
    // A truncated name returns MAX_PATH, which would put the terminator one past the array. A
    // failure returns 0, leaving the folder empty and the built path relative.
    if (n >= MAX_PATH) n = MAX_PATH - 1;
    folder[n] = '\0';
    char* cut = strrchr(folder, '\\');
    if (cut) cut[1] = '\0';
    else folder[0] = '\0';
}

}  // namespace

int BuildDllPath(char* out, size_t size, const char* name)
{
    char folder[MAX_PATH];
    ModuleFolder(GetOwnModule(), folder);
    return FormatString(out, size, "%s%s", folder, name);
}

int BuildDataPath(char* out, size_t size, const char* name)
{
    char sub[MAX_PATH];
    if (BuildDllPath(sub, sizeof sub, "Veltra") >= 0) {
        DWORD attributes = GetFileAttributesA(sub);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return FormatString(out, size, "%s\\%s", sub, name);
    }
    return BuildDllPath(out, size, name);
}

int BuildLoosePath(char* out, size_t size, const char* name)
{
    return BuildDllPath(out, size, name);
}

int BuildGamePath(char* out, size_t size, const char* name)
{
    char folder[MAX_PATH];
    ModuleFolder(nullptr, folder);
    return FormatString(out, size, "%s%s", folder, name);
}
