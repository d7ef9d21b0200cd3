// Fuzz target: the transport's datagram checks. It links the mp transport with its own
// endpoint and clock, which play a script read from the input: datagrams from the
// target, from other addresses, too short, oversized, repeats of earlier ones and quiet
// spells, met by a few exchanges and scans in a row. Reply buffers and the device table
// are allocated at exactly their documented sizes, so AddressSanitizer sees any write
// past them; the checks below trap on a broken promise of mp_request or mp_scan.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "link/link_settings.h"
#include "link/mp.h"
#include "platform/net/udp.h"
#include "platform/ui/loop.h"
#include "services/log.h"
#include "services/stop.h"
#include "services/wait.h"
#include "services/text.h"
#include "faces/window/busy_box.h"

namespace {

constexpr uint32_t kTarget = 0x0500007F;  // 127.0.0.5
constexpr int kFd = 7;

const uint8_t* g_in;
size_t g_left;
uint64_t g_now_us;
bool g_abort_at_end;   // the window closes once the script has run out
bool g_aborted;

// The flag only changes while the window is dispatching, as the close handler runs then.
void dispatch() {
  if (g_abort_at_end && !g_left) g_aborted = true;
}
int g_sent;
uint8_t g_last_from_target[600];
int g_last_length;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

uint8_t next_byte() {
  if (!g_left) return 0;
  g_left--;
  return *g_in++;
}

// One step of the script; kUdpNothing once it has run out.
int play(void* buf, size_t size, uint32_t* source) {
  g_now_us += 3;
  if (!g_left) {
    g_now_us += 1000;  // nothing more arrives: time runs on so every wait ends
    return kUdpNothing;
  }
  const uint8_t e = next_byte();
  uint32_t from = kTarget;
  switch (e & 3) {
    case 0:
      g_now_us += (e >> 2) * 200u;
      return kUdpNothing;
    case 2: {
      const uint8_t host = static_cast<uint8_t>(e >> 2);
      from = 0x0000007Fu | static_cast<uint32_t>(host == 5 ? 6 : host) << 24;
      break;
    }
    case 3:
      if (g_last_length < 0) return kUdpNothing;
      if (source) *source = kTarget;
      if (static_cast<size_t>(g_last_length) > size) return kUdpOversized;
      memcpy(buf, g_last_from_target, static_cast<size_t>(g_last_length));
      return g_last_length;
    default:
      break;
  }
  const int length = next_byte() | (next_byte() & 3) << 8;  // up to 1023: past 512 is oversized
  uint8_t bytes[1024];
  for (int i = 0; i < length; ++i) bytes[i] = next_byte();
  if (source) *source = from;
  if (from == kTarget && length <= static_cast<int>(sizeof g_last_from_target)) {
    memcpy(g_last_from_target, bytes, static_cast<size_t>(length));
    g_last_length = length;
  }
  if (static_cast<size_t>(length) > size) return kUdpOversized;
  memcpy(buf, bytes, static_cast<size_t>(length));
  return length;
}

}  // namespace

// The endpoint and the clock, as the platform would give them.
int udp_create() { return kFd; }
void udp_set_options(int) {}
bool udp_bind_any(int, uint16_t) { return true; }
void udp_close(int) {}
bool udp_send(int fd, uint32_t, uint16_t, const void* data, size_t len, const UdpConfinement&) {
  check(fd == kFd && len >= 2 && len <= 512 && static_cast<const uint8_t*>(data)[0] == 0xE7);
  g_sent++;
  return true;
}
int udp_recv(int fd, void* buf, size_t size, uint32_t* source) {
  check(fd == kFd && size == 512);
  return play(buf, size, source);
}
int udp_recv_briefly(int fd, void* buf, size_t size, uint32_t* source) {
  return udp_recv(fd, buf, size, source);
}
void udp_wait_readable_us(int, uint32_t timeout_us) { g_now_us += timeout_us / 4 + 1; }
void udp_yield() {}
uint64_t udp_clock_us() { return g_now_us; }
int net_last_error() { return 0; }
const char* net_error_name(int, char buf[24]) {
  snprintf(buf, 24, "Unknown 0x0000");
  return buf;
}
uint32_t ui_tick_ms() { return static_cast<uint32_t>(g_now_us / 1000); }
void ui_wait_readable(int, uint32_t timeout_ms) {
  dispatch();
  g_now_us += timeout_ms * 250ull + 1;
}
void ui_forget_socket(int) {}

void pump_pending_messages() { dispatch(); }
// The box a long wait puts up: only its text is checked.
bool busy_held() { return false; }
void busy_wait_show(const char* fmt, ...) {
  char text[kBusyLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  check(n >= 0 && n <= kBusyLineMax);
}
void busy_wait_hide() {}
bool abort_requested() { return g_aborted; }
int log_line(const char* fmt, ...) {
  char text[kLogLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  check(n >= 0 && n <= kLogLineMax);
  check(!g_aborted);  // after the flag, not a word more
  return n;
}

// Layout of an input: one byte of flags (bit 7: abort once the script ends; bits 0-5:
// three operations of two bits each: unicast request, broadcast request, scan, or a
// request without out-arguments), then the script.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  link_reset_endpoint();
  link_settings().time_scale = 0.001;  // tries of 2 ms, sweeps of 0.5 ms of the fake clock
  g_in = data + 1;
  g_left = size - 1;
  g_now_us = 1000000;
  g_abort_at_end = data[0] & 0x80;
  g_aborted = false;
  g_last_length = -1;
  for (int op = 0; op < 3 && !g_aborted; ++op) {
    const int which = data[0] >> (2 * op) & 3;
    g_sent = 0;
    if (which == 2) {
      auto table = std::make_unique<DeviceTable>();
      table->count = 4242;
      const bool ok = mp_scan(table.get());
      check(g_sent <= 8);
      if (!ok) {
        check(table->count == 4242);
        continue;
      }
      check(table->count <= static_cast<uint32_t>(kMaxDevices));
      for (uint32_t i = 0; i < table->count; ++i)
        for (uint32_t j = i + 1; j < table->count; ++j)
          check(memcmp(table->rec[i].bytes, table->rec[j].bytes, sizeof table->rec[i].bytes) != 0);
      continue;
    }
    if (which == 3) {
      mp_request(kTarget, 0x4F, nullptr, 0, nullptr);
      check(g_sent <= 3);
      continue;
    }
    auto reply = std::make_unique<uint8_t[]>(kMpMaxPayload);
    uint16_t length = 0xABCD;
    uint32_t source = 0x12345678;
    uint8_t status = 0x5A;
    const uint8_t payload[5] = {0x12, 0, 0, 0, static_cast<uint8_t>(op & 1)};
    const uint32_t target = which == 0 ? kTarget : kBroadcastAddress;
    const bool ok = mp_request(target, 0x43, payload, sizeof payload, reply.get(), &length, &source, &status);
    check(g_sent <= 3);
    if (ok) {
      check(length <= kMpMaxPayload);
      check(target == kBroadcastAddress || source == kTarget);
    } else {
      check(length == 0xABCD && source == 0x12345678 && status == 0x5A);
    }
  }
  return 0;
}
