// The target table, the hardware test and the argument list of one file.
#include "native_runtime/media/video_convert/encoder_settings.h"

#include "native_runtime/media/media_test_support.h"

namespace {

using namespace media_test;
namespace video = native_runtime::media::video_convert;

TEST(VideoEncoderSettings, TargetTable) {
  // The spellings vary on purpose: case is ignored and blanks around the name are trimmed,
  // including U+3000, the ideographic space. Only the targets encoded with libx264 name a hardware
  // encoder; for the others the field must be empty.
  const struct {
    std::string target;
    std::string video, audio;
    std::optional<std::string> hardware;
    std::string extension;
  } rows[] = {
      {" webm ", "libvpx-vp9", "libopus", std::nullopt, ".webm"},
      {"Mp4", "libx264", "aac", "h264_nvenc", ".mp4"},
      {"\u3000mkv\t", "libx264", "aac", "h264_nvenc", ".mkv"},
      {"mov", "libx264", "aac", "h264_nvenc", ".mov"},
      {"ts", "libx264", "aac", "h264_nvenc", ".ts"},
      {"flv", "libx264", "aac", "h264_nvenc", ".flv"},
      {"AVI", "mpeg4", "libmp3lame", std::nullopt, ".avi"},
      {"wmv", "wmv2", "wmav2", std::nullopt, ".wmv"},
  };
  for (const auto& row : rows) {
    auto settings = video::video_encoder_settings(row.target);
    ASSERT_TRUE(settings) << row.target;
    EXPECT_EQ(settings->video_encoder, row.video);
    EXPECT_EQ(settings->audio_encoder, row.audio);
    EXPECT_EQ(settings->hardware_encoder, row.hardware);
    EXPECT_EQ(settings->extension, row.extension);
  }
  // After trimming, the whole name has to match: "mkv2" and "webm x" begin with a known target and
  // are still refused, as is an empty name.
  for (const char* refused : {"mpeg", "mp3", "mkv2", "", "m4v", "webm x"}) {
    EXPECT_EQ(video::video_encoder_settings(refused).error(), "video-convert:invalid-target-format") << refused;
  }
}

TEST(VideoEncoderSettings, ArgumentLists) {
  using Args = std::vector<std::string>;
  // Plain marker words make the positions visible: IN must follow -i, "mov" must follow
  // -format_whitelist, and OUT must come last. The protocol and format lists stand before -i
  // because ffmpeg applies options to the file that follows them.
  const native_runtime::media::FfmpegInput in{"IN", "mov"};
  // -y lets ffmpeg overwrite an existing output instead of asking. -progress pipe:1 sends the
  // progress to stdout in a form a program can read, and -nostats turns off the usual status line.
  // With NVENC the quality is set by -cq 23 under variable bit rate, since this encoder does not
  // take libx264's -crf.
  EXPECT_EQ(video::video_convert_args(in, "h264_nvenc", "aac", "OUT"), (Args{"-y",         "-protocol_whitelist",
                                                                             "file",       "-format_whitelist",
                                                                             "mov",        "-i",
                                                                             "IN",         "-c:v",
                                                                             "h264_nvenc", "-c:a",
                                                                             "aac",        "-pix_fmt",
                                                                             "yuv420p",    "-preset",
                                                                             "fast",       "-rc",
                                                                             "vbr",        "-cq",
                                                                             "23",         "-progress",
                                                                             "pipe:1",     "-nostats",
                                                                             "OUT"}));
  // The same list as for NVENC except for the rate control: one -crf 23 stands in place of -rc and
  // -cq.
  EXPECT_EQ(video::video_convert_args(in, "libx264", "aac", "OUT"), (Args{"-y",      "-protocol_whitelist",
                                                                          "file",    "-format_whitelist",
                                                                          "mov",     "-i",
                                                                          "IN",      "-c:v",
                                                                          "libx264", "-c:a",
                                                                          "aac",     "-pix_fmt",
                                                                          "yuv420p", "-preset",
                                                                          "fast",    "-crf",
                                                                          "23",      "-progress",
                                                                          "pipe:1",  "-nostats",
                                                                          "OUT"}));
  // For VP9, -b:v 0 belongs with -crf 32: with a bit rate above zero, -crf would only bound the
  // quality while the rate limits it. -row-mt 1 lets the encoder work on rows in parallel, and
  // there is no -preset here, but -speed.
  EXPECT_EQ(video::video_convert_args(in, "libvpx-vp9", "libopus", "OUT"), (Args{"-y",         "-protocol_whitelist",
                                                                                 "file",       "-format_whitelist",
                                                                                 "mov",        "-i",
                                                                                 "IN",         "-c:v",
                                                                                 "libvpx-vp9", "-c:a",
                                                                                 "libopus",    "-pix_fmt",
                                                                                 "yuv420p",    "-row-mt",
                                                                                 "1",          "-speed",
                                                                                 "2",          "-crf",
                                                                                 "32",         "-b:v",
                                                                                 "0",          "-progress",
                                                                                 "pipe:1",     "-nostats",
                                                                                 "OUT"}));
  // These encoders get no tuning options: -progress follows directly after the pixel format. The
  // audio encoder is copied in unchecked, so "x" serves as well as a real name.
  for (const char* plain : {"mpeg4", "wmv2"}) {
    EXPECT_EQ(video::video_convert_args(in, plain, "x", "OUT"),
              (Args{"-y", "-protocol_whitelist", "file", "-format_whitelist", "mov", "-i", "IN", "-c:v", plain, "-c:a",
                    "x", "-pix_fmt", "yuv420p", "-progress", "pipe:1", "-nostats", "OUT"}));
  }
}

class HardwareTest : public MediaHome {};

TEST_F(HardwareTest, ExitCodeDecides) {
  const fs::path log = root() / "hw.log";
  const fs::path ok = use_fake_ffmpeg("printf '%s\\n' \"$@\" > '" + log.string() + "'\nexit 0", "ok");
  EXPECT_TRUE(video::hardware_encoder_works(env(), ok, "h264_nvenc"));
  // The trial encodes a tenth of a second of an empty 64x64 picture with the encoder in question.
  // The null format discards the result, so no file is written and only the exit code matters.
  EXPECT_EQ(test_support::read_text(log),
            "-hide_banner\n-f\nlavfi\n-i\nnullsrc=s=64x64:d=0.1\n-c:v\nh264_nvenc\n-f\nnull\n-\n");
  const fs::path bad = use_fake_ffmpeg("exit 3", "bad");
  EXPECT_FALSE(video::hardware_encoder_works(env(), bad, "h264_nvenc"));
  // A program that cannot be started counts as "does not work" and is not an error of its own, so
  // the caller has a single case to handle.
  EXPECT_FALSE(video::hardware_encoder_works(env(), root() / "missing", "h264_nvenc"));
  // No NVIDIA driver here: Debian's ffmpeg refuses the encoder.
  EXPECT_FALSE(video::hardware_encoder_works(env(), kRealFfmpeg, "h264_nvenc"));
}

}  // namespace
