// The file maintenance and system tool pages in the real program: the disk
// map clicked through, duplicates moved to the Trash, a batch rename with
// its undo, the banner of an interrupted rename, a clean-up run on a fixture
// system, a large file moved to the Trash and the graphics view on Xvfb.
// Screenshots of the map, the duplicate groups and the rename preview, in
// both themes and languages, go to <build>/artifacts/.
#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <sstream>

#include "gui_fixture.h"
#include "os/fd.h"
#include "support/rerun.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

std::string without_blanks(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\t'; });
  return text;
}

class FileMaintenanceGui : public FrontendGui {
 protected:
  fs::path folder(const std::string& name) {
    const fs::path dir = home_.documents() / name;
    fs::create_directories(dir);
    return dir;
  }

  void confirm(const std::string& probe) {
    click("[data-probe=" + probe + "-ok]");
    wait_dom("body", [&](const Json&) { return dom("main", "[data-probe=" + probe + "]").is_null(); });
  }

  // What trash-list reports of the home's Trash: the original paths.
  std::vector<std::string> trashed() {
    os::SpawnOptions options;
    options.program = "trash-list";
    options.stdout_mode = os::Stdio::Pipe;
    options.env_set = env();
    options.env_set.push_back({"LC_ALL", "C.UTF-8"});
    auto listed = os::run_with_deadline(std::move(options), 60s);
    EXPECT_TRUE(listed) << (listed ? "" : listed.error());
    std::vector<std::string> out;
    if (!listed) return out;
    std::istringstream lines(listed->stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
      // "2026-12-17 12:00:00 /path"
      const auto at = line.find(' ', 11);
      if (at != std::string::npos && line.find(home_.root().string(), at) != std::string::npos)
        out.push_back(line.substr(at + 1));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A disk tree whose largest folder, "big", holds three files.
  fs::path disk_tree() {
    const fs::path root = folder("root");
    fs::create_directories(root / "big");
    fs::create_directories(root / "mid");
    test_support::write_text(root / "big" / "one.bin", std::string(300000, 'a'));
    test_support::write_text(root / "big" / "two.bin", std::string(200000, 'b'));
    test_support::write_text(root / "big" / "three.bin", std::string(100000, 'c'));
    test_support::write_text(root / "mid" / "half.bin", std::string(50000, 'd'));
    test_support::write_text(root / "small.txt", std::string(20000, 'e'));
    return root;
  }

  // Two groups of two identical files.
  fs::path duplicate_tree() {
    const fs::path dups = folder("dups");
    fs::create_directories(dups / "sub");
    test_support::write_text(dups / "a.txt", "the first text, twice");
    test_support::write_text(dups / "sub" / "a.txt", "the first text, twice");
    test_support::write_text(dups / "b.pdf", "a second file, also twice");
    test_support::write_text(dups / "sub" / "b.pdf", "a second file, also twice");
    test_support::write_text(dups / "c.pdf", "only once");
    return dups;
  }

  std::vector<fs::path> photos() {
    const fs::path dir = folder("photos");
    std::vector<fs::path> out;
    for (const char* name : {"DSC_0001.jpg", "DSC_0002.jpg", "DSC_0003.jpg"}) {
      test_support::write_text(dir / name, name);
      out.push_back(dir / name);
    }
    return out;
  }

  void scan_disk(const fs::path& root) {
    open_tool("disk-space");
    drop_paths({root}, "[data-probe=disk-folder-path]");
    click("[data-probe=disk-start]");
    wait_dom("[data-probe=disk-tile]", [](const Json& v) { return v["count"] == 3; }, 100);
  }

  void scan_duplicates(const fs::path& dups) {
    open_tool("duplicate-files");
    drop_paths({dups}, "[data-probe=dup-folder-path]");
    click("[data-probe=dup-scan]");
    wait_dom("[data-probe=dup-group]", [](const Json& v) { return v["count"] == 2; }, 100);
  }

  // The graphics view on Xvfb: no adapter nor monitor, and why; the one
  // screen of the display.
  void check_graphics_view() {
    open_tool("hardware");
    click("[data-probe=hardware-views] [data-value=gpu]");
    Json found = Json();
    test_support::eventually(
        [&] {
          found =
              probe("main", Json::array({{{"dom", "[data-probe=gpu-screen]"}}, {{"dom", "[data-probe=gpu-error]"}}}));
          return found.size() == 2 && (found[0]["value"].is_object() || found[1]["value"].is_object());
        },
        20s);
    ASSERT_EQ(found.size(), 2u);
    if (found[1]["value"].is_object() &&
        found[1]["value"]["text"].get<std::string>().find("not built yet") != std::string::npos)
      return;  // the graphics command is not built in this tree
    ASSERT_TRUE(found[0]["value"].is_object()) << found.dump();
    EXPECT_NE(found[0]["value"]["text"].get<std::string>().find("1920"), std::string::npos) << found.dump();
    EXPECT_NE(dom("main", "[data-probe=gpu-no-adapters]")["text"].get<std::string>().find("未找到显卡驱动"),
              std::string::npos);
    EXPECT_TRUE(dom("main", "[data-probe=gpu-no-monitors]").is_object());
  }

  // Typed keys are lost now and then on a busy display: the field is read
  // back and typed again, at most three times.
  void type_pattern(const std::string& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      type_into("[data-probe=rename-pattern]", text);
      if (test_support::eventually([&] { return dom("main", "[data-probe=rename-pattern]")["value"] == text; }, 3s)) return;
    }
    ADD_FAILURE() << "the pattern field reads " << dom("main", "[data-probe=rename-pattern]").dump();
  }

  // The three photos numbered "trip_01" to "trip_03" in the preview.
  void number_photos(const std::vector<fs::path>& files) {
    open_tool("batch-rename");
    drop_paths(files, "[data-probe=rename-row]", [](const Json& v) { return v["count"] == 3; });
    click("[data-probe=rename-numbering]");
    wait_dom("[data-probe=rename-pattern]", [](const Json& v) { return v["disabled"] == false; });
    type_pattern("trip_{n:02}");
    click("[data-probe=rename-position] [data-value=replace]");
    wait_dom("[data-probe=rename-new]", [](const Json& v) { return v["text"] == "trip_01.jpg"; });
  }
};

TEST_F(FileMaintenanceGui, TheDiskMapOpensTheBiggestFolderAndGoesBackAndTheGraphicsViewShowsXvfb) {
  const fs::path root = disk_tree();
  start();
  scan_disk(root);
  EXPECT_TRUE(dom("main", "[data-probe=disk-tile]")["text"].get<std::string>().starts_with("big"));
  EXPECT_EQ(without_blanks(dom("main", "[data-probe=disk-crumbs]")["text"]), "root");
  click("[data-probe=disk-tile]");
  wait_dom("[data-probe=disk-crumbs]", [](const Json& v) { return without_blanks(v["text"]) == "root›big"; });
  const Json tile = wait_dom("[data-probe=disk-tile]", [](const Json& v) { return v["count"] == 3; });
  EXPECT_TRUE(tile["text"].get<std::string>().starts_with("one.bin")) << tile.dump();
  EXPECT_EQ(dom("main", "[data-probe=disk-item]")["count"], 3);
  keys({"key", "BackSpace"});
  wait_dom("[data-probe=disk-crumbs]", [](const Json& v) { return without_blanks(v["text"]) == "root"; });
  EXPECT_TRUE(wait_dom("[data-probe=disk-tile]",
                       [](const Json& v) { return v["text"].get<std::string>().starts_with("big"); })["text"]
                  .is_string());
  clear_calls();
  click("[data-probe=nav-home]");
  bool released = false;
  test_support::eventually(
      [&] {
        for (const auto& c : calls())
          if (c["command"] == "disk_space" && c["args"]["request"]["action"] == "release") released = true;
        return released;
      },
      10s);
  EXPECT_TRUE(released) << calls().dump();
  check_graphics_view();
}

TEST_F(FileMaintenanceGui, ChosenDuplicatesAndALargeVideoGoToTheTrash) {
  const fs::path dups = duplicate_tree();
  start();
  scan_duplicates(dups);
  // The first file of each group is kept; its box, the last one unticked,
  // cannot be ticked.
  Json keeper = dom("main", "[data-probe=dup-file] [data-probe=dup-check]");
  EXPECT_EQ(keeper["disabled"], true);
  EXPECT_EQ(keeper["checked"], false);
  click("[data-probe=dup-file] [data-probe=dup-check]");
  EXPECT_EQ(dom("main", "[data-probe=dup-file] [data-probe=dup-check]")["checked"], false);
  click("[data-probe=dup-recycle]");
  const Json question = wait_dom("[data-probe=dup-confirm-message]", [](const Json& v) { return v.is_object(); });
  EXPECT_NE(question["text"].get<std::string>().find("2 个文件"), std::string::npos) << question.dump();
  confirm("dup-confirm");
  wait_dom("[data-probe=dup-result]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_TRUE(dom("main", "[data-probe=dup-group]").is_null());
  EXPECT_TRUE(fs::exists(dups / "a.txt"));
  EXPECT_TRUE(fs::exists(dups / "b.pdf"));
  EXPECT_FALSE(fs::exists(dups / "sub" / "a.txt"));
  EXPECT_FALSE(fs::exists(dups / "sub" / "b.pdf"));
  const std::string sub = fs::canonical(dups / "sub").string();
  EXPECT_EQ(trashed(), (std::vector<std::string>{sub + "/a.txt", sub + "/b.pdf"}));

  // A 60 MiB sparse video, found and moved as well.

  const fs::path videos = folder("Videos");
  const fs::path video = videos / "holiday.mp4";
  {
    std::ofstream out(video, std::ios::binary);
    out.seekp(60 * 1048576 - 1);
    out.put('\0');
  }
  open_tool("large-files");
  drop_paths({videos}, "[data-probe=large-folder-path]");
  click("[data-probe=large-scan]");
  const Json row = wait_dom("[data-probe=large-row]", [](const Json& v) { return v["count"] == 1; }, 100);
  EXPECT_NE(row["text"].get<std::string>().find("holiday.mp4"), std::string::npos) << row.dump();
  click("[data-probe=large-check]");
  click("[data-probe=large-move]");
  confirm("large-confirm");
  const Json state = wait_dom("[data-probe=large-state]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_EQ(state["text"], "已移入回收站");
  EXPECT_FALSE(fs::exists(video));
  const auto in_trash = trashed();
  EXPECT_NE(std::find(in_trash.begin(), in_trash.end(), fs::canonical(videos).string() + "/holiday.mp4"),
            in_trash.end());
}

TEST_F(FileMaintenanceGui, ARenameIsPreviewedSentTwiceAndUndone) {
  const auto files = photos();
  start();
  clear_calls();
  number_photos(files);
  Json rows = probe("main", Json::array({{{"dom",
                                           "[data-probe=rename-row]:nth-child(3)"
                                           " [data-probe=rename-new]"}}}));
  EXPECT_EQ(rows[0]["value"]["text"], "trip_03.jpg");
  for (const auto& c : calls()) EXPECT_NE(c["command"], "batch_rename_files") << "sent before the click";
  click("[data-probe=rename-run]");
  wait_dom("[data-probe=rename-confirm]", [](const Json& v) { return v.is_object(); });
  confirm("rename-confirm");
  const fs::path dir = files[0].parent_path();
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir / "trip_03.jpg"); }, 10s));
  EXPECT_EQ(test_support::read_text(dir / "trip_01.jpg"), "DSC_0001.jpg");
  EXPECT_FALSE(fs::exists(files[0]));
  std::vector<bool> previews;
  for (const auto& c : calls())
    if (c["command"] == "batch_rename_files") previews.push_back(c["args"]["preview"].get<bool>());
  EXPECT_EQ(previews, (std::vector<bool>{true, false}));

  click("[data-probe=rename-undo]");
  confirm("rename-confirm");
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(files[2]); }, 10s));
  for (const auto& f : files) EXPECT_EQ(test_support::read_text(f), f.filename().string());
  EXPECT_FALSE(fs::exists(dir / "trip_01.jpg"));
}

TEST_F(FileMaintenanceGui, AnInterruptedRenameShowsItsBannerAndIsTakenBack) {
  const fs::path dir = folder("killed");
  constexpr int kFiles = 40;
  Json entries = Json::array();
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "start-" + std::to_string(100 + i) + ".txt";
    test_support::write_text(dir / name, name);
    entries.push_back(
        {{"path", (fs::canonical(dir) / name).string()}, {"new_name", "next-" + std::to_string(100 + i) + ".txt"}});
  }
  // The command-line driver, killed in the middle of the batch.
  os::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(::inotify_add_watch(watch.get(), dir.c_str(), IN_MOVE), 0);
  os::SpawnOptions options;
  options.program = (fs::path(PLOVARIX_BINARY_DIR) / "ipc-probe").string();
  options.env_set = env();
  options.stdin_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  ASSERT_TRUE(child) << child.error();
  const Json line{
      {"window", "main"}, {"command", "batch_rename_files"}, {"args", {{"preview", false}, {"entries", entries}}}};
  ASSERT_TRUE(child->write_stdin(line.dump() + "\n"));
  child->close_stdin();
  int seen = 0;
  alignas(inotify_event) char buffer[16 * 1024];
  while (seen < 20) {
    pollfd fds[1] = {{watch.get(), POLLIN, 0}};
    ASSERT_GT(::poll(fds, 1, 60'000), 0) << "the driver moved nothing";
    const ssize_t got = ::read(watch.get(), buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    for (ssize_t at = 0; at < got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len)
      ++seen;
  }
  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait());
  ASSERT_TRUE(fs::exists(home_.data_home() / "com.plovarix.desktop" / "batch-rename-pending.json"));

  start();
  open_tool("batch-rename");
  const Json banner = wait_dom("[data-probe=rename-recovery-text]", [](const Json& v) { return v.is_object(); });
  EXPECT_NE(banner["text"].get<std::string>().find(std::to_string(kFiles)), std::string::npos) << banner.dump();
  click("[data-probe=rename-recover]");
  confirm("rename-confirm");
  wait_dom("body", [&](const Json&) { return dom("main", "[data-probe=rename-recovery]").is_null(); });
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "start-" + std::to_string(100 + i) + ".txt";
    EXPECT_EQ(test_support::read_text(dir / name), name);
  }
  EXPECT_FALSE(fs::exists(home_.data_home() / "com.plovarix.desktop" / "batch-rename-pending.json"));
}

TEST_F(FileMaintenanceGui, TheLightCleanUpFreesAnAgedTemporaryFile) {
  const fs::path system = home_.outside() / "system";
  const fs::path aged = system / "var" / "tmp" / "aged.tmp";
  fs::create_directories(aged.parent_path());
  test_support::write_text(aged, std::string(40960, 't'));
  fs::last_write_time(aged, fs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
  const fs::path fresh = system / "var" / "tmp" / "fresh.tmp";
  test_support::write_text(fresh, "new");
  // The fixture stands for the system folders; the user is one without folders.
  program_env_.emplace_back("PLOVARIX_TEST_CLEANUP_ROOT", system.string());
  program_env_.emplace_back("PKEXEC_UID", "65534");
  start();
  open_tool("system-cleanup");
  const bool root = ::geteuid() == 0;
  const Json admin = wait_dom("[data-probe=cleanup-admin]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_EQ(admin["text"], root ? "以管理员身份运行" : "非管理员");
  if (!root) {
    EXPECT_TRUE(dom("main", "[data-probe=cleanup-relaunch]").is_object());
    EXPECT_TRUE(dom("main", "[data-probe=cleanup-run-low]").is_null());
    GTEST_SKIP() << "a clean-up run needs root";
  }
  EXPECT_TRUE(dom("main", "[data-probe=cleanup-relaunch]").is_null());
  click("[data-probe=cleanup-run-low]");
  confirm("cleanup-confirm");
  const Json freed = wait_dom("[data-probe=cleanup-freed]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_NE(freed["text"].get<std::string>().find("40 KB"), std::string::npos) << freed.dump();
  EXPECT_FALSE(fs::exists(aged));
  EXPECT_TRUE(fs::exists(fresh));
}

// Run by the test below as a user without root's rights.
TEST_F(FileMaintenanceGui, DISABLED_WithoutRootTheCleanUpOffersTheRestart) {
  start();
  open_tool("system-cleanup");
  const Json admin = wait_dom("[data-probe=cleanup-admin]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_EQ(admin["text"], "非管理员");
  EXPECT_TRUE(dom("main", "[data-probe=cleanup-relaunch]").is_object());
  EXPECT_TRUE(dom("main", "[data-probe=cleanup-tier-low]").is_object());
  EXPECT_TRUE(dom("main", "[data-probe=cleanup-run-low]").is_null());
}

TEST(FileMaintenanceAsUser, WithoutRootTheCleanUpOffersTheRestart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const auto ran = test_support::run_test_as_nobody("FileMaintenanceGui.DISABLED_WithoutRootTheCleanUpOffersTheRestart");
  EXPECT_TRUE(ran.passed) << ran.output;
}

TEST_F(FileMaintenanceGui, ScreenshotsInBothLanguagesAndThemes) {
  const fs::path root = disk_tree();
  const fs::path dups = duplicate_tree();
  const auto files = photos();
  start();
  fs::create_directories(kArtifacts);
  // The settings by the page's own clicks, several to one request: the
  // pictures, not the input, are what this test is about.
  auto steps = [&](Json list) {
    Json out = probe("main", list);
    ASSERT_EQ(out.size(), list.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i]["ok"], true) << list[i].dump();
  };
  const Json quiet = {{"quiet", 60}};
  for (const std::string lang : {"zh", "en"}) {
    for (const std::string theme : {"light", "dark"}) {
      const std::string tail = "-" + lang + "-" + theme + ".png";
      steps(Json::array({{{"click", "[data-probe=nav-settings]"}},
                         quiet,
                         {{"click", "[data-probe=settings-general]"}},
                         quiet,
                         {{"click", "[data-probe=language] [data-value=" + lang + "]"}},
                         quiet,
                         {{"click", "[data-probe=theme] [data-value=" + theme + "]"}},
                         quiet}));
      scan_disk(root);
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("disk-space-map" + tail)));
      scan_duplicates(dups);
      steps(Json::array({{{"scroll", "[data-probe=dup-groups]"}}}));
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("duplicate-groups" + tail)));
      number_photos(files);
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("batch-rename-preview" + tail)));
    }
  }
}

// The hardware views on this machine: the overview names the running system
// and kernel, the CPU view asks for a live sample after five seconds and
// shows the load; the overview in both languages and themes.
TEST_F(FileMaintenanceGui, TheHardwareOverviewNamesThisSystemAndTheCpuViewRefreshesItsLoad) {
  std::string pretty;
  std::istringstream release(test_support::read_text("/etc/os-release"));
  for (std::string line; std::getline(release, line);) {
    if (line.starts_with("PRETTY_NAME=")) pretty = line.substr(12);
  }
  if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
  std::string kernel = test_support::read_text("/proc/sys/kernel/osrelease");
  while (!kernel.empty() && kernel.back() == '\n') kernel.pop_back();
  start();
  open_tool("hardware");
  EXPECT_EQ(wait_dom("[data-probe=hw-system-os]", [](const Json& v) { return v["text"] != ""; }, 100)["text"], pretty);
  EXPECT_EQ(dom("main", "[data-probe=hw-system-kernel]")["text"], kernel);
  EXPECT_EQ(dom("main", "[data-probe=hw-device-battery]")["text"], "无");

  clear_calls();
  click("[data-probe=hardware-views] [data-value=cpu]");
  const Json load = wait_dom("[data-probe=hw-load-cpuUsage]", [](const Json& v) { return v["text"] != ""; }, 100);
  EXPECT_TRUE(load["text"].get<std::string>().ends_with("%")) << load.dump();
  bool sampled = false;
  test_support::eventually(
      [&] {
        for (const auto& c : calls()) sampled = sampled || c["command"] == "get_cpu_memory_live_stats";
        return sampled;
      },
      20s);
  EXPECT_TRUE(sampled) << calls().dump();

  fs::create_directories(kArtifacts);
  for (const std::string lang : {"zh", "en"}) {
    for (const std::string theme : {"light", "dark"}) {
      Json out = probe("main", Json::array({{{"click", "[data-probe=nav-settings]"}}, {{"quiet", 60}},
                                            {{"click", "[data-probe=settings-general]"}}, {{"quiet", 60}},
                                            {{"click", "[data-probe=language] [data-value=" + lang + "]"}}, {{"quiet", 60}},
                                            {{"click", "[data-probe=theme] [data-value=" + theme + "]"}}, {{"quiet", 60}},
                                            {{"click", "[data-probe=nav-tool-hardware]"}}}));
      ASSERT_EQ(out.size(), 9u);
      wait_dom("[data-probe=hw-system-os]", [](const Json& v) { return v["text"] != ""; }, 100);
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("hardware-overview-" + lang + "-" + theme + ".png")));
    }
  }
}

}  // namespace
