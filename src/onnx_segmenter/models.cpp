/*
 * Keeps the model file, the saved choice of model, the preview folder's location and the marks of
 * cancelled requests. Paths grow from the product data folder, and whether a model is installed is
 * settled by list_matting_model_entries for listing, choosing and deleting alike. The cancellation
 * marks sit in one locked set: a request begins, checks its id between steps and finishes, while a
 * cancel may come from another thread. Deleting a model takes the flag that the download also
 * uses, so the two exclude each other.
 */
#include "onnx_segmenter/models.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "base/poisonable_mutex.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "os/digest.h"
#include "os/files.h"
#include "payload/read.h"
#include "payload/record.h"
#include "payload/write.h"

namespace onnx_segmenter {
namespace {
struct MattingModelConfig {
  std::optional<std::string> current_model;
};
}  // namespace
}  // namespace onnx_segmenter

template <>
struct payload::RecordTraits<onnx_segmenter::MattingModelConfig> {
  using T = onnx_segmenter::MattingModelConfig;
  static constexpr std::string_view name = "MattingModelConfig";
  static constexpr auto fields = std::tuple{payload::field("current_model", &T::current_model)};
};

namespace onnx_segmenter {

namespace {

namespace fs = std::filesystem;

// The digest is published with the model; the download checks it.
const MattingCatalogueEntry kCatalogue[] = {
    {"modnet", "modnet.onnx", "MODNet 人像精修", "", "轻量人像专用，适合证件照", 25'888'640, 512},
};

constexpr std::size_t kDigestBlock = 1 << 20;

std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }

// An id stays in the set from its cancel until the next begin or finish with the same id. Touch
// the set only inside with_lock.
struct Registry {
  base::PoisonableMutex mutex{kCancelStateUnavailable};
  std::unordered_set<std::uint64_t> cancelled;
};

// Left undestroyed so that a thread still checking for a cancel at process exit does not reach a
// dead object.
Registry& registry() {
  static Registry* shared = new Registry;  // process-wide, never destroyed
  return *shared;
}

base::ExclusiveFlag download_running;
std::atomic<bool> download_cancel{false};

// Components without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  // Iterating "/run/a/" yields "/", "run", "a" and an empty last part. Nothing is normalised: ".."
  // stays a part of its own.
  for (const auto& part : path) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// An error, a link or a folder of another user gives false. The mask 0077 picks the group and
// other bits: 0700 passes, 0750 leaves 0050 and fails.
bool is_private_folder_of_user(os::Env& env, const fs::path& path) {
  auto info = env.file_info(path, os::Follow::No);
  return info && info->kind == os::FileKind::Directory && info->owner == ::getuid() && (info->mode & 0077) == 0;
}

}  // namespace

std::span<const MattingCatalogueEntry> matting_catalogue() { return kCatalogue; }

// The pointer leads into the static catalogue, so it stays valid. Only the request is lower-cased,
// so ids in the table must be lower case to be found.
base::Result<const MattingCatalogueEntry*> matting_model_by_id(std::string_view id) {
  const std::string wanted = base::ascii_lower(base::trim_unicode(id));
  for (const auto& row : kCatalogue) {
    if (row.id == wanted) return &row;
  }
  return fail_with(kModelUnknown);
}

base::Result<fs::path> matting_data_dir(const os::Env& env) { return native_runtime::core::data_folder::product_data_dir(env); }

base::Result<fs::path> matting_models_dir(const os::Env& env) {
  auto data = matting_data_dir(env);
  if (!data) return data;
  return *data / kModelsFolder;
}

// One row goes through the same test as the full listing, so both agree on what is installed; the
// result then holds exactly one entry, which front() relies on.
base::Result<std::optional<fs::path>> installed_matting_model_path(os::Env& env, const MattingCatalogueEntry& row) {
  auto models = matting_models_dir(env);
  if (!models) return base::fail(models.error());
  auto listed = list_matting_model_entries(env, std::span(&row, 1), *models, std::nullopt);
  if (!listed) return base::fail(listed.error());
  if (!listed->front().installed) return std::optional<fs::path>();
  return std::optional<fs::path>(*models / row.file_name);
}

const MattingCatalogueEntry* first_installed_matting_model(os::Env& env) {
  for (const auto& row : kCatalogue) {
    auto path = installed_matting_model_path(env, row);
    if (path && *path) return &row;
  }
  return nullptr;
}

std::optional<std::string> read_current_matting_model(os::Env& env) {
  auto data = matting_data_dir(env);
  if (!data) return std::nullopt;
  auto text = env.read_file(*data / kConfigFile, 1 << 20, os::Follow::Yes);
  if (!text) return std::nullopt;
  auto config = payload::from_text<MattingModelConfig>(*text);
  if (!config) return std::nullopt;
  return config->current_model;
}

base::Status write_current_matting_model(os::Env& env, const std::optional<std::string>& id) {
  auto data = matting_data_dir(env);
  if (!data) return base::fail(data.error());
  if (auto made = env.create_directories(*data); !made) {
    return base::fail("Cannot create model directory: " + made.error().text());
  }
  const std::string text = payload::to_json(MattingModelConfig{id});
  if (auto written = os::replace_file_atomically(env, *data / kConfigFile, text); !written) {
    return base::fail("Cannot save model config: " + written.error().text());
  }
  return base::ok();
}

base::Result<std::string> matting_file_sha256(os::Env& env, const fs::path& path) {
  auto folder = env.open_folder(path.parent_path(), {.follow = os::Follow::Yes});
  if (!folder) return base::fail("Cannot open file: " + folder.error().text());
  auto file = (*folder)->open_file(path.filename().native());
  if (!file) return base::fail("Cannot open file: " + file.error().text());
  os::Sha256 digest;
  std::vector<char> block(kDigestBlock);
  // Hashes until a read returns 0 bytes, the end of the file. A read may fill only part of the
  // block, so just the bytes it reports go into the digest.
  for (;;) {
    auto read = (*file)->read_some(block);
    if (!read) return base::fail("Cannot read file: " + read.error().text());
    if (*read == 0) break;
    digest.update(std::string_view(block.data(), *read));
  }
  auto hex = digest.finish_hex();
  if (!hex) return base::fail("Cannot read file: SHA-256 is unavailable");
  return std::move(*hex);
}

fs::path matting_preview_dir(os::Env& env) {
  // A relative value is passed over, as it would depend on the working directory.
  // discard_matting_preview works the folder out again, so a change of the variable in between
  // makes it refuse older previews.
  if (auto runtime = env.variable("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) {
    if (is_private_folder_of_user(env, *runtime)) return fs::path(*runtime) / "PlovArix" / "background-removal";
  }
  return env.temp_dir() / ("PlovArix-" + std::to_string(::getuid())) / "background-removal";
}

base::Status ensure_matting_preview_dir(os::Env&, const fs::path& dir) {
  // The parent is ours alone too: in the shared temporary folder nobody else
  // may make it first.
  if (auto parent = os::create_private_dir(dir.parent_path()); !parent) return parent;
  return os::create_private_dir(dir);
}

base::Result<std::uint64_t> begin_matting_request(std::uint64_t request_id) {
  if (request_id == 0) return fail_with(kRequestInvalid);
  return registry().mutex.with_lock([&]() -> base::Result<std::uint64_t> {
    registry().cancelled.erase(request_id);
    return request_id;
  });
}

base::Status check_matting_cancelled(std::uint64_t request_id) {
  return registry().mutex.with_lock([&]() -> base::Status {
    if (registry().cancelled.contains(request_id)) return fail_with(kCancelled);
    return base::ok();
  });
}

// Call it after the last check of the request, since it takes the mark away and a later check
// would pass.
void finish_matting_request(std::uint64_t request_id) {
  base::ignore_result(registry().mutex.with_lock([&]() -> base::Status {
    registry().cancelled.erase(request_id);
    return base::ok();
  }),
                      "an unusable registry has nothing left to release");
}

void with_matting_registry_lock(const std::function<void()>& work) {
  base::ignore_result(registry().mutex.with_lock([&]() -> base::Status {
    work();
    return base::ok();
  }),
                      "a test's step inside the lock");
}

base::ExclusiveFlag& matting_download_running() { return download_running; }
std::atomic<bool>& matting_download_cancel() { return download_cancel; }

base::Result<std::vector<MattingModelListing>> list_matting_models(os::Env& env) {
  return list_matting_model_entries(env, kCatalogue, matting_models_dir(env), read_current_matting_model(env));
}

// Stores the catalogue's spelling, not the caller's: " MODNet " is saved as "modnet". A model that
// is not installed leaves the setting as it was.
base::Status set_current_matting_model(os::Env& env, std::string_view model_id) {
  auto row = matting_model_by_id(model_id);
  if (!row) return base::fail(row.error());
  auto installed = installed_matting_model_path(env, **row);
  if (!installed) return base::fail(installed.error());
  if (!*installed) return fail_with(kModelNotInstalled);
  return write_current_matting_model(env, (*row)->id);
}

base::Status delete_matting_model(os::Env& env, std::string_view model_id) {
  auto lease = download_running.try_acquire();
  if (!lease) return fail_with(kModelInUse);
  // Cleared only once the flag is held; cleared earlier, it could wipe a cancel meant for a
  // running download.
  download_cancel.store(false);
  auto row = matting_model_by_id(model_id);
  if (!row) return base::fail(row.error());
  auto installed = installed_matting_model_path(env, **row);
  if (!installed) return base::fail(installed.error());
  if (!*installed) return fail_with(kModelNotInstalled);
  if (auto removed = env.remove(**installed); !removed) {
    return base::fail("matting:delete-failed:" + removed.error().text());
  }
  // The setting is cleared only after the file is gone, so a failed removal changes nothing. With
  // no setting saved the comparison is false.
  if (read_current_matting_model(env) == (*row)->id) {
    base::ignore_result(write_current_matting_model(env, std::nullopt),
                        "the model is gone; a stale setting only names a model that is not installed");
  }
  return base::ok();
}

base::Status discard_matting_preview(os::Env& env, std::string_view path_text) {
  const fs::path path{std::string(path_text)};
  const std::string name = path.filename().string();
  const bool named = !name.empty() && base::is_valid_utf8(name) && name.starts_with(kPreviewPrefix) &&
                     name.ends_with(".png");
  // The name must look like one segment_image writes, as "preview-812-7.png", and the parent must
  // equal the preview folder part by part, so a file in a subfolder is refused.
  if (!named || !path.has_parent_path() ||
      components(path.parent_path()) != components(matting_preview_dir(env))) {
    return fail_with(kPreviewPathInvalid);
  }
  // A file already gone counts as discarded, so a repeated call succeeds.
  if (auto removed = env.remove(path); !removed && removed.error().code != ENOENT) {
    return base::fail("matting:preview-delete-failed:" + removed.error().text());
  }
  return base::ok();
}

// Marks the id whether or not such a request runs; the request notices at its next
// check_matting_cancelled.
void cancel_matting_segmentation(std::uint64_t request_id) {
  base::ignore_result(registry().mutex.with_lock([&]() -> base::Status {
    registry().cancelled.insert(request_id);
    return base::ok();
  }),
                      "an unusable registry drops the cancel, as a cancel never fails");
}

}  // namespace onnx_segmenter
