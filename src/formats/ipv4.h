// IPv4 addresses as people write them: the classic notation every address field takes, the
// dotted decimal form the log shows, and the rules a terminal's LAN settings must keep.
// Addresses are 32-bit values in network byte order.
#pragma once
#include <cstdint>

// inet_addr rules: one to four parts, each decimal, octal with a leading 0 or hex with 0x;
// the last part fills the bytes that are left. The text may end in white space. All ones
// (the conversion's failure value) is refused.
bool ipv4_parse(const char* text, uint32_t* out);

// Whether a leading 0 changes what the text means: ipv4_parse takes it, and one of its parts
// is octal with a value of 8 or more, which its digits read in decimal would not give
// ("010" is 8; "07" and "00" mean the same either way and do not count).
bool ipv4_octal_changes(const char* text);

// The address in dotted decimal form in buf (16 bytes); returns buf.
const char* ipv4_text(uint32_t address, char buf[16]);

// Whether a network mask is a run of ones from the top bit, then zeros only (255.255.255.0);
// the empty mask 0.0.0.0 names no network and is not one.
bool ipv4_mask_valid(uint32_t mask);

// The network of address under mask: its first address (host bits clear) and its last (set).
uint32_t ipv4_network_first(uint32_t address, uint32_t mask);
uint32_t ipv4_network_last(uint32_t address, uint32_t mask);

// What is wrong with a terminal's new settings, checked in this order.
enum class LanSettingsFault {
  none,
  mask_invalid,     // the mask fails ipv4_mask_valid
  gateway_outside,  // the gateway is not in the new address's network under the mask
};
LanSettingsFault lan_settings_fault(uint32_t address, uint32_t mask, uint32_t gateway);
