#pragma once
// The checks every media command shares before ffmpeg sees a path: the input
// video, the output folder, the hidden work file ffmpeg writes into and the
// stem that published names start with. Whatever command calls them, they
// answer in the "audio-extract" area, and every path they hand on is
// absolute and canonical, so ffmpeg can never read one as an option or a
// protocol ("-x", "http:x").
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"
#include "os/outputs.h"

namespace os {
class Env;
struct OsError;
}  // namespace os

namespace native_runtime::media {

inline constexpr std::string_view kMediaInvalidInput = "audio-extract:invalid-input";
inline constexpr std::string_view kMediaInputTooLarge = "audio-extract:input-too-large";
inline constexpr std::string_view kMediaOutputPath = "audio-extract:output-path";

inline constexpr std::uint64_t kMaxMediaInputBytes = 10'737'418'240;  // 10 GiB
inline constexpr std::size_t kMediaStemCharacters = 96;
inline constexpr std::string_view kWorkFilePrefix = ".plovarix-audio-extract-";
inline constexpr int kWorkFileAttempts = 100;

// The containers taken as input, by extension, ASCII case ignored.
bool is_accepted_media_extension(std::string_view extension);

// What one kind of input file must be, and the codes of its refusals.
struct InputFileRules {
  std::span<const std::string_view> extensions;  // lower case, without the dot
  std::string_view invalid;
  std::string_view too_large;
};

// The one input check of every media and audio command: no NUL; the path's
// own metadata (a final link is never followed) readable; a UTF-8
// extension; neither a folder nor a link; an accepted extension (ASCII case
// ignored); 1 byte to 10 GiB (`too_large` above); canonicalisable. Any
// other failure is `invalid`. The canonical path.
base::Result<std::filesystem::path> check_input_file(os::Env& env, std::string_view path, const InputFileRules& rules);

// An output folder as the caller sent it (what answers report) and as it
// is (where work files are made and published, what ffmpeg is given).
struct OutputDir {
  std::string as_sent;
  std::filesystem::path canonical;
};

// The codes of a list of inputs checked by check_input_files.
struct InputListRules {
  InputFileRules file;
  std::size_t most = 0;
  std::string_view missing;     // the list is empty
  std::string_view too_many;    // more than `most` (counted before any path)
  std::string_view duplicate;   // a canonical path seen before in the list
};

// check_input_file of each path in order, the first refusal deciding; the
// canonical paths in input order.
base::Result<std::vector<std::filesystem::path>> check_input_files(os::Env& env,
                                                                   const std::vector<std::string>& paths,
                                                                   const InputListRules& rules);

// The output-folder steps the media, audio and video commands share: not
// blank and no NUL, the path gate, made with its parents, a folder
// (following links), canonical, the gate again. The canonical folder, or
// nothing (each caller answers its own code).
std::optional<std::filesystem::path> prepare_output_folder(os::Env& env, std::string_view folder);

// A regular file (a link is refused, never followed) of 1 byte to 10 GiB
// whose extension is mp4, mov, mkv, avi, webm, m4v, wmv, flv or ts: its
// canonical path. Otherwise "audio-extract:invalid-input", or
// "audio-extract:input-too-large" above 10 GiB.
base::Result<std::filesystem::path> validate_media_input(os::Env& env, std::string_view path);

// A checked video (validate_media_input's path) as ffmpeg is to read it:
// by the readers of the accepted containers only.
FfmpegInput video_ffmpeg_input(const std::filesystem::path& canonical);

// The folder (made with its parents when missing) in canonical form, checked
// by the path gate before anything is made and again once resolved; any
// failure is "audio-extract:output-path".
base::Result<std::filesystem::path> prepare_media_output_dir(os::Env& env, std::string_view folder);

// A new empty work file in `folder` (canonical), named ".plovarix-audio-
// extract-<pid>-<ns>-<attempt><suffix>" from one reading of the Env's clock,
// made exclusively so that nothing already there (a file, a planted link) is
// ever opened; a taken name moves on to the next of 100 attempts. ffmpeg then
// writes into this regular file. The caller removes it on failure.
base::Result<std::filesystem::path> reserve_temp_output_path(os::Env& env, const std::filesystem::path& folder,
                                                             std::string_view suffix);

// A work file ffmpeg writes into: made empty and exclusively (never through
// a link, 0666 less the umask) in a folder held open, and removed when
// dropped unless it was published or let go.
struct MediaWorkFile {
  os::StagedFile staged;
  std::filesystem::path path;  // the canonical folder joined with the name
};

// The work file under the first free `name(attempt)` for attempts from 0
// below `attempts`; a taken name moves on. Nothing when the folder cannot be
// opened, another error stops the search, or every name is taken; `error`,
// when given, then holds the errno that stopped it (0 for taken names).
std::optional<MediaWorkFile> create_media_work_file(os::Env& env, const std::filesystem::path& folder,
                                                     const std::function<std::string(unsigned)>& name,
                                                     unsigned attempts, int* error = nullptr);
// Why an output folder that the gate allows could not be prepared, as
// os::folder_write_fault tells it; empty for a folder the gate refuses.
std::string output_folder_fault(os::Env& env, std::string_view folder);
// The answer of a work file that could not be made: `code` with what kept
// the folder from being written (see os::output_fault_detail).
std::string work_file_failure(std::string_view code, const std::filesystem::path& folder, int error);
// The answer of an ffmpeg run that failed on its output: `code` with why
// (ffmpeg's report names a full or read-only disk), or nothing when the
// report names no such fault. `work` is removed first, so that what is free
// is told without the cut file; `needed_bytes` is about what the output takes.
std::optional<std::string> ffmpeg_output_failure(std::string_view code, std::string_view report, os::StagedFile& work,
                                                 const std::filesystem::path& folder, std::uint64_t needed_bytes);

// reserve_temp_output_path's file, held as a MediaWorkFile.
base::Result<MediaWorkFile> reserve_temp_work_file(os::Env& env, const std::filesystem::path& folder,
                                                   std::string_view suffix);

// The input's file name without its last extension, reserved characters
// made "_", trimmed, trailing dots and blanks removed, at most 96
// characters; `fallback` when nothing is left.
std::string output_stem(const std::filesystem::path& input, std::string_view fallback);
// a-z made A-Z; every other byte kept.
std::string ascii_upper(std::string_view text);

// The first `count` characters (Unicode scalar values) of a UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);
// output_stem with "video".
std::string media_output_stem(const std::filesystem::path& input);

// The fixed codes the media commands answer for file-system failures; what
// they are given is dropped.
std::string audio_extract_input_error(const os::OsError& error);
std::string audio_extract_output_error(const os::OsError& error);
std::string audio_extract_output_error(std::string_view error);

}  // namespace native_runtime::media
