#pragma once
// The three search windows: what each one is, how the set is created on
// demand with its clean-up rules, and the native facts asked of them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/windows/search_layout.h"

namespace native_runtime::file_search {

struct SearchWindowKind {
  std::string_view label;
  std::string_view role;
  double width = 0;  // initial inner size, logical pixels
  double height = 0;
};

// In creation order: bar, results, menu.
extern const std::array<SearchWindowKind, 3> kSearchWindows;

inline constexpr std::string_view kSearchWindowTitle = "PlovArix File Search";
inline constexpr std::string_view kSearchWebviewFolder = "file-search-webview";

// "file-search.html?role=" + role.
std::string search_window_page(std::string_view role);
// Logical corner radius of a placed window.
double search_window_radius(std::string_view label, bool expanded);

// What one window is created with; the host adds the fixed settings of the
// set (undecorated, not resizable, unmapped, transparent, keep-above, out of
// the taskbar and pager, no focus on map, no developer tools).
struct SearchWindowOptions {
  std::string label;
  std::string url;
  double width = 0;
  double height = 0;
  std::filesystem::path data_folder;  // shared by the three
};

// The windows as the application holds them.
class SearchWindowHost {
 public:
  virtual ~SearchWindowHost() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual base::Result<std::filesystem::path> app_data_dir() = 0;
  virtual base::Status create(const SearchWindowOptions& options) = 0;
  // None when the window has no native window (yet).
  virtual std::optional<std::uint64_t> native_handle(std::string_view label) = 0;
  // Errors are ignored by the callers.
  virtual void destroy(std::string_view label) = 0;
  // Maps the window and gives it the focus.
  virtual base::Status show_and_focus(std::string_view label) {
    (void)label;
    return base::fail("unsupported");
  }
  // Unmaps the window and makes sure it reports hidden.
  virtual base::Status hide_checked(std::string_view label) {
    (void)label;
    return base::fail("unsupported");
  }
  // Maps the window where it was, without the focus or a change of stacking.
  virtual base::Status show_without_focus(std::string_view label) {
    (void)label;
    return base::fail("unsupported");
  }
  // Destroys the window and waits until it is gone.
  virtual base::Status destroy_checked(std::string_view label) {
    destroy(label);
    return base::ok();
  }
  // Moves and sizes the window, in physical pixels of the root window.
  virtual base::Status move_resize(std::string_view label, const Rect& rect) {
    (void)label;
    (void)rect;
    return base::fail("unsupported");
  }
  virtual base::Status move_to(std::string_view label, std::int32_t x, std::int32_t y) {
    (void)label;
    (void)x;
    (void)y;
    return base::fail("unsupported");
  }
  // The window's frame: its outer position and its size, physical pixels.
  virtual base::Result<Rect> frame(std::string_view label) {
    (void)label;
    return base::fail("unsupported");
  }
  // The window's scale (DPI / 96).
  virtual base::Result<double> scale(std::string_view label) {
    (void)label;
    return base::fail("unsupported");
  }
  // Replaces the window's visible outline by the union of `rects`, relative
  // to the window.
  virtual base::Status set_outline(std::string_view label, const std::vector<Rect>& rects) {
    (void)label;
    (void)rects;
    return base::fail("unsupported");
  }
  // The outline's bounding box relative to the window; none without one.
  virtual std::optional<Rect> outline_extents(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
  // Refreshes the window's soft shadow; `create` makes one where none is.
  virtual base::Status attach_shadow(std::string_view label, std::uint32_t radius, bool create) {
    (void)label;
    (void)radius;
    (void)create;
    return base::fail("unsupported");
  }
  // The window manager moves the window with the pointer (button 1).
  virtual base::Status begin_move_drag(std::string_view label) {
    (void)label;
    return base::fail("unsupported");
  }
  // Un-minimises, shows and focuses "main"; nothing without it.
  virtual void show_main() {}
};

// Nothing to change on X11: the windows are created undecorated.
base::Status style_search_window(std::uint64_t handle);

// Makes sure the three windows exist. A failed build or style destroys the
// windows this call made; a missing native handle or data folder leaves them.
// "file-search:window".
base::Status create_search_windows(SearchWindowHost& host);

// Main thread only. "file-search:window" when the window is missing or the
// shell refuses.
base::Status show_search_window(SearchWindowHost& host, std::string_view label, bool activate);

// Main thread only. "file-search:window" when the window has no native
// window or does not end up hidden.
base::Status hide_search_window(SearchWindowHost& host, std::string_view label);

struct FileSearchState;

// Hides the set (menu, results, bar, those that exist; errors ignored) and
// marks it hidden, unless the service is stopping. Main thread only.
void withdraw_search_windows(FileSearchState& state, SearchWindowHost& host);

// The focused top-level window and its owners, as native handles.
class ForegroundQuery {
 public:
  virtual ~ForegroundQuery() = default;
  virtual std::optional<std::uint64_t> foreground_root() = 0;
  virtual std::optional<std::uint64_t> owner_of(std::uint64_t window) = 0;
};

// True when the foreground, or one of up to 8 levels of its owners, is one of
// the search windows.
bool foreground_is_search_window(SearchWindowHost& host, ForegroundQuery& foreground);

}  // namespace native_runtime::file_search
