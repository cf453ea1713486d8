#pragma once
// The install of the offline translation engine: the server executable and
// the seven compressed model files downloaded into "downloads-4.0.33" (each
// resumed from its partial file, or taken as it is when a finished copy
// checks out, and accepted only with its exact size and SHA-256), the models
// unpacked and checked into "staging-4.0.33", the staged engine started once
// and asked for two test translations, and only then swapped in for
// "4.0.33" while the server lock is held. The installed engine stays usable
// through any failure or cancel. Progress goes to the main window as
// "local-translation-progress"; the end of every attempt is announced to all
// windows as "local-translation-changed".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "native_runtime/local_translation/install/catalogue.h"
#include "native_runtime/local_translation/process/translation_state.h"
#include "payload/record.h"
#include "payload/shared_records.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/dependency_download/http_client.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace native_runtime::local_translation::install {

inline constexpr std::string_view kProgressEvent = "local-translation-progress";
inline constexpr std::string_view kChangedEvent = "local-translation-changed";
inline constexpr std::string_view kMainWindow = "main";

inline constexpr std::string_view kBusyError = "translation:busy";
inline constexpr std::string_view kCancelledError = "translation:cancelled";
inline constexpr std::string_view kDownloadError = "translation:download";
inline constexpr std::string_view kEngineError = "translation:engine";

inline constexpr std::string_view kRootName = "local-translation";
inline constexpr std::string_view kTargetLanguageFile = "target-language";
inline constexpr std::string_view kDefaultTargetLanguage = "zh-Hans";

inline constexpr std::chrono::milliseconds kConnectTimeout{20000};
inline constexpr std::uint64_t kProgressIntervalMillis = 100;

// "4.0.33", "staging-4.0.33", "downloads-4.0.33", "previous-4.0.33".
std::string installed_folder_name();
std::string staging_folder_name();
std::string downloads_folder_name();
std::string previous_folder_name();

// "<product data folder>/local-translation"; the product data folder's error
// when there is none.
base::Result<std::filesystem::path> translation_root(const os::Env& env);

// What an install works with besides the state.
struct InstallTools {
  os::Env& env;
  base::Runtime& runtime;
  const TranslationPackage& package;
  // The download server (mirror list), the per-wait time-out and the proxy.
  const platform::dependency_download::DownloadSettings& downloads;
  // Sends an event with its JSON payload to one window, or to all.
  std::function<void(std::string_view label, std::string_view event, const std::string& payload)> emit_to;
  std::function<void(std::string_view event, const std::string& payload)> emit_all;
};

// The status record of "status", "target", "install" and "remove" and the
// payload of "local-translation-changed".
struct TranslationStatus {
  bool ready = false;
  bool installing = false;
  std::optional<TranslationProgress> progress;  // null until an install reports
  std::string target_language;
  std::string version;
  std::uint64_t download_bytes = 0;
  // Whether the download server can give the engine (a build's own package
  // folder has none), so that the page says so before the user asks.
  bool downloadable = false;
};

// The folder and each existing ancestor up to the product data folder are
// real folders (not links); then it is made with its missing parents.
// "translation:storage" otherwise.
base::Status ensure_plain_directory(os::Env& env, const std::filesystem::path& folder);

// The installing flag from false to true in one step; "translation:busy"
// when it was set.
base::Status take_install_flag(TranslationState& state);

// "translation:cancelled" when the install-cancel flag is set.
base::Status check_install_cancelled(TranslationState& state);

// Replaces the state's progress under its lock, then sends it to the main
// window alone; a failed send is ignored.
void emit_translation_progress(TranslationState& state, InstallTools& tools, const TranslationProgress& progress);

// Whether the download server holds the engine and every model file.
bool translation_engine_downloadable(const TranslationPackage& package,
                                     const platform::dependency_download::DownloadSettings& downloads);

// Never fails: an unreadable "target-language" reads as "zh-Hans".
TranslationStatus translation_status(TranslationState& state, os::Env& env, const TranslationPackage& package,
                                     const std::filesystem::path& root,
                                     const platform::dependency_download::DownloadSettings& downloads);

// One file to fetch into the downloads folder.
struct TranslationDownload {
  std::vector<platform::dependency_download::DownloadMirror> mirrors;
  std::filesystem::path destination;
  std::string expected_digest;
  std::uint64_t expected_size = 0;
  const platform::dependency_download::HttpClient& client;
  // Bytes of this install so far: grows by the file's size once it is in place.
  std::uint64_t& received;
  TranslationState& state;
  InstallTools& tools;
};

// Over the mirror list in order; the last mirror gets one more try after a
// digest mismatch. Errors: "translation:download", "translation:checksum",
// "translation:storage", "translation:cancelled" and the digest's texts.
base::Status fetch_translation_file(TranslationDownload& download);
// One attempt at one mirror, resumed from the partial file.
base::Status fetch_translation_file_from_mirror(TranslationDownload& download,
                                                const platform::dependency_download::DownloadMirror& mirror);

// Starts a server of the engine in `engine_folder` (never the state's), asks
// it for "Hello, world." into Chinese and "你好，世界。" into English, and
// stops it. "translation:engine" when the first answer holds no CJK
// ideograph or the second no ASCII letter; the start's and the requests'
// errors as they are.
base::Status test_translation_engine(os::Env& env, base::Runtime& runtime, const TranslationPackage& package,
                                     const std::filesystem::path& engine_folder, const std::atomic<bool>& cancel);

// Puts "staging-4.0.33" in the place of "4.0.33", the old one moved to
// "previous-4.0.33" first and moved back when the new one cannot be placed.
// Waits for the server lock, stops the running server and holds the lock
// until the folders have moved. "translation:storage" on any failure.
base::Status swap_translation_engine(TranslationState& state, os::Env& env, const std::filesystem::path& root);

// The whole install (after take_install_flag and with the cancel flag
// cleared): the status record on success, or the first error. Whatever the
// outcome, it clears the installing flag and announces the status to every
// window. The source choice changes nothing: every file comes from the
// download server's mirror list.
base::Result<TranslationStatus> install_translation_engine(TranslationState& state, InstallTools& tools,
                                                           const std::filesystem::path& root,
                                                           payload::DownloadSource source);

}  // namespace native_runtime::local_translation::install

template <>
struct payload::RecordTraits<native_runtime::local_translation::install::TranslationStatus> {
  using T = native_runtime::local_translation::install::TranslationStatus;
  static constexpr std::string_view name = "TranslationStatus";
  static constexpr auto fields =
      std::tuple{payload::field("ready", &T::ready),
                 payload::field("installing", &T::installing),
                 payload::field("progress", &T::progress),
                 payload::field("targetLanguage", &T::target_language),
                 payload::field("version", &T::version),
                 payload::field("downloadBytes", &T::download_bytes),
                 payload::field("downloadable", &T::downloadable)};
};
