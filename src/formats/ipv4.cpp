// The address notation of the address fields, the log's dotted form and the LAN settings' rules.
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

bool ipv4_octal_changes(const char* text) {
  uint32_t address;
  if (!ipv4_parse(text, &address)) return false;
  // The parts as ipv4_parse split them: each ends at a dot, the text's end or white space.
  for (const char* p = text; *p && !isspace(static_cast<unsigned char>(*p));) {
    const bool octal = p[0] == '0' && p[1] != 'x' && p[1] != 'X';
    while (*p == '0') ++p;
    int significant = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) ++significant;
    // Octal digits are below 8: the value reaches 8 only with two of them after the zeros.
    if (octal && significant >= 2) return true;
    while (*p && *p != '.' && !isspace(static_cast<unsigned char>(*p))) ++p;  // a hex part's rest
    if (*p == '.') ++p;
  }
  return false;
}

const char* ipv4_text(uint32_t address, char buf[16]) {
  uint8_t b[4];
  memcpy(b, &address, 4);
  snprintf(buf, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

namespace {

// Addresses travel in network order; a mask's run of ones is counted from the top bit.
uint32_t host_order(uint32_t address) {
  uint8_t b[4];
  memcpy(b, &address, 4);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

}  // namespace

bool ipv4_mask_valid(uint32_t mask) {
  const uint32_t m = host_order(mask);
  // Its complement is then a run of ones from the bottom, which shares no bit with itself plus one.
  const uint32_t zeros = ~m;
  return m != 0 && (zeros & (zeros + 1)) == 0;
}

// And and or act on each byte alone, so they need no byte order.
uint32_t ipv4_network_first(uint32_t address, uint32_t mask) { return address & mask; }
uint32_t ipv4_network_last(uint32_t address, uint32_t mask) { return address | ~mask; }

LanSettingsFault lan_settings_fault(uint32_t address, uint32_t mask, uint32_t gateway) {
  if (!ipv4_mask_valid(mask)) return LanSettingsFault::mask_invalid;
  if ((gateway & mask) != (address & mask)) return LanSettingsFault::gateway_outside;
  return LanSettingsFault::none;
}
