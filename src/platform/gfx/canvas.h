// Canvases: 32-bit top-down pixel surfaces (0x00RRGGBB), optionally bound to a
// picture window, and the owner-drawn picture windows they are shown in.
#pragma once
#include <cstdint>

struct Dialog;
struct PictureWindow;

struct Canvas {
  PictureWindow* window = nullptr;  // bound window (window canvases only)
  void* surface = nullptr;          // the pixel surface (toolkit image)
  int width = 0, height = 0;
  uint32_t* pixels = nullptr;       // width * height pixels, top row first
};

// A visible, owner-drawn child window of `parent` at (x, y) pixels, w by h pixels.
PictureWindow* picture_window_create(Dialog* parent, int x, int y, int w, int h);

// Creates the surface of a canvas (result 0, or 4 when it cannot be made).
unsigned canvas_make_surface(Canvas* canvas, int width, int height);

unsigned canvas_for_window(Canvas* canvas, PictureWindow* window);
void canvas_release(Canvas* canvas);
void canvas_draw(Canvas* canvas);
void canvas_copy(const Canvas* src, Canvas* dst, int sx, int sy, int w, int h, int dx, int dy);

// What the picture window shows now (for tests): its size and the pixel at (x, y).
bool picture_window_pixel(PictureWindow* window, int x, int y, uint32_t* pixel);
int picture_window_width(PictureWindow* window);
int picture_window_height(PictureWindow* window);
int picture_window_draws(PictureWindow* window);  // how many times a canvas was drawn to it
