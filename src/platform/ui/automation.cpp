// The automation seam: the installed observers and answerers, what a person's hands
// do to controls (for the driver and the page tests), and the dump and shot of a dialog.
#include "platform/ui/automation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>

#include "platform/ui/frames.h"
#include "platform/ui/ui_internal.h"

namespace {

const AutomationSeam* g_seam = nullptr;

const char* kind_name(CtlKind k) {
  switch (k) {
    case CtlKind::button: return "button";
    case CtlKind::check: return "check";
    case CtlKind::radio: return "radio";
    case CtlKind::edit: return "edit";
    case CtlKind::text: return "static";
    case CtlKind::group: return "group";
    case CtlKind::list: return "list";
    case CtlKind::combo: return "combo";
    case CtlKind::progress: return "progress";
  }
  return "static";
}

using DumpLine = void (*)(const char*, void*);

void dump_rows(Dialog* d, const Ctl& c, DumpLine line, void* ctx) {
  for (auto& col : c.model->columns) line(("col: " + col.title.toStdString()).c_str(), ctx);
  for (size_t r = 0; r < c.model->rows.size(); ++r) {
    std::string row = "row " + std::to_string(r) + ": ";
    for (size_t k = 0; k < c.model->columns.size(); ++k) {
      if (k) row += '\t';
      if (k < c.model->rows[r].size()) row += c.model->rows[r][k];
    }
    line(row.c_str(), ctx);
  }
  line(("sel: " + std::to_string(list_selected(d, c.id))).c_str(), ctx);
}

void dump_items(const Ctl& c, DumpLine line, void* ctx) {
  auto* cb = static_cast<QComboBox*>(c.widget);
  for (int i = 0; i < cb->count(); ++i)
    line(("item " + std::to_string(i) + ": " + cb->itemText(i).toStdString()).c_str(), ctx);
  line(("sel: " + std::to_string(cb->currentIndex())).c_str(), ctx);
}

}  // namespace

void automation_install(const AutomationSeam* seam) { g_seam = seam; }
const AutomationSeam* automation() { return g_seam; }

// ---- the user's hands ----

bool ui_control_usable(Dialog* d, int id) {
  Ctl* c = find_ctl(d, id);
  // As a person sees it: enabled, and shown together with every window that holds it.
  return c && c->widget->isEnabled() && c->widget->isVisible();
}

bool ui_user_click(Dialog* d, int id) {
  if (!ui_control_usable(d, id)) return false;
  auto* b = qobject_cast<QAbstractButton*>(find_ctl(d, id)->widget);
  if (!b) return false;
  b->click();  // toggles a check box, checks a radio button, then emits clicked
  return true;
}

bool ui_user_point_at(Dialog* d, int id) {
  Ctl* c = find_ctl(d, id);
  if (!c || !c->widget->isVisible()) return false;
  QCursor::setPos(c->widget->mapToGlobal(c->widget->rect().center()));
  return true;
}

bool ui_user_list_click(Dialog* d, int id, int row) {
  ListView* v = list_view_of(d, id);
  if (!v || !ui_control_usable(d, id)) return false;
  v->model_->announce();  // a person clicks what is on screen, and the frame that shows it is due
  if (row >= v->model_->rowCount()) row = -1;
  if (row >= 0)
    v->selectionModel()->setCurrentIndex(v->model_->index(row, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  send_event(d, EventType::list_click, id, row);
  return true;
}

bool ui_user_list_focus(Dialog* d, int id, int row) {
  ListView* v = list_view_of(d, id);
  if (!v || !ui_control_usable(d, id)) return false;
  v->model_->announce();
  if (row < 0 || row >= v->model_->rowCount()) return false;
  v->setFocus();
  v->selectionModel()->setCurrentIndex(v->model_->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  return true;
}

// The mouse itself, on the row's middle: the list handles the presses and releases as it
// handles a person's, and tells the dialog what it makes of them.
bool ui_user_list_double_click(Dialog* d, int id, int row) {
  ListView* v = list_view_of(d, id);
  if (!v || !ui_control_usable(d, id)) return false;
  v->model_->announce();
  if (row < 0 || row >= v->model_->rowCount()) return false;
  const QModelIndex index = v->model_->index(row, 0);
  v->scrollTo(index);
  const QPoint at = v->visualRect(index).center();
  QPointer<QWidget> port(v->viewport());
  const QEvent::Type steps[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                QEvent::MouseButtonRelease};
  for (QEvent::Type type : steps) {
    // A handler of the first click may have taken the list away (a page that starts a run).
    if (!port || !ui_control_usable(d, id)) break;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, port->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(port, &e);
  }
  return true;
}

bool ui_user_type(Dialog* d, int id, const char* text) {
  if (!ui_control_usable(d, id)) return false;
  QWidget* w = find_ctl(d, id)->widget;
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    if (e->isReadOnly()) return false;
    e->setText(QString::fromUtf8(text));  // the character limit applies as it would to typing
    return true;
  }
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
    if (p->isReadOnly()) return false;
    p->setPlainText(QString::fromUtf8(text));
    return true;
  }
  return false;
}

bool ui_user_choose(Dialog* d, int id, int index) {
  if (!ui_control_usable(d, id)) return false;
  Ctl* c = find_ctl(d, id);
  if (c->kind != CtlKind::combo) return false;
  auto* cb = static_cast<QComboBox*>(c->widget);
  if (index < 0 || index >= cb->count()) return false;
  cb->setCurrentIndex(index);
  emit cb->activated(index);
  return true;
}

bool ui_user_key(Dialog* d, int id, UserKey key) {
  if (!ui_control_usable(d, id)) return false;
  QWidget* w = find_ctl(d, id)->widget;
  if (w->focusPolicy() == Qt::NoFocus) return false;
  w->setFocus(Qt::TabFocusReason);
  int code = Qt::Key_Space;
  QString text = QStringLiteral(" ");
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  switch (key) {
    case UserKey::space: break;
    case UserKey::return_key:
      code = Qt::Key_Return;
      text = QStringLiteral("\r");
      break;
    case UserKey::keypad_enter:
      code = Qt::Key_Enter;
      text = QStringLiteral("\r");
      modifiers = Qt::KeypadModifier;
      break;
    case UserKey::escape:
      code = Qt::Key_Escape;
      text = QString(QChar(27));
      break;
  }
  // Delivered as the window system delivers keys: to the control, then up its parents while
  // none takes it. The control may be gone after the press (a button that closes its dialog).
  QPointer<QWidget> target(w);
  QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
  QApplication::sendEvent(w, &press);
  if (target) {
    QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
    QApplication::sendEvent(target, &release);
  }
  return true;
}

void ui_user_close(Dialog* d) {
  if (d) send_event(d, EventType::close);
}

// ---- dump and shot ----

void ui_dump(Dialog* d, DumpLine line, void* ctx) {
  if (!d) return;
  for (auto& c : d->ctls) {
    std::string t = c.text;
    if (auto* e = qobject_cast<QLineEdit*>(c.widget)) t = e->text().toStdString();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(c.widget)) t = p->toPlainText().toStdString();
    if (c.kind == CtlKind::combo || c.kind == CtlKind::list || c.kind == CtlKind::progress) t.clear();
    if (c.kind == CtlKind::progress) t = std::to_string(static_cast<QProgressBar*>(c.widget)->value());
    auto* b = qobject_cast<QAbstractButton*>(c.widget);
    std::string id = c.id == kNoId ? "-" : std::to_string(c.id);
    std::string out = "ctl " + id + " " + kind_name(c.kind) + " enabled=" + (c.widget->isEnabled() ? "1" : "0") +
                      " visible=" + (c.widget->isHidden() ? "0" : "1") +
                      " checked=" + (b && b->isChecked() ? "1" : "0") + " text=" + t;
    line(out.c_str(), ctx);
    if (c.model) dump_rows(d, c, line, ctx);
    if (c.kind == CtlKind::combo) dump_items(c, line, ctx);
  }
}

bool ui_shot(Dialog* d, const char* png_path) {
  if (!d) return false;
  frames_flush();
  QApplication::processEvents();
  return d->widget->grab().save(QString::fromUtf8(png_path), "PNG");
}

uint32_t ui_control_pixel(Dialog* d, int id, int x, int y) {
  Ctl* c = find_ctl(d, id);
  if (!c) return 0;
  frames_flush();
  QApplication::processEvents();
  QWidget* window = c->widget->window();
  const QImage image = window->grab().toImage();
  const QPoint at = c->widget->mapTo(window, QPoint(x, y)) * image.devicePixelRatio();
  return image.valid(at) ? image.pixel(at) & 0xFFFFFFu : 0;
}

bool ui_screen_shot(const char* png_path) {
  QScreen* screen = QGuiApplication::primaryScreen();
  QApplication::processEvents();  // what the window system was told is on screen by now
  return screen && screen->grabWindow(0).save(QString::fromUtf8(png_path), "PNG");
}
