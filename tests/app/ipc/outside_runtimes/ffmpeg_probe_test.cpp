// The ffmpeg runtime commands and the download cancel through the command
// layer, with no ffmpeg anywhere the locator looks.
#include <filesystem>

#include "platform/dependency_download/cancel_flags.h"
#include "probe_home.h"

namespace {

namespace dd = platform::dependency_download;

// Sends the ffmpeg runtime commands and the shared download cancel as JSON lines and compares the
// exact text that comes back. The fixture adds nothing to ProbeHome, whose empty PATH folder and
// empty system rows leave the locator nothing to find. Every call builds a new probe on the same
// home, so only the disk and the cancel flags, which live outside the probe, carry over between
// calls.
class FfmpegCommands : public outside_probe::ProbeHome {};

TEST_F(FfmpegCommands, NothingFound) {
  EXPECT_EQ(answer(R"({"window":"main","command":"get_ffmpeg_runtime_status"})"),
            R"({"ok":{"installed":false,"path":null,"bytes":0,"source":null,"version":null}})");
  EXPECT_EQ(answer(R"({"window":"main","command":"check_ffmpeg"})"), R"({"ok":false})");
}

TEST_F(FfmpegCommands, DeleteWithoutARuntimeFolder) {
  // Without this precondition the last check could not tell whether the delete had created the
  // folder.
  ASSERT_FALSE(std::filesystem::exists(product_data() / "ffmpeg"));
  EXPECT_EQ(answer(R"({"window":"main","command":"delete_ffmpeg_runtime"})"), R"({"ok":null})");
  EXPECT_FALSE(std::filesystem::exists(product_data() / "ffmpeg"));
}

TEST_F(FfmpegCommands, UnknownSourceIsRefusedWithoutAnEvent) {
  // run() is needed here because answer() keeps just the last line and would hide an event printed
  // before the error.
  const auto lines = run(R"({"window":"main","command":"download_ffmpeg_runtime","args":{"source":"accelerated"}})");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"error":"Unknown FFmpeg download source"})");
  // A number fails while the arguments are read, so the error names the argument and the command;
  // "accelerated" is a valid string and gets as far as the source check.
  EXPECT_EQ(
      answer(R"({"window":"main","command":"download_ffmpeg_runtime","args":{"source":7}})"),
      R"({"error":"invalid args `source` for command `download_ffmpeg_runtime`: invalid type: integer `7`, expected a string"})");
}

TEST_F(FfmpegCommands, CancelSetsEveryDownloadFlag) {
  // Cleared first, since a flag left true by earlier work in this process would let the checks
  // below pass without the command.
  dd::ffmpeg_download_cancelled().store(false);
  dd::libreoffice_download_cancel().store(false);
  dd::transcription_download_cancel().store(false);
  EXPECT_EQ(answer(R"({"window":"main","command":"cancel_dependency_downloads"})"), R"({"ok":null})");
  EXPECT_TRUE(dd::ffmpeg_download_cancelled().load());
  EXPECT_TRUE(dd::libreoffice_download_cancel().load());
  EXPECT_TRUE(dd::transcription_download_cancel().load());
}

}  // namespace
