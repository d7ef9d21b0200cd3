// The console primitives over POSIX: isatty, the window size, a self-pipe that the stop
// signals write to so that a poll wakes at once, and plain reads and writes.
#include "platform/term/term.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::atomic<int> g_stops{0};
int g_pipe[2] = {-1, -1};

void on_stop(int) {
  g_stops.fetch_add(1, std::memory_order_relaxed);
  const int saved = errno;
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    (void)!write(g_pipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

bool term_is_tty(int fd) { return isatty(fd) == 1; }

int term_width(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void term_catch_stops() {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a read waiting for an answer is cut short
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int term_stops() { return g_stops.load(std::memory_order_relaxed); }

void term_wait_readable(int fd, uint32_t timeout_ms) {
  pollfd p[2];
  int n = 0;
  if (fd >= 0) p[n++] = pollfd{fd, POLLIN, 0};
  if (g_pipe[0] >= 0) p[n++] = pollfd{g_pipe[0], POLLIN, 0};
  poll(p, static_cast<nfds_t>(n), timeout_ms > 2147483647u ? 2147483647 : static_cast<int>(timeout_ms));
  // The pipe only wakes the poll; the count is what tells. It is emptied, so that the waits
  // after a signal block again.
  if (g_pipe[0] >= 0) {
    char drain[64];
    while (read(g_pipe[0], drain, sizeof drain) > 0) {
    }
  }
}

bool term_read_line(char* buf, size_t size) {
  size_t n = 0;
  for (;;) {
    char c;
    const ssize_t got = read(0, &c, 1);
    if (got <= 0) {
      buf[n < size ? n : size - 1] = 0;
      return false;
    }
    if (c == '\n') break;
    if (n + 1 < size) buf[n++] = c;
  }
  buf[n] = 0;
  return true;
}

void term_write(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}
