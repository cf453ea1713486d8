#pragma once
// The current model as every transcription takes it: the stored id, its
// catalogue row and its installed file.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/transcription/models/catalogue.h"

namespace os {
class Env;
}

namespace native_runtime::transcription::models {

inline constexpr std::string_view kModelNotInstalled = "transcription:model-not-installed";

struct CurrentModel {
  std::string stored_id;  // as "transcription-model.json" holds it
  TranscriptionModel model;
  std::filesystem::path path;
};

// kModelNotInstalled without a current model or when its file is not
// installed; kUnknownModel and kCannotInspectModel as the catalogue gives
// them.
base::Result<CurrentModel> installed_current_transcription_model(os::Env& env, const TranscriptionCatalogue& catalogue);

}  // namespace native_runtime::transcription::models
