// IPv4 addresses as people write them: the classic notation every address field takes, and
// the dotted decimal form the log shows. Addresses are 32-bit values in network byte order.
#pragma once
#include <cstdint>

// inet_addr rules: one to four parts, each decimal, octal with a leading 0 or hex with 0x;
// the last part fills the bytes that are left. The text may end in white space. All ones
// (the conversion's failure value) is refused.
bool ipv4_parse(const char* text, uint32_t* out);

// The address in dotted decimal form in buf (16 bytes); returns buf.
const char* ipv4_text(uint32_t address, char buf[16]);
