// How often the screen is painted. Controls take every change at once, but while an
// operation runs (the transport pumping the loop between exchanges) a window is painted
// at most once a frame, and the frame it skipped is painted when the frame is due, so the
// last change is always shown, also after the operation has ended.
#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "platform/ui/frames.h"
#include "platform/ui/loop.h"
#include "platform/ui/ui_internal.h"

namespace {

// Painting a window costs a few milliseconds; an exchange with the device a fraction of
// one. Thirty frames a second look live and leave the link nearly all the time.
constexpr uint32_t kFrameMs = 33;
// The loop counts as inside an operation this long after its last pump or wait.
constexpr uint32_t kOperationQuietMs = 100;
// An operation's first frame waits this long: one that ends sooner is painted once, when
// it ends, instead of flashing its busy box for a frame or two. A tenth of a second
// still feels immediate.
constexpr uint32_t kFirstFrameMs = 100;

struct Window {
  QPointer<QWidget> widget;
  bool skipped = false;  // a paint was held back and is owed at the next frame
  int frames = 0;
};

std::vector<Window> g_windows;
std::vector<QPointer<ListView>> g_scrolls;  // lists whose scrolling waits for their frame
std::vector<QPointer<ListModel>> g_rows;     // lists whose new rows wait for a frame
uint32_t g_last_pump = 0;
bool g_pumped = false;
// One frame clock for every window: the main window and the busy box are painted in the
// same frame, not in two.
uint32_t g_last_frame = 0;
bool g_framed = false;      // a frame was painted (g_last_frame is valid)
uint32_t g_operation_start = 0;  // tick the running operation first pumped the loop
bool g_frame_open = false;  // the owed paints of a due frame are being delivered
QPointer<QTimer> g_timer;
bool g_installed = false;
bool g_waiting = false;  // inside ui_wait_readable: the loop blocks, but for the operation

Window& window_of(QWidget* w) {
  for (Window& win : g_windows)
    if (win.widget == w) return win;
  g_windows.erase(std::remove_if(g_windows.begin(), g_windows.end(), [](const Window& x) { return !x.widget; }),
                  g_windows.end());
  g_windows.push_back(Window{w});
  return g_windows.back();
}

// Every list's rows first: one layout of the list a frame instead of one per row. The
// lists' scroll bars are held meanwhile, so that the rows and the scroll to the last of
// them move each bar once, and only when it would look different.
void scroll_lists_of(QWidget* window) {
  std::vector<QPointer<ListModel>> rows;
  rows.swap(g_rows);
  std::vector<QPointer<ListView>> held;
  auto hold = [&held](ListView* view) {
    if (!view || std::find(held.begin(), held.end(), view) != held.end()) return;
    view->hold_scroll_bars(true);
    held.push_back(view);
  };
  for (auto& m : rows)
    if (m) hold(dynamic_cast<ListView*>(m->QObject::parent()));
  for (auto& v : g_scrolls)
    if (v && (!window || v->window() == window)) hold(v.data());
  for (auto& m : rows)
    if (m) m->announce();
  for (auto& v : g_scrolls) {
    if (!v || (window && v->window() != window)) continue;
    ListView* view = v.data();
    v = nullptr;
    if (view->scroll_row >= 0 && view->scroll_row < view->model_->rowCount())
      view->scrollTo(view->model_->index(view->scroll_row, 0));
    view->scroll_row = -1;
  }
  g_scrolls.erase(std::remove(g_scrolls.begin(), g_scrolls.end(), nullptr), g_scrolls.end());
  for (auto& v : held)
    if (v) v->hold_scroll_bars(false);
}

void paint_owed_frames();

void arm_timer(uint32_t ms) {
  if (!g_timer) {
    g_timer = new QTimer(QCoreApplication::instance());
    g_timer->setSingleShot(true);
    g_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(g_timer, &QTimer::timeout, paint_owed_frames);
  }
  if (!g_timer->isActive() || static_cast<uint32_t>(g_timer->remainingTime()) > ms) g_timer->start(static_cast<int>(ms));
}

// The frame is due: every window whose paint was held back is painted now, together.
void paint_owed_frames() {
  g_frame_open = true;
  for (size_t i = 0; i < g_windows.size(); ++i) {
    if (!g_windows[i].widget || !g_windows[i].skipped) continue;
    g_windows[i].skipped = false;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(g_windows[i].widget, &request);
  }
  g_frame_open = false;
}

// Qt paints a window when it receives UpdateRequest (posted by update(), sent at once by
// repaint()); holding that event back is all it takes to skip a frame.
class FramePacer : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::UpdateRequest || !obj->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(obj);
    if (!w->isWindow()) return false;
    Window& win = window_of(w);
    const uint32_t now = ui_tick_ms();
    if (!g_frame_open && frames_operation_running() && g_framed) {
      // Milliseconds until span has passed since `since`.
      auto left = [now](uint32_t since, uint32_t span) { return now - since < span ? span - (now - since) : 0u; };
      const uint32_t wait = std::max(left(g_last_frame, kFrameMs), left(g_operation_start, kFirstFrameMs));
      if (wait > 0) {
        win.skipped = true;
        arm_timer(wait);
        return true;
      }
    }
    g_last_frame = now;
    g_framed = true;
    win.skipped = false;
    win.frames++;
    scroll_lists_of(w);
    return false;
  }
};

// The loop is about to sleep and no operation waits in it: whatever ran has ended, and
// its last frame is painted now rather than when the frame clock comes round.
void operation_ended() {
  if (g_waiting || !g_pumped) return;
  g_pumped = false;
  frames_flush();
}

}  // namespace

void frames_install() {
  if (g_installed || !QCoreApplication::instance()) return;
  g_installed = true;
  QCoreApplication::instance()->installEventFilter(new FramePacer(QCoreApplication::instance()));
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
    QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, operation_ended);
}

void frames_waiting(bool waiting) { g_waiting = waiting; }

void frames_note_pump() {
  g_last_pump = ui_tick_ms();
  if (!g_pumped) {
    // An operation starts: its first frame comes kFirstFrameMs from now, so one that
    // ends sooner is painted once, when it ends.
    g_operation_start = g_last_frame = g_last_pump;
    g_framed = true;
  }
  g_pumped = true;
}

bool frames_operation_running() { return g_pumped && ui_tick_ms() - g_last_pump < kOperationQuietMs; }

void frames_scroll_later(ListView* view, int row) {
  view->scroll_row = row;
  if (std::find(g_scrolls.begin(), g_scrolls.end(), view) == g_scrolls.end()) g_scrolls.push_back(view);
  view->viewport()->update();  // the frame that scrolls it
}

void frames_announce_later(ListModel* model) {
  if (std::find(g_rows.begin(), g_rows.end(), model) == g_rows.end()) g_rows.push_back(model);
  if (auto* view = qobject_cast<QAbstractItemView*>(model->QObject::parent())) view->viewport()->update();
}

void frames_flush() {
  scroll_lists_of(nullptr);
  paint_owed_frames();
}

int ui_frames_painted(Dialog* dlg) {
  QWidget* w = dlg && dlg->widget ? dlg->widget->window() : nullptr;
  for (const Window& win : g_windows)
    if (win.widget == w) return win.frames;
  return 0;
}

bool ui_screen_shows_latest(Dialog* dlg) {
  if (!dlg || !dlg->widget || !dlg->widget->isVisible()) return false;
  QWidget* w = dlg->widget->window();
  QScreen* screen = w->screen();
  if (!screen || !w->windowHandle()) return false;
  QImage shown = screen->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  QImage latest = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  return !shown.isNull() && shown == latest;
}
