/*
 * Queries and steers an X11 display through Xlib for the tests. Opening a probe connects and
 * installs a lenient error handler; the other methods share that one connection and ask the server
 * afresh, so a window that has gone shows up as an empty result. Titles lead to window ids by a
 * walk of the window tree, and the ids feed the queries, the polling waits, focus and close
 * requests. Screenshots, PNG files and colour counts all start from one RGBA grab of the screen.
 */
#include "support/x11_probe.h"

#include <png.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib macros would rewrite our names.
#undef Status

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace test_support {
namespace {

// The header keeps the connection as void* and so needs no Xlib include; this turns it back.
Display* dpy(void* d) { return static_cast<Display*>(d); }

// Xlib's default handler ends the process on a protocol error such as BadWindow. With this one the
// failing call reports zero or null, which the callers test.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The UTF-8 _NET_WM_NAME wins; the older WM_NAME, which XFetchName reads, serves only when the
// first gives no data. The length 1024 counts 32-bit units, so at most 4096 bytes of title are
// read.
std::optional<std::string> title_of(Display* d, ::Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    std::string out(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::string out = name;
    XFree(name);
    return out;
  }
  return std::nullopt;
}

// Walks depth first, adding a window before its descendants. If a window is destroyed during the
// walk, XQueryTree returns zero and only that branch ends.
void collect(Display* d, ::Window w, const std::string& title, std::vector<std::uint64_t>& out) {
  if (auto t = title_of(d, w); t && *t == title) out.push_back(w);
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) collect(d, children[i], title, out);
  if (children) XFree(children);
}

}  // namespace

base::Result<X11Probe> X11Probe::open(const std::string& display) {
  // The handler belongs to the whole process, not to this connection, and stays set after the
  // probe is gone.
  XSetErrorHandler(ignore_errors);
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return base::fail("cannot open display " + display);
  return X11Probe(d);
}

// Clearing the source leaves one owner, so the connection is closed once.
X11Probe::X11Probe(X11Probe&& other) noexcept : display_(other.display_) { other.display_ = nullptr; }

X11Probe::~X11Probe() {
  if (display_) XCloseDisplay(dpy(display_));
}

std::uint64_t X11Probe::root() const { return DefaultRootWindow(dpy(display_)); }

std::vector<std::uint64_t> X11Probe::windows_titled(const std::string& title) const {
  Display* d = dpy(display_);
  XSync(d, False);
  std::vector<std::uint64_t> out;
  collect(d, DefaultRootWindow(d), title, out);
  return out;
}

// Polls every 50 ms. Two windows with the same title count as not found yet, so the wait goes on
// until one is left or time runs out. The deadline is tested first: a timeout of 0 returns none
// without looking.
std::optional<std::uint64_t> X11Probe::wait_for_window(const std::string& title, bool viewable, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    auto found = windows_titled(title);
    if (found.size() == 1) {
      auto i = info(found.front());
      if (!viewable || (i && i->viewable)) return found.front();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::vector<X11WindowInfo> X11Probe::viewable_top_levels() const {
  Display* d = dpy(display_);
  XSync(d, False);
  std::vector<X11WindowInfo> out;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int n = 0;
  // XQueryTree lists children from the bottom of the stack to the top, and the result keeps that
  // order.
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    auto one = info(children[i]);
    if (one && one->viewable) out.push_back(*one);
  }
  if (children) XFree(children);
  return out;
}

void X11Probe::focus(std::uint64_t window) const {
  Display* d = dpy(display_);
  XRaiseWindow(d, window);
  // The server refuses focus for a window that is not viewable; the error handler swallows that,
  // so callers get no sign of it.
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
}

std::optional<X11WindowInfo> X11Probe::info(std::uint64_t window) const {
  Display* d = dpy(display_);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window, &a)) return std::nullopt;
  X11WindowInfo out;
  out.id = window;
  out.title = title_of(d, window).value_or("");
  // IsViewable needs every ancestor mapped too; a mapped window inside an unmapped parent counts
  // as not viewable.
  out.viewable = a.map_state == IsViewable;
  out.width = a.width;
  out.height = a.height;
  ::Window child = 0;
  // The attributes give a position relative to the parent, which may be a window manager's frame,
  // so the origin is translated to root coordinates.
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &out.x, &out.y, &child);
  return out;
}

// Looks before testing the deadline, so a timeout of 0 still checks once.
bool X11Probe::wait_viewable(std::uint64_t window, bool viewable, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    auto i = info(window);
    if (i ? i->viewable == viewable : !viewable) return true;  // a destroyed window is not viewable
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::uint64_t X11Probe::focused_top_level() const {
  Display* d = dpy(display_);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus;
}

namespace {

// Up to `length` 32-bit items of a window property (as longs, the way Xlib
// hands them over); none when the window has no such property.
std::optional<std::vector<unsigned long>> long_property(Display* d, std::uint64_t window, const char* name,
                                                        long length, Atom wanted_type) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, length, False, wanted_type, &type, &format, &count,
                         &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned long>> out;
  // Only format 32 is laid out as longs; reading another format this way would misread the buffer.
  if (format == 32) {
    const auto* values = reinterpret_cast<unsigned long*>(data);
    out.emplace(values, values + count);
  }
  XFree(data);
  return out;
}

}  // namespace

std::optional<bool> X11Probe::decorated(std::uint64_t window) const {
  // With flags 2 and decorations 0 the answer is false; with flags 1 the decorations field is not
  // in force and the answer is none.
  auto values = long_property(dpy(display_), window, "_MOTIF_WM_HINTS", 5, AnyPropertyType);
  if (!values) return std::nullopt;
  // Fields: flags, functions, decorations, input mode, status; bit 1 of flags: decorations given.
  if (values->size() >= 3 && ((*values)[0] & 2)) return (*values)[2] != 0;
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> X11Probe::icon_size(std::uint64_t window) const {
  // Width, height, then the pixels.
  auto values = long_property(dpy(display_), window, "_NET_WM_ICON", 2, XA_CARDINAL);
  if (!values || values->size() != 2) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>((*values)[0]), static_cast<std::uint32_t>((*values)[1])};
}

void X11Probe::request_close(std::uint64_t window) const {
  Display* d = dpy(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // That client decides whether to close, so callers must wait for the effect themselves.
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
}

namespace {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Pixels> grab(Display* d, std::uint64_t window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return std::nullopt;
  // Read from the root, so the picture is what the screen shows there.
  int x = 0;
  int y = 0;
  ::Window child = 0;
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  // The rectangle must lie wholly on the screen: a window partly outside it makes this fail, and
  // the grab returns none.
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Pixels out;
  out.width = a.width;
  out.height = a.height;
  out.rgba.resize(std::size_t(a.width) * a.height * 4);
  for (int row = 0; row < a.height; ++row) {
    for (int col = 0; col < a.width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      auto* px = &out.rgba[(std::size_t(row) * a.width + col) * 4];
      // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, so it relies on a
      // visual with that layout.
      px[0] = (p >> 16) & 0xff;
      px[1] = (p >> 8) & 0xff;
      px[2] = p & 0xff;
      px[3] = 0xff;
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace

std::optional<ScreenPicture> X11Probe::picture(std::uint64_t window) const {
  auto pixels = grab(dpy(display_), window);
  if (!pixels) return std::nullopt;
  ScreenPicture out{pixels->width, pixels->height, {}};
  out.rgb.reserve(std::size_t(pixels->width) * pixels->height);
  for (std::size_t i = 0; i + 3 < pixels->rgba.size(); i += 4) {
    // Bytes 0x33, 0x66, 0xcc become 0x3366cc; alpha is dropped.
    out.rgb.push_back((std::uint32_t(pixels->rgba[i]) << 16) | (std::uint32_t(pixels->rgba[i + 1]) << 8) |
                      pixels->rgba[i + 2]);
  }
  return out;
}

base::Status X11Probe::save_png(std::uint64_t window, const std::filesystem::path& file) const {
  auto pixels = grab(dpy(display_), window);
  if (!pixels) return base::fail("the window cannot be read");
  std::error_code ec;
  // An error here is ignored because the write below then fails and reports it.
  std::filesystem::create_directories(file.parent_path(), ec);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(pixels->width);
  image.height = static_cast<png_uint_32>(pixels->height);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, file.c_str(), 0, pixels->rgba.data(), 0, nullptr)) {
    return base::fail(std::string("cannot write the PNG: ") + image.message);
  }
  return base::ok();
}

std::size_t X11Probe::distinct_colours(std::uint64_t window) const {
  auto pixels = grab(dpy(display_), window);
  if (!pixels) return 0;
  std::set<std::uint32_t> seen;
  // Steps 28 bytes, so it samples every seventh pixel; a colour found only between samples is
  // missed.
  for (std::size_t i = 0; i + 3 < pixels->rgba.size(); i += 4 * 7) {
    seen.insert((std::uint32_t(pixels->rgba[i]) << 16) | (std::uint32_t(pixels->rgba[i + 1]) << 8) |
                pixels->rgba[i + 2]);
    // Stops at 65 colours, so that result means "65 or more".
    if (seen.size() > 64) break;
  }
  return seen.size();
}

}  // namespace test_support
