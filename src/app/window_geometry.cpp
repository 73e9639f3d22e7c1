// The main window's stored geometry (see window_geometry.h).
#include "app/window_geometry.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace korvanex {
namespace {

constexpr const char* kSection = "window";
// Bounds each stored number so that sums such as x + width, computed as int in overlap(), reach at
// most 2,000,000 for a rectangle read here.
constexpr long kLimit = 1'000'000;

std::optional<int> number(const IniConfig& conf, const char* key) {
  std::optional<std::string> text = conf.get(kSection, key);
  if (!text || text->empty()) return std::nullopt;
  long value = 0;
  const char* end = text->data() + text->size();
  auto [at, error] = std::from_chars(text->data(), end, value);
  // Comparing with the end refuses trailing text: "12px" parses as 12 but stops at the "p".
  if (error != std::errc() || at != end || value < -kLimit || value > kLimit) return std::nullopt;
  return static_cast<int>(value);
}

// Shared area in 64 bits, as products of large sides would overflow int. For {0, 0, 100, 100} and
// {60, 50, 100, 100} it is 40 * 50 = 2000. Both sides must be positive, because two negative gaps
// would multiply to a positive area.
long long overlap(const WindowRect& a, const WindowRect& b) {
  long long w = std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  long long h = std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::optional<WindowGeometry> read_window_geometry(const IniConfig& conf) {
  auto x = number(conf, "x");
  auto y = number(conf, "y");
  auto width = number(conf, "width");
  auto height = number(conf, "height");
  // Position and size count only as a complete set; negative positions are valid. A missing or
  // unreadable "maximized" merely means not maximized.
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  WindowGeometry geometry;
  geometry.rect = {*x, *y, *width, *height};
  geometry.maximized = number(conf, "maximized").value_or(0) == 1;
  return geometry;
}

void write_window_geometry(IniConfig& conf, const WindowGeometry& geometry) {
  conf.set(kSection, "x", std::to_string(geometry.rect.x));
  conf.set(kSection, "y", std::to_string(geometry.rect.y));
  conf.set(kSection, "width", std::to_string(geometry.rect.width));
  conf.set(kSection, "height", std::to_string(geometry.rect.height));
  conf.set(kSection, "maximized", geometry.maximized ? "1" : "0");
}

std::optional<WindowRect> fit_window_rect(const WindowRect& stored, const std::vector<WindowRect>& displays) {
  const WindowRect* target = nullptr;
  long long best = 0;
  for (const WindowRect& display : displays) {
    if (display.width <= 0 || display.height <= 0) continue;
    if (!target) target = &display;  // the primary display, unless another one holds more of it
    // The strict comparison keeps the earlier display when two hold equal areas.
    if (long long area = overlap(stored, display); area > best) {
      best = area;
      target = &display;
    }
  }
  if (!target) return std::nullopt;
  WindowRect rect;
  // The display's size is applied last and so wins over the minimum. That keeps the upper bound of
  // std::clamp below from falling under its lower one, which would be undefined.
  rect.width = std::min(std::max(stored.width, kMinWindowWidth), target->width);
  rect.height = std::min(std::max(stored.height, kMinWindowHeight), target->height);
  if (best == 0) {
    // Nowhere to be seen now (a display that was unplugged): centred on the primary display.
    rect.x = target->x + (target->width - rect.width) / 2;
    rect.y = target->y + (target->height - rect.height) / 2;
  } else {
    // Shifts the window only as far as needed: on a display from 0 with width 1920, a stored x of
    // 1800 and width 800 give x = 1120.
    rect.x = std::clamp(stored.x, target->x, target->x + target->width - rect.width);
    rect.y = std::clamp(stored.y, target->y, target->y + target->height - rect.height);
  }
  return rect;
}

}  // namespace korvanex
