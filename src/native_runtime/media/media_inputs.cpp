/*
 * Checks the paths of media commands and makes the files ffmpeg writes into. On the input side a
 * path is examined without following a final link, then resolved, and later steps use only the
 * canonical form. On the output side the folder passes the gate, is created and resolved, and
 * passes the gate again; work files are then made in it under fresh names. A work file is owned by
 * its StagedFile, which removes it on drop unless it was published or released. The remaining
 * helpers derive output names and turn write faults into answer codes.
 */
#include "native_runtime/media/media_inputs.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "os/env.h"

namespace native_runtime::media {

namespace fs = std::filesystem;
namespace data_folder = native_runtime::core::data_folder;

namespace {

// One list drives both the extension check and the demuxers ffmpeg is given, so a new entry widens
// both. Entries must be lower case and without the dot, as they are compared with lower-cased
// text.
constexpr std::array<std::string_view, 9> kAcceptedExtensions = {"mp4", "mov", "mkv", "avi", "webm",
                                                                 "m4v", "wmv", "flv", "ts"};

// The characters no Windows file name may hold; names made here avoid them
// so that published files can travel to any file system.
constexpr std::string_view kReservedNameCharacters = "\"*/:<>?\\|";

base::Result<fs::path> output_path_error() { return base::fail(std::string(kMediaOutputPath)); }

}  // namespace

// Expects the extension without its dot: "MP4" is accepted, ".mp4" is not.
bool is_accepted_media_extension(std::string_view extension) {
  const std::string lower = base::ascii_lower(extension);
  for (const std::string_view accepted : kAcceptedExtensions) {
    if (lower == accepted) return true;
  }
  return false;
}

base::Result<fs::path> check_input_file(os::Env& env, std::string_view path, const InputFileRules& rules) {
  const auto invalid = [&] { return base::fail(std::string(rules.invalid)); };
  // System calls end a path at its first NUL, so a longer text would name another file than the
  // one it shows.
  if (path.find('\0') != std::string_view::npos) return invalid();
  const fs::path input{std::string(path)};
  std::string extension = input.extension().string();
  // Only the last extension counts: "a.tar.MKV" gives "MKV". A name ending in a dot gives an empty
  // one, refused below.
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  auto info = env.file_info(input, os::Follow::No);
  if (!info) return invalid();
  if (extension.empty() || !base::is_valid_utf8(extension)) return invalid();
  // Only a link in the last position is refused here; links among the parent folders are resolved
  // by the canonicalize call below.
  if (info->kind == os::FileKind::Directory || info->kind == os::FileKind::Symlink) return invalid();
  const std::string lower = base::ascii_lower(extension);
  bool accepted = false;
  for (const std::string_view each : rules.extensions) accepted = accepted || lower == each;
  if (!accepted) return invalid();
  if (info->size == 0) return invalid();
  // Exactly 10 GiB still passes. This is the one refusal with its own code, reached only once the
  // extension is accepted.
  if (info->size > kMaxMediaInputBytes) return base::fail(std::string(rules.too_large));
  auto canonical = data_folder::canonicalize(input);
  if (!canonical) return invalid();
  return *canonical;
}

// Stops at the first refusal, so no partial list is returned.
base::Result<std::vector<fs::path>> check_input_files(os::Env& env, const std::vector<std::string>& paths,
                                                     const InputListRules& rules) {
  if (paths.empty()) return base::fail(std::string(rules.missing));
  if (paths.size() > rules.most) return base::fail(std::string(rules.too_many));
  std::vector<fs::path> accepted;
  std::set<fs::path> seen;
  for (const std::string& path : paths) {
    auto canonical = check_input_file(env, path, rules.file);
    if (!canonical) return base::fail(std::move(canonical.error()));
    // Comparing canonical paths catches one file spelled two ways, such as "/v/a.mp4" and
    // "/v/x/../a.mp4".
    if (!seen.insert(*canonical).second) return base::fail(std::string(rules.duplicate));
    accepted.push_back(std::move(*canonical));
  }
  return accepted;
}

base::Result<fs::path> validate_media_input(os::Env& env, std::string_view path) {
  return check_input_file(env, path, {kAcceptedExtensions, kMediaInvalidInput, kMediaInputTooLarge});
}

FfmpegInput video_ffmpeg_input(const fs::path& canonical) {
  // Built on the first call and kept, since the extension list never changes.
  static const std::string demuxers = demuxers_for_extensions(kAcceptedExtensions);
  return {canonical, demuxers};
}

// Returns nothing on failure without saying why; output_folder_fault can be asked for the reason.
// Folders created before a later step fails are left in place.
std::optional<fs::path> prepare_output_folder(os::Env& env, std::string_view folder) {
  // Trimming serves only the blank test; the folder is then used exactly as sent, outer blanks
  // included.
  if (base::trim_unicode(folder).empty() || folder.find('\0') != std::string_view::npos) return std::nullopt;
  // The first gate has to precede create_directories, or a forbidden folder would already exist
  // when it is refused.
  if (!data_folder::ensure_path_allowed(env, folder)) return std::nullopt;
  const fs::path path{std::string(folder)};
  if (!env.create_directories(path)) return std::nullopt;
  auto info = env.file_info(path, os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Directory) return std::nullopt;
  auto canonical = data_folder::canonicalize(path);
  if (!canonical) return std::nullopt;
  // The path as sent may pass the gate while a link in it leads elsewhere, so the resolved target
  // is checked too.
  if (!data_folder::ensure_path_allowed(env, canonical->native())) return std::nullopt;
  return *canonical;
}

base::Result<fs::path> prepare_media_output_dir(os::Env& env, std::string_view folder) {
  auto prepared = prepare_output_folder(env, folder);
  if (!prepared) return output_path_error();
  return std::move(*prepared);
}

// Callers tell the two kinds of failure apart through `error`: an errno when the system refused, 0
// when all the names were taken.
std::optional<MediaWorkFile> create_media_work_file(os::Env& env, const fs::path& folder,
                                                     const std::function<std::string(unsigned)>& name,
                                                     unsigned attempts, int* error) {
  int ignored = 0;
  // Lets the rest of the function write the errno without testing for a null `error` each time.
  int& stopped = error ? *error : ignored;
  stopped = 0;
  auto opened = env.open_folder(folder, {.create = false, .follow = os::Follow::No});
  if (!opened) {
    stopped = opened.error().code;
    return std::nullopt;
  }
  const std::shared_ptr<os::Folder> held = std::move(*opened);
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    std::string candidate = name(attempt);
    os::StagedFile staged(held, candidate);
    // Made here, exclusively, rather than left for ffmpeg's "-y" to create:
    // that would follow a link planted under the name in between.
    auto created = staged.create(0666);
    if (!created) {
      // Only a taken name is worth another attempt; faults such as a full disk or missing
      // permission would meet the next name as well. `stopped` stays 0 here.
      if (created.error().code == EEXIST) continue;
      stopped = created.error().code;
      return std::nullopt;
    }
    // The descriptor is not needed further, because ffmpeg opens the file by its path.
    if (auto closed = (*created)->close(); !closed) {  // the drop removes it
      stopped = closed.error().code;
      return std::nullopt;
    }
    return MediaWorkFile{std::move(staged), folder / candidate};
  }
  return std::nullopt;
}

// An empty answer covers a blank folder and one the gate refuses, so the write test runs only on
// allowed folders.
std::string output_folder_fault(os::Env& env, std::string_view folder) {
  if (folder.empty() || !data_folder::ensure_path_allowed(env, std::string(folder))) return {};
  return os::folder_write_fault(fs::path(std::string(folder)));
}

// Passes 0 as the needed bytes, since no output size is known when the empty work file cannot be
// made.
std::string work_file_failure(std::string_view code, const fs::path& folder, int error) {
  return std::string(code) + os::output_fault_detail(error, folder, 0);
}

// Nothing can be returned in two states: with no fault in the report `work` is untouched, but when
// a fault was found without detail to tell, it is already discarded. Callers must not rely on the
// file after that.
std::optional<std::string> ffmpeg_output_failure(std::string_view code, std::string_view report, os::StagedFile& work,
                                                 const fs::path& folder, std::uint64_t needed_bytes) {
  const int error = os::output_error_in_report(report);
  if (error == 0) return std::nullopt;
  // Comes before output_fault_detail, which would otherwise measure the free space with the
  // partial output still taking some of it.
  work.discard();
  std::string detail = os::output_fault_detail(error, folder, needed_bytes);
  if (detail.empty()) return std::nullopt;
  return std::string(code) + detail;
}

// Process id and clock make a clash unlikely, and the attempt number settles one. After the
// prefix, process 4321 at clock reading 1700 tries "4321-1700-0.gif", then "4321-1700-1.gif".
base::Result<MediaWorkFile> reserve_temp_work_file(os::Env& env, const fs::path& folder, std::string_view suffix) {
  const std::uint64_t nanos = env.unix_time_nanos();
  const std::string stem =
      std::string(kWorkFilePrefix) + std::to_string(::getpid()) + "-" + std::to_string(nanos) + "-";
  int error = 0;
  auto work = create_media_work_file(
      env, folder, [&](unsigned attempt) { return stem + std::to_string(attempt) + std::string(suffix); },
      kWorkFileAttempts, &error);
  if (!work) return base::fail(work_file_failure(kMediaOutputPath, folder, error));
  return std::move(*work);
}

base::Result<fs::path> reserve_temp_output_path(os::Env& env, const fs::path& folder, std::string_view suffix) {
  auto work = reserve_temp_work_file(env, folder, suffix);
  if (!work) return base::fail(std::move(work.error()));
  // Without the release the file would be removed when `work` goes out of scope, and the returned
  // path would name nothing.
  work->staged.release();  // the caller removes it
  return work->path;
}

// Works on ASCII bytes alone, independent of the locale, so multi-byte UTF-8 characters pass
// through unchanged.
std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Cuts between characters, never inside one: one character of "é1" is two bytes. The result views
// the caller's text and must not outlive it; a shorter text comes back whole.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) base::next_code_point(text, end);
  return text.substr(0, end);
}

// "My: clip?.mp4" gives "My_ clip_", and "trip.part1.mkv" gives "trip.part1".
std::string output_stem(const fs::path& input, std::string_view fallback) {
  std::string stem = input.filename().stem().string();
  // A name that is not UTF-8 is dropped entirely rather than repaired, so the fallback is used.
  if (!base::is_valid_utf8(stem)) stem.clear();
  for (char& c : stem) {
    if (kReservedNameCharacters.find(c) != std::string_view::npos) c = '_';
  }
  std::string_view kept = base::trim_unicode(stem);
  while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.remove_suffix(1);
  // Counts characters, not bytes, so 96 accented letters can take 192 bytes.
  kept = first_characters(kept, kMediaStemCharacters);
  // A name such as "....mp4" has the stem "...", which is trimmed to nothing and yields the
  // fallback.
  return kept.empty() ? std::string(fallback) : std::string(kept);
}

std::string media_output_stem(const fs::path& input) { return output_stem(input, "video"); }

std::string audio_extract_input_error(const os::OsError&) { return std::string(kMediaInvalidInput); }
std::string audio_extract_output_error(const os::OsError&) { return std::string(kMediaOutputPath); }
std::string audio_extract_output_error(std::string_view) { return std::string(kMediaOutputPath); }

}  // namespace native_runtime::media
