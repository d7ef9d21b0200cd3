// Controls: one small builder per control kind turns a template row into its Qt
// widget and wires its notifications; the by-id operations pages call on them.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/ui/ui_internal.h"

namespace {

// Buttons whose check state only the dialog procedure changes.
template <class Base>
class ManualButton : public Base {
 public:
  using Base::Base;

 protected:
  void nextCheckState() override {}
};

// A static text that changes often is filled with the colour the screen shows under
// it, read once when it is first shown. Qt then takes it for opaque and paints nothing
// beneath it on a change: no group box frame and title drawn again for every tick of a
// counter.
class LiveBackground : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    auto* label = static_cast<QWidget*>(obj);
    QWidget* window = label->window();
    const QPoint centre = label->mapTo(window, label->rect().center());
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(window->palette().color(QPalette::Window));
    window->render(&pixel, QPoint(), QRegion(centre.x(), centre.y(), 1, 1), QWidget::DrawWindowBackground);
    compose_under(window, centre, label, pixel);
    QPalette p = label->palette();
    p.setColor(QPalette::Window, pixel.pixelColor(0, 0));
    label->setPalette(p);
    label->setAutoFillBackground(true);
    label->removeEventFilter(this);
    deleteLater();
    return false;
  }

 private:
  // Paints into `pixel` what lies under `label` at `at` (in `level`'s coordinates) among
  // level's children, bottom first, as the screen composes it: group boxes inside group
  // boxes darken it once more each.
  static void compose_under(QWidget* level, QPoint at, QWidget* label, QImage& pixel) {
    for (QObject* o : level->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w == label) return;
      if (!w || w->isWindow() || !w->isVisible() || !w->geometry().contains(at)) continue;
      const QPoint inner = at - w->pos();
      const QRegion spot(inner.x(), inner.y(), 1, 1);
      if (w->isAncestorOf(label)) {
        w->render(&pixel, QPoint(), spot, {});
        compose_under(w, inner, label, pixel);
        return;
      }
      w->render(&pixel, QPoint(), spot, QWidget::DrawChildren);
    }
  }
};

// Return and Enter on a focused button, check box or radio button press it as Space does, as
// the desktop's dialogs have them: down while the key is held, clicked when it is let go.
// Qt leaves them to the dialog, whose Return does nothing.
class ReturnPresses : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
    if (k->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) return false;
    auto* button = static_cast<QAbstractButton*>(obj);
    if (k->isAutoRepeat()) return true;
    if (e->type() == QEvent::KeyPress) {
      button->setDown(true);
    } else if (button->isDown()) {
      button->setDown(false);
      button->click();
    }
    return true;
  }
};

void presses_on_return(QAbstractButton* button) { button->installEventFilter(new ReturnPresses(button)); }

// What the builders of one template share while it is built: radio buttons belong to
// the group the last group-starting radio button opened.
struct Build {
  Dialog* d;
  const CtlDef& def;
  Ctl& ctl;
  QButtonGroup*& radios;
};

Qt::Alignment text_alignment(uint32_t style) {
  return (style & kStyleRight) ? Qt::AlignRight : (style & kStyleCenter) ? Qt::AlignHCenter : Qt::AlignLeft;
}

QWidget* build_button(Build& b) {
  auto* w = new QPushButton(display_text(b.def.text, false), b.d->widget);
  w->setAutoDefault(false);
  presses_on_return(w);
  QObject::connect(w, &QPushButton::clicked, [d = b.d, id = b.def.id] { send_event(d, EventType::command, id); });
  return w;
}

// A multi-line check box: its text wraps within the control's width, beside the box.
class WrapCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString label = opt.text;
    opt.text.clear();
    p.drawControl(QStyle::CE_CheckBox, opt);
    const QRect r = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(r, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, label);
  }
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

QWidget* build_check(Build& b) {
  QString text = display_text(b.def.text, false);
  const bool manual = b.def.style & kStyleManual, wrap = b.def.style & kStyleMultiline;
  QCheckBox* w = wrap ? (manual ? new ManualButton<WrapCheckBox>(text, b.d->widget) : new WrapCheckBox(text, b.d->widget))
                      : (manual ? new ManualButton<QCheckBox>(text, b.d->widget) : new QCheckBox(text, b.d->widget));
  presses_on_return(w);
  QObject::connect(w, &QCheckBox::clicked, [d = b.d, id = b.def.id] { send_event(d, EventType::command, id); });
  return w;
}

QWidget* build_radio(Build& b) {
  bool manual = b.def.style & kStyleManual;
  QString text = display_text(b.def.text, false);
  QRadioButton* w = manual ? new ManualButton<QRadioButton>(text, b.d->widget) : new QRadioButton(text, b.d->widget);
  w->setAutoExclusive(false);
  if (!b.radios || (b.def.style & kStyleGroup)) {
    b.radios = new QButtonGroup(b.d->widget);
    b.radios->setExclusive(false);  // exclusivity is kept by hand so that none may be set
  }
  b.radios->addButton(w);
  presses_on_return(w);
  QObject::connect(w, &QRadioButton::clicked, [d = b.d, id = b.def.id, w, manual, group = b.radios] {
    if (!manual) {
      for (auto* other : group->buttons())
        if (other != w) other->setChecked(false);
      w->setChecked(true);
    }
    send_event(d, EventType::command, id);
  });
  return w;
}

QWidget* build_edit(Build& b) {
  auto changed = [d = b.d, id = b.def.id] { send_event(d, EventType::command, id, -1, 0, 0, kCmdEditChanged); };
  if (b.def.style & kStyleMultiline) {
    auto* e = new QPlainTextEdit(b.d->widget);
    e->setReadOnly(b.def.style & kStyleReadOnly);
    e->setPlainText(display_text(b.def.text, false));
    QObject::connect(e, &QPlainTextEdit::textChanged, changed);
    return e;
  }
  auto* e = new QLineEdit(display_text(b.def.text, false), b.d->widget);
  e->setReadOnly(b.def.style & kStyleReadOnly);
  e->setAlignment(text_alignment(b.def.style));
  QObject::connect(e, &QLineEdit::textChanged, changed);
  return e;
}

QWidget* build_text(Build& b) {
  auto* l = new QLabel(display_text(b.def.text, true), b.d->widget);
  l->setAlignment(text_alignment(b.def.style) | Qt::AlignTop);
  l->setWordWrap(!(b.def.style & kStyleNoWrap));
  l->setTextFormat(Qt::PlainText);
  if (b.def.style & kStyleLive) l->installEventFilter(new LiveBackground(l));
  return l;
}

QWidget* build_group(Build& b) { return new QGroupBox(display_text(b.def.text, false), b.d->widget); }

QWidget* build_report_list(Build& b) { return build_list(b.d, b.def, b.ctl); }

QWidget* build_combo(Build& b) {
  auto* cb = new QComboBox(b.d->widget);
  QObject::connect(cb, QOverload<int>::of(&QComboBox::activated), [d = b.d, id = b.def.id](int) {
    send_event(d, EventType::command, id, -1, 0, 0, kCmdSelChanged);
  });
  return cb;
}

// A bar that shows no text builds none. Qt formats the percentage text at every value
// change, painted or not, to fill in the style option it measures the change with; with
// the system locale that cost more than the rest of the change together, on every step
// of an operation.
class ProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
  QString text() const override { return isTextVisible() ? QProgressBar::text() : QString(); }
};

QWidget* build_progress(Build& b) {
  auto* p = new ProgressBar(b.d->widget);
  p->setRange(0, 100);
  p->setValue(0);
  p->setTextVisible(false);
  return p;
}

// In CtlKind order.
QWidget* (*const kBuilders[])(Build&) = {build_button, build_check,       build_radio, build_edit,    build_text,
                                         build_group,  build_report_list, build_combo, build_progress};
static_assert(std::size(kBuilders) == static_cast<size_t>(CtlKind::progress) + 1, "one builder per control kind");

}  // namespace

QString display_text(const char* text, bool label) {
  std::string s;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\r' && p[1] == '\n') continue;
    if (label && *p == '&') {  // static texts show "&&" as one '&' and drop lone prefixes
      if (p[1] == '&') { s += '&'; ++p; }
      continue;
    }
    s += *p;
  }
  return QString::fromUtf8(s.c_str());
}

QFont template_font(const char* family, int pixel_size, int weight) {
  QFont f;
  QString fam = QString::fromLatin1(family ? family : "");
  bool mono = fam.contains("Courier", Qt::CaseInsensitive);
  // The families the templates name rarely exist here; fall back to the desktop's own.
  QStringList families{fam};
  if (mono) families << "DejaVu Sans Mono" << "Liberation Mono" << "Noto Mono" << "monospace";
  else families << "DejaVu Sans" << "Liberation Sans" << "Noto Sans" << "sans-serif";
  f.setFamilies(families);
  f.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
  f.setPixelSize(pixel_size);
  f.setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
  return f;
}

QColor rgb_color(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

int mul_div(int a, int b, int c) { return static_cast<int>((static_cast<long long>(a) * b + c / 2) / c); }

QRect du_rect(Dialog* d, int x, int y, int w, int h) {
  return QRect(mul_div(x, d->unit_x, 4), mul_div(y, d->unit_y, 8), mul_div(w, d->unit_x, 4),
               mul_div(h, d->unit_y, 8));
}

void build_controls(Dialog* d) {
  QButtonGroup* radios = nullptr;
  const DialogTemplate* t = d->tpl;
  for (int i = 0; i < t->count; ++i) {
    const CtlDef& def = t->controls[i];
    Ctl c{def.id, def.kind, &def, nullptr, nullptr, def.text ? def.text : ""};
    Build b{d, def, c, radios};
    QWidget* w = kBuilders[static_cast<size_t>(def.kind)](b);
    w->setFont(d->font);
    QRect r = du_rect(d, def.x, def.y, def.w, def.h);
    if (def.kind == CtlKind::combo) r.setHeight(std::max(QFontMetrics(d->font).height() + 8, mul_div(12, d->unit_y, 8)));
    w->setGeometry(r);
    if (def.style & kStyleDisabled) w->setEnabled(false);
    if (def.style & kStyleHidden) w->hide();
    if (def.kind == CtlKind::group) w->lower();
    c.widget = w;
    d->ctls.push_back(c);
  }
}

bool ctl_exists(Dialog* d, int id) { return find_ctl(d, id) != nullptr; }

void ctl_set_text(Dialog* d, int id, const char* text) {
  Ctl* c = find_ctl(d, id);
  if (!c) return;
  c->text = text ? text : "";
  switch (c->kind) {
    case CtlKind::edit:
      if (auto* e = qobject_cast<QLineEdit*>(c->widget)) e->setText(display_text(text, false));
      else if (auto* p = qobject_cast<QPlainTextEdit*>(c->widget)) p->setPlainText(display_text(text, false));
      break;
    case CtlKind::text:
      static_cast<QLabel*>(c->widget)->setText(display_text(text, true));
      break;
    case CtlKind::group:
      static_cast<QGroupBox*>(c->widget)->setTitle(display_text(text, false));
      break;
    case CtlKind::button:
    case CtlKind::check:
    case CtlKind::radio:
      static_cast<QAbstractButton*>(c->widget)->setText(display_text(text, false));
      break;
    default:
      break;
  }
}

int ctl_get_text(Dialog* d, int id, char* buf, int size) {
  if (!buf || size <= 0) return 0;
  buf[0] = 0;
  Ctl* c = find_ctl(d, id);
  if (!c) return 0;
  std::string s = c->text;
  if (auto* e = qobject_cast<QLineEdit*>(c->widget)) s = e->text().toStdString();
  else if (auto* p = qobject_cast<QPlainTextEdit*>(c->widget)) s = p->toPlainText().toStdString();
  int n = std::min<int>(static_cast<int>(s.size()), size - 1);
  memcpy(buf, s.data(), n);
  buf[n] = 0;
  return n;
}

void ctl_set_limit(Dialog* d, int id, int chars) {
  Ctl* c = find_ctl(d, id);
  if (!c) return;
  if (auto* e = qobject_cast<QLineEdit*>(c->widget)) e->setMaxLength(chars);
}

void ctl_enable(Dialog* d, int id, bool enable) {
  if (Ctl* c = find_ctl(d, id)) c->widget->setEnabled(enable);
}

bool ctl_enabled(Dialog* d, int id) {
  Ctl* c = find_ctl(d, id);
  return c && c->widget->isEnabled();
}

void ctl_show(Dialog* d, int id, bool visible) {
  if (Ctl* c = find_ctl(d, id)) c->widget->setVisible(visible);
}

void ctl_check(Dialog* d, int id, bool checked) {
  Ctl* c = find_ctl(d, id);
  if (!c) return;
  if (auto* b = qobject_cast<QAbstractButton*>(c->widget)) {
    b->setCheckable(true);
    b->setChecked(checked);
  }
}

bool ctl_checked(Dialog* d, int id) {
  Ctl* c = find_ctl(d, id);
  if (!c) return false;
  auto* b = qobject_cast<QAbstractButton*>(c->widget);
  return b && b->isChecked();
}

void ctl_set_font(Dialog* d, int id, Font* font) {
  Ctl* c = find_ctl(d, id);
  if (c && font) c->widget->setFont(font->qfont);
}

void ctl_set_colors(Dialog* d, int id, uint32_t text_rgb, uint32_t back_rgb) {
  Ctl* c = find_ctl(d, id);
  if (!c) return;
  QColor fg = rgb_color(text_rgb), bg = rgb_color(back_rgb);
  QPalette p = c->widget->palette();
  for (auto role : {QPalette::WindowText, QPalette::Text}) p.setColor(role, fg);
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) p.setColor(role, bg);
  c->widget->setPalette(p);
  c->widget->setAutoFillBackground(true);
  if (c->model) {
    c->model->colored = true;
    c->model->fg = fg;
    c->model->bg = bg;
  }
}

void dialog_set_background(Dialog* d, uint32_t back_rgb) {
  if (!d) return;
  QPalette p = d->widget->palette();
  p.setColor(QPalette::Window, rgb_color(back_rgb));
  d->widget->setPalette(p);
  d->widget->setAutoFillBackground(true);
}

void combo_clear(Dialog* d, int id) {
  Ctl* c = find_ctl(d, id);
  if (c && c->kind == CtlKind::combo) static_cast<QComboBox*>(c->widget)->clear();
}

void combo_add(Dialog* d, int id, const char* text) {
  Ctl* c = find_ctl(d, id);
  if (c && c->kind == CtlKind::combo) static_cast<QComboBox*>(c->widget)->addItem(QString::fromUtf8(text));
}

void combo_select(Dialog* d, int id, int index) {
  Ctl* c = find_ctl(d, id);
  if (c && c->kind == CtlKind::combo) static_cast<QComboBox*>(c->widget)->setCurrentIndex(index);
}

int combo_selected(Dialog* d, int id) {
  Ctl* c = find_ctl(d, id);
  return c && c->kind == CtlKind::combo ? static_cast<QComboBox*>(c->widget)->currentIndex() : -1;
}

void progress_set(Dialog* d, int id, int position) {
  Ctl* c = find_ctl(d, id);
  if (!c || c->kind != CtlKind::progress) return;
  // A progress bar repaints itself (and so the window) the moment its value changes; with
  // its updates off meanwhile the change is only marked, and painted with the next frame.
  auto* bar = static_cast<QProgressBar*>(c->widget);
  if (bar->value() == position) return;
  bar->setUpdatesEnabled(false);
  bar->setValue(position);
  bar->setUpdatesEnabled(true);  // which asks for the update
}

Font* font_create(const char* family, int cell_height, int weight) {
  if (cell_height <= 0) return nullptr;
  auto* f = new Font;
  // A Windows cell height includes the internal leading; the em square is about 5/6 of it.
  f->qfont = template_font(family, (cell_height * 5 + 3) / 6, weight);
  return f;
}
