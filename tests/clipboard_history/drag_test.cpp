#include "clipboard_history/drag.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "clipboard_history/entry_points.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/library.h"
#include "clipboard_history/request_handler.h"
#include "payload/json.h"
#include "queries_support.h"

namespace {

using namespace clipboard_history;
namespace fs = std::filesystem;

TEST(DragText, EveryLineBreakBecomesCrLf) {
  EXPECT_EQ(encode_drag_text("a\nb"), "a\r\nb");
  // An existing CR LF stays one break, while a lone CR and each lone LF become one of their own.
  EXPECT_EQ(encode_drag_text("a\r\nb\rc\n\n"), "a\r\nb\r\nc\r\n\r\n");
  // The first CR isn't followed by LF and counts alone. The second pairs with the LF, so three
  // characters make two breaks.
  EXPECT_EQ(encode_drag_text("\r\r\n"), "\r\n\r\n");
}

TEST(DragFileName, IsThePrefixThirtyTwoHexDigitsAndALowerCaseSuffix) {
  const std::string digits(32, 'a');
  EXPECT_TRUE(is_drag_file_name("plovarix-drag-" + digits + ".png"));
  // Sixteen, six and ten digits make 32. Capital hex digits are accepted, though a capital suffix
  // is not.
  EXPECT_TRUE(is_drag_file_name("plovarix-drag-0123456789ABCDEFabcdef0123456789.png"));
  EXPECT_FALSE(is_drag_file_name("plovarix-drag-" + std::string(31, 'a') + ".png"));
  EXPECT_FALSE(is_drag_file_name("plovarix-drag-" + digits + ".PNG"));
  // The length is right here, so only the "g", which is no hex digit, can cause the refusal.
  EXPECT_FALSE(is_drag_file_name("plovarix-drag-" + std::string(31, 'a') + "g.png"));
  EXPECT_FALSE(is_drag_file_name("plovarix-drop-" + digits + ".png"));
}

// Keeps the drag folder inside a temporary home. The folder isn't created up front, so the tests
// also see whether the code makes it, and its parents, when needed.
class DragFolder : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.root() / "state" / "app" / "clipboard-drag"; }
  // Plants a file with a valid drag name. With old set, its time is put 25 hours back, which is
  // past the age at which a write clears such files away.
  fs::path add_file(std::string digits, std::size_t size = 1, bool old = false) {
    fs::create_directories(folder());
    const fs::path path = folder() / ("plovarix-drag-" + digits + ".png");
    std::ofstream(path) << std::string(size, 'x');
    if (old) {
      const auto past = fs::file_time_type::clock::now() - std::chrono::hours(25);
      fs::last_write_time(path, past);
    }
    return path;
  }
  static std::string digits(int i) {
    // 32 digits and the closing zero byte.
    char text[33];
    std::snprintf(text, sizeof text, "%032x", i);
    return text;
  }
  std::size_t files() const {
    std::size_t count = 0;
    // Adds each true as one, so files with other names are not counted. The folder must exist,
    // because this iterator throws when it doesn't.
    for (const auto& entry : fs::directory_iterator(folder())) count += is_drag_file_name(entry.path().filename().string());
    return count;
  }

  test_support::TempHome home_{"clipboard-drag"};
  const std::vector<std::uint8_t> png_ = clipboard_test::small_image().png;
};

TEST_F(DragFolder, WritesOnePrivateFileInAPrivateFolder) {
  auto path = write_drag_image_file(home_.env(), folder(), png_);
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(is_drag_file_name(path->filename().string()));
  // 14 characters of prefix, 32 digits and 4 of suffix.
  EXPECT_EQ(path->filename().string().size(), 50u);
  EXPECT_EQ(test_support::read_text(*path), clipboard_test::text_of(png_));
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Preparing a picture writes a file of its own, so with the one written above the folder ends up
  // with two.
  auto data = prepare_drag_data(home_.env(), folder(), clipboard_test::small_image());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->targets, (std::vector<std::string>{"text/uri-list"}));
  EXPECT_TRUE(data->bytes.starts_with("file://" + folder().string() + "/plovarix-drag-"));
  // The URI list is a single line and still needs its closing CR LF.
  EXPECT_TRUE(data->bytes.ends_with(".png\r\n"));
  EXPECT_EQ(files(), 2u);
}

TEST_F(DragFolder, CountsLiveFilesAfterDeletingOldOnes) {
  // 63 live files and the stale one make 64. The write succeeds only if the stale file is deleted
  // before counting: 63 and the new one then reach the limit exactly, and the next write is
  // refused.
  for (int i = 0; i < 63; ++i) add_file(digits(i));
  const fs::path stale = add_file(digits(100), 1, true);
  // One digit short, so it isn't a drag file: its age must not get it deleted, and it must not
  // count. With this file and the .PNG one counted, the folder would already hold 65.
  const fs::path foreign_old = folder() / ("plovarix-drag-" + std::string(31, 'a') + ".png");
  std::ofstream(foreign_old) << "x";
  fs::last_write_time(foreign_old, fs::file_time_type::clock::now() - std::chrono::hours(25));
  const fs::path capital = folder() / ("plovarix-drag-" + digits(200) + ".PNG");
  std::ofstream(capital) << "x";

  ASSERT_TRUE(write_drag_image_file(home_.env(), folder(), png_));  // 63 live + this one
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(foreign_old));
  EXPECT_TRUE(fs::exists(capital));
  EXPECT_EQ(files(), 64u);
  EXPECT_EQ(write_drag_image_file(home_.env(), folder(), png_).error(), kDragCapacity);
  EXPECT_EQ(files(), 64u);
}

TEST_F(DragFolder, KeepsTheTotalSizeWithinItsLimit) {
  // Leaves room for exactly one picture. The first write reaches the limit and is accepted, so the
  // limit is inclusive, and the second goes over it with only two files there, far from the limit
  // on their number.
  add_file(digits(1), kMaxDragFolderBytes - png_.size());
  auto written = write_drag_image_file(home_.env(), folder(), png_);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(write_drag_image_file(home_.env(), folder(), png_).error(), kDragCapacity);
}

TEST_F(DragFolder, RefusesAFolderReplacedByALink) {
  const fs::path elsewhere = home_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(folder().parent_path());
  // The link points to a folder that exists and could be written to, so the refusal must come from
  // the link itself. The empty target shows that nothing was written through it.
  fs::create_directory_symlink(elsewhere, folder());
  EXPECT_EQ(write_drag_image_file(home_.env(), folder(), png_).error(), kDragFailed);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(DragFolder, OffersTextsAndRefusesFileLists) {
  auto text = prepare_drag_data(home_.env(), folder(), Text{"a\nb", false});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->bytes, "a\r\nb");
  // The order is part of the offer, with the MIME type ahead of the older X11 name.
  EXPECT_EQ(text->targets, (std::vector<std::string>{"text/plain;charset=utf-8", "UTF8_STRING"}));
  EXPECT_EQ(prepare_drag_data(home_.env(), folder(), Files{{"/tmp/x"}}).error(), kDragUnsupported);
  // Neither a text nor a refused file list may create the folder.
  EXPECT_FALSE(fs::exists(folder()));
}

// The stages around the shell's loop, with a window that keeps what it was
// offered; the loop itself runs under Xvfb in the drag GUI suite.
class KeepingDragWindow final : public ClipboardDragWindow {
 public:
  // Set to false, it plays a user who let go before the drag began.
  bool button = true;
  std::vector<DragData> offered;
  // Called from inside run_drag, so a test can act while the drag still counts as running.
  std::function<void()> during;
  bool left_button_down() override { return button; }
  // Keeps a copy of the offer and reports it as accepted.
  base::Result<bool> run_drag(const DragData& data) override {
    offered.push_back(data);
    if (during) during();
    return true;
  }
};

// Supplies the identifier the drag folder is derived from and ignores events and tooltips. Jobs
// run on detached threads, so spawn_blocking returns at once.
class DragHost final : public ClipboardHistoryHost {
 public:
  std::string identifier() const override { return "com.plovarix.desktop"; }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  void set_tray_tooltip(std::string_view) override {}
  void spawn_blocking(std::function<void()> job) override { std::thread(std::move(job)).detach(); }
};

// Runs drags on a real service and store in a temporary profile. Only the window and the host are
// replaced.
class DragStages : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<ClipboardHistoryState>(profile_.env(), std::make_shared<DragHost>(), clipboard_test::user_key_protection());
    auto service = ensure_clipboard_service(*state_);
    ASSERT_TRUE(service) << service.error();
    service_ = *service;
  }
  void TearDown() override {
    // Gives up the fixture's own reference before the service is shut down.
    service_.reset();
    shutdown_clipboard_service(*state_);
  }
  fs::path drag_folder() { return *clipboard_drag_folder(profile_.env(), "com.plovarix.desktop"); }

  clipboard_test::Profile profile_{"clipboard-drag-stages"};
  std::unique_ptr<ClipboardHistoryState> state_;
  std::shared_ptr<ClipboardHistoryService> service_;
  KeepingDragWindow window_;
};

TEST_F(DragStages, OffersPhraseTextsAndAnswersTheLoop) {
  std::int64_t phrase = 0;
  {
    // The block frees the mutex before the drag below, which has to read the entry from the same
    // store.
    std::lock_guard lock(service_->store_mutex());
    phrase = save_phrase(service_->store(), std::nullopt, "title", "line\nnext", "note")->id;
  }
  auto answer = run_clipboard_drag(*state_, window_, Collection::Phrases, phrase);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, payload::Json::parse(R"({"accepted":true})"));
  ASSERT_EQ(window_.offered.size(), 1u);
  EXPECT_EQ(window_.offered.front().bytes, "line\r\nnext");
  // No phrase has the id 99, since the new store holds just the one saved above.
  EXPECT_EQ(run_clipboard_drag(*state_, window_, Collection::Phrases, 99).error(), kNotFound);
}

TEST_F(DragStages, WithTheButtonUpNothingIsWritten) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(service_->store_mutex());
    id = clipboard_test::add_entry(service_->store(), clipboard_test::small_image());
  }
  window_.button = false;
  auto answer = run_clipboard_drag(*state_, window_, Collection::History, id);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, payload::Json::parse(R"({"accepted":false})"));
  EXPECT_FALSE(fs::exists(drag_folder()));
  // The window was never asked to run a drag, so the button is checked before both the file and
  // the loop.
  EXPECT_TRUE(window_.offered.empty());
}

TEST_F(DragStages, ASecondDragDuringTheFirstIsBusy) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(service_->store_mutex());
    id = clipboard_test::add_text(service_->store(), "text");
  }
  base::Result<payload::Json> second;
  // The second drag starts inside the first one's loop and on the same thread. It has to be
  // refused at once: waiting for the first would hang, and being let in would call this function
  // again without end.
  window_.during = [&] { second = run_clipboard_drag(*state_, window_, Collection::History, id); };
  ASSERT_TRUE(run_clipboard_drag(*state_, window_, Collection::History, id));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kDragBusy);
  // Without this the next drag would start a nested one again.
  window_.during = nullptr;
  EXPECT_TRUE(run_clipboard_drag(*state_, window_, Collection::History, id));  // the flag is free again
}

// The plain copies of pictures that drags leave behind go with their entry
// ("delete", "clear") and, whatever is left, at the next start of the service.
TEST_F(DragStages, DragFilesGoWithTheirEntriesAndAtTheNextStart) {
  std::int64_t first = 0, second = 0;
  {
    std::lock_guard lock(service_->store_mutex());
    // The sizes differ so that the pictures do too, which lets each file be tied to its own entry.
    first = clipboard_test::add_entry(service_->store(), clipboard_test::small_image(4, 3));
    second = clipboard_test::add_entry(service_->store(), clipboard_test::small_image(5, 3));
  }
  const auto drag_files = [&] {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(drag_folder(), error))
      if (is_drag_file_name(entry.path().filename().string())) names.push_back(entry.path().filename().string());
    return names;
  };
  ASSERT_TRUE(run_clipboard_drag(*state_, window_, Collection::History, first));
  ASSERT_TRUE(run_clipboard_drag(*state_, window_, Collection::History, second));
  ASSERT_EQ(drag_files().size(), 2u);
  const std::string second_file = fs::path(window_.offered.back().bytes.substr(7, window_.offered.back().bytes.size() - 9))
                                      .filename()
                                      .string();

  ASSERT_TRUE(run_clipboard_request(*state_, request::Delete{{first}}, WindowKind::Main));
  // Comparing names, not just the count, shows that the right file went and the other entry's copy
  // stayed.
  EXPECT_EQ(drag_files(), std::vector<std::string>{second_file});
  ASSERT_TRUE(run_clipboard_request(*state_, request::Clear{false}, WindowKind::Main));
  EXPECT_EQ(drag_files(), std::vector<std::string>{});

  // Left by an earlier run, however young: gone once the service starts.
  std::int64_t third = 0;
  {
    std::lock_guard lock(service_->store_mutex());
    third = clipboard_test::add_entry(service_->store(), clipboard_test::small_image(6, 3));
  }
  ASSERT_TRUE(run_clipboard_drag(*state_, window_, Collection::History, third));
  // Has a valid drag name but belongs to no entry, so it can go only by a sweep of the folder. The
  // file other.png doesn't match the name pattern and must survive that sweep.
  std::ofstream(drag_folder() / ("plovarix-drag-" + std::string(32, 'b') + ".png")) << "young";
  std::ofstream(drag_folder() / "other.png") << "not ours";
  // The dragged copy and the planted file, with other.png not counted.
  ASSERT_EQ(drag_files().size(), 2u);
  // The old service must be let go and shut down before a new state opens the same profile.
  // Ensuring the service on that state is the start that clears the folder.
  service_.reset();
  shutdown_clipboard_service(*state_);
  state_ = std::make_unique<ClipboardHistoryState>(profile_.env(), std::make_shared<DragHost>(), clipboard_test::user_key_protection());
  auto service = ensure_clipboard_service(*state_);
  ASSERT_TRUE(service) << service.error();
  service_ = *service;
  EXPECT_EQ(drag_files(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(drag_folder() / "other.png"));
}

}  // namespace
