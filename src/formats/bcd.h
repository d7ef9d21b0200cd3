// The device's 8-byte packed decimal for prices and quantities: 14 digits in bytes 0 to 6
// (high nibble first), sign in the high and scale in the low nibble of byte 7.
#pragma once
#include <cstdint>

constexpr int kBcdSize = 8;
constexpr int kBcdDigits = 14;
constexpr int kBcdMaxDecimals = 14;  // more requested decimals are formatted as 14
// Longest texts with their NUL: sign, 14 digits (or "0" and 14 decimals), point, decimals;
// the grouped form adds at most 4 thousands separators.
constexpr int kBcdTextSize = 1 + kBcdDigits + 1 + 1 + kBcdMaxDecimals + 1;
constexpr int kBcdGroupedTextSize = kBcdTextSize + 4;

// The two separators every conversion reads; nothing changes them.
char bcd_thousands_separator();  // ','
char bcd_decimal_point();        // '.'

int bcd_digit(const uint8_t number[kBcdSize], int position);  // position 0..13; else 0
void bcd_set_digit(uint8_t number[kBcdSize], int position, int digit);
int bcd_sign(const uint8_t number[kBcdSize]);
void bcd_set_sign(uint8_t number[kBcdSize], int sign);
int bcd_scale(const uint8_t number[kBcdSize]);
void bcd_set_scale(uint8_t number[kBcdSize], int scale);

// Every digit nibble 0..9 and the scale at most 14.
bool bcd_is_valid(const uint8_t number[kBcdSize]);
// Drops trailing zero decimals; the value is unchanged.
void bcd_normalise(uint8_t number[kBcdSize]);

// Parses an optional run of blanks, an optional '-' or '+', then digits with ',' and '.'.
// Any other character (a currency sign, a letter, a blank after the number) contributes no
// digit and is passed over, so "12.50 " and "12.50 EUR" read as 12.50. Beyond 14 digits the
// rightmost 14 are kept; a scale above 14 is held at 14. Every text yields a number.
void bcd_from_text(uint8_t number[kBcdSize], const char* text);

// Why bcd_from_text would not store a text as the number it shows. More than 14 digits counts
// the digits the number needs: those of its integer part from the first one that is not 0,
// and all of its decimals. An exponent is an 'e' or 'E' right after a digit or the point,
// then an optional sign and a digit ("1e308", "2.5E-3"). A second sign is a '-' or '+'
// anywhere after the leading one. Letters, blanks and currency signs are no fault.
enum class BcdTextFault { none, too_many_digits, exponent, second_sign };
BcdTextFault bcd_text_fault(const char* text);
// A decimal comma that the parser takes for a thousands separator: no '.' in the text and a
// ',' followed by exactly two digits ("1,50" is read as 150).
bool bcd_text_decimal_comma(const char* text);

// Plain text with exactly `decimals` decimals (negative: the number's own scale), extra
// decimals truncated; an invalid number formats as zero. Returns the length written into
// text, which holds at least kBcdTextSize bytes. The number itself is never changed.
int bcd_to_text(const uint8_t number[kBcdSize], int decimals, char* text);
// The same with the integer digits grouped in threes; text holds kBcdGroupedTextSize bytes.
int bcd_to_grouped_text(const uint8_t number[kBcdSize], int decimals, char* text);
