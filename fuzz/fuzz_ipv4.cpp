// Fuzz target: ipv4_parse, the rule every address field goes by, against the C library's
// inet_aton: the same forms (one to four parts, octal and hex), the same trailing white space,
// and the all-ones value refused.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "formats/ipv4.h"
#include "fuzz_check.h"

// The input is the field's text, at most as long as the device IP field holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char text[20];
  const size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
  memcpy(text, data, n);
  text[n] = 0;
  uint32_t got = 0x5A5A5A5A;
  const bool ok = ipv4_parse(text, &got);
  in_addr peer{};
  const bool peer_ok = inet_aton(text, &peer) != 0 && peer.s_addr != 0xFFFFFFFFu;
  FUZZ_CHECK(ok == peer_ok);
  if (ok) FUZZ_CHECK(got == peer.s_addr);
  else FUZZ_CHECK(got == 0x5A5A5A5A);
  return 0;
}
