// Reveal against a file manager that records its calls, on a session bus of
// the test's own.
#include "native_runtime/file_search/reveal.h"

#include <gtest/gtest.h>

#include "native_runtime/file_search/worker_client.h"
#include "os/system_env.h"
#include "support/display.h"
#include "support/temp_home.h"
#include "worker_support.h"

namespace native_runtime::file_search {
namespace {

using namespace std::chrono_literals;

class SessionBus {
 public:
  SessionBus() {
    os::SpawnOptions options;
    options.program = "dbus-daemon";
    options.args = {"--session", "--nofork", "--nosyslog", "--print-address=1"};
    options.stdout_mode = os::Stdio::Pipe;
    daemon_ = os::spawn(options).value();
    address_ = test_support::read_line(daemon_.stdout_fd(), 10000).value();
  }
  const std::string& address() const { return address_; }

 private:
  os::Child daemon_;
  std::string address_;
};

class FakeFileManager {
 public:
  explicit FakeFileManager(const SessionBus& bus) {
    os::SpawnOptions options;
    options.program = PLOVARIX_FAKE_FILE_MANAGER_EXE;
    options.args = {bus.address()};
    options.stdout_mode = os::Stdio::Pipe;
    child_ = os::spawn(options).value();
    ready_ = next_call(10000) == "ready";
  }
  bool ready() const { return ready_; }
  // The next line the file manager printed: "ShowItems <uri>", ...
  std::string next_call(int timeout_ms = 5000) {
    return test_support::read_line(child_.stdout_fd(), timeout_ms).value_or("(none)");
  }

 private:
  os::Child child_;
  bool ready_ = false;
};

class RevealTest : public ::testing::Test {
 protected:
  RevealTest() : env_(options()) { env_.set_variable("DBUS_SESSION_BUS_ADDRESS", bus_.address()); }

  os::SystemEnv::Options options() {
    os::SystemEnv::Options options;
    for (const auto& [name, value] : home_.environment()) options.variables[name] = value;
    options.executable = std::filesystem::path(PLOVARIX_DESKTOP_EXE);
    return options;
  }

  std::string uri(const std::string& path) { return "file://" + path; }

  test_support::TempHome home_{"reveal"};
  SessionBus bus_;
  os::SystemEnv env_;
  test::OpenFolder folder_;
};

TEST_F(RevealTest, AFileIsShownSelectedByItsUri) {
  FakeFileManager manager(bus_);
  ASSERT_TRUE(manager.ready());
  test::write_text(folder_.path() / "a b.txt", "x");
  std::filesystem::create_directories(folder_.path() / "real");
  std::filesystem::create_directory_symlink(folder_.path() / "real", folder_.path() / "link");

  ASSERT_TRUE(require_existing_file(env_, folder_ / "a b.txt"));
  EXPECT_EQ(manager.next_call(), "ShowItems " + uri(folder_.path().string()) + "/a%20b.txt");
  // A real folder is not a file; a link to one is revealed as an item.
  EXPECT_EQ(require_existing_file(env_, folder_ / "real").error(), "file-search:not-file");
  EXPECT_EQ(require_existing_file(env_, "/").error(), "file-search:not-file");
  ASSERT_TRUE(require_existing_file(env_, folder_ / "link"));
  EXPECT_EQ(manager.next_call(), "ShowItems " + uri(folder_ / "link"));

  EXPECT_EQ(require_existing_file(env_, "a b.txt").error(), "file-search:invalid-path");
  EXPECT_EQ(require_existing_file(env_, folder_ / "missing").error(), "file-search:unavailable");

  ASSERT_TRUE(require_existing_directory(env_, folder_ / "link"));
  EXPECT_EQ(manager.next_call(), "ShowFolders " + uri(folder_ / "link"));
  EXPECT_EQ(require_existing_directory(env_, folder_ / "a b.txt").error(), "file-search:not-directory");
  EXPECT_EQ(require_existing_directory(env_, "real").error(), "file-search:invalid-path");
}

TEST_F(RevealTest, WithoutAFileManagerOrABusTheCallFails) {
  test::write_text(folder_.path() / "a.txt", "x");
  EXPECT_EQ(require_existing_file(env_, folder_ / "a.txt").error(), "file-search:explorer");

  env_.set_variable("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  env_.set_variable("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(reveal_path_select(env_, folder_.path().string(), std::nullopt).error(), "file-search:explorer");
}

TEST_F(RevealTest, UriBuilderLimits) {
  EXPECT_EQ(reveal_item_uri("/srv/a b/\xC3\xA9.txt").value(), "file:///srv/a%20b/%C3%A9.txt");
  EXPECT_EQ(reveal_item_uri("relative").error(), "file-search:invalid-path");
  EXPECT_EQ(reveal_item_uri(std::string("/a\0b", 4)).error(), "file-search:invalid-path");
  EXPECT_TRUE(reveal_item_uri("/" + std::string(32765, 'a')));
  EXPECT_EQ(reveal_item_uri("/" + std::string(32766, 'a')).error(), "file-search:invalid-path");
}

TEST_F(RevealTest, TheWorkerRevealsFilesInsideItsCanonicalRoot) {
  FakeFileManager manager(bus_);
  ASSERT_TRUE(manager.ready());
  test::write_text(folder_.path() / "sub" / "found.txt", "x");
  std::filesystem::create_directory_symlink(folder_.path(), folder_.path().string() + "-link");
  const std::atomic<bool> cancel{false};
  auto reveal = [&](const std::string& path, const std::string& root) {
    WorkerSink none;
    return run_worker_request(worker_request::Reveal{encode_path_bytes(path), encode_path_bytes(root)},
                              worker_command(env_).value(), kRevealTimeout, cancel, none);
  };
  EXPECT_EQ(reveal(folder_ / "sub/found.txt", folder_.path().string()).value(), 0u);
  EXPECT_EQ(manager.next_call(), "ShowItems " + uri(folder_ / "sub/found.txt"));

  // Whatever the child refuses reaches the parent as one code.
  const std::string linked = folder_.path().string() + "-link";
  EXPECT_EQ(reveal(linked + "/sub/found.txt", linked).error(), "file-search:scope-unavailable");
  EXPECT_EQ(reveal(folder_.path().string(), folder_.path().string()).error(), "file-search:scope-unavailable");
  EXPECT_EQ(reveal("/etc/hostname", folder_.path().string()).error(), "file-search:scope-unavailable");
  std::filesystem::remove(linked);

  // Nothing was shown for those.
  ASSERT_TRUE(require_existing_file(env_, folder_ / "sub/found.txt"));
  EXPECT_EQ(manager.next_call(), "ShowItems " + uri(folder_ / "sub/found.txt"));
}

}  // namespace
}  // namespace native_runtime::file_search
