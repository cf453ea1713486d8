/*
 * Drives the autostart setting through its whole cycle against a temporary home: reading it,
 * switching it on and off, and keeping a tray item in step. The setting lives in one desktop entry
 * file, and it counts as enabled only when that file is exactly what would be written for the
 * current executable. Changes pass through a shared state object, which holds the tray item and
 * serialises access, and successful ones are announced through an events interface. The fixture
 * substitutes executables at chosen paths, so quoting and path rules can be tested without
 * installing anything.
 */
#include "native_runtime/core/autostart/autostart.h"

#include <sys/stat.h>

#include <stdexcept>

#include "native_runtime/core/data_folder/test_home.h"
#include "os/process.h"
#include "payload/write.h"

namespace {

using namespace native_runtime::core::autostart;
using core_test::read_text;
using core_test::TestHome;
using core_test::write_text;
namespace fs = std::filesystem;

// What the tray and the shell would see.
struct Recorded : AutostartEvents {
  // Kept as JSON text, so one comparison covers the order, number and content of the
  // announcements.
  void autostart_changed(const AutostartStatus& status) override { changed.push_back(payload::to_json(status)); }
  void autostart_failed() override { ++failed; }
  std::vector<std::string> changed;
  int failed = 0;
};

// A tray item that records what it was told. The optionals separate an item that was never set
// from one set to false. With refuse on, a call fails before it stores anything.
struct Item : TrayCheckItem {
  base::Status set_checked(bool value) override {
    if (refuse) return base::fail("refused");
    checked = value;
    return base::ok();
  }
  base::Status set_enabled(bool value) override {
    if (refuse) return base::fail("refused");
    enabled = value;
    return base::ok();
  }
  bool refuse = false;
  std::optional<bool> checked, enabled;
};

// Each test starts with its own home, a fresh state and an empty event record, so a tray item or a
// failed lock cannot carry over to the next.
class Autostart : public TestHome {
 protected:
  fs::path entry() const { return config_home() / "autostart" / "PlovArixDesktop.desktop"; }
  // A program of our own at a place of the test's choosing.
  fs::path program(const std::string& name = "plovarix-desktop") {
    const fs::path path = root_ / "bin" / name;
    fs::create_directories(path.parent_path());
    write_text(path, "#!/bin/sh\n");
    return path;
  }
  // Reads the setting as the given executable would see it, without going through state_ or
  // events_.
  base::Result<AutostartStatus> status_for(const fs::path& exe) {
    return read_autostart_status(*home_dir_.env_with_executable(exe));
  }
  // Makes a change through the fixture's state and event record, so successive calls in one test
  // share both.
  base::Result<AutostartStatus> change(const fs::path& exe, bool enabled) {
    return set_autostart(*home_dir_.env_with_executable(exe), state_, enabled, events_);
  }
  // The search text includes the preceding newline, so Exec= is matched only at the start of a
  // line. It is 6 characters long: found at 10 with the next newline at 20, the value starts at 16
  // and has 20 - 10 - 6 = 4 characters. Without a closing newline the value runs to the end of the
  // text.
  std::string exec_line() {
    const std::string text = read_text(entry());
    const auto at = text.find("\nExec=");
    if (at == std::string::npos) return "<no Exec>";
    return text.substr(at + 6, text.find('\n', at + 1) - at - 6);
  }

  AutostartState state_;
  Recorded events_;
};

TEST_F(Autostart, EnableWritesTheEntryAndAnnouncesIt) {
  const fs::path exe = program();
  EXPECT_EQ(payload::to_json(status_for(exe).value()), R"({"supported":true,"enabled":false})");
  auto enabled = change(exe, true);
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_EQ(payload::to_json(*enabled), R"({"supported":true,"enabled":true})");
  EXPECT_EQ(events_.changed, (std::vector<std::string>{R"({"supported":true,"enabled":true})"}));
  EXPECT_EQ(exec_line(), "\"" + exe.string() + "\" --autostart");
  // The whole file is compared, since an entry that differs in any byte would not be recognised as
  // enabled later.
  EXPECT_EQ(read_text(entry()), "[Desktop Entry]\nType=Application\nName=PlovArix\nExec=\"" + exe.string() +
                                    "\" --autostart\n");
  EXPECT_TRUE(status_for(exe)->enabled);
  // Another executable's entry is not ours.
  EXPECT_FALSE(status_for(program("other"))->enabled);
  // No temporary file stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Autostart, TheEntryIsAValidDesktopEntry) {
  const fs::path exe = program("name with spaces $HOME `x` 100% back\\slash");
  ASSERT_TRUE(change(exe, true));
  // Two layers of escaping are expected. Quoting puts a backslash before a dollar sign, backtick
  // or backslash, and the file format then doubles every backslash. On disk a dollar sign has two
  // backslashes before it and a single backslash becomes four. The percent sign is doubled because
  // a lone one starts a field code.
  EXPECT_EQ(exec_line(), "\"" + (root_ / "bin").string() +
                             "/name with spaces \\\\$HOME \\\\`x\\\\` 100%% back\\\\\\\\slash\" --autostart");
  EXPECT_TRUE(status_for(exe)->enabled);
  auto validate = os::run_with_deadline({.program = "desktop-file-validate", .args = {entry().string()}},
                                        std::chrono::seconds(10));
  // Skips when the validator could not be run at all. A validator that runs and rejects the entry,
  // or yields no exit status, fails the test below.
  if (!validate) GTEST_SKIP() << "desktop-file-validate: " << validate.error();
  EXPECT_TRUE(validate->status && validate->status->success()) << validate->stdout_bytes << validate->stderr_bytes;
}

TEST_F(Autostart, AnEntryEditedByHandReadsAsDisabledAndIsReplaced) {
  const fs::path exe = program();
  ASSERT_TRUE(change(exe, true));
  const std::string ours = read_text(entry());
  // An added key, a missing final newline and an unquoted path. Each would still be a plausible
  // entry, but the comparison is exact.
  for (const std::string& edited : {ours + "Hidden=true\n", ours.substr(0, ours.size() - 1),
                                    "[Desktop Entry]\nType=Application\nName=PlovArix\nExec=" + exe.string() +
                                        " --autostart\n"}) {
    write_text(entry(), edited);
    EXPECT_FALSE(status_for(exe)->enabled);
  }
  fs::remove(entry());
  // The link leads to a file with exactly the expected content, so it is the link itself that
  // makes the status read as disabled.
  fs::create_symlink(root_ / "elsewhere.desktop", entry());
  write_text(root_ / "elsewhere.desktop", ours);
  EXPECT_FALSE(status_for(exe)->enabled);
  ASSERT_TRUE(change(exe, true));
  // Enabling puts a regular file in place of the link instead of writing through it.
  EXPECT_FALSE(fs::is_symlink(entry()));
  EXPECT_EQ(read_text(entry()), ours);
}

TEST_F(Autostart, DisableRemovesTheEntryAndSucceedsWhenThereIsNone) {
  const fs::path exe = program();
  auto off = change(exe, false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->enabled);
  ASSERT_TRUE(change(exe, true));
  ASSERT_TRUE(change(exe, false));
  EXPECT_FALSE(fs::exists(entry()));
  // Switching off what was already off is announced too, so there are three announcements for
  // three calls.
  EXPECT_EQ(events_.changed, (std::vector<std::string>{R"({"supported":true,"enabled":false})",
                                                       R"({"supported":true,"enabled":true})",
                                                       R"({"supported":true,"enabled":false})"}));
}

TEST_F(Autostart, ExecutablePathRules) {
  EXPECT_EQ(autostart_command_line("/opt/plovarix/plovarix-desktop").value(),
            "\"/opt/plovarix/plovarix-desktop\" --autostart");
  // A quote, a relative path, a line break and the control character U+0085 share one message. A
  // path that is not UTF-8 gets another.
  EXPECT_EQ(autostart_command_line("/opt/a\"b/plovarix").error(), "Invalid executable path");
  EXPECT_EQ(autostart_command_line("relative/plovarix").error(), "Invalid executable path");
  EXPECT_EQ(autostart_command_line("/opt/a\nb").error(), "Invalid executable path");
  EXPECT_EQ(autostart_command_line("/opt/a\u0085b").error(), "Invalid executable path");
  // The literal is in two parts because b is a hexadecimal digit and would otherwise be read as
  // part of the escape.
  EXPECT_EQ(autostart_command_line("/opt/a\xff" "b").error(), "Unsupported executable path");
  EXPECT_TRUE(autostart_command_line("/opt/程序/plovarix"));

  // The program exists under this name, so the refusal is due to the quote. Reading the status
  // fails in the same way as changing it.
  const fs::path quoted = program("a\"b");
  EXPECT_EQ(status_for(quoted).error(), "Invalid executable path");
  EXPECT_EQ(change(quoted, true).error(), "Invalid executable path");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(change(root_ / "bin" / "missing", true).error(), "Application executable missing");
  // The path exists but is a folder, which counts as a missing executable.
  EXPECT_EQ(change(root_ / "bin", true).error(), "Application executable missing");
  // Here the lookup of the program's own path fails, before there is any path to judge.
  EXPECT_EQ(read_autostart_status(*home_dir_.env_with_executable(os::os_fail(ENOENT))).error(),
            "Cannot locate application");
  EXPECT_TRUE(events_.changed.empty());
}

TEST_F(Autostart, ReadAndWriteFailures) {
  const fs::path exe = program();
  fs::create_directories(entry().parent_path());
  // One byte over the limit is an error. The 65536 bytes tested next are still read, and simply do
  // not match our entry.
  write_text(entry(), std::string(65537, 'x'));
  EXPECT_EQ(status_for(exe).error(), "Windows startup setting failed (234)");
  write_text(entry(), std::string(65536, 'x'));
  EXPECT_FALSE(status_for(exe)->enabled);
  fs::remove(entry());
  // A folder with content at the entry's path can be neither read as a file nor removed as one, so
  // both reading and disabling fail.
  fs::create_directories(entry() / "inside");
  EXPECT_EQ(status_for(exe).error(), "Windows startup setting failed (21)");
  EXPECT_EQ(change(exe, false).error(), "Windows startup setting failed (21)");
  fs::remove_all(config_home() / "autostart");
  write_text(config_home() / "autostart", "a file where the folder belongs");
  // When a file occupies the place of the autostart folder, there can be no entry and reading says
  // disabled. Enabling has to create one there and fails.
  EXPECT_FALSE(status_for(exe)->enabled);
  EXPECT_EQ(change(exe, true).error(), "Windows startup setting failed (20)");
  EXPECT_TRUE(events_.changed.empty());
}

TEST_F(Autostart, TheTrayItemFollowsTheSetting) {
  // The running test program is the executable the tray's operations use.
  const fs::path exe = env_.executable_path().value();
  auto item = std::make_shared<Item>();
  // Fills in the item at once and keeps it in state_, which is why the toggles below can update it
  // without being handed it again.
  ASSERT_TRUE(sync_autostart_menu_item(env_, state_, item));
  EXPECT_EQ(item->checked, false);
  EXPECT_EQ(item->enabled, true);

  toggle_autostart_from_tray(env_, state_, events_);
  EXPECT_EQ(item->checked, true);
  EXPECT_EQ(exec_line(), "\"" + exe.string() + "\" --autostart");
  EXPECT_EQ(events_.changed, (std::vector<std::string>{R"({"supported":true,"enabled":true})"}));
  toggle_autostart_from_tray(env_, state_, events_);
  EXPECT_EQ(item->checked, false);
  EXPECT_FALSE(fs::exists(entry()));

  // A change made outside shows at the next read.
  ASSERT_TRUE(set_autostart(env_, state_, true, events_));
  fs::remove(entry());
  // Reading through state_ also refreshes the kept item, so its check mark follows a change that
  // made no announcement.
  EXPECT_FALSE(get_autostart(env_, state_)->enabled);
  EXPECT_EQ(item->checked, false);

  fs::create_directories(entry() / "inside");
  toggle_autostart_from_tray(env_, state_, events_);
  EXPECT_EQ(events_.failed, 1);
  // Two toggles and one direct change succeeded. Neither the read after the outside removal nor
  // the failed toggle added an announcement.
  EXPECT_EQ(events_.changed.size(), 3u);
}

TEST_F(Autostart, AnItemThatRefusesIsNotKept) {
  auto refusing = std::make_shared<Item>();
  refusing->refuse = true;
  EXPECT_EQ(sync_autostart_menu_item(env_, state_, refusing).error(), "Cannot update startup menu");
  // The setting can still be changed in both directions after the item's refusal.
  ASSERT_TRUE(set_autostart(env_, state_, true, events_));
  EXPECT_EQ(refusing->checked, std::nullopt);
  ASSERT_TRUE(set_autostart(env_, state_, false, events_));
}

TEST_F(Autostart, AHolderThatFailedMakesTheSettingUnavailable) {
  // The exception leaves with_lock unchanged, but the state remembers that a holder failed. From
  // then on reading, changing and attaching a tray item all answer with the same error.
  EXPECT_THROW(state_.with_lock([](std::shared_ptr<TrayCheckItem>&) -> base::Status {
    throw std::runtime_error("failed inside");
  }),
               std::runtime_error);
  EXPECT_EQ(get_autostart(env_, state_).error(), "Startup setting unavailable");
  EXPECT_EQ(set_autostart(env_, state_, true, events_).error(), "Startup setting unavailable");
  EXPECT_EQ(sync_autostart_menu_item(env_, state_, std::make_shared<Item>()).error(), "Startup setting unavailable");
  // The toggle's failure is visible through the events, where it counts as one failed call.
  toggle_autostart_from_tray(env_, state_, events_);
  EXPECT_EQ(events_.failed, 1);
}

}  // namespace
