/*
 * Supplies the shared steps of an audio conversion: checking the inputs and the quality, choosing
 * the encoder, preparing the folder, reserving a work file and publishing it. Failures from the
 * shared media helpers are turned into this area's own error codes. The canonical folder serves
 * for the work file, while the folder text as the caller sent it goes into the path that is
 * returned. The encoder table is constant; the counter behind the work names is shared by the
 * whole process.
 */
#include "native_runtime/media/audio/audio_services.h"

#include <unistd.h>

#include <array>
#include <atomic>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/media/ffmpeg_run.h"

namespace native_runtime::media::audio {

namespace fs = std::filesystem;

namespace {

// Serves both as the filter on input names and as the source of the demuxer list, so an extension
// added here widens both.
constexpr std::array<std::string_view, 8> kAudioExtensions = {"mp3", "aac", "m4a", "wav", "ogg", "wma", "flac", "alac"};

struct EncoderRow {
  std::string_view target;
  std::string_view encoder;
  std::string_view option;  // empty: the row has no quality option
  std::array<std::string_view, 3> values;  // low, medium, high
  bool faststart;
  std::string_view extension;
};

// The MP3 row must stay first, as it is the fallback for unknown targets. The scales differ: a
// lower -q:a is better for libmp3lame, a higher one for libvorbis. Rows without an option leave
// their values empty.
constexpr std::array<EncoderRow, 6> kEncoders = {{
    {"MP3", "libmp3lame", "-q:a", {"6", "4", "2"}, false, ".mp3"},
    {"AAC", "aac", "-b:a", {"128k", "192k", "256k"}, true, ".m4a"},
    {"WAV", "pcm_s16le", "", {}, false, ".wav"},
    {"FLAC", "flac", "-compression_level", {"2", "5", "8"}, false, ".flac"},
    {"OGG", "libvorbis", "-q:a", {"3", "5", "7"}, false, ".ogg"},
    {"ALAC", "alac", "", {}, true, ".m4a"},
}};

// One counter for every work name of the process, never reset.
std::atomic<std::uint64_t> g_work_file_counter{0};

}  // namespace

AudioEncoding audio_codec_args(std::string_view target, std::string_view quality) {
  // ASCII upper case decides as full Unicode upper case would: no letter
  // outside ASCII upper-cases into one of the table's names (no S, I or K).
  const std::string name = ascii_upper(target);
  const EncoderRow* row = &kEncoders[0];
  for (const EncoderRow& each : kEncoders) {
    if (each.target == name) row = &each;
  }
  const bool known = row->target == name;
  // An unknown target ignores the quality too: "WMA" with "high" keeps the MP3 row and column 1,
  // giving "-q:a 4". "aac" with "low" takes column 0, giving "-b:a 128k".
  const std::size_t column = !known ? 1 : quality == "low" ? 0 : quality == "high" ? 2 : 1;
  AudioEncoding encoding{std::string(row->encoder), {}, std::string(row->extension)};
  if (!row->option.empty()) {
    encoding.options.emplace_back(row->option);
    encoding.options.emplace_back(row->values[column]);
  }
  // Moves the index of the .m4a file to its front, so playback can begin before the whole file has
  // been read.
  if (row->faststart) {
    encoding.options.emplace_back("-movflags");
    encoding.options.emplace_back("+faststart");
  }
  return encoding;
}

// Stricter than the encoder lookup, which takes any unknown quality as medium: here " High " gives
// "high", but an empty string is an error.
base::Result<std::string> parse_audio_quality(const std::optional<std::string>& quality) {
  if (!quality) return std::string("medium");
  std::string name = base::ascii_lower(base::trim_unicode(*quality));
  if (name == "low" || name == "medium" || name == "high") return name;
  return base::fail(std::string(kAudioInvalidQuality));
}

base::Result<std::vector<fs::path>> validate_audio_inputs(os::Env& env, const std::vector<std::string>& paths) {
  return check_input_files(env, paths,
                           {{kAudioExtensions, kAudioInvalidInput, kAudioInputTooLarge}, kMaxAudioInputs,
                            kAudioMissingInput, kAudioTooManyFiles, kAudioDuplicateInput});
}

FfmpegInput audio_ffmpeg_input(const fs::path& canonical) {
  // Built from the extensions on the first call and kept for the life of the process.
  static const std::string demuxers = demuxers_for_extensions(kAudioExtensions);
  return {canonical, demuxers};
}

base::Result<AudioOutputDir> prepare_audio_output_dir(os::Env& env, std::string_view folder) {
  auto canonical = prepare_output_folder(env, folder);
  if (!canonical) return base::fail(audio_convert_output_path_error(folder) + output_folder_fault(env, folder));
  return AudioOutputDir{std::string(folder), std::move(*canonical)};
}

std::string audio_convert_output_path_error(std::string_view) { return std::string(kAudioOutputPath); }

base::Result<MediaWorkFile> audio_output_candidate_path(os::Env& env, const fs::path& folder,
                                                        std::string_view extension) {
  // The process id keeps two running programs apart in the same folder; the counter does so for
  // callers within one.
  const std::string prefix = std::string(kAudioWorkFilePrefix) + std::to_string(::getpid()) + "-";
  int error = 0;
  auto work = create_media_work_file(
      env, folder,
      [&](unsigned) { return prefix + std::to_string(g_work_file_counter.fetch_add(1)) + std::string(extension); },
      kAudioWorkFileAttempts, &error);
  if (!work) return base::fail(work_file_failure(kAudioOutputPath, folder, error));
  return std::move(*work);
}

std::string audio_output_stem(const fs::path& input) { return output_stem(input, "audio"); }

base::Result<std::string> resolve_audio_output_path(MediaWorkFile& work, const AudioOutputDir& folder,
                                                    std::string_view stem, std::string_view extension) {
  auto name = publish_work_file_numbered(work.staged, stem, extension);
  if (!name) return base::fail(std::string(kAudioOutputPath));
  // Joined to the folder as sent, so the caller gets back its own spelling of the path, not the
  // canonical one.
  return base::utf8_lossy((fs::path(folder.as_sent) / *name).string());
}

std::string audio_convert_failure_message(std::string_view stderr_text) {
  return last_ffmpeg_message(stderr_text, kAudioConvertFailed);
}

}  // namespace native_runtime::media::audio
