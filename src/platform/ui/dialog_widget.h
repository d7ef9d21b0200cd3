// The Qt widget behind a dialog, for the other parts of platform/ that put widgets
// of their own into a dialog (the picture windows of canvases).
#pragma once

class QWidget;
struct Dialog;

QWidget* ui_dialog_widget(Dialog* dlg);  // null for a null dialog
