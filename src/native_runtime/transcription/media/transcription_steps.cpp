/*
 * Supplies the separate steps that a transcription run chains together, with a private work folder
 * as the place where they meet. The folder is made under the first usable root and goes with the
 * object that owns it; ffmpeg leaves a WAV there and whisper-cli three transcripts, which are
 * simplified in place and then published. A child is recorded in the shared conversion state while
 * it runs, and its standard error is searched for known phrases to pick an error code. One
 * process-wide counter, joined with the process id, keeps work folder and temporary file names
 * apart.
 */
#include "native_runtime/transcription/media/transcription_steps.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "base/strings.h"
#include "base/utf8.h"
#include "chinese_text/conversion.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"
#include "os/files.h"
#include "os/outputs.h"
#include "os/process.h"
#include "os/system_env.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::transcription::media {

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;

// Lower case and without the dot, as the input check compares them. The same list chooses ffmpeg's
// demuxers, so a new entry widens both the check and what ffmpeg may read.
constexpr std::array<std::string_view, 16> kInputExtensions{"mp3", "aac", "m4a", "wav", "flac", "alac", "ogg", "wma",
                                                            "mp4", "mkv", "avi", "mov", "flv", "wmv", "webm", "ts"};
// Bounds each search for a free name, so a folder full of taken names ends in an error and not in
// an endless loop.
constexpr unsigned kNameAttempts = 10000;
constexpr std::size_t kCopyBufferBytes = 8 * 1024;
constexpr std::uint32_t kWorkFolderMode = 0700;
// Outputs are the user's files: the user's own umask decides.
constexpr std::uint32_t kOutputMode = 0666;
// A transcription has no time limit of its own: the user cancels it.
constexpr auto kNoDeadline = std::chrono::hours(24 * 365);

// Atomic, so two threads cannot draw the same number; the process id in the names keeps two
// running processes apart.
std::atomic<std::uint64_t> name_counter{0};

std::string process_id_text() { return std::to_string(::getpid()); }

bool is_ascii(std::string_view text) {
  // Where char is signed, a byte such as 0xC3 is negative and would pass the comparison without
  // the cast.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The result is matched against phrases that must themselves be written in lower case; a capital
// in one would keep it from matching.
std::string lowered_stderr(std::string_view bytes) { return base::ascii_lower(base::utf8_lossy(bytes)); }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [text](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

// Stem "talk" with attempt 0 and ".srt" gives "talk_transcript.srt"; attempt 2 gives
// "talk_transcript_2.srt".
std::string transcript_name(std::string_view stem, unsigned attempt, std::string_view extension) {
  std::string name(stem);
  name += "_transcript";
  if (attempt > 0) name += "_" + std::to_string(attempt);
  name += extension;
  return name;
}

base::Result<std::string> read_output(os::Folder& work, std::string_view name) {
  auto file = work.open_file(name);
  if (!file) return base::fail(std::string(kCannotReadOutput) + file.error().text());
  std::string text;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto count = (*file)->read_some(buffer);
    if (!count) return base::fail(std::string(kCannotReadOutput) + count.error().text());
    if (*count == 0) break;
    text.append(buffer.data(), *count);
  }
  // Checked on the whole text, because a character of several bytes may be split between two
  // reads.
  if (!base::is_valid_utf8(text)) return base::fail(std::string(kCannotReadOutput) + "stream did not contain valid UTF-8");
  return text;
}

// Copies `name` of `from` into the new file `to` through an 8 KiB buffer
// and syncs it.
os::OsStatus copy_synced(os::Folder& from, std::string_view name, os::WritableFile& to) {
  auto source = from.open_file(name);
  if (!source) return std::unexpected(source.error());
  std::array<char, kCopyBufferBytes> buffer;
  for (;;) {
    auto count = (*source)->read_some(buffer);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    if (auto written = os::write_all(to, std::string_view(buffer.data(), *count)); !written) return written;
  }
  // Syncing before the file gets its final name means a write error that shows up only here still
  // stops the publication.
  return to.sync();
}

}  // namespace

// fetch_add returns the value before the addition, so the first number is 0.
std::uint64_t next_transcription_name_number() { return name_counter.fetch_add(1); }

base::Result<std::string> normalize_transcription_language(std::string_view language) {
  // " ZH-CN " becomes "zh-cn" and then "zh". Empty text matches nothing and is refused, not taken
  // as "auto".
  const std::string lowered = base::ascii_lower(base::trim_unicode(language));
  if (lowered == "auto") return std::string("auto");
  if (lowered == "zh" || lowered == "zh-cn" || lowered == "chinese") return std::string("zh");
  if (lowered == "en" || lowered == "en-us" || lowered == "english") return std::string("en");
  return base::fail(std::string(kInvalidLanguage));
}

base::Result<fs::path> validate_transcription_input(os::Env& env, std::string_view text) {
  // A NUL would end the path early once it is passed to the system as a C string, so another file
  // than the one named could be opened.
  if (base::trim_unicode(text).empty() || text.find('\0') != std::string_view::npos) {
    return base::fail(std::string(kInvalidInput));
  }
  auto canonical = core::data_folder::canonicalize(fs::path(std::string(text)));
  if (!canonical) return base::fail(std::string(kInputNotFound));
  // Size and kind are read from the canonical path, the same one that is returned and later given
  // to ffmpeg.
  auto info = env.file_info(*canonical, os::Follow::Yes);
  if (!info) return base::fail(std::string(kInputNotFound));
  if (info->kind != os::FileKind::Regular || info->size < 1 || info->size > kMaxInputBytes) {
    return base::fail(std::string(kInvalidInput));
  }
  std::string extension = canonical->extension().native();
  // The extension includes its dot, so a size below 2 means none at all or a bare dot. "Talk.MP3"
  // gives ".MP3", then "mp3".
  if (extension.size() < 2 || !base::is_valid_utf8(extension)) return base::fail(std::string(kInvalidInput));
  extension = base::ascii_lower(std::string_view(extension).substr(1));
  if (std::find(kInputExtensions.begin(), kInputExtensions.end(), extension) == kInputExtensions.end()) {
    return base::fail(std::string(kInvalidInput));
  }
  return std::move(*canonical);
}

// A data or cache folder that cannot be found is left out; the temporary folder is added in any
// case, so the list is never empty.
std::vector<fs::path> transcription_work_roots(os::Env& env) {
  std::vector<fs::path> roots;
  if (auto data = core::data_folder::product_data_dir(env)) roots.push_back(*data / kWorkRootName);
  if (auto cache = env.cache_home_dir()) roots.push_back(*cache / core::data_folder::kProductFolderName / kWorkRootName);
  roots.push_back(env.temp_dir() / (std::string(core::data_folder::kProductFolderName) + "-" +
                                    std::to_string(::getuid())) /
                  kWorkRootName);
  return roots;
}

// Takes over both folder handles. `name` is relative to `root` and is what the destructor removes;
// `path` is the full path for programs that need one.
TranscriptionWorkspace::TranscriptionWorkspace(std::unique_ptr<os::Folder> root, std::unique_ptr<os::Folder> folder,
                                               std::string name, fs::path path)
    : root_(std::move(root)), folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)) {}

TranscriptionWorkspace::~TranscriptionWorkspace() {
  // A moved-from workspace has a null root_ and must not remove the folder that its new owner
  // still uses.
  if (!root_) return;
  // The handle on the folder is dropped before the folder itself is removed through its parent.
  folder_.reset();
  os::remove_tree(*root_, name_);
}

// A root that cannot be prepared is passed over for the next one. Once a root is open the search
// stays there: failing to make a folder in it ends in kWorkspaceUnavailable.
base::Result<TranscriptionWorkspace> create_transcription_workspace(os::Env& env) {
  for (const auto& root : transcription_work_roots(env)) {
    if (!is_ascii(root.native())) continue;
    // In the shared temporary folder the folder above must be ours too before
    // anything goes below it.
    if (root.parent_path().parent_path() == env.temp_dir() && !os::create_private_dir(root.parent_path())) continue;
    if (!os::create_private_dir(root)) continue;
    auto root_folder = env.open_folder(root, {.create = false, .follow = os::Follow::Yes});
    if (!root_folder) continue;
    const std::string prefix = ".plovarix-transcription-" + process_id_text() + "-";
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::string name = prefix + std::to_string(next_transcription_name_number());
      auto made = (*root_folder)->make_folder(name, kWorkFolderMode);
      if (made) {
        // Built before `name` is moved from in the next statement.
        auto path = root / name;
        return TranscriptionWorkspace(std::move(*root_folder), std::move(*made), std::move(name), std::move(path));
      }
      // Only a taken name is worth another number; a different error would come back for each one.
      if (made.error().code != EEXIST) break;
    }
    return base::fail(std::string(kWorkspaceUnavailable));
  }
  return base::fail(std::string(kWorkspaceUnavailable));
}

std::vector<std::string> ffmpeg_arguments(const fs::path& input, const fs::path& wav, bool meeting_job) {
  // Built once on the first call and then shared, since the extension list is constant.
  static const std::string demuxers = native_runtime::media::demuxers_for_extensions(kInputExtensions);
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-y"};
  const std::vector<std::string> read = native_runtime::media::ffmpeg_input_arguments({input, demuxers});
  args.insert(args.end(), read.begin(), read.end());
  // ffmpeg applies options to the next file named, so these must follow the input arguments and
  // precede the WAV path. "0:a:0" is the first audio stream of the first input; without one ffmpeg
  // fails, and ffmpeg_failure_code looks for that message.
  args.insert(args.end(), {"-map", "0:a:0", "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le"});
  // Stops the output at 7201 seconds, two hours and one second, and copies no metadata into it.
  if (meeting_job) args.insert(args.end(), {"-t", "7201", "-map_metadata", "-1"});
  args.insert(args.end(), {"-f", "wav", wav.native()});
  return args;
}

// whisper-cli adds the extensions to `output_base` itself: "transcript" becomes "transcript.json",
// "transcript.srt" and "transcript.txt", so kOutputBase must stay in step with the three output
// names.
std::vector<std::string> whisper_arguments(const fs::path& model, const fs::path& wav, std::string_view language,
                                           const fs::path& output_base) {
  return {"-m",    model.native(), "-f",  wav.native(), "-l",  std::string(language),
          "-otxt", "-osrt",        "-oj", "-ojf",       "-np", "-of",
          output_base.native()};
}

os::SpawnOptions transcription_child_options(os::Env& env, const fs::path& program,
                                             const std::vector<std::string>& arguments) {
  os::SpawnOptions options;
  options.program = program;
  options.args = arguments;
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  os::apply_to_child(env, options);
  return options;
}

// The start hook stores the child's id, and the id is forgotten as soon as the run returns, before
// any result is judged, so no error path leaves a stale id in the slot.
base::Result<ProcessOutput> run_transcription_process(os::Env& env, const fs::path& program,
                                                      const std::vector<std::string>& arguments) {
  os::SpawnOptions options = transcription_child_options(env, program, arguments);
  std::uint32_t recorded = 0;
  os::RunHooks hooks;
  hooks.started = [&recorded](const os::Child& child) {
    // 0 stands for no child, and the check after the run relies on it.
    recorded = child.pid() > 0 ? static_cast<std::uint32_t>(child.pid()) : 0;
    conversion::record_conversion_child(recorded);
  };
  auto run = os::run_with_deadline(std::move(options), kNoDeadline, {}, hooks);
  if (recorded != 0) base::ignore_result(conversion::forget_conversion_child(recorded), "a cancel may have taken it");
  if (!run || !run->status) return base::fail(std::string(kEngineFailed));
  // Asked before the output is handed back: a child ended by a cancel still has a status, and the
  // caller would otherwise take it for a failed program.
  if (conversion::conversion_stop_requested()) return base::fail(std::string(kCancelled));
  return ProcessOutput{run->status->code, std::move(run->stdout_bytes), std::move(run->stderr_bytes)};
}

// A zero exit without a WAV is a failure too. Refused input is tested first, so it wins over the
// missing audio phrases; if nothing matches, the answer is kPrepareFailed.
std::optional<std::string> ffmpeg_failure_code(bool exited_zero, bool wav_exists, std::string_view stderr_bytes) {
  if (exited_zero && wav_exists) return std::nullopt;
  if (native_runtime::media::ffmpeg_refused_input(base::utf8_lossy(stderr_bytes))) return std::string(kInvalidInput);
  const std::string text = lowered_stderr(stderr_bytes);
  if (contains_any(text, {"does not contain any stream", "matches no streams", "no audio stream"})) {
    return std::string(kNoAudioStream);
  }
  return std::string(kPrepareFailed);
}

// Standard error is searched even after a zero exit, since a phrase there tells more than a
// missing file. Model phrases win over audio ones when both appear.
std::optional<std::string> whisper_failure_code(bool exited_zero, bool outputs_exist, std::string_view stderr_bytes) {
  if (exited_zero && outputs_exist) return std::nullopt;
  const std::string text = lowered_stderr(stderr_bytes);
  // whisper-cli with -np reports a damaged model only as a context it could
  // not initialise: that is a model that cannot be loaded too.
  if (contains_any(text, {"failed to load model", "cannot load model", "model file",
                          "failed to initialize whisper context"})) {
    return std::string(kModelLoadFailed);
  }
  if (contains_any(text, {"failed to read audio", "cannot open audio", "audio file"})) {
    return std::string(kAudioReadFailed);
  }
  // With no known phrase the exit code decides: zero means the program ended well but left an
  // output out, anything else that it failed.
  if (exited_zero) return std::string(kOutputFailed);
  return std::string(kEngineFailed);
}

// Parses and writes the whole document instead of converting the raw text, so only the text fields
// change and keys stay as they are.
base::Result<std::string> simplified_transcript_json(std::string_view text) {
  auto document = payload::parse_json(text);
  if (!document) return base::fail(std::string(kInvalidJsonOutput));
  chinese_text::convert_json_text_fields(*document);
  std::string out;
  payload::write_value(out, *document);
  return out;
}

// Stops at the first failure. Files already rewritten stay so, which matters little, as the run
// then ends before publishing.
base::Status simplify_transcript_outputs(os::Folder& work) {
  for (const std::string_view name : {kJsonOutput, kSrtOutput, kTextOutput}) {
    auto text = read_output(work, name);
    if (!text) return std::unexpected(text.error());
    std::string simplified;
    if (name == kJsonOutput) {
      auto converted = simplified_transcript_json(*text);
      if (!converted) return std::unexpected(converted.error());
      simplified = std::move(*converted);
    } else {
      simplified = chinese_text::convert_traditional_to_simplified(*text);
    }
    // Compares bytes, so JSON that was laid out with spaces is rewritten in compact form even when
    // no character was converted.
    if (simplified == *text) continue;
    // A hard link shares the file's mode, so the mode set here is also the published file's when
    // publishing succeeds by link.
    if (auto written = os::replace_file_atomically(work, name, simplified, {.mode = 0644}); !written) {
      return base::fail(std::string(kCannotUpdateOutput) + written.error().text());
    }
  }
  return {};
}

os::OsStatus publish_transcript_file(os::Folder& work, std::string_view name, os::Folder& output,
                                     std::string_view destination) {
  // Any failure of the link leads to the copy, whether the folders lie on different file systems
  // or the destination exists; in the second case the last step below refuses it again.
  if (work.link(name, output, destination)) return {};
  const std::string prefix = ".plovarix-transcription-publish-" + process_id_text() + "-";
  std::string temporary;
  std::unique_ptr<os::WritableFile> file;
  for (unsigned attempt = 0; attempt < kNameAttempts && !file; ++attempt) {
    // The temporary file is made in the output folder itself, so the final link does not cross
    // file systems.
    temporary = prefix + std::to_string(next_transcription_name_number()) + ".tmp";
    auto created = output.create_file(temporary, kOutputMode);
    if (created) {
      file = std::move(*created);
    } else if (created.error().code != EEXIST) {
      return std::unexpected(created.error());
    }
  }
  // Reached only when every number tried was taken.
  if (!file) return os::os_fail(EEXIST);
  // Wrapped in a lambda so that each way out, good or bad, passes the removal of the temporary
  // name below.
  auto published = [&]() -> os::OsStatus {
    auto copied = copy_synced(work, name, *file);
    // Closed even after a failed copy, whose error is then reported first; an error from closing
    // also stops the publication.
    auto closed = file->close();
    if (!copied) return copied;
    if (!closed) return closed;
    auto placed = os::publish_keeping_source(output, temporary, destination);
    if (!placed) return std::unexpected(placed.error());
    return {};
  }();
  // After a link the data stays under the destination name, so removing this one loses nothing.
  base::ignore_result(output.remove(temporary), "a temporary publication file only takes space");
  return published;
}

base::Result<PublishedTranscripts> publish_transcripts(os::Folder& work, const models::OutputFolder& output,
                                                       std::string_view stem) {
  constexpr std::array<std::string_view, 3> kSources{kJsonOutput, kSrtOutput, kTextOutput};
  constexpr std::array<std::string_view, 3> kExtensions{".json", ".srt", ".txt"};
  // Checked up front, because a missing source would otherwise fail under each of the 10000 name
  // triples.
  for (const auto source : kSources) {
    if (!work.file_info(source, os::Follow::No)) return base::fail(std::string(kEngineFailed));
  }
  for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::array<std::string, 3> names;
    bool taken = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      names[i] = transcript_name(stem, attempt, kExtensions[i]);
      // Only a first look: another program may take a name afterwards, and then the publication
      // itself refuses to replace it.
      if (output.folder->file_info(names[i], os::Follow::No)) taken = true;
    }
    // One taken name rejects the whole triple, so the three files share a number. If only
    // "talk_transcript.srt" exists, all three become "talk_transcript_1".
    if (taken) continue;
    std::size_t published = 0;
    while (published < names.size() &&
           publish_transcript_file(work, kSources[published], *output.folder, names[published])) {
      ++published;
    }
    if (published == names.size()) {
      return PublishedTranscripts{output.path / names[0], output.path / names[1], output.path / names[2]};
    }
    // Takes back just the files placed in this attempt. If the JSON and SRT were placed and the
    // text failed, `published` is 2 and names 0 and 1 are removed; name 2 is left alone, as it may
    // belong to someone else.
    for (std::size_t i = 0; i < published; ++i) {
      base::ignore_result(output.folder->remove(names[i]), "the next name triple is tried either way");
    }
  }
  // The causes of the single failures are not kept; running out of attempts gives this one code.
  return base::fail(std::string(models::kInvalidOutput));
}

}  // namespace native_runtime::transcription::media
