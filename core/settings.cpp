#include "core/settings.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/ini_edit.h"
#include "core/log.h"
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

// Whether an ini file sets anything: a line in a section that is neither blank nor a comment.
// The veltra.ini we ship holds every key commented out, and so sets nothing.
bool HoldsAnyKey(const char* path)
{
    constexpr DWORD kListSize = 64 * 1024;
    std::vector<char> names(kListSize), entries(kListSize);
    const DWORD n = GetPrivateProfileSectionNamesA(names.data(), kListSize, path);
    // A listing too long to hold is taken as a file of the player's.
    if (n >= kListSize - 2) return true;
    for (const char* section = names.data(); section < names.data() + n && *section; section += strlen(section) + 1) {
        const DWORD m = GetPrivateProfileSectionA(section, entries.data(), kListSize, path);
        if (m >= kListSize - 2) return true;
        for (const char* e = entries.data(); e < entries.data() + m && *e; e += strlen(e) + 1) {
            const char* first = e + strspn(e, " \t");
            if (*first && *first != ';' && *first != '#') return true;
        }
    }
    return false;
}

void MigrateOldIni()
{
    char newPath[MAX_PATH], oldPath[MAX_PATH], besideDll[MAX_PATH];
    BuildDataPath(newPath, sizeof newPath, "veltra.ini");
    BuildDataPath(oldPath, sizeof oldPath, "kelfrim.ini");
    if (!FileExists(oldPath)) return;
    // A veltra.ini that sets nothing is the one we ship: the old file's settings replace it.
    const bool shipped = FileExists(newPath);
    if (shipped && HoldsAnyKey(newPath)) return;

    // A kelfrim.ini beside the DLL may belong to another mod of that name: only a file with
    // our [drawdist] section is taken. One inside our own sub-folder is ours.
    BuildDllPath(besideDll, sizeof besideDll, "kelfrim.ini");
    if (!lstrcmpiA(oldPath, besideDll) && !HasSection(oldPath, "drawdist")) {
        FormatString(g_migrationNote, sizeof g_migrationNote,
                     "%s is not a Veltra settings file (the Physics Fix's?) - left as it is.", oldPath);
        return;
    }
    if (MoveFileExA(oldPath, newPath, shipped ? MOVEFILE_REPLACE_EXISTING : 0)) {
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

// The profile functions, with one shortcut: each call opens the file again, and a full read
// asks for every key of the table, most of them absent. So each section's key names are listed
// once, and a key that is not among them gets its default without a call of its own: the
// answer the profile functions give for an absent key.
class ProfileIni : public IniSource {
public:
    explicit ProfileIni(const char* path) : path_(path) {}
    int32_t ReadInt(const char* section, const char* key, int32_t def) override
    {
        if (!MayHold(section, key)) return def;
        return static_cast<int32_t>(GetPrivateProfileIntA(section, key, def, path_));
    }
    void ReadText(const char* section, const char* key, const char* def, char* out, size_t size) override
    {
        if (!MayHold(section, key)) {
            FormatString(out, size, "%s", def);
            return;
        }
        GetPrivateProfileStringA(section, key, def, out, static_cast<DWORD>(size), path_);
    }
    bool HasKey(const char* section, const char* key) override
    {
        if (!MayHold(section, key)) return false;
        // A default no one writes by hand tells an absent key from an empty one.
        char text[4];
        GetPrivateProfileStringA(section, key, "\x01", text, sizeof text, path_);
        return !(text[0] == '\x01' && text[1] == '\0');
    }

private:
    struct SectionNames {
        std::string section;
        std::vector<std::string> names;
        bool complete;  // false: the listing did not fit, so every key may be there
    };

    bool MayHold(const char* section, const char* key)
    {
        const SectionNames& listed = Listed(section);
        if (!listed.complete) return true;
        for (const std::string& name : listed.names)
            if (!lstrcmpiA(name.c_str(), key)) return true;
        return false;
    }

    const SectionNames& Listed(const char* section)
    {
        for (const SectionNames& known : sections_)
            if (!lstrcmpiA(known.section.c_str(), section)) return known;
        constexpr DWORD kListSize = 64 * 1024;
        std::vector<char> list(kListSize);
        DWORD n = GetPrivateProfileSectionA(section, list.data(), kListSize, path_);
        SectionNames entry{section, {}, n < kListSize - 2};
        // Entries are "name=value" (or a bare name); blanks around the name are not part of it.
        for (const char* p = list.data(); p < list.data() + n && *p; p += strlen(p) + 1) {
            const char* end = strchr(p, '=');
            std::string name(p, end ? static_cast<size_t>(end - p) : strlen(p));
            size_t first = name.find_first_not_of(" \t"), last = name.find_last_not_of(" \t");
            if (first != std::string::npos) entry.names.push_back(name.substr(first, last - first + 1));
        }
        sections_.push_back(std::move(entry));
        return sections_.back();
    }

    const char* path_;
    std::vector<SectionNames> sections_;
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

namespace {

// Every writer in the process goes through this lock, so two keys written at once never
// start from the same old file.
SRWLOCK g_writeLock = SRWLOCK_INIT;

// The whole file as it is on disk; an absent file reads as empty. False when it is there but
// cannot be read.
bool ReadWholeFile(const char* path, std::string& text)
{
    text.clear();
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    char chunk[16 * 1024];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(f, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) text.append(chunk, got);
    CloseHandle(f);
    return ok;
}

// The profile functions, in this process and others, open the file without letting it be
// replaced while they read; a reader holds it for a moment only, so a move refused for sharing
// is tried again for a while before the write counts as failed.
bool MoveOverReaders(const char* temp, const char* path)
{
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt >= 100) return false;
        Sleep(2);
    }
}

// The new text goes to a file beside the old one, which is then moved over it: a reader sees
// the old file or the new one, never half of one, and a failure leaves the old one whole.
bool ReplaceWholeFile(const char* path, const std::string& text)
{
    char temp[MAX_PATH + 16];
    FormatString(temp, sizeof temp, "%s.%lu.tmp", path, static_cast<unsigned long>(GetCurrentProcessId()));
    HANDLE f = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool written = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                         put == text.size() && FlushFileBuffers(f);
    CloseHandle(f);
    if (!written || !MoveOverReaders(temp, path)) {
        DeleteFileA(temp);
        return false;
    }
    // The profile functions may hold the old file in their cache.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    return true;
}

// A name or value for the log line: line breaks shown as '|', so one refusal is one line.
void LogSafeCopy(char* out, size_t size, const char* text)
{
    FormatString(out, size, "%s", text ? text : "(null)");
    for (char* p = out; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = '|';
}

}  // namespace

int WriteSetting(const char* section, const char* key, const char* value)
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    AcquireSRWLockExclusive(&g_writeLock);
    std::string old, edited;
    bool ok = ReadWholeFile(path, old);
    if (ok) {
        switch (EditIniText(old, section, key, value, edited)) {
        case IniEdit::Unchanged:
            break;
        case IniEdit::Changed:
            ok = ReplaceWholeFile(path, edited);
            break;
        case IniEdit::Refused: {
            ok = false;
            char names[3][64];
            const char* parts[3] = {section, key, value};
            for (int i = 0; i < 3; ++i) LogSafeCopy(names[i], sizeof names[i], parts[i]);
            Log("[setting] not written: [%s] %s = \"%s\" (a line break, '=' in the name or ']' in the section)",
                names[0], names[1], names[2]);
            break;
        }
        }
    }
    ReleaseSRWLockExclusive(&g_writeLock);
    return ok ? 1 : 0;
}

const char* GetMigrationNote()
{
    return g_migrationNote;
}

bool IsForeignAllowed(const char* name)
{
    return TokenListHas(g_settings.debug_foreign_allow, name);
}

bool IsFeatureOff(const char* name)
{
    return TokenListHas(g_settings.debug_hooks_off, name);
}
