// Live sessions on the stub whisper pair: starting on the current model,
// chunks of audio, stops, and starts that overtake one another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "base/runtime.h"
#include "live_fixtures.h"
#include "native_runtime/transcription/live/sessions/live_sessions.h"
#include "native_runtime/transcription/models/catalogue.h"
#include "os/system_env.h"
#include "platform/dependency_download/model_packages.h"
#include "support/eventually.h"

namespace live_test {
namespace {

namespace live = native_runtime::transcription::live;
namespace models = native_runtime::transcription::models;
using payload::Json;

// The expected session ids hold the process id, so they are built at run time: the first
// teleprompter session is "teleprompter-", this value, then "-1".
const std::string kPid = std::to_string(::getpid());

// Copies the id out under the slot's own lock, so the result stays valid after the session is
// replaced. The status of locked is dropped, so a refused lock would look just like an empty slot.
std::optional<std::string> running_id(live::LiveRecognitionSlot& slot) {
  std::optional<std::string> id;
  base::ignore_result(slot.locked([&]() -> base::Status {
    if (slot.session) id = slot.session->id;
    return {};
  }),
                      "a test reads an unpoisoned slot");
  return id;
}

// Gives each test a home with one installed model, an engine folder holding the stub libraries,
// and two recognition slots sharing one engine slot. Member order matters: env_ and engine_root_
// are initialised from home_, which must stand before them.
class LiveSessions : public ::testing::Test {
 protected:
  LiveSessions() {
    // The catalogue is built from packages_, so the byte count has to match the test model before
    // the next line runs.
    packages_.whisper_base.bytes = fs::file_size(kTestModel);
    catalogue_ = models::transcription_catalogue(packages_);
    fs::create_directories(home_.product_data() / "models");
    fs::copy_file(kTestModel, home_.product_data() / "models" / "ggml-base.bin");
    select_model(R"({"current_model":"base"})");
    fs::create_directories(engine_root_ / "resources/whisper/Release");
    for (const char* name : {"libwhisper.so.1", "libggml.so.0"}) {
      fs::copy_file(kStubs / "full" / name, engine_root_ / "resources/whisper/Release" / name);
    }
  }

  // Tests call this again between starts to switch models; the next start goes by the new
  // settings.
  void select_model(const std::string& settings) {
    test_support::write_text(home_.product_data() / "transcription-model.json", settings);
  }
  live::LiveRecognitionHost host() {
    return {*env_, catalogue_, {engine_root_}, engine_slot_, base::Runtime::global()};
  }
  // The mode is not derived from the slot: a meeting session needs live::kMeetingMode passed as
  // well, and start(meeting_) alone runs the meeting slot in teleprompter mode.
  base::Result<std::string> start(live::LiveRecognitionSlot& slot, std::string_view language = "en",
                                  std::string_view mode = live::kTeleprompterMode) {
    return live::start_live_recognition(slot, host(), language, mode);
  }
  // The default of 8000 samples is half a second at the 16000 Hz of sine, and the shortest chunk
  // that is accepted.
  base::Result<live::LiveTranscript> chunk(live::LiveRecognitionSlot& slot, std::string_view id,
                                           std::size_t samples = 8000,
                                           const std::optional<std::string>& prompt = std::nullopt) {
    return live::transcribe_live_samples(slot, base::Runtime::global(), id, sine(samples), prompt);
  }

  // Declared first, so it is destroyed last: the script file and its record folder outlive the
  // slots that may still be using the stub.
  StubScript script_;
  test_support::TempHome home_{"live-sessions"};
  std::unique_ptr<os::SystemEnv> env_ = home_.env_with_executable(home_.outside() / "bin" / "plovarix-desktop");
  platform::dependency_download::ModelPackageSettings packages_ =
      platform::dependency_download::default_model_package_settings();
  models::TranscriptionCatalogue catalogue_;
  fs::path engine_root_ = home_.root() / "engine";
  // Declared before both recognition slots, so it is destroyed after them. Its load count shows
  // how often a start really loaded the library.
  live::EngineSlot engine_slot_;
  live::TeleprompterRecognitionState teleprompter_;
  live::MeetingRecognitionState meeting_;
};

TEST_F(LiveSessions, SessionsAreNumberedPerSlotAndSpeakTheirLanguage) {
  EXPECT_EQ(start(teleprompter_, " ZH-CN "), base::Result<std::string>("teleprompter-" + kPid + "-1"));
  // The language is read from the parameters of a recognition run, so a chunk has to go through
  // before full_params can be checked.
  auto chunked = chunk(teleprompter_, "teleprompter-" + kPid + "-1");
  ASSERT_TRUE(chunked) << chunked.error();
  EXPECT_EQ(chunked->model_id, "base");
  EXPECT_EQ(script_.full_params()["language"], "zh");
  EXPECT_EQ(start(teleprompter_, "Chinese"), base::Result<std::string>("teleprompter-" + kPid + "-2"));
  EXPECT_EQ(start(meeting_, "en", live::kMeetingMode), base::Result<std::string>("meeting-live-" + kPid + "-1"));
  EXPECT_EQ(script_.context_params()["model"], (home_.product_data() / "models" / "ggml-base.bin").string());
  // Both slots run at once, each on its own recogniser.
  EXPECT_TRUE(chunk(teleprompter_, "teleprompter-" + kPid + "-2"));
  EXPECT_TRUE(chunk(meeting_, "meeting-live-" + kPid + "-1"));
  // Three starts on two slots still add up to one load, because the engine is shared.
  EXPECT_EQ(engine_slot_.loads(), 1u);
}

// Several things are broken at once and then repaired one by one, so each error shows which check
// comes first. With no settings file at all, a bad language is still what gets reported.
TEST_F(LiveSessions, TheLanguageIsCheckedBeforeTheModelAndTheEngine) {
  fs::remove(home_.product_data() / "transcription-model.json");
  for (const char* language : {"zh-tw", "fr", "", " "}) {
    EXPECT_EQ(start(teleprompter_, language).error(), "teleprompter:invalid-language") << language;
  }
  // "auto" passes the language check, which brings the missing model to light.
  EXPECT_EQ(start(teleprompter_, "auto").error(), "transcription:model-not-installed");
  select_model(R"({"current_model":"small"})");
  EXPECT_EQ(start(teleprompter_).error(), "transcription:model-not-installed");
  // "small" above is a known model that is not installed, while "large" is no model of the
  // catalogue and gets a different error.
  select_model(R"({"current_model":"large"})");
  EXPECT_EQ(start(teleprompter_).error(), "Unknown transcription model");
  select_model(R"({"current_model":"base"})");
  fs::remove_all(engine_root_);
  EXPECT_EQ(start(teleprompter_).error(), "teleprompter:engine-unavailable");
  EXPECT_EQ(engine_slot_.loads(), 0u);
}

TEST_F(LiveSessions, ChunksAreCheckedAndFoundByTheirExactId) {
  const std::string id = start(teleprompter_).value();
  struct Case {
    std::string id;
    std::size_t samples;
    std::string error;  // empty: recognised
  };
  // Lengths from 8000 to 192000 samples are accepted, both ends included: half a second to twelve
  // seconds. A blank id counts as invalid audio, and an id with a trailing space is not trimmed
  // but simply not found.
  const std::vector<Case> cases{
      {id, 7999, "teleprompter:invalid-audio"},   {id, 192001, "teleprompter:invalid-audio"},
      {"   ", 8000, "teleprompter:invalid-audio"}, {id + " ", 8000, "teleprompter:session-not-found"},
      {id, 8000, ""},                             {id, 192000, ""},
  };
  for (const auto& c : cases) {
    auto result = chunk(teleprompter_, c.id, c.samples);
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.id << " " << c.samples;
  }
  EXPECT_EQ(chunk(meeting_, id).error(), "teleprompter:session-not-found") << "the slots are apart";
  // Stopping an unknown id reports success and leaves the running session alone.
  EXPECT_TRUE(live::stop_recognition_session(teleprompter_, "unknown"));
  EXPECT_EQ(running_id(teleprompter_), std::optional<std::string>(id));
  // Read after the unknown stop, so the difference of one below belongs to the matching stop
  // alone.
  const auto generation = teleprompter_.generation.load();
  EXPECT_TRUE(live::stop_recognition_session(teleprompter_, id));
  EXPECT_EQ(teleprompter_.generation.load(), generation + 1);
  EXPECT_EQ(chunk(teleprompter_, id).error(), "teleprompter:session-not-found");
}

TEST_F(LiveSessions, ThePromptIsCutToItsFirst600Characters) {
  const std::string id = start(teleprompter_).value();
  std::string long_prompt;
  // Each "é" is two bytes in UTF-8, so the kept 600 characters are 1200 bytes; a cut at 600 bytes
  // would leave only 300 of them.
  for (int i = 0; i < 1000; ++i) long_prompt += "é";
  ASSERT_TRUE(chunk(teleprompter_, id, 8000, long_prompt));
  std::string expected;
  for (int i = 0; i < 600; ++i) expected += "é";
  EXPECT_EQ(script_.full_params()["initial_prompt"], expected);
  // A blank prompt reaches the library as null, just like no prompt.
  ASSERT_TRUE(chunk(teleprompter_, id, 8000, "   "));
  EXPECT_TRUE(script_.full_params()["initial_prompt"].is_null());
  ASSERT_TRUE(chunk(teleprompter_, id, 8000, std::nullopt));
  EXPECT_TRUE(script_.full_params()["initial_prompt"].is_null());
}

TEST_F(LiveSessions, ANewStartEndsTheChunkInFlightOfTheOldSession) {
  const std::string first = start(teleprompter_).value();
  script_.write("pause-full " + script_.dir().string() + "\nsegment 0.1 too late");
  auto running = std::async(std::launch::async, [&] { return chunk(teleprompter_, first); });
  // Once this file exists the chunk is inside the stub and has taken up the pausing script, so the
  // script can be replaced for the new session.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(script_.dir() / "full-entered"); }));
  script_.write("segment 0.1 new");
  const std::string second = start(teleprompter_).value();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "teleprompter:stopped");
  const auto calls = script_.calls();
  // The record shows that the run itself was aborted, not merely that its late text was thrown
  // away.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "aborted"), calls.end());
  EXPECT_EQ(chunk(teleprompter_, first).error(), "teleprompter:session-not-found");
  auto fresh = chunk(teleprompter_, second);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->text, "new");
}

TEST_F(LiveSessions, AStopDuringTheModelLoadLeavesTheStartToFinish) {
  script_.write("pause-init " + script_.dir().string());
  auto starting = std::async(std::launch::async, [&] { return start(teleprompter_); });
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(script_.dir() / "init-entered"); }));
  // The start has not returned yet, so its id is worked out beforehand: the first session of this
  // slot ends in "-1".
  const std::string id = "teleprompter-" + kPid + "-1";
  EXPECT_TRUE(live::stop_recognition_session(teleprompter_, id));
  test_support::write_text(script_.dir() / "init-release", "");
  EXPECT_EQ(starting.get(), base::Result<std::string>(id));
  EXPECT_TRUE(chunk(teleprompter_, id));
}

TEST_F(LiveSessions, OfTwoOverlappingStartsTheLaterWins) {
  const std::string waiting_dir = script_.dir().string();
  script_.write("pause-init " + waiting_dir);
  auto earlier = std::async(std::launch::async, [&] { return start(teleprompter_); });
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(script_.dir() / "init-entered"); }));
  // The pause is taken out of the script before the second start, which would otherwise wait as
  // well.
  script_.write("");
  const std::string later = start(teleprompter_).value();
  // The earlier load is let go only when the later session is already running, so it finishes last
  // and still must not take the slot.
  test_support::write_text(script_.dir() / "init-release", "");
  EXPECT_EQ(earlier.get().error(), "teleprompter:stopped");
  EXPECT_EQ(running_id(teleprompter_), std::optional<std::string>(later));

  // A load that fails leaves the slot empty: the running session is gone.
  script_.write("context-null");
  EXPECT_EQ(start(teleprompter_).error(), "teleprompter:model-load-failed");
  EXPECT_EQ(running_id(teleprompter_), std::nullopt);
  EXPECT_EQ(chunk(teleprompter_, later).error(), "teleprompter:session-not-found");
}

TEST_F(LiveSessions, AHolderThatThrewLeavesTheSlotUnavailable) {
  const std::string id = start(teleprompter_).value();
  // The hook throws inside the slot's locked section; the exception reaches the caller of stop,
  // and the slot refuses work from then on.
  teleprompter_.locked_hook = [] { throw std::runtime_error("broken bookkeeping"); };
  EXPECT_THROW(base::ignore_result(live::stop_recognition_session(teleprompter_, id), "throws"), std::runtime_error);
  // With the hook gone, the errors below come from the poisoned slot and not from a second throw.
  teleprompter_.locked_hook = nullptr;
  EXPECT_EQ(start(teleprompter_).error(), "teleprompter:state-unavailable");
  EXPECT_EQ(chunk(teleprompter_, id).error(), "teleprompter:state-unavailable");
  EXPECT_EQ(live::stop_recognition_session(teleprompter_, id).error(), "teleprompter:state-unavailable");
  // The other slot is untouched.
  EXPECT_TRUE(start(meeting_));
}

TEST_F(LiveSessions, AChunkWhoseRunThrewReportsTheJobAndPoisonsTheRecognizer) {
  const std::string id = start(teleprompter_).value();
  // The shared pointer is copied under the slot's lock, then used outside it to set the hook.
  std::shared_ptr<live::LiveRecognizer> recognizer;
  ASSERT_TRUE(teleprompter_.locked([&]() -> base::Status {
    recognizer = teleprompter_.session->recognizer;
    return {};
  }));
  recognizer->set_locked_hook([] { throw std::runtime_error("broken run"); });
  // Unlike a throw under the slot's lock, this one does not escape: the chunk turns it into an
  // error. The next chunk fails because the recognizer stays poisoned, even without the hook.
  EXPECT_EQ(chunk(teleprompter_, id).error(), "teleprompter:recognition-failed");
  recognizer->set_locked_hook({});
  EXPECT_EQ(chunk(teleprompter_, id).error(), "teleprompter:state-unavailable");
}

}  // namespace
}  // namespace live_test
