#pragma once
// Data files the features read: built into the DLL as resources, or, with [debug] loose_data,
// read from a loose copy beside the game.
#include <cstddef>
#include <cstdio>

// Where the data came from, for the caller's own log line.
extern const char kDataSourceLoose[];
extern const char kDataSourceBuiltIn[];
extern const char kDataSourceNowhere[];

// The resource's bytes (read-only, valid for the life of the DLL), or null when absent or empty.
const void* FindDataResource(const char* fileName, size_t* size);
// A stream to read as text to its end; the caller closes it. Null when the file cannot be had.
FILE* OpenDataText(const char* fileName, const char** source = nullptr);
// The whole file in one block of the process heap, which the caller frees; null when it cannot
// be had. Logs nothing.
void* LoadDataBlob(const char* fileName, size_t* size, const char** source = nullptr);
