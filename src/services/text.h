// Texts as the services take them: printf-style formats checked by the compiler, the
// length limits every formatted text is kept within, and the two file-name helpers.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#define KT_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Text limits of the services (formatted length without the NUL).
constexpr int kLogLineMax = 4999;
constexpr int kBoxTextMax = 499;
constexpr int kBusyLineMax = 1499;
constexpr int kSetTextMax = 59999;

// vsnprintf into buf, never failing: returns the length kept (0 for a format error).
int format_text(char* buf, size_t size, const char* fmt, va_list ap);

// The part of path after its last '/' or '\\'; null for a null or empty path.
const char* path_file_name(const char* path);
// One line of a text file without its line end or control characters; false at the end.
bool read_text_line(FILE* file, char* buf, size_t size);
