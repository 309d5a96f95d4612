#pragma once
// A benchmark's veltra.ini: written where the DLL's code looks for it, then read, as the init
// thread reads it before the installers run.
#include <windows.h>

#include <cstdio>

#include "core/paths.h"
#include "core/settings.h"

inline void WriteIni(const char* text)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    FILE* f = fopen(path, "w");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
    LoadSettings();
}
