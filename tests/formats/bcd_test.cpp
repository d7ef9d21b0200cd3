// Packed decimals: texts parsed to their exact 8 bytes, numbers formatted back, the nibble
// accessors, and the inputs beyond the format (long, foreign-locale, stray characters).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "formats/bcd.h"

namespace {

using Bytes = std::array<uint8_t, kBcdSize>;

Bytes parse(const char* text) {
  Bytes b;
  b.fill(0xAA);  // the parser must write all 8 bytes
  bcd_from_text(b.data(), text);
  return b;
}

std::string hex(const Bytes& b) {
  std::string s;
  char two[4];
  for (uint8_t v : b) {
    snprintf(two, sizeof two, "%02X ", v);
    s += two;
  }
  s.pop_back();
  return s;
}

std::string grouped(const Bytes& b, int decimals) {
  char text[kBcdGroupedTextSize];
  int n = bcd_to_grouped_text(b.data(), decimals, text);
  EXPECT_EQ(n, static_cast<int>(strlen(text)));
  return text;
}

std::string plain(const Bytes& b, int decimals) {
  char text[kBcdTextSize];
  int n = bcd_to_text(b.data(), decimals, text);
  EXPECT_EQ(n, static_cast<int>(strlen(text)));
  return text;
}

struct ParseCase {
  const char* text;
  const char* bytes;
};

class BcdParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BcdParse, GivesTheseBytes) { EXPECT_EQ(hex(parse(GetParam().text)), GetParam().bytes) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Texts, BcdParse,
    ::testing::Values(
        ParseCase{"-1,234.50", "00 00 00 00 12 34 50 12"}, ParseCase{"  +7", "00 00 00 00 00 00 07 00"},
        ParseCase{"12.50", "00 00 00 00 00 12 50 02"}, ParseCase{"12,50", "00 00 00 00 00 12 50 00"},
        ParseCase{"", "00 00 00 00 00 00 00 00"}, ParseCase{"-0", "00 00 00 00 00 00 00 10"},
        ParseCase{"1,234", "00 00 00 00 00 12 34 00"}, ParseCase{"1234", "00 00 00 00 00 12 34 00"},
        ParseCase{"1.234", "00 00 00 00 00 12 34 03"}, ParseCase{"1,250.5", "00 00 00 00 01 25 05 01"},
        ParseCase{"12345678901234", "12 34 56 78 90 12 34 00"},
        // Beyond the format: the rightmost 14 digits stay, the scale never passes 14.
        ParseCase{"9912345678901234", "12 34 56 78 90 12 34 00"},
        ParseCase{".1234567890123456", "34 56 78 90 12 34 56 0E"},
        // The other locale's "1.250,50": ',' is only ever skipped, so this is 1.25050.
        ParseCase{"1.250,50", "00 00 00 00 12 50 50 05"}, ParseCase{"1,250.50", "00 00 00 00 12 50 50 02"},
        // Stray characters give no digit: a trailing blank or a currency sign keeps 12.50.
        ParseCase{"12.50 ", "00 00 00 00 00 12 50 02"}, ParseCase{"EUR 12.50", "00 00 00 00 00 12 50 02"},
        ParseCase{"12a", "00 00 00 00 00 00 12 00"}, ParseCase{"- 5", "00 00 00 00 00 00 05 10"},
        // Two points: the left one is walked last and sets the scale.
        ParseCase{"1.2.3", "00 00 00 00 00 01 23 02"}));

// Which texts the import refuses because the parser would store another number than the one
// written, and which it warns about as decimal commas; what the parser stores shows why.
struct RuleCase {
  const char* text;
  BcdTextFault fault;
  bool decimal_comma;
  const char* stored;  // bcd_to_text with the number's own decimals
};

class BcdTextRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(BcdTextRules, FaultCommaAndWhatIsStored) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(bcd_text_fault(c.text), c.fault) << c.text;
  EXPECT_EQ(bcd_text_decimal_comma(c.text), c.decimal_comma) << c.text;
  char text[kBcdTextSize];
  bcd_to_text(parse(c.text).data(), -1, text);
  EXPECT_STREQ(text, c.stored) << c.text;
}

constexpr BcdTextFault kOk = BcdTextFault::none, kDigits = BcdTextFault::too_many_digits,
                       kExponent = BcdTextFault::exponent, kSign = BcdTextFault::second_sign;

INSTANTIATE_TEST_SUITE_P(
    Texts, BcdTextRules,
    ::testing::Values(
        RuleCase{"12.50", kOk, false, "12.50"}, RuleCase{"  -1,234.50", kOk, false, "-1234.50"},
        RuleCase{"", kOk, false, "0"}, RuleCase{"-0", kOk, false, "-0"}, RuleCase{"- 5", kOk, false, "-5"},
        // 14 digits fit, leading zeros are not digits the number needs; 15 do not fit.
        RuleCase{"12345678901234", kOk, false, "12345678901234"},
        RuleCase{"00000000000000012.50", kOk, false, "12.50"},
        RuleCase{".12345678901234", kOk, false, "0.12345678901234"},
        RuleCase{"123456789012345", kDigits, false, "23456789012345"},
        RuleCase{"99999999999999.5", kDigits, false, "9999999999999.5"},
        RuleCase{"0.000000000000001", kDigits, false, "0.00000000000001"},
        RuleCase{"1e308", kExponent, false, "1308"}, RuleCase{"2.5E-3", kExponent, false, "2.53"},
        RuleCase{"1.E5", kExponent, false, "1.5"},
        // Letters that are no exponent stay what they were: passed over.
        RuleCase{"12.50 EUR", kOk, false, "12.50"}, RuleCase{"EUR 12.50", kOk, false, "12.50"},
        RuleCase{"12e", kOk, false, "12"},
        RuleCase{"--5", kSign, false, "-5"}, RuleCase{"5-", kSign, false, "5"}, RuleCase{"+-3", kSign, false, "3"},
        RuleCase{"1-2", kSign, false, "12"},
        // A ',' and exactly two digits, and no '.': a decimal comma read as thousands.
        RuleCase{"1,50", kOk, true, "150"}, RuleCase{"12,50", kOk, true, "1250"},
        RuleCase{"1,234,50", kOk, true, "123450"}, RuleCase{"12,50 EUR", kOk, true, "1250"},
        RuleCase{"1,500", kOk, false, "1500"}, RuleCase{"1,5", kOk, false, "15"},
        RuleCase{"1.250,50", kOk, false, "1.25050"}, RuleCase{"1,250.50", kOk, false, "1250.50"}));

struct FormatCase {
  const char* text;  // parsed to get the number
  int decimals;
  const char* grouped;
};

class BcdFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(BcdFormat, GroupedText) {
  const FormatCase& c = GetParam();
  Bytes b = parse(c.text);
  const Bytes before = b;
  EXPECT_EQ(grouped(b, c.decimals), c.grouped) << c.text << " with " << c.decimals;
  EXPECT_EQ(b, before) << "formatting changed the stored number";
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, BcdFormat,
    ::testing::Values(FormatCase{"1234567.891", 2, "1,234,567.89"}, FormatCase{"1234567.891", 0, "1,234,567"},
                      FormatCase{"999", 2, "999.00"}, FormatCase{"1000", 0, "1,000"}, FormatCase{"5", 2, "5.00"},
                      FormatCase{"0.5", 0, "0"}, FormatCase{"0.00", 2, "0.00"},
                      FormatCase{"-1234.50", -1, "-1,234.50"}, FormatCase{"-0", 0, "-0"},
                      FormatCase{"-0", 2, "-0.00"}, FormatCase{"2.999", 2, "2.99"},
                      FormatCase{"12345678901234", 0, "12,345,678,901,234"}, FormatCase{"123456", 1, "123,456.0"},
                      FormatCase{"1.5000", -1, "1.5000"}, FormatCase{"100", -1, "100"},
                      FormatCase{".00000000000001", -1, "0.00000000000001"},
                      FormatCase{".10000000000000", -1, "0.10000000000000"},
                      FormatCase{".12345678901234", 3, "0.123"}));

TEST(BcdText, PlainTextHasNoSeparatorsAndTruncates) {
  EXPECT_EQ(plain(parse("-1,234,567.891"), 2), "-1234567.89");
  EXPECT_EQ(plain(parse("0.5"), 0), "0");
  EXPECT_EQ(plain(parse("7"), 3), "7.000");
  EXPECT_EQ(plain(parse("12345678901234"), 20), "12345678901234.00000000000000");  // held at 14
}

TEST(BcdText, InvalidNumbersShowAsZeroAndStayUnchanged) {
  const Bytes bad_digit = {0x00, 0x00, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x02};
  const Bytes bad_scale = {0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x50, 0x1F};
  for (const Bytes& b : {bad_digit, bad_scale}) {
    EXPECT_FALSE(bcd_is_valid(b.data()));
    Bytes copy = b;
    EXPECT_EQ(grouped(copy, 2), "0.00");
    EXPECT_EQ(grouped(copy, 0), "0");
    EXPECT_EQ(grouped(copy, -1), "0");
    EXPECT_EQ(copy, b);
  }
  EXPECT_TRUE(bcd_is_valid(parse("99999999999999").data()));
  EXPECT_TRUE(bcd_is_valid(parse(".12345678901234").data()));
}

TEST(BcdNumber, AccessorsKeepTheOtherNibble) {
  Bytes b{};
  bcd_set_digit(b.data(), 0, 9);
  bcd_set_digit(b.data(), 1, 0x17);  // only the low four bits
  bcd_set_digit(b.data(), 13, 3);
  bcd_set_digit(b.data(), 14, 5);  // outside the 14 positions: ignored
  bcd_set_scale(b.data(), 2);
  bcd_set_sign(b.data(), 1);
  bcd_set_scale(b.data(), 0x13);
  EXPECT_EQ(hex(b), "97 00 00 00 00 00 03 13");
  EXPECT_EQ(bcd_digit(b.data(), 0), 9);
  EXPECT_EQ(bcd_digit(b.data(), 1), 7);
  EXPECT_EQ(bcd_digit(b.data(), 13), 3);
  EXPECT_EQ(bcd_sign(b.data()), 1);
  EXPECT_EQ(bcd_scale(b.data()), 3);
  EXPECT_EQ(bcd_thousands_separator(), ',');
  EXPECT_EQ(bcd_decimal_point(), '.');
}

TEST(BcdNumber, NormaliseDropsTrailingZeroDecimalsOnly) {
  Bytes b = parse("1200.500");
  bcd_normalise(b.data());
  EXPECT_EQ(hex(b), "00 00 00 00 01 20 05 01");
  Bytes zero = parse("-0.000");
  bcd_normalise(zero.data());
  EXPECT_EQ(hex(zero), "00 00 00 00 00 00 00 10");
  Bytes whole = parse("1200");
  bcd_normalise(whole.data());
  EXPECT_EQ(hex(whole), "00 00 00 00 00 12 00 00");
}

}  // namespace
