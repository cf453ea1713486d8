#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the shell, for X11 desktops. Pages are
// served under the asset scheme ("<scheme>://localhost/..."), calls arrive
// as POST requests to "ipc://localhost/<command>", and local files of the
// asset protocol scope under "asset://localhost/<percent-encoded path>".
//
// Use: create the application (nothing is shown yet), register the managed
// states and fill in spec(), then run() it on the main thread.
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/builder.h"

namespace shell::gtk {

class GtkApp final : public AppHandle, public std::enable_shared_from_this<GtkApp> {
 public:
  // Must be called on the thread that will run the event loop. `env` (the
  // process's own when null) must outlive the application.
  static std::shared_ptr<GtkApp> create(AppInfo info, os::Env* env = nullptr);
  ~GtkApp() override;

  AppSpec& spec();

  // Single-instance hand-over, the windows of the AppSpec, the setup hook and
  // the event loop; returns the exit code once the application has exited
  // (a second launch that handed over returns 0 at once).
  int run(std::vector<std::string> arguments);

  std::shared_ptr<AppHandle> shared_handle() override { return shared_from_this(); }
  std::shared_ptr<Window> get_window(std::string_view label) const override;
  std::shared_ptr<Webview> get_webview(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  base::Result<std::vector<Monitor>> monitors() const override;
  base::Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  bool is_main_thread() const override;
  void post_to_main_thread(std::function<void()> task) override;
  base::Result<std::filesystem::path> app_data_dir() const override;
  void request_exit(int code) override;
  base::Result<std::shared_ptr<TrayIcon>> add_tray_icon(TrayIconOptions options) override;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) const override;
  Dialogs* dialogs() override;
  GlobalShortcuts* global_shortcuts() override;

  struct Impl;
  Impl& impl() { return *impl_; }
  // Main thread only: every window goes at once (exit and failed start-up).
  void destroy_windows_now();

 protected:
  base::Status deliver_event(const std::string* target, std::string_view event, std::string_view payload_json) override;
  void apply_interface_language(const std::string& lang) override;

 private:
  GtkApp(AppInfo info, os::Env* env);
  std::unique_ptr<Impl> impl_;
};

// "<data home>/<identifier>/webview/<folder or "default">": the webview
// storage (local storage, IndexedDB, cookies) that survives restarts.
std::filesystem::path webview_data_dir(const std::filesystem::path& app_data_dir,
                                       const std::optional<std::string>& folder);

// The scheme request path of the asset protocol back to a local path:
// percent-decoded, absolute; none for anything else.
std::optional<std::filesystem::path> asset_protocol_path(std::string_view request_path);

// Reads a regular file of the asset protocol, up to 64 MiB. `file` is the
// checked, canonical path: a link in any of its components, put there after
// the check, makes the read fail.
base::Result<std::string> read_asset_protocol_file(const std::filesystem::path& file);

}  // namespace shell::gtk
