// The Welcome page's picture window, for those who check what it shows.
#pragma once
#include "platform/gfx/canvas.h"

PictureWindow* welcome_picture();
