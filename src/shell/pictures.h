// The two pictures of the program: decoding a BMP file into a canvas and showing
// it in a picture window (the main window's logo, the Welcome page's picture).
#pragma once
#include "platform/gfx/canvas.h"

unsigned canvas_from_bmp(Canvas* canvas, const char* path);

// Shows the picture file at (x, y) pixels of parent: the picture window and its canvas
// live in `window` and `canvas` until the program ends. Returns the picture window.
PictureWindow* show_picture(Dialog* parent, const char* path, int x, int y, Canvas* canvas);

PictureWindow* logo_window();
