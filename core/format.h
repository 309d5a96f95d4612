#pragma once
// Bounded text formatting used by every path and message builder. No Windows header.
#include <cstdarg>
#include <cstddef>
#include <string>

// Writes at most size - 1 characters and always a terminating NUL. Returns the characters
// written, or -1 when the text was cut or could not be formatted.
int FormatString(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatStringV(char* out, size_t size, const char* format, va_list args);
// The whole formatted text, however long: for report lines built off the hot paths.
std::string FormatToString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes at most `count` characters. A shorter text is terminated and its length returned; a
// text of exactly `count` characters is written without a NUL and its length returned; a
// longer one is cut to `count` characters, written without a NUL, and -1 is returned.
int FormatStringUnterminated(char* out, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The log line prefix "[hh:mm:ss.mmm] ": kLogStampLength characters and a NUL.
constexpr unsigned kLogStampLength = 15;
void FormatLogStamp(char out[kLogStampLength + 1], unsigned hours, unsigned minutes, unsigned seconds, unsigned milliseconds);
