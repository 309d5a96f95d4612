// Writes the settings reference made from the key table:
//   veltra_settings_reference [--markdown PATH] [--ini PATH]
// --markdown writes docs/settings.md (committed; a native test compares it with the table),
// --ini the commented veltra.ini shipped in dist/.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings_reference.h"

namespace {

bool WriteWhole(const char* path, const std::string& text)
{
    FILE* f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fclose(f) == 0 && ok;
    if (!ok) fprintf(stderr, "writing %s failed\n", path);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 == 0) {
        fprintf(stderr, "usage: %s [--markdown PATH] [--ini PATH]\n", argv[0]);
        return 2;
    }
    bool ok = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--markdown")) {
            ok = WriteWhole(argv[i + 1], SettingsReferenceMarkdown()) && ok;
        } else if (!strcmp(argv[i], "--ini")) {
            ok = WriteWhole(argv[i + 1], SettingsIniTemplate()) && ok;
        } else {
            fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    return ok ? 0 : 1;
}
