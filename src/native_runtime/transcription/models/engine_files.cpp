/*
 * Finds the speech engine's files by trying a short list of folders and taking the first that
 * holds the wanted name as a regular file. The two public locators differ only in the name they
 * pass to the shared search. Each call looks at the disk again, and nothing is remembered between
 * calls.
 */
#include "native_runtime/transcription/models/engine_files.h"

#include "os/env.h"
#include "os/stand_ins.h"

namespace native_runtime::transcription::models {

namespace {

bool is_regular_file(os::Env& env, const std::filesystem::path& path) {
  auto info = env.file_info(path, os::Follow::Yes);
  return info && info->kind == os::FileKind::Regular;
}

}  // namespace

std::filesystem::path built_in_engine_development_root() { return PLOVARIX_WHISPER_DEVELOPMENT_ROOT; }

base::Result<std::filesystem::path> locate_engine_file(os::Env& env, const EngineLocation& location,
                                                       std::string_view name) {
  // An empty development root switches off both this lookup and the last one, leaving only the
  // folder beside the executable.
  if (!location.development_root.empty()) {
    if (auto folder = os::stand_in(env, os::StandIn::WhisperFolder)) {
      auto stand_in = *folder / name;
      if (is_regular_file(env, stand_in)) return stand_in;
    }
  }
  auto executable = env.executable_path();
  if (!executable) return base::fail(executable.error().text());
  const auto folder = executable->parent_path();
  // The root path is its own parent and a bare file name has an empty one; neither gives a folder
  // to search from.
  if (folder.empty() || folder == *executable) return base::fail(std::string(kNoExecutableDirectory));
  auto beside = folder / kEngineFolder / name;
  if (is_regular_file(env, beside)) return beside;
  if (!location.development_root.empty()) {
    auto developed = location.development_root / kEngineFolder / name;
    if (is_regular_file(env, developed)) return developed;
  }
  return base::fail(std::string(kEngineUnavailable));
}

base::Result<std::filesystem::path> locate_whisper_cli(os::Env& env, const EngineLocation& location) {
  return locate_engine_file(env, location, kWhisperCli.name);
}

base::Result<std::filesystem::path> locate_whisper_library(os::Env& env, const EngineLocation& location) {
  return locate_engine_file(env, location, kWhisperLibrary.name);
}

}  // namespace native_runtime::transcription::models
