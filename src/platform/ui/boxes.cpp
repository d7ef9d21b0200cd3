// Message boxes: the automation seam answers them first; otherwise Qt's own box is
// shown over its owner and waited for.
#include <QMessageBox>

#include "platform/ui/automation.h"
#include "platform/ui/ui_internal.h"

// Both functions return a plain answer whichever way it was obtained: a seam without a message_box
// handler falls through to the real box, and a null owner gives a box without a parent.
int ui_message_box(Dialog* owner, const char* title, const char* text, bool error) {
  const AutomationSeam* s = automation();
  if (s && s->message_box) return s->message_box(error ? BoxKind::error : BoxKind::info, title, text);
  QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, QString::fromUtf8(title),
                  display_text(text, false), QMessageBox::Ok, owner ? owner->widget : nullptr);
  box.exec();
  // OK is the only button, so closing the box counts as 1 too.
  return 1;
}

bool ui_question_box(Dialog* owner, const char* title, const char* text) {
  const AutomationSeam* s = automation();
  // Only 1 means Yes; an answer of 0 or 2 gives false.
  if (s && s->message_box) return s->message_box(BoxKind::question, title, text) == 1;
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(title), display_text(text, false),
                  QMessageBox::Yes | QMessageBox::No, owner ? owner->widget : nullptr);
  // Return pressed without a choice answers No.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}
