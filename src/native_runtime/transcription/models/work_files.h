#pragma once
// Small steps the file pipelines share: the model staged into a work folder,
// the output folder checked and opened, and the base name of the
// transcript files.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/env.h"

namespace native_runtime::transcription::models {

inline constexpr std::string_view kModelStageFailed = "transcription:model-stage-failed";
inline constexpr std::string_view kInvalidOutput = "transcription:invalid-output";
inline constexpr std::string_view kStagedModelName = "model.bin";
inline constexpr std::string_view kDefaultTranscriptStem = "transcript";

// "model.bin" in the work folder: a hard link to the model file, else
// (another file system, a name already taken) a copy that replaces what is
// there. The model file itself is never moved. The staged path, or
// kModelStageFailed.
base::Result<std::filesystem::path> stage_transcription_model(os::Env& env, os::Folder& work,
                                                              const std::filesystem::path& work_path,
                                                              const std::filesystem::path& model_path);

struct OutputFolder {
  std::shared_ptr<os::Folder> folder;  // held open: publication goes through it
  std::filesystem::path path;          // canonical, as the gate judged it
};

// The folder the user chose, made when missing: the text must not be blank
// nor hold a NUL; the gate judges it before anything is made and judges
// again where the opened folder really is, and no link is followed on the
// way down. Any failure is kInvalidOutput.
base::Result<OutputFolder> validate_transcription_output_dir(os::Env& env, std::string_view text);

// The input's file name without its last extension, with the characters no
// file name may hold made "_", trimmed, without trailing dots, at most 96
// characters; "transcript" when nothing is left.
std::string transcript_file_stem(const std::filesystem::path& input);

}  // namespace native_runtime::transcription::models
