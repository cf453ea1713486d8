// The audio services on real files in a temporary home: the encoder table,
// the quality and input checks, the output folder, work names, publishing and
// the failure wording.
#include "native_runtime/media/audio/audio_services.h"

#include <unistd.h>

#include <regex>

#include "native_runtime/media/media_test_support.h"
#include "os/env.h"

namespace {

using namespace media_test;
namespace audio = native_runtime::media::audio;

// Calls the audio services one by one, without running ffmpeg, and compares their values, error
// codes and files. The encoder table, quality and wording checks work on plain text, while the
// AudioInputs tests need a home with real files, links and folders. The last test follows the
// order a conversion needs: reserve a work file, write to it, then publish it under a free name.
struct EncodingCase {
  std::string target;
  // Matched exactly by the table: "High" is not "high".
  std::string quality;
  std::string encoder;
  std::vector<std::string> options;
  // Includes the dot, as the publishing step expects it.
  std::string extension;
};

TEST(AudioCodecArgs, Table) {
  // A quality the table does not know gets the middle setting, so FLAC with "High" uses level 5
  // and "high" uses 8. An unknown or empty target becomes MP3 at quality 4 whatever quality was
  // asked for. The -q:a scales run in opposite directions: lower is better for MP3, higher for
  // Vorbis.
  const EncodingCase cases[] = {
      {"MP3", "low", "libmp3lame", {"-q:a", "6"}, ".mp3"},
      {"MP3", "medium", "libmp3lame", {"-q:a", "4"}, ".mp3"},
      {"MP3", "high", "libmp3lame", {"-q:a", "2"}, ".mp3"},
      {"AAC", "low", "aac", {"-b:a", "128k", "-movflags", "+faststart"}, ".m4a"},
      {"AAC", "high", "aac", {"-b:a", "256k", "-movflags", "+faststart"}, ".m4a"},
      {"OGG", "low", "libvorbis", {"-q:a", "3"}, ".ogg"},
      {"OGG", "high", "libvorbis", {"-q:a", "7"}, ".ogg"},
      {"FLAC", "low", "flac", {"-compression_level", "2"}, ".flac"},
      {"FLAC", "High", "flac", {"-compression_level", "5"}, ".flac"},
      {"FLAC", "high", "flac", {"-compression_level", "8"}, ".flac"},
      {"WAV", "low", "pcm_s16le", {}, ".wav"},
      {"ALAC", "low", "alac", {"-movflags", "+faststart"}, ".m4a"},
      {"ALAC", "high", "alac", {"-movflags", "+faststart"}, ".m4a"},
      {"flac", "low", "flac", {"-compression_level", "2"}, ".flac"},
      {"M4A", "high", "libmp3lame", {"-q:a", "4"}, ".mp3"},
      {"", "low", "libmp3lame", {"-q:a", "4"}, ".mp3"},
  };
  for (const auto& c : cases) {
    const audio::AudioEncoding encoding = audio::audio_codec_args(c.target, c.quality);
    EXPECT_EQ(encoding.encoder, c.encoder) << c.target << " " << c.quality;
    EXPECT_EQ(encoding.options, c.options) << c.target << " " << c.quality;
    EXPECT_EQ(encoding.extension, c.extension) << c.target << " " << c.quality;
  }
}

TEST(AudioQuality, ParsedOrRefused) {
  // Only an absent quality means medium; an empty text is refused below.
  EXPECT_EQ(audio::parse_audio_quality(std::nullopt).value(), "medium");
  // Trimmed and put in lower case, the exact form that audio_codec_args compares with.
  EXPECT_EQ(audio::parse_audio_quality(" HIGH ").value(), "high");
  EXPECT_EQ(audio::parse_audio_quality("low").value(), "low");
  EXPECT_EQ(audio::parse_audio_quality("best").error(), "audio-convert:invalid-quality");
  EXPECT_EQ(audio::parse_audio_quality("").error(), "audio-convert:invalid-quality");
}

TEST(AudioStemAndMessage, Cases) {
  std::string long_name(200, 'n');
  // Characters such as ":" and "?" become "_", and a blank or missing name becomes "audio".
  // "/a/.wav" keeps ".wav", because a leading dot starts a name and not an extension. A
  // 200-character name is cut to 96.
  const struct {
    std::string path;
    std::string stem;
  } stems[] = {
      {"/a/a:b?.wav", "a_b_"}, {"/a/ .wav", "audio"}, {"/a/.wav", ".wav"}, {"/a/" + long_name + ".wav", long_name.substr(0, 96)},
      {"/a/", "audio"},
  };
  for (const auto& c : stems) EXPECT_EQ(audio::audio_output_stem(c.path), c.stem) << c.path;

  // The message is the last line that is not blank, as ffmpeg tends to state the cause at the end.
  EXPECT_EQ(audio::audio_convert_failure_message("x\n\n  \r\n"), "x");
  EXPECT_EQ(audio::audio_convert_failure_message("a\nb\n\n  "), "b");
  EXPECT_EQ(audio::audio_convert_failure_message(""), "FFmpeg could not convert this audio file.");
  EXPECT_EQ(audio::audio_convert_failure_message("\n \n"), "FFmpeg could not convert this audio file.");
  // Blanks are trimmed before the cut to 480 characters, so the two leading ones take up no room.
  EXPECT_EQ(audio::audio_convert_failure_message("  " + std::string(600, 'e') + "  \n"), std::string(480, 'e'));
  EXPECT_EQ(audio::audio_convert_output_path_error("Path outside allowed directories"), "audio-convert:output-path");
}

class AudioInputs : public MediaHome {};

TEST_F(AudioInputs, ListChecks) {
  const fs::path d = root() / "songs";
  fs::create_directories(d / "d");
  // A folder with an accepted extension, so only the file type can be the reason to refuse it.
  fs::create_directories(d / "folder.wav");
  // Three bytes that are no real audio: the checks go by extension, in either case, and do not
  // decode the contents.
  test_support::write_text(d / "song.MP3", "id3");
  test_support::write_text(d / "song.wav", "riff");
  test_support::write_text(d / "clip.mp4", "video");
  test_support::write_text(d / "empty.wav", "");
  fs::create_symlink(d / "song.wav", d / "link.wav");
  // Exactly 10 GiB, 10 x 1024^3 bytes, is still accepted and one byte more is not. Sparse files
  // have this length without filling the disk.
  make_sparse(d / "big.flac", 10'737'418'240);
  make_sparse(d / "huge.flac", 10'737'418'241);

  // These paths are both missing and equal, so getting the count error shows that the number of
  // files is checked before any path.
  std::vector<std::string> many(101, (root() / "none" / "x.wav").string());
  EXPECT_EQ(audio::validate_audio_inputs(env(), many).error(), "audio-convert:too-many-files");
  EXPECT_EQ(audio::validate_audio_inputs(env(), {}).error(), "audio-convert:missing-input");

  // The folder "d" has to exist for "d/.." to resolve; the result holds the plain path and keeps
  // the order sent.
  auto accepted = audio::validate_audio_inputs(env(), {(d / "song.MP3").string(), (d / "d" / ".." / "song.wav").string(),
                                                       (d / "big.flac").string()});
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(*accepted, (std::vector<fs::path>{d / "song.MP3", d / "song.wav", d / "big.flac"}));

  // The link points to a good file and is still refused. The path with a NUL at its end would read
  // as song.wav in a C call, so it must be caught as text. Duplicates are found after resolving
  // "..", and one bad file refuses the whole list.
  const struct {
    std::vector<std::string> paths;
    std::string error;
  } refused[] = {
      {{(d / "clip.mp4").string()}, "audio-convert:invalid-input"},
      {{(d / "empty.wav").string()}, "audio-convert:invalid-input"},
      {{(d / "link.wav").string()}, "audio-convert:invalid-input"},
      {{(d / "folder.wav").string()}, "audio-convert:invalid-input"},
      {{(d / "missing.wav").string()}, "audio-convert:invalid-input"},
      {{(d / "song.wav").string() + std::string(1, '\0')}, "audio-convert:invalid-input"},
      {{(d / "huge.flac").string()}, "audio-convert:input-too-large"},
      {{(d / "song.wav").string(), (d / "d" / ".." / "song.wav").string()}, "audio-convert:duplicate-input"},
      {{(d / "song.wav").string(), (d / "clip.mp4").string()}, "audio-convert:invalid-input"},
  };
  for (const auto& c : refused) EXPECT_EQ(audio::validate_audio_inputs(env(), c.paths).error(), c.error) << c.paths[0];
}

TEST_F(AudioInputs, OutputFolderKeepsTheTextAsSent) {
  fs::create_directory_symlink(documents(), root() / "docs-link");
  // Goes through a link, ends in a slash and names two levels that do not exist yet, so the text
  // sent and the real folder differ.
  const std::string sent = (root() / "docs-link" / "music" / "new").string() + "/";
  auto folder = audio::prepare_audio_output_dir(env(), sent);
  ASSERT_TRUE(folder) << folder.error();
  // Kept byte for byte, since published paths are built on it; the file work uses the canonical
  // folder.
  EXPECT_EQ(folder->as_sent, sent);
  EXPECT_EQ(folder->canonical, documents() / "music" / "new");
  EXPECT_TRUE(fs::is_directory(documents() / "music" / "new"));

  EXPECT_EQ(audio::prepare_audio_output_dir(env(), "  ").error(), "audio-convert:output-path");
  EXPECT_EQ(audio::prepare_audio_output_dir(env(), (home().outside() / "x").string()).error(),
            "audio-convert:output-path");
  test_support::write_text(documents() / "file.txt", "x");
  EXPECT_EQ(audio::prepare_audio_output_dir(env(), (documents() / "file.txt").string()).error(),
            "audio-convert:output-path");
}

TEST_F(AudioInputs, WorkNamesAndPublishing) {
  const fs::path out = documents() / "out";
  fs::create_directories(out);
  auto first = audio::audio_output_candidate_path(env(), out, ".mp3");
  ASSERT_TRUE(first) << first.error();
  const std::regex form("\\.plovarix-audio-" + std::to_string(::getpid()) + "-([0-9]+)\\.mp3");
  std::smatch match;
  const std::string first_name = first->path.filename().string();
  ASSERT_TRUE(std::regex_match(first_name, match, form)) << first_name;
  // Read from the name, because the number the counter has reached is not known beforehand.
  const unsigned long long n = std::stoull(match[1]);
  // The call creates the file to reserve its name; symlink_status does not follow links, so a link
  // would fail here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(first->path)));

  // A planted link under the next name is passed over, never followed.
  test_support::write_text(root() / "target.txt", "keep");
  const std::string planted = ".plovarix-audio-" + std::to_string(::getpid()) + "-" + std::to_string(n + 1) + ".mp3";
  fs::create_symlink(root() / "target.txt", out / planted);
  auto second = audio::audio_output_candidate_path(env(), out, ".mp3");
  ASSERT_TRUE(second);
  // The planted link holds n + 1, so the next free number is n + 2.
  EXPECT_EQ(second->path.filename().string(),
            ".plovarix-audio-" + std::to_string(::getpid()) + "-" + std::to_string(n + 2) + ".mp3");
  EXPECT_EQ(test_support::read_text(root() / "target.txt"), "keep");

  test_support::write_text(out / "song.mp3", "old");
  test_support::write_text(out / "song_1.mp3", "old 1");
  test_support::write_text(second->path, "new");
  // The two paths differ on purpose: the file must land in the second, while the returned path
  // starts with the first.
  const audio::AudioOutputDir folder{"sent/dir", out};
  auto published = audio::resolve_audio_output_path(*second, folder, "song", ".mp3");
  ASSERT_TRUE(published) << published.error();
  // song.mp3 and song_1.mp3 are taken, so the first free name is song_2.mp3; neither may be
  // overwritten.
  EXPECT_EQ(*published, "sent/dir/song_2.mp3");
  EXPECT_EQ(test_support::read_text(out / "song_2.mp3"), "new");
  EXPECT_EQ(test_support::read_text(out / "song.mp3"), "old");
  // Publishing must leave no work file behind.
  EXPECT_FALSE(fs::exists(second->path));

  // The code, and that the folder is gone.
  EXPECT_EQ(audio::audio_output_candidate_path(env(), documents() / "missing", ".mp3").error(),
            "audio-convert:output-path:folder-missing");
}

}  // namespace
