#pragma once
// Everything around the matting model that is not inference: the one-row
// catalogue, the models folder and the installed test, the current model in
// "matting-model.json", the folder of the segmentation previews, the
// registry that cancels a running segmentation, the two process-wide bytes of
// the model download, and the five small commands.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/exclusive_flag.h"
#include "base/result.h"
#include "onnx_segmenter/model_listing.h"
#include "os/env.h"

namespace onnx_segmenter {

inline constexpr std::string_view kModelUnknown = "matting:model-unknown";
inline constexpr std::string_view kModelNotInstalled = "matting:model-not-installed";
inline constexpr std::string_view kModelInUse = "matting:model-in-use";
inline constexpr std::string_view kRequestInvalid = "matting:request-invalid";
inline constexpr std::string_view kCancelStateUnavailable = "matting:cancel-state-unavailable";
inline constexpr std::string_view kCancelled = "matting:cancelled";
inline constexpr std::string_view kPreviewPathInvalid = "matting:preview-path-invalid";

inline constexpr std::string_view kConfigFile = "matting-model.json";
inline constexpr std::string_view kModelsFolder = "models";
inline constexpr std::string_view kPreviewPrefix = "preview-";

// The managed state: an empty marker; the feature keeps its state in the
// process-wide values below.
struct MattingState {};

// The catalogue, in table order (one row: "modnet").
std::span<const MattingCatalogueEntry> matting_catalogue();

// Unicode white space trimmed, ASCII letters lower-cased, then an exact
// match; "matting:model-unknown" otherwise.
base::Result<const MattingCatalogueEntry*> matting_model_by_id(std::string_view id);

// The product data folder, and "models" in it ("Cannot find AppData folder").
base::Result<std::filesystem::path> matting_data_dir(const os::Env& env);
base::Result<std::filesystem::path> matting_models_dir(const os::Env& env);

// The file when it is a regular file (not a link) of the row's exact size;
// none when absent or otherwise; "matting:model-stat-failed:<os text>" when
// its metadata cannot be read for another reason.
base::Result<std::optional<std::filesystem::path>> installed_matting_model_path(os::Env& env,
                                                                                const MattingCatalogueEntry& row);
// The first installed row; an error of the test counts as not installed.
const MattingCatalogueEntry* first_installed_matting_model(os::Env& env);

// "current_model" when the file holds an object with a string there; every
// failure (no file, bad JSON, a duplicate member) is none.
std::optional<std::string> read_current_matting_model(os::Env& env);
// {"current_model":…} compactly, replacing the file through a temporary
// sibling so a crash never leaves it empty. "Cannot create model directory: "
// or "Cannot save model config: " with the system's text.
base::Status write_current_matting_model(os::Env& env, const std::optional<std::string>& id);

// SHA-256 in 1 MiB blocks as 64 lower-case hexadecimal characters;
// "Cannot open file: " or "Cannot read file: " with the system's text.
base::Result<std::string> matting_file_sha256(os::Env& env, const std::filesystem::path& path);

// Where the previews go, private to the user: "$XDG_RUNTIME_DIR/PlovArix/
// background-removal" when the runtime folder is a real folder of this user
// that nobody else may enter, else "$TMPDIR/PlovArix-<uid>/background-removal".
// Nothing is made here.
std::filesystem::path matting_preview_dir(os::Env& env);
// Makes the preview folder (and its private parent in the shared temporary
// folder) 0700 and owned by this user; the system's text on failure.
base::Status ensure_matting_preview_dir(os::Env& env, const std::filesystem::path& dir);

// The cancellation registry. begin: 0 is "matting:request-invalid"; a
// cancel left from an earlier request of the id is forgotten. check:
// "matting:cancelled" while the id is marked. After a holder left the lock
// by an exception every call answers "matting:cancel-state-unavailable" and
// cancels are dropped.
base::Result<std::uint64_t> begin_matting_request(std::uint64_t request_id);
base::Status check_matting_cancelled(std::uint64_t request_id);
void finish_matting_request(std::uint64_t request_id);
// Runs `work` under the registry's lock; where the tests make a holder fail.
void with_matting_registry_lock(const std::function<void()>& work);

// A model operation owns the models folder (the download, or a deletion).
base::ExclusiveFlag& matting_download_running();
// The download's cancel request: set by a cancel, cleared by the next
// operation that takes the flag above.
std::atomic<bool>& matting_download_cancel();

// The five commands.
base::Result<std::vector<MattingModelListing>> list_matting_models(os::Env& env);
base::Status set_current_matting_model(os::Env& env, std::string_view model_id);
base::Status delete_matting_model(os::Env& env, std::string_view model_id);
base::Status discard_matting_preview(os::Env& env, std::string_view path);
void cancel_matting_segmentation(std::uint64_t request_id);

}  // namespace onnx_segmenter
