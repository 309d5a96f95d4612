#include "core/settings.h"

#include <windows.h>

#include "core/format.h"
#include "core/paths.h"

namespace {

// Start values before LoadSettings are the table's defaults; no reader sees them, but a
// record that is always whole costs nothing.
Settings g_settings = DefaultSettings();
char g_migrationNote[356];
INIT_ONCE g_migrateOnce = INIT_ONCE_STATIC_INIT;

bool FileExists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Whether an ini file has a section of that name (case ignored), judged from its first
// 2048 bytes of section names.
bool HasSection(const char* path, const char* wanted)
{
    char names[2048] = {};
    DWORD n = GetPrivateProfileSectionNamesA(names, sizeof names, path);
    for (const char* p = names; p < names + n && *p; p += strlen(p) + 1)
        if (!lstrcmpiA(p, wanted)) return true;
    return false;
}

void MigrateOldIni()
{
    char newPath[MAX_PATH], oldPath[MAX_PATH], besideDll[MAX_PATH];
    BuildDataPath(newPath, sizeof newPath, "veltra.ini");
    BuildDataPath(oldPath, sizeof oldPath, "kelfrim.ini");
    if (FileExists(newPath) || !FileExists(oldPath)) return;

    // A kelfrim.ini beside the DLL may belong to another mod of that name: only a file with
    // our [drawdist] section is taken. One inside our own sub-folder is ours.
    BuildDllPath(besideDll, sizeof besideDll, "kelfrim.ini");
    if (!lstrcmpiA(oldPath, besideDll) && !HasSection(oldPath, "drawdist")) {
        FormatString(g_migrationNote, sizeof g_migrationNote,
                     "%s is not a Veltra settings file (the Physics Fix's?) - left as it is.", oldPath);
        return;
    }
    if (MoveFileA(oldPath, newPath)) {
        FormatString(g_migrationNote, sizeof g_migrationNote,
                     "renamed the old kelfrim.ini to %s (your settings are kept).", newPath);
    } else {
        FormatString(g_migrationNote, sizeof g_migrationNote,
                     "could not rename %s to veltra.ini (error %lu) - default settings.", oldPath, GetLastError());
    }
}

BOOL CALLBACK MigrateOnce(PINIT_ONCE, PVOID, PVOID*)
{
    MigrateOldIni();
    return TRUE;
}

class ProfileIni : public IniSource {
public:
    explicit ProfileIni(const char* path) : path_(path) {}
    int32_t ReadInt(const char* section, const char* key, int32_t def) override
    {
        return static_cast<int32_t>(GetPrivateProfileIntA(section, key, def, path_));
    }
    void ReadText(const char* section, const char* key, const char* def, char* out, size_t size) override
    {
        GetPrivateProfileStringA(section, key, def, out, static_cast<DWORD>(size), path_);
    }
    bool HasKey(const char* section, const char* key) override
    {
        // A default no one writes by hand tells an absent key from an empty one.
        char text[4];
        GetPrivateProfileStringA(section, key, "\x01", text, sizeof text, path_);
        return !(text[0] == '\x01' && text[1] == '\0');
    }

private:
    const char* path_;
};

}  // namespace

const Settings* GetSettings()
{
    return &g_settings;
}

void GetIniPath(char* out, size_t size)
{
    InitOnceExecuteOnce(&g_migrateOnce, MigrateOnce, nullptr, nullptr);
    BuildDataPath(out, size, "veltra.ini");
}

void LoadSettings()
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    ProfileIni ini(path);
    ReadSettings(ini, g_settings);
}

int WriteSetting(const char* section, const char* key, const char* value)
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    return WritePrivateProfileStringA(section, key, value, path);
}

const char* GetMigrationNote()
{
    return g_migrationNote;
}

bool IsForeignAllowed(const char* name)
{
    return TokenListHas(g_settings.debug_foreign_allow, name);
}
