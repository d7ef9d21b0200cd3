// Fuzz target: bcd_from_text over arbitrary texts, and both formatters over the parsed
// number and over arbitrary 8 bytes. A parsed number is always valid and reads back from
// its own text unchanged; formatting stays inside its documented text sizes.
#include <cstdint>
#include <cstring>

#include "formats/bcd.h"
#include "fuzz_check.h"

namespace {

char g_text[4096];

void format_checked(const uint8_t number[kBcdSize], int decimals) {
  uint8_t before[kBcdSize];
  memcpy(before, number, kBcdSize);
  char plain[kBcdTextSize + 16], grouped[kBcdGroupedTextSize + 16];
  memset(plain, 0x7E, sizeof plain);
  memset(grouped, 0x7E, sizeof grouped);
  int n = bcd_to_text(number, decimals, plain);
  FUZZ_CHECK(n >= 0 && n < kBcdTextSize && plain[n] == 0 && strlen(plain) == static_cast<size_t>(n));
  FUZZ_CHECK(static_cast<unsigned char>(plain[kBcdTextSize]) == 0x7E);
  int g = bcd_to_grouped_text(number, decimals, grouped);
  FUZZ_CHECK(g >= n && g < kBcdGroupedTextSize && strlen(grouped) == static_cast<size_t>(g));
  FUZZ_CHECK(static_cast<unsigned char>(grouped[kBcdGroupedTextSize]) == 0x7E);
  FUZZ_CHECK(memcmp(before, number, kBcdSize) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int decimals = static_cast<int>(data[0] % 20) - 2;  // -2 .. 17
  size_t n = size - 1 < sizeof g_text - 1 ? size - 1 : sizeof g_text - 1;
  memcpy(g_text, data + 1, n);
  g_text[n] = 0;

  uint8_t number[kBcdSize];
  bcd_from_text(number, g_text);
  FUZZ_CHECK(bcd_is_valid(number));
  format_checked(number, decimals);

  char own[kBcdTextSize];
  bcd_to_text(number, -1, own);
  uint8_t again[kBcdSize];
  bcd_from_text(again, own);
  FUZZ_CHECK(memcmp(again, number, kBcdSize) == 0);

  uint8_t normalised[kBcdSize];
  memcpy(normalised, number, kBcdSize);
  bcd_normalise(normalised);
  char a[kBcdTextSize], b[kBcdTextSize];
  bcd_to_text(number, 14, a);
  bcd_to_text(normalised, 14, b);
  FUZZ_CHECK(strcmp(a, b) == 0);  // the value is unchanged

  if (size >= 9) format_checked(data + 1, decimals);  // any 8 bytes, valid or not
  return 0;
}
