/*
 * Installs the translation engine: files are downloaded into a downloads folder, assembled in a
 * staging folder, tried out there with a real server, and then swapped into the installed folder.
 * The caller first wins take_install_flag; install_translation_engine runs the steps, clears the
 * flag and publishes the new status. Each file goes through fetch_translation_file, which walks
 * the mirrors and resumes a partial file where it can. TranslationState carries what other threads
 * see: the cancel flag, the last progress under its lock, and the running server under another. A
 * failed or cancelled run leaves its downloads behind, so the next one continues from them.
 */
#include "native_runtime/local_translation/install/install.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "base/log.h"
#include "base/runtime.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/local_translation/process/batch.h"
#include "native_runtime/local_translation/process/server.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "payload/write.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/response_check.h"
#include "platform/dependency_download/waits.h"

namespace native_runtime::local_translation::install {

namespace {

namespace fs = std::filesystem;
namespace dd = platform::dependency_download;

// The prefixes are followed by the engine version, giving for example staging-4.0.33 beside the
// installed folder 4.0.33. Another version therefore never picks up this one's unfinished files.
constexpr std::string_view kLogTarget = "native_runtime::local_translation::install";
constexpr std::string_view kStagingPrefix = "staging-";
constexpr std::string_view kDownloadsPrefix = "downloads-";
constexpr std::string_view kPreviousPrefix = "previous-";

std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }
std::unexpected<std::string> storage() { return fail_with(kStorageError); }

// A wait's code: a cancel ends the install as one, anything else is the network's.
std::unexpected<std::string> wait_failure(const std::string& code) {
  return fail_with(code == dd::kCancelled ? kCancelledError : kDownloadError);
}

// Covers the ideographs but not the punctuation: 世 (U+4E16) counts, while the full stop 。 (U+3002)
// and the full-width comma (U+FF0C) do not, so an answer of punctuation alone fails the engine
// test.
bool is_cjk_ideograph(char32_t c) { return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3134F); }

// Decodes UTF-8 by hand, taking the length from the lead byte. For 你, bytes E4 BD A0, the length
// is 3 and the lead keeps its low four bits: 4, then 0x13D, then 0x4F60, which is in range.
bool holds_cjk_ideograph(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    // A sequence cut off at the end of the text ends the search instead of reading past it.
    if (i + length > text.size()) return false;
    char32_t c = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (is_cjk_ideograph(c)) return true;
    i += length;
  }
  return false;
}

bool holds_ascii_letter(std::string_view text) {
  for (const char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

// Whether anything (a link included) stands at the path; an unreadable entry counts.
bool exists(os::Env& env, const fs::path& path) {
  // Counting an unreadable entry as present makes the callers try to deal with it and fail, where
  // treating it as absent would let them carry on over it.
  auto info = env.file_info(path, os::Follow::No);
  return info || info.error().code != ENOENT;
}

// The partial file of a download: its last extension replaced by "part".
fs::path partial_path(const fs::path& destination) { return fs::path(destination).replace_extension("part"); }

// The total is that of the whole install, so `received` must also be counted across files, not
// within one.
TranslationProgress progress_of(std::string_view phase, std::uint64_t received, std::string_view source) {
  return TranslationProgress{std::string(phase), received, kDownloadTotalBytes, std::string(source)};
}

void emit_download_progress(TranslationDownload& download, const dd::DownloadMirror& mirror, std::uint64_t received) {
  emit_translation_progress(download.state, download.tools, progress_of("download", received, mirror.id));
}

// The partial file's resume offset (0 when there is none), after the rules on
// what may be resumed.
base::Result<std::uint64_t> resume_offset(TranslationDownload& download, const fs::path& partial) {
  // An absent partial gives 0, and anything but a plain file is a storage error. One longer than
  // expected cannot be a prefix of the file, so it is deleted and the download starts over. A size
  // equal to the expected one is returned as it is; the caller must then check the digest instead
  // of asking for more bytes.
  os::Env& env = download.tools.env;
  auto info = env.file_info(partial, os::Follow::No);
  if (!info) {
    if (info.error().code == ENOENT) return std::uint64_t{0};
    return storage();
  }
  if (info->kind != os::FileKind::Regular) return storage();
  if (info->size > download.expected_size) {
    if (!env.remove(partial)) return storage();
    return std::uint64_t{0};
  }
  return info->size;
}

// The partial file holds the whole file: its digest decides.
base::Status publish_partial(TranslationDownload& download, const fs::path& partial) {
  os::Env& env = download.tools.env;
  auto digest = hash_file_in_background(download.tools.runtime, partial);
  if (!digest) return base::fail(digest.error());
  // The bad partial has to go: at full size it would otherwise be found again by the next attempt
  // with the same wrong bytes.
  if (*digest != download.expected_digest) {
    if (!env.remove(partial)) return storage();
    return fail_with(kChecksumError);
  }
  // Hashing a large file takes time, so a cancel may have come meanwhile. The complete partial
  // stays and can be published by a later install.
  if (auto cancelled = check_install_cancelled(download.state); !cancelled) return cancelled;
  if (exists(env, download.destination) && !env.remove(download.destination)) return storage();
  if (!env.rename(partial, download.destination)) return storage();
  // Added only once the file is in place, so failed attempts and repeats do not inflate the total
  // for the files after it.
  download.received += download.expected_size;
  return base::ok();
}

// The body into the partial file, from `start`; the file must end at the
// expected size exactly.
base::Status receive_body(TranslationDownload& download, const dd::DownloadMirror& mirror, dd::HttpTransfer& transfer,
                          const fs::path& partial, std::uint64_t start) {
  // `start` is the position that the response check accepted, which is why it is passed in
  // separately from the offset that was asked for.
  os::Env& env = download.tools.env;
  auto folder = env.open_folder(partial.parent_path(), {.follow = os::Follow::Yes});
  if (!folder) return storage();
  const std::string name = partial.filename().native();
  auto file = (*folder)->open_for_writing(name, 0644, start == 0);
  if (!file) return storage();
  std::uint64_t in_file = 0;
  if (start > 0) {
    // Appending: the body continues the partial file at its end.
    auto info = (*folder)->file_info(name, os::Follow::No);
    if (!info || !(*file)->seek(info->size)) return storage();
    // Counting goes on from the file's real length, so the size limits below cover old and new
    // bytes together.
    in_file = info->size;
  }
  auto close_after_failure = [&file] {
    base::ignore_result((*file)->close(), "the attempt has failed already; the partial file stays for a resume");
  };
  std::uint64_t last_event = env.monotonic_millis();
  while (true) {
    // Gives a piece of the body, a failure, or an empty value at the end of the body. The wait
    // watches the cancel flag too, so a stalled server does not hold up a cancel until the next
    // piece.
    auto piece = dd::await_dependency_chunk(download.state.install_cancel, transfer, download.tools.downloads.wait_timeout);
    if (!piece) {
      close_after_failure();
      return wait_failure(piece.error());
    }
    if (!*piece) break;
    if (auto cancelled = check_install_cancelled(download.state); !cancelled) {
      close_after_failure();
      return cancelled;
    }
    const std::span<const std::uint8_t> chunk = **piece;
    // Tested before writing, so the partial never grows past the expected size and what it holds
    // stays usable for a resume.
    if (in_file + chunk.size() > download.expected_size) {
      close_after_failure();
      return fail_with(kDownloadError);
    }
    if (!chunk.empty() &&
        !os::write_all(**file, std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()))) {
      close_after_failure();
      return storage();
    }
    in_file += chunk.size();
    const std::uint64_t now = env.monotonic_millis();
    // Progress is limited to one event per interval, except that the piece completing the file is
    // always reported. During the first model `received` is 129,295,360, so 1,000,000 bytes in the
    // file are shown as 130,295,360.
    if (now - last_event >= kProgressIntervalMillis || in_file == download.expected_size) {
      emit_download_progress(download, mirror, download.received + in_file);
      last_event = now;
    }
  }
  if (!(*file)->close()) return storage();
  // A body that ends early is a download error, which lets fetch_translation_file go to the next
  // mirror; the bytes already on disk are kept and that mirror is asked for the rest.
  if (in_file < download.expected_size) return fail_with(kDownloadError);
  return base::ok();
}

base::Status write_text_file(os::Env& env, const fs::path& path, std::string_view content) {
  if (!os::replace_file_atomically(env, path, content)) return storage();
  return base::ok();
}

// The executable from the downloads folder into staging, replacing a copy there.
base::Status copy_executable(os::Env& env, const fs::path& downloads, const fs::path& staging) {
  auto from = env.open_folder(downloads, {.follow = os::Follow::Yes});
  auto into = env.open_folder(staging, {.follow = os::Follow::Yes});
  if (!from || !into) return storage();
  const std::string name(kServerExecutable);
  // Staging is not emptied when an install starts, so an interrupted run may have left an
  // executable here. It is removed before the copy; only its absence is an acceptable lookup
  // error.
  if (auto there = (*into)->file_info(name, os::Follow::No); there) {
    if (!(*into)->remove(name)) return storage();
  } else if (there.error().code != ENOENT) {
    return storage();
  }
  if (!os::copy_no_replace(**from, name, **into, name, 0755)) return storage();
  return base::ok();
}

// Below the download server's base.
std::string executable_download_path() {
  // Gives translation/4.0.33/mtranserver.exe. The install and translation_engine_downloadable both
  // use this function, so the availability shown to the user refers to the same path that is
  // fetched.
  return "translation/" + std::string(kEngineVersion) + "/" + std::string(kServerExecutable);
}
std::string model_download_path(std::string_view file_name) {
  return "translation/" + std::string(kEngineVersion) + "/models/" + std::string(file_name);
}

// `received` is run_install's single counter, passed by reference so that the files of one install
// add up. The client, state and tools must likewise outlive the download.
TranslationDownload download_of(TranslationState& state, InstallTools& tools, const dd::HttpClient& client,
                                std::uint64_t& received, const fs::path& destination, std::string_view relative,
                                std::string digest, std::uint64_t size) {
  return TranslationDownload{tools.downloads.mirrors(relative), destination, std::move(digest), size, client,
                             received, state, tools};
}

// Steps 1 to 13 of the install; the end step is the caller's.
base::Status run_install(TranslationState& state, InstallTools& tools, const fs::path& root) {
  os::Env& env = tools.env;
  const fs::path staging = root / staging_folder_name();
  const fs::path downloads = root / downloads_folder_name();
  // The root comes first because the other two folders lie inside it.
  for (const fs::path& folder : {root, staging, downloads}) {
    if (auto made = ensure_plain_directory(env, folder); !made) return made;
  }
  auto client = dd::HttpClient::create({"", kConnectTimeout, tools.downloads.proxy});
  if (!client) return fail_with(kDownloadError);

  std::uint64_t received = 0;
  auto executable = download_of(state, tools, *client, received, downloads / kServerExecutable,
                                executable_download_path(), tools.package.executable_sha256, kServerExecutableBytes);
  if (auto fetched = fetch_translation_file(executable); !fetched) return fetched;
  // Copied, not moved: the download stays where the next attempt looks for it, and after a later
  // failure its digest spares the user fetching it again.
  if (auto copied = copy_executable(env, downloads, staging); !copied) return copied;

  // One model at a time is fetched and unpacked, in manifest order. A failure leaves the earlier
  // models' compressed files in the downloads folder, where a repeated install accepts them by
  // digest.
  for (const Record& record : pinned_catalogue(tools.package).data) {
    const std::string& filename = record.attachment.filename;
    auto model = download_of(state, tools, *client, received, downloads / filename, model_download_path(filename),
                             record.attachment.hash, record.attachment.size);
    if (auto fetched = fetch_translation_file(model); !fetched) return fetched;
    if (auto cancelled = check_install_cancelled(state); !cancelled) return cancelled;
    emit_translation_progress(state, tools, progress_of("verify", received, tools.downloads.server.mirror_id));
    const fs::path target = model_file_path(staging, record);
    if (!target.has_parent_path()) return storage();
    if (auto made = ensure_plain_directory(env, target.parent_path()); !made) return made;
    // The job borrows `env` and `record` by reference; that holds because join() waits for it
    // before the loop moves on to the next record.
    auto unpacked = tools.runtime
                        .spawn_blocking([&env, source = downloads / filename, target, &record] {
                          return unpack_model_file(env, source, target, record.decompressed_hash,
                                                   record.decompressed_size);
                        })
                        .join();
    // First the job itself may have failed to finish, then the unpacking inside it may have
    // returned an error, which passes through with its own code.
    if (!unpacked) return fail_with(kChecksumError);
    if (!*unpacked) return *unpacked;
  }
  if (auto cancelled = check_install_cancelled(state); !cancelled) return cancelled;

  // The manifest must be in staging before the engine is tried, and its folder before the
  // manifest.
  if (auto made = ensure_plain_directory(env, staging / "config"); !made) return made;
  if (auto written = write_text_file(env, staging / kManifestFile, tools.package.manifest); !written) return written;
  emit_translation_progress(state, tools, progress_of("testing", received, ""));
  if (auto tested = test_translation_engine(env, tools.runtime, tools.package, staging, state.install_cancel);
      !tested) {
    return tested;
  }
  // The last look at the cancel flag: from here on the marker is written and the folders are
  // swapped, and a later cancel no longer stops the install.
  if (auto cancelled = check_install_cancelled(state); !cancelled) return cancelled;
  // Written only after the engine has answered correctly, since is_translation_installed takes
  // this file as the sign of a finished install.
  if (auto written = write_text_file(env, staging / kReadyFile, tools.package.executable_sha256); !written) {
    return written;
  }
  if (auto swapped = swap_translation_engine(state, env, root); !swapped) return swapped;

  // Clean-up after a successful swap. Its results are not checked, because the engine is already
  // in place; a leftover previous folder is dealt with by the next swap.
  if (auto folder = env.open_folder(root, {.follow = os::Follow::Yes})) {
    os::remove_tree(**folder, previous_folder_name());
    os::remove_tree(**folder, downloads_folder_name());
  }
  emit_translation_progress(state, tools, progress_of("ready", received, ""));
  return base::ok();
}

}  // namespace

std::string installed_folder_name() { return std::string(kEngineVersion); }
std::string staging_folder_name() { return std::string(kStagingPrefix) + std::string(kEngineVersion); }
std::string downloads_folder_name() { return std::string(kDownloadsPrefix) + std::string(kEngineVersion); }
std::string previous_folder_name() { return std::string(kPreviousPrefix) + std::string(kEngineVersion); }

base::Result<fs::path> translation_root(const os::Env& env) {
  auto product = core::data_folder::product_data_dir(env);
  if (!product) return base::fail(product.error());
  return *product / kRootName;
}

base::Status ensure_plain_directory(os::Env& env, const fs::path& folder) {
  if (!core::data_folder::make_real_data_directory(env, folder)) return storage();
  return base::ok();
}

// The exchange lets exactly one caller through when several ask at once; the others get the busy
// error. The winner must go on to install_translation_engine, which clears the flag on success and
// failure alike.
base::Status take_install_flag(TranslationState& state) {
  bool expected = false;
  if (!state.installing.compare_exchange_strong(expected, true)) return fail_with(kBusyError);
  return base::ok();
}

base::Status check_install_cancelled(TranslationState& state) {
  if (state.install_cancel.load()) return fail_with(kCancelledError);
  return base::ok();
}

void emit_translation_progress(TranslationState& state, InstallTools& tools, const TranslationProgress& progress) {
  {
    // Stored before the event goes out, so a page that asks for the status on receiving it finds
    // this progress or a newer one. The lock is released before the callback runs, so the callback
    // may ask for the status itself.
    std::lock_guard lock(state.progress_lock);
    state.progress = progress;
  }
  if (tools.emit_to) tools.emit_to(kMainWindow, kProgressEvent, payload::to_json(progress));
}

// Asks for the executable and each model by path, size and digest. One file that the source does
// not hold makes the whole engine unavailable, since an install needs them all.
bool translation_engine_downloadable(const TranslationPackage& package, const dd::DownloadSettings& downloads) {
  if (!downloads.holds(executable_download_path(), kServerExecutableBytes, package.executable_sha256)) return false;
  for (const Record& record : pinned_catalogue(package).data) {
    const auto& file = record.attachment;
    if (!downloads.holds(model_download_path(file.filename), file.size, file.hash)) return false;
  }
  return true;
}

TranslationStatus translation_status(TranslationState& state, os::Env& env, const TranslationPackage& package,
                                     const fs::path& root, const dd::DownloadSettings& downloads) {
  TranslationStatus status;
  // Readiness is read from the disk on each call rather than remembered, so a folder that was
  // damaged or removed shows up in the next status.
  status.ready = is_translation_installed(env, package, root / installed_folder_name());
  status.installing = state.installing.load();
  {
    std::lock_guard lock(state.progress_lock);
    status.progress = state.progress;
  }
  status.target_language = std::string(kDefaultTargetLanguage);
  // The text must match exactly: "en" is taken, but "en" followed by a line end, an unknown
  // language or an unreadable file leaves the default in place.
  if (auto text = env.read_file(root / kTargetLanguageFile, 16, os::Follow::No); text && (*text == "zh-Hans" || *text == "en")) {
    status.target_language = std::move(*text);
  }
  status.version = std::string(kEngineVersion);
  status.download_bytes = kDownloadTotalBytes;
  status.downloadable = translation_engine_downloadable(package, downloads);
  return status;
}

base::Status fetch_translation_file(TranslationDownload& download) {
  // Also the answer when there is no mirror at all.
  std::string last_error(kDownloadError);
  for (std::size_t i = 0; i < download.mirrors.size(); ++i) {
    const dd::DownloadMirror& mirror = download.mirrors[i];
    if (auto cancelled = check_install_cancelled(download.state); !cancelled) return cancelled;
    emit_download_progress(download, mirror, download.received);
    auto fetched = fetch_translation_file_from_mirror(download, mirror);
    // A wrong digest normally moves on to the next mirror; the last one has no successor and is
    // asked once more. With mirrors A and B both sending wrong bytes, the requests go to A, B and
    // B.
    if (!fetched && fetched.error() == kChecksumError && i + 1 == download.mirrors.size()) {
      // The partial file is gone: the one repeat starts from byte 0.
      fetched = fetch_translation_file_from_mirror(download, mirror);
    }
    if (fetched) return fetched;
    // Cancels, storage errors and the digest's own errors end the search at once: another mirror
    // would not change them.
    if (fetched.error() != kDownloadError && fetched.error() != kChecksumError) return fetched;
    last_error = fetched.error();
  }
  return base::fail(last_error);
}

base::Status fetch_translation_file_from_mirror(TranslationDownload& download, const dd::DownloadMirror& mirror) {
  if (auto cancelled = check_install_cancelled(download.state); !cancelled) return cancelled;
  os::Env& env = download.tools.env;

  // A finished file from an earlier attempt is taken as it is when it checks out.
  if (auto info = env.file_info(download.destination, os::Follow::No);
      info && info->kind == os::FileKind::Regular && info->size == download.expected_size) {
    // Size alone does not prove the content, so the digest decides. A file with a wrong digest is
    // left where it is until publish_partial replaces it with a good one.
    auto digest = hash_file_in_background(download.tools.runtime, download.destination);
    if (!digest) return base::fail(digest.error());
    if (*digest == download.expected_digest) {
      download.received += download.expected_size;
      emit_download_progress(download, mirror, download.received);
      return base::ok();
    }
  }

  // The partial lies beside its destination with the last extension replaced: mtranserver.exe is
  // collected in mtranserver.part and srcvocab.enzh.spm.zst in srcvocab.enzh.spm.part. It belongs
  // to the file, not to a mirror, so one mirror can continue what another began.
  const fs::path partial = partial_path(download.destination);
  auto offset = resume_offset(download, partial);
  if (!offset) return base::fail(offset.error());
  // Happens when an earlier run received the whole file but stopped before publishing it. With the
  // right digest no request is needed; with a wrong one the partial is deleted and the download
  // starts at byte 0.
  if (*offset == download.expected_size) {
    auto digest = hash_file_in_background(download.tools.runtime, partial);
    if (!digest) return base::fail(digest.error());
    if (*digest == download.expected_digest) return publish_partial(download, partial);
    if (!env.remove(partial)) return storage();
    *offset = 0;
  }

  // An offset is passed only when there is something to continue; a fresh download asks for the
  // whole file.
  auto transfer = download.client.send_get(mirror.url, *offset > 0 ? std::optional<std::uint64_t>(*offset) : std::nullopt);
  if (!transfer) return fail_with(kDownloadError);
  auto reply = dd::await_dependency_response(download.state.install_cancel, **transfer,
                                             download.tools.downloads.wait_timeout);
  if (!reply) return wait_failure(reply.error());
  // The check's own text is dropped: every refusal is the network's.
  auto start = dd::check_download_response(*reply, *offset, download.expected_size);
  if (!start) return fail_with(kDownloadError);
  if (auto received = receive_body(download, mirror, **transfer, partial, *start); !received) return received;
  return publish_partial(download, partial);
}

base::Status test_translation_engine(os::Env& env, base::Runtime& runtime, const TranslationPackage& package,
                                     const fs::path& engine_folder, const std::atomic<bool>& cancel) {
  // Starts a server from the folder under test, which is staging during an install, so a broken
  // engine is found while the installed one is still untouched.
  auto server = process::start_translation_server(env, runtime, engine_folder, package.executable_sha256);
  if (!server) return base::fail(server.error());
  auto chinese = process::post_translate_batch(env, **server, "en", "zh-Hans", {"Hello, world."}, cancel);
  // Only a placeholder: either the second request replaces it, or the first one failed and its
  // error is returned before this one is looked at.
  base::Result<std::vector<std::string>> english = base::fail(std::string());
  if (chinese) english = process::post_translate_batch(env, **server, "zh-Hans", "en", {"你好，世界。"}, cancel);
  // The test's own server is stopped whatever the answers were.
  server->reset();
  if (!chinese) return base::fail(chinese.error());
  if (!english) return base::fail(english.error());
  // The tests look at the script, not the wording, so different translations pass. An engine that
  // merely echoes its input fails in both directions: "Hello, world." has no ideograph and the
  // Chinese sentence no ASCII letter.
  if (chinese->empty() || !holds_cjk_ideograph(chinese->front())) return fail_with(kEngineError);
  if (english->empty() || !holds_ascii_letter(english->front())) return fail_with(kEngineError);
  return base::ok();
}

base::Status swap_translation_engine(TranslationState& state, os::Env& env, const fs::path& root) {
  // No translation may start a server from folders that are moving.
  std::lock_guard lock(state.server_lock);
  // The running server is dropped before its folder moves. It is not started again here, so a
  // failed swap also leaves no server running.
  state.server.reset();
  auto folder = env.open_folder(root, {.follow = os::Follow::Yes});
  if (!folder) return storage();
  const std::string previous = previous_folder_name();
  const std::string installed = installed_folder_name();
  // A previous folder survives when the clean-up after an earlier swap did not finish. It has to
  // be gone first because the swap below uses that name for the old engine.
  if (exists(env, root / previous)) {
    if (auto real = ensure_plain_directory(env, root / previous); !real) return real;
    if (!os::remove_tree_reporting(**folder, previous)) return storage();
  }
  if (exists(env, root / installed)) {
    if (auto real = ensure_plain_directory(env, root / installed); !real) return real;
  }
  // Staging is to become the installed folder, with the old engine set aside under the previous
  // name. The caller receives only the storage code, so the detailed reason is kept in the log.
  auto swapped = os::swap_into_place(**folder, staging_folder_name(), installed, previous);
  if (!swapped) {
    base::log::warn(kLogTarget, "the engine folder swap failed: " + swapped.error().error.text());
    return storage();
  }
  return base::ok();
}

base::Result<TranslationStatus> install_translation_engine(TranslationState& state, InstallTools& tools,
                                                           const fs::path& root, payload::DownloadSource) {
  const base::Status installed = run_install(state, tools, root);
  if (!installed) base::log::info(kLogTarget, "the engine install ended with " + installed.error());
  // Cleared before the status is built; otherwise the event and the returned status would both
  // still say that an install is running.
  state.installing.store(false);
  if (tools.emit_all) {
    // Sent after a failure too, so that windows showing a running install learn that it has ended.
    tools.emit_all(kChangedEvent,
                   payload::to_json(translation_status(state, tools.env, tools.package, root, tools.downloads)));
  }
  if (!installed) return base::fail(installed.error());
  return translation_status(state, tools.env, tools.package, root, tools.downloads);
}

}  // namespace native_runtime::local_translation::install
