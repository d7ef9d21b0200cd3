// File pickers, the folder browser and opening a file with its application; each
// asks the automation seam first. Paths come back as UTF-8 into the caller's buffer.
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>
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
  dlg.setNameFilter(QString("%1 (%2)").arg(QString::fromUtf8(filter_label), QString::fromUtf8(pattern)));
  QString ext = QString::fromUtf8(pattern);
  int dot = ext.lastIndexOf('.');
  if (dot >= 0) dlg.setDefaultSuffix(ext.mid(dot + 1));
  if (preset) dlg.selectFile(QString::fromUtf8(preset));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  return copy_path(dlg.selectedFiles().first(), out, size);
}

}  // namespace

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
