// The message loop primitives: pumping, blocking waits on a socket or an event,
// and the tick counter, all on the one user-interface thread.
#include "platform/ui/loop.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>

#include "platform/ui/frames.h"
#include "platform/ui/ui.h"

namespace {

// One notifier per socket, disabled between waits so a queued datagram does not
// keep waking the loop while nobody is reading.
// Both belong to the application object, so they go with it at exit.
std::map<int, QPointer<QSocketNotifier>> g_notifiers;
QPointer<QTimer> g_deadline;

// A wait through the loop costs more than an exchange with the device: the notifier goes on
// and off (each time waking the loop through its own pipe), the deadline timer is set, and
// the loop polls every source it has. While a socket's replies come within a brief wait, as
// they do all through a backup, its waits watch the socket alone, kBriefWaitUs at most, and
// the loop is dispatched, without waiting in it, once kDispatchEveryUs has passed: user input
// and the frame clock wait that long at most, far below what a person notices. A brief wait
// that ends without a reply hands the socket's next wait back to the loop, which costs no CPU
// however long the device takes.
constexpr uint64_t kBriefWaitUs = 2000;
constexpr uint64_t kDispatchEveryUs = 2000;
// A blocking socket with a receive timeout of its own (one timer tick of the kernel, as the
// transport sets it) is watched by a receive that peeks: it waits on the kernel's tick timer,
// where a poll with a timeout arms and cancels a high-resolution one each time, which on a
// virtual machine costs about as much as the exchange itself. Such a wait may end up to that
// tick after the brief wait would have; it is taken only when the caller's wait has
// kBriefWaitUs left, and only while replies keep coming.
constexpr uint64_t kPeekTimeoutLimitUs = 10000;
uint64_t g_dispatched_us = 0;  // when the loop last dispatched, for a pump or a wait
int g_lively_fd = -1;          // the socket whose last wait was answered in a brief one
bool g_lively_peeks = false;   // its brief waits peek (it blocks, with a short receive timeout)
void (*g_output_flush)() = nullptr;

uint64_t clock_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// Waits up to timeout_us for fd alone; true once it is readable.
bool socket_readable_within(int fd, uint64_t timeout_us) {
  pollfd p{fd, POLLIN, 0};
  timespec t{static_cast<time_t>(timeout_us / 1000000), static_cast<long>(timeout_us % 1000000) * 1000};
  return ppoll(&p, 1, &t, nullptr) > 0;
}

// Waits for a datagram on fd for as long as its own receive timeout; true once one is there
// (it stays queued for the caller) or the receive failed for another reason, which the
// caller's own receive then meets.
bool socket_peeks_readable(int fd) {
  char byte;
  if (recv(fd, &byte, 1, MSG_PEEK | MSG_TRUNC) >= 0) return true;
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

// Whether fd blocks and gives up a receive by itself within kPeekTimeoutLimitUs.
bool socket_times_out_briefly(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return false;
  timeval t{};
  socklen_t length = sizeof t;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, &length) != 0) return false;
  const uint64_t us = static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec);
  return us > 0 && us <= kPeekTimeoutLimitUs;
}

}  // namespace

void ui_pump() {
  if (!QCoreApplication::instance()) return;
  frames_note_pump();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  g_dispatched_us = clock_us();
}

void ui_wait_readable(int fd, uint32_t timeout_ms) {
  if (!QCoreApplication::instance()) return;
  frames_note_pump();
  if (fd == g_lively_fd) {
    if (clock_us() - g_dispatched_us >= kDispatchEveryUs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      g_dispatched_us = clock_us();
    }
    // The caller looks at the socket and its deadline again either way.
    const uint64_t asked = 1000ull * timeout_ms;
    const bool readable = g_lively_peeks && asked >= kBriefWaitUs
                              ? socket_peeks_readable(fd)
                              : socket_readable_within(fd, asked < kBriefWaitUs ? asked : kBriefWaitUs);
    if (!readable) g_lively_fd = -1;
    return;
  }
  QPointer<QSocketNotifier>& n = g_notifiers[fd];
  if (!n) n = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, QCoreApplication::instance());
  if (!g_deadline) {
    g_deadline = new QTimer(QCoreApplication::instance());
    g_deadline->setSingleShot(true);
    g_deadline->setTimerType(Qt::PreciseTimer);
  }
  n->setEnabled(true);
  g_deadline->start(static_cast<int>(timeout_ms));
  // Returns once something was dispatched: the notifier, the deadline or any user event.
  frames_waiting(true);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  frames_waiting(false);
  g_deadline->stop();
  n->setEnabled(false);
  g_dispatched_us = clock_us();
  if (fd != g_lively_fd && socket_readable_within(fd, 0)) {
    g_lively_fd = fd;
    g_lively_peeks = socket_times_out_briefly(fd);
  }
}

void ui_forget_socket(int fd) {
  if (fd == g_lively_fd) g_lively_fd = -1;
  auto it = g_notifiers.find(fd);
  if (it == g_notifiers.end()) return;
  delete it->second.data();
  g_notifiers.erase(it);
}

uint32_t ui_tick_ms() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void ui_call_after(int ms, void (*fn)()) {
  if (QCoreApplication::instance() && fn) QTimer::singleShot(ms, QCoreApplication::instance(), fn);
}

void ui_run_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

namespace {

// Notices of the toolkit about its own set-up that nobody running the program can act on:
// the runtime folder it falls back from, and the offscreen platform's missing window raise.
// Everything else still reaches stderr.
QtMessageHandler g_default_handler = nullptr;

void quiet_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg || type == QtInfoMsg || type == QtDebugMsg) {
    if (message.contains(QLatin1String("XDG_RUNTIME_DIR not set")) ||
        message.contains(QLatin1String("does not support raise()")))
      return;
  }
  if (g_output_flush) g_output_flush();
  if (g_default_handler) g_default_handler(type, context, message);
}

}  // namespace

void ui_set_output_flush(void (*fn)()) { g_output_flush = fn; }

int ui_main(int argc, char** argv, int (*body)()) {
  g_default_handler = qInstallMessageHandler(quiet_handler);
  QApplication app(argc, argv);
  frames_install();
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
    QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, [] {
      if (g_output_flush) g_output_flush();
    });
  return body();
}

const char* ui_platform_name() {
  static QByteArray name;
  name = QGuiApplication::platformName().toUtf8();
  return name.constData();
}
