// What every control table file of a page builds its template with.
#pragma once
#include <cstddef>

#include "platform/ui/ui.h"

namespace template_kit {

constexpr const char* kFont = "MS Sans Serif";
constexpr int kFontSize = 10;
constexpr int kPageW = 312, kPageH = 214;  // the page frame of the main window

template <size_t N>
constexpr DialogTemplate page(const char* name, const CtlDef (&controls)[N], int w = kPageW, int h = kPageH) {
  return DialogTemplate{name, nullptr, kFont, kFontSize, w, h, kDlgChild, controls, static_cast<int>(N)};
}

}  // namespace template_kit
