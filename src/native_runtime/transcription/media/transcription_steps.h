#pragma once
// The steps of a media transcription, each on its own: the language and
// input checks, the work folder, the two command lines, running a child
// under the program-wide conversion state, reading a child's failure from
// its standard error, the simplified-Chinese pass over the outputs and
// their publication under names that replace nothing.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/transcription/models/current_model.h"
#include "native_runtime/transcription/models/work_files.h"
#include "os/env.h"
#include "os/process.h"

namespace native_runtime::transcription::media {

inline constexpr std::string_view kInvalidInput = "transcription:invalid-input";
inline constexpr std::string_view kInputNotFound = "transcription:input-not-found";
inline constexpr std::string_view kInvalidLanguage = "transcription:invalid-language";
inline constexpr std::string_view kModelNotInstalled = models::kModelNotInstalled;
inline constexpr std::string_view kFfmpegUnavailable = "transcription:ffmpeg-unavailable";
inline constexpr std::string_view kEngineUnavailable = "transcription:engine-unavailable";
inline constexpr std::string_view kWorkspaceUnavailable = "transcription:workspace-unavailable";
inline constexpr std::string_view kPrepareFailed = "transcription:prepare-failed";
inline constexpr std::string_view kNoAudioStream = "transcription:no-audio-stream";
inline constexpr std::string_view kEngineFailed = "transcription:engine-failed";
inline constexpr std::string_view kModelLoadFailed = "transcription:model-load-failed";
inline constexpr std::string_view kAudioReadFailed = "transcription:audio-read-failed";
inline constexpr std::string_view kOutputFailed = "transcription:output-failed";
inline constexpr std::string_view kCancelled = "transcription:cancelled";
inline constexpr std::string_view kCannotReadOutput = "Cannot read transcription output: ";
inline constexpr std::string_view kCannotUpdateOutput = "Cannot update transcription output: ";
inline constexpr std::string_view kInvalidJsonOutput = "Invalid transcription JSON output";
inline constexpr std::string_view kCannotSerializeJsonOutput = "Cannot serialize transcription JSON output";

inline constexpr std::uint64_t kMaxInputBytes = 10737418240ULL;  // 10 GiB
inline constexpr std::string_view kWavName = "input.wav";
inline constexpr std::string_view kOutputBase = "transcript";
inline constexpr std::string_view kJsonOutput = "transcript.json";
inline constexpr std::string_view kSrtOutput = "transcript.srt";
inline constexpr std::string_view kTextOutput = "transcript.txt";
inline constexpr std::string_view kWorkRootName = "transcription-work";

// The next number of the one process-wide counter that work folders and
// temporary publication names share.
std::uint64_t next_transcription_name_number();

// "auto", "zh" or "en" from the seven accepted spellings (trimmed, ASCII
// capitals made small); else kInvalidLanguage.
base::Result<std::string> normalize_transcription_language(std::string_view language);

// The canonical path of a regular file of 1 byte to 10 GiB with one of the
// accepted audio and video extensions.
base::Result<std::filesystem::path> validate_transcription_input(os::Env& env, std::string_view text);

// The folders a work root may be made in, in order: the product data
// folder, the user's cache folder + "PlovArix", the temporary folder +
// "PlovArix-<uid>"; each + "transcription-work".
std::vector<std::filesystem::path> transcription_work_roots(os::Env& env);

// One run's work folder, private to the user, removed with everything in
// it when dropped; the removal follows no link, so a link placed inside
// loses only itself.
class TranscriptionWorkspace {
 public:
  TranscriptionWorkspace(std::unique_ptr<os::Folder> root, std::unique_ptr<os::Folder> folder, std::string name,
                         std::filesystem::path path);
  TranscriptionWorkspace(TranscriptionWorkspace&&) noexcept = default;
  TranscriptionWorkspace& operator=(TranscriptionWorkspace&&) = delete;
  ~TranscriptionWorkspace();

  const std::filesystem::path& path() const { return path_; }
  os::Folder& folder() const { return *folder_; }

 private:
  std::unique_ptr<os::Folder> root_;
  std::unique_ptr<os::Folder> folder_;
  std::string name_;
  std::filesystem::path path_;
};

// ".plovarix-transcription-<pid>-<n>" in the first work root that can be
// made (0700, owned by the user, no link) and whose path is ASCII; else
// kWorkspaceUnavailable.
base::Result<TranscriptionWorkspace> create_transcription_workspace(os::Env& env);

// The command lines: ffmpeg to 16 kHz mono 16-bit WAV (a meeting job adds
// its limits), reading the input only through the readers of the accepted
// extensions and the file protocol; whisper-cli to its three outputs in the
// work folder.
std::vector<std::string> ffmpeg_arguments(const std::filesystem::path& input, const std::filesystem::path& wav,
                                          bool meeting_job);
std::vector<std::string> whisper_arguments(const std::filesystem::path& model, const std::filesystem::path& wav,
                                           std::string_view language, const std::filesystem::path& output_base);

struct ProcessOutput {
  std::optional<int> exit_code;  // none when a signal ended it
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// A transcription child: no input, both outputs piped, the program's
// variables for children.
os::SpawnOptions transcription_child_options(os::Env& env, const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments);

// Runs the program with no input and both outputs collected, its id in the
// conversion child slot while it runs (so cancel_convert can end it); then
// kCancelled when a cancel was asked meanwhile. kEngineFailed when it cannot
// be started or waited for.
base::Result<ProcessOutput> run_transcription_process(os::Env& env, const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments);

// None when the child succeeded and left what it should; else the error
// its standard error tells (an input whose content ffmpeg refused to read is
// kInvalidInput).
std::optional<std::string> ffmpeg_failure_code(bool exited_zero, bool wav_exists, std::string_view stderr_bytes);
std::optional<std::string> whisper_failure_code(bool exited_zero, bool outputs_exist, std::string_view stderr_bytes);

// The JSON transcript with every "text" string simplified, written compact
// with the members of each object in ascending byte order.
base::Result<std::string> simplified_transcript_json(std::string_view text);
// The three outputs in the work folder, each rewritten only when its
// simplified form differs.
base::Status simplify_transcript_outputs(os::Folder& work);

struct PublishedTranscripts {
  std::filesystem::path json;
  std::filesystem::path srt;
  std::filesystem::path text;
};

// "<stem>_transcript[_N].json/.srt/.txt" in the output folder, the first N
// (none, then 1 to 9999) whose three names are all free.
base::Result<PublishedTranscripts> publish_transcripts(os::Folder& work, const models::OutputFolder& output,
                                                       std::string_view stem);
// `name` of `work` as `destination` in `output`, never replacing anything
// and never showing a partly written file: a hard link, else a copy into a
// reserved temporary file that is then linked (or, without links, copied
// to a new file).
os::OsStatus publish_transcript_file(os::Folder& work, std::string_view name, os::Folder& output,
                                     std::string_view destination);

}  // namespace native_runtime::transcription::media
