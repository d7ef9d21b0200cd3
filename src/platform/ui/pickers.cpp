// File pickers, the folder browser and opening a file with its application; each
// asks the automation seam first. Paths come back as UTF-8 into the caller's buffer.
// A picker's pattern matches names whatever the case of their letters.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QTimer>
#include <QUrl>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/ui/automation.h"
#include "platform/ui/ui_internal.h"

namespace {

// A path that does not fit the caller's buffer is refused rather than cut short.
bool copy_path(const QString& path, char* out, unsigned size) {
  QByteArray bytes = path.toUtf8();
  if (static_cast<unsigned>(bytes.size()) >= size) return false;
  memcpy(out, bytes.constData(), bytes.size() + 1);
  return true;
}

// The filter shows its label and pattern as given ("kvb files (*.kvb)") and matches names by
// the pattern in either case of each letter, which the filter's hidden last part holds.
void set_filter(QFileDialog& dlg, const char* filter_label, const char* pattern) {
  char any_case[512];
  if (!ui_pattern_any_case(pattern, any_case, sizeof any_case)) snprintf(any_case, sizeof any_case, "%s", pattern);
  dlg.setOption(QFileDialog::HideNameFilterDetails);
  dlg.setNameFilter(QString("%1 (%2) (%3)")
                        .arg(QString::fromUtf8(filter_label), QString::fromUtf8(pattern), QString::fromUtf8(any_case)));
}

// The open and the save picker differ only in what they accept.
bool pick_file(Dialog* owner, const char* title, const char* filter_label, const char* pattern, const char* preset,
               bool save, char* out, unsigned size) {
  const AutomationSeam* s = automation();
  if (s && s->pick) return s->pick(title, filter_label, pattern, false, out, size);
  QFileDialog dlg(owner ? owner->widget : nullptr, QString::fromUtf8(title), QDir::currentPath());
  if (save) {
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite);
  } else {
    dlg.setFileMode(QFileDialog::ExistingFile);
  }
  set_filter(dlg, filter_label, pattern);
  QString ext = QString::fromUtf8(pattern);
  int dot = ext.lastIndexOf('.');
  if (dot >= 0) dlg.setDefaultSuffix(ext.mid(dot + 1));
  if (preset) dlg.selectFile(QString::fromUtf8(preset));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  return copy_path(dlg.selectedFiles().first(), out, size);
}

}  // namespace

bool ui_pattern_any_case(const char* pattern, char* out, unsigned size) {
  unsigned n = 0;
  for (const char* p = pattern; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool letter = isascii(c) && isalpha(c);
    const unsigned need = letter ? 4 : 1;
    if (n + need >= size) return false;
    if (letter) {
      out[n++] = '[';
      out[n++] = static_cast<char>(tolower(c));
      out[n++] = static_cast<char>(toupper(c));
      out[n++] = ']';
    } else {
      out[n++] = static_cast<char>(c);
    }
  }
  if (n >= size) return false;
  out[n] = 0;
  return true;
}

bool ui_picker_listing(const char* folder, const char* pattern, void (*name)(const char* text, void* ctx),
                       void* ctx) {
  QFileDialog dlg(nullptr, QString(), QString::fromUtf8(folder));
  dlg.setFileMode(QFileDialog::ExistingFile);
  set_filter(dlg, "listing", pattern);
  auto* model = dlg.findChild<QFileSystemModel*>();
  if (!model) return false;
  // The dialog reads the folder on a thread of its own and says when it is done.
  QEventLoop wait;
  bool loaded = false;
  QObject::connect(model, &QFileSystemModel::directoryLoaded, &wait, [&] {
    loaded = true;
    wait.quit();
  });
  QTimer::singleShot(10000, &wait, &QEventLoop::quit);
  wait.exec();
  if (!loaded) return false;
  QCoreApplication::processEvents();
  const QModelIndex root = model->index(QString::fromUtf8(folder));
  for (int row = 0; row < model->rowCount(root); ++row) {
    const QModelIndex i = model->index(row, 0, root);
    if (!model->isDir(i)) name(model->fileName(i).toUtf8().constData(), ctx);
  }
  return true;
}

bool ui_pick_open_file(Dialog* owner, const char* title, const char* filter_label, const char* pattern,
                       const char* preset, char* out, unsigned size) {
  return pick_file(owner, title, filter_label, pattern, preset, false, out, size);
}

bool ui_pick_save_file(Dialog* owner, const char* title, const char* filter_label, const char* pattern,
                       const char* preset, char* out, unsigned size) {
  return pick_file(owner, title, filter_label, pattern, preset, true, out, size);
}

bool ui_choose_folder(Dialog* owner, const char* title, char* out, unsigned size) {
  const AutomationSeam* s = automation();
  if (s && s->pick) return s->pick(title, nullptr, nullptr, true, out, size);
  QString dir = QFileDialog::getExistingDirectory(owner ? owner->widget : nullptr, QString::fromUtf8(title),
                                                  QDir::currentPath(), QFileDialog::ShowDirsOnly);
  if (dir.isEmpty()) return false;
  return copy_path(dir, out, size);
}

bool ui_open_with_default(Dialog*, const char* path) {
  const AutomationSeam* s = automation();
  if (s && s->open_file) return s->open_file(path);
  if (!QFileInfo::exists(QString::fromUtf8(path))) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(path)));
}
