// The platform windows of the GTK backend, asked and changed through Xlib
// directly: the checked hide, the clipping shape, the window manager's view of
// the window, layered surfaces, and the X11 events that hooks see.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "shell/gtk/internal.h"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
// Xlib's macros would rewrite our names.
#undef Status
#undef None

namespace shell::gtk {
namespace {

// Takes the place of Xlib's None, whose macro is undefined above. The server never gives a window
// the id 0, so it can also mean "not found".
constexpr ::Window kNoWindow = 0L;
constexpr long kIconicState = 3;  // ICCCM WM_STATE

// An X11 error as the system's description: "BadWindow (invalid Window
// parameter) (os error 3)".
std::string x11_error_text(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return fmt::format("{} (os error {})", text, code);
}

// Traps the X11 errors of the calls between its construction and pop().
class ErrorTrap {
 public:
  explicit ErrorTrap(GdkDisplay* display) : display_(display) { gdk_x11_display_error_trap_push(display_); }
  ~ErrorTrap() {
    // Reached when a scope ends without pop(). A trap left pushed would go on swallowing the
    // errors of later, unrelated calls. Unlike pop(), this does not wait for the server.
    if (!popped_) gdk_x11_display_error_trap_pop_ignored(display_);
  }
  // Waits for the server; the first error's code, or 0.
  int pop() {
    // Keeps the destructor from popping a second time, which would unbalance GDK's stack of traps.
    // Call pop() once at most. X requests are buffered, so it is the wait in here that makes
    // errors of earlier calls show up.
    popped_ = true;
    return gdk_x11_display_error_trap_pop(display_);
  }

 private:
  GdkDisplay* display_;
  bool popped_ = false;
};

Atom atom(GdkDisplay* display, const char* name) { return gdk_x11_get_xatom_by_name_for_display(display, name); }

// Whole 32-bit property values (returned as longs by Xlib).
std::optional<std::vector<long>> long_property(Display* display, ::Window window, Atom property, Atom type) {
  // At most 1024 values are read. A property that is missing or is not in 32-bit format gives
  // nullopt. One that exists under another type can come back with a count of 0, so callers must
  // check for an empty list before they read the first value.
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual, &format, &count,
                                        &after, &data);
  if (status != Success || actual == 0 || format != 32) {
    if (data) XFree(data);
    return std::nullopt;
  }
  std::vector<long> values(count);
  // Xlib hands out 32-bit items as an array of long, eight bytes each on 64-bit systems, so the
  // copy is sized by long and not by four bytes.
  if (count > 0) std::memcpy(values.data(), data, count * sizeof(long));
  XFree(data);
  return values;
}

// The window's ancestor right below the root: its frame under a reparenting
// window manager, else the window itself. 0 when the window is gone.
::Window top_level_of(Display* display, ::Window window) {
  ::Window current = window;
  // Climbs one parent at a time. With client 10 inside frame 5 under root 1, the first pass moves
  // to 5 and the second finds the root as parent and returns 5. The bound of 64 ends the walk if
  // the tree keeps changing meanwhile. Callers need an ErrorTrap around this, as a window that has
  // vanished raises BadWindow.
  for (int depth = 0; depth < 64; ++depth) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, current, &root, &parent, &children, &count)) return kNoWindow;
    // XQueryTree allocates the child list even though only the parent is wanted here.
    if (children) XFree(children);
    if (parent == root || parent == kNoWindow) return current;
    current = parent;
  }
  return kNoWindow;
}

// Adds `mask` to the events this client takes from a window it may not own.
void select_more(Display* display, ::Window window, long mask) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  // XSelectInput replaces this client's whole mask for the window. The mask already in force,
  // which may include what GDK selected, is therefore merged in, and nothing is sent when the
  // wanted bits are already there.
  if ((attributes.your_event_mask & mask) == mask) return;
  XSelectInput(display, window, attributes.your_event_mask | mask);
}

// A compositing manager blends translucent windows; without one their
// pixels would show as opaque black.
bool compositing(GdkDisplay* gdk, Display* display) {
  // A compositing manager announces itself by owning a selection named after its screen,
  // "_NET_WM_CM_S0" for screen 0. No owner means no compositor.
  const std::string name = fmt::format("_NET_WM_CM_S{}", DefaultScreen(display));
  return XGetSelectionOwner(display, atom(gdk, name.c_str())) != kNoWindow;
}

// An override-redirect window with a 32-bit visual and an empty input shape:
// no window manager stacks, decorates or focuses it, and the pointer passes
// through it.
class X11LayeredSurface final : public LayeredSurface {
 public:
  // Takes over the window and the colormap, which the destructor frees. The display gets a
  // reference of its own, so that it is still there for that cleanup.
  X11LayeredSurface(GdkDisplay* gdk, ::Window window, Visual* visual, Colormap colormap)
      : gdk_(GDK_DISPLAY(g_object_ref(gdk))), window_(window), visual_(visual), colormap_(colormap) {}
  ~X11LayeredSurface() override {
    Display* display = xdisplay();
    ErrorTrap trap(gdk_);
    XDestroyWindow(display, window_);
    XFreeColormap(display, colormap_);
    (void)trap.pop();
    // This comes after trap.pop(): the trap's own destructor runs later still, and once popped it
    // no longer touches the display.
    g_object_unref(gdk_);
  }

  std::uint64_t handle() const override { return window_; }

  base::Status update(std::span<const std::uint8_t> pixels, PhysicalSize size, PhysicalPoint at) override {
    // X refuses pixmaps with a zero side, and XPutImage would read past a buffer that is too
    // short. A 200 by 100 surface needs 200 * 100 * 4 = 80000 bytes; a longer buffer is accepted
    // and its tail ignored. Widening to size_t first keeps the product out of 32-bit arithmetic.
    // The failure is worded like an X error although no request was sent.
    if (size.width == 0 || size.height == 0 || pixels.size() < std::size_t{size.width} * size.height * 4) {
      return base::fail(x11_error_text(xdisplay(), BadValue));
    }
    Display* display = xdisplay();
    ErrorTrap trap(gdk_);
    // The content becomes the window's background: the server repaints it
    // on every exposure, and a compositor reads it from there.
    Pixmap pixmap = XCreatePixmap(display, window_, size.width, size.height, 32);
    // Wraps the caller's pixels without copying them. The const_cast only satisfies Xlib's
    // signature, since XPutImage just reads. Rows are taken as tightly packed, width * 4 bytes
    // each.
    XImage* image = XCreateImage(display, visual_, 32, ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<std::uint8_t*>(pixels.data())), size.width,
                                 size.height, 32, static_cast<int>(size.width * 4));
    if (!image) {
      XFreePixmap(display, pixmap);
      (void)trap.pop();
      return base::fail(x11_error_text(display, BadAlloc));
    }
    // The bytes are blue, green, red, alpha: a little-endian 32-bit pixel.
    image->byte_order = LSBFirst;
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, size.width, size.height);
    XFreeGC(display, gc);
    // XDestroyImage frees the data pointer too, and this memory belongs to the caller.
    image->data = nullptr;  // ours, not Xlib's
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display, window_, pixmap);
    // Only our name for the pixmap goes away. The server keeps its contents for as long as the
    // window uses it as background.
    XFreePixmap(display, pixmap);
    // The window takes the pixmap's size before it is cleared, so the background fills it exactly
    // once instead of being tiled or cut.
    XMoveResizeWindow(display, window_, at.x, at.y, size.width, size.height);
    // Setting a new background does not repaint what is already on the screen; clearing does.
    XClearWindow(display, window_);
    apply_bounding_shape(display);
    if (const int error = trap.pop()) return base::fail(x11_error_text(display, error));
    return base::ok();
  }

  // Stacks this window directly under the owner and maps it. The content comes from update(), and
  // this call changes only place, size and order.
  base::Status show_below(const NativeWindow& owner, PhysicalPoint at, PhysicalSize size) override {
    Display* display = xdisplay();
    ErrorTrap trap(gdk_);
    // X accepts only a real sibling as stacking reference. Under a reparenting window manager the
    // owner's client window is a child of its frame, so the frame has to be named, being a child
    // of the root as this window is.
    const ::Window top = top_level_of(display, static_cast<::Window>(owner.handle()));
    if (top == kNoWindow) {
      (void)trap.pop();
      return base::fail(x11_error_text(display, BadWindow));
    }
    XWindowChanges changes{};
    changes.x = at.x;
    changes.y = at.y;
    // A zero width or height is an error in X, so an empty size becomes 1: 0 by 40 is configured
    // as 1 by 40.
    changes.width = static_cast<int>(std::max<std::uint32_t>(1, size.width));
    changes.height = static_cast<int>(std::max<std::uint32_t>(1, size.height));
    changes.sibling = top;
    changes.stack_mode = Below;
    // The window is override-redirect, so the server carries this out itself instead of passing it
    // to the window manager as a request.
    XConfigureWindow(display, window_, CWX | CWY | CWWidth | CWHeight | CWSibling | CWStackMode, &changes);
    // Mapping does not raise: the place below the owner stays.
    XMapWindow(display, window_);
    // A compositor may have started or quit since the last update(), so the shape is checked again
    // on each showing.
    apply_bounding_shape(display);
    if (const int error = trap.pop()) return base::fail(x11_error_text(display, error));
    return base::ok();
  }

  void hide() override {
    Display* display = xdisplay();
    ErrorTrap trap(gdk_);
    XUnmapWindow(display, window_);
    (void)trap.pop();
  }

 private:
  Display* xdisplay() const { return GDK_DISPLAY_XDISPLAY(gdk_); }

  // Without a compositor the shape is empty, so that no black band shows.
  void apply_bounding_shape(Display* display) {
    // Asks for the selection owner each time but sends a shape request only when the answer
    // differs from the last one applied.
    const bool blended = compositing(gdk_, display);
    if (shape_blended_ && *shape_blended_ == blended) return;
    if (blended) {
      // A zero mask removes the bounding shape, which gives the window its full rectangle back.
      XShapeCombineMask(display, window_, ShapeBounding, 0, 0, 0L, ShapeSet);
    } else {
      // Zero rectangles make an empty region: the window stays mapped but no pixel of it is drawn.
      XShapeCombineRectangles(display, window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    }
    shape_blended_ = blended;
  }

  GdkDisplay* gdk_;
  ::Window window_;
  Visual* visual_;
  Colormap colormap_;
  // Which shape was applied last: true for the full rectangle, false for the empty one. It is
  // unset until the first call, so that call always sends a request.
  std::optional<bool> shape_blended_;
};

// What both kinds of platform window share: the shell window they belong to,
// whose hooks they carry to the main thread.
class OwnedNativeWindow : public NativeWindow {
 public:
  // Both pointers are weak, so holding a platform window keeps neither the app nor the shell
  // window alive. Each use has to lock the owner and deal with its absence.
  OwnedNativeWindow(std::weak_ptr<GtkApp> app, std::weak_ptr<GtkShellWindow> owner)
      : app_(std::move(app)), owner_(std::move(owner)) {}

  base::Status add_subclass(std::uint32_t id, std::shared_ptr<NativeSubclass> subclass) override {
    // The owner is locked inside the task and not before it, because the window may go away before
    // the task runs. The lambda is mutable so that the subclass can be moved on to the owner.
    return on_main(app_, [this, id, subclass = std::move(subclass)]() mutable -> base::Status {
      auto owner = owner_.lock();
      if (!owner) return base::fail("the window is gone");
      return owner->add_subclass(id, std::move(subclass));
    });
  }

  std::shared_ptr<NativeSubclass> find_subclass(std::uint32_t id) const override {
    auto answer = on_main(app_, [this, id]() -> base::Result<std::shared_ptr<NativeSubclass>> {
      auto owner = owner_.lock();
      if (!owner) return std::shared_ptr<NativeSubclass>();
      return owner->find_subclass(id);
    });
    // A lost window, an unknown id and a failed on_main all end up as a null pointer, so callers
    // cannot tell them apart.
    return answer ? *answer : nullptr;
  }

 protected:
  std::weak_ptr<GtkApp> app_;
  std::weak_ptr<GtkShellWindow> owner_;
};

// Talks to the server about one fixed window id. The id can outlive its window, so each request
// runs under an ErrorTrap: without one, GDK treats an X error as fatal to the program.
class X11NativeWindow final : public OwnedNativeWindow {
 public:
  X11NativeWindow(std::weak_ptr<GtkApp> app, std::weak_ptr<GtkShellWindow> owner, GdkDisplay* display,
                  ::Window xid)
      : OwnedNativeWindow(std::move(app), std::move(owner)), gdk_(display), xid_(xid) {}

  std::uint64_t handle() const override { return xid_; }

  bool exists() const override {
    auto answer = on_main(app_, [this]() -> base::Result<bool> {
      XWindowAttributes attributes;
      return query(attributes);
    });
    return answer && *answer;
  }

  base::Status hide() override {
    return on_main(app_, [this]() -> base::Status {
      Display* display = xdisplay();
      ErrorTrap trap(gdk_);
      // Withdrawing tells a window manager as well; it never activates anything.
      XWithdrawWindow(display, xid_, DefaultScreen(display));
      // The withdrawal is only queued until pop() waits for the server, so this is where the
      // BadWindow of a vanished window turns up.
      if (const int error = trap.pop()) {
        return base::fail("X11 error " + std::to_string(error) + " while hiding the window");
      }
      return base::ok();
    });
  }

  bool is_visible() const override {
    auto answer = on_main(app_, [this]() -> base::Result<bool> {
      XWindowAttributes attributes;
      if (!query(attributes)) return false;
      // IsViewable requires the window and all its ancestors to be mapped. A window mapped inside
      // an unmapped frame therefore counts as not visible, and so does one that no longer exists.
      return attributes.map_state == IsViewable;
    });
    return answer && *answer;
  }

  base::Status clear_clip_region() override {
    return on_main(app_, [this]() -> base::Status {
      Display* display = xdisplay();
      ErrorTrap trap(gdk_);
      // A zero mask drops the clip altogether, leaving the plain window rectangle. An empty region
      // would hide the window instead.
      XShapeCombineMask(display, xid_, ShapeBounding, 0, 0, 0L, ShapeSet);
      if (const int error = trap.pop()) return base::fail(x11_error_text(display, error));
      return base::ok();
    });
  }

  // Puts the answer together from the window's attributes and from properties that the window
  // manager maintains. Only failing to read the attributes fails the call. A property that is
  // absent leaves its field of the result as it was.
  base::Result<NativeWindowState> state() const override {
    return on_main(app_, [this]() -> base::Result<NativeWindowState> {
      Display* display = xdisplay();
      ErrorTrap trap(gdk_);
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, xid_, &attributes)) {
        const int error = trap.pop();
        // The request can fail without a recorded error code, and BadWindow then serves as the
        // reason, so that the text never describes error 0.
        return base::fail(x11_error_text(display, error ? error : BadWindow));
      }
      NativeWindowState out;
      out.viewable = attributes.map_state == IsViewable;
      bool vertical = false;
      bool horizontal = false;
      if (auto states = long_property(display, xid_, atom(gdk_, "_NET_WM_STATE"), XA_ATOM)) {
        for (long value : *states) {
          const auto state = static_cast<Atom>(value);
          if (state == atom(gdk_, "_NET_WM_STATE_HIDDEN")) out.iconic = true;
          if (state == atom(gdk_, "_NET_WM_STATE_MAXIMIZED_VERT")) vertical = true;
          if (state == atom(gdk_, "_NET_WM_STATE_MAXIMIZED_HORZ")) horizontal = true;
        }
      }
      // The window manager reports the two directions separately. A window stretched only
      // vertically is not maximized.
      out.maximized = vertical && horizontal;
      const Atom wm_state = atom(gdk_, "WM_STATE");
      // WM_STATE is both the name and the type of this property. Its first value is the state, so
      // {3, 0} means iconic. This also catches window managers that do not set
      // _NET_WM_STATE_HIDDEN.
      if (auto icccm = long_property(display, xid_, wm_state, wm_state); icccm && !icccm->empty()) {
        if ((*icccm)[0] == kIconicState) out.iconic = true;
      }
      // On another desktop than the current one, unless on all of them.
      const ::Window root = DefaultRootWindow(display);
      auto desktop = long_property(display, xid_, atom(gdk_, "_NET_WM_DESKTOP"), XA_CARDINAL);
      auto current = long_property(display, root, atom(gdk_, "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
      if (desktop && current && !desktop->empty() && !current->empty()) {
        // Xlib may sign-extend 32-bit values into a long, which turns 0xFFFFFFFF, the mark for "on
        // all desktops", into -1. Masking restores it. With desktop 0 shown, a window on 2 is
        // cloaked, while one on 0 or on 0xFFFFFFFF is not.
        const auto mine = static_cast<unsigned long>((*desktop)[0]) & 0xFFFFFFFFul;
        const auto shown = static_cast<unsigned long>((*current)[0]) & 0xFFFFFFFFul;
        out.cloaked = mine != 0xFFFFFFFFul && mine != shown;
      }
      (void)trap.pop();
      return out;
    });
  }

  base::Result<PhysicalSize> client_size() const override {
    return on_main(app_, [this]() -> base::Result<PhysicalSize> {
      Display* display = xdisplay();
      ErrorTrap trap(gdk_);
      ::Window root = 0;
      int x = 0;
      int y = 0;
      unsigned int width = 0;
      unsigned int height = 0;
      unsigned int border = 0;
      unsigned int depth = 0;
      // The size excludes the border and any frame of the window manager. These are already device
      // pixels, so no scale factor is applied.
      const bool ok = XGetGeometry(display, xid_, &root, &x, &y, &width, &height, &border, &depth) != 0;
      const int error = trap.pop();
      if (!ok || error) return base::fail(x11_error_text(display, error ? error : BadDrawable));
      return PhysicalSize{width, height};
    });
  }

  base::Result<PhysicalPoint> client_origin() const override {
    return on_main(app_, [this]() -> base::Result<PhysicalPoint> {
      Display* display = xdisplay();
      ErrorTrap trap(gdk_);
      int x = 0;
      int y = 0;
      ::Window child = 0;
      // Translates the client area's own corner (0, 0) into root coordinates. The position that
      // XGetGeometry reports would be relative to the frame under a reparenting window manager.
      const bool ok = XTranslateCoordinates(display, xid_, DefaultRootWindow(display), 0, 0, &x, &y, &child) != 0;
      const int error = trap.pop();
      if (!ok || error) return base::fail(x11_error_text(display, error ? error : BadWindow));
      return PhysicalPoint{x, y};
    });
  }

  base::Result<PhysicalRect> nearest_monitor() const override {
    return on_main(app_, [this]() -> base::Result<PhysicalRect> {
      auto owner = owner_.lock();
      // Goes through GTK instead of the X id, since GDK looks monitors up by GdkWindow. A window
      // that is gone or not yet realized has none and gets the error below.
      GtkWindow* window = owner ? owner->gtk_window() : nullptr;
      GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gdk_, gdk) : nullptr;
      if (!monitor) return base::fail("the window is on no monitor");
      return monitor_record(monitor).bounds;
    });
  }

  std::uint32_t dpi() const override {
    auto answer = on_main(app_, [this]() -> base::Result<std::uint32_t> {
      auto owner = owner_.lock();
      GtkWindow* window = owner ? owner->gtk_window() : nullptr;
      if (!window) return 0u;
      // GTK's scale factor is a whole number, so the result is a multiple of 96: scale 1 gives 96,
      // scale 2 gives 192. An answer of 0 means that the window is gone or the call failed.
      return static_cast<std::uint32_t>(96 * std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))));
    });
    return answer ? *answer : 0;
  }

  base::Result<std::unique_ptr<LayeredSurface>> create_layered_surface() const override {
    return on_main(app_, [this]() -> base::Result<std::unique_ptr<LayeredSurface>> {
      Display* display = xdisplay();
      const int screen = DefaultScreen(display);
      XVisualInfo info{};
      // Translucent pixels need an alpha channel, which the usual 24-bit visual lacks.
      if (!XMatchVisualInfo(display, screen, 32, TrueColor, &info)) {
        return base::fail("the X server offers no 32-bit visual (os error " + std::to_string(BadMatch) + ")");
      }
      ErrorTrap trap(gdk_);
      const ::Window root = RootWindow(display, screen);
      // A window whose visual differs from its parent's cannot inherit the parent's colormap or
      // border. Without a colormap and a border pixel of its own, creation fails with BadMatch.
      Colormap colormap = XCreateColormap(display, root, info.visual, AllocNone);
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      attributes.colormap = colormap;
      attributes.border_pixel = 0;
      attributes.background_pixel = 0;
      // Starts at 1 by 1, the smallest size X allows, and stays unmapped. update() and
      // show_below() give it its real size, and show_below() maps it.
      const ::Window window =
          XCreateWindow(display, root, 0, 0, 1, 1, 0, 32, InputOutput, info.visual,
                        CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel, &attributes);
      // The pointer passes through: an empty input shape.
      XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
      XClassHint hint{const_cast<char*>("plovarix-shadow"), const_cast<char*>("PlovArix.RoundedShadow")};
      XSetClassHint(display, window, &hint);
      if (const int error = trap.pop()) {
        // Xlib picks ids on the client side, so both ids are nonzero even if the server refused to
        // create the objects. Freeing them may then raise errors of its own, which this second
        // trap absorbs.
        ErrorTrap cleanup(gdk_);
        if (window) XDestroyWindow(display, window);
        XFreeColormap(display, colormap);
        (void)cleanup.pop();
        return base::fail(x11_error_text(display, error));
      }
      // From here on the surface owns the window and the colormap.
      return std::unique_ptr<LayeredSurface>(
          std::make_unique<X11LayeredSurface>(gdk_, window, info.visual, colormap));
    });
  }

 private:
  Display* xdisplay() const { return GDK_DISPLAY_XDISPLAY(gdk_); }

  // True only if the attributes arrived and no X error was recorded. When it returns false, the
  // contents of attributes must not be used.
  bool query(XWindowAttributes& attributes) const {
    ErrorTrap trap(gdk_);
    const int ok = XGetWindowAttributes(xdisplay(), xid_, &attributes);
    const int error = trap.pop();
    return ok != 0 && error == 0;
  }

  // Held without a reference, unlike in X11LayeredSurface, so the display has to outlive this
  // object.
  GdkDisplay* gdk_;
  ::Window xid_;
};

// Nothing shows: a Wayland client cannot put a surface of its own at a screen
// position below another window. The compositor draws window shadows where
// it draws any.
class WaylandLayeredSurface final : public LayeredSurface {
 public:
  std::uint64_t handle() const override { return 0; }
  // Reports success so that callers can run the same sequence of calls as on X11 without special
  // cases.
  base::Status update(std::span<const std::uint8_t>, PhysicalSize, PhysicalPoint) override { return base::ok(); }
  base::Status show_below(const NativeWindow&, PhysicalPoint, PhysicalSize) override { return base::ok(); }
  void hide() override {}
};

// The platform window of a Wayland session, asked and changed through GDK:
// the compositor tells a client neither where its windows are on the screen
// nor anything of other programs' windows.
class GdkNativeWindow final : public OwnedNativeWindow {
 public:
  using OwnedNativeWindow::OwnedNativeWindow;

  std::uint64_t handle() const override {
    auto owner = owner_.lock();
    // The address of the GtkWindow within this process, not an id that another program could use.
    // It is 0 once the window is gone.
    return owner ? reinterpret_cast<std::uintptr_t>(owner->gtk_window()) : 0;
  }
  bool exists() const override {
    auto answer = on_main(app_, [this]() -> base::Result<bool> { return widget() != nullptr; });
    return answer && *answer;
  }
  base::Status hide() override {
    return on_main(app_, [this]() -> base::Status {
      GtkWidget* w = widget();
      if (!w) return base::fail("the window is gone");
      gtk_widget_hide(w);
      return base::ok();
    });
  }
  bool is_visible() const override {
    auto answer = on_main(app_, [this]() -> base::Result<bool> {
      GtkWidget* w = widget();
      // Mapped is stricter than GTK's visible flag, which is already set when showing was merely
      // requested.
      return w && gtk_widget_get_mapped(w);
    });
    return answer && *answer;
  }
  base::Status clear_clip_region() override {
    return on_main(app_, [this]() -> base::Status {
      GdkWindow* gdk = gdk_window();
      if (!gdk) return base::fail("the window is gone");
      // A null region removes the shape. An empty one would clip everything away.
      gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
      return base::ok();
    });
  }
  base::Status clear_input_shape() override {
    return on_main(app_, [this]() -> base::Status {
      GdkWindow* gdk = gdk_window();
      if (!gdk) return base::fail("the window is gone");
      // Here the region is deliberately empty and not null: no point belongs to the input area, so
      // the pointer passes through the window. GDK does not take the region over, so it is
      // destroyed right after.
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
      return base::ok();
    });
  }
  base::Result<NativeWindowState> state() const override {
    return on_main(app_, [this]() -> base::Result<NativeWindowState> {
      GdkWindow* gdk = gdk_window();
      if (!gdk) return base::fail("the window is gone");
      const GdkWindowState state = gdk_window_get_state(gdk);
      // The cloaked field is not set here, as GDK's window state says nothing about virtual
      // desktops.
      NativeWindowState out;
      out.viewable = gdk_window_is_viewable(gdk);
      out.iconic = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      out.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      return out;
    });
  }
  base::Result<PhysicalSize> client_size() const override {
    return on_main(app_, [this]() -> base::Result<PhysicalSize> {
      GtkWidget* w = widget();
      if (!w) return base::fail("the window is gone");
      const int scale = std::max(1, gtk_widget_get_scale_factor(w));
      // GTK measures in logical pixels. An allocation of 800 by 600 at scale 2 is reported as 1600
      // by 1200.
      return PhysicalSize{static_cast<std::uint32_t>(gtk_widget_get_allocated_width(w) * scale),
                          static_cast<std::uint32_t>(gtk_widget_get_allocated_height(w) * scale)};
    });
  }
  // Unknown on Wayland: the origin of the window's own monitor stands for it.
  base::Result<PhysicalPoint> client_origin() const override {
    // nearest_monitor() does its own on_main, so no second one is wrapped around it.
    auto monitor = nearest_monitor();
    if (!monitor) return base::fail(monitor.error());
    return PhysicalPoint{monitor->x, monitor->y};
  }
  base::Result<PhysicalRect> nearest_monitor() const override {
    return on_main(app_, [this]() -> base::Result<PhysicalRect> {
      GdkWindow* gdk = gdk_window();
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
      if (!monitor) return base::fail("the window is on no monitor");
      return monitor_record(monitor).bounds;
    });
  }
  std::uint32_t dpi() const override {
    auto answer = on_main(app_, [this]() -> base::Result<std::uint32_t> {
      GtkWidget* w = widget();
      if (!w) return 0u;
      return static_cast<std::uint32_t>(96 * std::max(1, gtk_widget_get_scale_factor(w)));
    });
    return answer ? *answer : 0;
  }
  base::Result<std::unique_ptr<LayeredSurface>> create_layered_surface() const override {
    return std::unique_ptr<LayeredSurface>(std::make_unique<WaylandLayeredSurface>());
  }

 private:
  GtkWidget* widget() const {
    auto owner = owner_.lock();
    GtkWindow* window = owner ? owner->gtk_window() : nullptr;
    return window ? GTK_WIDGET(window) : nullptr;
  }
  GdkWindow* gdk_window() const {
    GtkWidget* w = widget();
    // Null until the widget is realized, even though the GtkWindow already exists. Callers report
    // both cases as a missing window or monitor.
    return w ? gtk_widget_get_window(w) : nullptr;
  }
};

// Follows the window manager's frame: events of the frame tell of moves and
// restacking that the client window never sees.
void watch_frame(GdkDisplay* gdk, GtkShellWindow& window) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  ErrorTrap trap(gdk);
  const ::Window top = top_level_of(display, window.xid());
  // Without a reparenting window manager the walk ends at the client itself. Recording 0 then also
  // clears a frame that has since been left, so that its events no longer match.
  if (top != kNoWindow && top != window.xid()) {
    select_more(display, top, StructureNotifyMask);
    window.set_frame_xid(top);
  } else {
    window.set_frame_xid(0);
  }
  (void)trap.pop();
}

// Copies the hooked windows while holding the lock and returns them after releasing it. Callbacks
// thus run without the mutex and may take it themselves, and the shared pointers keep each window
// alive during its notification.
std::vector<std::shared_ptr<GtkShellWindow>> hooked_windows(GtkApp& app) {
  std::vector<std::shared_ptr<GtkShellWindow>> out;
  std::lock_guard lock(app.impl().mutex);
  for (const auto& window : app.impl().windows) {
    if (window->has_subclasses()) out.push_back(window);
  }
  return out;
}

std::optional<NativeEventKind> classify(GdkDisplay* gdk, GtkShellWindow& window, const XEvent& event) {
  const ::Window client = window.xid();
  const ::Window frame = window.frame_xid();
  const ::Window target = event.xany.window;
  // A frame of 0 means that there is none, so it must not be compared with the event's window.
  const bool ours = target == client || (frame != kNoWindow && target == frame);
  switch (event.type) {
    case ConfigureNotify:
    case MapNotify:
    case UnmapNotify:
      if (ours) return NativeEventKind::Changed;
      return std::nullopt;
    case ReparentNotify:
      // The event can be delivered through a parent, so the window that was moved is compared and
      // not the one in xany. The new frame is watched before the hooks are told, so they already
      // find it in place.
      if (event.xreparent.window != client) return std::nullopt;
      watch_frame(gdk, window);
      return NativeEventKind::Changed;
    case PropertyNotify: {
      const Atom property = event.xproperty.atom;
      if (target == client) {
        if (property == atom(gdk, "_NET_WM_DESKTOP")) return NativeEventKind::DesktopChanged;
        if (property == atom(gdk, "_NET_WM_STATE") || property == atom(gdk, "WM_STATE")) {
          return NativeEventKind::Changed;
        }
        return std::nullopt;
      }
      // The current desktop is a property of the root window, so this one event concerns each
      // hooked window, whichever desktop it is on.
      if (target == DefaultRootWindow(GDK_DISPLAY_XDISPLAY(gdk)) &&
          property == atom(gdk, "_NET_CURRENT_DESKTOP")) {
        return NativeEventKind::DesktopChanged;
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Offers each X event to the hooked windows and always lets GDK go on with it. Swallowing one here
// would leave GDK's own picture of its windows out of date.
GdkFilterReturn native_event_filter(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const XEvent& event = *static_cast<XEvent*>(native);
  GdkDisplay* gdk = gdk_x11_lookup_xdisplay(event.xany.display);
  if (!gdk) return GDK_FILTER_CONTINUE;
  for (const auto& window : hooked_windows(*app)) {
    if (auto kind = classify(gdk, *window, event)) window->notify_subclasses(*kind);
  }
  return GDK_FILTER_CONTINUE;
}

// Any change of screen size or monitor layout reaches all hooked windows, as it may move or
// rescale any of them.
void on_display_changed(GdkScreen*, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  for (const auto& window : hooked_windows(*app)) window->notify_subclasses(NativeEventKind::DisplayChanged);
}

}  // namespace

std::shared_ptr<NativeWindow> make_native_window(std::weak_ptr<GtkApp> app, std::weak_ptr<GtkShellWindow> owner,
                                                 GdkDisplay* display, unsigned long xid) {
  return std::make_shared<X11NativeWindow>(std::move(app), std::move(owner), display, static_cast<::Window>(xid));
}

std::shared_ptr<NativeWindow> make_gdk_native_window(std::weak_ptr<GtkApp> app, std::weak_ptr<GtkShellWindow> owner) {
  return std::make_shared<GdkNativeWindow>(std::move(app), std::move(owner));
}

// The frame is looked up on each call, for this window. The filter, the root selection and the
// screen signals are installed once per app and serve all its windows.
void watch_native_events(GtkApp& app, GtkShellWindow& window) {
  GtkWindow* gtk = window.gtk_window();
  if (!gtk) return;
  GdkDisplay* gdk = gtk_widget_get_display(GTK_WIDGET(gtk));
  if (!GDK_IS_X11_DISPLAY(gdk)) return;
  watch_frame(gdk, window);
  auto& impl = app.impl();
  if (impl.native_events_watched) return;
  impl.native_events_watched = true;
  {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk);
    ErrorTrap trap(gdk);
    // Changes of _NET_CURRENT_DESKTOP are announced on the root window, and only to clients that
    // selected property events there.
    select_more(display, DefaultRootWindow(display), PropertyChangeMask);
    (void)trap.pop();
  }
  // A null window makes the filter see the events of all windows, including the root and frames
  // that GDK did not create. It keeps a bare pointer to app, so unwatch_native_events() must run
  // before the app is destroyed.
  gdk_window_add_filter(nullptr, native_event_filter, &app);
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(gtk));
  impl.screen_handlers.push_back(g_signal_connect(screen, "size-changed", G_CALLBACK(on_display_changed), &app));
  impl.screen_handlers.push_back(g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_display_changed), &app));
}

void unwatch_native_events(GtkApp& app) {
  auto& impl = app.impl();
  if (!impl.native_events_watched) return;
  impl.native_events_watched = false;
  // GDK finds the filter by function and data together, so both must be the same as when it was
  // added.
  gdk_window_remove_filter(nullptr, native_event_filter, &app);
  if (GdkScreen* screen = gdk_screen_get_default()) {
    for (gulong handler : impl.screen_handlers) g_signal_handler_disconnect(screen, handler);
  }
  // The ids are dropped even if there was no screen left to disconnect from. With the flag reset
  // as well, a later watch_native_events() installs everything afresh.
  impl.screen_handlers.clear();
}

}  // namespace shell::gtk
