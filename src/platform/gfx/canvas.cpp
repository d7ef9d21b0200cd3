// Canvases over QImage surfaces and the picture windows that present them. A
// picture window never paints on its own: it shows what canvas_draw last put there.
#include "platform/gfx/canvas.h"

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstring>

#include "platform/ui/dialog_widget.h"
#include "platform/ui/ui.h"

// Pixels travel in two steps: canvas_draw copies a canvas's surface into its window's shown image,
// and the widget's paint event puts that image on screen. Changes made through Canvas::pixels
// therefore stay invisible until the next canvas_draw. A canvas must be bound with
// canvas_for_window before it can be drawn; one made by canvas_make_surface alone serves as a
// source or target for canvas_copy.
struct PictureWindow {
  QWidget* widget = nullptr;
  QImage shown;  // the pixels last drawn to the window
  int draws = 0;
};

namespace {

class PictureWidget : public QWidget {
 public:
  PictureWindow* pw = nullptr;
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!pw || pw->shown.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, pw->shown);
  }
};

QImage* image_of(const Canvas* c) { return static_cast<QImage*>(c->surface); }

}  // namespace

PictureWindow* picture_window_create(Dialog* parent, int x, int y, int w, int h) {
  QWidget* host = ui_dialog_widget(parent);
  if (!host) return nullptr;
  auto* pw = new PictureWindow;
  auto* widget = new PictureWidget(host);
  widget->pw = pw;
  widget->setAttribute(Qt::WA_OpaquePaintEvent);  // no parent repaint under it
  widget->setGeometry(x, y, w, h);
  widget->show();
  pw->widget = widget;
  return pw;
}

// Overwrites the surface pointer without freeing an earlier one, so a canvas that already has a
// surface must go through canvas_release first, as canvas_for_window does.
unsigned canvas_make_surface(Canvas* c, int width, int height) {
  if (width <= 0 || height <= 0) return 4;
  auto* img = new QImage(width, height, QImage::Format_RGB32);
  if (img->isNull()) {
    delete img;
    return 4;
  }
  // A new QImage holds uninitialised pixels, so it is cleared to black.
  img->fill(0);
  c->surface = img;
  c->width = width;
  c->height = height;
  c->pixels = reinterpret_cast<uint32_t*>(img->bits());
  return 0;
}

unsigned canvas_for_window(Canvas* c, PictureWindow* window) {
  if (!c) return 1;
  canvas_release(c);
  if (!window || !window->widget) return 1;
  c->window = window;
  // One pixel more than the client area each way, as the client rectangle's
  // right and bottom edges are counted inclusively.
  unsigned r = canvas_make_surface(c, window->widget->width() + 1, window->widget->height() + 1);
  // Releasing also drops the window binding set above, so a failed canvas is left empty.
  if (r) canvas_release(c);
  return r;
}

void canvas_release(Canvas* c) {
  if (!c) return;
  delete image_of(c);
  c->surface = nullptr;
  c->pixels = nullptr;
  c->width = c->height = 0;
  c->window = nullptr;
}

void canvas_draw(Canvas* c) {
  if (!c || !c->window || !c->surface) return;
  // copy() makes a deep copy, so later writes through c->pixels cannot alter what the window
  // shows.
  c->window->shown = image_of(c)->copy();
  c->window->draws++;
  c->window->widget->update();
}

void canvas_copy(const Canvas* src, Canvas* dst, int sx, int sy, int w, int h, int dx, int dy) {
  if (!src || !dst || !src->pixels || !dst->pixels) return;
  if (w <= 0 || h <= 0) return;
  if (sx >= src->width || sy >= src->height || dx >= dst->width || dy >= dst->height) return;
  // A negative origin refuses the whole copy, while overhang at the right or bottom is cut off
  // below. With a source 100 wide, sx 90 and w 20, w becomes 10; a target 50 wide with dx 45 cuts
  // it to 5.
  if (sx < 0 || sy < 0 || dx < 0 || dy < 0) return;
  if (sx + w > src->width) w = src->width - sx;
  if (sy + h > src->height) h = src->height - sy;
  if (dx + w > dst->width) w = dst->width - dx;
  if (dy + h > dst->height) h = dst->height - dy;
  for (int row = 0; row < h; ++row)
    memcpy(dst->pixels + static_cast<size_t>(dy + row) * dst->width + dx,
           src->pixels + static_cast<size_t>(sy + row) * src->width + sx, static_cast<size_t>(w) * 4);
}

bool picture_window_pixel(PictureWindow* w, int x, int y, uint32_t* pixel) {
  if (!w || w->shown.isNull() || x < 0 || y < 0 || x >= w->shown.width() || y >= w->shown.height())
    return false;
  *pixel = w->shown.pixel(x, y) & 0x00FFFFFFu;
  return true;
}

int picture_window_width(PictureWindow* w) { return w && w->widget ? w->widget->width() : 0; }
int picture_window_height(PictureWindow* w) { return w && w->widget ? w->widget->height() : 0; }
int picture_window_draws(PictureWindow* w) { return w ? w->draws : 0; }
