// The small texts of transcription that come from outside: the stored
// current model ("transcription-model.json"), the package settings file of
// the probe, the language and the input's file name. The input is split at
// its first 0xFF byte: the part before it goes to every reader.
#include <cstdint>
#include <string>

#include "base/hex.h"
#include "base/text_checks.h"
#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "native_runtime/transcription/media/transcription_steps.h"
#include "native_runtime/transcription/models/model_settings.h"
#include "native_runtime/transcription/models/work_files.h"
#include "payload/write.h"
#include "platform/dependency_download/model_packages.h"

namespace models = native_runtime::transcription::models;

namespace {

void check_digest(const std::string& digest) {
  FUZZ_CHECK(digest.empty() || digest.size() == 64);
  for (const char c : digest) FUZZ_CHECK(base::is_lower_hex_digit(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  text = text.substr(0, text.find('\xff'));

  if (const auto id = models::parse_transcription_model_config(text)) {
    // What is read is what saving it writes back.
    const std::string saved = payload::to_json(models::TranscriptionModelConfig{*id});
    FUZZ_CHECK(models::parse_transcription_model_config(saved) == *id);
  }

  if (auto settings = platform::dependency_download::read_model_package_settings(text)) {
    check_digest(settings->whisper_base.sha256);
    check_digest(settings->whisper_small.sha256);
    check_digest(settings->whisper_medium.sha256);
  }

  if (auto language = native_runtime::transcription::media::normalize_transcription_language(text)) {
    FUZZ_CHECK(*language == "auto" || *language == "zh" || *language == "en");
  }

  const std::string stem = models::transcript_file_stem(std::filesystem::path("/in") / std::string(text));
  FUZZ_CHECK(!stem.empty());
  FUZZ_CHECK(base::is_valid_utf8(stem));
  std::size_t characters = 0;
  for (std::size_t i = 0; i < stem.size(); ++characters) {
    const char32_t c = base::next_code_point(stem, i);
    FUZZ_CHECK(!base::is_control_character(c));
    FUZZ_CHECK(std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) == std::string_view::npos || c > 0x7F);
  }
  FUZZ_CHECK(characters <= 96);
  FUZZ_CHECK(stem.back() != '.');
  return 0;
}
