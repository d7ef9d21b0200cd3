// The mp transport: owns the program's one UDP endpoint, its send and receive
// buffers, the request/reply exchange with its tries and the broadcast scan.
#include "link/mp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/link_settings.h"
#include "platform/net/udp.h"
#include "platform/ui/loop.h"
#include "services/feedback.h"

namespace {

constexpr uint8_t kRequestMarker = 0xE7;
constexpr uint8_t kReplyMarker = '~';
constexpr uint8_t kScanCommand = 0x3C;
constexpr int kTries = 3;
constexpr uint32_t kTryMs = 2000;
constexpr int kSweeps = 8;
constexpr uint32_t kSweepMs = 500;
constexpr int kBufferSize = 512;                 // send and receive buffers, one datagram each
constexpr int kRecordSize = sizeof(DeviceRecord);
constexpr int kScanReplyMin = 2 + kRecordSize;   // marker, status, record
// A flood of stale datagrams must not hold up an exchange forever; whatever is left
// after this many is treated like any other late reply.
constexpr int kDrainLimit = 1024;

static_assert(kRecordSize == 74, "a device record is 74 bytes on the wire");

LinkSettings g_settings;
int g_endpoint = kUdpNoSocket;
uint8_t g_send[kBufferSize];
uint8_t g_recv[kBufferSize];

bool endpoint_ready() {
  if (g_endpoint != kUdpNoSocket) return true;
  int fd = udp_create();
  if (fd == kUdpNoSocket) {
    mp_error_line("socket()");
    return false;
  }
  udp_set_options(fd);
  if (!udp_bind_any(fd, g_settings.local_port)) {
    mp_error_line("bind()");
    udp_close(fd);
    return false;
  }
  g_endpoint = fd;
  return true;
}

uint32_t scaled_ms(uint32_t ms) {
  double v = ms * g_settings.time_scale;
  if (!(v >= 1.0)) return 1;  // also catches NaN: a wait always gets one pass at least
  if (v >= 2147483647.0) return 2147483647u;  // the loop's timers count in a signed int
  return static_cast<uint32_t>(v + 0.5);
}

// Send failures are deliberately ignored by both callers: the try then simply times out.
void send_datagram(uint32_t target, size_t length) {
  const uint32_t to = target == kBroadcastAddress ? g_settings.broadcast : target;
  UdpConfinement confinement;
  confinement.confine = g_settings.confine_to_loopback;
  confinement.on_blocked = g_settings.on_blocked;
  udp_send(g_endpoint, to, g_settings.device_port, g_send, length, confinement);
}

// There is no request identifier, so a reply that missed its own exchange would be
// taken as the answer to the next one; every new exchange starts from an empty queue.
void drain_stale() {
  for (int i = 0; i < kDrainLimit; ++i)
    if (udp_recv(g_endpoint, g_recv, sizeof g_recv, nullptr) == kUdpNothing) return;
}

enum class Poll { datagram, timeout, aborted, error };

// A reply usually arrives within a fraction of a millisecond, and a backup makes
// thousands of exchanges back to back, so the cost around each one counts. The first
// receive of a wait waits on the socket alone for a moment (udp_recv_briefly); only the
// rest of the wait goes to the message loop, whose wake-up costs more than an exchange.
// Likewise the window is pumped when it has not been for kPumpIntervalMs rather than on
// every pass. Either way user input waits a few milliseconds at most, far below what a
// person notices.
constexpr uint32_t kPumpIntervalMs = 2;
uint32_t g_last_dispatch;  // tick of the transport's last pump or message-loop wait

// One wait of span ms from start. Each pass pumps the window (when due) and reads the
// abort flag before anything else, so an abort is never followed by another transport
// line; it sleeps until the socket is readable: briefly on the socket, then in the
// message loop, which also wakes for user events.
Poll wait_datagram(uint32_t start, uint32_t span, int* length, uint32_t* source) {
  bool waited_on_socket = false;
  for (;;) {
    if (ui_tick_ms() - g_last_dispatch >= kPumpIntervalMs) {
      pump_pending_messages();
      g_last_dispatch = ui_tick_ms();
    }
    if (abort_requested()) return Poll::aborted;
    int n = waited_on_socket ? udp_recv(g_endpoint, g_recv, sizeof g_recv, source)
                             : udp_recv_briefly(g_endpoint, g_recv, sizeof g_recv, source);
    waited_on_socket = true;
    if (n == kUdpError) return Poll::error;
    if (n != kUdpNothing) {
      *length = n;
      return Poll::datagram;
    }
    uint32_t elapsed = ui_tick_ms() - start;
    if (elapsed >= span) return Poll::timeout;
    ui_wait_readable(g_endpoint, span - elapsed);
    g_last_dispatch = ui_tick_ms();
  }
}

}  // namespace

LinkSettings& link_settings() { return g_settings; }

void link_reset_endpoint() {
  if (g_endpoint == kUdpNoSocket) return;
  ui_forget_socket(g_endpoint);  // the loop must not keep watching a closed descriptor
  udp_close(g_endpoint);
  g_endpoint = kUdpNoSocket;
}

const char* ipv4_text(uint32_t address, char buf[16]) {
  uint8_t b[4];
  memcpy(b, &address, 4);
  snprintf(buf, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

void mp_error_line(const char* fmt, ...) {
  char operation[256];
  va_list args;
  va_start(args, fmt);
  vsnprintf(operation, sizeof operation, fmt, args);
  va_end(args);
  char unknown[24];
  log_line("%s failed: %s", operation, net_error_name(net_last_error(), unknown));
}

bool mp_request(uint32_t target, uint8_t command, const void* payload, uint16_t length,
                void* reply, uint16_t* reply_length, uint32_t* source, uint8_t* status) {
  // Formatted only when a line is written, which most exchanges never do.
  char ip[16] = "";
  auto address = [&]() -> const char* { return ip[0] ? ip : ipv4_text(target, ip); };
  if (length > kMpMaxPayload) {
    log_line("mp_request(%s): failed, payload too long", address());
    return false;
  }
  if (!endpoint_ready()) {
    log_line("mp_request(%s): failed, cant init proto", address());
    return false;
  }
  drain_stale();

  g_send[0] = kRequestMarker;
  g_send[1] = command;
  if (payload && length) memcpy(g_send + 2, payload, length);
  const bool broadcast = target == kBroadcastAddress;
  const uint32_t span = scaled_ms(kTryMs);

  for (int attempt = 1; attempt <= kTries; ++attempt) {
    send_datagram(target, length + 2u);
    const uint32_t start = ui_tick_ms();
    bool try_over = false;
    while (!try_over) {
      int n = 0;
      uint32_t from = 0;
      switch (wait_datagram(start, span, &n, &from)) {
        case Poll::aborted:
          return false;
        case Poll::error:
          mp_error_line("recv()");
          return false;
        case Poll::timeout:
          try_over = true;
          break;
        case Poll::datagram:
          if (n < 2) {
            log_line("mp_request(%s): small response length", address());
            try_over = true;
          } else if (g_recv[0] != kReplyMarker) {
            log_line("mp_request(%s): response id not 'reply'", address());
            try_over = true;
          } else if (!broadcast && from != target) {
            log_line("mp_request(%s): response ip invalid", address());
          } else {
            if (reply && n > 2) memcpy(reply, g_recv + 2, n - 2);
            if (reply_length) *reply_length = static_cast<uint16_t>(n - 2);
            if (source) *source = from;
            if (status) *status = g_recv[1];
            return true;
          }
          break;
      }
    }
    if (attempt < kTries) log_line("mp_request(%s): timeout, retying", address());
  }
  log_line("mp_request(%s): failed, out of retries", address());
  return false;
}

bool mp_scan(DeviceTable* table) {
  if (!endpoint_ready()) {
    log_line("mp_scan: failed, cant init proto");
    return false;
  }
  drain_stale();

  uint32_t count = 0;
  bool full_logged = false;
  const uint32_t span = scaled_ms(kSweepMs);
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    g_send[0] = kRequestMarker;
    g_send[1] = kScanCommand;
    send_datagram(kBroadcastAddress, 2);
    const uint32_t start = ui_tick_ms();
    for (;;) {
      memset(g_recv, 0, sizeof g_recv);
      int n = 0;
      uint32_t from = 0;
      Poll result = wait_datagram(start, span, &n, &from);
      if (result == Poll::aborted) return false;
      if (result == Poll::error) {
        mp_error_line("recv()");
        return false;
      }
      if (result == Poll::timeout) break;
      if (n < kScanReplyMin) {
        log_line("mp_scan: small response length");
        continue;
      }
      if (g_recv[0] != kReplyMarker) {
        log_line("mp_scan: response id not 'reply'");
        continue;
      }
      const uint8_t* record = g_recv + 2;
      bool known = false;
      for (uint32_t i = 0; i < count && !known; ++i)
        known = memcmp(table->rec[i].bytes, record, kRecordSize) == 0;
      if (known) continue;
      if (count < static_cast<uint32_t>(kMaxDevices)) {
        memcpy(table->rec[count].bytes, record, kRecordSize);
        ++count;
      } else if (!full_logged) {
        // Told once per scan: without room to remember them, further answers cannot
        // be told apart from repeats, so no number of them could be given.
        log_line("mp_scan: device table full, further devices ignored");
        full_logged = true;
      }
    }
  }
  table->count = count;
  log_line("mp_scan: %lu devices responded", static_cast<unsigned long>(count));
  return true;
}
