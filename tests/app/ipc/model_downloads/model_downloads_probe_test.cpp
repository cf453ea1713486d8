// The model downloads as the pages call them: the probe's library entry over
// a temporary home, and the probe program pointed at the loopback server
// with --download-server and at the generated package settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/download_server/model_downloads.h"
#include "os/process.h"
#include "payload/json.h"
#include "probe.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

// Downloads models from a loopback server, first through a probe in the same process and then
// through the probe program. The server offers one matting and one speech model. A command's lines
// are split into events and a final answer, and the list commands then have to agree with what the
// download reported. Files land in the models folder of a temporary home, so a test that needs a
// model to be absent takes a second home.
class ModelDownloadsProbe : public ::testing::Test {
 protected:
  // Member initialisers run before this body, so the probe already exists when the files are put
  // on the server. That is enough, because a test asks for them later.
  ModelDownloadsProbe() {
    server_.put("models/modnet.onnx", test_support::read_text(MATTING_MODEL));
    server_.put("models/whisper/ggml-base.bin", test_support::read_text(WHISPER_TEST_MODEL));
  }

  // The probe receives the home's environment by pointer and writes to the given stream, so both
  // must outlive it. The lambda also captures this fixture for the server's address.
  std::unique_ptr<ipc_probe::Probe> probe_for(test_support::TempHome& home, std::ostringstream& out) {
    ipc_probe::ProbeOptions options;
    options.env = &home.env();
    options.configure_services = [this](app::services::ToolServicesOptions& services) {
      services.downloads.server.base_url = server_.base_url();
      services.downloads.proxy = "";
      services.model_packages = download_test::generated_packages();
    };
    return std::make_unique<ipc_probe::Probe>(out, std::move(options));
  }

  // The lines one call wrote: its events, then its answer.
  std::vector<Json> call(const std::string& command, const Json& args) {
    out_.str("");
    probe_->handle_line(Json{{"command", command}, {"args", args}}.dump());
    std::vector<Json> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }
  // Drops the last line, the answer. For an empty list nothing is subtracted, as stepping back
  // from end() would be undefined.
  static std::vector<Json> events(const std::vector<Json>& lines) {
    return {lines.begin(), lines.end() - (lines.empty() ? 0 : 1)};
  }
  fs::path models() const { return home_.product_data() / "models"; }

  test_support::TempHome home_{"model-downloads-probe"};
  download_test::DownloadServer server_;
  std::ostringstream out_;
  // The initialiser calls probe_for with home_ and out_ and may read server_, so this member must
  // stay below those three.
  std::unique_ptr<ipc_probe::Probe> probe_ = probe_for(home_, out_);
};

TEST_F(ModelDownloadsProbe, TheMattingModelIsDownloadedAndBecomesCurrent) {
  // Pieces with pauses longer than the events' gap.
  server_.script(Json::array({{{"piece_size", 4 << 20}, {"piece_delay", 0.15}}}));
  const auto lines = call("download_matting_model", {{"modelId", "modnet"}});
  const Json result = {{"model_id", "modnet"}, {"path", (models() / "modnet.onnx").string()}, {"current", true}};
  ASSERT_EQ(lines.back(), Json({{"ok", result}}));
  // At 4 << 20 = 4194304 bytes a piece, the 25888640 bytes listed below make seven pieces. The
  // pauses between them leave time for progress events.
  ASSERT_FALSE(events(lines).empty());
  for (const auto& event : events(lines)) {
    EXPECT_EQ(event["event"], "matting-model-progress");
    EXPECT_EQ(event["target"], nullptr);
    EXPECT_EQ(event["payload"]["phase"], "downloading");
  }
  const Json listed = Json::array({{{"id", "modnet"},
                                    {"display_name", "MODNet 人像精修"},
                                    {"note", "轻量人像专用，适合证件照"},
                                    {"bytes", 25888640},
                                    {"installed", true},
                                    {"current", true},
                                    {"downloadable", true}}});
  EXPECT_EQ(call("list_matting_models", Json::object()).back(), Json({{"ok", listed}}));

  // The installed model answers before the source is looked at.
  EXPECT_EQ(call("download_matting_model", {{"modelId", "modnet"}, {"source", "accelerated"}}),
            std::vector<Json>{Json({{"ok", result}})});
  // Still the one request from the first download: neither the listing nor the repeated call went
  // to the server.
  EXPECT_EQ(server_.requests().size(), 1u);
  // With no download running, a cancel is not an error. It answers null and sends no event.
  EXPECT_EQ(call("cancel_matting_model_download", Json::object()), std::vector<Json>{Json({{"ok", nullptr}})});

  // A home without the model is needed here, because an installed one answers before the source
  // name is checked.
  test_support::TempHome fresh{"model-downloads-fresh"};
  std::ostringstream fresh_out;
  auto fresh_probe = probe_for(fresh, fresh_out);
  fresh_probe->handle_line(R"({"command":"download_matting_model","args":{"modelId":"modnet","source":"accelerated"}})");
  // The whole output is compared, so an event sent before the refusal would fail the test.
  EXPECT_EQ(fresh_out.str(), "{\"error\":\"matting:unknown-source\"}\n");
  // A source of the wrong type is refused even though this home has the model: arguments are
  // decoded before the command looks for an installed file.
  const std::string refused = call("download_matting_model", {{"modelId", "modnet"}, {"source", 7}}).back()["error"];
  EXPECT_TRUE(refused.starts_with("invalid args `source` for command `download_matting_model`: ")) << refused;
}

TEST_F(ModelDownloadsProbe, AWhisperModelIsDownloadedAndBecomesCurrent) {
  const auto lines = call("download_transcription_model", {{"modelId", "base"}});
  const Json result = {{"model_id", "base"}, {"path", (models() / "ggml-base.bin").string()}, {"current", true}};
  ASSERT_EQ(lines.back(), Json({{"ok", result}}));
  const auto progress = events(lines);
  // Checked before front() and back() are used, and it asks for at least one event between the
  // first and the complete phase.
  ASSERT_GE(progress.size(), 3u);
  for (const auto& event : progress) EXPECT_EQ(event["event"], "transcription-model-download-progress");
  EXPECT_EQ(progress.front()["payload"]["phase"], "downloading");
  EXPECT_EQ(progress.back()["payload"]["phase"], "complete");
  const auto listed = call("list_transcription_models", Json::object()).back()["ok"];
  // The list has a row for each of three models, installed or not. The checks below index it, so
  // the size is asserted first.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "base");
  EXPECT_EQ(listed[0]["installed"], true);
  EXPECT_EQ(listed[0]["current"], true);
  // A server gives what the rows pin (base and small here); medium has no
  // digest, so nothing could install it, and its page says so.
  EXPECT_EQ(listed[0]["downloadable"], true);
  EXPECT_EQ(listed[1]["downloadable"], true);
  EXPECT_EQ(listed[2]["downloadable"], false);
}

TEST_F(ModelDownloadsProbe, TheProbeProgramTakesTheServerAndThePackageSettings) {
  os::SpawnOptions options;
  options.program = fs::path(PLOVARIX_BINARY_DIR) / "ipc-probe";
  // The server address is passed with a trailing slash, and the downloads still have to find their
  // paths.
  options.args = {"--download-server", server_.base_url() + "/", "--package-settings", DOWNLOAD_PACKAGES};
  // The program runs in the fixture's home, so its models appear under the same models() folder
  // that the checks use.
  options.env_set = home_.environment();
  // Keeps a proxy set on the machine from taking the requests meant for the loopback server.
  options.env_set.emplace_back("no_proxy", "127.0.0.1");
  options.stdout_mode = os::Stdio::Pipe;
  // The four commands are the program's standard input, one per line. The lists come after the
  // downloads because they have to show the models as installed and current.
  auto run = os::run_with_deadline(std::move(options), std::chrono::seconds(60),
                                   "{\"command\":\"download_matting_model\",\"args\":{\"modelId\":\"modnet\"}}\n"
                                   "{\"command\":\"list_matting_models\"}\n"
                                   "{\"command\":\"download_transcription_model\",\"args\":{\"modelId\":\"base\"}}\n"
                                   "{\"command\":\"list_transcription_models\"}\n");
  ASSERT_TRUE(run) << run.error();
  std::vector<Json> answers;
  std::istringstream in(run->stdout_bytes);
  for (std::string line; std::getline(in, line);) {
    const Json parsed = Json::parse(line);
    // Events are mixed in with the answers, and their number varies with timing. Leaving them out
    // lets the answers be matched to the commands by position.
    if (!parsed.contains("event")) answers.push_back(parsed);
  }
  // Four commands must give four answers. The assertion guards the fixed indexes below and prints
  // the raw output if the count is off.
  ASSERT_EQ(answers.size(), 4u) << run->stdout_bytes;
  EXPECT_EQ(answers[0]["ok"]["path"], (models() / "modnet.onnx").string()) << answers[0];
  EXPECT_EQ(answers[1]["ok"][0]["installed"], true);
  EXPECT_EQ(answers[1]["ok"][0]["current"], true);
  EXPECT_EQ(answers[2]["ok"]["current"], true) << answers[2];
  EXPECT_EQ(answers[3]["ok"][0]["installed"], true);
  EXPECT_EQ(answers[3]["ok"][0]["current"], true);
}

}  // namespace
