// What the shell's own modules tell each other (not for pages).
#pragma once

struct Dialog;

// Pictures: the main window's logo, put up at start-up and drawn again on refreshes and paints.
void logo_show(Dialog* main);
void logo_draw();
