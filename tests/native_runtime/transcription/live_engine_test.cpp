// The live recognition engine: loading the whisper pair by path (the stub
// pair for every loader outcome, the build's real pair for the version and
// a full run on the header-only model), the recogniser's life, and one chunk
// into text with the parameters whisper receives.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

#include "live_fixtures.h"
#include "native_runtime/transcription/live/engine/live_engine.h"
#include "support/eventually.h"

namespace live_test {
namespace {

namespace live = native_runtime::transcription::live;
using payload::Json;

// Every test has its own stub script, engine slot and stop flag. The slot keeps the engine it
// loaded first, so repeated calls of recognize share one library but make a new recogniser each
// time, and a script line written in between applies to the next call.
class LiveEngine : public ::testing::Test {
 protected:
  base::Result<live::LiveRecognition> recognize(const std::vector<std::int16_t>& samples,
                                                std::string_view language = "en", std::string_view prompt = "") {
    auto recognizer = live::create_live_recognizer(slot_, kStubLibrary, kTestModel);
    if (!recognizer) return std::unexpected(recognizer.error());
    return live::recognize_live_samples(**recognizer, samples, language, prompt, stop_);
  }

  StubScript script_;
  live::EngineSlot slot_;
  std::atomic<bool> stop_{false};
};

TEST_F(LiveEngine, ALoadThatFailsLeavesNothingLoaded) {
  test_support::TempDir lone("whisper-lone");
  fs::copy_file(kStubLibrary, lone.path() / "libwhisper.so.1");
  test_support::TempDir broken("whisper-broken");
  fs::copy_file(kStubs / "full" / "libggml.so.0", broken.path() / "libggml.so.0");
  test_support::write_text(broken.path() / "libwhisper.so.1", "not a library");
  struct Case {
    fs::path library;
    std::string error;
  };
  // In order: whisper without the ggml library beside it, a good ggml beside a whisper file that
  // is only text, a library lacking a needed symbol, and a bare file name, which is refused
  // because the engine is loaded by full path.
  const std::vector<Case> cases{
      {lone.path() / "libwhisper.so.1", "teleprompter:engine-load-failed:LoadLibraryExW failed"},
      {broken.path() / "libwhisper.so.1", "teleprompter:engine-load-failed:LoadLibraryExW failed"},
      {kNoInitStateLibrary, "teleprompter:engine-symbol-missing:GetProcAddress failed"},
      {"libwhisper.so.1", "teleprompter:engine-path-invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(live::load_teleprompter_engine(c.library).error(), c.error) << c.library;
    // A failed load must leave no file of its folder mapped in the process, and in the second case
    // that includes the intact libggml.so.0. The bare name has no folder to look at.
    if (c.library.has_parent_path()) EXPECT_FALSE(mapped_below(c.library.parent_path())) << c.library;
  }
}

TEST_F(LiveEngine, TheVersionMustBeExactlyTheExpectedOneOnceTrimmed) {
  // An empty error means the load succeeds. Spaces and tabs around the version are ignored, but
  // 1.9.10 is refused although it begins with 1.9.1, so a comparison of the beginning alone would
  // be wrong. The error carries the trimmed version.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"version 1.9.1 ", ""},
      {"version \t1.9.1", ""},
      {"version 1.9.10", "teleprompter:engine-version-mismatch:1.9.10"},
      {"version  1.8.0", "teleprompter:engine-version-mismatch:1.8.0"},
      {"version-null", "teleprompter:engine-version-unavailable"},
  };
  for (const auto& [line, error] : cases) {
    script_.write(line);
    auto engine = live::load_teleprompter_engine(kStubLibrary);
    EXPECT_EQ(engine ? std::string() : engine.error(), error) << line;
    // Assigning an error drops the engine, which has to happen before the check that its library
    // is unmapped.
    engine = base::fail("dropped");
    EXPECT_FALSE(mapped_below(kStubs / "full")) << line;
  }
  // ggml registers the backends of the library's own folder.
  EXPECT_EQ(script_.calls().front(), "ggml_backend_load_all_from_path " + (kStubs / "full").string());
}

TEST_F(LiveEngine, TheFirstLoadsOutcomeIsKeptForTheProcess) {
  live::EngineSlot failed;
  EXPECT_EQ(failed.engine(kNoInitStateLibrary).error(), "teleprompter:engine-symbol-missing:GetProcAddress failed");
  // The good library is named here, yet the first error comes back: a slot keeps a failure as it
  // keeps an engine, and the load count below stays at 1.
  EXPECT_EQ(failed.engine(kStubLibrary).error(), "teleprompter:engine-symbol-missing:GetProcAddress failed");
  EXPECT_EQ(live::create_live_recognizer(failed, kStubLibrary, kTestModel).error(),
            "teleprompter:engine-symbol-missing:GetProcAddress failed");
  EXPECT_EQ(failed.loads(), 1u);

  // Four threads ask an empty slot at once. Only one may load, and the others must get its engine,
  // so all pointers are equal. The pointers are only compared, never followed.
  std::vector<std::future<const void*>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::async(std::launch::async, [this]() -> const void* {
      auto engine = slot_.engine(kStubLibrary);
      return engine ? engine->get() : nullptr;
    }));
  }
  const void* first = callers[0].get();
  EXPECT_NE(first, nullptr);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(callers[i].get(), first);
  EXPECT_EQ(slot_.loads(), 1u);
}

TEST_F(LiveEngine, ARecognizerIsMadeOnTheCpuAndFreesStateThenContext) {
  {
    auto recognizer = live::create_live_recognizer(slot_, kStubLibrary, kTestModel);
    ASSERT_TRUE(recognizer) << recognizer.error();
    EXPECT_EQ(script_.context_params(),
              (Json{{"model", kTestModel.string()}, {"use_gpu", false}, {"flash_attn", false}, {"gpu_device", 3}}));
  }
  auto calls = script_.calls();
  // The block above ends the recogniser's life, so these are the last two calls recorded. The
  // state is freed before the context it was made from.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"whisper_free_state", "whisper_free"}));

  const std::vector<std::pair<std::string, std::string>> cases{
      {"context-params-null", "teleprompter:engine-params-unavailable"},
      {"context-null", "teleprompter:model-load-failed"},
      {"state-null", "teleprompter:model-load-failed"},
  };
  for (const auto& [line, error] : cases) {
    script_.write(line);
    EXPECT_EQ(live::create_live_recognizer(slot_, kStubLibrary, kTestModel).error(), error) << line;
  }
  // The context whose state could not be made is freed.
  EXPECT_EQ(script_.calls().back(), "whisper_free");
  // The length 10 is given because the text holds a zero byte after "model"; without it the string
  // would end there and the path would look ordinary.
  EXPECT_EQ(live::create_live_recognizer(slot_, kStubLibrary, std::string("model\0.bin", 10)).error(),
            "teleprompter:model-path-invalid");
}

TEST_F(LiveEngine, SegmentsBecomeOneTextWithTheirMeanConfidence) {
  struct Case {
    std::string segments;
    std::string text;
    float confidence;
  };
  // Each number is the chance that the segment holds no speech, and its confidence is one minus
  // that. In the first case 0.9 is dropped, and 0.2 and 0.5 give (0.8 + 0.5) / 2 = 0.65. NaN, null
  // and blank segments do not count either. A confidence is held to 1 at most, so -3 gives 1.0.
  // Traditional characters come out simplified.
  const std::vector<Case> cases{
      {"segment 0.2  Hello\nsegment 0.9 noise\nsegment 0.5 world ", "Hello world", 0.65f},
      {"segment 0.86 a\nsegment 0.99 b", "", 0.0f},
      {"segment nan dropped\nsegment 0.5 kept", "kept", 0.5f},
      {"segment 0.1 說話", "说话", 0.9f},
      {"segment-null-text 0.1\nsegment -3 sure\nsegment 1.5 never\nsegment 0.2    ", "sure", 1.0f},
  };
  for (const auto& c : cases) {
    script_.write(c.segments);
    auto result = recognize(sine(8000));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, c.text) << c.segments;
    EXPECT_EQ(result->confidence, c.confidence) << c.segments;
  }
}

TEST_F(LiveEngine, WhisperGetsTheLiveParameters) {
  const int threads = live::live_recognition_threads();
  EXPECT_GE(threads, 2);
  EXPECT_LE(threads, 8);
  struct Case {
    std::size_t samples;
    std::string language;
    std::string prompt;
    int audio_ctx;
    int max_tokens;
    Json language_seen;
    Json prompt_seen;
  };
  // Whisper takes 16,000 samples a second, so these are half a second, twelve seconds and one
  // sample over a second. Short chunks share the smallest audio context, 512, while tokens already
  // go from 24 to 25 in the last case. The language "auto" and a blank prompt reach whisper as
  // null; any other prompt keeps its blanks.
  const std::vector<Case> cases{
      {8000, "zh", "  \t ", 512, 24, "zh", nullptr},
      {192000, "auto", " keep my blanks ", 650, 112, nullptr, " keep my blanks "},
      {16001, "en", "x", 512, 25, "en", "x"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(recognize(sine(c.samples), c.language, c.prompt));
    const Json params = script_.full_params();
    EXPECT_EQ(params["audio_ctx"], c.audio_ctx) << c.samples;
    EXPECT_EQ(params["max_tokens"], c.max_tokens) << c.samples;
    EXPECT_EQ(params["language"], c.language_seen) << c.samples;
    EXPECT_EQ(params["initial_prompt"], c.prompt_seen) << c.samples;
    EXPECT_EQ(params["n_samples"], c.samples);
    EXPECT_EQ(params["n_threads"], threads);
    // These hold whatever the chunk. detect_language stays 0 even for "auto", since with it
    // whisper stops after finding the language; a null language makes it detect and go on.
    const Json fixed = {{"strategy", 0},         {"translate", 0},      {"no_context", 1},
                        {"no_timestamps", 1},    {"single_segment", 1}, {"print_special", 0},
                        {"print_progress", 0},   {"print_realtime", 0}, {"print_timestamps", 0},
                        {"detect_language", 0},  {"suppress_blank", 1}, {"temperature_inc", 0},
                        {"best_of", 1},          {"abort_callback", 1}, {"abort_user_data", 1},
                        {"entropy_thold", 2.4}};
    for (const auto& [key, value] : fixed.items()) EXPECT_EQ(params[key], value) << key;
  }
  // The upper limits: 512,000 samples, 32 seconds, are held to 128 tokens, and a million samples
  // to 1500, the full audio context of whisper's models.
  EXPECT_EQ(live::live_max_tokens(256000 * 2), 128);
  EXPECT_EQ(live::live_audio_ctx(1'000'000), 1500);

  // Samples are divided by 32768, so the lowest becomes exactly -1.0 and the highest stays just
  // under 1.
  ASSERT_TRUE(recognize({-32768, 32767, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(script_.full_params()["first_samples"], (Json{-1.0, 32767.0 / 32768.0}));
}

TEST_F(LiveEngine, FailuresOfARunAreReportedByTheirCodes) {
  // An empty script line leaves the stub working, so the last two errors come from the arguments
  // alone. Their lengths are given to keep the zero byte, at which a C string would end.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases{
      {"result -6", "en", "", "teleprompter:recognition-failed:-6"},
      {"full-params-null", "en", "", "teleprompter:engine-params-unavailable"},
      {"", std::string("e\0n", 3), "", "teleprompter:invalid-language"},
      {"", "en", std::string("a\0b", 3), "teleprompter:invalid-prompt"},
  };
  for (const auto& [line, language, prompt, error] : cases) {
    script_.write(line);
    EXPECT_EQ(recognize(sine(8000), language, prompt).error(), error) << line;
  }
}

TEST_F(LiveEngine, AStopEndsARunningChunkThroughTheAbortHook) {
  // The stub leaves a file named full-entered in this folder once its run has begun. Waiting for
  // that file makes sure the stop arrives during the run and not before it.
  script_.write("pause-full " + script_.dir().string() + "\nsegment 0.1 late");
  auto recognizer = live::create_live_recognizer(slot_, kStubLibrary, kTestModel);
  ASSERT_TRUE(recognizer);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto run = std::async(std::launch::async, [&] {
    return live::run_live_recognition_job(*recognizer, sine(8000), "en", "", stop);
  });
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(script_.dir() / "full-entered"); }));
  stop->store(true);
  EXPECT_EQ(run.get().error(), "teleprompter:stopped");
  // The last recorded call shows that the stub left through the abort callback, and the "late"
  // segment is not returned as a result.
  EXPECT_EQ(script_.calls().back(), "aborted");

  // A job whose stop came first does not touch the recogniser.
  const auto before = script_.calls().size();
  EXPECT_EQ(live::run_live_recognition_job(*recognizer, sine(8000), "en", "", stop).error(), "teleprompter:stopped");
  EXPECT_EQ(script_.calls().size(), before);
}

TEST_F(LiveEngine, ARunThatThrewLeavesTheRecognizerUnavailable) {
  auto recognizer = live::create_live_recognizer(slot_, kStubLibrary, kTestModel);
  ASSERT_TRUE(recognizer);
  (*recognizer)->set_locked_hook([] { throw std::runtime_error("broken run"); });
  EXPECT_THROW(base::ignore_result(live::recognize_live_samples(**recognizer, sine(8000), "en", "", stop_), "throws"),
               std::runtime_error);
  (*recognizer)->set_locked_hook({});
  // The hook that threw has been taken out, so this refusal comes from the recogniser itself: one
  // run left by an exception makes it answer with an error from then on.
  EXPECT_EQ(live::recognize_live_samples(**recognizer, sine(8000), "en", "", stop_).error(),
            "teleprompter:state-unavailable");
}

TEST_F(LiveEngine, TheRealLibraryRunsAChunkOnTheHeaderOnlyModel) {
  auto recognizer = live::create_live_recognizer(slot_, kRealLibrary, kTestModel);
  ASSERT_TRUE(recognizer) << recognizer.error();
  auto result = live::recognize_live_samples(**recognizer, sine(16000), "zh", "", stop_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, "");
  EXPECT_EQ(result->confidence, 0.0f);

  // A file of the model's size that is no model.
  test_support::TempDir dir("whisper-garbage");
  const fs::path garbage = dir.path() / "ggml-base.bin";
  // Giving the file the model's exact size means that the failure comes from its content and not
  // from its length.
  test_support::write_text(garbage, std::string(fs::file_size(kTestModel), 'g'));
  EXPECT_EQ(live::create_live_recognizer(slot_, kRealLibrary, garbage).error(), "teleprompter:model-load-failed");
}

}  // namespace
}  // namespace live_test
