#pragma once
// Where the system's own files live: the DLL's folder (loose data files) and the data folder
// (settings, log, updater), which is the `Veltra` sub-folder of the DLL's folder when that is a
// directory; and the game's folder (the host executable's), from which the host's own files
// are named. All four return the FormatString result.
#include <cstddef>

#include <windows.h>

HMODULE GetOwnModule();
int BuildDllPath(char* out, size_t size, const char* name);
int BuildDataPath(char* out, size_t size, const char* name);
int BuildLoosePath(char* out, size_t size, const char* name);
int BuildGamePath(char* out, size_t size, const char* name);
