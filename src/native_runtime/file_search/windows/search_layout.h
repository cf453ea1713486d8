#pragma once
// Where the three search windows are: rectangles in physical pixels of the
// virtual screen, and the layout the window parts compute from them.
#include <cstdint>

#include "payload/json_fwd.h"

namespace native_runtime::file_search {

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct SearchLayout {
  Rect anchor;  // the bar collapsed
  Rect bar;     // the bar window now
  Rect card;    // the results window
  double scale = 1.0;
  bool above = false;  // the results lie above the bar
  double origin_x = 0;
  double origin_y = 0;
};

// {"x","y","width","height"}
payload::Json window_rect_to_json(const Rect& rect);
// {"anchor","bar","card","scale","above","originX","originY"}; a number that
// is not finite is null.
payload::Json search_layout_to_json(const SearchLayout& layout);

}  // namespace native_runtime::file_search
