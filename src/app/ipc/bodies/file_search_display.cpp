/*
 * Gives the search windows their picture of the screen: the shell's monitors, reduced to name,
 * work area and scale, and the pointer position. The application is held weakly and locked for
 * each question, so a late one gets an error or no value.
 */
#include "app/ipc/bodies/file_search_display.h"

#include "os/capture/pointer.h"
#include "os/env.h"
#include "shell/app.h"

namespace app::ipc::bodies {
namespace {

namespace fsearch = ::native_runtime::file_search;

class ShellSearchDisplay final : public fsearch::SearchDisplay {
 public:
  explicit ShellSearchDisplay(shell::AppHandle& app) : app_(app.shared_handle()) {}

  base::Result<std::vector<fsearch::SearchMonitor>> monitors() override {
    auto app = app_.lock();
    if (!app) return base::fail("the application is gone");
    auto listed = app->monitors();
    if (!listed) return base::fail(listed.error());
    std::vector<fsearch::SearchMonitor> out;
    out.reserve(listed->size());
    for (const auto& m : *listed) {
      const auto& w = m.work_area;
      // Uses the work area, not the monitor's full bounds.
      out.push_back({m.name, {w.x, w.y, w.width, w.height}, m.scale_factor});
    }
    return out;
  }

  std::optional<std::pair<double, double>> pointer() override {
    auto app = app_.lock();
    if (!app) return std::nullopt;
    // DISPLAY is read on each call; an unreadable pointer gives no value, not (0, 0).
    auto at = os::capture::pointer_position(app->env().variable("DISPLAY"));
    if (!at) return std::nullopt;
    return std::make_pair(static_cast<double>(at->x), static_cast<double>(at->y));
  }

 private:
  std::weak_ptr<shell::AppHandle> app_;
};

}  // namespace

std::unique_ptr<fsearch::SearchDisplay> make_search_display(shell::AppHandle& app) {
  return std::make_unique<ShellSearchDisplay>(app);
}

}  // namespace app::ipc::bodies
