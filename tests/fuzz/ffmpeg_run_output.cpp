// What a conversion reads from a running ffmpeg: its "-progress" output cut
// into lines as the pipe delivers it, and the failure line taken from its
// standard error. The first byte picks the sizes of the pieces the rest
// arrives in. Lines are the same however the bytes are cut, stop at the
// first one that is not UTF-8, and progress shares stay in their bounds.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"
#include "native_runtime/media/ffmpeg_run.h"

namespace media = native_runtime::media;

namespace {

std::vector<std::string> read_lines(std::string_view text, std::size_t piece) {
  std::vector<std::string> lines;
  media::ProgressLineReader reader([&](std::string_view line) { lines.emplace_back(line); });
  while (!text.empty()) {
    const std::size_t take = std::min(piece, text.size());
    reader.feed(text.substr(0, take));
    text.remove_prefix(take);
  }
  reader.finish();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view text = fuzz::text_of(data + 1, size - 1);

  const std::vector<std::string> whole = read_lines(text, text.size() + 1);
  FUZZ_CHECK(read_lines(text, piece) == whole);
  FUZZ_CHECK(read_lines(text, 1) == whole);
  // The lines are those of the report reader, up to the first that is not UTF-8.
  const auto expected = media::split_report_lines(text);
  FUZZ_CHECK(whole.size() <= expected.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    FUZZ_CHECK(whole[i] == expected[i]);
    FUZZ_CHECK(base::is_valid_utf8(whole[i]));
  }
  if (whole.size() < expected.size()) FUZZ_CHECK(!base::is_valid_utf8(expected[whole.size()]));

  for (const std::string& line : whole) {
    if (const auto seconds = media::parse_progress_out_time(line)) {
      for (const double duration : {0.0, 0.001, 3.5, 7200.0}) {
        const double share = media::batch_file_progress(*seconds, duration);
        FUZZ_CHECK(share >= 0 && share <= 0.99);
      }
    }
  }

  const std::string message = media::last_ffmpeg_message(text, "fallback");
  FUZZ_CHECK(!message.empty());
  FUZZ_CHECK(message.find('\n') == std::string::npos);
  std::size_t at = 0, characters = 0;
  while (at < message.size()) {
    base::next_code_point(message, at);
    ++characters;
  }
  FUZZ_CHECK(characters <= media::kFfmpegMessageCharacters);
  return 0;
}
