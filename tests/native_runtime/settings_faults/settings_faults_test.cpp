// Each settings writer with a fault at each step of its replacement: the file
// is afterwards the old one or the new one, whole, with nothing left beside
// it, and the failure carries the writer's own text.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "native_runtime/core/autostart/autostart.h"
#include "native_runtime/core/data_folder/output_root.h"
#include "native_runtime/core/protected_key/ai_api_key.h"
#include "native_runtime/shortcuts/enabled_flag.h"
#include "support/fake_env.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::FakeEnv;
using Op = FakeEnv::Op;
using Fault = FakeEnv::Fault;

// Runs four settings writers through the same replacement checks, with injected faults and
// without. Each writer is described by a record of functions that store an old value, store a new
// one and tell which of them the file holds, so the test bodies know nothing of the formats. For
// each run a fresh fake environment is made and the old value stored; then the new value is
// written and the outcome compared. The fixture's temporary home supplies the real folders that
// some writers need on disk.
constexpr const char* kProductData = "/home/user/.local/share/PlovArix";

// Setting autostart requires a listener; these tests look at the file and the result, so both
// notifications are ignored.
struct NoEvents final : native_runtime::core::autostart::AutostartEvents {
  void autostart_changed(const native_runtime::core::autostart::AutostartStatus&) override {}
  void autostart_failed() override {}
};

// One writer: where its file is, how to put the old setting in place, how to
// write the new one, and how to tell which of the two the file holds.
struct Writer {
  std::string name;
  fs::path file;
  std::function<void(FakeEnv&)> write_old;
  std::function<base::Status(FakeEnv&)> write_new;
  // "old", "new" or anything else for a file that is neither.
  std::function<std::string(FakeEnv&)> which;
  // The failure text for ENOSPC.
  std::string no_space_text;
  // Whether a failed folder sync after the rename fails the call.
  bool folder_sync_required = true;
};

class SettingsFaults : public ::testing::Test {
 protected:
  std::vector<Writer> writers() {
    namespace df = native_runtime::core::data_folder;
    namespace as = native_runtime::core::autostart;
    namespace pk = native_runtime::core::protected_key;
    namespace sc = native_runtime::shortcuts;
    std::vector<Writer> all;

    // Both output folders are made on the real disk before any writer uses them, as the fake
    // environment holds only the settings file.
    const fs::path old_root = real_.root() / "old-root";
    const fs::path new_root = real_.root() / "new-root";
    fs::create_directories(old_root);
    fs::create_directories(new_root);
    // The paths are captured by value because the functions are called after writers() has
    // returned.
    all.push_back({"output root", fs::path(kProductData) / "output-location.json",
                   [old_root](FakeEnv& env) { ASSERT_TRUE(df::set_output_root(env, "main", old_root.string())); },
                   [new_root](FakeEnv& env) { return df::set_output_root(env, "main", new_root.string()); },
                   [old_root, new_root](FakeEnv& env) -> std::string {
                     auto root = df::get_output_root(env);
                     if (root == old_root) return "old";
                     if (root == new_root) return "new";
                     return "neither";
                   },
                   "Cannot save output location: No space left on device (os error 28)"});

    all.push_back({"shortcut switch", fs::path(kProductData) / "global-shortcuts.json",
                   [](FakeEnv& env) { ASSERT_TRUE(sc::store_global_shortcuts_enabled(env, true)); },
                   [](FakeEnv& env) { return sc::store_global_shortcuts_enabled(env, false); },
                   [](FakeEnv& env) -> std::string {
                     const auto text = env.content(fs::path(kProductData) / "global-shortcuts.json");
                     if (text == "true") return "old";
                     if (text == "false") return "new";
                     return "neither";
                   },
                   "No space left on device (os error 28)"});

    const fs::path entry = "/home/user/.config/autostart/PlovArixDesktop.desktop";
    all.push_back({"autostart entry", entry,
                   [entry](FakeEnv& env) { env.write(entry, "[Desktop Entry]\nExec=/elsewhere\n"); },
                   [this](FakeEnv& env) -> base::Status {
                     NoEvents events;
                     auto set = as::set_autostart(env, autostart_, true, events);
                     if (!set) return base::fail(set.error());
                     return base::ok();
                   },
                   [entry](FakeEnv& env) -> std::string {
                     const auto text = env.content(entry);
                     if (text == "[Desktop Entry]\nExec=/elsewhere\n") return "old";
                     // The expected entry is built from the environment's own executable path, so
                     // the comparison follows the program file that fake_env() creates.
                     auto line = as::autostart_command_line(env.executable_path().value());
                     if (line && text == as::autostart_entry_text(*line)) return "new";
                     return "neither";
                   },
                   "Windows startup setting failed (28)", false});

    all.push_back({"protected key", fs::path(kProductData) / "ai-api-key.dpapi",
                   [](FakeEnv& env) {
                     std::string key = "sk-old";
                     ASSERT_TRUE(pk::store_ai_api_key(env, key));
                   },
                   [](FakeEnv& env) {
                     std::string key = "sk-new";
                     return pk::store_ai_api_key(env, key);
                   },
                   [](FakeEnv& env) -> std::string {
                     auto key = pk::load_ai_api_key(env, "main");
                     // Two things can be absent: the load may fail, or it may succeed without a
                     // key. Both count as neither.
                     if (!key || !*key) return "neither";
                     if (**key == "sk-old") return "old";
                     if (**key == "sk-new") return "new";
                     return "neither";
                   },
                   "ai-api-key:write-failed", false});
    return all;
  }

  // A fake home; the data-protection key, which is checked on disk, lives in a real folder.
  std::unique_ptr<FakeEnv> fake_env() {
    auto env = std::make_unique<FakeEnv>();
    env->set_variable("XDG_STATE_HOME", real_.state_home().string());
    // Mode 0755 makes the program file executable.
    env->write("/opt/plovarix/plovarix-desktop", "#!/bin/sh\n", 0755);
    return env;
  }

  test_support::TempHome real_{"settings-faults"};
  native_runtime::core::autostart::AutostartState autostart_;
};

TEST_F(SettingsFaults, AFaultAtEachStepLeavesTheOldOrTheNewFileWhole) {
  // In the order in which a replacement passes them. With four faults and four writers this gives
  // 6 x 4 x 4 = 96 runs.
  const std::vector<Op> steps = {Op::CreateFile, Op::Write, Op::Sync, Op::Close, Op::Rename, Op::SyncDirectory};
  const std::vector<Fault> faults = {Fault::NoSpace, Fault::Io, Fault::Access, Fault::ShortWrite};
  for (const auto& writer : writers()) {
    for (Op step : steps) {
      for (Fault fault : faults) {
        SCOPED_TRACE(writer.name + ", step " + std::to_string(static_cast<int>(step)) + ", fault " +
                     std::to_string(static_cast<int>(fault)));
        // A new environment for each combination keeps files and injected faults from reaching the
        // next one.
        auto env = fake_env();
        writer.write_old(*env);
        // An ASSERT inside write_old leaves just that function, not the test, so the starting
        // state is confirmed here.
        ASSERT_EQ(writer.which(*env), "old");
        // Injected after the old value is stored, so that the fault meets the new write and not
        // the set-up.
        env->inject(step, 1, fault);
        auto written = writer.write_new(*env);

        const std::string holds = writer.which(*env);
        EXPECT_TRUE(holds == "old" || holds == "new") << holds;
        // The folder must list the settings file and nothing else, which also catches a temporary
        // left behind by a failed step.
        EXPECT_EQ(env->names(writer.file.parent_path()), std::vector<std::string>{writer.file.filename().string()});
        if (fault == Fault::ShortWrite && step == Op::Write) {
          // A short write is no error: the rest follows.
          EXPECT_TRUE(written) << written.error();
          EXPECT_EQ(holds, "new");
        } else if (step == Op::SyncDirectory) {
          // The rename has happened; only a writer that needs it durable reports the sync.
          EXPECT_EQ(holds, "new");
          // The output root and the shortcut switch report the failed sync although the new file
          // is in place; the autostart entry and the protected key report success.
          EXPECT_EQ(written.has_value(), !writer.folder_sync_required);
        } else {
          // Before or at the rename a fault must leave the old file. ShortWrite at a step other
          // than the write lands here too and counts as a failure.
          ASSERT_FALSE(written);
          EXPECT_EQ(holds, "old");
          // The other faults have to fail as well, but their texts are not compared.
          if (fault == Fault::NoSpace) {
            EXPECT_EQ(written.error(), writer.no_space_text);
          }
        }
      }
    }
  }
}

TEST_F(SettingsFaults, WithoutFaultsEachWriterReplacesItsFileInTheSameSteps) {
  for (const auto& writer : writers()) {
    SCOPED_TRACE(writer.name);
    auto env = fake_env();
    writer.write_old(*env);
    // Forgets the accesses made while storing the old value, which would otherwise appear in the
    // list of steps.
    env->clear_accesses();
    ASSERT_TRUE(writer.write_new(*env));
    EXPECT_EQ(writer.which(*env), "new");
    // One new temporary, written, synced, closed and renamed over the file.
    std::vector<std::string> steps;
    // The verb is the part of an access line before its first space. Other verbs are dropped, so a
    // writer may make further accesses without failing the comparison.
    for (const auto& line : env->accesses()) {
      const std::string verb = line.substr(0, line.find(' '));
      if (verb == "create" || verb == "write" || verb == "sync" || verb == "close" || verb == "rename")
        steps.push_back(verb);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"create", "write", "sync", "close", "rename"}));
    // The folder sync is not among the verbs collected above and is counted by itself. It is
    // expected once even from the writers that tolerate its failure.
    EXPECT_EQ(env->calls(Op::SyncDirectory), 1);
  }
}

}  // namespace
