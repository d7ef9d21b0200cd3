// Qt implementation of the dialog model: templates become widgets, controls are
// found by id, and Qt's signals and events are turned into dialog-procedure events.
#include "platform/ui/ui.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <qdrawutil.h>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/automation.h"

// Builds Qt widgets from dialog templates and carries events both ways between them and each
// dialog's procedure. make_dialog derives base units from the template's font, and build_controls
// adds one Ctl per template entry, with signal handlers that remember the dialog and control id.
// Those handlers, and the overridden widget events, end in send, which calls the procedure. The
// procedure answers through functions that look controls up by id again. A modal dialog lives
// inside dialog_run_modal, which frees it on return, while g_dialogs and g_modal_stack let the
// automation functions at the end find dialogs and act as a user would.
struct Font {
  QFont qfont;
};

namespace {

class ListModel;

// Stored by value in Dialog::ctls, which grows only while build_controls runs, so a pointer from
// find stays good afterwards for the dialog's life. The widget belongs to its Qt parent, and def
// points into the template, which therefore has to outlive the dialog.
struct Ctl {
  int id;
  CtlKind kind;
  const CtlDef* def;
  QWidget* widget;
  ListModel* model;   // lists only
  // Kept apart from the widget because display_text drops carriage returns and label prefixes.
  // ctl_get_text and ui_dump give back this form, but read edits from the widget, where the user
  // may have typed.
  std::string text;   // the text as set, for statics, buttons and groups
};

}  // namespace

// Owned by this code and freed in destroy_dialog; the handlers made in build_controls hold its raw
// address, so it must not move or be copied in place of the original.
struct Dialog {
  QDialog* widget = nullptr;
  const DialogTemplate* tpl = nullptr;
  DialogProc proc = nullptr;
  std::vector<Ctl> ctls;
  // Keyed by the procedure's timer id. A stopped timer keeps its entry, so starting it again
  // reuses the QTimer and its one connection.
  std::map<int, QTimer*> timers;
  QFont font;
  // The starting values map one dialog unit to one pixel; compute_units replaces them before a
  // control is placed.
  int unit_x = 4, unit_y = 8;       // dialog base units in pixels
  // Points at a local of dialog_run_modal and is null outside its event loop, so dialog_end can
  // tell whether there is a loop to leave.
  QEventLoop* loop = nullptr;
  int result = 0;
  bool ending = false;
  // Left set for modal dialogs only. It lets window moves reach the procedure and keeps
  // dialog_show from centring the window again.
  bool top_level = false;
};

namespace {

std::vector<Dialog*> g_dialogs;      // every dialog alive
std::vector<Dialog*> g_modal_stack;  // modal runs, outermost first

// The common way into a dialog procedure. A null procedure swallows the event, which
// destroy_dialog relies on while widgets are being torn down. A row of -1 means no row.
void send(Dialog* d, EventType type, int id = 0, int row = -1, uint32_t state = 0,
          uint32_t changed = 0, int code = 0) {
  if (!d || !d->proc) return;
  Event ev{type, id, row, state, changed, code};
  d->proc(d, ev);
}

// Turns "\r\n" into "\n" but keeps a lone carriage return. As a label, "A && &B" becomes "A & B";
// without label the ampersands stay, since Qt's buttons and group boxes read them as shortcut
// prefixes themselves.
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
  // Weights collapse to two: 400 gives Normal, 600 and 700 give Bold.
  f.setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
  return f;
}

// Qt requires each change of shape to sit between its begin and end calls, so rows, checks and
// columns should be changed through these methods, not from outside. Cells are stored as UTF-8 and
// converted when the view asks for them.
class ListModel : public QAbstractTableModel {
 public:
  struct Column {
    QString title;
    int width;
    bool right;
  };
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
  // Runs parallel to rows, one entry for each; append_row and clear_rows change the two together,
  // and data indexes it without a check of its own.
  std::vector<char> checks;
  bool checkboxes = false;
  int hot = -1;
  bool colored = false;
  QColor fg, bg;
  Dialog* dlg = nullptr;
  int id = 0;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    // A valid parent is a cell, and cells have no children; the tree view would otherwise look for
    // rows nested under them.
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const auto& row = rows[index.row()];
    int c = index.column();
    switch (role) {
      case Qt::DisplayRole:
        return c < static_cast<int>(row.size()) ? QString::fromUtf8(row[c].c_str()) : QString();
      case Qt::TextAlignmentRole:
        return static_cast<int>((columns[c].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
      case Qt::CheckStateRole:
        if (checkboxes && c == 0) return checks[index.row()] ? Qt::Checked : Qt::Unchecked;
        return {};
      case Qt::BackgroundRole:
        // A coloured list shows no hot row: its background colour goes to each row alike.
        // Returning nothing leaves the brush to the view.
        if (index.row() == hot && !colored) return QColor(229, 243, 255);
        if (colored) return bg;
        return {};
      case Qt::ForegroundRole:
        if (colored) return fg;
        return {};
      default:
        return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || section >= static_cast<int>(columns.size())) return {};
    if (role == Qt::DisplayRole) return columns[section].title;
    if (role == Qt::TextAlignmentRole)
      return int((columns[section].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (checkboxes && index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
  }
  // The view comes here when the user toggles a check box, so the change is announced to the
  // procedure. list_set_checked calls set_check directly with notify off, so the program's own
  // changes do not come back as events.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || !checkboxes || index.column() != 0) return false;
    set_check(index.row(), value.toInt() == Qt::Checked, true);
    return true;
  }
  // A row out of range or already in the wanted state ends here without a repaint or an event. The
  // new state is stored before the procedure is told, so list_checked called from the handler
  // gives the new value.
  void set_check(int row, bool on, bool notify) {
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    if (static_cast<bool>(checks[row]) == on) return;
    checks[row] = on;
    QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::CheckStateRole});
    // The last argument names the bit that changed and the one before it holds its new value:
    // checking sends kRowChecked with kRowChecked, unchecking sends 0 with kRowChecked.
    if (notify) send(dlg, EventType::list_state, id, row, on ? uint32_t{kRowChecked} : 0u, kRowChecked);
  }
  // Stores the new row before signalling, because data compares against hot while the view
  // repaints. Going from row 2 to row 5 repaints just those two; -1 repaints only the row that was
  // left.
  void set_hot(int row) {
    if (row == hot) return;
    int old = hot;
    hot = row;
    if (old >= 0 && old < rowCount()) emit dataChanged(index(old, 0), index(old, columnCount() - 1));
    if (row >= 0 && row < rowCount()) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  }
  void append_row() {
    int r = rowCount();
    beginInsertRows(QModelIndex(), r, r);
    // A row added before there are columns still gets one empty cell.
    rows.emplace_back(std::max<size_t>(columns.size(), 1));
    checks.push_back(0);
    endInsertRows();
  }
  void set_cell(int row, int col, const char* text) {
    if (row < 0 || row >= rowCount() || col < 0) return;
    auto& r = rows[row];
    // A cell past the row's end widens that row, yet it stays off the screen until a column exists
    // for it.
    if (col >= static_cast<int>(r.size())) r.resize(col + 1);
    r[col] = text ? text : "";
    QModelIndex i = index(row, col);
    emit dataChanged(i, i, {Qt::DisplayRole});
  }
  // Columns stay. The reset makes the view drop its selection and current row, and hot has to go
  // too because the row it named no longer exists.
  void clear_rows() {
    beginResetModel();
    rows.clear();
    checks.clear();
    hot = -1;
    endResetModel();
  }
  void add_column(const char* title, int width, bool right) {
    int c = columnCount();
    beginInsertColumns(QModelIndex(), c, c);
    columns.push_back({QString::fromUtf8(title), width, right});
    // Brings existing rows to the new column count: shorter ones gain empty cells, and cells
    // stored beyond that count are cut off.
    for (auto& r : rows) r.resize(columns.size());
    endInsertColumns();
  }
};

// Report-style list: full-row selection, single selection shown even without focus,
// the row under the pointer highlighted, and Win32-like click and focus notifications.
class ListView : public QTreeView {
 public:
  // Set by build_controls right after construction; the mouse handlers use it without a null
  // check. The model is the view's child and dies with it.
  ListModel* model_ = nullptr;
  Dialog* dlg = nullptr;
  int id = 0;

  explicit ListView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    // Lets the view take the first row's height for the whole list instead of measuring each row.
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, Qt reports moves only while a button is held, and the hot row would not
    // follow the pointer.
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setHighlightSections(false);
    QPalette p = palette();
    // Copies the focused selection colours to the unfocused state, so the chosen row looks the
    // same when the focus goes elsewhere.
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
  }

  // Takes viewport coordinates, as mouse events carry them. The space below the last row or right
  // of the last column gives -1.
  int row_at(const QPoint& pos) const {
    QModelIndex i = indexAt(pos);
    return i.isValid() ? i.row() : -1;
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (row_at(e->pos()) < 0) {  // a click beside the rows keeps the selection as it is
      e->accept();
      return;
    }
    QTreeView::mousePressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    int row = row_at(e->pos());
    // The base class runs first, so a check box toggled by this release has already sent its
    // list_state. The click itself is sent even beside the rows, with row -1.
    if (row >= 0) QTreeView::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton) send(dlg, EventType::list_click, id, row);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    model_->set_hot(row_at(e->pos()));
    QTreeView::mouseMoveEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    model_->set_hot(-1);
    QTreeView::leaveEvent(e);
  }
};

// Buttons whose check state only the dialog procedure changes.
template <class Base>
class ManualButton : public Base {
 public:
  using Base::Base;

 protected:
  // Qt calls this on a click, before it emits clicked. Doing nothing leaves the mark as it was,
  // while the procedure still gets its command and can answer with ctl_check.
  void nextCheckState() override {}
};

// Turns window events into procedure events. dlg is set just after construction, and events
// arriving before that are dropped because send accepts null.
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
      // The painter ends with this block, so it is no longer active on the window when the
      // procedure handles the paint event.
      QPainter p(this);
      qDrawWinPanel(&p, rect(), palette(), false);
    }
    send(dlg, EventType::paint);
  }
  void moveEvent(QMoveEvent* e) override {
    QDialog::moveEvent(e);
    // Only moves of the window system count, and not the placement it makes when the
    // window first appears (the position the program gave it is already centred).
    if (!e->spontaneous() || e->pos() == e->oldPos()) return;
    if (!placed_) {
      // Uses up the first move the window system reports; the second and later ones go to the
      // procedure.
      placed_ = true;
      return;
    }
    if (dlg && dlg->top_level) send(dlg, EventType::move);
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();  // the dialog procedure decides whether the window goes
    send(dlg, EventType::close);
  }
  void keyPressEvent(QKeyEvent* e) override {
    // Escape means the Cancel button (id 2) where there is one; Enter does nothing by itself.
    if (e->key() == Qt::Key_Escape) {
      // A hidden or disabled Cancel button makes Escape do nothing. Accepting the key in either
      // case keeps QDialog from closing the window by itself.
      if (ctl_exists(dlg, 2) && ui_control_usable(dlg, 2)) send(dlg, EventType::command, 2);
      e->accept();
      return;
    }
    // QDialog would press its default button here.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      e->accept();
      return;
    }
    QDialog::keyPressEvent(e);
  }
};

// Controls without an id share kNoId, so that value is refused as a search key. If an id occurs
// twice, the first control in template order is found.
Ctl* find(Dialog* d, int id) {
  if (!d) return nullptr;
  for (auto& c : d->ctls)
    if (c.id == id && id != kNoId) return &c;
  return nullptr;
}

// Red is in the high byte: 0xFF8000 gives 255, 128, 0.
QColor rgb_color(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Multiplies in 64 bits so the product cannot overflow, and adds half the divisor to round: 7 * 6
// / 4 is 10.5 and gives 11. The rounding suits non-negative values and a positive c.
int mul_div(int a, int b, int c) { return static_cast<int>((static_cast<long long>(a) * b + c / 2) / c); }

void compute_units(Dialog* d) {
  QFontMetrics fm(d->font);
  int avg = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // avg is the width of 52 letters, so avg / 26 is twice the mean width and adding 1 before
  // halving rounds it. A total of 338 gives 13, then 14 / 2 = 7.
  d->unit_x = (avg / 26 + 1) / 2;
  d->unit_y = fm.height();
  if (d->unit_x < 1) d->unit_x = 1;
  if (d->unit_y < 1) d->unit_y = 1;
}

// Horizontal values count quarters of unit_x and vertical ones eighths of unit_y. With units 7 and
// 15, x = 10 becomes 18 pixels and y = 20 becomes 38.
QRect du_rect(Dialog* d, int x, int y, int w, int h) {
  return QRect(mul_div(x, d->unit_x, 4), mul_div(y, d->unit_y, 8), mul_div(w, d->unit_x, 4),
               mul_div(h, d->unit_y, 8));
}

// Needs the dialog's font, units and widget in place. Widgets are created in template order, which
// is also the order Tab moves through them by default.
void build_controls(Dialog* d) {
  QButtonGroup* radios = nullptr;
  const DialogTemplate* t = d->tpl;
  for (int i = 0; i < t->count; ++i) {
    const CtlDef& def = t->controls[i];
    Ctl c{def.id, def.kind, &def, nullptr, nullptr, def.text ? def.text : ""};
    QWidget* w = nullptr;
    // If both styles are given, right wins over centre.
    Qt::Alignment align = (def.style & kStyleRight)    ? Qt::AlignRight
                          : (def.style & kStyleCenter) ? Qt::AlignHCenter
                                                       : Qt::AlignLeft;
    int id = def.id;
    switch (def.kind) {
      case CtlKind::button: {
        auto* b = new QPushButton(display_text(def.text, false), d->widget);
        // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter could
        // then press one.
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, [d, id] { send(d, EventType::command, id); });
        w = b;
        break;
      }
      case CtlKind::check: {
        QCheckBox* b = (def.style & kStyleManual) ? new ManualButton<QCheckBox>(display_text(def.text, false), d->widget)
                                                   : new QCheckBox(display_text(def.text, false), d->widget);
        QObject::connect(b, &QCheckBox::clicked, [d, id] { send(d, EventType::command, id); });
        w = b;
        break;
      }
      case CtlKind::radio: {
        bool manual = def.style & kStyleManual;
        QRadioButton* b = manual ? new ManualButton<QRadioButton>(display_text(def.text, false), d->widget)
                                 : new QRadioButton(display_text(def.text, false), d->widget);
        b->setAutoExclusive(false);
        // A radio button with kStyleGroup opens a new set, and those after it join until the next
        // such one. Radios A(group), B, C(group), D form {A, B} and {C, D}. The first opens a set
        // even without the style.
        if (!radios || (def.style & kStyleGroup)) {
          radios = new QButtonGroup(d->widget);
          radios->setExclusive(false);  // exclusivity is kept by hand so that none may be set
        }
        radios->addButton(b);
        // Qt has already toggled the button when this runs, so clicking a marked one has just
        // cleared it; setting it again undoes that. The others are cleared before the command goes
        // out, so the procedure sees the final state. The group is captured by value because
        // radios moves on to later sets.
        QObject::connect(b, &QRadioButton::clicked, [d, id, b, manual, group = radios] {
          if (!manual) {
            for (auto* other : group->buttons())
              if (other != b) other->setChecked(false);
            b->setChecked(true);
          }
          send(d, EventType::command, id);
        });
        w = b;
        break;
      }
      case CtlKind::edit: {
        if (def.style & kStyleMultiline) {
          auto* e = new QPlainTextEdit(d->widget);
          e->setReadOnly(def.style & kStyleReadOnly);
          // Filled before the signal is connected, so the template's text does not count as an
          // edit.
          e->setPlainText(display_text(def.text, false));
          QObject::connect(e, &QPlainTextEdit::textChanged,
                           [d, id] { send(d, EventType::command, id, -1, 0, 0, kCmdEditChanged); });
          w = e;
        } else {
          auto* e = new QLineEdit(display_text(def.text, false), d->widget);
          e->setReadOnly(def.style & kStyleReadOnly);
          e->setAlignment(align);
          QObject::connect(e, &QLineEdit::textChanged,
                           [d, id] { send(d, EventType::command, id, -1, 0, 0, kCmdEditChanged); });
          w = e;
        }
        break;
      }
      case CtlKind::text: {
        auto* l = new QLabel(display_text(def.text, true), d->widget);
        l->setAlignment(align | Qt::AlignTop);
        l->setWordWrap(!(def.style & kStyleNoWrap));
        // QLabel would otherwise guess the format, and text that looks like markup would be
        // rendered as such.
        l->setTextFormat(Qt::PlainText);
        w = l;
        break;
      }
      case CtlKind::group: {
        w = new QGroupBox(display_text(def.text, false), d->widget);
        break;
      }
      case CtlKind::list: {
        auto* v = new ListView(d->widget);
        auto* m = new ListModel();
        m->setParent(v);
        m->dlg = d;
        m->id = id;
        m->checkboxes = def.style & kStyleCheckboxes;
        v->model_ = m;
        v->dlg = d;
        v->id = id;
        v->setModel(m);
        if (def.style & kStyleNoHeader) v->setHeaderHidden(true);
        // The selection model exists only once setModel has run, so this connection has to follow
        // it. It fires for the mouse, the keyboard and the program alike; losing the current row,
        // as when none is left, is not reported.
        QObject::connect(v->selectionModel(), &QItemSelectionModel::currentChanged,
                         [d, id](const QModelIndex& cur, const QModelIndex&) {
                           if (cur.isValid())
                             send(d, EventType::list_state, id, cur.row(), kRowFocused | kRowSelected,
                                  kRowFocused | kRowSelected);
                         });
        c.model = m;
        w = v;
        break;
      }
      case CtlKind::combo: {
        auto* cb = new QComboBox(d->widget);
        // activated reports a choice by the user and stays silent for setCurrentIndex, so
        // combo_select does not send the procedure an event.
        QObject::connect(cb, QOverload<int>::of(&QComboBox::activated),
                         [d, id](int) { send(d, EventType::command, id, -1, 0, 0, kCmdSelChanged); });
        w = cb;
        break;
      }
      case CtlKind::progress: {
        auto* p = new QProgressBar(d->widget);
        p->setRange(0, 100);
        p->setValue(0);
        p->setTextVisible(false);
        w = p;
        break;
      }
    }
    w->setFont(d->font);
    QRect r = du_rect(d, def.x, def.y, def.w, def.h);
    // The template's height is not used for a combo box. The larger of the text height plus 8
    // pixels and 12 dialog units counts: a font 12 pixels high gives 20 against 18, one 20 high
    // gives 28 against 30.
    if (def.kind == CtlKind::combo) r.setHeight(std::max(QFontMetrics(d->font).height() + 8, mul_div(12, d->unit_y, 8)));
    w->setGeometry(r);
    if (def.style & kStyleDisabled) w->setEnabled(false);
    if (def.style & kStyleHidden) w->hide();
    // A group box is a sibling of the controls drawn inside it, not their parent. At the bottom of
    // the stack it cannot cover them or take their clicks.
    if (def.kind == CtlKind::group) w->lower();
    c.widget = w;
    d->ctls.push_back(c);
  }
}

// Leaves the window hidden and the init event unsent, because the callers still have to set window
// flags and position first. The template is kept by address.
Dialog* make_dialog(const DialogTemplate& tpl, QWidget* parent, DialogProc proc, bool top_level) {
  auto* d = new Dialog;
  d->tpl = &tpl;
  d->proc = proc;
  d->top_level = top_level;
  // Points to pixels at 96 per inch, with 36 added to round: size 8 gives 804 / 72 = 11.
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
    // Must run while the widget still exists, as it asks Qt about parentage. Only the Dialog
    // records are freed here; the child widgets go with the parent's below.
    if (d->widget->isAncestorOf((*it)->widget)) {
      delete *it;
      it = g_dialogs.erase(it);
    } else {
      ++it;
    }
  }
  // Deleting widgets can still emit signals; without a procedure they end in send.
  d->proc = nullptr;
  delete d->widget;
  delete d;
}

// Uses the owner's frame, or the free part of the screen when there is none. In an area of 1000 by
// 800 at the origin, a 400 by 300 window goes to 299, 249. With no area known, the window stays
// where it is.
void centre(QWidget* w, QWidget* over) {
  QRect area = over ? over->frameGeometry() : (w->screen() ? w->screen()->availableGeometry() : QRect());
  if (area.isEmpty()) return;
  QSize s = w->frameGeometry().size();
  w->move(area.center() - QPoint(s.width() / 2, s.height() / 2));
}

}  // namespace

// Returns once dialog_end has been called and the loop has stopped, and d is freed by then, so
// neither the procedure nor the caller may keep the pointer.
int dialog_run_modal(const DialogTemplate& tpl, Dialog* owner, DialogProc proc) {
  Dialog* d = make_dialog(tpl, owner ? owner->widget : nullptr, proc, true);
  QDialog* w = d->widget;
  Qt::WindowFlags f = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
  if (tpl.style & kDlgCaption) f |= Qt::WindowMinimizeButtonHint;
  w->setWindowFlags(f);
  // Blocks the owner and the windows above it, not the whole application.
  if (owner) w->setWindowModality(Qt::WindowModal);
  centre(w, owner ? owner->widget : nullptr);
  g_modal_stack.push_back(d);
  send(d, EventType::init);
  int result = 0;
  // The init handler may already have called dialog_end; the window is then not shown at all.
  if (!d->ending) {
    w->show();
    QEventLoop loop;
    d->loop = &loop;
    // Queued so that the hook runs inside the loop started below. With w as context, the call is
    // dropped if the window goes first.
    if (automation() && automation()->modal_started)
      QTimer::singleShot(0, w, [d] {
        if (!d->ending && automation() && automation()->modal_started) automation()->modal_started(d);
      });
    // Showing the window can run handlers that end the dialog. An exit request made before exec
    // would be lost and the loop would not stop, hence the second look at ending.
    if (!d->ending) loop.exec();
    d->loop = nullptr;
  }
  result = d->result;
  g_modal_stack.erase(std::remove(g_modal_stack.begin(), g_modal_stack.end(), d), g_modal_stack.end());
  destroy_dialog(d);
  return result;
}

// Frees nothing, so a procedure may go on using d until it returns. A modal dialog is destroyed by
// dialog_run_modal afterwards; a child or modeless one is just hidden and marked.
void dialog_end(Dialog* d, int result) {
  if (!d) return;
  d->result = result;
  d->ending = true;
  d->widget->hide();
  if (d->loop) d->loop->exit(result);
}

bool dialog_ended(Dialog* d) { return !d || d->ending; }

// Gives null, without an init event, when the parent has no such frame. The child starts hidden
// and needs dialog_show.
Dialog* dialog_create_child(const DialogTemplate& tpl, Dialog* parent, int frame_id, DialogProc proc) {
  Ctl* frame = find(parent, frame_id);
  if (!frame) return nullptr;
  Dialog* d = make_dialog(tpl, frame->widget, proc, false);
  // A QDialog is a window of its own by default; this flag embeds it in the frame, and the move
  // below is then relative to the frame's corner.
  d->widget->setWindowFlags(Qt::Widget);
  d->widget->move(0, 0);
  send(d, EventType::init);
  return d;
}

Dialog* dialog_create_modeless(const DialogTemplate& tpl, Dialog* owner, DialogProc proc) {
  Dialog* d = make_dialog(tpl, owner ? owner->widget : nullptr, proc, true);
  d->top_level = false;  // it is never moved by the user
  d->widget->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  // Keeps the keyboard focus where it was when this window appears.
  d->widget->setAttribute(Qt::WA_ShowWithoutActivating);
  send(d, EventType::init);
  return d;
}

const DialogTemplate* dialog_template(Dialog* d) { return d ? d->tpl : nullptr; }

void dialog_show(Dialog* d, bool visible) {
  if (!d) return;
  // Concerns modeless windows, centred over their owner each time they are shown. Children are not
  // windows, and modal dialogs were placed in dialog_run_modal.
  if (visible && d->widget->isWindow() && !d->top_level) centre(d->widget, d->widget->parentWidget());
  d->widget->setVisible(visible);
}

bool dialog_visible(Dialog* d) { return d && d->widget->isVisible(); }

void dialog_repaint(Dialog* d) {
  // Paints at once instead of queuing, so the change shows even if the caller stays busy and does
  // not return to the event loop.
  if (d && d->widget->isVisible()) d->widget->repaint();
}

// Same rounding as the template's controls, so what a procedure positions itself lines up with
// them. d must not be null.
int dialog_du_x(Dialog* d, int du) { return mul_div(du, d->unit_x, 4); }
int dialog_du_y(Dialog* d, int du) { return mul_div(du, d->unit_y, 8); }

void dialog_set_timer(Dialog* d, int id, int ms) {
  if (!d) return;
  // A reference to the map's slot, null on first use, so the assignment below also stores the new
  // timer. A running timer is restarted with the new interval, and it repeats until killed.
  QTimer*& t = d->timers[id];
  if (!t) {
    t = new QTimer(d->widget);
    QObject::connect(t, &QTimer::timeout, [d, id] { send(d, EventType::timer, id); });
  }
  t->start(ms);
}

void dialog_kill_timer(Dialog* d, int id) {
  if (!d) return;
  auto it = d->timers.find(id);
  if (it != d->timers.end() && it->second) it->second->stop();
}

bool ctl_exists(Dialog* d, int id) { return find(d, id) != nullptr; }

// Setting an edit to a different text sends kCmdEditChanged just as typing does, so a handler for
// that event which sets the same edit is entered again. Lists, combo boxes and progress bars only
// remember the text.
void ctl_set_text(Dialog* d, int id, const char* text) {
  Ctl* c = find(d, id);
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

// Returns the bytes copied, without the terminator: "hello" into a buffer of 4 gives "hel" and 3.
// An unknown id leaves an empty string. Edits come back with "\n" line ends, other controls with
// the text exactly as set.
int ctl_get_text(Dialog* d, int id, char* buf, int size) {
  if (!buf || size <= 0) return 0;
  buf[0] = 0;
  Ctl* c = find(d, id);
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
  Ctl* c = find(d, id);
  if (!c) return;
  // Applies to single-line edits; Qt also cuts text already there to the new limit.
  if (auto* e = qobject_cast<QLineEdit*>(c->widget)) e->setMaxLength(chars);
}

void ctl_enable(Dialog* d, int id, bool enable) {
  if (Ctl* c = find(d, id)) c->widget->setEnabled(enable);
}

bool ctl_enabled(Dialog* d, int id) {
  Ctl* c = find(d, id);
  // Also false when a widget that contains the control is disabled.
  return c && c->widget->isEnabled();
}

void ctl_show(Dialog* d, int id, bool visible) {
  if (Ctl* c = find(d, id)) c->widget->setVisible(visible);
}

// Sends no command event, as clicked is not emitted. Marking a radio button does not clear the
// others of its set; the caller has to do that.
void ctl_check(Dialog* d, int id, bool checked) {
  Ctl* c = find(d, id);
  if (!c) return;
  if (auto* b = qobject_cast<QAbstractButton*>(c->widget)) {
    // Lets a plain push button show a pressed state too; from then on a click toggles it.
    b->setCheckable(true);
    b->setChecked(checked);
  }
}

bool ctl_checked(Dialog* d, int id) {
  Ctl* c = find(d, id);
  if (!c) return false;
  auto* b = qobject_cast<QAbstractButton*>(c->widget);
  return b && b->isChecked();
}

void ctl_set_font(Dialog* d, int id, Font* font) {
  Ctl* c = find(d, id);
  if (c && font) c->widget->setFont(font->qfont);
}

void ctl_set_colors(Dialog* d, int id, uint32_t text_rgb, uint32_t back_rgb) {
  Ctl* c = find(d, id);
  if (!c) return;
  QColor fg = rgb_color(text_rgb), bg = rgb_color(back_rgb);
  QPalette p = c->widget->palette();
  // Labels draw with WindowText and Window, edits and lists with Text and Base, so both families
  // are set.
  for (auto role : {QPalette::WindowText, QPalette::Text}) p.setColor(role, fg);
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) p.setColor(role, bg);
  c->widget->setPalette(p);
  // Widgets such as labels do not paint their own background unless this is on.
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

// ---- lists ----

namespace {
ListModel* model_of(Dialog* d, int id) {
  Ctl* c = find(d, id);
  return c ? c->model : nullptr;
}
ListView* view_of(Dialog* d, int id) {
  Ctl* c = find(d, id);
  return c && c->model ? static_cast<ListView*>(c->widget) : nullptr;
}
}  // namespace

void list_setup(Dialog* d, int id, bool checkboxes) {
  if (ListModel* m = model_of(d, id)) {
    // Check boxes can be switched on here but not off.
    m->checkboxes = checkboxes || m->checkboxes;
  }
}

void list_add_column(Dialog* d, int id, const char* title, int width, bool right_aligned) {
  ListModel* m = model_of(d, id);
  if (!m) return;
  m->add_column(title, width, right_aligned);
  // The width can be set only after the model has announced the column, which is then the last
  // one.
  view_of(d, id)->setColumnWidth(m->columnCount() - 1, width);
}

int list_column_count(Dialog* d, int id) {
  ListModel* m = model_of(d, id);
  return m ? m->columnCount() : 0;
}

int list_insert_row(Dialog* d, int id) {
  ListModel* m = model_of(d, id);
  if (!m) return -1;
  m->append_row();
  return m->rowCount() - 1;
}

void list_set_cell(Dialog* d, int id, int row, int col, const char* text) {
  if (ListModel* m = model_of(d, id)) m->set_cell(row, col, text);
}

// The pointer leads into the model, so it holds only until that cell or the rows change. Outside
// the table the answer is an empty string.
const char* list_cell(Dialog* d, int id, int row, int col) {
  ListModel* m = model_of(d, id);
  if (!m || row < 0 || row >= m->rowCount() || col < 0 || col >= static_cast<int>(m->rows[row].size()))
    return "";
  return m->rows[row][col].c_str();
}

int list_row_count(Dialog* d, int id) {
  ListModel* m = model_of(d, id);
  return m ? m->rowCount() : 0;
}

void list_clear(Dialog* d, int id) {
  if (ListModel* m = model_of(d, id)) m->clear_rows();
}

void list_ensure_visible(Dialog* d, int id, int row) {
  ListView* v = view_of(d, id);
  if (v && row >= 0 && row < v->model_->rowCount()) v->scrollTo(v->model_->index(row, 0));
}

// The bits can set states but not clear them. kRowSelected alone selects without moving the
// current row, kRowFocused alone moves it and leaves the selection, and 0 changes nothing. A move
// of the current row also sends list_state.
void list_set_row_state(Dialog* d, int id, int row, uint32_t state) {
  ListView* v = view_of(d, id);
  if (!v || row < 0 || row >= v->model_->rowCount()) return;
  QModelIndex i = v->model_->index(row, 0);
  QItemSelectionModel::SelectionFlags f = QItemSelectionModel::Rows;
  f |= (state & kRowSelected) ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate;
  if (state & kRowFocused) v->selectionModel()->setCurrentIndex(i, f);
  else v->selectionModel()->select(i, f);
}

int list_selected(Dialog* d, int id) {
  ListView* v = view_of(d, id);
  if (!v) return -1;
  auto rows = v->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void list_set_hot(Dialog* d, int id, int row) {
  if (ListModel* m = model_of(d, id)) m->set_hot(row);
}

void list_set_checked(Dialog* d, int id, int row, bool checked) {
  if (ListModel* m = model_of(d, id)) m->set_check(row, checked, false);
}

bool list_checked(Dialog* d, int id, int row) {
  ListModel* m = model_of(d, id);
  return m && row >= 0 && row < m->rowCount() && m->checks[row];
}

// ---- drop-down lists, progress ----

void combo_clear(Dialog* d, int id) {
  Ctl* c = find(d, id);
  if (c && c->kind == CtlKind::combo) static_cast<QComboBox*>(c->widget)->clear();
}

void combo_add(Dialog* d, int id, const char* text) {
  Ctl* c = find(d, id);
  if (c && c->kind == CtlKind::combo) static_cast<QComboBox*>(c->widget)->addItem(QString::fromUtf8(text));
}

void combo_select(Dialog* d, int id, int index) {
  Ctl* c = find(d, id);
  if (c && c->kind == CtlKind::combo) static_cast<QComboBox*>(c->widget)->setCurrentIndex(index);
}

int combo_selected(Dialog* d, int id) {
  Ctl* c = find(d, id);
  return c && c->kind == CtlKind::combo ? static_cast<QComboBox*>(c->widget)->currentIndex() : -1;
}

void progress_set(Dialog* d, int id, int position) {
  Ctl* c = find(d, id);
  // The range is 0 to 100; Qt ignores a value outside it and the bar keeps its last position.
  if (c && c->kind == CtlKind::progress) static_cast<QProgressBar*>(c->widget)->setValue(position);
}

Font* font_create(const char* family, int cell_height, int weight) {
  // ctl_set_font ignores a null font, so the control then keeps the one it has.
  if (cell_height <= 0) return nullptr;
  auto* f = new Font;
  // A Windows cell height includes the internal leading; the em square is about 5/6 of it.
  f->qfont = template_font(family, (cell_height * 5 + 3) / 6, weight);
  return f;
}

// ---- boxes, pickers, the desktop ----

int ui_message_box(Dialog* owner, const char* title, const char* text, bool error) {
  const AutomationSeam* s = automation();
  // An automation hook answers in place of the box, and no window opens; the pickers below follow
  // the same pattern.
  if (s && s->message_box) return s->message_box(error ? BoxKind::error : BoxKind::info, title, text);
  QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, QString::fromUtf8(title),
                  display_text(text, false), QMessageBox::Ok, owner ? owner->widget : nullptr);
  box.exec();
  return 1;
}

bool ui_pick_open_file(Dialog* owner, const char* title, const char* filter_label, const char* pattern,
                       const char* preset, char* out, unsigned size) {
  const AutomationSeam* s = automation();
  if (s && s->pick) return s->pick(title, filter_label, pattern, false, out, size);
  QFileDialog dlg(owner ? owner->widget : nullptr, QString::fromUtf8(title), QDir::currentPath());
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setNameFilter(QString("%1 (%2)").arg(QString::fromUtf8(filter_label), QString::fromUtf8(pattern)));
  QString ext = QString::fromUtf8(pattern);
  int dot = ext.lastIndexOf('.');
  // The part after the last dot is added to a name typed without an extension: "*.kvb" gives
  // "kvb".
  if (dot >= 0) dlg.setDefaultSuffix(ext.mid(dot + 1));
  if (preset) dlg.selectFile(QString::fromUtf8(preset));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  QByteArray path = dlg.selectedFiles().first().toUtf8();
  // Needs room for the terminating zero as well, so a buffer of 5 takes a path of 4 bytes. A
  // longer path is refused and out stays untouched.
  if (static_cast<unsigned>(path.size()) >= size) return false;
  memcpy(out, path.constData(), path.size() + 1);
  return true;
}

bool ui_choose_folder(Dialog* owner, const char* title, char* out, unsigned size) {
  const AutomationSeam* s = automation();
  // The same hook as for files, told apart by the true flag and the null filter.
  if (s && s->pick) return s->pick(title, nullptr, nullptr, true, out, size);
  QString dir = QFileDialog::getExistingDirectory(owner ? owner->widget : nullptr, QString::fromUtf8(title),
                                                  QDir::currentPath(), QFileDialog::ShowDirsOnly);
  if (dir.isEmpty()) return false;
  QByteArray path = dir.toUtf8();
  if (static_cast<unsigned>(path.size()) >= size) return false;
  memcpy(out, path.constData(), path.size() + 1);
  return true;
}

bool ui_open_with_default(Dialog*, const char* path) {
  const AutomationSeam* s = automation();
  if (s && s->open_file) return s->open_file(path);
  if (!QFileInfo::exists(QString::fromUtf8(path))) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(path)));
}

// ---- the user's hands ----

bool ui_control_usable(Dialog* d, int id) {
  Ctl* c = find(d, id);
  // As a person sees it: enabled, and shown together with every window that holds it.
  return c && c->widget->isEnabled() && c->widget->isVisible();
}

// The procedure has handled the command by the time this returns. If it opened a modal dialog,
// that is only after the dialog has closed.
bool ui_user_click(Dialog* d, int id) {
  if (!ui_control_usable(d, id)) return false;
  Ctl* c = find(d, id);
  auto* b = qobject_cast<QAbstractButton*>(c->widget);
  if (!b) return false;
  b->click();  // toggles a check box, checks a radio button, then emits clicked
  return true;
}

bool ui_user_list_click(Dialog* d, int id, int row) {
  ListView* v = view_of(d, id);
  if (!v || !ui_control_usable(d, id)) return false;
  // A row past the end counts as a click beside the rows. For a real row the current index changes
  // first, so list_state precedes list_click as it does with the mouse.
  if (row >= v->model_->rowCount()) row = -1;
  if (row >= 0) v->selectionModel()->setCurrentIndex(v->model_->index(row, 0),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  send(d, EventType::list_click, id, row);
  return true;
}

// Stands for reaching a row with the keyboard: list_state is sent if the current row changes, but
// no click follows.
bool ui_user_list_focus(Dialog* d, int id, int row) {
  ListView* v = view_of(d, id);
  if (!v || !ui_control_usable(d, id) || row < 0 || row >= v->model_->rowCount()) return false;
  v->setFocus();
  v->selectionModel()->setCurrentIndex(v->model_->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  return true;
}

bool ui_user_type(Dialog* d, int id, const char* text) {
  if (!ui_control_usable(d, id)) return false;
  Ctl* c = find(d, id);
  if (auto* e = qobject_cast<QLineEdit*>(c->widget)) {
    if (e->isReadOnly()) return false;
    e->setText(QString::fromUtf8(text));  // the character limit applies as it would to typing
    return true;
  }
  if (auto* p = qobject_cast<QPlainTextEdit*>(c->widget)) {
    if (p->isReadOnly()) return false;
    p->setPlainText(QString::fromUtf8(text));
    return true;
  }
  return false;
}

bool ui_user_choose(Dialog* d, int id, int index) {
  if (!ui_control_usable(d, id)) return false;
  Ctl* c = find(d, id);
  if (c->kind != CtlKind::combo) return false;
  auto* cb = static_cast<QComboBox*>(c->widget);
  if (index < 0 || index >= cb->count()) return false;
  cb->setCurrentIndex(index);
  // Changing the index is silent, so the signal a user's choice would raise is emitted by hand.
  emit cb->activated(index);
  return true;
}

// Goes straight to the procedure without passing through the window's closeEvent.
void ui_user_close(Dialog* d) {
  if (d) send(d, EventType::close);
}

Dialog* ui_modal_top() { return g_modal_stack.empty() ? nullptr : g_modal_stack.back(); }

Dialog* ui_visible_child(Dialog* d, int frame_id) {
  Ctl* frame = find(d, frame_id);
  if (!frame) return nullptr;
  // Asks whether the child itself was hidden, not whether it is on screen, so it is found even
  // while the outer window is not shown. The earliest created match wins.
  for (Dialog* c : g_dialogs)
    if (c->widget->parentWidget() == frame->widget && !c->widget->isHidden()) return c;
  return nullptr;
}

// Runs a nested event loop, so timers, clicks and whole dialog procedures may run before it
// returns.
void ui_run_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// ---- dump and shot ----

namespace {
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
}  // namespace

// Each control gives one line such as "ctl 2 button enabled=1 visible=1 checked=0 text=Cancel",
// then its columns, rows or items. The visible flag is the control's own and ignores hidden
// parents. The strings last only for the callback.
void ui_dump(Dialog* d, void (*line)(const char*, void*), void* ctx) {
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
    if (c.model) {
      for (auto& col : c.model->columns) line(("col: " + col.title.toStdString()).c_str(), ctx);
      for (size_t r = 0; r < c.model->rows.size(); ++r) {
        std::string row = "row " + std::to_string(r) + ": ";
        // Follows the columns, so a cell without a column is left out and a missing one leaves an
        // empty field between tabs.
        for (size_t k = 0; k < c.model->columns.size(); ++k) {
          if (k) row += '\t';
          if (k < c.model->rows[r].size()) row += c.model->rows[r][k];
        }
        line(row.c_str(), ctx);
      }
      line(("sel: " + std::to_string(list_selected(d, c.id))).c_str(), ctx);
    }
    if (c.kind == CtlKind::combo) {
      auto* cb = static_cast<QComboBox*>(c.widget);
      for (int i = 0; i < cb->count(); ++i)
        line(("item " + std::to_string(i) + ": " + cb->itemText(i).toStdString()).c_str(), ctx);
      line(("sel: " + std::to_string(cb->currentIndex())).c_str(), ctx);
    }
  }
}

bool ui_shot(Dialog* d, const char* png_path) {
  if (!d) return false;
  // Lets pending layout and text changes settle before the picture is taken.
  QApplication::processEvents();
  return d->widget->grab().save(QString::fromUtf8(png_path), "PNG");
}

QWidget* ui_dialog_widget(Dialog* d) { return d ? d->widget : nullptr; }
