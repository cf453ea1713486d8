// The media commands' shared checks: input videos, output folders, work-file
// names and output stems, on real files in a temporary home.
#include "native_runtime/media/media_inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include "media_test_support.h"
#include "os/env.h"
#include "support/manual_clock.h"

namespace {

using namespace media_test;
namespace media = native_runtime::media;

// Checks the rules that media commands share: which input path is accepted, where an output folder
// may be made, how a work file is reserved and what stem an output name takes. The first three run
// on real files in the temporary home, through its env. The stem and error code tests need no
// fixture, since their answers depend on the arguments alone.
class MediaInputs : public MediaHome {};

TEST_F(MediaInputs, InputTable) {
  const fs::path videos = root() / "videos";
  // Makes a folder with a video's name: the ending is right, but it is not a regular file.
  fs::create_directories(videos / "x.mp4");
  test_support::write_text(videos / "Holiday.MP4", "video bytes");
  test_support::write_text(videos / "clip.mpeg", "video bytes");
  test_support::write_text(videos / "noext", "video bytes");
  test_support::write_text(videos / ".mp4", "video bytes");
  test_support::write_text(videos / "trailing.", "video bytes");
  test_support::write_text(videos / "e.mp4", "");
  fs::create_symlink(videos / "Holiday.MP4", videos / "l.mp4");
  // 10 * 1024^3 = 10,737,418,240 bytes is the largest size accepted, and one byte more is too
  // large. Sparse files have that length without filling the disk.
  make_sparse(videos / "big.mkv", 10'737'418'240);
  make_sparse(videos / "huge.mkv", 10'737'418'241);
  // A linked folder on the way is resolved, a linked file is not.
  fs::create_directory_symlink(videos, root() / "linked");

  const std::string invalid(media::kMediaInvalidInput);
  const struct {
    std::string path;
    std::string answer;
  } cases[] = {
      {(root() / "linked" / "Holiday.MP4").string(), (videos / "Holiday.MP4").string()},
      {(videos / "big.mkv").string(), (videos / "big.mkv").string()},
      {(videos / "huge.mkv").string(), std::string(media::kMediaInputTooLarge)},
      {(videos / "clip.mpeg").string(), invalid},
      {(videos / "noext").string(), invalid},
      {(videos / ".mp4").string(), invalid},
      {(videos / "trailing.").string(), invalid},
      {(videos / "x.mp4").string(), invalid},
      {(videos / "e.mp4").string(), invalid},
      {(videos / "l.mp4").string(), invalid},
      {(videos / "missing.mp4").string(), invalid},
      {(videos / "Holiday.MP4").string() + std::string(1, '\0'), invalid},
      {"", invalid},
  };
  // The path with a NUL byte added must be refused as a whole: a C call would stop at the NUL and
  // find the real Holiday.MP4.
  for (const auto& c : cases) {
    auto answer = media::validate_media_input(env(), c.path);
    // One string column serves both outcomes, the resolved path on success and the code on
    // failure.
    EXPECT_EQ(answer ? answer->string() : answer.error(), c.answer) << c.path;
  }
}

TEST_F(MediaInputs, OutputFolderIsMadeUnderAnAllowedRootOnly) {
  EXPECT_EQ(media::prepare_media_output_dir(env(), "   ").error(), media::kMediaOutputPath);
  EXPECT_EQ(media::prepare_media_output_dir(env(), "").error(), media::kMediaOutputPath);

  // Two levels are missing and both must be made. The request comes through a link, and the answer
  // is the real path under the documents folder.
  const fs::path wanted = documents() / "clips" / "today";
  ASSERT_FALSE(fs::exists(wanted.parent_path()));
  fs::create_directory_symlink(documents(), root() / "docs-link");
  auto made = media::prepare_media_output_dir(env(), (root() / "docs-link" / "clips" / "today").string());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, wanted);
  EXPECT_TRUE(fs::is_directory(wanted));

  const fs::path outside = home().outside() / "new" / "folder";
  EXPECT_EQ(media::prepare_media_output_dir(env(), outside.string()).error(), media::kMediaOutputPath);
  // The refusal has to come before anything is created, so not even the parent folder may exist.
  EXPECT_FALSE(fs::exists(outside.parent_path()));

  // An existing file can't serve as the folder, even under an allowed root.
  test_support::write_text(documents() / "file.txt", "x");
  EXPECT_EQ(media::prepare_media_output_dir(env(), (documents() / "file.txt").string()).error(),
            media::kMediaOutputPath);
  EXPECT_EQ(media::prepare_media_output_dir(env(), (documents() / "a").string() + std::string(1, '\0')).error(),
            media::kMediaOutputPath);
}

TEST_F(MediaInputs, WorkFileIsMadeExclusivelyAndSkipsAPlantedLink) {
  // A work file's name holds the process id, the clock's nanoseconds and a counter. The manual
  // clock keeps the middle part fixed, so the test can expect exact names.
  test_support::ManualClock clock;
  auto options = home().env_options();
  options.clock = &clock;
  os::SystemEnv clocked(options);
  const std::string stamp = std::to_string(::getpid()) + "-" + std::to_string(clock.unix_time_nanos());

  const fs::path empty = documents() / "empty";
  fs::create_directories(empty);
  auto first = media::reserve_temp_output_path(clocked, empty, ".jpg");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, empty / (".plovarix-audio-extract-" + stamp + "-0.jpg"));
  // symlink_status doesn't follow links, so this proves that the name itself is a regular file. It
  // is left empty to hold the name.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*first)));
  EXPECT_EQ(fs::file_size(*first), 0u);

  const fs::path planted = documents() / "planted";
  fs::create_directories(planted);
  test_support::write_text(root() / "target.txt", "keep");
  // The link takes the name that would be tried first. Exclusive creation fails on an existing
  // name, links included, so the counter moves on to 1 and the link's target keeps its text.
  fs::create_symlink(root() / "target.txt", planted / (".plovarix-audio-extract-" + stamp + "-0.gif"));
  auto next = media::reserve_temp_output_path(clocked, planted, ".gif");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, planted / (".plovarix-audio-extract-" + stamp + "-1.gif"));
  EXPECT_TRUE(fs::is_symlink(planted / (".plovarix-audio-extract-" + stamp + "-0.gif")));
  EXPECT_EQ(test_support::read_text(root() / "target.txt"), "keep");

  const fs::path full = documents() / "full";
  fs::create_directories(full);
  // Takes every name from 0 to 99. The call gives up after these and doesn't go on to 100, which
  // would be free.
  for (int i = 0; i < 100; ++i) test_support::write_text(full / (".plovarix-audio-extract-" + stamp + "-" + std::to_string(i) + ".mp3"), "");
  EXPECT_EQ(media::reserve_temp_output_path(clocked, full, ".mp3").error(), media::kMediaOutputPath);
  // A missing folder keeps the code and says why, for the page.
  EXPECT_EQ(media::reserve_temp_output_path(clocked, documents() / "missing", ".mp3").error(),
            std::string(media::kMediaOutputPath) + ":folder-missing");
}

TEST(MediaOutputStem, CleanedAndCut) {
  std::string long_stem;
  // This character is two bytes in UTF-8, so the 192 bytes expected below are 96 whole characters
  // out of 200.
  for (int i = 0; i < 200; ++i) long_stem += "\xC3\xA9";  // é: characters, not bytes
  const struct {
    std::string path;
    std::string stem;
  } cases[] = {
      {"/v/a*b?.mp4", "a_b_"},
      {"/v/  .mp4", "video"},
      {"/v/name. .mp4", "name"},
      {"/v/" + long_stem + ".mp4", long_stem.substr(0, 192)},
      {"/v/\"q\"<r>|s:t\\u.mkv", "_q__r__s_t_u"},
      {"/v/ tab\tname .mkv", "tab\tname"},
      {"/v/archive.tar.gz", "archive.tar"},
      {"/v/.hidden", ".hidden"},
      {"/v/noext", "noext"},
      {"/v/...mp4", "video"},
      {"/v/", "video"},
      {"/v/\xFF\xFE.mp4", "video"},
  };
  // Characters such as * and ? become _, while spaces and dots are cut from the end and spaces
  // from the start. A leading dot stays, as in .hidden, and only the last extension goes. A stem
  // with nothing left, or one that is not valid UTF-8, becomes video.
  for (const auto& c : cases) EXPECT_EQ(media::media_output_stem(c.path), c.stem) << c.path;
}

TEST(MediaErrors, FixedCodes) {
  // The cause is dropped: a system error or a message ends as the one code for its side, input or
  // output.
  EXPECT_EQ(media::audio_extract_input_error(os::OsError{ENOENT}), "audio-extract:invalid-input");
  EXPECT_EQ(media::audio_extract_output_error(os::OsError{EACCES}), "audio-extract:output-path");
  EXPECT_EQ(media::audio_extract_output_error("Path outside allowed directories"), "audio-extract:output-path");
}

}  // namespace
