// Pictures: decoding into an image canvas, the picture window and its canvas,
// and the main window's logo.
#include "shell/pictures.h"

#include <cstring>

#include "shell/bmp.h"
#include "shell/shell_internal.h"

namespace {

DecodedImage g_image;  // the one decoded image, emptied again by canvas_from_bmp
PictureWindow* g_logo_window = nullptr;
Canvas g_logo_canvas;

}  // namespace

unsigned canvas_from_bmp(Canvas* canvas, const char* path) {
  if (!canvas) return 1;
  canvas_release(canvas);
  unsigned r = bmp_load(path, &g_image);
  if (r) return r;
  r = canvas_make_surface(canvas, g_image.width, g_image.height);
  if (r == 0) memcpy(canvas->pixels, g_image.pixels, g_image.size);
  bmp_free(&g_image);
  if (r) canvas_release(canvas);
  return r;
}

PictureWindow* show_picture(Dialog* parent, const char* path, int x, int y, Canvas* canvas) {
  Canvas image;
  canvas_from_bmp(&image, path);
  PictureWindow* window = picture_window_create(parent, x, y, image.width, image.height);
  canvas_for_window(canvas, window);
  canvas_copy(&image, canvas, 0, 0, image.width, image.height, 0, 0);
  canvas_draw(canvas);
  canvas_release(&image);
  return window;
}

void logo_show(Dialog* main) { g_logo_window = show_picture(main, "logo.bmp", 0, 0, &g_logo_canvas); }

void logo_draw() {
  if (g_logo_window) canvas_draw(&g_logo_canvas);
}

PictureWindow* logo_window() { return g_logo_window; }
