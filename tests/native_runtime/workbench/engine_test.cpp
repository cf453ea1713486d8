/*
 * Drives the folder rules engine with a clock moved by hand but real files, image workers and
 * database. A test saves a rule, starts the engine and then steps it with pass(), which returns
 * only when the next pass is armed, so results are settled when they are read. They are read from
 * the events recorded by TestHost, the rows of folder_seen and folder_history, and the output
 * folder. A new file is handled on the second pass that finds it unchanged, which is why tests
 * write a file and then call pass() twice.
 */
#include "native_runtime/workbench/folders/engine.h"

#include <mutex>

#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/image/batch_workers.h"
#include "native_runtime/workbench/folders/command.h"
#include "support/eventually.h"
#include "support/fault_env.h"
#include "support/manual_clock.h"
#include "support/png_builder.h"
#include "workbench_support.h"

namespace workbench_test {
namespace {

namespace fo = ::native_runtime::workbench::folders;
namespace cv = ::native_runtime::core::conversion;
using namespace std::chrono_literals;

struct Event {
  std::string name;
  Json payload;
};

// The application as the engine sees it: events recorded, the real image
// workers behind an optional step of the test's own.
class TestHost final : public fo::FolderTaskHost {
 public:
  TestHost(os::Env& env, base::Runtime& runtime) : env_(env), runtime_(runtime) {}
  // The token shows whether the application is still there: a non-null pointer while alive, null
  // once TearDown has cleared the flag. Its value means nothing.
  std::shared_ptr<void> hold() override { return alive ? std::make_shared<int>(0) : nullptr; }
  // Events can arrive while the test's thread reads or clears the list, hence the lock. The
  // payload is parsed here so that tests can compare single fields.
  void emit(std::string_view event, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), Json::parse(payload_json)});
  }
  base::Result<cv::ImageBatchResult> compress_image(const std::string& path, const std::string& output,
                                                    const std::string& quality) override {
    // The hook runs after the task has been announced and just before the real worker starts, so a
    // test can change the conditions between the two.
    if (before_image) before_image();
    return ::native_runtime::image::run_image_compression_worker(runtime_, batch_host(), {path}, output, quality);
  }
  base::Result<cv::ImageBatchResult> convert_image(const std::string& path, const std::string& output,
                                                   const std::string& format) override {
    if (before_image) before_image();
    return ::native_runtime::image::run_image_conversion_worker(runtime_, batch_host(), {path}, output, format);
  }
  // The folder events, without the image workers' progress.
  std::vector<Event> events() {
    // The result is a copy made under the lock, so a caller can index it while more events come
    // in.
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name != "convert-progress") out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Called without a lock, so a test sets or clears it only between passes.
  std::function<void()> before_image;
  std::atomic<bool> alive{true};

 private:
  ::native_runtime::image::ImageBatchHost batch_host() {
    // Worker progress lands in the same list as the engine's events, and events() filters it out.
    // It reports success each time, so recording progress cannot fail a conversion.
    return {env_, [this](std::string_view event, std::string_view payload) -> base::Status {
              emit(event, std::string(payload));
              return base::ok();
            }};
  }
  os::Env& env_;
  base::Runtime& runtime_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

class EngineTest : public WorkbenchTest {
 protected:
  void SetUp() override {
    auto options = home().env_options();
    // The environment reads its time from the manual clock, so timestamps and the engine's timer
    // move only when a test moves them.
    options.clock = &clock_;
    clocked_ = std::make_unique<os::SystemEnv>(std::move(options));
    fs::create_directories(input_);
    fs::create_directories(output_);
    ASSERT_TRUE(native_runtime::workbench::ensure_app_data_dir(app_data()));
    host_ = std::make_shared<TestHost>(*clocked_, runtime_);
  }
  // Both flags are needed: one makes hold() return null, the other tells the engine to start no
  // further pass.
  void TearDown() override {
    host_->alive = false;
    state_.stopping = true;
  }
  // Saves a rule as the page does (with its baseline).
  void save(std::string action, bool enabled = true, std::string format = "JPG") {
    const Json rule{{"id", "r1"},           {"name", "Rule"},           {"input", input_.string()},
                    {"output", output_.string()}, {"action", std::move(action)}, {"format", std::move(format)},
                    {"quality", "medium"},  {"enabled", enabled}};
    auto saved = fo::handle_folder_automation_request(state_, *clocked_, app_data(), {{"action", "save"}, {"rule", rule}});
    ASSERT_TRUE(saved) << saved.error();
  }
  // Passing another environment, such as a FaultEnv around clocked_, lets a test act in the middle
  // of a pass.
  void start(os::Env* env = nullptr) { fo::run_folder_tasks(env ? *env : *clocked_, runtime_, state_, host_, app_data()); }
  // One pass: the clock moved on 3 s, the pass run and the next one armed.
  void pass() {
    // One pending task means the engine is idle with its timer armed. Advancing at any other
    // moment could miss the pass.
    ASSERT_EQ(clock_.pending_tasks(), 1u);
    clock_.advance(3s);
    // The 30 s are real time, an upper bound for the work of a pass; the manual clock stands still
    // meanwhile.
    ASSERT_TRUE(test_support::eventually([&] { return clock_.pending_tasks() == 1; }, 30s));
  }
  // Opens a fresh connection for each query, so it sees what the engine has committed.
  std::int64_t rows(std::string_view sql) {
    auto db = database();
    return count(db, sql);
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    // The folder-state event has a null payload with no "state" field to read, so a fixed word
    // stands in the list for it.
    for (const auto& e : host_->events()) out.push_back(e.name == "plovarix-folder-state" ? "state" : e.payload["state"].get<std::string>());
    return out;
  }
  static std::string png(std::uint32_t size = 8) {
    test_support::PngPicture picture;
    picture.width = picture.height = size;
    // Three samples a pixel, all of one value: the default picture has 8 * 8 * 3 = 192 of them.
    picture.samples.assign(size * size * 3, 200);
    const auto bytes = test_support::build_png(picture);
    return std::string(bytes.begin(), bytes.end());
  }

  // Declared before clocked_ and runtime_ so that it outlives them; clocked_ keeps a pointer to
  // it.
  test_support::ManualClock clock_;
  std::unique_ptr<os::SystemEnv> clocked_;
  base::Runtime runtime_{2};
  fo::FolderState state_;
  std::shared_ptr<TestHost> host_;
  const fs::path input_ = docs() / "in";
  const fs::path output_ = docs() / "out";
};

TEST_F(EngineTest, ANewFileIsCopiedOnTheSecondPassAndRecordedOnce) {
  // Written before the save, so it belongs to the baseline and must not be copied.
  write(input_ / "present.txt", "already here");
  save("archive-copy");
  start();
  write(input_ / "photo.JPG", "jpeg");
  // The first pass only notes the file. The copy waits for a second pass that finds it unchanged,
  // so a file still being written is not taken half done.
  pass();
  EXPECT_TRUE(host_->events().empty());
  pass();
  const auto events = host_->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "plovarix-folder-task");
  EXPECT_EQ(events[0].payload["state"], "running");
  EXPECT_EQ(events[0].payload["label"], "Rule \u00b7 photo.JPG");
  const std::string id = events[0].payload["id"];
  EXPECT_NE(id.find('-'), std::string::npos);
  // The id ties the end of a task to its start. The subfolder is the extension in lower case,
  // while the file keeps its own name.
  EXPECT_EQ(events[1].payload, (Json{{"id", id}, {"state", "succeeded"}, {"label", "Rule \u00b7 photo.JPG"}, {"message", ""},
                                      {"output", (output_ / "jpg" / "photo.JPG").string()}}));
  EXPECT_EQ(events[2].name, "plovarix-folder-state");
  EXPECT_EQ(events[2].payload, nullptr);
  EXPECT_EQ(test_support::read_text(output_ / "jpg" / "photo.JPG"), "jpeg");
  EXPECT_EQ(rows("SELECT count(*) FROM folder_seen WHERE state='succeeded'"), 1);
  EXPECT_EQ(rows("SELECT count(*) FROM folder_history WHERE output LIKE '%/jpg/photo.JPG'"), 1);

  // Nothing more for an unchanged file or the one present at the save; a rewrite goes again.
  pass();
  pass();
  EXPECT_EQ(host_->events().size(), 3u);
  // The subfolder for txt would exist if present.txt had ever been copied.
  EXPECT_FALSE(fs::exists(output_ / "txt"));
  // The length goes from 4 to 12 bytes, so the change does not rest on the modification time
  // alone.
  write(input_ / "photo.JPG", "jpeg, edited");
  pass();
  pass();
  EXPECT_EQ(host_->events().size(), 6u);
  // The earlier copy is not overwritten; the new one gets a numbered name.
  EXPECT_EQ(test_support::read_text(output_ / "jpg" / "photo_1.JPG"), "jpeg, edited");
  // folder_seen is keyed by rule and path, so the second success replaces the first row instead of
  // adding one.
  EXPECT_EQ(rows("SELECT count(*) FROM folder_seen WHERE state='succeeded'"), 1);
}

TEST_F(EngineTest, AFileThatKeepsChangingIsNeverHandled) {
  save("archive-copy");
  start();
  // Each pass finds the file one byte longer, so no two passes see it the same.
  for (int i = 1; i <= 5; ++i) {
    write(input_ / "growing.log", std::string(i, 'x'));
    pass();
  }
  EXPECT_TRUE(host_->events().empty());
}

// The page shows a rule's files that are still settling: the list answer
// counts them while any are, and has no such count otherwise.
TEST_F(EngineTest, TheListAnswerCountsTheFilesStillSettling) {
  save("archive-copy");
  start();
  auto list = [&] {
    auto answer = fo::handle_folder_automation_request(state_, *clocked_, app_data(), {{"action", "list"}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  };
  EXPECT_FALSE(list().contains("waiting"));
  write(input_ / "a.txt", "a");
  write(input_ / "b.txt", "b");
  pass();
  // The count is keyed by the rule's id. Both files have been seen once and need another pass.
  EXPECT_EQ(list()["waiting"], (Json{{"r1", 2}}));
  write(input_ / "b.txt", "b, still being written");
  pass();
  // a.txt went on this pass; b.txt changed and waits again.
  EXPECT_EQ(list()["waiting"], (Json{{"r1", 1}}));
  // A changed file is ready two passes after the change was seen.
  pass();
  EXPECT_EQ(list()["waiting"], (Json{{"r1", 1}}));
  pass();
  EXPECT_FALSE(list().contains("waiting")) << list().dump();
  EXPECT_EQ(rows("SELECT count(*) FROM folder_seen WHERE state='succeeded'"), 2);
}

TEST_F(EngineTest, ImageRulesWaitWhileAnotherConversionRuns) {
  save("image-compress");
  start();
  write(input_ / "p.png", png());
  // Holding the guard stands for a conversion started elsewhere. The engine notices it before
  // announcing anything, so there is not even a "running" event.
  auto guard = cv::begin_conversion();
  ASSERT_TRUE(guard);
  pass();
  pass();
  pass();
  EXPECT_TRUE(host_->events().empty());
  guard.reset();
  // The file settled while it waited, so a single pass is enough once the guard is free.
  pass();
  EXPECT_EQ(states(), (std::vector<std::string>{"running", "succeeded", "state"}));
  // Image rules report the output folder, whereas archive-copy reports the file it made.
  EXPECT_EQ(host_->events()[1].payload["output"], output_.string());
}

TEST_F(EngineTest, ABusyWorkerDefersTheTaskUntilALaterPass) {
  save("image-convert");
  start();
  write(input_ / "p.png", png());
  std::optional<cv::ConversionGuard> taken;
  // Here the guard is taken only after the engine has found it free and announced the task, so the
  // worker itself meets the conflict.
  host_->before_image = [&] { taken = cv::begin_conversion(); };
  pass();
  pass();
  EXPECT_EQ(states(), (std::vector<std::string>{"running", "deferred"}));
  EXPECT_EQ(host_->events()[1].payload["message"], "等待其他转换完成 / Waiting for another conversion");
  // A deferral leaves no record, which keeps the file due for a later pass.
  EXPECT_EQ(rows("SELECT count(*) FROM folder_seen WHERE state<>'baseline'"), 0);
  // The hook goes before the guard is released; left in place, it would take the guard again on
  // the next pass.
  host_->before_image = nullptr;
  taken.reset();
  host_->clear();
  pass();
  EXPECT_EQ(states(), (std::vector<std::string>{"running", "succeeded", "state"}));
}

TEST_F(EngineTest, AFailedFileIsRecordedAndOnlyARetryTakesItAgain) {
  save("image-convert");
  start();
  // The name and signature are those of a PNG, but no picture follows, so the worker fails on the
  // content.
  write(input_ / "broken.png", "\x89PNG\r\n\x1a\n but not a picture");
  pass();
  pass();
  auto events = host_->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].payload["state"], "failed");
  const std::string message = events[1].payload["message"];
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(events[1].payload["output"], "");
  EXPECT_EQ(rows("SELECT count(*) FROM folder_seen WHERE state='failed'"), 1);
  // The recorded failure counts as handled, so an unchanged broken file is not tried again on
  // every pass.
  pass();
  pass();
  EXPECT_EQ(host_->events().size(), 3u);
  // The id is that of the history row, not the rule. The failure above wrote the first row, which
  // AUTOINCREMENT numbers 1.
  auto retried = fo::handle_folder_automation_request(state_, *clocked_, app_data(), {{"action", "retry"}, {"id", 1}});
  ASSERT_TRUE(retried) << retried.error();
  // A retried file starts over like a new one and needs two passes again.
  pass();
  pass();
  EXPECT_EQ(host_->events().size(), 6u);
  // The retry adds a second failure to the history and keeps the first.
  EXPECT_EQ(rows("SELECT count(*) FROM folder_history WHERE state='failed'"), 2);
}

TEST_F(EngineTest, ARuleEditedDuringThePassStopsItsRemainingFiles) {
  save("archive-copy");
  test_support::FaultEnv faults(*clocked_);
  bool edited = false;
  faults.on_call = [&](test_support::FaultEnv::Op op, const std::string&) {
    // A Link call happens while a file is being put in the output folder, so the edit falls inside
    // the handling of the first file. The flag makes it happen once.
    if (op != test_support::FaultEnv::Op::Link || edited) return;
    edited = true;
    ASSERT_TRUE(state_.with_rules([](std::vector<fo::Rule>& rules) -> base::Status {
      rules[0].name = "Renamed";
      return base::ok();
    }));
  };
  start(&faults);
  write(input_ / "a.txt", "a");
  write(input_ / "b.txt", "b");
  pass();
  pass();
  EXPECT_EQ(states(), (std::vector<std::string>{"running", "succeeded", "state"}));
  // Either file may come first, so the number of copies is checked and not the name.
  EXPECT_EQ(test_support::folder_names(output_ / "txt").size(), 1u);
}

TEST_F(EngineTest, ACompletionThatCannotBeSavedPausesTheRule) {
  save("image-convert");
  start();
  write(input_ / "p.png", png());
  host_->before_image = [&] {
    auto db = database();
    // A view of the same name can still be read but not written to, so the engine's lookups work
    // and only saving the completion fails.
    ASSERT_TRUE(db.execute("ALTER TABLE folder_seen RENAME TO folder_seen_old; "
                           "CREATE VIEW folder_seen AS SELECT * FROM folder_seen_old"));
  };
  pass();
  pass();
  const auto events = host_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["state"], "failed");
  EXPECT_EQ(events[1].payload["message"],
            "Rule paused because completion could not be saved: cannot modify folder_seen because it is a view");
  // The conversion itself succeeded, so the failure still tells where its output is.
  EXPECT_EQ(events[1].payload["output"], output_.string());
  EXPECT_EQ(rows("SELECT count(*) FROM folder_history"), 0);
  // The rule must be off both on disk and in memory. With no record that the file was done, an
  // enabled rule would convert it again on later passes.
  EXPECT_NE(test_support::read_text(app_data() / "folder-rules.json").find(R"("enabled":false)"), std::string::npos);
  EXPECT_FALSE(state_.copy_rules().value()[0].enabled);
}

TEST_F(EngineTest, TheHistoryKeepsTheNewestFiveHundred) {
  {
    auto db = database();
    // One transaction spares a commit for each of the 500 rows.
    ASSERT_TRUE(db.execute("BEGIN"));
    for (int i = 0; i < 500; ++i)
      ASSERT_TRUE(db.execute("INSERT INTO folder_history(rule,path,state,message,output,created) "
                             "VALUES('r1','/in/old','succeeded','','o',1)"));
    ASSERT_TRUE(db.execute("COMMIT"));
  }
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(fo::write_history_row(*clocked_, app_data(), "r1", "/in/" + std::to_string(i), "succeeded", "", "o"));
  // The five new rows get ids 501 to 505 and push out ids 1 to 5, which leaves 500 rows starting
  // at 6.
  EXPECT_EQ(rows("SELECT count(*) FROM folder_history"), 500);
  EXPECT_EQ(rows("SELECT min(id) FROM folder_history"), 6);
  // The time comes from the manual clock, which has not moved, so the five new rows share one
  // value while the old ones hold 1.
  EXPECT_EQ(rows("SELECT count(*) FROM folder_history WHERE created=1704067200000"), 5);
}

TEST_F(EngineTest, StoppingLetsThePassEndAndStartsNoOther) {
  save("archive-copy");
  test_support::FaultEnv faults(*clocked_);
  faults.on_call = [&](test_support::FaultEnv::Op op, const std::string&) {
    // Stopping is asked for in the middle of the pass, during the first copy.
    if (op == test_support::FaultEnv::Op::Link) state_.stopping = true;
  };
  start(&faults);
  write(input_ / "a.txt", "a");
  write(input_ / "b.txt", "b");
  pass();
  pass();
  // Both files of the pass under way are handled; then no pass starts.
  EXPECT_EQ(host_->events().size(), 6u);
  // The timer armed by the last pass still fires, but it finds the engine stopping and arms no
  // other.
  clock_.advance(3s);
  EXPECT_EQ(clock_.pending_tasks(), 0u);
  EXPECT_EQ(host_->events().size(), 6u);
}

}  // namespace
}  // namespace workbench_test
