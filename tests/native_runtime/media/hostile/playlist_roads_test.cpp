// Every command that runs ffmpeg on a user's video or audio file, fed a
// playlist named like a media file whose segment is another local video:
// each answers its own input error, and nothing opens the segment. The same
// commands on small real files of each kind they take still work.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "event_recorder.h"
#include "media_test_support.h"
#include "native_runtime/core/custom_background/background_import.h"
#include "native_runtime/media/audio/audio_extract.h"
#include "native_runtime/media/audio_clip/audio_clip.h"
#include "native_runtime/media/audio_convert/audio_convert.h"
#include "native_runtime/media/frames/video_frame.h"
#include "native_runtime/media/frames/video_gif.h"
#include "native_runtime/media/preview_engine.h"
#include "native_runtime/media/video_convert/video_batch.h"
#include "native_runtime/media/video_preview.h"
#include "native_runtime/media/video_probe.h"
#include "support/hostile_media.h"

namespace {

using namespace media_test;
namespace media = native_runtime::media;
namespace frames = native_runtime::media::frames;
namespace audio = native_runtime::media::audio;
namespace video = native_runtime::media::video_convert;
namespace background = native_runtime::core::custom_background;

// Feeds media commands playlists that bear media file names, then real files of the same kinds.
// The playlists point at a segment outside the documents folder, and a watch on that segment tells
// whether a command made anything open it. The watch is asked after each command, so a failure
// names the command at fault. The second test keeps the first honest: a command that refused every
// input would pass one and fail the other.
class PlaylistRoads : public MediaHome {
 protected:
  void SetUp() override {
    use_real_ffmpeg();
    test_support::make_playlist_segment(segment_);
    for (const char* name : {"clip.mp4", "clip.mkv", "clip.avi", "clip.mp3", "clip.wav"}) {
      test_support::write_playlist(documents() / name, segment_);
    }
    // Set last, because the segment must exist before it can be watched and the set-up's own use
    // of it must not count as an opening.
    watch_.emplace(segment_);
  }

  std::string playlist(std::string_view name) const { return (documents() / std::string(name)).string(); }
  std::string out() const { return (documents() / "out").string(); }
  // Every road ends with nothing opened the segment; asked after each one.
  void expect_segment_untouched(std::string_view road) {
    EXPECT_FALSE(watch_->opened()) << road << " opened the playlist's segment";
  }
  // The app data folder lies inside the temporary home, and the second callback accepts what it is
  // given and drops it. The first callback captures this, so the host must not outlive the
  // fixture.
  background::BackgroundHost background_host() const {
    return {[this]() -> base::Result<fs::path> { return root() / "app-data"; },
            [](std::string_view, std::string_view) -> base::Status { return base::ok(); }};
  }

  base::Runtime& runtime() { return base::Runtime::global(); }

  // Initialised from root(), which is ready by then because the base class is constructed first.
  fs::path segment_ = root() / "elsewhere" / "other.ts";
  // Empty until SetUp fills it; expect_segment_untouched dereferences it without a check.
  std::optional<test_support::OpenWatch> watch_;
  EventRecorder events_;
  media::PreviewJobRegistry previews_;
};

// Turns a success into a text that matches no expected error, so a command that wrongly accepts
// its input fails the comparison and error() is not read on a success.
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("<succeeded>") : result.error();
}

TEST_F(PlaylistRoads, EveryCommandRefusesItWithItsInputError) {
  const auto emit = events_.emitter();
  // The code belongs to the input check and not to the command, so the frame, probe, preview and
  // GIF commands all answer with an audio-extract code.
  EXPECT_EQ(error_of(frames::extract_video_frame(runtime(), env(), locator(), emit,
                                                 {playlist("clip.mp4"), out(), 500, "png"})),
            "audio-extract:invalid-input");
  expect_segment_untouched("extract_video_frame");

  EXPECT_EQ(error_of(media::probe_video(env(), locator(), playlist("clip.mkv"))), "audio-extract:invalid-input");
  expect_segment_untouched("probe_video");

  EXPECT_EQ(error_of(audio::extract_audio(runtime(), env(), locator(), emit, {playlist("clip.avi"), out(), "MP3", {}})),
            "audio-extract:invalid-input");
  expect_segment_untouched("extract_audio");

  // A batch succeeds as a whole even when its files fail: each bad file becomes an entry in
  // errors, made of its name and code. The result is therefore asserted before its counts are
  // read.
  auto videos = video::convert_video_batch(runtime(), env(), locator(), emit, {{playlist("clip.mp4")}, out(), "mp4"});
  ASSERT_TRUE(videos) << videos.error();
  EXPECT_EQ(videos->success_count, 0u);
  EXPECT_EQ(videos->errors, std::vector<std::string>{"clip.mp4: video-convert:invalid-input"});
  expect_segment_untouched("convert_video_batch");

  // Two playlists in one batch show that the first failure doesn't stop the second file and that
  // errors follow the order of the inputs.
  auto songs = media::audio_convert::convert_audio_batch(
      runtime(), env(), locator(), emit, {{playlist("clip.mp3"), playlist("clip.wav")}, out(), "MP3", {}});
  ASSERT_TRUE(songs) << songs.error();
  EXPECT_EQ(songs->success_count, 0u);
  EXPECT_EQ(songs->errors, (std::vector<std::string>{"clip.mp3: audio-convert:invalid-input",
                                                     "clip.wav: audio-convert:invalid-input"}));
  expect_segment_untouched("convert_audio_batch");

  EXPECT_EQ(error_of(media::audio_clip::trim_audio(runtime(), env(), locator(), {playlist("clip.wav"), out(), 0, 0.5})),
            "audio-clip:invalid-input");
  expect_segment_untouched("trim_audio");

  // The preview commands take a job registry in place of a runtime, and no output folder or
  // emitter.
  EXPECT_EQ(
      error_of(media::render_video_preview_frame(previews_, env(), locator(), playlist("clip.mp4"), 500, std::nullopt)),
      "audio-extract:invalid-input");
  expect_segment_untouched("render_video_preview_frame");

  EXPECT_EQ(error_of(media::render_video_preview_clip(previews_, env(), locator(), playlist("clip.mkv"), 0, 500,
                                                      std::nullopt)),
            "audio-extract:invalid-input");
  expect_segment_untouched("render_video_preview_clip");

  // The import answers with a sentence of its own instead of a media code.
  EXPECT_EQ(error_of(background::import_custom_background(background_host(), env(), locator(), playlist("clip.mp4"),
                                                          std::nullopt)),
            "Unsupported background format");
  expect_segment_untouched("import_custom_background");

  EXPECT_EQ(error_of(frames::extract_video_gif(runtime(), env(), locator(), emit,
                                               {playlist("clip.mp4"), out(), 0, 800, {}, {}, {}})),
            "audio-extract:invalid-input");
  expect_segment_untouched("extract_video_gif");

  // Nothing was written but the folder the commands may have made.
  if (fs::exists(out())) {
    // The iterator lists names that start with a dot too, so a forgotten work file is reported as
    // well as a finished output.
    for (const auto& entry : fs::directory_iterator(out())) ADD_FAILURE() << "left " << entry.path();
  }
}

TEST_F(PlaylistRoads, RealFilesOfEachKindStillConvert) {
  const auto emit = events_.emitter();
  for (const char* name : {"real.mp4", "real.mkv", "real.avi"}) {
    const fs::path input = documents() / "real" / name;
    test_support::make_real_video(input);
    // Each input has an output folder of its own, named after the file, so out/real.mp4 is a
    // folder here. The commands have to make it themselves.
    const std::string folder = (documents() / "out" / name).string();
    EXPECT_TRUE(frames::extract_video_frame(runtime(), env(), locator(), emit, {input.string(), folder, 500, "jpg"}))
        << name;
    auto info = media::probe_video(env(), locator(), input.string());
    ASSERT_TRUE(info) << name << ": " << info.error();
    EXPECT_EQ(info->width, 320u) << name;
    // The audio extraction that follows needs this track.
    EXPECT_EQ(info->audio_tracks.size(), 1u) << name;
    auto extracted = audio::extract_audio(runtime(), env(), locator(), emit, {input.string(), folder, "WAV", {}});
    EXPECT_TRUE(extracted) << name << ": " << error_of(extracted);
    // The batch result only says that the batch ran; success_count says whether the file was
    // converted.
    auto batch = video::convert_video_batch(runtime(), env(), locator(), emit, {{input.string()}, folder, "mkv"});
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_EQ(batch->success_count, 1u) << name << ": " << (batch->errors.empty() ? "" : batch->errors[0]);
    auto preview = media::render_video_preview_frame(previews_, env(), locator(), input.string(), 500, std::nullopt);
    EXPECT_TRUE(preview) << name << ": " << error_of(preview);
    // Rate, width and quality are left unset, so this also runs the GIF defaults on each
    // container.
    auto gif =
        frames::extract_video_gif(runtime(), env(), locator(), emit, {input.string(), folder, 0, 800, {}, {}, {}});
    EXPECT_TRUE(gif) << name << ": " << error_of(gif);
  }
  // The playlist refused in the other test was named .mp4 as well, so the ending alone doesn't
  // decide what the import accepts.
  const fs::path mp4 = documents() / "real" / "real.mp4";
  auto imported = background::import_custom_background(background_host(), env(), locator(), mp4.string(), std::nullopt);
  EXPECT_TRUE(imported) << error_of(imported);

  for (const char* name : {"real.mp3", "real.wav", "real.flac"}) {
    const fs::path input = documents() / "real" / name;
    test_support::make_real_audio(input);
    const std::string folder = (documents() / "out" / name).string();
    // OGG is none of the three source kinds, so each file has to change format.
    auto converted = media::audio_convert::convert_audio_batch(runtime(), env(), locator(), emit,
                                                             {{input.string()}, folder, "OGG", {}});
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(converted->success_count, 1u) << name << ": " << (converted->errors.empty() ? "" : converted->errors[0]);
    // The outcome carries its own success flag and optional error, so a result that is present
    // doesn't yet mean that the trim worked. The stretch is in seconds, here from 0.5 to 1.5.
    auto trimmed = media::audio_clip::trim_audio(runtime(), env(), locator(), {input.string(), folder, 0.5, 1.5});
    ASSERT_TRUE(trimmed) << name << ": " << trimmed.error();
    EXPECT_TRUE(trimmed->success) << name << ": " << trimmed->error.value_or("");
  }
}

}  // namespace
