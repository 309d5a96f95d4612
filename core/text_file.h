#pragma once
// A text file of ours (the log, the CSV traces) written straight through its file handle, with
// Windows line ends, or line feeds alone for the CSV files other tools read. Nothing here takes the C runtime's locks or the heap's: at a process exit
// the system has already ended every other thread, perhaps inside one of those locks, and a
// close that waited for it would lose the file's last lines.
//
// A file opened with a buffer gathers its text in memory taken once at the open, outside the
// heap, and writes it out when the buffer fills and at the close; without one every write goes
// to the file at once.
#include <cstddef>

enum class LineEnds { Windows, LineFeed };

struct TextFile {
    void* handle = reinterpret_cast<void*>(-1);  // INVALID_HANDLE_VALUE while closed
    char* buffer = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    bool lineFeedOnly = false;
};

// Creates or truncates the file. Others may read it while it is open; with `othersMayWrite`
// they may write it too. A buffer that cannot be had, or one of less than two bytes, leaves the
// file unbuffered.
bool OpenTextFile(TextFile& file, const char* path, size_t bufferBytes, bool othersMayWrite,
                  LineEnds ends = LineEnds::Windows);
// Opens the file to add to its end, made when missing (others may read it meanwhile);
// `empty` says whether nothing stood in it before.
bool OpenTextFileToAppend(TextFile& file, const char* path, size_t bufferBytes, bool* empty,
                          LineEnds ends = LineEnds::Windows);
bool IsTextFileOpen(const TextFile& file);
// Each '\n' goes out as CR LF, or as it is in a file of line feeds.
void WriteTextFile(TextFile& file, const char* text, size_t length);
void WriteTextFile(TextFile& file, const char* text);
// Writes out what the buffer holds; the file stays open.
void FlushTextFile(TextFile& file);
// Writes out what the buffer holds, closes the file and gives the buffer back. Nothing when closed.
void CloseTextFile(TextFile& file);
