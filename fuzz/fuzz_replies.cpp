// Fuzz target: every device command against arbitrary replies. It links the command set
// with its own mp_request, which answers with the input, and log_line; destinations are
// allocated at exactly the sizes the commands promise to respect, so AddressSanitizer
// catches any write past them.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "link/commands.h"
#include "link/mp.h"
#include "services/log.h"
#include "services/text.h"

namespace {

const uint8_t* g_data;
size_t g_size;
bool g_valid;
uint8_t g_status;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

int log_line(const char* fmt, ...) {
  char text[kLogLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  check(n >= 0);
  return n;
}

// Answers every exchange with the fuzz input as the reply payload.
bool mp_request(uint32_t, uint8_t, const void* payload, uint16_t length, void* reply, uint16_t* reply_length,
                uint32_t* source, uint8_t* status) {
  check(length <= kMpMaxPayload);
  check(length == 0 || payload != nullptr);
  if (!g_valid) return false;
  size_t n = g_size > kMpMaxPayload ? kMpMaxPayload : g_size;
  if (reply && n) memcpy(reply, g_data, n);
  if (reply_length) *reply_length = static_cast<uint16_t>(n);
  if (source) *source = 0x0100007F;
  if (status) *status = g_status;
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t which = data[0] % 21;
  g_valid = data[1] & 0x80;
  g_status = data[1] & 0x7F;
  g_data = data + 2;
  g_size = size - 2;
  const uint32_t target = 0x0100007F;
  auto block = std::make_unique<uint8_t[]>(512);
  auto fs = std::make_unique<uint8_t[]>(480);
  auto info = std::make_unique<uint8_t[]>(510);
  auto clock = std::make_unique<uint8_t[]>(6);
  auto com = std::make_unique<uint8_t[]>(510);
  uint8_t id[64] = {};
  uint8_t count = 0;
  switch (which) {
    case 0: read_block(target, 0x12, block.get()); break;
    case 1: write_block(target, 0x12, block.get()); break;
    case 2: erase_block(target, 0x12); break;
    case 3: read_fs_block(target, 0, 480, fs.get()); break;
    case 4: write_fs_block(target, 0, 480, fs.get()); break;
    case 5: mount_fs(target); break;
    case 6: get_database_info(target, info.get()); break;
    case 7: read_clock(target, clock.get()); break;
    case 8: write_clock(target, clock.get()); break;
    case 9:
      if (com_receive(target, 1, com.get(), &count)) check(count <= g_size);
      break;
    case 10: com_send(target, 2, 255, com.get()); break;
    case 11: com_flush(target, 3); break;
    case 12: print_test(target); break;
    case 13: disable_devices(target, 0); break;
    case 14: mount_databases(target); break;
    case 15: erase_journal(target); break;
    case 16: clear_ram(target); break;
    case 17: jumper_request(target, 0x07); break;
    case 18: force_firmware_update(target); break;
    case 19: buzzer_test(target); break;
    case 20: set_lan_config(id, 0x0100007F, 0x00FFFFFF, 0x0100007F); break;
  }
  return 0;
}
