// The address notation of the address fields and the log's dotted form.
#include "formats/ipv4.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// One part of a dotted address: decimal, octal with a leading 0, hex with 0x.
bool parse_part(const char*& p, uint32_t* value) {
  int base = 10;
  if (*p == '0') {
    base = 8;
    if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
    }
  }
  if (!isxdigit(static_cast<unsigned char>(*p)) && !(base == 8 && *p == '0')) return false;
  uint64_t v = 0;
  for (; *p; ++p) {
    int c = static_cast<unsigned char>(*p), d;
    if (isdigit(c)) d = c - '0';
    else if (base == 16 && isxdigit(c)) d = (tolower(c) - 'a') + 10;
    else break;
    if (d >= base) return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool ipv4_parse(const char* text, uint32_t* out) {
  uint32_t parts[4];
  int n = 0;
  const char* p = text;
  for (;;) {
    if (n == 4 || !parse_part(p, &parts[n])) return false;
    ++n;
    if (*p == '.') {
      ++p;
      continue;
    }
    // The address ends at the end of the text or at white space.
    if (*p && !isspace(static_cast<unsigned char>(*p))) return false;
    break;
  }
  uint32_t host;
  switch (n) {
    case 1: host = parts[0]; break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return false;
      host = parts[0] << 24 | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return false;
      host = parts[0] << 24 | parts[1] << 16 | parts[2];
      break;
    default:
      for (int i = 0; i < 4; ++i)
        if (parts[i] > 0xFF) return false;
      host = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
      break;
  }
  if (host == 0xFFFFFFFFu) return false;  // the all-ones value is the conversion's failure value
  uint8_t bytes[4] = {static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                      static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
  memcpy(out, bytes, 4);
  return true;
}

const char* ipv4_text(uint32_t address, char buf[16]) {
  uint8_t b[4];
  memcpy(b, &address, 4);
  snprintf(buf, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

