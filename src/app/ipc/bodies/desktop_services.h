#pragma once
// Bodies of the commands of the desktop services: files and folders, output sessions, fonts, backgrounds, the colour
// picker, shortcuts, autostart, the output folder and the protected AI key. The command wrappers read the arguments and
// call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "native_runtime/core/autostart/autostart.h"
#include "native_runtime/core/custom_fonts/custom_fonts.h"
#include "native_runtime/core/file_commands/markdown_bundle.h"
#include "native_runtime/core/file_commands/unique_output.h"
#include "native_runtime/core/rsa_legacy/rsa_legacy.h"
#include "native_runtime/core/screen_picker/screen.h"
#include "payload/json.h"
#include "payload/record.h"

namespace os {
class Env;
}
namespace platform::window_shadow {
class WindowCornerRadiusState;
}
namespace native_runtime::core::screen_picker {
class ScreenPickerShortcutState;
}
namespace app::services {
struct DesktopServices;
class ToolServices;
}
namespace platform::auxiliary_windows {
struct Registry;
}

namespace app::ipc::bodies {

using ::app::services::ToolServices;
using MarkdownBundleResult = ::native_runtime::core::file_commands::MarkdownBundleResult;

using AutostartStatus = ::native_runtime::core::autostart::AutostartStatus;

struct ScreenPickerShortcutStatus {
  std::string value;
  std::string default_value;
  bool enabled = false;
  std::optional<std::string> registered;
  bool error = false;
};

struct CustomBackgroundImport {
  std::string path;
  std::string media_type;
};

using CustomFont = ::native_runtime::core::custom_fonts::CustomFontEntry;

using ScreenColorSample = ::native_runtime::core::screen_picker::ScreenColorSample;
using ScreenBounds = ::native_runtime::core::screen_picker::ScreenBounds;

using UniqueFilePair = ::native_runtime::core::file_commands::UniqueFilePairResult;

// Managed states, created empty at start-up.
std::shared_ptr<::platform::window_shadow::WindowCornerRadiusState> make_window_corner_radius_state();
std::shared_ptr<::native_runtime::core::autostart::AutostartState> make_autostart_state();
std::shared_ptr<::native_runtime::core::screen_picker::ScreenPickerShortcutState> make_screen_picker_shortcut_state();
std::shared_ptr<::platform::auxiliary_windows::Registry> make_auxiliary_window_registry();

// Wires the shortcut start-up of the colour picker (init_screen_picker_shortcut).
void install_shortcut_services(::app::services::DesktopServices& services);

base::Status append_icon_archive_chunk(::app::services::ToolServices& services, std::uint64_t session_id,
                                       const Bytes& bytes);
base::Status append_pdf_enhance_chunk(::app::services::ToolServices& services, std::uint64_t session_id,
                                      const Bytes& bytes);
base::Result<std::uint64_t> begin_icon_archive_write(::app::services::ToolServices& services,
                                                     const std::string& directory, const std::string& file_name);
base::Result<std::uint64_t> begin_pdf_enhance_write(::app::services::ToolServices& services,
                                                    const std::string& directory, const std::string& file_name,
                                                    std::uint32_t expected_pages);
base::Status check_global_shortcut(shell::AppHandle& app, const CallingWindow& webview, const std::string& shortcut);
// Commands that change the program's settings or the user's files answer
// only the main window ("forbidden" for every other): the key, the fonts and
// background, start with the session.
base::Status clear_ai_api_key(os::Env& env, const CallingWindow& window);
base::Status clear_custom_background(shell::AppHandle& app, const CallingWindow& window);
base::Status close_screen_color_picker(shell::AppHandle& app);
base::Status discard_pdf_enhance_write(::app::services::ToolServices& services, std::uint64_t session_id);
base::Result<bool> exists_path(os::Env& env, const std::string& path);
base::Result<MarkdownBundleResult> export_markdown_bundle(os::Env& env, const std::string& output_root,
                                                          const std::string& base_name,
                                                          const Bytes& markdown_bytes,
                                                          const std::vector<args::MarkdownBundleAsset>& assets);
base::Result<AutostartStatus> get_autostart(shell::AppHandle& app);
base::Result<std::optional<std::string>> get_custom_background_media_url(shell::AppHandle& app,
                                                                         ::app::services::ToolServices& services,
                                                                         const std::string& path);
base::Result<std::string> get_default_output_root(os::Env& env);
base::Result<std::string> get_documents_dir(os::Env& env);
base::Result<std::string> get_download_dir(os::Env& env);
base::Result<std::uint64_t> get_file_size(os::Env& env, const std::string& path);
base::Result<std::optional<std::string>> get_output_root(os::Env& env);
base::Result<ScreenPickerShortcutStatus> get_screen_picker_shortcut(shell::AppHandle& app);
base::Status hide_main_window(const CallingWindow& window);
// Wires the main window's corner refresh on resizes and scale changes.
void install_window_chrome_services(::app::services::DesktopServices& services);
base::Result<CustomBackgroundImport> import_custom_background(shell::AppHandle& app,
                                                              ::app::services::ToolServices& services,
                                                              const CallingWindow& window,
                                                              const std::string& source_path,
                                                              const std::optional<std::string>& job_id);
base::Result<CustomFont> import_custom_font(os::Env& env, const CallingWindow& window, const std::string& slot,
                                            const std::string& source_path);
base::Result<std::vector<CustomFont>> list_custom_fonts(os::Env& env);
// Only the window "main" may read the key.
base::Result<std::optional<std::string>> load_ai_api_key(os::Env& env, const CallingWindow& window);
base::Status log_custom_background_event(const std::string& event);
base::Status open_screen_color_picker(shell::AppHandle& app);
base::Status open_url(os::Env& env, const std::string& url);
base::Result<BinaryAnswer> read_file_bytes(os::Env& env, const std::string& path);
base::Result<BinaryAnswer> read_file_bytes_limited(os::Env& env, const std::string& path,
                                                   std::uint64_t max_bytes);
base::Status reset_custom_font(os::Env& env, const CallingWindow& window, const std::string& slot);
// `input` is taken by value so that the body can zero it.
base::Result<std::string> rsa_legacy_operation(const std::string& operation, std::string input,
                                               const ::native_runtime::core::rsa_legacy::RsaLegacyKeyComponents& key);
base::Result<ScreenColorSample> screen_color_sample(os::Env& env, std::int32_t x, std::int32_t y);
base::Result<ScreenBounds> screen_picker_bounds(os::Env& env);
base::Result<AutostartStatus> set_autostart(shell::AppHandle& app, const CallingWindow& window, bool enabled);
// The tray's autostart hooks: the tray builder hands over its "autostart-toggle"
// item once it exists, and its menu handler runs the toggle on the main thread.
base::Status sync_autostart_menu_item(shell::AppHandle& app,
                                      std::shared_ptr<::native_runtime::core::autostart::TrayCheckItem> item);
void toggle_autostart_from_tray(shell::AppHandle& app);
base::Result<bool> set_global_shortcuts_enabled(shell::AppHandle& app, const CallingWindow& webview, bool value);
// Only the window "main" may change the output folder.
base::Status set_output_root(os::Env& env, const CallingWindow& window, const std::optional<std::string>& output_dir);
// A program-wide setting: only the window "main" may change it.
base::Result<ScreenPickerShortcutStatus> set_screen_picker_shortcut(shell::AppHandle& app, const CallingWindow& webview,
                                                                    const std::optional<std::string>& shortcut,
                                                                    const std::optional<bool>& allow_conflict);
base::Status set_window_corner_radius(const CallingWindow& window, std::uint32_t radius,
                                      const std::optional<bool>& shadow,
                                      ::platform::window_shadow::WindowCornerRadiusState& state);
base::Result<bool> shortcut_registration_status(os::Env& env);

// What the desktop session lets the program do, for the pages that say so:
// the session ("x11", "wayland"), the desktop's name, the road of each
// facility, and the command lines a desktop's own keyboard settings can bind
// where the program may take no global keys.
struct DesktopSessionFacilities {
  std::string session;
  std::string desktop;
  std::string screen_capture;    // "x11", "screencopy", "portal", "none"
  std::string clipboard;         // "x11", "data-control", "focused"
  std::string global_shortcuts;  // "x11", "portal", "command-line"
  std::string capture_command;
  std::string clipboard_command;
  std::string search_command;
};
base::Result<DesktopSessionFacilities> desktop_session_facilities(os::Env& env);
// Taken by value so that the body can zero the received key.
base::Status store_ai_api_key(os::Env& env, const CallingWindow& window, std::string api_key);
base::Status write_file_bytes(os::Env& env, const std::string& path, const Bytes& bytes);
base::Status write_file_chunk(os::Env& env, const std::string& path, std::uint64_t offset, const Bytes& bytes);
base::Result<std::string> write_unique_file_bytes(os::Env& env, const std::string& directory,
                                                  const std::string& file_name, const Bytes& bytes);
base::Result<UniqueFilePair> write_unique_file_pair(os::Env& env, const std::string& directory,
                                                    const std::string& first_file_name, const Bytes& first_bytes,
                                                    const std::string& second_file_name, const Bytes& second_bytes);

}  // namespace app::ipc::bodies

template <>
struct payload::RecordTraits<app::ipc::bodies::ScreenPickerShortcutStatus> {
  static constexpr std::string_view name = "ScreenPickerShortcutStatus";
  static constexpr auto fields =
      std::tuple{payload::field("value", &app::ipc::bodies::ScreenPickerShortcutStatus::value),
                 payload::field("default", &app::ipc::bodies::ScreenPickerShortcutStatus::default_value),
                 payload::field("enabled", &app::ipc::bodies::ScreenPickerShortcutStatus::enabled),
                 payload::field("registered", &app::ipc::bodies::ScreenPickerShortcutStatus::registered),
                 payload::field("error", &app::ipc::bodies::ScreenPickerShortcutStatus::error)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::DesktopSessionFacilities> {
  using F = app::ipc::bodies::DesktopSessionFacilities;
  static constexpr std::string_view name = "DesktopSessionFacilities";
  static constexpr auto fields =
      std::tuple{payload::field("session", &F::session),
                 payload::field("desktop", &F::desktop),
                 payload::field("screenCapture", &F::screen_capture),
                 payload::field("clipboard", &F::clipboard),
                 payload::field("globalShortcuts", &F::global_shortcuts),
                 payload::field("captureCommand", &F::capture_command),
                 payload::field("clipboardCommand", &F::clipboard_command),
                 payload::field("searchCommand", &F::search_command)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::CustomBackgroundImport> {
  static constexpr std::string_view name = "CustomBackgroundImport";
  static constexpr auto fields =
      std::tuple{payload::field("path", &app::ipc::bodies::CustomBackgroundImport::path),
                 payload::field("media_type", &app::ipc::bodies::CustomBackgroundImport::media_type)};
};
