// Report-style lists: a table model holding the rows as texts and a tree view that
// shows them with full-row selection, hot tracking and Win32-like notifications.
#include <QHeaderView>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cstdlib>

#include "platform/ui/frames.h"
#include "platform/ui/ui_internal.h"

int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : announced; }

int ListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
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

QVariant ListModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || section >= static_cast<int>(columns.size())) return {};
  if (role == Qt::DisplayRole) return columns[section].title;
  if (role == Qt::TextAlignmentRole)
    return int((columns[section].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (checkboxes && index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

bool ListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !checkboxes || index.column() != 0) return false;
  set_check(index.row(), value.toInt() == Qt::Checked, true);
  return true;
}

void ListModel::set_check(int row, bool on, bool notify) {
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  if (static_cast<bool>(checks[row]) == on) return;
  checks[row] = on;
  if (row < announced) {
    QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::CheckStateRole});
  }
  if (notify) send_event(dlg, EventType::list_state, id, row, on ? uint32_t{kRowChecked} : 0u, kRowChecked);
}

void ListModel::set_hot(int row) {
  if (row == hot) return;
  int old = hot;
  hot = row;
  if (old >= 0 && old < rowCount()) emit dataChanged(index(old, 0), index(old, columnCount() - 1));
  if (row >= 0 && row < rowCount()) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// The row is in the list at once; while an operation runs the view hears of it with
// the rest of its frame's rows, as each insertion lays out the whole list again.
void ListModel::append_row() {
  rows.emplace_back(std::max<size_t>(columns.size(), 1));
  checks.push_back(0);
  if (frames_operation_running()) frames_announce_later(this);
  else announce();
}

void ListModel::append_row(const char* const* cells, int count) {
  std::vector<std::string> row(std::max<size_t>(std::max<size_t>(columns.size(), 1), count > 0 ? count : 0));
  for (int c = 0; c < count; ++c) row[c] = cells[c] ? cells[c] : "";
  rows.push_back(std::move(row));
  checks.push_back(0);
  if (frames_operation_running()) frames_announce_later(this);
  else announce();
}

void ListModel::announce() {
  const int n = static_cast<int>(rows.size());
  if (announced >= n) return;
  beginInsertRows(QModelIndex(), announced, n - 1);
  announced = n;
  endInsertRows();
}

void ListModel::set_cell(int row, int col, const char* text) {
  if (row < 0 || row >= static_cast<int>(rows.size()) || col < 0) return;
  auto& r = rows[row];
  if (col >= static_cast<int>(r.size())) r.resize(col + 1);
  r[col] = text ? text : "";
  if (row >= announced) return;
  QModelIndex i = index(row, col);
  emit dataChanged(i, i, {Qt::DisplayRole});
}

void ListModel::clear_rows() {
  beginResetModel();
  rows.clear();
  checks.clear();
  announced = 0;
  hot = -1;
  endResetModel();
}

void ListModel::add_column(const char* title, int width, bool right) {
  int c = columnCount();
  beginInsertColumns(QModelIndex(), c, c);
  columns.push_back({QString::fromUtf8(title), width, right});
  for (auto& r : rows) r.resize(columns.size());
  endInsertColumns();
}

// Painting a list's scroll bars is a good part of a frame (the style draws them in many
// strokes), and a log that grows by many rows a frame would have them painted at every
// frame. Once the log is long, though, the handle seldom moves by a pixel. So a bar is
// painted again only when its looks change; while held (nestable), range and value changes
// only mark it, and the last release compares how it would look with how it was painted.
class SteadyScrollBar : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;
  int paints = 0;  // so far, for ui_list_bar_paints

  void hold(bool on) {
    holds_ += on ? 1 : -1;
    if (holds_ > 0 || !pending_) return;
    pending_ = false;
    if (!painted_ || looks() != shown_) update();
  }

 protected:
  void sliderChange(SliderChange change) override {
    if (change == SliderRangeChange || change == SliderValueChange) {
      if (holds_ > 0) {
        pending_ = true;
        return;
      }
      if (painted_ && looks() == shown_) return;
    }
    QScrollBar::sliderChange(change);
  }
  void paintEvent(QPaintEvent* e) override {
    shown_ = looks();
    painted_ = true;
    ++paints;
    QScrollBar::paintEvent(e);
  }

 private:
  // What the range and value decide of the bar's pixels: the handle, and the arrows that
  // are greyed at either end.
  struct Looks {
    QRect handle;
    bool at_min = false, at_max = false, enabled = false;
    bool operator==(const Looks&) const = default;
  };
  Looks looks() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return Looks{style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this),
                 value() == minimum(), value() == maximum(), minimum() < maximum()};
  }
  Looks shown_;
  bool painted_ = false;
  int holds_ = 0;
  bool pending_ = false;
};

int ui_list_bar_paints(Dialog* d, int id) {
  ListView* v = list_view_of(d, id);
  int paints = 0;
  if (v)
    for (QScrollBar* bar : {v->verticalScrollBar(), v->horizontalScrollBar()})
      if (auto* steady = dynamic_cast<SteadyScrollBar*>(bar)) paints += steady->paints;
  return paints;
}

void ListView::hold_scroll_bars(bool hold) {
  for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
    if (auto* steady = dynamic_cast<SteadyScrollBar*>(bar)) steady->hold(hold);
}

// When the rows move by more than the list shows, Qt repaints the whole list and also its
// vertical scroll bar. The bar repaints itself when its looks change; the list needs only
// its rows painted.
void ListView::scrollContentsBy(int dx, int dy) {
  const int row_height = dy ? sizeHintForRow(0) : 0;
  if (dx == 0 && row_height > 0 && std::abs(dy) > viewport()->height() / row_height) {
    viewport()->update();
    return;
  }
  QTreeView::scrollContentsBy(dx, dy);
}

// Each layout of the list's children (one a frame while rows arrive, from the view's own
// layout or from Qt's queued look at whether the scroll bars are needed) places both
// scroll bars again and raises one after the other. They do not overlap, so their order
// changes nothing on screen, but each raise marks the bar, and the list's frame under it,
// for painting. Around such a layout the raises are muted; a bar that really moves,
// resizes, shows or hides is painted, as is one whose looks changed.
class ListView::QuietBars {
 public:
  explicit QuietBars(ListView* view) : view_(view) {
    for (QScrollBar* bar : {view->horizontalScrollBar(), view->verticalScrollBar()}) {
      QWidget* box = bar->parentWidget();
      if (!box || box == view) continue;
      Bar& b = bars_[count_++];
      b.box = box;
      b.geometry = box->geometry();
      b.visible = box->isVisible();
      QList<QWidget*> widgets = box->findChildren<QWidget*>();
      widgets.prepend(box);
      for (QWidget* w : widgets)
        if (w->updatesEnabled()) {
          w->setAttribute(Qt::WA_UpdatesDisabled, true);
          b.muted.push_back(w);
        }
    }
    view->hold_scroll_bars(true);
  }
  ~QuietBars() {
    for (int i = 0; i < count_; ++i) {
      Bar& b = bars_[i];
      for (QWidget* w : b.muted)
        if (w) w->setAttribute(Qt::WA_UpdatesDisabled, false);
      if (b.box && (b.box->geometry() != b.geometry || b.box->isVisible() != b.visible)) {
        view_->update(b.geometry | b.box->geometry());
        for (QWidget* w : b.muted)
          if (w) w->update();
      }
    }
    view_->hold_scroll_bars(false);
  }
  QuietBars(const QuietBars&) = delete;
  QuietBars& operator=(const QuietBars&) = delete;

 private:
  struct Bar {
    QPointer<QWidget> box;  // the container the scroll bar sits in
    QRect geometry;
    bool visible = false;
    std::vector<QPointer<QWidget>> muted;
  };
  ListView* view_;
  Bar bars_[2];
  int count_ = 0;
};

void ListView::updateGeometries() {
  QuietBars quiet(this);
  QTreeView::updateGeometries();
}

bool ListView::event(QEvent* e) {
  if (e->type() != QEvent::MetaCall) return QTreeView::event(e);
  QuietBars quiet(this);  // the queued look at the scroll bars comes as a slot call
  return QTreeView::event(e);
}

// Single selection stays shown without the focus, as the pages' lists always showed it.
ListView::ListView(QWidget* parent) : QTreeView(parent) {
  setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
  setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal, this));
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setHighlightSections(false);
  QPalette p = palette();
  p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(p);
}

int ListView::row_at(const QPoint& pos) const {
  QModelIndex i = indexAt(pos);
  return i.isValid() ? i.row() : -1;
}

void ListView::mousePressEvent(QMouseEvent* e) {
  if (row_at(e->pos()) < 0) {  // a click beside the rows keeps the selection as it is
    e->accept();
    return;
  }
  QTreeView::mousePressEvent(e);
}

void ListView::mouseReleaseEvent(QMouseEvent* e) {
  int row = row_at(e->pos());
  if (row >= 0) QTreeView::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton) send_event(dlg, EventType::list_click, id, row);
}

// The press of a double-click's second click; its release is a click as the first one's was.
void ListView::mouseDoubleClickEvent(QMouseEvent* e) {
  const int row = row_at(e->pos());
  if (row < 0) {  // beside the rows, as a single click there, it keeps the selection
    e->accept();
    return;
  }
  QTreeView::mouseDoubleClickEvent(e);
  if (e->button() == Qt::LeftButton) send_event(dlg, EventType::list_double_click, id, row);
}

void ListView::mouseMoveEvent(QMouseEvent* e) {
  model_->set_hot(row_at(e->pos()));
  QTreeView::mouseMoveEvent(e);
}

void ListView::leaveEvent(QEvent* e) {
  model_->set_hot(-1);
  QTreeView::leaveEvent(e);
}

QWidget* build_list(Dialog* d, const CtlDef& def, Ctl& c) {
  int id = def.id;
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
  QObject::connect(v->selectionModel(), &QItemSelectionModel::currentChanged,
                   [d, id](const QModelIndex& cur, const QModelIndex&) {
                     if (cur.isValid())
                       send_event(d, EventType::list_state, id, cur.row(), kRowFocused | kRowSelected,
                                  kRowFocused | kRowSelected);
                   });
  c.model = m;
  return v;
}

namespace {
ListModel* model_of(Dialog* d, int id) {
  Ctl* c = find_ctl(d, id);
  return c ? c->model : nullptr;
}
}  // namespace

ListView* list_view_of(Dialog* d, int id) {
  Ctl* c = find_ctl(d, id);
  return c && c->model ? static_cast<ListView*>(c->widget) : nullptr;
}

void list_setup(Dialog* d, int id, bool checkboxes) {
  if (ListModel* m = model_of(d, id)) {
    m->checkboxes = checkboxes || m->checkboxes;
  }
}

void list_add_column(Dialog* d, int id, const char* title, int width, bool right_aligned) {
  ListModel* m = model_of(d, id);
  if (!m) return;
  m->add_column(title, width, right_aligned);
  list_view_of(d, id)->setColumnWidth(m->columnCount() - 1, width);
}

int list_column_count(Dialog* d, int id) {
  ListModel* m = model_of(d, id);
  return m ? m->columnCount() : 0;
}

int list_insert_row(Dialog* d, int id) {
  ListModel* m = model_of(d, id);
  if (!m) return -1;
  m->append_row();
  return static_cast<int>(m->rows.size()) - 1;
}

int list_append_row(Dialog* d, int id, const char* const* cells, int count) {
  ListModel* m = model_of(d, id);
  if (!m) return -1;
  m->append_row(cells, count);
  return static_cast<int>(m->rows.size()) - 1;
}

void list_set_cell(Dialog* d, int id, int row, int col, const char* text) {
  if (ListModel* m = model_of(d, id)) m->set_cell(row, col, text);
}

const char* list_cell(Dialog* d, int id, int row, int col) {
  ListModel* m = model_of(d, id);
  if (!m || row < 0 || row >= static_cast<int>(m->rows.size()) || col < 0 || col >= static_cast<int>(m->rows[row].size()))
    return "";
  return m->rows[row][col].c_str();
}

int list_row_count(Dialog* d, int id) {
  ListModel* m = model_of(d, id);
  return m ? static_cast<int>(m->rows.size()) : 0;
}

void list_clear(Dialog* d, int id) {
  if (ListModel* m = model_of(d, id)) m->clear_rows();
}

void list_ensure_visible(Dialog* d, int id, int row) {
  ListView* v = list_view_of(d, id);
  if (!v || row < 0 || row >= static_cast<int>(v->model_->rows.size())) return;
  // Scrolling lays out every row of the list; during an operation once a frame will do.
  if (frames_operation_running()) frames_scroll_later(v, row);
  else {
    v->hold_scroll_bars(true);  // the new rows and the scroll move the bars once
    v->model_->announce();
    v->scrollTo(v->model_->index(row, 0));
    v->hold_scroll_bars(false);
  }
}

void list_set_row_state(Dialog* d, int id, int row, uint32_t state) {
  ListView* v = list_view_of(d, id);
  if (v) v->model_->announce();
  if (!v || row < 0 || row >= v->model_->rowCount()) return;
  QModelIndex i = v->model_->index(row, 0);
  QItemSelectionModel::SelectionFlags f = QItemSelectionModel::Rows;
  f |= (state & kRowSelected) ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate;
  if (state & kRowFocused) v->selectionModel()->setCurrentIndex(i, f);
  else v->selectionModel()->select(i, f);
}

int list_selected(Dialog* d, int id) {
  ListView* v = list_view_of(d, id);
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
  return m && row >= 0 && row < static_cast<int>(m->rows.size()) && m->checks[row];
}
