#pragma once
// The `local_translation` command over its managed state: the main window
// reads the engine's state, installs it, cancels the install, removes it and
// chooses the target language; the capture overlay translates the texts of
// its open capture session (between English and Simplified Chinese), cancels
// such a translation, reads the state and chooses the target language.
// Texts already in the target language pass through unchanged; at most two
// translations are registered at once and one talks to the server at a time;
// a cancel may come before its translation; a translation whose capture has
// ended is dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "native_runtime/local_translation/process/translation_state.h"
#include "payload/json_fwd.h"
#include "payload/record.h"
#include "payload/translation_request.h"
#include "payload/write.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/dependency_download/translation_package.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace native_runtime::local_translation {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kCaptureWindow = "screenshot-capture";

inline constexpr std::string_view kForbidden = "translation:forbidden";
inline constexpr std::string_view kInvalidInput = "translation:invalid-input";
inline constexpr std::string_view kNotInstalled = "translation:not-installed";

inline constexpr std::size_t kMaxTexts = 512;
inline constexpr std::size_t kMaxTextBytes = 8000;
inline constexpr std::size_t kMaxTotalBytes = 64000;
inline constexpr std::size_t kMaxRequestIdBytes = 80;
inline constexpr std::size_t kMaxActiveRequests = 2;
inline constexpr std::size_t kMaxPendingCancels = 32;
inline constexpr std::uint64_t kPendingCancelMillis = 60000;

// What the command needs of the application.
class TranslationHost {
 public:
  virtual ~TranslationHost() = default;
  virtual os::Env& env() = 0;
  virtual base::Runtime& runtime() = 0;
  // The download server, the per-wait time-out and the proxy of the install.
  virtual const platform::dependency_download::DownloadSettings& downloads() = 0;
  // The pinned engine's release values.
  virtual const platform::dependency_download::TranslationPackageRows& package_rows() = 0;
  // Quick screenshot's check of {"session": …}: "screenshot:expired" unless
  // it names the open capture.
  virtual base::Status verify_capture_session(const payload::Json& probe) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const std::string& payload) = 0;
  virtual void emit_all(std::string_view event, const std::string& payload) = 0;
};

// A result already in its JSON form, answered as it is.
struct TranslationAnswer {
  std::string json;
};

// The translate result.
struct TranslateResult {
  std::optional<std::uint64_t> session;
  std::vector<std::string> results;
};

// The whole command, for the window `label`.
base::Result<TranslationAnswer> local_translation(TranslationState& state, TranslationHost& host,
                                                  std::string_view label, const payload::TranslationRequest& request);

}  // namespace native_runtime::local_translation

template <>
struct payload::RecordTraits<native_runtime::local_translation::TranslateResult> {
  using T = native_runtime::local_translation::TranslateResult;
  static constexpr std::string_view name = "TranslateResult";
  static constexpr auto fields = std::tuple{payload::field("session", &T::session), payload::field("results", &T::results)};
};

template <>
struct payload::Writer<native_runtime::local_translation::TranslationAnswer> {
  static void write(std::string& out, const native_runtime::local_translation::TranslationAnswer& answer) {
    out += answer.json;
  }
};
