#include "app/ipc/bodies/file_search_windows.h"

#include <string>

#include "shell/app.h"
#include "shell/checked_hide.h"

namespace app::ipc::bodies {
namespace {

namespace fsearch = ::native_runtime::file_search;

class ShellSearchWindowHost final : public fsearch::SearchWindowHost {
 public:
  explicit ShellSearchWindowHost(shell::AppHandle& app) : app_(app) {}

  bool exists(std::string_view label) override { return app_.get_window(label) != nullptr; }
  base::Result<std::filesystem::path> app_data_dir() override { return app_.app_data_dir(); }
  base::Status create(const fsearch::SearchWindowOptions& options) override {
    auto made = app_.create_window(search_window_options(options));
    if (!made) return base::fail(made.error());
    return base::ok();
  }
  std::optional<std::uint64_t> native_handle(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return std::nullopt;
    auto native = window->native_window();
    if (!native || !*native || (*native)->handle() == 0) return std::nullopt;
    return (*native)->handle();
  }
  void destroy(std::string_view label) override {
    if (auto window = app_.get_window(label)) (void)window->destroy();
  }
  base::Status show_and_focus(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    if (auto shown = window->show(); !shown) return shown;
    return window->set_focus();
  }
  base::Status hide_checked(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    return shell::hide_window_checked(*window);
  }
  base::Status show_without_focus(std::string_view label) override {
    auto window = app_.get_window(label);
    if (!window) return base::fail("no window");
    return window->show_without_focus();
  }

 private:
  shell::AppHandle& app_;
};

}  // namespace

shell::WindowOptions search_window_options(const fsearch::SearchWindowOptions& options) {
  shell::WindowOptions out;
  out.label = options.label;
  out.url = options.url;
  out.title = std::string(fsearch::kSearchWindowTitle);
  out.inner_size = {options.width, options.height};
  out.visible = false;
  out.focus = false;  // neither the window nor its page takes the focus when mapped
  out.resizable = false;
  out.maximizable = false;
  out.decorations = false;
  out.transparent = true;
  out.shadow = false;  // the soft shadow is our own, attached when placed
  out.always_on_top = true;
  out.skip_taskbar = true;
  out.skip_pager = true;
  out.devtools = false;
  // An absolute folder: the three share it beside the search settings.
  out.data_folder = options.data_folder.string();
  return out;
}

std::unique_ptr<fsearch::SearchWindowHost> make_search_window_host(shell::AppHandle& app) {
  return std::make_unique<ShellSearchWindowHost>(app);
}

}  // namespace app::ipc::bodies
