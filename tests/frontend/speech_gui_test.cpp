// The speech tools in the real program: a media file transcribed into its
// three files and a slow run cancelled (the whisper-cli stand-in), the
// teleprompter and the live meeting on a microphone of a private PulseAudio
// server with the stub whisper libraries in place of the real ones, and the
// tray's quit refused while a meeting records. Screenshots of a finished
// transcription and of the teleprompter in both languages and themes go to
// <build>/artifacts/.
#include "gui_fixture.h"
#include "platform/dependency_download/model_packages.h"
#include "support/file_text.h"
#include "support/pulse_server.h"
#include "tray_watcher.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

const fs::path kFakeCli = FAKE_WHISPER_CLI;
const fs::path kStubs = fs::path(PLOVARIX_BINARY_DIR) / "whisper-stub/full";
const std::string kScript = "Good evening. Hello world, and welcome to the show.";

class SpeechGui : public FrontendGui {
 protected:
  void SetUp() override {
    FrontendGui::SetUp();
    // The model the catalogue pins, by its size; the stand-ins never read it.
    const fs::path model = home_.product_data() / "models/ggml-base.bin";
    fs::create_directories(model.parent_path());
    test_support::write_text(model.string(), "");
    fs::resize_file(model, platform::dependency_download::default_model_package_settings().whisper_base.bytes);
    // One folder of stand-ins, looked in before the build's engine.
    fs::create_directories(engine_);
    fs::copy_file(kFakeCli, engine_ / "whisper-cli");
    fs::permissions(engine_ / "whisper-cli", fs::perms::owner_all, fs::perm_options::add);
    for (const char* name : {"libwhisper.so.1", "libggml.so.0"}) fs::copy_file(kStubs / name, engine_ / name);
    home_.set("PLOVARIX_TEST_WHISPER_FOLDER", engine_.string());
    home_.set("PLOVARIX_WHISPER_STUB_SCRIPT", (engine_ / "script.txt").string());
    fs::create_directories(record_);
  }

  // What the whisper-cli stand-in does next (see its header).
  void cli_does(const Json& config) { test_support::write_text((engine_ / "fake-config.json").string(), config.dump()); }

  // What the stub library answers each chunk with: one segment whose
  // no-speech probability makes the confidence asked for.
  void chunks_answer(double confidence, const std::string& text) {
    test_support::write_text((engine_ / "script.txt").string(), "segment " + std::to_string(1.0 - confidence) + " " + text +
                                                                     "\nrecord " + record_.string() + "\n");
  }

  // Runs of the stub library so far.
  std::size_t chunk_runs() {
    const std::string calls = test_support::read_text(record_ / "calls.txt");
    std::size_t n = 0;
    for (std::size_t at = calls.find("whisper_full_with_state"); at != std::string::npos;
         at = calls.find("whisper_full_with_state", at + 1))
      ++n;
    return n;
  }

  // A microphone of its own: a silent source of a private server, the
  // default, beside a sink for the page's audio context to play on.
  void start_microphone() {
    auto pulse = test_support::PulseServer::start({{.name = "speakers"}});
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    ASSERT_NE(pulse_->pactl({"load-module", "module-null-source", "source_name=desk_mic"}), "failed");
    ASSERT_NE(pulse_->pactl({"set-default-source", "desk_mic"}), "failed");
    ASSERT_NE(pulse_->pactl({"set-default-sink", "speakers"}), "failed");
    home_.set("PULSE_SERVER", pulse_->address());
  }

  fs::path tone(const std::string& name) {
    const fs::path dir = fs::path(home_.path()) / "Music";
    fs::create_directories(dir);
    const fs::path path = dir / name;
    EXPECT_NE(run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                             "-ar", "16000", "-ac", "1", path.string()}),
              "failed");
    return path;
  }

  // Files below the home whose names start with `stem`.
  std::vector<fs::path> files_named(const std::string& stem) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home_.path(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file() && it->path().filename().string().starts_with(stem)) found.push_back(it->path());
    }
    return found;
  }

  void set_look(const std::string& lang, const std::string& theme) {
    open_settings("general");
    click("[data-probe=language] [data-value=" + lang + "]");
    click("[data-probe=theme] [data-value=" + theme + "]");
  }

  // The installed model chosen, on the transcription page.
  void choose_model() {
    click("[data-probe=nav-tool-transcription]");
    click("[data-probe=transcription-use]");
    wait_dom("[data-probe=transcription-models]", [](const Json&) { return true; });
  }

  test_support::TempDir stand_ins_{"speech-gui"};
  fs::path engine_ = stand_ins_.path() / "engine";
  fs::path record_ = stand_ins_.path() / "record";
  std::unique_ptr<test_support::PulseServer> pulse_;
};

TEST_F(SpeechGui, ATranscriptionEndsInThreeFilesAndACancelledOneLeavesNone) {
  const fs::path talk = tone("talk.wav");
  cli_does({{"json", R"({"transcription":[]})"}, {"srt", ""}, {"txt", "hello\n"}});
  start();
  fs::create_directories(kArtifacts);
  choose_model();
  drop_file_on("transcription-inputs", talk);
  probe("main", Json::array({{{"record", Json::array({"transcription-progress"})}}}));
  wait_dom("[data-probe=transcription-run]", [](const Json& v) { return v["disabled"] == false; }, 100);
  click("[data-probe=transcription-run]");
  const Json listed = wait_dom("[data-probe=transcription-result-file]", [](const Json& v) { return v["count"] == 3; }, 150);
  EXPECT_EQ(files_named("talk_transcript").size(), 3u) << listed.dump();
  const Json events = probe("main", Json::array({{{"events", "read"}}}))[0]["value"];
  ASSERT_TRUE(events.is_array() && !events.empty()) << events.dump();
  EXPECT_EQ(events.back()["payload"]["progress"], 100) << events.dump();
  settle("main", 300ms);
  EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "transcription-zh-light.png"));

  // Slow: the stand-in waits after writing its files; Cancel ends it and
  // nothing of it is published.
  const fs::path slow = tone("slow.wav");
  cli_does({{"json", R"({"transcription":[]})"}, {"srt", ""}, {"txt", "x\n"}, {"sleep", 60}});
  drop_file_on("transcription-inputs", slow);
  wait_dom("[data-probe=transcription-run]", [](const Json& v) { return v["disabled"] == false; }, 100);
  click("[data-probe=transcription-run]");
  click("[data-probe=transcription-progress-cancel]");
  wait_dom("[data-probe=transcription-cancelled]", [](const Json&) { return true; }, 100);
  EXPECT_TRUE(files_named("slow_transcript").empty());
  click("[data-probe=nav-tasks]");
  const Json first = wait_dom("[data-probe=page-tasks] li .pv-badge", [](const Json& v) { return v["count"] == 2; });
  EXPECT_EQ(first["text"], "已取消");

  cli_does({{"json", R"({"transcription":[]})"}, {"srt", ""}, {"txt", "hello\n"}});
  for (const char* lang : {"zh", "en"}) {
    for (const char* theme : {"light", "dark"}) {
      if (lang == std::string("zh") && theme == std::string("light")) continue;  // shot above, the first look
      set_look(lang, theme);
      click("[data-probe=nav-tool-transcription]");
      drop_file_on("transcription-inputs", talk);
      wait_dom("[data-probe=transcription-run]", [](const Json& v) { return v["disabled"] == false; }, 100);
      click("[data-probe=transcription-run]");
      wait_dom("[data-probe=transcription-result-file]", [](const Json& v) { return v["count"] == 3; }, 150);
      settle("main", 300ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / (std::string("transcription-") + lang + "-" + theme + ".png")));
    }
  }
}

// An installed model that is not chosen yet: the meeting and teleprompter
// pages say, before anything is pressed, that they need one, with their
// start buttons waiting and a button to the models; nothing is run and no
// folder made meanwhile. Once a model is chosen both pages can start.
TEST_F(SpeechGui, MeetingNotesAndTheTeleprompterSayFirstThatTheyNeedAChosenModel) {
  const fs::path talk = tone("talk.wav");
  start();
  fs::create_directories(kArtifacts / "screenshots");
  const fs::path meetings = fs::path(home_.path()) / "Downloads/PlovArix/Meetings";
  auto no_code = [&](const std::string& tool) {
    const std::string text = dom("main", "[data-probe=" + tool + "-tool]")["text"];
    EXPECT_EQ(text.find("transcription:"), std::string::npos) << text;
    EXPECT_EQ(text.find("model-not-installed"), std::string::npos) << text;
  };
  for (const auto& [lang, theme] : {std::pair{"zh", "light"}, std::pair{"en", "dark"}}) {
    set_look(lang, theme);
    const std::string needs = lang == std::string("zh") ? "需要语音模型" : "needs a speech model";
    click("[data-probe=nav-tool-meeting]");
    const Json notice = wait_dom("[data-probe=meeting-needs]", [](const Json& v) { return v.is_object(); }, 100);
    EXPECT_NE(notice["text"].get<std::string>().find(needs), std::string::npos) << notice.dump();
    EXPECT_EQ(dom("main", "[data-probe=meeting-start]")["disabled"], true);
    drop_file_on("meeting-inputs", talk);
    wait_dom("[data-probe=meeting-inputs-item]", [](const Json& v) { return v["count"] == 1; });
    EXPECT_EQ(dom("main", "[data-probe=meeting-run]")["disabled"], true);
    click("[data-probe=meeting-run]");
    click("[data-probe=meeting-start]");
    settle("main", 500ms);
    EXPECT_TRUE(dom("main", "[data-probe=meeting-error]").is_null());
    EXPECT_TRUE(dom("main", "[data-probe=meeting-recording]").is_null());
    no_code("meeting");
    EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "screenshots" / (std::string("meeting-needs-") + lang + "-" + theme + ".png")));

    click("[data-probe=nav-tool-teleprompter]");
    const Json told = wait_dom("[data-probe=teleprompter-needs]", [](const Json& v) { return v.is_object(); }, 100);
    EXPECT_NE(told["text"].get<std::string>().find(needs), std::string::npos) << told.dump();
    // The page keeps its script while the program runs: the second pass
    // finds what the first typed.
    if (lang == std::string("zh")) {
      click("[data-probe=teleprompter-input]");
      keys({"type", "--delay", "10", "Hello world"});
    }
    wait_dom("[data-probe=teleprompter-input]", [](const Json& v) { return v["value"] == "Hello world"; });
    EXPECT_EQ(dom("main", "[data-probe=teleprompter-start]")["disabled"], true);
    no_code("teleprompter");
    settle("main", 300ms);
    EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "screenshots" / (std::string("teleprompter-needs-") + lang + "-" + theme + ".png")));
  }
  EXPECT_FALSE(fs::exists(meetings)) << "a run that cannot work made its folder";

  // The notice's button opens the models; once one is chosen the pages can start.
  click("[data-probe=teleprompter-needs-open]");
  wait_dom("[data-probe=page-tool-transcription]", [](const Json& v) { return v.is_object(); });
  const Json names = wait_dom("[data-probe=transcription-model-name]", [](const Json& v) { return v["count"] == 3; });
  EXPECT_EQ(names["text"], "Base model (fast)");
  click("[data-probe=transcription-use]");
  wait_dom("[data-probe=transcription-model-base] .pv-badge.success", [](const Json& v) { return v.is_object(); });
  click("[data-probe=nav-tool-meeting]");
  wait_dom("[data-probe=meeting-start]", [](const Json& v) { return v["disabled"] == false; }, 100);
  EXPECT_TRUE(dom("main", "[data-probe=meeting-needs]").is_null());
  click("[data-probe=nav-tool-teleprompter]");
  wait_dom("[data-probe=teleprompter-tool]", [](const Json& v) { return v.is_object(); });
  EXPECT_TRUE(dom("main", "[data-probe=teleprompter-needs]").is_null());
}

TEST_F(SpeechGui, TheTeleprompterFollowsHelloWorldAndIgnoresUnsureChunks) {
  ASSERT_NO_FATAL_FAILURE(start_microphone());
  chunks_answer(0.2, "Hello world");
  start();
  fs::create_directories(kArtifacts);
  choose_model();
  click("[data-probe=nav-tool-teleprompter]");
  click("[data-probe=teleprompter-input]");
  keys({"type", "--delay", "20", kScript});
  wait_dom("[data-probe=teleprompter-input]", [&](const Json& v) { return v["value"] == kScript; });
  click("[data-probe=teleprompter-language] [data-value=en]");
  click("[data-probe=teleprompter-start]");
  // A run begins only once the page has handled the one before.
  ASSERT_TRUE(test_support::eventually([&] { return chunk_runs() >= 2; }, 60s))
      << dom("main", "[data-probe=teleprompter-error]").dump();
  EXPECT_EQ(dom("main", "[data-probe=teleprompter-script] .heard"), nullptr);
  EXPECT_EQ(dom("main", "[data-probe=teleprompter-heard]"), nullptr);
  const std::string unmoved = "已读 0 / " + std::to_string(kScript.size()) + " 字";
  EXPECT_EQ(dom("main", "[data-probe=teleprompter-position]")["text"], unmoved);

  chunks_answer(0.9, "Hello world");
  const Json marked = wait_dom("[data-probe=teleprompter-script] .heard", [](const Json& v) { return v["count"] == 11; }, 150);
  EXPECT_EQ(marked["text"], "H");
  EXPECT_NE(dom("main", "[data-probe=teleprompter-position]")["text"], unmoved);
  EXPECT_NE(dom("main", "[data-probe=teleprompter-heard]")["text"].get<std::string>().find("Hello world"), std::string::npos);
  settle("main", 300ms);
  EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "teleprompter-zh-light.png"));
  click("[data-probe=teleprompter-stop]");
  wait_dom("[data-probe=teleprompter-input]", [](const Json&) { return true; });
  for (const char* lang : {"zh", "en"}) {
    for (const char* theme : {"light", "dark"}) {
      if (lang == std::string("zh") && theme == std::string("light")) continue;  // shot above, the first look
      set_look(lang, theme);
      click("[data-probe=nav-tool-teleprompter]");
      // The page kept the script typed before.
      wait_dom("[data-probe=teleprompter-input]", [&](const Json& v) { return v["value"] == kScript; });
      click("[data-probe=teleprompter-start]");
      wait_dom("[data-probe=teleprompter-script] .heard", [](const Json& v) { return v["count"] == 11; }, 150);
      settle("main", 300ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / (std::string("teleprompter-") + lang + "-" + theme + ".png")));
      click("[data-probe=teleprompter-stop]");
      wait_dom("[data-probe=teleprompter-input]", [](const Json&) { return true; });
    }
  }
}

TEST_F(SpeechGui, ALiveMeetingListsItsSegmentsAndKeepsTheProgramFromQuitting) {
  ASSERT_NO_FATAL_FAILURE(start_microphone());
  chunks_answer(0.9, "Hello world");
  auto watcher = test_support::TrayWatcher::start(display_->bus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  start();
  auto item = (*watcher)->wait_registered(30s);
  ASSERT_TRUE(item);
  choose_model();
  click("[data-probe=nav-tool-meeting]");
  click("[data-probe=meeting-start]");
  wait_dom("[data-probe=meeting-recording]", [](const Json&) { return true; });
  // Six seconds a segment: two of them, each with its span.
  const Json segments = wait_dom("[data-probe=meeting-segment]", [](const Json& v) { return v["count"] >= 2; }, 100);
  const std::string first = segments["text"];
  EXPECT_TRUE(first.starts_with("0:00 – 0:0") && first.ends_with(" Hello world")) << first;

  // Quit from the tray while recording: the page says no and main comes back.
  auto menu = (*watcher)->menu(*item);
  ASSERT_TRUE(menu) << menu.error();
  x11_->request_close(main_);
  ASSERT_TRUE(x11_->wait_viewable(main_, false, 10000));
  ASSERT_TRUE((*watcher)->click(*item, menu->back().id));
  EXPECT_TRUE(x11_->wait_viewable(main_, true, 10000)) << "the refused quit did not bring main back";
  EXPECT_TRUE(app_->alive()) << "the program quit during a recording";
  click("[data-probe=meeting-stop]");
}

}  // namespace
