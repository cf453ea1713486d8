#pragma once
// A connection of its own to an X display, for the readers in os/ that ask
// the server something and hang up: the screen's pixels, the windows a
// capture lays out, the pointer, the compositing manager, window shapes.
//
// These readers use XCB: each one connects on whatever thread it runs, and a
// protocol error comes back with the request it belongs to instead of going
// to a handler for the whole process, so a window that vanished mid-read is a
// value here and never ends the program. Xlib stays where GTK hands us its own
// display (shell/gtk, through GdkX11, whose error traps guard those calls) and
// in the clipboard, whose long-lived connection waits on Xlib's event queue.
//
// A connection is used by one thread at a time.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace os {

// A protocol error of one request; code 0 when the connection broke instead.
struct X11Error {
  std::uint8_t code = 0;
  std::uint8_t major_opcode = 0;
  std::uint16_t minor_opcode = 0;
  std::uint32_t resource = 0;
};

struct X11Free {
  void operator()(void* p) const { std::free(p); }
};
// Replies come from malloc.
template <class T>
using X11Reply = std::unique_ptr<T, X11Free>;

class X11Connection {
 public:
  // Items a list read asks for unless told otherwise (64 Ki, 256 KiB).
  static constexpr std::uint32_t kMaxItems = std::uint32_t{1} << 16;

  // `display` as DISPLAY names it, screen included. None without a display,
  // when the server cannot be reached, or when it lacks the named screen.
  static std::optional<X11Connection> open(const std::optional<std::string>& display);

  X11Connection(X11Connection&&) noexcept;
  X11Connection& operator=(X11Connection&&) noexcept;
  ~X11Connection();

  xcb_connection_t* get() const { return connection_.get(); }
  const xcb_setup_t* setup() const;
  int screen_number() const { return screen_number_; }
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }

  // Whether the server offers the extension (answered once per connection).
  bool has_extension(xcb_extension_t& extension) const;

  // The atom of `name`, asked once per connection. An atom no client has
  // made yet is XCB_ATOM_NONE, since no property or selection can carry it.
  xcb_atom_t atom(std::string_view name);
  // The same, making the atom when it does not exist yet.
  xcb_atom_t make_atom(std::string_view name);

  // The 32-bit items of a property stored as `type`
  // (XCB_GET_PROPERTY_TYPE_ANY: whatever type it has), at most `max_items`.
  // Empty when the property, the window or the atom is missing, or when the
  // property is of another type or item size.
  std::vector<std::uint32_t> read_u32_list(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                           std::uint32_t max_items = kMaxItems) const;
  std::vector<std::uint32_t> read_cardinals(xcb_window_t window, xcb_atom_t property,
                                            std::uint32_t max_items = kMaxItems) const;
  std::vector<xcb_window_t> read_windows(xcb_window_t window, xcb_atom_t property,
                                         std::uint32_t max_items = kMaxItems) const;
  std::vector<xcb_atom_t> read_atoms(xcb_window_t window, xcb_atom_t property,
                                     std::uint32_t max_items = kMaxItems) const;
  // A WINDOW property's first window; none when absent or 0.
  std::optional<xcb_window_t> read_window(xcb_window_t window, xcb_atom_t property) const;

  // A UTF8_STRING or STRING (Latin-1) property as UTF-8, reading at most
  // `max_bytes` of it; a text cut there loses the character cut in two, and
  // bytes that are not UTF-8 become U+FFFD. None when absent or of another type.
  std::optional<std::string> read_text(xcb_window_t window, xcb_atom_t property, std::uint32_t max_bytes);

  // The reply of a request, or its error:
  //   auto tree = x.reply(xcb_query_tree_reply, xcb_query_tree(x.get(), window));
  template <class T, class Cookie>
  std::expected<X11Reply<T>, X11Error> reply(T* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                                             Cookie cookie) const {
    xcb_generic_error_t* error = nullptr;
    X11Reply<T> answer(read(get(), cookie, &error));
    if (error) return std::unexpected(take_error(error));
    if (!answer) return std::unexpected(X11Error{});
    return answer;
  }

  // Waits for a checked request (an xcb_..._checked call); its error, or none
  // when the server carried it out.
  std::optional<X11Error> check(xcb_void_cookie_t cookie) const;

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  X11Connection(std::unique_ptr<xcb_connection_t, Disconnect> connection, int screen_number,
                const xcb_screen_t* screen);
  static X11Error take_error(xcb_generic_error_t* error);
  xcb_atom_t intern(std::string_view name, bool only_if_exists);
  X11Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                              std::uint32_t units) const;

  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  int screen_number_ = 0;
  const xcb_screen_t* screen_ = nullptr;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace os
