/*
 * Turns one window rectangle, or a whole search layout, into a JSON object. The layout nests its
 * three rectangles through the same rectangle conversion. Scale and origin are doubles and pass a
 * finiteness check first, because JSON has no number for infinity or NaN; the integer rectangles
 * need no check.
 */
#include "native_runtime/file_search/windows/search_layout.h"

#include <cmath>

#include "payload/json.h"

namespace native_runtime::file_search {
namespace {

payload::Json finite_or_null(double value) { return std::isfinite(value) ? payload::Json(value) : payload::Json(); }

}  // namespace

payload::Json window_rect_to_json(const Rect& rect) {
  return payload::Json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

payload::Json search_layout_to_json(const SearchLayout& layout) {
  return payload::Json{{"anchor", window_rect_to_json(layout.anchor)},
                       {"bar", window_rect_to_json(layout.bar)},
                       {"card", window_rect_to_json(layout.card)},
                       {"scale", finite_or_null(layout.scale)},
                       {"above", layout.above},
                       {"originX", finite_or_null(layout.origin_x)},
                       {"originY", finite_or_null(layout.origin_y)}};
}

}  // namespace native_runtime::file_search
