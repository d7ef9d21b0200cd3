// Fuzz target: every device command over the transport against arbitrary replies, destinations
// allocated at exactly the sizes the commands promise to respect: a command reports done
// exactly when its own rule says the reply allows, and never writes past them.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "link/commands.h"
#include "link/link_settings.h"
#include "link/mp.h"
#include "script_net.h"

namespace {

constexpr uint32_t kDevice = 0x0100007F;  // 127.0.0.1

const uint8_t* g_data;
size_t g_size;  // the reply payload's length: past 510 bytes the datagram is oversized
bool g_answers;
uint8_t g_status;

// The terminal behind the scripted endpoint: every request is answered with the input.
void answer(uint32_t, const uint8_t*, size_t) {
  if (!g_answers) return;
  auto reply = std::make_unique<uint8_t[]>(2 + g_size);
  reply[0] = '~';
  reply[1] = g_status;
  if (g_size) memcpy(reply.get() + 2, g_data, g_size);
  net_arrive(net_now() + 150, kDevice, reply.get(), 2 + g_size);
}

}  // namespace

// Layout of an input: the command (modulo 21), a byte whose bit 7 says the terminal answers at
// all and whose other bits are the status, then the reply payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t which = data[0] % 21;
  g_answers = data[1] & 0x80;
  g_status = data[1] & 0x7F;
  g_data = data + 2;
  g_size = size - 2;
  link_reset_endpoint();
  net_reset(answer);
  Told told;
  ReportTo to(told);

  // What the transport hands on: the payload of a datagram it keeps, with the status.
  const bool valid = g_answers && g_size <= static_cast<size_t>(kMpMaxPayload);
  const bool done = valid && g_status != 0;
  const uint8_t* p = g_data;
  auto block = std::make_unique<uint8_t[]>(512);
  auto fs = std::make_unique<uint8_t[]>(480);
  auto info = std::make_unique<uint8_t[]>(510);
  auto clock = std::make_unique<uint8_t[]>(6);
  auto com = std::make_unique<uint8_t[]>(510);
  uint8_t id[64] = {};
  uint8_t count = 0;
  bool ok = false;
  switch (which) {
    case 0:
      ok = read_block(kDevice, 0x12, block.get());
      FUZZ_CHECK(ok == (done && g_size >= 256));
      // Both halves are answered with the same payload.
      if (ok) FUZZ_CHECK(memcmp(block.get(), p, 256) == 0 && memcmp(block.get() + 256, p, 256) == 0);
      break;
    case 1:
      ok = write_block(kDevice, 0x12, block.get());
      FUZZ_CHECK(ok == done);
      break;
    case 2:
      FUZZ_CHECK(erase_block(kDevice, 0x12) == done);
      break;
    case 3:
      ok = read_fs_block(kDevice, 0, 480, fs.get());
      FUZZ_CHECK(ok == (done && g_size == 480));
      if (ok) FUZZ_CHECK(memcmp(fs.get(), p, 480) == 0);
      break;
    case 4:
      FUZZ_CHECK(write_fs_block(kDevice, 0, 480, fs.get()) == done);
      break;
    case 5:
      FUZZ_CHECK(mount_fs(kDevice) == done);
      break;
    case 6:
      ok = get_database_info(kDevice, info.get());
      FUZZ_CHECK(ok == (done && g_size >= 454 && p[0] == 0x9E));
      if (ok) FUZZ_CHECK(memcmp(info.get(), p, g_size) == 0);
      break;
    case 7:
      ok = read_clock(kDevice, clock.get());
      FUZZ_CHECK(ok == (done && g_size >= 6));
      if (ok) FUZZ_CHECK(memcmp(clock.get(), p, 6) == 0);
      break;
    case 8:
      FUZZ_CHECK(write_clock(kDevice, clock.get()) == done);
      break;
    case 9:
      ok = com_receive(kDevice, 1, com.get(), &count);
      FUZZ_CHECK(ok == done);
      if (ok) FUZZ_CHECK(count == static_cast<uint8_t>(g_size) && memcmp(com.get(), p, g_size) == 0);
      break;
    case 10:
      FUZZ_CHECK(com_send(kDevice, 2, 255, com.get()) == done);
      break;
    case 11:
      FUZZ_CHECK(com_flush(kDevice, 3) == done);
      break;
    case 12:
      FUZZ_CHECK(print_test(kDevice) == done);
      break;
    case 13:
      FUZZ_CHECK(disable_devices(kDevice, 0) == done);
      break;
    case 14:
      FUZZ_CHECK(mount_databases(kDevice) == done);
      break;
    case 15:
      FUZZ_CHECK(erase_journal(kDevice) == done);
      break;
    case 16:
      FUZZ_CHECK(clear_ram(kDevice) == done);
      break;
    case 17:
      FUZZ_CHECK(jumper_request(kDevice, 0x07) == valid);  // any reply will do
      break;
    case 18:
      FUZZ_CHECK(force_firmware_update(kDevice) == done);
      break;
    case 19:
      FUZZ_CHECK(buzzer_test(kDevice) == done);
      break;
    case 20:
      FUZZ_CHECK(set_lan_config(id, kDevice, 0x00FFFFFF, kDevice) == done);
      break;
  }
  return 0;
}
