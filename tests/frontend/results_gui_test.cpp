// Showing results and runtimes in the real program: the output folder's
// Open button shows the folder through the file manager on the session bus
// (a stand-in that prints each call), a folder deleted meanwhile is reported
// in the interface language instead of nothing happening, and the runtime
// settings offer no download that this build would refuse.
#include "gui_fixture.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

class ResultsGui : public FrontendGui {
 protected:
  void TearDown() override {
    FrontendGui::TearDown();
    manager_.reset();
  }

  // The stand-in file manager; "ready" once it owns its bus name.
  void start_file_manager() {
    os::SpawnOptions options;
    options.program = PLOVARIX_FAKE_FILE_MANAGER_EXE;
    options.args = {display_->bus_address()};
    options.stdout_mode = os::Stdio::Pipe;
    auto child = os::spawn(options);
    ASSERT_TRUE(child) << child.error();
    manager_.emplace(std::move(*child));
    ASSERT_EQ(next_call(10000), "ready");
  }

  std::string next_call(int timeout_ms = 5000) {
    return test_support::read_line(manager_->stdout_fd(), timeout_ms).value_or("(none)");
  }

  std::optional<os::Child> manager_;
};

TEST_F(ResultsGui, TheOutputFolderIsShownAndAMissingOneIsReportedInTheInterfaceLanguage) {
  start_file_manager();
  start();
  open_settings("output");
  const Json shown = wait_dom("[data-probe=output-root]", [](const Json& v) { return v["text"].is_string() && v["text"] != ""; });
  const fs::path root = shown["text"].get<std::string>();
  ASSERT_TRUE(fs::is_directory(root)) << root;

  click("[data-probe=output-open]");
  EXPECT_EQ(next_call(), "ShowFolders file://" + root.string());
  EXPECT_EQ(dom("main", ".folder .pv-error"), nullptr);

  // Gone meanwhile: the page says so, in Chinese (the interface language).
  fs::remove_all(root);
  click("[data-probe=output-open]");
  wait_dom(".folder .pv-error", [](const Json& v) { return v["text"] == "找不到它：可能已被移动或删除，或尚未生成。"; });
  EXPECT_EQ(next_call(300), "(none)");
}

TEST_F(ResultsGui, TheRuntimeSettingsCheckTheRuntimesAndOfferNoRefusedDownload) {
  start();
  open_settings("runtimes");
  for (const std::string which : {"ffmpeg", "libreoffice"}) {
    const std::string card = "[data-probe=runtime-" + which + "]";
    wait_dom(card + " [data-probe=runtime-" + which + "-state]", [](const Json& v) { return v["text"] != "正在加载…"; });
    EXPECT_EQ(dom("main", card + " .pv-btn.primary"), nullptr) << which << " offers a download";
    EXPECT_NE(dom("main", card + " [data-probe=runtime-" + which + "-check]"), nullptr) << which;
  }
  // FFmpeg is installed on the machines that run these tests.
  EXPECT_EQ(dom("main", "[data-probe=runtime-ffmpeg-state]")["text"], "可用");
  click("[data-probe=runtime-ffmpeg-check]");
  wait_dom("[data-probe=runtime-ffmpeg-state]", [](const Json& v) { return v["text"] == "可用"; });
  EXPECT_TRUE(fs::exists(kArtifacts) || fs::create_directories(kArtifacts));
  EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "settings-runtimes.png"));
}

}  // namespace
