// Another program on the display that holds one key combination: a passive
// grab on the root window in every lock-modifier variant, as a hot-key tool
// makes it. Says "READY grabbed" once the server accepted the grabs (or
// "READY refused") and keeps them until standard input ends.
// Usage: shortcut-grab-client <key symbol name> [shift] [control] [alt] [super]
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "support/driver_line.h"

namespace {

bool refused = false;

int on_error(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) refused = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shortcut-grab-client <keysym> [shift] [control] [alt] [super]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  const KeySym keysym = XStringToKeysym(argv[1]);
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
  if (keycode == 0) {
    std::fprintf(stderr, "no key code for %s\n", argv[1]);
    return 2;
  }
  unsigned modifiers = 0;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "shift")) modifiers |= ShiftMask;
    if (!std::strcmp(argv[i], "control")) modifiers |= ControlMask;
    if (!std::strcmp(argv[i], "alt")) modifiers |= Mod1Mask;
    if (!std::strcmp(argv[i], "super")) modifiers |= Mod4Mask;
  }
  XSetErrorHandler(on_error);
  for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    XGrabKey(display, keycode, modifiers | extra, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  test_support::driver_line::ready(refused ? "refused" : "grabbed");
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  XCloseDisplay(display);
  return refused ? 1 : 0;
}
