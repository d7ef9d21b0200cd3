// Formatting into the services' fixed buffers and the text-file line reader.
#include "services/text.h"

#include <cstring>

int format_text(char* buf, size_t size, const char* fmt, va_list ap) {
  int n = vsnprintf(buf, size, fmt, ap);
  if (n < 0) {
    buf[0] = 0;
    return 0;
  }
  // vsnprintf returns the length the whole text needed, so a cut text is reported as size - 1: 25
  // characters into 10 bytes give 9.
  return n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

const char* path_file_name(const char* path) {
  if (!path || !*path) return nullptr;
  const char* p = path + strlen(path);
  while (p > path && p[-1] != '/' && p[-1] != '\\') --p;
  return p;
}

bool read_text_line(FILE* file, char* buf, size_t size) {
  size_t stored = 0;
  for (;;) {
    int c = fgetc(file);
    if (c == EOF) {
      if (size) buf[stored] = 0;
      return stored > 0;
    }
    if (c == '\n') {
      if (size) buf[stored] = 0;
      return true;
    }
    if (c < 32) continue;
    // Characters past size - 1 are read and dropped, so the next call starts on the next line, not
    // in this one's tail.
    if (size && stored < size - 1) buf[stored++] = static_cast<char>(c);
  }
}
