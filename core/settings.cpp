#include "core/settings.h"

#include <windows.h>

#include <cstring>
#include <string>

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

// The whole file as it is on disk; an absent file reads as empty. False when it is there but
// cannot be read. Opened for a moment only, and never in a way that keeps it from being
// replaced.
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

// UTF-16 or UTF-8 to the narrow text the profile functions hand their callers (the process's
// code page).
std::string Narrowed(const wchar_t* wide, size_t count)
{
    if (count == 0) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(count), out.data(), n, nullptr, nullptr);
    return out;
}

std::string FromUtf8(const std::string& bytes, size_t from)
{
    if (bytes.size() <= from) return {};
    const int count = static_cast<int>(bytes.size() - from);
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + from, count, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data() + from, count, wide.data(), n);
    return Narrowed(wide.data(), wide.size());
}

std::string FromUtf16(const std::string& bytes, bool bigEndian)
{
    std::wstring wide;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        wide.push_back(static_cast<wchar_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    return Narrowed(wide.data(), wide.size());
}

// An ini file read whole, as text the reader takes: 8-bit as it is, UTF-8 and UTF-16 after their
// byte-order marks in the process's code page, as the profile functions hand their values over.
// No file, or one that cannot be read, reads as empty: every key gets its default. This system
// never asks the profile functions themselves: their cache, half built by a thread that the
// host's exit ends, never lets the exit finish under Wine.
IniView ReadIni(const char* path)
{
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) bytes.clear();
    switch (IniEncodingOf(bytes)) {
    case IniEncoding::Utf8:
        return IniView(FromUtf8(bytes, 3));
    case IniEncoding::Utf16Le:
        return IniView(FromUtf16(bytes, false));
    case IniEncoding::Utf16Be:
        return IniView(FromUtf16(bytes, true));
    default:
        return IniView(bytes);
    }
}

void MigrateOldIni()
{
    char newPath[MAX_PATH], oldPath[MAX_PATH], besideDll[MAX_PATH];
    BuildDataPath(newPath, sizeof newPath, "veltra.ini");
    BuildDataPath(oldPath, sizeof oldPath, "kelfrim.ini");
    if (!FileExists(oldPath)) return;
    // A veltra.ini that sets nothing is the one we ship: the old file's settings replace it.
    const bool shipped = FileExists(newPath);
    if (shipped && ReadIni(newPath).SetsAnyKey()) return;

    // A kelfrim.ini beside the DLL may belong to another mod of that name: only a file with
    // our [drawdist] section is taken. One inside our own sub-folder is ours.
    BuildDllPath(besideDll, sizeof besideDll, "kelfrim.ini");
    if (!lstrcmpiA(oldPath, besideDll) && !ReadIni(oldPath).HasSection("drawdist")) {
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

// The record's source: the file read once, every key answered from that text.
class ViewIni : public IniSource {
public:
    explicit ViewIni(const IniView& view) : view_(view) {}
    int32_t ReadInt(const char* section, const char* key, int32_t def) override
    {
        return view_.Int(section, key, def);
    }
    void ReadText(const char* section, const char* key, const char* def, char* out, size_t size) override
    {
        view_.Text(section, key, def, out, size);
    }
    bool HasKey(const char* section, const char* key) override
    {
        return view_.Has(section, key);
    }

private:
    const IniView& view_;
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
    const IniView view = ReadIni(path);
    ViewIni ini(view);
    ReadSettings(ini, g_settings);
}

int32_t ReadSettingInt(const char* section, const char* key, int32_t def)
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    return ReadIni(path).Int(section, key, def);
}

void ReadSettingText(const char* section, const char* key, const char* def, char* out, size_t size)
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    ReadIni(path).Text(section, key, def, out, size);
}

namespace {

// Every writer in the process goes through this lock, so two keys written at once never
// start from the same old file.
SRWLOCK g_writeLock = SRWLOCK_INIT;

// Another program (an editor, a virus scanner, a reader through the profile functions) may
// hold the file for a moment without letting it be replaced: a refused move is tried again, for
// half a second in all at most, then the write counts as failed (the menu's write-back tries
// again at its next save). Counted in time, not in attempts: a short sleep lasts a whole
// scheduler tick on Windows.
constexpr ULONGLONG kMoveRetryMs = 500;

bool MoveOverReaders(const char* temp, const char* path)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return false;
        if (GetTickCount64() - start >= kMoveRetryMs) return false;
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
    return true;
}

// A name or value for the log line: line breaks shown as '|', so one refusal is one line.
void LogSafeCopy(char* out, size_t size, const char* text)
{
    FormatString(out, size, "%s", text ? text : "(null)");
    for (char* p = out; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = '|';
}

// Files this system does not write, each said once a run (once the log is open to say it).
bool g_readOnlyTold, g_encodingTold;

bool TellOnce(bool& told)
{
    if (told || !IsLogOpen()) return false;
    told = true;
    return true;
}

// The player's own protection of the file: the move would replace it (under Wine, dropping the
// flag) or be refused again and again (Windows).
bool IsReadOnly(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

}  // namespace

int WriteSetting(const char* section, const char* key, const char* value)
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    AcquireSRWLockExclusive(&g_writeLock);
    std::string old, edited;
    bool ok = ReadWholeFile(path, old);
    if (ok && !IsEditableIni(IniEncodingOf(old))) {
        // The editor reads 8-bit text only: a line of its own added to a UTF-16 file would be
        // read by nobody, and would spoil the file for every reader.
        ok = false;
        if (TellOnce(g_encodingTold))
            Log("[setting] %s is not 8-bit text (UTF-16?) - it is left as it is, and settings changed in the game "
                "are not saved; save it as ANSI or UTF-8 to have them saved.",
                path);
    } else if (ok) {
        switch (EditIniText(old, section, key, value, edited)) {
        case IniEdit::Unchanged:
            break;
        case IniEdit::Changed:
            if (IsReadOnly(path)) {
                ok = false;
                if (TellOnce(g_readOnlyTold))
                    Log("[setting] %s is read-only - settings changed in the game are not saved; clear its "
                        "read-only flag to have them saved.",
                        path);
                break;
            }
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
