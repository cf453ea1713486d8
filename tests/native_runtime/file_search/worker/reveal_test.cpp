// Reveal against a file manager that records its calls, on a session bus of
// the test's own.
#include "os/reveal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "native_runtime/file_search/worker/worker_client.h"
#include "os/system_env.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/rerun.h"
#include "support/temp_home.h"
#include "file_manager_support.h"
#include "worker_support.h"

namespace native_runtime::file_search {
namespace {

using namespace std::chrono_literals;

class RevealTest : public ::testing::Test {
 protected:
  // The address is set once env_ exists, and points reveals made through env_ at the test's own
  // bus instead of the desktop's.
  RevealTest() : env_(options()) { env_.set_variable("DBUS_SESSION_BUS_ADDRESS", bus_.address()); }

  // Runs while env_ is being initialised, so it may use only members declared before env_, here
  // home_.
  os::SystemEnv::Options options() {
    os::SystemEnv::Options options;
    for (const auto& [name, value] : home_.environment()) options.variables[name] = value;
    options.executable = std::filesystem::path(PLOVARIX_DESKTOP_EXE);
    return options;
  }

  // Does no escaping, so it suits only paths that need none; the test of "a b.txt" writes its %20
  // by hand.
  std::string uri(const std::string& path) { return "file://" + path; }

  test_support::TempHome home_{"reveal"};
  test::SessionBus bus_;
  os::SystemEnv env_;
  test::OpenFolder folder_;
};

TEST_F(RevealTest, AFileIsShownSelectedByItsUri) {
  test::FakeFileManager manager(bus_);
  ASSERT_TRUE(manager.ready());
  test::write_text(folder_.path() / "a b.txt", "x");
  std::filesystem::create_directories(folder_.path() / "real");
  std::filesystem::create_directory_symlink(folder_.path() / "real", folder_.path() / "link");

  // The call both checks the path and shows it, so each success leaves one line to read from the
  // manager, and the lines must be read in the same order.
  ASSERT_TRUE(os::require_existing_file(env_, folder_ / "a b.txt"));
  EXPECT_EQ(manager.next_call(), "ShowItems " + uri(folder_.path().string()) + "/a%20b.txt");
  // A real folder is not a file; a link to one is revealed as an item.
  EXPECT_EQ(os::require_existing_file(env_, folder_ / "real").error(), "file-search:not-file");
  EXPECT_EQ(os::require_existing_file(env_, "/").error(), "file-search:not-file");
  ASSERT_TRUE(os::require_existing_file(env_, folder_ / "link"));
  // This is the very next line after the first reveal, which also proves that the two refusals in
  // between sent no call.
  EXPECT_EQ(manager.next_call(), "ShowItems " + uri(folder_ / "link"));

  EXPECT_EQ(os::require_existing_file(env_, "a b.txt").error(), "file-search:invalid-path");
  EXPECT_EQ(os::require_existing_file(env_, folder_ / "missing").error(), "file-search:unavailable");

  ASSERT_TRUE(os::require_existing_directory(env_, folder_ / "link"));
  // Here the link counts as the folder it leads to, but the URI keeps the link's own path.
  EXPECT_EQ(manager.next_call(), "ShowFolders " + uri(folder_ / "link"));
  EXPECT_EQ(os::require_existing_directory(env_, folder_ / "a b.txt").error(), "file-search:not-directory");
  EXPECT_EQ(os::require_existing_directory(env_, "real").error(), "file-search:invalid-path");
}

// A desktop of the child's own for the folder handler: its XDG folders name
// (or not) an application for folders that records what it is given.
class FolderHandler {
 public:
  explicit FolderHandler(bool installed) {
    const auto apps = dir_.path() / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(dir_.path() / "config");
    std::filesystem::create_directories(dir_.path() / "system");
    const auto script = dir_.path() / "recorder";
    // The recorder writes its arguments, one to a line, under a temporary name and then renames
    // the file. The record thus appears complete or not at all, and a test may read it as soon as
    // it exists.
    test::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record().string() + ".tmp' && mv '" +
                                 record().string() + ".tmp' '" + record().string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The script is there either way, but without a desktop entry nothing leads to it.
    if (!installed) return;
    test::write_text(apps / "recorder.desktop", "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                                                    script.string() + " %u\nMimeType=inode/directory;\n");
    // Makes the recorder the default for folders, not just one of the applications that can open
    // them.
    test::write_text(dir_.path() / "config" / "mimeapps.list",
                     "[Default Applications]\ninode/directory=recorder.desktop\n");
  }
  std::filesystem::path record() const { return dir_.path() / "record"; }
  test_support::ChildEnvironment environment(std::optional<std::string> bus, const std::string& file,
                                             const std::string& expect) const {
    test_support::ChildEnvironment environment;
    // The system folder is empty and stands in for the machine's own XDG folders, so no
    // application installed there can be picked. GIO_USE_VFS keeps GIO to plain local files,
    // without a gvfs service.
    environment.set = {{"XDG_DATA_HOME", (dir_.path() / "data").string()},
                       {"XDG_DATA_DIRS", (dir_.path() / "system").string()},
                       {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                       {"XDG_CONFIG_DIRS", (dir_.path() / "system").string()},
                       {"HOME", dir_.path().string()},
                       {"GIO_USE_VFS", "local"},
                       {"REVEAL_FILE", file},
                       {"REVEAL_RECORD", record().string()},
                       {"REVEAL_EXPECT", expect}};
    if (bus) {
      environment.set.emplace_back("DBUS_SESSION_BUS_ADDRESS", *bus);
    } else {
      // No display either: GLib would start a bus of its own for one.
      environment.removed = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY"};
    }
    return environment;
  }

 private:
  test_support::TempDir dir_{"folder-handler"};
};

TEST_F(RevealTest, WithoutAnAnsweringFileManagerTheFolderGoesToTheDesktopsFolderHandler) {
  test::write_text(folder_.path() / "a.txt", "x");
  const std::string file = folder_ / "a.txt";
  const std::string shown = folder_.path().string();
  struct Case {
    const char* name;
    bool handler;
    bool bus;
    std::string expect;
  } cases[] = {
      {"no session bus", true, false, shown},
      {"a bus without a file manager", true, true, shown},
      {"no file manager and no handler", false, true, "file-search:explorer"},
  };
  for (const auto& c : cases) {
    // A new one for each case, so a record left by an earlier case cannot pass for this one's.
    FolderHandler handler(c.handler);
    // GLib looks up the XDG folders and the session bus once per process, so each environment
    // needs a process of its own. The DISABLED_ prefix keeps that test out of ordinary runs.
    auto ran = test_support::run_test_in_child(
        "RevealInChild.DISABLED_Reveal",
        handler.environment(c.bus ? std::optional(bus_.address()) : std::nullopt, file, c.expect));
    EXPECT_TRUE(ran.passed) << c.name << "\n" << ran.output;
  }
  // A file manager that answers, even with a refusal, is not passed over.
  test::FakeFileManager refusing(bus_, true);
  // Started only after the loop, because it takes the name on the same bus_ that the cases before
  // need without a file manager.
  ASSERT_TRUE(refusing.ready());
  // A working handler is installed on purpose: if the refusal led to the fallback, it would leave
  // a record, and the child checks that there is none.
  FolderHandler handler(true);
  auto ran = test_support::run_test_in_child("RevealInChild.DISABLED_Reveal",
                                             handler.environment(bus_.address(), file, "file-search:explorer"));
  EXPECT_TRUE(ran.passed) << ran.output;
  EXPECT_EQ(refusing.next_call(), "ShowItems " + uri(file));
}

// Reveals REVEAL_FILE in this process's own environment; REVEAL_EXPECT is
// the error, or the folder the folder handler must be given (GIO hands a
// local folder over as its path or its URI).
TEST(RevealInChild, DISABLED_Reveal) {
  // The three variables must be set, as FolderHandler::environment does, since a std::string
  // cannot be made from a null pointer.
  const std::string file = std::getenv("REVEAL_FILE");
  const std::string record = std::getenv("REVEAL_RECORD");
  const std::string expect = std::getenv("REVEAL_EXPECT");
  os::SystemEnv env;
  const auto revealed = os::require_existing_file(env, file);
  // A folder's path begins with a slash, so it is never taken for an error code.
  if (expect.starts_with("file-search:")) {
    ASSERT_FALSE(revealed);
    EXPECT_EQ(revealed.error(), expect);
    EXPECT_FALSE(std::filesystem::exists(record));
    return;
  }
  ASSERT_TRUE(revealed) << revealed.error();
  // The handler runs on its own; its record appears once it has.
  ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10)));
  const auto given = test_support::read_text(record);
  EXPECT_TRUE(given == expect + "\n" || given == "file://" + expect + "\n") << given;
}

TEST_F(RevealTest, UriBuilderLimits) {
  // Each byte of the two-byte UTF-8 letter is escaped on its own, while the slashes stay as they
  // are.
  EXPECT_EQ(os::reveal_item_uri("/srv/a b/\xC3\xA9.txt").value(), "file:///srv/a%20b/%C3%A9.txt");
  EXPECT_EQ(os::reveal_item_uri("relative").error(), "file-search:invalid-path");
  // The explicit size keeps the null byte inside the path; without it this would test plain "/a".
  EXPECT_EQ(os::reveal_item_uri(std::string("/a\0b", 4)).error(), "file-search:invalid-path");
  // With its slash this path is 32766 bytes, the longest accepted; the next one has 32767.
  EXPECT_TRUE(os::reveal_item_uri("/" + std::string(32765, 'a')));
  EXPECT_EQ(os::reveal_item_uri("/" + std::string(32766, 'a')).error(), "file-search:invalid-path");
}

TEST_F(RevealTest, TheWorkerRevealsFilesInsideItsCanonicalRoot) {
  test::FakeFileManager manager(bus_);
  ASSERT_TRUE(manager.ready());
  test::write_text(folder_.path() / "sub" / "found.txt", "x");
  // The link lies beside the folder, not in it, so the test removes it itself further down.
  std::filesystem::create_directory_symlink(folder_.path(), folder_.path().string() + "-link");
  const std::atomic<bool> cancel{false};
  // Sends the request through the real client and a worker process, with a cancel flag that is
  // never set.
  auto reveal = [&](const std::string& path, const std::string& root) {
    WorkerSink none;
    return run_worker_request(worker_request::Reveal{os::encode_path_bytes(path), os::encode_path_bytes(root)},
                              worker_command(env_).value(), kRevealTimeout, cancel, none);
  };
  EXPECT_EQ(reveal(folder_ / "sub/found.txt", folder_.path().string()).value(), 0u);
  EXPECT_EQ(manager.next_call(), "ShowItems " + uri(folder_ / "sub/found.txt"));

  // Whatever the child refuses reaches the parent as one code.
  const std::string linked = folder_.path().string() + "-link";
  // The file does lie under this root, but the root is a link and so not canonical.
  EXPECT_EQ(reveal(linked + "/sub/found.txt", linked).error(), "file-search:scope-unavailable");
  // The root is not a file inside itself, and the next path lies outside it.
  EXPECT_EQ(reveal(folder_.path().string(), folder_.path().string()).error(), "file-search:scope-unavailable");
  EXPECT_EQ(reveal("/etc/hostname", folder_.path().string()).error(), "file-search:scope-unavailable");
  std::filesystem::remove(linked);

  // Nothing was shown for those.
  ASSERT_TRUE(os::require_existing_file(env_, folder_ / "sub/found.txt"));
  // A reveal made directly serves as a marker: had a refused request reached the manager, its line
  // would be read here first.
  EXPECT_EQ(manager.next_call(), "ShowItems " + uri(folder_ / "sub/found.txt"));
}

}  // namespace
}  // namespace native_runtime::file_search
