#pragma once
// The current transcription model, kept in "transcription-model.json" in
// the product data folder as {"current_model":ID-or-null}. Reading never
// fails: a missing, unreadable or malformed file is no current model. The
// file is replaced as a whole (a temporary sibling, synced, renamed over
// it), so a crash leaves the old setting or the new one, never an empty
// file that would read as none.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::transcription::models {

inline constexpr std::string_view kModelSettingsFileName = "transcription-model.json";
inline constexpr std::string_view kInvalidConfigDirectory = "Invalid model configuration directory";
inline constexpr std::string_view kCannotCreateConfigDirectory = "Cannot create model configuration directory: ";
inline constexpr std::string_view kCannotSaveConfig = "Cannot save model configuration: ";

struct TranscriptionModelConfig {
  std::optional<std::string> current_model;
};

// <product data folder>/transcription-model.json.
base::Result<std::filesystem::path> transcription_model_settings_path(const os::Env& env);

// The stored id from the file's text; none for anything but an object whose
// "current_model" is a string (a missing key or null is none too).
std::optional<std::string> parse_transcription_model_config(std::string_view text);

// The stored id as stored (callers look it up in the catalogue), or none.
std::optional<std::string> load_current_transcription_model(os::Env& env);

// Writes {"current_model":ID} or {"current_model":null}, compact.
base::Status save_current_transcription_model(os::Env& env, const std::optional<std::string>& id);

}  // namespace native_runtime::transcription::models

template <>
struct payload::RecordTraits<native_runtime::transcription::models::TranscriptionModelConfig> {
  using C = native_runtime::transcription::models::TranscriptionModelConfig;
  static constexpr std::string_view name = "TranscriptionModelConfig";
  static constexpr auto fields = std::tuple{payload::field("current_model", &C::current_model)};
};
