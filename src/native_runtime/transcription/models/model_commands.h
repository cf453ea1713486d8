#pragma once
// The transcription model commands: the list with what is installed and
// current, the choice of the current model, the deletion of a model (which
// excludes a model download through the shared busy flag), and whether the
// engine is present. The records the front end receives from the model
// list and the file pipelines' progress.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/exclusive_flag.h"
#include "base/result.h"
#include "native_runtime/transcription/models/catalogue.h"
#include "native_runtime/transcription/models/engine_files.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::transcription::models {

inline constexpr std::string_view kInstallBeforeSelecting = "Install this offline model before selecting it";
inline constexpr std::string_view kDownloadInProgress = "A model download is already in progress";
inline constexpr std::string_view kCannotDeleteModel = "Cannot delete model: ";

// Held while a transcription model download or a model deletion runs.
base::ExclusiveFlag& transcription_download_running();

struct TranscriptionModelEntry {
  std::string id;
  std::string display_name;
  std::uint64_t bytes = 0;
  bool installed = false;
  bool current = false;
  // Whether the download server can give it; the listing leaves it false.
  bool downloadable = false;
};

struct TranscriptionProgress {
  std::string phase;
  std::uint8_t progress = 0;
};

// One entry per catalogue row, in order; the first model that cannot be
// inspected ends the list with its error.
base::Result<std::vector<TranscriptionModelEntry>> list_transcription_models(os::Env& env,
                                                                             const TranscriptionCatalogue& catalogue);
// Stores the catalogue's own id of an installed model.
base::Status set_current_transcription_model(os::Env& env, const TranscriptionCatalogue& catalogue,
                                             std::string_view model_id);
// Removes the model file and its partial download, and clears the current
// model when it named this one.
base::Status delete_transcription_model(os::Env& env, const TranscriptionCatalogue& catalogue,
                                        std::string_view model_id);
// Whether the command-line tool is found.
bool check_transcription_engine(os::Env& env, const EngineLocation& location);

}  // namespace native_runtime::transcription::models

template <>
struct payload::RecordTraits<native_runtime::transcription::models::TranscriptionModelEntry> {
  using E = native_runtime::transcription::models::TranscriptionModelEntry;
  static constexpr std::string_view name = "TranscriptionModelEntry";
  static constexpr auto fields =
      std::tuple{payload::field("id", &E::id), payload::field("display_name", &E::display_name),
                 payload::field("bytes", &E::bytes), payload::field("installed", &E::installed),
                 payload::field("current", &E::current), payload::field("downloadable", &E::downloadable)};
};

template <>
struct payload::RecordTraits<native_runtime::transcription::models::TranscriptionProgress> {
  using P = native_runtime::transcription::models::TranscriptionProgress;
  static constexpr std::string_view name = "TranscriptionProgress";
  static constexpr auto fields = std::tuple{payload::field("phase", &P::phase), payload::field("progress", &P::progress)};
};
