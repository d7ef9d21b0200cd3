// Pictures: where their files are found, decoding into an image canvas, the picture
// window and its canvas, and the main window's logo.
#include "shell/pictures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "formats/bmp.h"
#include "shell/shell_internal.h"

namespace {

DecodedImage g_image;  // the one decoded image, emptied again by canvas_from_bmp
PictureWindow* g_logo_window = nullptr;
Canvas g_logo_canvas;

constexpr size_t kPathSize = 4096;  // PATH_MAX on Linux
char g_program_dir[kPathSize];
bool g_program_dir_read = false;

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool is_folder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void picture_path(const char* name, const char* program_dir, char* out, size_t size) {
  snprintf(out, size, "%s", name);
  if (exists(name) || !program_dir || !*program_dir) return;
  char folder[kPathSize];
  int n = snprintf(folder, sizeof folder, "%s/../share/kavrotool", program_dir);
  if (n < 0 || (size_t)n >= sizeof folder || !is_folder(folder)) return;
  char path[kPathSize];
  n = snprintf(path, sizeof path, "%s/%s", folder, name);
  if (n < 0 || (size_t)n >= sizeof path || (size_t)n >= size) return;
  memcpy(out, path, (size_t)n + 1);
}

const char* program_folder() {
  if (g_program_dir_read) return g_program_dir;
  g_program_dir_read = true;
  // The link names the binary itself, wherever it was started from and however it was
  // named on the command line.
  ssize_t n = readlink("/proc/self/exe", g_program_dir, sizeof g_program_dir - 1);
  if (n <= 0) n = 0;
  g_program_dir[n] = '\0';
  char* slash = strrchr(g_program_dir, '/');
  if (!slash) g_program_dir[0] = '\0';
  else slash[slash == g_program_dir ? 1 : 0] = '\0';  // a binary in / keeps its "/"
  return g_program_dir;
}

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

PictureWindow* show_picture(Dialog* parent, const char* name, int x, int y, Canvas* canvas) {
  char path[kPathSize];
  picture_path(name, program_folder(), path, sizeof path);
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
