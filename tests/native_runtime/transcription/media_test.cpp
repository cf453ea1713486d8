// Media files transcribed end to end: the real ffmpeg (through a wrapper
// that records its arguments), the real whisper-cli on the header-only
// model where the tool's own behaviour matters, and the stand-in where the
// test chooses what whisper-cli writes and says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "payload/write.h"
#include "support/eventually.h"
#include "support/fault_env.h"
#include "support/hostile_media.h"
#include "transcription_fixtures.h"

namespace transcription_test {
namespace {

namespace media = native_runtime::transcription::media;
using payload::Json;

// The smallest JSON output a run accepts. It is already compact, so simplifying leaves it byte for
// byte the same.
constexpr const char* kEmptyJson = R"({"transcription":[]})";

// A folder that does not exist counts as empty, since a run refused early may never have created
// it. A default-constructed directory_iterator is the end iterator, so equality means there are no
// entries.
bool folder_is_empty(const fs::path& folder) {
  return !fs::exists(folder) || fs::directory_iterator(folder) == fs::directory_iterator();
}

// Parses the text and writes it again in the payload form. A published file that equals its own
// result is therefore already compact with sorted keys.
std::string compact_sorted(const std::string& text) {
  std::string out;
  payload::write_value(out, Json::parse(text));
  return out;
}

TEST_F(TranscriptionHome, TheRealEngineTranscribesAVideoIntoThreePublishedFiles) {
  const fs::path input = home_.documents() / "talk.mp4";
  fs::copy_file(media_files().talk, input);
  auto result = transcribe(input, " ZH-CN ", true);
  ASSERT_TRUE(result) << result.error();

  // The folder is noted while the run is going on, because it is removed before transcribe
  // returns.
  const fs::path work = work_seen_;
  EXPECT_EQ(work.parent_path(), work_root());
  // Order is part of the check: ffmpeg applies options to the next file named, so the two
  // whitelists must stand before -i to bind the input, while the mapping and the 16000 Hz mono PCM
  // settings after it shape the WAV output.
  EXPECT_EQ(ffmpeg_argv(), (std::vector<std::string>{"-hide_banner",
                                                     "-nostdin",
                                                     "-y",
                                                     "-protocol_whitelist",
                                                     "file",
                                                     "-format_whitelist",
                                                     "mov,matroska,avi,asf,flv,mpegts,mp3,aac,wav,ogg,flac",
                                                     "-i",
                                                     input.string(),
                                                     "-map",
                                                     "0:a:0",
                                                     "-vn",
                                                     "-ac",
                                                     "1",
                                                     "-ar",
                                                     "16000",
                                                     "-c:a",
                                                     "pcm_s16le",
                                                     "-f",
                                                     "wav",
                                                     (work / "input.wav").string()}));
  // The whole list is compared, so an extra, missing or reordered event fails the test as well.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(transcription-progress {"phase":"preparing","progress":5})",
                          R"(transcription-progress {"phase":"transcribing","progress":15})",
                          R"(transcription-progress {"phase":"publishing","progress":95})",
                          R"(transcription-progress {"phase":"complete","progress":100})",
                      }));
  EXPECT_EQ(payload::to_json(*result),
            R"({"model_id":"base","raw_json_path":")" + (out() / "talk_transcript.json").string() +
                R"(","raw_srt_path":")" + (out() / "talk_transcript.srt").string() + R"(","raw_txt_path":")" +
                (out() / "talk_transcript.txt").string() + R"("})");
  const std::string json = test_support::read_text(out() / "talk_transcript.json");
  EXPECT_EQ(json, compact_sorted(json));
  EXPECT_EQ(Json::parse(json)["params"]["language"], "zh");
  // The header-only model yields no segments, so the list is empty although the real tool ran to
  // its end.
  EXPECT_TRUE(Json::parse(json)["transcription"].empty());
  EXPECT_TRUE(fs::exists(out() / "talk_transcript.srt"));
  EXPECT_TRUE(fs::exists(out() / "talk_transcript.txt"));
  EXPECT_TRUE(folder_is_empty(work_root()));
}

TEST_F(TranscriptionHome, WhisperCliGetsTheModelLinkedIntoTheWorkFolder) {
  configure_fake({{"json", kEmptyJson}, {"srt", ""}, {"txt", ""}});
  auto result = transcribe(media_files().speech, "Chinese");
  ASSERT_TRUE(result) << result.error();
  const fs::path work = work_seen_;
  // The name starts with a dot and carries the process id; what follows the last dash is left open
  // here.
  EXPECT_TRUE(work.filename().string().starts_with(".plovarix-transcription-" + std::to_string(::getpid()) + "-"));
  const Json record = fake_record();
  EXPECT_EQ(record["argv"], Json::array({"-m", (work / "model.bin").string(), "-f", (work / "input.wav").string(),
                                         "-l", "zh", "-otxt", "-osrt", "-oj", "-ojf", "-np", "-of",
                                         (work / "transcript").string()}));
  struct ::stat model {};
  ASSERT_EQ(::stat((models_dir() / "ggml-base.bin").c_str(), &model), 0);
  // The same inode means that model.bin was a hard link to the installed model and not a copy of
  // it.
  EXPECT_EQ(record["model_inode"], model.st_ino);
  // A count of 1 shows that the second name was removed again and the installed model kept its
  // own.
  EXPECT_EQ(model.st_nlink, 1u) << "the staged link is gone with the work folder";
  EXPECT_TRUE(fs::exists(out() / "speech_transcript.json"));
}

TEST_F(TranscriptionHome, LanguagesAreMappedBeforeWhisperCliSeesThem) {
  for (const auto& [given, mapped] : {std::pair{"English", "en"}, {"auto", "auto"}, {" en-US", "en"}, {"zh", "zh"}}) {
    configure_fake({{"json", kEmptyJson}, {"srt", ""}, {"txt", ""}});
    ASSERT_TRUE(transcribe(media_files().speech, given)) << given;
    const Json argv = fake_record()["argv"];
    // The recorded arguments leave out the program name: "-m" is 0, the model 1, "-f" 2, the audio
    // 3, "-l" 4, and so the language is 5.
    EXPECT_EQ(argv[5], mapped) << given;
  }
  EXPECT_EQ(transcribe(media_files().speech, "fr").error(), "transcription:invalid-language");
  // The input and the output folder are judged first.
  EXPECT_EQ(transcribe(home_.outside() / "missing.wav", "fr").error(), "transcription:input-not-found");
  // Called directly to pass a blank output folder. The language is wrong too, so the error shows
  // that the folder is judged before it.
  EXPECT_EQ(native_runtime::transcription::media::run_media_transcription(host(false), media_files().speech.string(),
                                                                         "   ", "fr")
                .error(),
            "transcription:invalid-output");
}

TEST_F(TranscriptionHome, TraditionalChineseBecomesSimplifiedInAllThreeFiles) {
  // The input mixes cases on purpose: spaced layout, keys out of order ("to" before "from"), and a
  // "text" that is a number. Only the string is converted; the 7 stays a 7.
  configure_fake({{"json", "{\n  \"transcription\": [ {\"text\": \"說話\", \"offsets\": {\"to\": 10, \"from\": 0}} ],\n"
                           "  \"model\": {\"text\": 7}\n}"},
                  {"srt", "1\n00:00:00,000 --> 00:00:01,000\n說話\n"},
                  {"txt", "說話\n"}});
  auto result = transcribe(media_files().speech, "zh");
  ASSERT_TRUE(result) << result.error();
  // Both the conversion and the rewriting show here: "model" now comes before "transcription", and
  // "from" before "to".
  EXPECT_EQ(test_support::read_text(result->raw_json_path),
            R"({"model":{"text":7},"transcription":[{"offsets":{"from":0,"to":10},"text":"说话"}]})");
  EXPECT_EQ(test_support::read_text(result->raw_srt_path), "1\n00:00:00,000 --> 00:00:01,000\n说话\n");
  EXPECT_EQ(test_support::read_text(result->raw_txt_path), "说话\n");
}

TEST_F(TranscriptionHome, UnreadableOrInvalidOutputsEndTheRun) {
  configure_fake({{"json", "{not json"}, {"srt", ""}, {"txt", ""}});
  EXPECT_EQ(transcribe(media_files().speech).error(), "Invalid transcription JSON output");
  EXPECT_TRUE(folder_is_empty(work_root()));
  EXPECT_TRUE(folder_is_empty(out()));

  // The second half calls the simplifying step directly on a folder filled by hand, adding one
  // file at a time so that each call gets a little further.
  const fs::path work = home_.root() / "work";
  fs::create_directories(work);
  auto folder = env_->open_folder(work, {});
  ASSERT_TRUE(folder);
  // Only the JSON exists at this point, so the "No such file" below is about one of the two text
  // files.
  test_support::write_text(work / "transcript.json", kEmptyJson);
  EXPECT_EQ(media::simplify_transcript_outputs(**folder).error(),
            "Cannot read transcription output: No such file or directory (os error 2)");
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so the file can be read but not taken as
  // text.
  test_support::write_text(work / "transcript.srt", "\xff\xfe");
  EXPECT_EQ(media::simplify_transcript_outputs(**folder).error(),
            "Cannot read transcription output: stream did not contain valid UTF-8");
  test_support::write_text(work / "transcript.srt", "plain");
  // An empty text file is valid output; a recording without speech must not fail for it.
  test_support::write_text(work / "transcript.txt", "");
  ASSERT_TRUE(media::simplify_transcript_outputs(**folder));
  EXPECT_EQ(test_support::read_text(work / "transcript.json"), kEmptyJson) << "already in its compact form";
}

TEST_F(TranscriptionHome, TakenNamesLeadToTheNextNumberedTriple) {
  configure_fake({{"json", kEmptyJson}, {"srt", "new"}, {"txt", ""}});
  const fs::path input = home_.documents() / "talk.mp4";
  fs::copy_file(media_files().talk, input);
  fs::create_directories(out());
  // Only the .srt name is taken, yet all three files move on to "_1": the outputs of one run share
  // a number, so they can be recognised as belonging together.
  test_support::write_text(out() / "talk_transcript.srt", "old");
  auto result = transcribe(input);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->raw_json_path, (out() / "talk_transcript_1.json").string());
  EXPECT_EQ(result->raw_srt_path, (out() / "talk_transcript_1.srt").string());
  EXPECT_EQ(result->raw_txt_path, (out() / "talk_transcript_1.txt").string());
  EXPECT_EQ(test_support::read_text(out() / "talk_transcript.srt"), "old");
  // The free .json name must not be left behind by the attempt that met the taken .srt.
  EXPECT_FALSE(fs::exists(out() / "talk_transcript.json"));
  EXPECT_EQ(test_support::read_text(out() / "talk_transcript_1.srt"), "new");
  // Temporary names begin with ".plovarix", so none of them may remain next to the published
  // files.
  for (const auto& entry : fs::directory_iterator(out())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".plovarix")) << entry.path();
  }
}

TEST_F(TranscriptionHome, InputsAreCheckedBeforeAnythingRuns) {
  const fs::path dir = home_.documents();
  test_support::write_text(dir / "notes.txt", "x");
  test_support::write_text(dir / "noextension", "x");
  test_support::write_text(dir / "empty.wav", "");
  fs::create_directories(dir / "x.mp4");
  // Four different reasons give one error: an unsupported extension, no extension, a file of zero
  // bytes, and a folder with a media name.
  for (const auto& input : {dir / "notes.txt", dir / "noextension", dir / "empty.wav", dir / "x.mp4"}) {
    EXPECT_EQ(transcribe(input).error(), "transcription:invalid-input") << input;
  }
  EXPECT_EQ(transcribe(dir / "missing.wav").error(), "transcription:input-not-found");
  EXPECT_EQ(media::validate_transcription_input(*env_, "  ").error(), "transcription:invalid-input");
  // The length of 6 keeps the zero byte inside the string; built from the literal alone, it would
  // end after "a" and test something else.
  EXPECT_EQ(media::validate_transcription_input(*env_, std::string("a\0.wav", 6)).error(),
            "transcription:invalid-input");

  const fs::path big = dir / "big.wav";
  { std::ofstream(big, std::ios::binary); }
  // Growing the file by resizing sets its length without writing the content, so the limit can be
  // tested at its real size.
  fs::resize_file(big, media::kMaxInputBytes);
  // The capital letters check that the extension is compared without regard to case.
  test_support::write_text(dir / "song.MP3", "x");
  EXPECT_TRUE(media::validate_transcription_input(*env_, big.string()));
  EXPECT_TRUE(media::validate_transcription_input(*env_, (dir / "song.MP3").string()));
  // The limit itself was accepted above; one byte more is refused.
  fs::resize_file(big, media::kMaxInputBytes + 1);
  EXPECT_EQ(transcribe(big).error(), "transcription:invalid-input");
  // Neither an ffmpeg log nor an event exists, so every refusal above came before the run began.
  EXPECT_FALSE(fs::exists(ffmpeg_log_));
  EXPECT_TRUE(events().empty());
}

TEST_F(TranscriptionHome, OutputFoldersOutsideTheGateAreRefusedAndNewOnesMade) {
  configure_fake({{"json", kEmptyJson}, {"srt", ""}, {"txt", ""}});
  // The folder is created first, so the refusal is about where it lies and not about its absence.
  fs::create_directories(home_.outside() / "exists");
  EXPECT_EQ(media::run_media_transcription(host(false), media_files().speech.string(),
                                           (home_.outside() / "exists").string(), "en")
                .error(),
            "transcription:invalid-output");
  // Neither "a" nor "b" exists yet; the run has to make both levels.
  const fs::path fresh = home_.documents() / "a" / "b";
  auto result = media::run_media_transcription(host(false), media_files().speech.string(), fresh.string(), "en");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->raw_txt_path, (fresh / "speech_transcript.txt").string());
}

TEST_F(TranscriptionHome, AMissingModelIsReportedBeforeFfmpegOrAnyEvent) {
  // The settings still name the model here, only its file is gone. Below, the settings go too,
  // which gives the same error, while an unknown name gives its own.
  fs::remove(models_dir() / "ggml-base.bin");
  EXPECT_EQ(transcribe(media_files().speech).error(), "transcription:model-not-installed");
  fs::remove(home_.product_data() / "transcription-model.json");
  EXPECT_EQ(transcribe(media_files().speech).error(), "transcription:model-not-installed");
  test_support::write_text(home_.product_data() / "transcription-model.json", R"({"current_model":"large"})");
  EXPECT_EQ(transcribe(media_files().speech).error(), "Unknown transcription model");
  EXPECT_FALSE(fs::exists(ffmpeg_log_));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(folder_is_empty(work_root()));
}

TEST_F(TranscriptionHome, MissingProgramsAreReportedAsSuch) {
  no_ffmpeg_ = true;
  EXPECT_EQ(transcribe(media_files().speech).error(), "transcription:ffmpeg-unavailable");
  no_ffmpeg_ = false;
  // Only this copy of the host loses its development root, which leaves the run without a
  // whisper-cli to find.
  auto none = host(false);
  none.engine.development_root.clear();
  EXPECT_EQ(media::run_media_transcription(none, media_files().speech.string(), out().string(), "en").error(),
            "transcription:engine-unavailable");
  EXPECT_TRUE(events().empty());
}

TEST_F(TranscriptionHome, AVideoWithoutSoundHasNoAudioStream) {
  EXPECT_EQ(transcribe(media_files().silent_video).error(), "transcription:no-audio-stream");
  // A recorded work folder shows that the run got as far as ffmpeg; the next line shows that the
  // failure cleaned it up.
  EXPECT_FALSE(work_seen_.empty());
  EXPECT_FALSE(fs::exists(work_seen_));
  EXPECT_TRUE(folder_is_empty(work_root()));
  // Only the first event went out: the run ended before it reached transcribing.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(TranscriptionHome, APlaylistUnderAMediaNameIsRefusedAndItsSegmentNeverOpened) {
  const fs::path segment = home_.outside() / "other.ts";
  test_support::make_playlist_segment(segment);
  // Set up after the segment is written, so that creating the file does not count as opening it.
  test_support::OpenWatch watch(segment);
  for (const char* name : {"clip.mp4", "clip.mkv", "clip.avi", "clip.mp3", "clip.wav"}) {
    const fs::path input = home_.documents() / name;
    test_support::write_playlist(input, segment);
    EXPECT_EQ(transcribe(input).error(), "transcription:invalid-input") << name;
    // The error alone would not prove this: a run could open the segment first and refuse the
    // input afterwards.
    EXPECT_FALSE(watch.opened()) << name;
    EXPECT_TRUE(folder_is_empty(work_root())) << name;
  }
  EXPECT_TRUE(folder_is_empty(out()));
}

// The counterpart of the playlist test: the format whitelist must still let real media of these
// kinds through.
TEST_F(TranscriptionHome, RealFilesOfEachKindAreStillRead) {
  configure_fake({{"json", kEmptyJson}, {"srt", ""}, {"txt", ""}});
  for (const char* name : {"v.mp4", "v.mkv", "v.avi"}) test_support::make_real_video(home_.documents() / name);
  for (const char* name : {"a.mp3", "a.wav", "a.flac"}) test_support::make_real_audio(home_.documents() / name);
  for (const char* name : {"v.mp4", "v.mkv", "v.avi", "a.mp3", "a.wav", "a.flac"}) {
    auto result = transcribe(home_.documents() / name);
    ASSERT_TRUE(result) << name << ": " << result.error();
    // The path is taken from the result because inputs share a stem: v.mp4, v.mkv and v.avi all
    // ask for "v_transcript", so later ones get a numbered name.
    EXPECT_TRUE(fs::exists(result->raw_txt_path)) << name;
  }
}

TEST_F(TranscriptionHome, WhisperCliFailuresAreToldFromItsStandardError) {
  const struct {
    Json config;
    const char* error;
  } cases[] = {
      {{{"stderr", "error: failed to load model\n"}, {"exit", 1}}, "transcription:model-load-failed"},
      {{{"stderr", "error: failed to initialize whisper context\n"}, {"exit", 3}}, "transcription:model-load-failed"},
      {{{"stderr", "Cannot open audio file\n"}, {"exit", 2}}, "transcription:audio-read-failed"},
      {{{"json", kEmptyJson}, {"txt", ""}}, "transcription:output-failed"},
      {{{"stderr", "boom"}, {"exit", 3}}, "transcription:engine-failed"},
      {{{"json", kEmptyJson}, {"srt", ""}, {"txt", ""}, {"stderr", "failed to load model"}, {"exit", 1}},
       "transcription:model-load-failed"},
  };
  for (const auto& c : cases) {
    configure_fake(c.config);
    EXPECT_EQ(transcribe(media_files().speech).error(), c.error) << c.config.dump();
    EXPECT_TRUE(folder_is_empty(work_root()));
  }
  EXPECT_TRUE(folder_is_empty(out()));
}

TEST_F(TranscriptionHome, TheRealEngineRefusesADamagedModel) {
  std::string garbage(4096, '\0');
  // The formula gives the same bytes on each run, for example 0 at index 0 and 7919 % 251 = 138 at
  // index 1, so a failure can be repeated.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  test_support::write_text(models_dir() / "ggml-base.bin", garbage);
  // The expected size is changed to that of the garbage and the catalogue rebuilt, so the file is
  // not turned away for its size and the damage is left for whisper-cli to find.
  packages_.whisper_base.bytes = garbage.size();
  catalogue_ = native_runtime::transcription::models::transcription_catalogue(packages_);
  EXPECT_EQ(transcribe(media_files().speech, "en", true).error(), "transcription:model-load-failed");
  EXPECT_TRUE(folder_is_empty(work_root()));
}

TEST_F(TranscriptionHome, CancelConvertEndsWhisperCliAtOnce) {
  configure_fake({{"json", kEmptyJson}, {"srt", ""}, {"txt", ""}, {"sleep", 60}});
  auto run = std::async(std::launch::async, [this] { return transcribe(media_files().speech); });
  // The record shows that the child is running; a cancellation sent before that would not test the
  // killing of whisper-cli.
  ASSERT_TRUE(test_support::eventually([this] { return fs::exists(fake_log_); }));
  const int pid = fake_record()["pid"].get<int>();
  const auto asked = std::chrono::steady_clock::now();
  native_runtime::core::conversion::kill_tracked_child_processes();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_EQ(run.get().error(), "transcription:cancelled");
  // Signal 0 sends nothing and only asks whether the process exists. A zombie would still answer,
  // so a failure here means the child was reaped as well as killed.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(folder_is_empty(out()));
  EXPECT_TRUE(folder_is_empty(work_root()));
  // Both the busy flag and the tracked pid are back to rest, so the next conversion can begin and
  // no later cancellation aims at a stale pid.
  EXPECT_FALSE(native_runtime::core::conversion::CONVERSION_BUSY.load());
  EXPECT_EQ(native_runtime::core::conversion::CONVERSION_CHILD_PID.load(), 0u);
}

TEST_F(TranscriptionHome, AnotherConversionHoldingTheGuardRefusesTheRun) {
  auto guard = native_runtime::core::conversion::begin_conversion();
  ASSERT_TRUE(guard);
  EXPECT_EQ(transcribe(media_files().speech).error(), "Another file conversion is already in progress");
  // The refused run must leave the flag set, since it belongs to the guard held here and not to
  // the run.
  EXPECT_TRUE(native_runtime::core::conversion::CONVERSION_BUSY.load());
  EXPECT_FALSE(fs::exists(ffmpeg_log_));
  // Giving up the guard is enough to make the same input go through.
  guard.reset();
  configure_fake({{"json", kEmptyJson}, {"srt", ""}, {"txt", ""}});
  EXPECT_TRUE(transcribe(media_files().speech));
}

TEST_F(TranscriptionHome, ALinkPlantedInTheWorkFolderLosesOnlyItself) {
  const fs::path precious = home_.outside() / "precious.txt";
  test_support::write_text(precious, "keep");
  fs::create_directories(home_.outside() / "folder");
  test_support::write_text(home_.outside() / "folder" / "inside.txt", "keep");
  // Runs with the work folder of the current run, so the links are in place when that folder is
  // cleaned up. It captures local paths by reference and must not be called after this test.
  plant_ = [&](const fs::path& work) {
    fs::create_symlink(precious, work / "planted");
    fs::create_directory_symlink(home_.outside() / "folder", work / "planted-folder");
  };
  // The failing exit sends the run through its error path, where the cleanup meets the planted
  // links.
  configure_fake({{"stderr", "boom"}, {"exit", 3}});
  EXPECT_EQ(transcribe(media_files().speech).error(), "transcription:engine-failed");
  // Removing the work folder must delete the links themselves without following them to the file
  // or into the folder.
  EXPECT_EQ(test_support::read_text(precious), "keep");
  EXPECT_EQ(test_support::read_text(home_.outside() / "folder" / "inside.txt"), "keep");
  EXPECT_TRUE(folder_is_empty(work_root()));
}

TEST_F(TranscriptionHome, WithoutHardLinksOutputsArriveWholeThroughAReservedCopy) {
  const fs::path work = home_.root() / "work";
  fs::create_directories(work);
  fs::create_directories(out());
  // The content is long enough to tell a whole copy from a partial one, and it is compared in full
  // below.
  test_support::write_text(work / "transcript.txt", std::string(20000, 'x'));
  test_support::FaultEnv faults(*env_);
  auto work_folder = faults.open_folder(work, {});
  auto out_folder = faults.open_folder(out(), {});
  ASSERT_TRUE(work_folder && out_folder);
  // The first name the publisher tries to create is already taken, so it has to choose another.
  // The two failing links after it rule out publishing by hard link and force the copy.
  faults.inject(test_support::FaultEnv::Op::Create, 1, test_support::FaultEnv::Fault::Taken);
  faults.inject(test_support::FaultEnv::Op::Link, 1, test_support::FaultEnv::Fault::NoLinks);
  faults.inject(test_support::FaultEnv::Op::Link, 2, test_support::FaultEnv::Fault::NoLinks);
  ASSERT_TRUE(media::publish_transcript_file(**work_folder, "transcript.txt", **out_folder, "a.txt"));
  EXPECT_EQ(test_support::read_text(out() / "a.txt"), std::string(20000, 'x'));
  // A count of 2 would mean that a.txt is a link to the source after all and the copy was never
  // tested.
  EXPECT_NE(fs::hard_link_count(work / "transcript.txt"), 2u);
  // The name someone else took stays theirs; the reserved one is gone.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(out())) left.push_back(entry.path().filename().string());
  // Sorting makes the positions certain: "." comes before "a", so the hidden name is at 0 and
  // a.txt at 1.
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1], "a.txt");
  EXPECT_TRUE(left[0].starts_with(".plovarix-transcription-publish-" + std::to_string(::getpid()) + "-")) << left[0];
  EXPECT_EQ(test_support::read_text(out() / left[0]), test_support::FaultEnv::kTakenContent);
  // An existing destination is never replaced.
  EXPECT_EQ(media::publish_transcript_file(**work_folder, "transcript.txt", **out_folder, "a.txt").error().code, EEXIST);
}

TEST(TranscriptionFailureCodes, FfmpegsMissingStreamsAreNamed) {
  // With both flags true there is no code, whatever the text says. The cases below set one or both
  // to false, and then the text decides.
  EXPECT_EQ(media::ffmpeg_failure_code(true, true, "anything"), std::nullopt);
  // The odd capitals check that the message is matched without regard to case.
  EXPECT_EQ(media::ffmpeg_failure_code(false, true, "Stream map '0:a:0' Matches No Streams."),
            "transcription:no-audio-stream");
  EXPECT_EQ(media::ffmpeg_failure_code(true, false, "x does not contain any stream"), "transcription:no-audio-stream");
  // The stray 0xff is not valid UTF-8; it must not keep the words before it from being recognised.
  EXPECT_EQ(media::ffmpeg_failure_code(false, false, "No audio stream\xff"), "transcription:no-audio-stream");
  EXPECT_EQ(media::ffmpeg_failure_code(false, true, "Invalid data found"), "transcription:prepare-failed");
  // A format refused by the whitelist is the input's fault, so it gets invalid-input and not the
  // general prepare-failed of the case above.
  EXPECT_EQ(
      media::ffmpeg_failure_code(false, false, "[hls @ 0x1] Format not on whitelist 'mov,mp3'\nx: Invalid argument"),
      "transcription:invalid-input");
  // Success outweighs the text: the same words name a model failure when the run failed, but mean
  // nothing here.
  EXPECT_EQ(media::whisper_failure_code(true, true, "failed to load model"), std::nullopt);
  EXPECT_EQ(media::whisper_failure_code(false, false, "MODEL FILE broken"), "transcription:model-load-failed");
  EXPECT_EQ(media::whisper_failure_code(false, false, "failed to read audio"), "transcription:audio-read-failed");
}

}  // namespace
}  // namespace transcription_test
