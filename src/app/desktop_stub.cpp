// Stand-in until the desktop shell exists.
#include <cstdio>

#include "app/desktop.h"

namespace app {

// Writes one line to standard error saying whether the main window would start visible, then
// returns 0; the last matching definition decides, and without one it counts as visible.
int run_desktop(context::AppContext context, std::vector<std::string>) {
  bool main_visible = true;
  for (const auto& window : context.config.windows) {
    if (window.label == context::kMainWindowLabel) main_visible = window.visible;
  }
  std::fprintf(stderr, "plovarix-desktop: the desktop shell is not built yet (window main would start %s)\n",
               main_visible ? "visible" : "hidden");
  return 0;
}

}  // namespace app
