// Offline translation through the command layer in a temporary home: the
// status, the install of the fixture engine from a loopback download server
// with the generated package settings, a translation from an open capture,
// the callers and records the command refuses, and the removal.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "answer_shape.h"
#include "native_runtime/local_translation/translation_fixtures.h"
#include "native_runtime/quick_screenshot/state.h"
#include "os/process.h"
#include "probe.h"

namespace {

using namespace translation_fixtures;

// Drives one probe through the life of the translation engine. A request goes in as a JSON line;
// events and the answer come back through a shared string stream, with the answer last. The single
// test is one long sequence in which later stages lean on earlier ones: the install fills the
// folders that the manifest check reads and the translation needs, and the removal ends it. The
// session number ties the translate request to the capture that the test opens in the screenshot
// state.
constexpr std::uint64_t kSession = 7;

class LocalTranslationProbe : public ::testing::Test {
 protected:
  LocalTranslationProbe() {
    serve_engine(server_);
    ipc_probe::ProbeOptions options;
    options.env = &home_.env();
    options.configure_services = [this](app::services::ToolServicesOptions& services) {
      services.downloads.server.base_url = server_.base_url();
      services.downloads.proxy = "";
      // ASSERT_TRUE returns from the enclosing void function, here the lambda. Unreadable settings
      // therefore fail the test and leave model_packages as it was, while the code that called the
      // lambda carries on.
      auto settings = platform::dependency_download::read_model_package_settings(test_support::read_text(kSettingsFile));
      ASSERT_TRUE(settings) << settings.error();
      services.model_packages = *settings;
    };
    probe_ = std::make_unique<ipc_probe::Probe>(out_, std::move(options));
  }

  // The lines one call wrote: its events, then its answer.
  std::vector<Json> call(const std::string& window, const Json& request) {
    // The stream is emptied first, so the lines parsed below belong to this call and not to an
    // earlier one.
    out_.str("");
    probe_->handle_line(
        Json{{"window", window}, {"command", "local_translation"}, {"args", {{"request", request}}}}.dump());
    std::vector<Json> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }
  // back() needs at least one line, so a command that wrote nothing would be undefined behaviour
  // here, not a failed check.
  Json answer(const std::string& window, const Json& request) { return call(window, request).back(); }

  void open_capture(std::uint64_t session) {
    auto* state = probe_->app().states().get<native_runtime::quick_screenshot::ScreenshotState>();
    ASSERT_NE(state, nullptr);
    // The state belongs to the running app, so the record is changed under the state's own mutex.
    // The session is replaced whole, then numbered.
    std::lock_guard lock(state->mutex);
    state->record.session = native_runtime::quick_screenshot::CaptureSession{};
    state->record.session->session = session;
  }

  fs::path engine() const { return home_.product_data() / "local-translation/4.0.33"; }

  // Members are destroyed in reverse order, so the probe goes before the stream, server and home
  // it was given. Keep probe_ last.
  test_support::TempHome home_{"translation-probe"};
  download_test::DownloadServer server_;
  std::ostringstream out_;
  std::unique_ptr<ipc_probe::Probe> probe_;
};

TEST_F(LocalTranslationProbe, InstallTranslateRemove) {
  EXPECT_EQ(answer("main", {{"action", "status"}}),
            Json({{"ok",
                   {{"ready", false},
                    {"installing", false},
                    {"progress", nullptr},
                    {"targetLanguage", "zh-Hans"},
                    {"version", "4.0.33"},
                    {"downloadBytes", 201647315},
                    {"downloadable", true}}}}));

  // An empty text from action_answer_shape_error means that the answer fits the contract;
  // otherwise the text shows up in the failure.
  EXPECT_EQ(contract::action_answer_shape_error("local_translation", "status", answer("main", {{"action", "status"}})["ok"]), "");

  const auto installed = call("main", {{"action", "install"}});
  ASSERT_TRUE(installed.back().contains("ok")) << installed.back();
  EXPECT_EQ(installed.back()["ok"]["ready"], true);
  EXPECT_EQ(contract::action_answer_shape_error("local_translation", "install", installed.back()["ok"]), "");
  std::size_t progress = 0;
  // Stops before the last line, which is the answer. Writing i + 1 < size() instead of i < size()
  // - 1 also avoids unsigned wrap-around on an empty list.
  for (std::size_t i = 0; i + 1 < installed.size(); ++i) {
    const std::string name = installed[i]["event"];
    if (name == "local-translation-progress") {
      EXPECT_EQ(installed[i]["target"], "main");
      ++progress;
    } else {
      EXPECT_EQ(name, "local-translation-changed");
      EXPECT_EQ(installed[i]["target"], nullptr);
      // The pages read this payload as the status answer.
      EXPECT_EQ(contract::action_answer_shape_error("local_translation", "status", installed[i]["payload"]), "");
    }
  }
  EXPECT_GT(progress, 16u);
  // The whole listing is compared, so a leftover archive or partial download in the folder would
  // fail the test as surely as a missing file.
  EXPECT_EQ(test_support::folder_names(engine()),
            (std::vector<std::string>{"config", "models", "mtranserver.exe", "ready"}));
  EXPECT_EQ(test_support::folder_names(engine() / "models/en_zh-Hans"),
            (std::vector<std::string>{"lex.50.50.enzh.s2t.bin", "model.enzh.intgemm.alphas.bin", "srcvocab.enzh.spm",
                                      "trgvocab.enzh.spm"}));
  EXPECT_EQ(test_support::folder_names(engine() / "models/zh-Hans_en"),
            (std::vector<std::string>{"lex.50.50.zhen.s2t.bin", "model.zhen.intgemm.alphas.bin", "vocab.zhen.spm"}));

  // The system's own sha256sum agrees with the manifest the install wrote.
  const Json manifest = Json::parse(test_support::read_text(engine() / "config/records.json"));
  // A record's languages name its folder: en and zh-Hans give models/en_zh-Hans. The hash compared
  // is decompressedHash because the file on disk is the unpacked one.
  for (const auto& record : manifest["data"]) {
    const std::string name = record["name"];
    const fs::path file = engine() / "models" /
                          (record["sourceLanguage"].get<std::string>() + "_" + record["targetLanguage"].get<std::string>()) /
                          name;
    os::SpawnOptions options;
    options.program = "/usr/bin/sha256sum";
    options.args = {file.string()};
    auto run = os::run_with_deadline(options, std::chrono::seconds(30));
    ASSERT_TRUE(run) << run.error();
    // sha256sum prints 64 hex digits, then the file name, so the first 64 characters are the
    // digest.
    EXPECT_EQ(run->stdout_bytes.substr(0, 64), record["decompressedHash"]) << name;
  }

  // The translate request names this session, so the capture has to be open before the request is
  // sent.
  open_capture(kSession);
  const Json request{{"action", "translate"}, {"requestId", "a"}, {"session", kSession}, {"target", "zh-Hans"},
                     {"texts", {"Hello, world."}}};
  const Json translated = answer("screenshot-capture", request);
  EXPECT_EQ(translated, Json({{"ok", {{"session", kSession}, {"results", {"你好，世界。"}}}}}));
  EXPECT_EQ(contract::action_answer_shape_error("local_translation", "translate", translated["ok"]), "");
  // The same request that just succeeded is refused when it comes from the main window, so the
  // caller alone makes the difference.
  EXPECT_EQ(answer("main", request), Json({{"error", "translation:forbidden"}}));
  EXPECT_EQ(answer("main", {{"action", "target"}, {"target", "fr"}}), Json({{"error", "translation:invalid-input"}}));
  // A request may also be an array of its fields in order. Five elements are refused with the
  // length in the message; the six-element form below is accepted.
  EXPECT_EQ(answer("main", Json::array({"status", "", nullptr, nullptr, nullptr})),
            Json({{"error", "invalid args `request` for command `local_translation`: invalid length 5, expected struct "
                            "Request with 6 elements"}}));
  EXPECT_EQ(answer("main", Json::array({"status", "", nullptr, nullptr, nullptr, nullptr}))["ok"]["ready"], true);
  const Json unknown = answer("main", {{"action", "status"}, {"zzz", 1}});
  EXPECT_NE(unknown["error"].get<std::string>().find(
                "unknown field `zzz`, expected one of `action`, `requestId`, `session`, `target`, `texts`, `source`"),
            std::string::npos)
      << unknown;

  const auto removed = call("main", {{"action", "remove"}});
  EXPECT_EQ(removed.back()["ok"]["ready"], false);
  EXPECT_EQ(contract::action_answer_shape_error("local_translation", "remove", removed.back()["ok"]), "");
  // The size is asserted before removed[0] is read: one changed event, then the answer.
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0]["event"], "local-translation-changed");
  EXPECT_FALSE(fs::exists(engine()));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // With an error_code, an entry that has no readable exe link sets the error instead of
    // throwing, and the check then passes over it.
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    EXPECT_FALSE(!error && exe.filename() == "mtranserver.exe" && exe.string().starts_with(home_.root().string()))
        << "a server still runs: " << exe;
  }
}

}  // namespace
