// The transcription commands through the command layer, as the page calls
// them: the probe's library entry over a temporary home with the generated
// model installed as the base model, and the probe program itself with its
// --package-settings file.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <thread>

#include "live_fixtures.h"
#include "native_runtime/transcription/live/engine/live_engine.h"
#include "payload/write.h"
#include "platform/dependency_download/model_packages.h"
#include "probe.h"
#include "support/eventually.h"
#include "transcription_fixtures.h"

namespace transcription_test {
namespace {

// Drives the probe in this process, one JSON line at a time, over a home where the small generated
// model sits under the base model's file name. A model counts as installed only at its catalogue
// size, so the probe is also told the generated file's size. The constructor body runs after the
// members are initialised, so the model is put in place once the probe already exists.
class TranscriptionProbe : public ::testing::Test {
 protected:
  TranscriptionProbe() {
    fs::create_directories(home_.product_data() / "models");
    fs::copy_file(kTestModel, home_.product_data() / "models" / "ggml-base.bin");
    fs::create_directories(home_.documents());
  }

  // Every line the call wrote: its events, then its answer.
  std::vector<std::string> call(const std::string& line) {
    // The stream keeps everything written since the fixture began, so its length before the call
    // marks where this call's own lines start. Two threads must not use this helper at once, as
    // each would pick up the other's lines.
    const std::size_t before = out_.str().size();
    probe_->handle_line(line);
    std::vector<std::string> lines;
    std::istringstream written(out_.str().substr(before));
    for (std::string text; std::getline(written, text);) lines.push_back(text);
    return lines;
  }

  // The order of these members matters. The probe's initialiser uses the home, the stream and the
  // model size, so they come first; being destroyed in reverse order, they also outlive the probe
  // that refers to them.
  test_support::TempHome home_{"transcription-probe"};
  std::ostringstream out_;
  std::uint64_t model_bytes_ = fs::file_size(kTestModel);
  std::unique_ptr<ipc_probe::Probe> probe_ = std::make_unique<ipc_probe::Probe>(
      out_, ipc_probe::ProbeOptions{nullptr, &home_.env(),
                                    [bytes = model_bytes_](app::services::ToolServicesOptions& services) {
                                      // Replaces only the size of the base row. Small and medium
                                      // keep their default sizes, which is why the list in the
                                      // first test still shows 487601967 and 1533763059.
                                      services.model_packages.whisper_base.bytes = bytes;
                                    },
                                    {}});
};

// Goes through the commands in the order a user would: engine check, selection, list,
// transcription, deletion. The deletion has to come last, because the transcription needs the
// model file.
TEST_F(TranscriptionProbe, AMediaFileIsTranscribedThroughTheCommands) {
  ASSERT_EQ(media_files().failure, "");
  EXPECT_EQ(call(R"({"command":"check_transcription_engine"})"), std::vector<std::string>{R"({"ok":true})"});
  EXPECT_EQ(call(R"({"command":"set_current_transcription_model","args":{"modelId":"base"}})"),
            std::vector<std::string>{R"({"ok":null})"});
  const std::string bytes = std::to_string(model_bytes_);
  EXPECT_EQ(call(R"({"command":"list_transcription_models"})"),
            std::vector<std::string>{
                R"({"ok":[{"id":"base","display_name":"Whisper Base","bytes":)" + bytes +
                R"(,"installed":true,"current":true,"downloadable":false},{"id":"small","display_name":"Whisper Small",)"
                R"("bytes":487601967,"installed":false,"current":false,"downloadable":false},{"id":"medium",)"
                R"("display_name":"Whisper Medium","bytes":1533763059,"installed":false,"current":false,)"
                R"("downloadable":false}]})"});

  const fs::path out = home_.documents() / "out";
  const payload::Json args = {{"inputPath", media_files().talk.string()}, {"outputDir", out.string()},
                              {"language", "en"}};
  // Four progress events and then the answer make five lines. The call returns once the answer is
  // written, so nothing has to be waited for.
  const auto lines = call(payload::Json{{"command", "transcribe_media"}, {"args", args}}.dump());
  ASSERT_EQ(lines.size(), 5u);
  int expected[] = {5, 15, 95, 100};
  for (int i = 0; i < 4; ++i) {
    const auto event = payload::Json::parse(lines[i]);
    EXPECT_EQ(event["event"], "transcription-progress");
    // The target key is present and null; these events are not addressed to a particular receiver.
    EXPECT_TRUE(event["target"].is_null());
    EXPECT_EQ(event["payload"]["progress"], expected[i]);
  }
  // The three files share the input's stem with "_transcript" added, so the input "talk" gives
  // talk_transcript.json, .srt and .txt in the requested folder.
  EXPECT_EQ(lines[4], R"({"ok":{"model_id":"base","raw_json_path":")" + (out / "talk_transcript.json").string() +
                          R"(","raw_srt_path":")" + (out / "talk_transcript.srt").string() +
                          R"(","raw_txt_path":")" + (out / "talk_transcript.txt").string() + R"("}})");
  // Parsing the file and writing it again with the program's own writer must give the same bytes.
  // Any extra whitespace or other number format in the published JSON would show up as a
  // difference.
  const std::string json = test_support::read_text(out / "talk_transcript.json");
  std::string compact;
  payload::write_value(compact, payload::Json::parse(json));
  EXPECT_EQ(json, compact);

  // A refused language gives a single line: the check comes before the first progress event.
  const auto refused = call(payload::Json{{"command", "transcribe_media"},
                                          {"args", {{"inputPath", media_files().talk.string()},
                                                    {"outputDir", out.string()},
                                                    {"language", "fr"}}}}
                                .dump());
  EXPECT_EQ(refused, std::vector<std::string>{R"({"error":"transcription:invalid-language"})"});
  // The model being deleted is also the current one, and that does not stop the deletion.
  EXPECT_EQ(call(R"({"command":"delete_transcription_model","args":{"modelId":"base"}})"),
            std::vector<std::string>{R"({"ok":null})"});
  EXPECT_FALSE(fs::exists(home_.product_data() / "models" / "ggml-base.bin"));
}

// The other tests call the probe as a library; this one starts the built program, so its reading
// of the command line, of the settings file and of standard input is covered as well.
TEST_F(TranscriptionProbe, TheProbeProgramTakesPackageSettingsFromAFile) {
  const fs::path settings = home_.root() / "packages.json";
  // Only the size is given. It has to match the copied model, or the selection below would be
  // refused as not installed.
  test_support::write_text(settings, R"({"whisper-base":{"bytes":)" + std::to_string(model_bytes_) + "}}");
  os::SpawnOptions options;
  options.program = fs::path(PLOVARIX_BINARY_DIR) / "ipc-probe";
  options.args = {"--package-settings", settings.string()};
  // Points the child process at the temporary home, where the fixture has put the model.
  options.env_set = home_.environment();
  options.stdout_mode = os::Stdio::Pipe;
  // Both commands are passed as standard input, one to a line, and the program answers them in
  // that order. The deadline keeps a hanging program from blocking the test run.
  auto run = os::run_with_deadline(std::move(options), std::chrono::seconds(60),
                                   "{\"command\":\"set_current_transcription_model\",\"args\":{\"modelId\":\"base\"}}\n"
                                   "{\"command\":\"list_transcription_models\"}\n");
  ASSERT_TRUE(run) << run.error();
  // The text up to the first line break is the answer to the selection; the list is looked for in
  // the whole output.
  EXPECT_EQ(run->stdout_bytes.substr(0, run->stdout_bytes.find('\n')), R"({"ok":null})");
  EXPECT_NE(run->stdout_bytes.find(R"("bytes":)" + std::to_string(model_bytes_) + R"(,"installed":true,"current":true)"),
            std::string::npos)
      << run->stdout_bytes;

  test_support::write_text(settings, R"({"whisper-large":{}})");
  // A new set of options is needed, since the first one was moved into its run.
  os::SpawnOptions bad;
  bad.program = fs::path(PLOVARIX_BINARY_DIR) / "ipc-probe";
  bad.args = {"--package-settings", settings.string()};
  bad.stderr_mode = os::Stdio::Pipe;
  auto refused = os::run_with_deadline(std::move(bad), std::chrono::seconds(60));
  ASSERT_TRUE(refused);
  // An unknown row stops the program with exit code 2 and names the row on standard error, rather
  // than being skipped.
  EXPECT_EQ(refused->status->code, 2);
  EXPECT_NE(refused->stderr_bytes.find("unknown row \"whisper-large\""), std::string::npos) << refused->stderr_bytes;
}

TEST_F(TranscriptionProbe, AMeetingRecordingIsTranscribedAsANamedJob) {
  ASSERT_EQ(media_files().failure, "");
  ASSERT_EQ(call(R"({"command":"set_current_transcription_model","args":{"modelId":"base"}})"),
            std::vector<std::string>{R"({"ok":null})"});
  // The underscore makes this job id invalid, and the cancel is refused instead of being
  // remembered.
  EXPECT_EQ(call(R"({"command":"cancel_meeting_transcription","args":{"jobId":"a_b"}})"),
            std::vector<std::string>{R"({"error":"meeting:invalid-job"})"});
  // No such job is running yet, and the cancel is still accepted. It is kept under the id, so that
  // a cancel which overtakes its own start is not lost.
  EXPECT_EQ(call(R"({"command":"cancel_meeting_transcription","args":{"jobId":"meeting-2024-01"}})"),
            std::vector<std::string>{R"({"ok":true})"});
  const fs::path out = home_.documents() / "out";
  auto meeting_line = [&](const std::string& job_id) {
    return payload::Json{{"command", "transcribe_meeting_media"},
                         {"args",
                          {{"inputPath", media_files().talk.string()},
                           {"outputDir", out.string()},
                           {"language", "en"},
                           {"jobId", job_id}}}}
        .dump();
  };
  // The job with the remembered cancel ends at once: its answer is the only line, no progress is
  // reported and the output folder is not even made.
  EXPECT_EQ(call(meeting_line("meeting-2024-01")), std::vector<std::string>{R"({"error":"transcription:cancelled"})"});
  EXPECT_FALSE(fs::exists(out));

  // A cancel belongs to one id. Another job with the same input and folder runs through to the
  // end.
  const auto lines = call(meeting_line("meeting-2024-02"));
  ASSERT_EQ(lines.size(), 5u);
  const std::pair<const char*, int> expected[] = {{"preparing", 5}, {"transcribing", 15}, {"publishing", 95},
                                                  {"complete", 100}};
  for (int i = 0; i < 4; ++i) {
    // Meeting events carry the job id and a named phase beside the same four figures that a plain
    // transcription reports, so a page can tell jobs apart.
    EXPECT_EQ(lines[i], R"({"event":"meeting-transcription-progress","target":null,"payload":{"jobId":"meeting-2024-02","phase":")" +
                            std::string(expected[i].first) + R"(","progress":)" + std::to_string(expected[i].second) +
                            "}}");
  }
  EXPECT_EQ(lines[4], R"({"ok":{"model_id":"base","raw_json_path":")" + (out / "talk_transcript.json").string() +
                          R"(","raw_srt_path":")" + (out / "talk_transcript.srt").string() +
                          R"(","raw_txt_path":")" + (out / "talk_transcript.txt").string() + R"("}})");
}

TEST_F(TranscriptionProbe, ACancelFromAnotherLineEndsARunningMeetingJob) {
  // The engine beside this executable is the stand-in, asleep in its run.
  const fs::path engine = home_.outside() / "bin" / "resources/whisper/Release";
  fs::create_directories(engine);
  fs::copy_file(kFakeWhisper, engine / "whisper-cli");
  const fs::path log = home_.root() / "fake-whisper.json";
  test_support::write_text(engine / "fake-config.json",
                           payload::Json{{"log", log.string()}, {"sleep", 30}, {"json", "{}"}, {"srt", ""}, {"txt", ""}}
                               .dump());
  const fs::path input = home_.documents() / "minute.wav";
  // Makes a minute of a 440 Hz tone as a real audio file, because the job prepares its input
  // before it starts the engine.
  ASSERT_EQ(test_support::run_real_ffmpeg({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=60", input.string()}),
            "");
  auto env = home_.env_with_executable(home_.outside() / "bin" / "plovarix-desktop");
  std::ostringstream out;
  ipc_probe::Probe probe(out, ipc_probe::ProbeOptions{nullptr, env.get(),
                                                      [bytes = model_bytes_](app::services::ToolServicesOptions& s) {
                                                        s.model_packages.whisper_base.bytes = bytes;
                                                      },
                                                      {}});
  probe.handle_line(R"({"command":"set_current_transcription_model","args":{"modelId":"base"}})");
  std::chrono::steady_clock::time_point ended;
  // The call does not return until the job has ended, so it needs a thread of its own; the cancel
  // then arrives on this thread as a separate line to the same probe.
  std::thread running([&] {
    probe.handle_line(payload::Json{{"command", "transcribe_meeting_media"},
                                    {"args",
                                     {{"inputPath", input.string()},
                                      {"outputDir", (home_.documents() / "out").string()},
                                      {"language", "auto"},
                                      {"jobId", "meeting-live-cancel"}}}}
                          .dump());
    ended = std::chrono::steady_clock::now();
  });
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(log); }));
  const auto asked = std::chrono::steady_clock::now();
  probe.handle_line(R"({"command":"cancel_meeting_transcription","args":{"jobId":"meeting-live-cancel"}})");
  // After the join, the end time and the stream can be read without a race, since the other thread
  // is finished with both.
  running.join();
  std::cout << "the job ended " << std::chrono::duration_cast<std::chrono::milliseconds>(ended - asked).count()
            << " ms after the cancel was asked\n";
  std::vector<std::string> lines;
  std::istringstream written(out.str());
  for (std::string text; std::getline(written, text);) lines.push_back(text);
  // The selection's answer comes first, then two progress events, the answer to the cancel, and
  // last the job's error. The cancel is therefore answered before the job has wound down, and no
  // publishing phase is reported.
  ASSERT_EQ(lines.size(), 5u) << out.str();
  EXPECT_EQ(lines[0], R"({"ok":null})");
  EXPECT_NE(lines[1].find(R"("phase":"preparing")"), std::string::npos);
  EXPECT_NE(lines[2].find(R"("phase":"transcribing")"), std::string::npos);
  EXPECT_EQ(lines[3], R"({"ok":true})");
  EXPECT_EQ(lines[4], R"({"error":"transcription:cancelled"})");
  // A process that has ended but was not waited for still has its folder in /proc. Its absence
  // shows that the engine was both stopped and reaped.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(payload::Json::parse(test_support::read_text(log))["pid"].get<int>())));
}

TEST_F(TranscriptionProbe, LiveRecognitionRunsOnTheBuildsLibraryInTheProcess) {
  const std::string pid = std::to_string(::getpid());
  ASSERT_EQ(call(R"({"command":"set_current_transcription_model","args":{"modelId":"base"}})"),
            std::vector<std::string>{R"({"ok":null})"});
  // The refused language must not use up a session number, so the next start, which is accepted,
  // is still number 1.
  EXPECT_EQ(call(R"({"command":"start_teleprompter_recognition","args":{"language":"zh-tw"}})"),
            std::vector<std::string>{R"({"error":"teleprompter:invalid-language"})"});
  EXPECT_EQ(call(R"({"command":"start_teleprompter_recognition","args":{"language":"zh"}})"),
            std::vector<std::string>{R"({"ok":"teleprompter-)" + pid + R"(-1"})"})
      << "a start refused before its checks passed takes no number";
  const std::string id = "teleprompter-" + pid + "-1";
  // Builds the line for one chunk of samples. The samples are passed as JSON, so the test can also
  // send values that do not fit a sample.
  auto chunk_line = [&](const std::string& command, const std::string& session, payload::Json samples) {
    return payload::Json{{"command", command}, {"args", {{"sessionId", session}, {"samples", samples}}}}.dump();
  };
  payload::Json silence = payload::Json::array();
  for (int i = 0; i < 8000; ++i) silence.push_back(0);
  payload::Json tone = payload::Json::array();
  // One second of a 440 Hz tone, taking 16000 samples to a second. The peak of 8000 stays well
  // within the range of a signed 16-bit sample.
  for (int i = 0; i < 16000; ++i) tone.push_back(static_cast<int>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0)));
  const std::vector<std::string> empty_transcript{R"({"ok":{"text":"","confidence":0.0,"model_id":"base"}})"};
  EXPECT_EQ(call(chunk_line("transcribe_teleprompter_audio", id, silence)), empty_transcript);
  EXPECT_EQ(call(chunk_line("transcribe_teleprompter_audio", id, tone)), empty_transcript);

  // Meeting sessions are counted apart from teleprompter sessions: this one is number 1 too,
  // although a teleprompter session has already taken that number.
  EXPECT_EQ(call(R"({"command":"start_meeting_recognition","args":{"language":"en"}})"),
            std::vector<std::string>{R"({"ok":"meeting-live-)" + pid + R"(-1"})"});
  EXPECT_EQ(call(chunk_line("transcribe_meeting_segment", "meeting-live-" + pid + "-1", silence)),
            std::vector<std::string>{R"({"ok":""})"});
  // Two teleprompter chunks have been transcribed by now, and the model was loaded once for both.
  EXPECT_EQ(native_runtime::transcription::live::teleprompter_engine_slot().loads(), 1u);

  payload::Json short_chunk = silence;
  // Leaves 7999 samples, one fewer than the chunk of silence accepted above, and the command
  // refuses it with its own error.
  short_chunk.erase(short_chunk.begin());
  EXPECT_EQ(call(chunk_line("transcribe_teleprompter_audio", id, short_chunk)),
            std::vector<std::string>{R"({"error":"teleprompter:invalid-audio"})"});
  // 40000 is above 32767, the largest signed 16-bit value, and 1.5 is not a whole number. One such
  // value among 8000 good ones is enough to fail the reading of the arguments, which gives the
  // "invalid args" message rather than the command's own invalid-audio error.
  for (const payload::Json& wrong : {payload::Json(40000), payload::Json(1.5)}) {
    payload::Json samples = silence;
    samples[3] = wrong;
    const auto refused = call(chunk_line("transcribe_teleprompter_audio", id, samples));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].starts_with(
        R"({"error":"invalid args `samples` for command `transcribe_teleprompter_audio`: )"))
        << refused[0];
  }
  // Stopping a session that does not exist succeeds quietly, so a page may stop twice or too late
  // without handling an error.
  EXPECT_EQ(call(R"({"command":"stop_teleprompter_recognition","args":{"sessionId":"teleprompter-0-9"}})"),
            std::vector<std::string>{R"({"ok":null})"});
  EXPECT_EQ(call(R"({"command":"stop_teleprompter_recognition","args":{"sessionId":")" + id + R"("}})"),
            std::vector<std::string>{R"({"ok":null})"});
  // A stopped session is gone for good: its id no longer takes audio, even with a chunk that was
  // accepted before.
  EXPECT_EQ(call(chunk_line("transcribe_teleprompter_audio", id, silence)),
            std::vector<std::string>{R"({"error":"teleprompter:session-not-found"})"});
  EXPECT_EQ(call(R"({"command":"stop_meeting_recognition","args":{"sessionId":"meeting-live-)" + pid + R"(-1"}})"),
            std::vector<std::string>{R"({"ok":null})"});
}

}  // namespace
}  // namespace transcription_test
