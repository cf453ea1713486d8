/*
 * Keeps the choice of current model in a small JSON file. Loading finds the path, reads the text
 * and parses it, and turns a failure at any step into "no current model". Saving reports its
 * failures instead, since the caller must know that the choice was not kept. Both sides use the
 * same record type, so the key written is the key read.
 */
#include "native_runtime/transcription/models/model_settings.h"

#include "native_runtime/core/data_folder/data_folder.h"
#include "os/env.h"
#include "os/files.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::transcription::models {

namespace {
// Far more than the one key ever takes; a larger file is not ours.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
}  // namespace

base::Result<std::filesystem::path> transcription_model_settings_path(const os::Env& env) {
  auto data = core::data_folder::product_data_dir(env);
  if (!data) return std::unexpected(data.error());
  return *data / kModelSettingsFileName;
}

std::optional<std::string> parse_transcription_model_config(std::string_view text) {
  auto config = payload::from_text<TranscriptionModelConfig>(text);
  if (!config) return std::nullopt;
  // A missing value is already an empty optional, so it passes through as "none" without a test of
  // its own.
  return std::move(config->current_model);
}

std::optional<std::string> load_current_transcription_model(os::Env& env) {
  auto path = transcription_model_settings_path(env);
  if (!path) return std::nullopt;
  auto text = env.read_file(*path, kMaxSettingsBytes, os::Follow::Yes);
  if (!text) return std::nullopt;
  return parse_transcription_model_config(*text);
}

base::Status save_current_transcription_model(os::Env& env, const std::optional<std::string>& id) {
  auto path = transcription_model_settings_path(env);
  if (!path) return std::unexpected(path.error());
  const auto folder = path->parent_path();
  // A path without a real parent, such as a bare file name, is refused before anything is created.
  if (folder.empty() || folder == *path) return base::fail(std::string(kInvalidConfigDirectory));
  // The folder must exist first, because the atomic replacement puts its temporary file beside the
  // target.
  if (auto made = env.create_directories(folder); !made) {
    return base::fail(std::string(kCannotCreateConfigDirectory) + made.error().text());
  }
  // An empty id is written as null; the file stays in place rather than being deleted.
  const std::string content = payload::to_json(TranscriptionModelConfig{id});
  if (auto written = os::replace_file_atomically(env, *path, content); !written) {
    return base::fail(std::string(kCannotSaveConfig) + written.error().text());
  }
  return {};
}

}  // namespace native_runtime::transcription::models
