// The message loop primitives: pumping, blocking waits on a socket or an event,
// and the tick counter, all on the one user-interface thread.
#include "platform/ui/loop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <map>

#include "platform/ui/frames.h"
#include "platform/ui/ui.h"

namespace {

// One notifier per socket, disabled between waits so a queued datagram does not
// keep waking the loop while nobody is reading.
// Both belong to the application object, so they go with it at exit.
std::map<int, QPointer<QSocketNotifier>> g_notifiers;
QPointer<QTimer> g_deadline;

}  // namespace

void ui_pump() {
  if (!QCoreApplication::instance()) return;
  frames_note_pump();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ui_wait_readable(int fd, uint32_t timeout_ms) {
  if (!QCoreApplication::instance()) return;
  QPointer<QSocketNotifier>& n = g_notifiers[fd];
  if (!n) n = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, QCoreApplication::instance());
  if (!g_deadline) {
    g_deadline = new QTimer(QCoreApplication::instance());
    g_deadline->setSingleShot(true);
    g_deadline->setTimerType(Qt::PreciseTimer);
  }
  n->setEnabled(true);
  g_deadline->start(static_cast<int>(timeout_ms));
  frames_note_pump();
  // Returns once something was dispatched: the notifier, the deadline or any user event.
  frames_waiting(true);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  frames_waiting(false);
  g_deadline->stop();
  n->setEnabled(false);
}

void ui_forget_socket(int fd) {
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
  if (g_default_handler) g_default_handler(type, context, message);
}

}  // namespace

int ui_main(int argc, char** argv, int (*body)()) {
  g_default_handler = qInstallMessageHandler(quiet_handler);
  QApplication app(argc, argv);
  frames_install();
  return body();
}

const char* ui_platform_name() {
  static QByteArray name;
  name = QGuiApplication::platformName().toUtf8();
  return name.constData();
}
