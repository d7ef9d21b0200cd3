// The rule that tells when a leading 0 changes what an address text means: a zero-padded
// part is octal, and from 8 on its value is not the number its digits show.
#include <gtest/gtest.h>

#include "formats/ipv4.h"

namespace {

TEST(Ipv4OctalChanges, OnlyAnOctalPartOfEightOrMoreCounts) {
  struct Case {
    const char* text;
    bool changes;
  } cases[] = {
      {"192.168.001.010", true},   // 192.168.1.8
      {"192.168.1.010", true},
      {"010.0.0.1", true},         // the first part as well as the last
      {"10.010", true},            // the last part fills the bytes that are left: 10.0.0.8
      {"0300.1", true},            // 192.0.0.1; 300 in decimal would be refused
      {"012345670", true},         // a single part
      {"00010.1.1.1", true},       // any number of zeros before the digits
      {"0x0.010.1.1", true},       // a hex part before an octal one
      {"192.168.001.001", false},  // 1 is 1 either way
      {"07.07.07.07", false},
      {"00.0.000.0", false},
      {"192.168.1.10", false},
      {"0x10.0x010.1.1", false},   // hex is not octal, its zeros neither
      {"0X7f.1", false},
      {"1.2.3.4 010", false},      // the address ends at white space
      {"192.168.001.010 ", true},
      {"192.168.001.08", false},   // 8 is no octal digit: not an address at all
      {"255.255.255.0377", false}, // all ones is refused
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ipv4_octal_changes(c.text), c.changes) << "[" << c.text << "]";
}

}  // namespace
