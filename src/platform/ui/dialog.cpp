// Dialogs: a template becomes a Qt window of fixed size in dialog units, run modally,
// as a child page in a frame or as a modeless panel; their timers and the events Qt
// gives the window itself (paint, move, close, keys).
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <qdrawutil.h>

#include "platform/ui/automation.h"
#include "platform/ui/dialog_widget.h"
#include "platform/ui/frames.h"
#include "platform/ui/ui_internal.h"

namespace {

std::vector<Dialog*> g_dialogs;      // every dialog alive
std::vector<Dialog*> g_modal_stack;  // modal runs, outermost first

class DlgWidget : public QDialog {
 public:
  Dialog* dlg = nullptr;
  using QDialog::QDialog;

 private:
  bool placed_ = false;

 protected:
  void paintEvent(QPaintEvent* e) override {
    QDialog::paintEvent(e);
    if (dlg && dlg->tpl && (dlg->tpl->style & kDlgPopupFrame)) {  // the dialog frame of a panel
      QPainter p(this);
      qDrawWinPanel(&p, rect(), palette(), false);
    }
    send_event(dlg, EventType::paint);
  }
  void moveEvent(QMoveEvent* e) override {
    QDialog::moveEvent(e);
    // Only moves of the window system count, and not the placement it makes when the
    // window first appears (the position the program gave it is already centred).
    if (!e->spontaneous() || e->pos() == e->oldPos()) return;
    if (!placed_) {
      placed_ = true;
      return;
    }
    if (dlg && dlg->top_level) send_event(dlg, EventType::move);
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();  // the dialog procedure decides whether the window goes
    send_event(dlg, EventType::close);
  }
  void keyPressEvent(QKeyEvent* e) override {
    // Escape means the Cancel button (id 2) where there is one; Enter does nothing by itself.
    if (e->key() == Qt::Key_Escape) {
      if (ctl_exists(dlg, 2) && ui_control_usable(dlg, 2)) send_event(dlg, EventType::command, 2);
      e->accept();
      return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      e->accept();
      return;
    }
    QDialog::keyPressEvent(e);
  }
};

// The units of each template font measured so far: measuring shapes a line of text, and
// the busy box and every box or page made from a template would measure the same font again.
struct FontUnits {
  QString font;  // QFont::key()
  int x, y;
};
std::vector<FontUnits> g_units;

// Dialog base units from the template font, the way the templates were laid out.
void compute_units(Dialog* d) {
  const QString key = d->font.key();
  for (const FontUnits& u : g_units) {
    if (u.font != key) continue;
    d->unit_x = u.x;
    d->unit_y = u.y;
    return;
  }
  QFontMetrics fm(d->font);
  int avg = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  d->unit_x = (avg / 26 + 1) / 2;
  d->unit_y = fm.height();
  if (d->unit_x < 1) d->unit_x = 1;
  if (d->unit_y < 1) d->unit_y = 1;
  g_units.push_back({key, d->unit_x, d->unit_y});
}

Dialog* make_dialog(const DialogTemplate& tpl, QWidget* parent, DialogProc proc, bool top_level) {
  frames_install();
  auto* d = new Dialog;
  d->tpl = &tpl;
  d->proc = proc;
  d->top_level = top_level;
  d->font = template_font(tpl.font, (tpl.font_size * 96 + 36) / 72, 400);
  compute_units(d);
  auto* w = new DlgWidget(parent);
  w->dlg = d;
  d->widget = w;
  w->setFont(d->font);
  w->setFixedSize(mul_div(tpl.w, d->unit_x, 4), mul_div(tpl.h, d->unit_y, 8));
  if (tpl.title) w->setWindowTitle(QString::fromUtf8(tpl.title));
  g_dialogs.push_back(d);
  build_controls(d);
  return d;
}

void destroy_dialog(Dialog* d) {
  g_dialogs.erase(std::remove(g_dialogs.begin(), g_dialogs.end(), d), g_dialogs.end());
  // Child dialogs die with their Qt parents; forget them too.
  for (auto it = g_dialogs.begin(); it != g_dialogs.end();) {
    if (d->widget->isAncestorOf((*it)->widget)) {
      delete *it;
      it = g_dialogs.erase(it);
    } else {
      ++it;
    }
  }
  d->proc = nullptr;
  delete d->widget;
  delete d;
}

void centre(QWidget* w, QWidget* over) {
  QRect area = over ? over->frameGeometry() : (w->screen() ? w->screen()->availableGeometry() : QRect());
  if (area.isEmpty()) return;
  QSize s = w->frameGeometry().size();
  w->move(area.center() - QPoint(s.width() / 2, s.height() / 2));
}

}  // namespace

void send_event(Dialog* d, EventType type, int id, int row, uint32_t state, uint32_t changed, int code) {
  if (!d || !d->proc) return;
  Event ev{type, id, row, state, changed, code};
  d->proc(d, ev);
}

Ctl* find_ctl(Dialog* d, int id) {
  if (!d) return nullptr;
  for (auto& c : d->ctls)
    if (c.id == id && id != kNoId) return &c;
  return nullptr;
}


int dialog_run_modal(const DialogTemplate& tpl, Dialog* owner, DialogProc proc) {
  Dialog* d = make_dialog(tpl, owner ? owner->widget : nullptr, proc, true);
  QDialog* w = d->widget;
  Qt::WindowFlags f = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
  if (tpl.style & kDlgCaption) f |= Qt::WindowMinimizeButtonHint;
  w->setWindowFlags(f);
  if (owner) w->setWindowModality(Qt::WindowModal);
  centre(w, owner ? owner->widget : nullptr);
  g_modal_stack.push_back(d);
  send_event(d, EventType::init);
  int result = 0;
  if (!d->ending) {
    w->show();
    QEventLoop loop;
    d->loop = &loop;
    if (automation() && automation()->modal_started)
      QTimer::singleShot(0, w, [d] {
        if (!d->ending && automation() && automation()->modal_started) automation()->modal_started(d);
      });
    if (!d->ending) loop.exec();
    d->loop = nullptr;
  }
  result = d->result;
  g_modal_stack.erase(std::remove(g_modal_stack.begin(), g_modal_stack.end(), d), g_modal_stack.end());
  destroy_dialog(d);
  return result;
}

void dialog_end(Dialog* d, int result) {
  if (!d) return;
  d->result = result;
  d->ending = true;
  d->widget->hide();
  if (d->loop) d->loop->exit(result);
}

bool dialog_ended(Dialog* d) { return !d || d->ending; }

Dialog* dialog_create_child(const DialogTemplate& tpl, Dialog* parent, int frame_id, DialogProc proc) {
  Ctl* frame = find_ctl(parent, frame_id);
  if (!frame) return nullptr;
  Dialog* d = make_dialog(tpl, frame->widget, proc, false);
  d->widget->setWindowFlags(Qt::Widget);
  d->widget->move(0, 0);
  send_event(d, EventType::init);
  return d;
}

Dialog* dialog_create_modeless(const DialogTemplate& tpl, Dialog* owner, DialogProc proc) {
  Dialog* d = make_dialog(tpl, owner ? owner->widget : nullptr, proc, true);
  d->top_level = false;  // it is never moved by the user
  // A panel over its owner is a child of the owner's window, raised above the rest. As a
  // window of its own, shown while the owner runs modally, the X server was never given its
  // pixels (seen on Xvfb: a black rectangle for the whole operation).
  if (owner) {
    d->widget->setWindowFlags(Qt::Widget);
  } else {
    d->widget->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    d->widget->setAttribute(Qt::WA_ShowWithoutActivating);
  }
  d->widget->hide();
  send_event(d, EventType::init);
  return d;
}

const DialogTemplate* dialog_template(Dialog* d) { return d ? d->tpl : nullptr; }

void dialog_show(Dialog* d, bool visible) {
  if (!d) return;
  QWidget* w = d->widget;
  if (visible && !d->top_level) {
    if (w->isWindow()) {
      centre(w, w->parentWidget());
    } else if (w->parentWidget() && w->parentWidget()->isWindow()) {  // a panel over its owner
      QWidget* owner = w->parentWidget();
      w->move((owner->width() - w->width()) / 2, (owner->height() - w->height()) / 2);
      w->raise();
    }
  }
  w->setVisible(visible);
}

bool dialog_visible(Dialog* d) { return d && d->widget->isVisible(); }

void dialog_repaint(Dialog* d) {
  if (d && d->widget->isVisible()) d->widget->repaint();
}


void dialog_set_timer(Dialog* d, int id, int ms) {
  if (!d) return;
  QTimer*& t = d->timers[id];
  if (!t) {
    t = new QTimer(d->widget);
    QObject::connect(t, &QTimer::timeout, [d, id] { send_event(d, EventType::timer, id); });
  }
  t->start(ms);
}

void dialog_kill_timer(Dialog* d, int id) {
  if (!d) return;
  auto it = d->timers.find(id);
  if (it != d->timers.end() && it->second) it->second->stop();
}

Dialog* ui_modal_top() { return g_modal_stack.empty() ? nullptr : g_modal_stack.back(); }

Dialog* ui_visible_child(Dialog* d, int frame_id) {
  Ctl* frame = find_ctl(d, frame_id);
  if (!frame) return nullptr;
  for (Dialog* c : g_dialogs)
    if (c->widget->parentWidget() == frame->widget && !c->widget->isHidden()) return c;
  return nullptr;
}

QWidget* ui_dialog_widget(Dialog* d) { return d ? d->widget : nullptr; }
