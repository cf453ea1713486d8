/*
 * Prepares the files around a transcription: it places the model in the work folder, opens the
 * output folder and derives a base name for the transcripts. The three functions are independent
 * and share no state. The first two fold their various failures into one fixed code each, while
 * the name function cannot fail and falls back to a default.
 */
#include "native_runtime/transcription/models/work_files.h"

#include "base/strings.h"
#include "base/text_checks.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "os/outputs.h"

namespace native_runtime::transcription::models {

namespace {

// Counted in code points, not bytes, so the cut never splits a UTF-8 sequence.
constexpr std::size_t kMaxStemCharacters = 96;
constexpr std::uint32_t kStagedModelMode = 0600;

bool is_replaced_in_stem(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return base::is_control_character(c);
  }
}

}  // namespace

base::Result<std::filesystem::path> stage_transcription_model(os::Env& env, os::Folder& work,
                                                              const std::filesystem::path& work_path,
                                                              const std::filesystem::path& model_path) {
  auto models = env.open_folder(model_path.parent_path(), {.create = false, .follow = os::Follow::Yes});
  if (!models) return base::fail(std::string(kModelStageFailed));
  const std::string name = model_path.filename().native();
  // The link is tried first because it needs no second copy of a large file. Success ends the work
  // here; failure for whatever reason leads to the copy.
  if ((*models)->link(name, work, kStagedModelName)) return work_path / kStagedModelName;
  // The copy refuses a name that exists, so an earlier model.bin has to go first. If this removal
  // fails, the copy fails too and reports it.
  base::ignore_result(work.remove(kStagedModelName), "the copy below replaces whatever was there or fails itself");
  if (!os::copy_no_replace(**models, name, work, kStagedModelName, kStagedModelMode)) {
    return base::fail(std::string(kModelStageFailed));
  }
  return work_path / kStagedModelName;
}

base::Result<OutputFolder> validate_transcription_output_dir(os::Env& env, std::string_view text) {
  // Trimming serves only the blank test; the gate receives the text as it was given.
  if (base::trim_unicode(text).empty() || text.find('\0') != std::string_view::npos) {
    return base::fail(std::string(kInvalidOutput));
  }
  auto opened = core::data_folder::open_gated_folder(env, text, true);
  if (!opened) return base::fail(std::string(kInvalidOutput));
  return OutputFolder{std::move(opened->folder), std::move(opened->path)};
}

std::string transcript_file_stem(const std::filesystem::path& input) {
  // Only the last extension goes: "talk.final.mp3" gives "talk.final".
  const std::string stem = input.stem().native();
  std::string cleaned;
  if (stem.empty() || !base::is_valid_utf8(stem)) {
    cleaned = std::string(kDefaultTranscriptStem);
  } else {
    // next_code_point moves i forward itself. Each replaced character gives one underscore, so
    // "a:b?" becomes "a_b_".
    for (std::size_t i = 0; i < stem.size();) {
      const char32_t c = base::next_code_point(stem, i);
      if (is_replaced_in_stem(c)) {
        cleaned += '_';
      } else {
        base::append_utf8(cleaned, c);
      }
    }
  }
  // Spaces and dots off the end until none is left there: "a. ." ends in
  // neither, and neither does a stem cut at its length limit.
  const auto tidy = [](std::string_view text) {
    // Each pass can uncover more to remove: "a. ." loses its dot, then the space and the next dot,
    // and a last pass finds "a" unchanged and returns. The result is a view into the argument,
    // which must outlive it.
    for (;;) {
      std::string_view next = base::trim_unicode(text);
      while (!next.empty() && next.back() == '.') next.remove_suffix(1);
      if (next.size() == text.size()) return next;
      text = next;
    }
  };
  const std::string_view rest = tidy(cleaned);
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < rest.size() && characters < kMaxStemCharacters; ++characters) {
    base::append_utf8(out, base::next_code_point(rest, i));
  }
  // Tidied again because the cut can expose a space or dot: 95 letters, a space and another word
  // are cut to end in that space. The new string is built before out is overwritten, so the view
  // stays valid while it is read.
  out = std::string(tidy(out));
  if (out.empty()) return std::string(kDefaultTranscriptStem);
  return out;
}

}  // namespace native_runtime::transcription::models
