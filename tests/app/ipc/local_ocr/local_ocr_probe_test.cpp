// Text recognition through the command layer in a temporary home: the status,
// the install from a loopback download server, a recognition, the removal,
// and the callers the command refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "answer_shape.h"
#include "fixtures/download_server/download_server.h"
#include "native_runtime/local_ocr/ocr_fixtures.h"
#include "payload/base64.h"
#include "payload/json.h"
#include "probe.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

class LocalOcrProbe : public ::testing::Test {
 protected:
  LocalOcrProbe() {
    // The files must be in place under the server's root before an install asks for them. The last
    // folder is the version that the status reports and that the install uses as its folder name.
    const fs::path folder = server_.root() / "models/ocr/pp-ocrv5-mobile/onnx-20261106-r1";
    fs::create_directories(folder);
    for (const char* name : {"det.onnx", "rec.onnx", "dictionary.json"}) {
      fs::copy_file(ocr_test::kPackage / name, folder / name);
    }
    ipc_probe::ProbeOptions options;
    // The probe is given a pointer to the environment of home_, so home_ has to outlive it.
    options.env = &home_.env();
    options.configure_services = [this](app::services::ToolServicesOptions& services) {
      services.downloads.server.base_url = server_.base_url();
      services.downloads.proxy = "";
    };
    probe_ = std::make_unique<ipc_probe::Probe>(out_, std::move(options));
  }

  // The lines one call wrote: its events, then its answer.
  std::vector<Json> call(const std::string& window, const Json& request) {
    // Empties the stream first, so that what is read back belongs to this call alone.
    out_.str("");
    probe_->handle_line(Json{{"window", window}, {"command", "local_ocr"}, {"args", {{"request", request}}}}.dump());
    std::vector<Json> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }
  static std::vector<Json> events(const std::vector<Json>& lines, const std::string& name) {
    std::vector<Json> named;
    for (const auto& line : lines) {
      // An answer line has no event member; the default of an empty string lets it pass through
      // here without matching.
      if (line.value("event", "") == name) named.push_back(line);
    }
    return named;
  }

  // The probe is declared last and so destroyed first, while the home, the server and the stream
  // it was set up with still exist.
  test_support::TempHome home_{"ocr-probe"};
  download_test::DownloadServer server_;
  std::ostringstream out_;
  std::unique_ptr<ipc_probe::Probe> probe_;
};

TEST_F(LocalOcrProbe, InstallRecogniseRemove) {
  const Json fresh = {{"ready", false},  {"installing", false}, {"busy", false},
                      {"progress", nullptr}, {"version", "onnx-20261106-r1"}, {"downloadBytes", 21407098},
                      {"engine", "pp-ocrv5-mobile"}, {"downloadable", true}};
  // Comparing the whole list also shows that a status call writes no event, and that the answer
  // has no fields beyond these.
  EXPECT_EQ(call("main", {{"action", "status"}}), (std::vector<Json>{Json{{"ok", fresh}}}));

  const auto installed = call("main", {{"action", "install"}});
  // The call returns once the install is over, so its last line is the final answer and the events
  // stand before it.
  ASSERT_TRUE(installed.back().contains("ok")) << installed.back();
  EXPECT_EQ(installed.back()["ok"]["ready"], true);
  // A finished install is no longer installing, in the answer and in the
  // notice the pages replace their state with.
  EXPECT_EQ(installed.back()["ok"]["installing"], false);
  // As the wire has it (the literal above holds signed integers).
  EXPECT_EQ(contract::action_answer_shape_error("local_ocr", "status", Json::parse(fresh.dump())), "");
  EXPECT_EQ(contract::action_answer_shape_error("local_ocr", "install", installed.back()["ok"]), "");
  const auto progress = events(installed, "local-ocr-progress");
  ASSERT_FALSE(progress.empty());
  // Progress goes to the window that asked, while the change notice below has a null target.
  for (const auto& each : progress) EXPECT_EQ(each["target"], "main");
  EXPECT_EQ(progress.back()["payload"]["phase"], "ready");
  const auto changed = events(installed, "local-ocr-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["target"], nullptr);
  EXPECT_EQ(changed[0]["payload"]["installing"], false);
  // The pages read this payload as the status answer.
  EXPECT_EQ(contract::action_answer_shape_error("local_ocr", "status", changed[0]["payload"]), "");
  // The version folder holds this marker after a finished install; the removal below must take the
  // whole folder away.
  EXPECT_TRUE(fs::exists(home_.product_data() / "local-ocr/onnx-20261106-r1/ready"));

  const fs::path page = home_.outside() / "page.png";
  fs::create_directories(home_.outside());
  const auto lines = ocr_test::five_lines(30, 60, 100, 120);
  ocr_test::render_page(page, 1280, 720, lines);
  // The picture travels inside the request as a data URL, so the command is not given a path to
  // the file.
  const std::string url = "data:image/png;base64," + payload::encode_base64_standard(ocr_test::file_bytes(page));
  const auto read = call("main", {{"action", "recognize"}, {"requestId", "r1"}, {"image", url}});
  ASSERT_TRUE(read.back().contains("ok")) << read.back();
  const Json& result = read.back()["ok"];
  // Has to stop the test on a mismatch, because the next check reads the fourth line by its index.
  ASSERT_EQ(result["lines"].size(), lines.size()) << result["text"];
  EXPECT_EQ(result["lines"][3]["text"], lines[3].text);
  EXPECT_EQ(result["engine"], "pp-ocrv5-mobile");
  EXPECT_EQ(contract::action_answer_shape_error("local_ocr", "recognize", result), "");
  // The runtime's path is handed to child processes through the Env.
  EXPECT_EQ(home_.env().variable("ORT_DYLIB_PATH"),
            std::optional<std::string>(std::string(PLOVARIX_BINARY_DIR) + "/resources/onnxruntime/libonnxruntime.so.1"));

  const auto removed = call("main", {{"action", "remove"}});
  // The removal answers with the new status and, like the install, sends exactly one change
  // notice.
  EXPECT_EQ(removed.back()["ok"]["ready"], false);
  EXPECT_EQ(contract::action_answer_shape_error("local_ocr", "remove", removed.back()["ok"]), "");
  EXPECT_EQ(removed.back()["ok"]["installing"], false);
  EXPECT_EQ(events(removed, "local-ocr-changed").size(), 1u);
  EXPECT_FALSE(fs::exists(home_.product_data() / "local-ocr/onnx-20261106-r1"));
}

TEST_F(LocalOcrProbe, OtherWindowsAreRefused) {
  // The launcher window is refused outright, even for a plain status request.
  EXPECT_EQ(call("launcher", {{"action", "status"}}).back(), Json({{"error", "ocr:forbidden"}}));
  // No capture is open.
  EXPECT_EQ(call("screenshot-capture", {{"action", "status"}, {"session", 1}}).back(),
            Json({{"error", "screenshot:expired"}}));
  // Cancelling when no install is running is not an error.
  EXPECT_EQ(call("main", {{"action", "cancel-install"}}).back(), Json({{"ok", nullptr}}));
  // The exact list fixes the order too: the event that opens the manager comes before the answer.
  EXPECT_EQ(call("main", {{"action", "open-manager"}}),
            (std::vector<Json>{Json{{"event", "local-ocr-open"}, {"target", nullptr}, {"payload", nullptr}},
                               Json{{"ok", nullptr}}}));
}

}  // namespace
