// What the Qt side of the dialog model shares between its files: the dialog and
// control records, the report-list classes and the helpers that turn templates into
// widgets. Only src/platform/ui includes this header.
#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QTimer>
#include <QTreeView>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

class QEventLoop;

struct Font {
  QFont qfont;
};

class ListModel;

struct Ctl {
  int id;
  CtlKind kind;
  const CtlDef* def;
  QWidget* widget;
  ListModel* model;   // lists only
  std::string text;   // the text as set, for statics, buttons and groups
};

struct Dialog {
  QDialog* widget = nullptr;
  const DialogTemplate* tpl = nullptr;
  DialogProc proc = nullptr;
  std::vector<Ctl> ctls;
  std::map<int, QTimer*> timers;
  QFont font;
  int unit_x = 4, unit_y = 8;       // dialog base units in pixels
  QEventLoop* loop = nullptr;
  int result = 0;
  bool ending = false;
  bool top_level = false;
};

// Hands an event to the dialog's procedure (none once the dialog is being destroyed).
void send_event(Dialog* d, EventType type, int id = 0, int row = -1, uint32_t state = 0, uint32_t changed = 0,
                int code = 0);
Ctl* find_ctl(Dialog* d, int id);

// Template texts as Qt shows them: "\r\n" as a break; for labels "&&" as one '&'.
QString display_text(const char* text, bool label);
QFont template_font(const char* family, int pixel_size, int weight);
QColor rgb_color(uint32_t rgb);
int mul_div(int a, int b, int c);
QRect du_rect(Dialog* d, int x, int y, int w, int h);

// Creates the widgets of every control of d's template, in template order.
void build_controls(Dialog* d);

// Report-style lists: the rows live in the model, the view only shows them, so ten
// thousand rows cost no widgets.
class ListModel : public QAbstractTableModel {
 public:
  struct Column {
    QString title;
    int width;
    bool right;
  };
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;  // every row, also those the view has not been told of
  std::vector<char> checks;
  int announced = 0;  // rows the view knows of; the rest wait for the next frame
  bool checkboxes = false;
  int hot = -1;
  bool colored = false;
  QColor fg, bg;
  Dialog* dlg = nullptr;
  int id = 0;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  void set_check(int row, bool on, bool notify);
  void set_hot(int row);
  void append_row();
  void append_row(const char* const* cells, int count);
  void set_cell(int row, int col, const char* text);
  void clear_rows();
  void add_column(const char* title, int width, bool right);
  void announce();  // tells the view of every row it does not know of yet
};

class ListView : public QTreeView {
 public:
  ListModel* model_ = nullptr;
  Dialog* dlg = nullptr;
  int id = 0;
  int scroll_row = -1;  // the row to scroll to at the next frame, -1 for none

  explicit ListView(QWidget* parent);
  int row_at(const QPoint& pos) const;
  // While held, the scroll bars follow the rows without asking for a paint; on release
  // they ask for one if they would look different.
  void hold_scroll_bars(bool hold);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateGeometries() override;
  bool event(QEvent* e) override;

 private:
  class QuietBars;
};

QWidget* build_list(Dialog* d, const CtlDef& def, Ctl& c);
ListView* list_view_of(Dialog* d, int id);
