// The two pictures of the program: decoding a BMP file into a canvas and showing
// it in a picture window (the main window's logo, the Welcome page's picture).
#pragma once
#include <cstddef>

#include "platform/gfx/canvas.h"

unsigned canvas_from_bmp(Canvas* canvas, const char* path);

// The file to read for the picture `name` ("logo.bmp", "kavro.bmp"): `name` itself when
// the working directory holds it; otherwise `name` in the data folder of an installed
// program, `program_dir/../share/kavrotool/`, when that folder exists; otherwise `name`
// again, so a run from a build tree reads and logs exactly what it always did.
// program_dir is the folder of the running binary, nullptr or "" when it is unknown.
// out takes at most `size` bytes; a data-folder path longer than that is not used.
void picture_path(const char* name, const char* program_dir, char* out, size_t size);

// The folder of the running binary ("" when it cannot be told), read once.
const char* program_folder();

// Shows the picture `name`, read from the file picture_path gives, at (x, y) pixels of
// parent: the picture window and its canvas (`canvas`) live until the program ends.
// Returns the picture window.
PictureWindow* show_picture(Dialog* parent, const char* name, int x, int y, Canvas* canvas);

PictureWindow* logo_window();
