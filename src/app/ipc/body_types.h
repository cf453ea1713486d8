#pragma once
// What the command bodies receive besides plain argument values, and the
// answer of a body whose subsystem is not built yet.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class AppHandle;
class Window;
class Webview;
}  // namespace shell

namespace app::ipc {

using Bytes = std::vector<std::uint8_t>;

// The calling window and the calling webview (injected as "window" or
// "webview"); the webview carries the window's own label.
struct CallingWindow {
  std::shared_ptr<shell::Window> window;
  std::shared_ptr<shell::Webview> webview;
  const std::string& label() const;
};

// A command that changes the user's files or the program's settings answers
// only the page of the window "main"; its first step refuses every other
// window with "forbidden", as the system settings commands do.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kForbidden = "forbidden";
bool is_main_window(const CallingWindow& window);
std::unexpected<std::string> forbidden();

// A success value handed to the page as raw bytes instead of JSON text.
struct BinaryAnswer {
  Bytes bytes;
};

// The raw request of `write_unique_file_binary` once the wrapper has checked
// it: the raw body and the text of the "x-plovarix-output" header.
struct BinaryUpload {
  std::string metadata;
  std::span<const std::uint8_t> body;
};

// The raw request of `write_pdf_to_image_page` once the wrapper has checked
// it: the "session-id" and "file-name" headers and the raw page bytes.
struct PdfPageUpload {
  std::string session_id;
  std::string file_name;
  std::span<const std::uint8_t> bytes;
};

// "Command NAME is not built yet": the answer of every body whose subsystem
// has not landed.
std::unexpected<std::string> not_built(std::string_view command);

// Lists the commands of one stub file whose bodies still answer not_built.
class NotBuiltRegistration {
 public:
  NotBuiltRegistration(std::initializer_list<std::string_view> commands);
};

// Every command registered as not built yet, sorted by name.
std::vector<std::string> not_built_commands();

}  // namespace app::ipc

#define PLOVARIX_NOT_BUILT_YET(...)                                                            \
  namespace {                                                                                  \
  [[maybe_unused]] const ::app::ipc::NotBuiltRegistration not_built_registration{__VA_ARGS__}; \
  }
