// The dialog templates of the program: the main window, the busy box and the pages.
#pragma once
#include "platform/ui/ui.h"

extern const DialogTemplate KAVROTOOL;
extern const DialogTemplate MSG;
extern const DialogTemplate JPEMU;
extern const DialogTemplate OP_WELCOME;
extern const DialogTemplate OP_LANCFG;
extern const DialogTemplate OP_UPDATE;
extern const DialogTemplate OP_BACKUP;
extern const DialogTemplate OP_RESTORE;
extern const DialogTemplate OP_RESET;
extern const DialogTemplate OP_IMPORT;
extern const DialogTemplate OP_BITMAPS;
extern const DialogTemplate OP_DIAGS;
extern const DialogTemplate OP_EJ;
