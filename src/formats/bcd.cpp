// Packed decimal numbers: the nibble accessors, the parser the import feeds field texts to,
// and the formatters of the import preview. The only state is the two separators.
#include "formats/bcd.h"

#include <cstring>

namespace {

// The parser skips or splits on the same two characters the formatters write, so grouped output
// reads back as the same digits.
const char g_thousands = ',';
const char g_point = '.';

constexpr int kSignScaleByte = 7;

}  // namespace

char bcd_thousands_separator() { return g_thousands; }
char bcd_decimal_point() { return g_point; }

// Position 0 is the most significant digit and 13 the last, in the low nibble of byte 6.
int bcd_digit(const uint8_t number[kBcdSize], int position) {
  if (position < 0 || position >= kBcdDigits) return 0;
  uint8_t b = number[position / 2];
  return position % 2 ? b & 0x0F : b >> 4;
}

// The range check keeps a stray position out of the sign and scale byte. The digit is only masked,
// so 10 to 15 can be stored, and bcd_is_valid then rejects the number.
void bcd_set_digit(uint8_t number[kBcdSize], int position, int digit) {
  if (position < 0 || position >= kBcdDigits) return;
  uint8_t& b = number[position / 2];
  uint8_t d = static_cast<uint8_t>(digit & 0x0F);
  b = position % 2 ? static_cast<uint8_t>((b & 0xF0) | d) : static_cast<uint8_t>((b & 0x0F) | (d << 4));
}

int bcd_sign(const uint8_t number[kBcdSize]) { return number[kSignScaleByte] >> 4; }

void bcd_set_sign(uint8_t number[kBcdSize], int sign) {
  number[kSignScaleByte] = static_cast<uint8_t>((number[kSignScaleByte] & 0x0F) | ((sign & 0x0F) << 4));
}

int bcd_scale(const uint8_t number[kBcdSize]) { return number[kSignScaleByte] & 0x0F; }

void bcd_set_scale(uint8_t number[kBcdSize], int scale) {
  number[kSignScaleByte] = static_cast<uint8_t>((number[kSignScaleByte] & 0xF0) | (scale & 0x0F));
}

// The sign nibble is not checked; bcd_to_text takes any nonzero sign as minus.
bool bcd_is_valid(const uint8_t number[kBcdSize]) {
  for (int p = 0; p < kBcdDigits; ++p)
    if (bcd_digit(number, p) > 9) return false;
  return bcd_scale(number) <= kBcdMaxDecimals;
}

// 12.50 is held as digits 1250 with scale 2; one trailing zero goes, leaving 125 with scale 1.
// Zeros left of the point are kept because the count stops at the scale.
void bcd_normalise(uint8_t number[kBcdSize]) {
  int scale = bcd_scale(number);
  if (scale == 0) return;
  int z = 0;
  while (z < scale && z < kBcdDigits && bcd_digit(number, kBcdDigits - 1 - z) == 0) ++z;
  if (z == 0) return;
  bcd_set_scale(number, scale - z);
  // Runs from the right so that each digit is read before the shift overwrites it.
  for (int p = kBcdDigits - 1 - z; p >= 0; --p) bcd_set_digit(number, p + z, bcd_digit(number, p));
  for (int p = 0; p < z; ++p) bcd_set_digit(number, p, 0);
}

void bcd_from_text(uint8_t number[kBcdSize], const char* text) {
  memset(number, 0, kBcdSize);
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '-') {
    bcd_set_sign(number, 1);
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  // `walked` counts the digits already placed, so a point's scale is the digits right of it
  // even when the text carries separators or stray characters there.
  int walked = 0;
  // Walks from the right because the last digit belongs at position 13. For "1,234.5" the 5 lands
  // there, the point sets scale 1, and 4, 3, 2, 1 fill positions 12 down to 9. Empty text leaves
  // zero.
  for (const char* c = p + strlen(p); c-- > p;) {
    if (*c == g_thousands) continue;
    if (*c == g_point) {
      // With several points the left-most is met last, so its scale stands.
      bcd_set_scale(number, walked < kBcdMaxDecimals ? walked : kBcdMaxDecimals);
      continue;
    }
    if (*c < '0' || *c > '9') continue;
    if (walked < kBcdDigits) bcd_set_digit(number, kBcdDigits - 1 - walked, *c - '0');
    // Digits that no longer fit are counted too, since a point further left still needs them in
    // its scale.
    ++walked;
  }
}

BcdTextFault bcd_text_fault(const char* text) {
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '-' || *p == '+') ++p;
  const char* point = strchr(p, g_point);  // the left-most point sets the parser's scale
  int integer = 0, decimals = 0;
  bool significant = false;
  for (const char* c = p; *c; ++c) {
    if (*c == '-' || *c == '+') return BcdTextFault::second_sign;
    // The scan runs left to right, so "1e-5" is reported as an exponent before its '-' could count
    // as a second sign. Testing c > p first keeps c[-1] within the number.
    if ((*c == 'e' || *c == 'E') && c > p && ((c[-1] >= '0' && c[-1] <= '9') || c[-1] == g_point)) {
      const char* x = c + 1;
      if (*x == '-' || *x == '+') ++x;
      if (*x >= '0' && *x <= '9') return BcdTextFault::exponent;
    }
    if (*c < '0' || *c > '9') continue;
    // Zeros after the point count because the parser stores them: "007.50" needs 1 + 2 digits.
    if (point && c > point) ++decimals;
    else if (significant || *c != '0') {
      significant = true;
      ++integer;
    }
  }
  return integer + decimals > kBcdDigits ? BcdTextFault::too_many_digits : BcdTextFault::none;
}

bool bcd_text_decimal_comma(const char* text) {
  if (strchr(text, g_point)) return false;
  for (const char* c = strchr(text, g_thousands); c; c = strchr(c + 1, g_thousands)) {
    const auto digit = [](char d) { return d >= '0' && d <= '9'; };
    // The tests stop at the first non-digit, so nothing past the closing NUL is read. "1,234" has
    // a third digit and passes as grouping.
    if (digit(c[1]) && digit(c[2]) && !digit(c[3])) return true;
  }
  return false;
}

int bcd_to_text(const uint8_t number[kBcdSize], int decimals, char* text) {
  uint8_t n[kBcdSize];
  if (bcd_is_valid(number)) memcpy(n, number, kBcdSize);
  else memset(n, 0, kBcdSize);
  // Taken before normalising, which would otherwise cut 12.50 to one decimal.
  if (decimals < 0) decimals = bcd_scale(n);
  if (decimals > kBcdMaxDecimals) decimals = kBcdMaxDecimals;
  bcd_normalise(n);

  int len = 0;
  if (bcd_sign(n)) text[len++] = '-';
  // Index of the units digit: scale 2 gives 11, leaving positions 12 and 13 as decimals.
  const int units = kBcdDigits - 1 - bcd_scale(n);
  if (units < 0) text[len++] = '0';  // scale 14: every digit lies right of the point
  else {
    bool leading = true;
    for (int p = 0; p <= units; ++p) {
      int d = bcd_digit(n, p);
      // The units digit is printed even when it is 0, giving "0.5" rather than ".5".
      if (leading && d == 0 && p < units) continue;
      leading = false;
      text[len++] = static_cast<char>('0' + d);
    }
  }
  text[len++] = g_point;
  int written = 0;
  for (int p = units + 1; p < kBcdDigits && written < decimals; ++p, ++written)
    text[len++] = static_cast<char>('0' + bcd_digit(n, p));
  // Normalising may have removed zeros that the requested decimals still call for.
  while (written < decimals) {
    text[len++] = '0';
    ++written;
  }
  if (decimals == 0) --len;  // the point that ends the text
  text[len] = 0;
  return len;
}

int bcd_to_grouped_text(const uint8_t number[kBcdSize], int decimals, char* text) {
  char plain[kBcdTextSize];
  bcd_to_text(number, decimals, plain);
  const char* p = plain;
  int len = 0;
  if (*p == '-') text[len++] = *p++;
  int digits = 0;
  while (p[digits] >= '0' && p[digits] <= '9') ++digits;
  // Length of the first group: 7 digits give 1, so 1234567 becomes 1,234,567; 6 digits give 3. Up
  // to three digits, the loop ends before reaching a separator.
  int group = digits <= 3 ? digits : (digits % 3 ? digits % 3 : 3);
  for (int i = 0; i < digits; ++i) {
    if (i == group) {
      text[len++] = g_thousands;
      group += 3;
    }
    text[len++] = p[i];
  }
  p += digits;
  if (*p == g_point) {
    for (; *p; ++p) text[len++] = *p;
  }
  text[len] = 0;
  return len;
}
