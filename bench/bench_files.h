// Files the benchmarks put beside their own executable, where the DLL looks for its loose copies.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// The benchmark's own folder, with a trailing separator.
inline std::string OwnFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    return std::string(path, n);
}

// Writes `text` to the file `name` in that folder; a file that cannot be made is left out.
inline void WriteFile(const std::string& name, const std::string& text)
{
    FILE* f = fopen((OwnFolder() + name).c_str(), "wb");
    if (!f) return;
    fputs(text.c_str(), f);
    fclose(f);
}
