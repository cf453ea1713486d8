/*
 * Opens an XCB connection to a display, picks its default screen and turns atoms, window
 * properties and request errors into plain values. Property reads share one path: property()
 * fetches a raw reply, read_u32_list() checks and copies 32-bit items for the typed readers, and
 * read_text() decodes 8-bit text to UTF-8. An absent property, a wrong format or a wrong type
 * gives an empty result instead of an error. Atoms that were found are cached per connection, so
 * repeated names cost no further round trip.
 */
#include "os/x11_connection.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/utf8.h"

namespace os {
namespace {

// Drops the last character when the limit cut it in two.
void drop_cut_character(std::string& text) {
  // Steps back over at most three continuation bytes to the lead byte, whose value gives the full
  // length. E2 82 has one continuation but needs a length of 3, more than 1 + 1, so both bytes go;
  // E2 82 AC is complete and stays.
  std::size_t start = text.size();
  std::size_t continuation = 0;
  while (start > 0 && continuation < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
    ++continuation;
  }
  // Empty text or nothing but continuation bytes: there is no lead byte to judge by, so the text
  // is left as it is.
  if (start == 0) return;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length > continuation + 1) text.resize(start - 1);
}

}  // namespace

std::optional<X11Connection> X11Connection::open(const std::optional<std::string>& display) {
  if (!display) return std::nullopt;
  // xcb_connect fills this from the display string: ":0.1" gives 1, ":0" gives 0.
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> held(xcb_connect(display->c_str(), &screen_number));
  // xcb_connect hands back an object in the error state rather than null.
  if (!held || xcb_connection_has_error(held.get())) return std::nullopt;
  const xcb_screen_t* screen = nullptr;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(held.get()));
  // The setup data lists screens only through an iterator, so the index is counted along; a number
  // beyond the last screen leaves `screen` null.
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screen_number) screen = it.data;
  }
  if (!screen) return std::nullopt;
  // `screen` points into setup data that the connection owns, so the two are handed over together.
  // Moving the unique_ptr leaves that data where it is.
  return X11Connection(std::move(held), screen_number, screen);
}

X11Connection::X11Connection(std::unique_ptr<xcb_connection_t, Disconnect> connection, int screen_number,
                             const xcb_screen_t* screen)
    : connection_(std::move(connection)), screen_number_(screen_number), screen_(screen) {}
X11Connection::X11Connection(X11Connection&&) noexcept = default;
X11Connection& X11Connection::operator=(X11Connection&&) noexcept = default;
X11Connection::~X11Connection() = default;

const xcb_setup_t* X11Connection::setup() const { return xcb_get_setup(get()); }

bool X11Connection::has_extension(xcb_extension_t& extension) const {
  // The reply belongs to XCB's own cache and must not be freed here. The first question about an
  // extension can wait for the server.
  const xcb_query_extension_reply_t* present = xcb_get_extension_data(get(), &extension);
  return present && present->present;
}

// Only looks the name up, giving XCB_ATOM_NONE when the server does not know it; make_atom creates
// it.
xcb_atom_t X11Connection::atom(std::string_view name) { return intern(name, true); }
xcb_atom_t X11Connection::make_atom(std::string_view name) { return intern(name, false); }

xcb_atom_t X11Connection::intern(std::string_view name, bool only_if_exists) {
  std::string key(name);
  // One cache serves both kinds of lookup, since a name has the same atom however it was asked
  // for.
  if (auto found = atoms_.find(key); found != atoms_.end()) return found->second;
  // The request holds the length in 16 bits; a longer name would be cut by the cast below and
  // intern a different name.
  if (name.size() > 0xFFFF) return XCB_ATOM_NONE;
  auto answer = reply(xcb_intern_atom_reply, xcb_intern_atom(get(), only_if_exists ? 1 : 0,
                                                             static_cast<std::uint16_t>(name.size()), name.data()));
  if (!answer) return XCB_ATOM_NONE;
  const xcb_atom_t atom = (*answer)->atom;
  // An atom lives as long as the server, but one missing now may be made later.
  if (atom != XCB_ATOM_NONE) atoms_.emplace(std::move(key), atom);
  return atom;
}

X11Reply<xcb_get_property_reply_t> X11Connection::property(xcb_window_t window, xcb_atom_t property,
                                                           xcb_atom_t type, std::uint32_t units) const {
  // `units` counts 4-byte units, not items or bytes. A property the window lacks still gets a
  // reply, with format 0 and no value, so callers must check the format before using the data.
  if (property == XCB_ATOM_NONE) return nullptr;
  auto answer = reply(xcb_get_property_reply, xcb_get_property(get(), 0, window, property, type, 0, units));
  if (!answer) return nullptr;
  return std::move(*answer);
}

std::vector<std::uint32_t> X11Connection::read_u32_list(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                                        std::uint32_t max_items) const {
  auto answer = this->property(window, property, type, max_items);
  if (!answer || answer->format != 32) return {};
  // With a type mismatch the server reports the real type and sends no value.
  if (type != XCB_GET_PROPERTY_TYPE_ANY && answer->type != type) return {};
  const auto length = static_cast<std::size_t>(std::max(0, xcb_get_property_value_length(answer.get())));
  // The length is in bytes, so 12 gives 3 items. The copy below is sized by this vector and stays
  // within both the reply and `max_items`.
  std::vector<std::uint32_t> items(std::min<std::size_t>(length / 4, max_items));
  if (!items.empty()) std::memcpy(items.data(), xcb_get_property_value(answer.get()), items.size() * 4);
  return items;
}

std::vector<std::uint32_t> X11Connection::read_cardinals(xcb_window_t window, xcb_atom_t property,
                                                         std::uint32_t max_items) const {
  return read_u32_list(window, property, XCB_ATOM_CARDINAL, max_items);
}

std::vector<xcb_window_t> X11Connection::read_windows(xcb_window_t window, xcb_atom_t property,
                                                      std::uint32_t max_items) const {
  return read_u32_list(window, property, XCB_ATOM_WINDOW, max_items);
}

std::vector<xcb_atom_t> X11Connection::read_atoms(xcb_window_t window, xcb_atom_t property,
                                                  std::uint32_t max_items) const {
  return read_u32_list(window, property, XCB_ATOM_ATOM, max_items);
}

std::optional<xcb_window_t> X11Connection::read_window(xcb_window_t window, xcb_atom_t property) const {
  auto windows = read_windows(window, property, 1);
  // A property can be present and still hold None, which counts as no window.
  if (windows.empty() || windows[0] == XCB_WINDOW_NONE) return std::nullopt;
  return windows[0];
}

std::optional<std::string> X11Connection::read_text(xcb_window_t window, xcb_atom_t property,
                                                    std::uint32_t max_bytes) {
  const xcb_atom_t utf8 = atom("UTF8_STRING");
  // Lengths go in 4-byte units; the bytes beyond the limit are cut below.
  const std::uint32_t units = max_bytes / 4 + (max_bytes % 4 != 0 ? 1 : 0);
  // Any type is accepted here because the text may be UTF8_STRING or STRING, and one request then
  // serves both. A limit of 10 bytes asks for 3 units, up to 12 bytes.
  auto answer = this->property(window, property, XCB_GET_PROPERTY_TYPE_ANY, units);
  if (!answer || answer->format != 8) return std::nullopt;
  const bool is_utf8 = utf8 != XCB_ATOM_NONE && answer->type == utf8;
  if (!is_utf8 && answer->type != XCB_ATOM_STRING) return std::nullopt;
  const auto length = static_cast<std::size_t>(std::max(0, xcb_get_property_value_length(answer.get())));
  const auto* data = static_cast<const char*>(xcb_get_property_value(answer.get()));
  std::string bytes(data, std::min<std::size_t>(length, max_bytes));
  // Text is cut either here, when 12 bytes came for a limit of 10, or by the server, which reports
  // the rest in bytes_after.
  const bool cut = bytes.size() < length || answer->bytes_after > 0;
  if (!is_utf8) {
    std::string text;
    text.reserve(bytes.size());
    // STRING is Latin-1, where each byte is its own code point: E9 becomes C3 A9. No character can
    // be cut in two, but the result may be longer than `max_bytes`.
    for (unsigned char byte : bytes) base::append_utf8(text, byte);
    return text;
  }
  // Only after a cut, so a malformed ending that the window itself set is left to utf8_lossy.
  if (cut) drop_cut_character(bytes);
  return base::utf8_lossy(bytes);
}

std::optional<X11Error> X11Connection::check(xcb_void_cookie_t cookie) const {
  // Waits until the server has dealt with the request. The cookie must come from a checked
  // request, since errors of unchecked ones go to the event queue.
  xcb_generic_error_t* error = xcb_request_check(get(), cookie);
  if (error) return take_error(error);
  // A broken connection yields no error object, so without this test it would pass for success; a
  // default X11Error stands for it.
  if (xcb_connection_has_error(get())) return X11Error{};
  return std::nullopt;
}

X11Error X11Connection::take_error(xcb_generic_error_t* error) {
  // Takes over the error XCB allocated; the fields are copied into the result before it is
  // released on return.
  const X11Reply<xcb_generic_error_t> owned(error);
  return X11Error{error->error_code, error->major_code, error->minor_code, error->resource_id};
}

}  // namespace os
