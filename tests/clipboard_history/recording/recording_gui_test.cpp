// Recording against a real X server: copies made by xclip and by an owner
// fixture of our own (given targets, slow replies), the storage worker, the
// tray, the resume file, the exit, the screenshot hand-over and the text
// copies.
#include <algorithm>
#include <condition_variable>
#include <cstring>

#include "clipboard_history/capture_storage.h"
#include "clipboard_history/clipboard_targets.h"
#include "clipboard_history/entry_points.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/settings_storage.h"
#include "clipboard_history/text_copies.h"
#include "image_codec/image.h"
#include "image_codec/png.h"
#include "os/clipboard/owner.h"
#include "recording_support.h"
#include "support/secret_release.h"

namespace {

using namespace clipboard_history;
using namespace recording_test;
using clipboard_test::bytes_of;
using clipboard_test::text_of;
namespace oc = os::clipboard;

// A worker gate: closed, the storage worker waits before it takes a message.
struct StorageGate {
  // Guards open; changed is signalled when it turns true.
  std::mutex mutex;
  std::condition_variable changed;
  // Open from the start, so a test that never touches the gate does not hold up the worker.
  bool open = true;
  // Needs no notification: it only affects the next wait, and a worker already past the gate
  // carries on with its message.
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    // Signalled after the inner scope has unlocked, so a woken worker can take the mutex at once.
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wake-ups and a release that came before the wait.
    changed.wait(lock, [&] { return open; });
  }
};

// One X server serves the whole suite, while profile, host, gate and state are new for each test.
// Tests therefore share the clipboard selection but neither a database nor counters.
class Recording : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = test_support::TestDisplay::start({.width = 320, .height = 240, .session_bus = false});
    ASSERT_TRUE(display) << display.error();
    // Ownership passes to a plain static pointer, which TearDownTestSuite deletes after the last
    // test.
    display_ = std::move(*display).release();
  }
  static void TearDownTestSuite() { delete display_; }

  void SetUp() override {
    profile_ = std::make_unique<clipboard_test::Profile>("clipboard-recording");
    // Has to be set before the state is built from this environment, or the service would not find
    // the suite's own server.
    profile_->home().set("DISPLAY", display_->display());
    host_ = std::make_shared<RecordingHost>();
    ClipboardHistoryConfig config;
    // The callback holds its own shared pointer, so the gate outlives any worker still calling it.
    config.before_storing = [gate = gate_] { gate->wait(); };
    config.hand_over_timeout = 200ms;
    state_ = std::make_unique<ClipboardHistoryState>(profile_->env(), host_, clipboard_test::user_key_protection(), std::move(config));
  }
  void TearDown() override {
    // The gate opens first because finishing joins the storage thread; a worker still waiting at a
    // closed gate would make the join hang.
    gate_->release();
    finish_clipboard_history_shutdown(*state_);
    state_.reset();
  }

  os::Env& env() { return profile_->env(); }
  const std::string& display() { return display_->display(); }

  std::shared_ptr<ClipboardHistoryService> service() {
    auto service = ensure_clipboard_service(*state_);
    EXPECT_TRUE(service) << service.error();
    return service ? *service : nullptr;
  }
  void start() {
    auto started = start_clipboard_recording(*service());
    ASSERT_TRUE(started) << started.error();
  }
  ClipboardStatus status() {
    auto snapshot = clipboard_status_snapshot(*service());
    EXPECT_TRUE(snapshot) << snapshot.error();
    return snapshot ? *snapshot : ClipboardStatus{};
  }
  void set_settings(const std::function<void(Settings&)>& change) {
    // Starts from a copy of the current settings, so whatever the callback leaves alone keeps its
    // value.
    Settings settings = service()->settings_copy();
    change(settings);
    service()->replace_settings(settings);
  }
  // Waits until the storage worker has counted `count` outcomes of this run.
  bool handled(std::uint64_t count) {
    // Adds up the three outcomes so a test can wait for a result without knowing which one it will
    // be, then check the single counters.
    return eventually([&] {
      const auto s = service()->status_copy();
      return s.captured + s.skipped + s.failed >= count;
    });
  }
  std::string clipboard(std::string_view target) {
    auto pasted = test_support::xclip_paste(display(), target);
    // The error comes back as text, so a failed paste shows its reason in the output of the
    // comparison that uses it.
    return pasted ? *pasted : "failed: " + pasted.error();
  }

  static inline test_support::TestDisplay* display_ = nullptr;
  std::unique_ptr<clipboard_test::Profile> profile_;
  std::shared_ptr<RecordingHost> host_;
  std::shared_ptr<StorageGate> gate_ = std::make_shared<StorageGate>();
  std::unique_ptr<ClipboardHistoryState> state_;
};

Bytes png_of(std::uint32_t width, std::uint32_t height) {
  auto picture = image_codec::make_image(width, height, image_codec::ColorType::Rgb, 8);
  return *image_codec::encode_png(picture, image_codec::PngCompression::Fast);
}

// Feeds the PNG to ImageMagick on standard input, so size and channels are judged by a decoder
// other than the image_codec that wrote it.
std::string identify(const Bytes& png, const std::string& format) {
  return clipboard_test::run_tool("identify", {"-format", format, "png:-"}, text_of(png)).out;
}

TEST_F(Recording, ACopyInAnotherProgramIsRecordedAndAnnounced) {
  ASSERT_TRUE(test_support::xclip_copy(display(), "already there"));
  start();
  ASSERT_TRUE(test_support::xclip_copy(display(), "Grüße\nzwei"));
  ASSERT_TRUE(eventually([&] { return service()->status_copy().captured == 1; }, 2000ms));

  const auto all = entries(*service());
  ASSERT_EQ(all.size(), 1u);  // what was on the clipboard before the start is not recorded
  EXPECT_EQ(all[0].kind, "text");
  // Count is in characters and bytes is in UTF-8: five letters, a newline and four letters make
  // 10, and ü and ß take two bytes each, which gives 12.
  EXPECT_EQ(all[0].summary.count, 10u);
  EXPECT_EQ(all[0].summary.bytes, 12u);
  EXPECT_EQ(all[0].source, "xclip");
  EXPECT_EQ(std::get<Text>(all[0].content).text, "Grüße\nzwei");

  // The last change: to main, then to the screenshot history, a bare revision
  // (published right after the counters move).
  ASSERT_TRUE(eventually([&] {
    const auto sent = host_->emitted();
    return !sent.empty() && sent.back().payload == std::to_string(service()->status_copy().revision);
  }));
  const auto emitted = host_->emitted();
  ASSERT_GE(emitted.size(), 2u);
  const auto& to_main = emitted[emitted.size() - 2];
  const auto& to_history = emitted.back();
  EXPECT_EQ(to_main.label, "main");
  EXPECT_EQ(to_history.label, "screenshot-history");
  EXPECT_EQ(to_main.event, "clipboard-history-changed");
  EXPECT_EQ(to_main.payload, to_history.payload);
  EXPECT_EQ(to_main.payload, std::to_string(service()->status_copy().revision));
  EXPECT_EQ(host_->tooltip(), "PlovArix · Clipboard ON");

  const auto s = status();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.total, 1u);
  EXPECT_EQ(s.today, 1u);
  EXPECT_EQ(s.latest_id, 1);
  ASSERT_TRUE(stop_clipboard_recording(*service()));
  EXPECT_EQ(host_->tooltip(), "PlovArix · Clipboard OFF");
  // Stopping also rewrites the resume file, so a later launch does not start recording again.
  EXPECT_EQ(test_support::read_text(profile_->file("resume.json")), "false");
}

TEST_F(Recording, WhatTheOwnerOffersDecidesWhatIsRecorded) {
  start();
  oc::ClipboardOwner fixture(env(), {.thread_name = "owner-fixture"});
  std::uint64_t handled_so_far = 0;
  // Takes the selection, then waits for one more outcome than before. Without the wait the next
  // offer could replace this one while it is still being read, and the counters checked afterwards
  // would not be settled.
  auto offer = [&](std::vector<oc::OfferedTarget> targets) {
    ASSERT_TRUE(fixture.own(std::move(targets), false));
    ASSERT_TRUE(handled(++handled_so_far));
  };

  // The picture wins although the text is listed first, so the order of the offered targets does
  // not decide.
  offer({{"UTF8_STRING", bytes_of("caption")}, {"image/png", png_of(7, 5)}});
  auto all = entries(*service());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, "image");
  EXPECT_EQ(identify(std::get<Image>(all[0].content).png, "%w %h"), "7 5");

  set_settings([](Settings& s) { s.images = false; });
  // The same offer with pictures turned off falls back to its text and is not skipped.
  offer({{"UTF8_STRING", bytes_of("caption")}, {"image/png", png_of(7, 5)}});
  all = entries(*service());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].kind, "text");
  set_settings([](Settings& s) { s.images = true; });

  const auto skipped = service()->status_copy().skipped;
  // Four zero bytes in this target forbid recording, while the next offer, with 1 in the first
  // byte, is recorded. The mere presence of the target is not enough to skip a copy.
  offer({{"UTF8_STRING", bytes_of("not for histories")}, {"CanIncludeInClipboardHistory", {0, 0, 0, 0}}});
  EXPECT_EQ(service()->status_copy().skipped, skipped + 1);
  offer({{"UTF8_STRING", bytes_of("for histories")}, {"CanIncludeInClipboardHistory", {1, 0, 0, 0}}});
  offer({{"UTF8_STRING", bytes_of("password")}, {"x-kde-passwordManagerHint", bytes_of("secret")}});
  EXPECT_EQ(service()->status_copy().skipped, skipped + 2);
  // This marker target alone gets the text skipped, which is how a copy can be kept out of the
  // history by the program that makes it.
  offer({{"UTF8_STRING", bytes_of("ours")}, {"PlovArix.ClipboardHistory.Internal.v1", {1}}});
  EXPECT_EQ(service()->status_copy().skipped, skipped + 3);
  all = entries(*service());
  // The picture, the caption and the one permitted text; the three skipped offers left no entry.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(std::get<Text>(all[2].content).text, "for histories");

  // Our own program is the owner here; excluded under ASCII case folding.
  const std::string self = profile_->env().executable_path()->filename().string();
  std::string upper = self;
  // The cast to unsigned char matters because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  set_settings([&](Settings& s) { s.excluded_apps = {upper}; });
  offer({{"UTF8_STRING", bytes_of("excluded")}});
  EXPECT_EQ(service()->status_copy().skipped, skipped + 4);
  set_settings([](Settings& s) { s.excluded_apps.clear(); });

  // A file list comes before everything else, and is skipped with files off.
  const std::string folder = profile_->home().outside().string();
  // The list ends its line with CR LF, and the stored path has to come out without it and without
  // the file URI form. The folder is offered as text too, so a wrong preference would show as a
  // text entry.
  offer({{"text/uri-list", bytes_of(file_uri(folder) + "\r\n")}, {"UTF8_STRING", bytes_of(folder)}});
  all = entries(*service());
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(std::get<Files>(all[3].content).paths, std::vector<std::string>{folder});
  set_settings([](Settings& s) { s.files = false; });
  // Unlike a picture, a file list whose kind is turned off does not fall back to the text beside
  // it, so the number of entries stays at four.
  offer({{"text/uri-list", bytes_of(file_uri(folder) + "\r\n")}, {"UTF8_STRING", bytes_of(folder)}});
  EXPECT_EQ(service()->status_copy().skipped, skipped + 5);
  EXPECT_EQ(entries(*service()).size(), 4u);
}

TEST_F(Recording, ASlowOwnerFailsAsBusyAndAQuickerOneIsRead) {
  start();
  {
    // The reader's patience lies between the two delays of this test: 200 ms ends as busy and 100
    // ms is read. Changing either delay can move it to the wrong side.
    oc::ClipboardOwner slow(env(), {.reply_delay = 200ms, .thread_name = "owner-fixture"});
    ASSERT_TRUE(slow.own({{"UTF8_STRING", bytes_of("slow")}}, false));
    ASSERT_TRUE(handled(1));
    const auto s = service()->status_copy();
    EXPECT_EQ(s.failed, 1u);
    EXPECT_EQ(s.last_error, "clipboard:busy");
  }
  oc::ClipboardOwner quicker(env(), {.reply_delay = 100ms, .thread_name = "owner-fixture"});
  ASSERT_TRUE(quicker.own({{"UTF8_STRING", bytes_of("quicker")}}, false));
  ASSERT_TRUE(handled(2));
  EXPECT_EQ(service()->status_copy().captured, 1u);
  // A successful capture clears the error left by the slow owner.
  EXPECT_EQ(service()->status_copy().last_error, std::nullopt);
}

// A bitmap block as a BMP file, 32-bit pixels.
Bytes bmp_file(std::uint32_t header, std::uint32_t compression, std::uint32_t alpha_mask,
               std::uint32_t colours_used = 0) {
  Bytes block(header, 0);
  // Copies the value byte by byte in host order, which matches the little-endian BMP fields on a
  // little-endian machine and needs no alignment.
  auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(block.data() + at, &v, 4); };
  put(0, header);
  put(4, 2);
  put(8, 2);
  // Planes and bits per pixel are 16-bit fields; writing the low byte is enough because the block
  // starts zeroed.
  block[12] = 1;
  block[14] = 32;
  put(16, compression);
  put(32, colours_used);
  // Channel masks are part of the header only from the 108-byte form on. With a 40-byte header
  // these writes would land past the end of the block.
  if (header >= 108) {
    put(40, 0x00FF0000);
    put(44, 0x0000FF00);
    put(48, 0x000000FF);
    put(52, alpha_mask);
  }
  // Four pixels in blue, green, red, alpha order, with alpha 0x80 so that keeping or dropping it
  // makes a difference. Rows of 32-bit pixels need no padding.
  for (int i = 0; i < 4; ++i) block.insert(block.end(), {0x10, 0x20, 0x30, 0x80});
  Bytes file{'B', 'M'};
  // Only the signature is filled in. File size and pixel offset stay zero, so a reader has to find
  // the pixels from the header block itself.
  file.resize(14, 0);
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

// An owner that goes on offering a picture over the limit by INCR, and never
// gives the transfer up, leaves every later copy of another owner exact.
TEST_F(Recording, ARefusedLargeTransferLeavesLaterCopiesExact) {
  start();
  oc::ClipboardOwner large(env(), {.thread_name = "owner-large", .transfer_idle = std::chrono::hours(1)});
  // The bytes are not a PNG, so the too-large error below also shows that the size is refused
  // before any decoding.
  ASSERT_TRUE(large.own({{"image/png", Bytes(30'000'000, 'Z')}}, false));
  ASSERT_TRUE(handled(1));
  EXPECT_EQ(service()->status_copy().last_error, "clipboard:too-large");

  oc::ClipboardOwner texts(env(), {.thread_name = "owner-texts"});
  std::vector<std::string> copied;
  for (int i = 0; i < 10; ++i) {
    copied.push_back("copy number " + std::to_string(i));
    ASSERT_TRUE(texts.own({{"UTF8_STRING", bytes_of(copied.back())}}, false));
    // The refused picture was outcome 1, so copy 0 is outcome 2 and copy 9 is outcome 11.
    ASSERT_TRUE(handled(2 + static_cast<std::uint64_t>(i)));
  }
  const auto s = service()->status_copy();
  EXPECT_EQ(s.captured, 10u);
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(s.skipped, 0u);
  std::vector<std::string> stored;
  for (const auto& entry : entries(*service())) {
    EXPECT_EQ(entry.kind, "text");
    if (const auto* text = std::get_if<Text>(&entry.content)) stored.push_back(text->text);
  }
  // Compares content and order together, so a leftover chunk of the big transfer, a lost copy or a
  // doubled one would show.
  EXPECT_EQ(stored, copied);
}

TEST_F(Recording, BitmapsKeepAlphaOnlyWithAnAlphaMask) {
  start();
  oc::ClipboardOwner fixture(env(), {.thread_name = "owner-fixture"});
  ASSERT_TRUE(fixture.own({{"image/bmp", bmp_file(40, 0, 0)}}, false));
  ASSERT_TRUE(handled(1));
  // The first bitmap has no masks, so its fourth byte is ignored and the result is srgb. This one
  // has compression 3 and names 0xFF000000 as alpha, which gives srgba.
  ASSERT_TRUE(fixture.own({{"image/bmp", bmp_file(124, 3, 0xFF000000)}}, false));
  ASSERT_TRUE(handled(2));
  auto all = entries(*service());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(identify(std::get<Image>(all[0].content).png, "%[channels]"), "srgb");
  EXPECT_EQ(identify(std::get<Image>(all[1].content).png, "%[channels]"), "srgba");

  Bytes core = bmp_file(40, 0, 0);
  // Index 14 is the first byte after the file header, the low byte of the header size. This turns
  // 40 into 12, a header form that is refused.
  core[14] = 12;
  ASSERT_TRUE(fixture.own({{"image/bmp", core}}, false));
  ASSERT_TRUE(handled(3));
  EXPECT_EQ(service()->status_copy().last_error, "clipboard:image-invalid");
  // A good copy in between clears the last error, so the same error seen after the next bitmap
  // must come from that bitmap.
  ASSERT_TRUE(fixture.own({{"UTF8_STRING", bytes_of("between")}}, false));
  ASSERT_TRUE(handled(4));
  EXPECT_EQ(service()->status_copy().last_error, std::nullopt);
  // 0x40000000 colours of 4 bytes each make exactly 2^32 bytes, which would wrap to 0 in 32-bit
  // arithmetic and look like an empty palette. The bitmap has to be refused instead.
  ASSERT_TRUE(fixture.own({{"image/bmp", bmp_file(40, 0, 0, 0x40000000)}}, false));
  ASSERT_TRUE(handled(5));
  EXPECT_EQ(service()->status_copy().last_error, "clipboard:image-invalid");
  EXPECT_EQ(service()->status_copy().failed, 2u);
  EXPECT_EQ(entries(*service()).size(), 3u);
}

TEST_F(Recording, ChangesBeyondTheQueueAreDroppedAndCounted) {
  gate_->close();  // before the worker first waits for a message
  start();
  // The listener handles one change at a time. A copy is not replaced until
  // the listener has offered it to the queue: replaced while it is being
  // read, it would count as changed under the reader.
  oc::ClipboardOwner fixture(env(), {.thread_name = "owner-fixture"});
  const std::uint64_t offered_before = service()->offered();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(fixture.own({{"UTF8_STRING", bytes_of("copy " + std::to_string(i))}}, false));
    ASSERT_TRUE(eventually([&] { return service()->offered() == offered_before + i + 1; }));
    // The queue holds two changes while the worker is stopped: copies 0 and 1 drop nothing, copy 2
    // makes it 1 and copy 4 makes it 3.
    EXPECT_EQ(service()->dropped(), static_cast<std::uint64_t>(std::max(0, i - 1)));
  }
  gate_->release();
  ASSERT_TRUE(handled(2));
  // In the snapshot a dropped change counts as failed, so 2 stored and 3 dropped account for the
  // five copies. Dropping sets no last error.
  const auto s = status();
  EXPECT_EQ(s.captured + s.failed, 5u);
  EXPECT_EQ(s.captured, 2u);
  EXPECT_EQ(s.failed, 3u);
  EXPECT_EQ(s.last_error, std::nullopt);
}

TEST_F(Recording, AFailingStoreEndsRecordingAndTheNextStartHasOneListener) {
  start();
  const auto database = profile_->file("history.sqlite");
  // Renaming the table from outside makes the next insert fail while the service still has its
  // store open, and it can be undone later without losing the contents.
  clipboard_test::sqlite_cli(database, "ALTER TABLE contents RENAME TO contents_away;");
  ASSERT_TRUE(test_support::xclip_copy(display(), "into a broken store"));
  ASSERT_TRUE(handled(1));
  EXPECT_EQ(service()->status_copy().last_error, "clipboard:storage-failed");
  // One storage failure is enough to end recording.
  EXPECT_FALSE(is_clipboard_recording(*state_));
  EXPECT_EQ(threads_named(kListenerThreadTaskName), 1);  // still there, ignoring changes
  // The give-up is published right after the counters move.
  EXPECT_TRUE(eventually([&] { return test_support::read_text(profile_->file("resume.json")) == "false"; }));

  clipboard_test::sqlite_cli(database, "ALTER TABLE contents_away RENAME TO contents;");
  start();
  EXPECT_EQ(threads_named(kListenerThreadTaskName), 1);
  EXPECT_EQ(threads_named(kStorageThreadTaskName), 1);
  ASSERT_TRUE(test_support::xclip_copy(display(), "stored again"));
  // Waits for captured alone, so the earlier failure cannot satisfy the wait.
  ASSERT_TRUE(eventually([&] { return service()->status_copy().captured == 1; }));
}

TEST_F(Recording, TheTrayItemFollowsTheRecordingState) {
  struct Case {
    const char* language;
    const char* on;
    const char* off;
  };
  // Only the exact tag zh selects the Chinese texts; zh-CN gets the English ones like any other
  // language here.
  const Case cases[] = {
      {"zh", "剪贴板历史：正在记录", "剪贴板历史：未开启记录"},
      {"zh-CN", "Clipboard history: recording", "Clipboard history: not recording"},
      {"en", "Clipboard history: recording", "Clipboard history: not recording"},
  };
  for (const auto& c : cases) {
    auto item = std::make_shared<RecordingTrayItem>();
    clipboard_tray_status_text(*state_, item, c.language);
    // RecordingHost runs spawned jobs on the calling thread, so the toggle has finished on return
    // and the item can be checked without waiting.
    spawn_clipboard_toggle(*state_);
    EXPECT_TRUE(item->checked()) << c.language;
    EXPECT_EQ(item->text(), c.on) << c.language;
    EXPECT_EQ(host_->tooltip(), "PlovArix · Clipboard ON");
    spawn_clipboard_toggle(*state_);
    EXPECT_FALSE(item->checked()) << c.language;
    EXPECT_EQ(item->text(), c.off) << c.language;
    EXPECT_EQ(host_->tooltip(), "PlovArix · Clipboard OFF");
  }
}

TEST_F(Recording, OnlyExactlyTrueWithTheSettingResumes) {
  struct Case {
    const char* content;
    bool resume_on_launch;
    bool resumes;
  };
  // A trailing newline, capitals or an empty file do not count as true, and the exact word without
  // the setting does not resume either. Only the last row has both.
  const Case cases[] = {
      {"true\n", true, false}, {"TRUE", true, false}, {"", true, false},
      {"true", false, false},  {"true", true, true},
  };
  for (const auto& c : cases) {
    clipboard_test::Profile profile("clipboard-resume");
    profile.home().set("DISPLAY", display());
    {
      // The inner scope closes this store again before the state below opens the same database.
      auto store = profile.open();
      ASSERT_TRUE(store) << store.error();
      Settings settings;
      settings.resume_on_launch = c.resume_on_launch;
      ASSERT_TRUE(save_clipboard_settings(*store, settings));
    }
    test_support::write_text(profile.file("resume.json"), c.content);
    ClipboardHistoryState state(profile.env(), host_, clipboard_test::user_key_protection());
    resume_clipboard_recording(state);
    EXPECT_EQ(is_clipboard_recording(state), c.resumes) << '"' << c.content << '"';
    // Only exactly "true" runs the resume job, which opens the service.
    const bool job = std::string_view(c.content) == "true";
    EXPECT_EQ(state.service() != nullptr, job) << '"' << c.content << '"';
    finish_clipboard_history_shutdown(state);
    // The exit writes the file only when there is a service: recording on
    // with the setting resumes the next launch.
    const std::string after = job ? (c.resumes ? "true" : "false") : c.content;
    // With "true" but the setting off, the job opens the service and the exit rewrites the file to
    // "false". With "TRUE" no service exists, so the file keeps its text.
    EXPECT_EQ(test_support::read_text(profile.file("resume.json")), after) << '"' << c.content << '"';
  }
}

TEST_F(Recording, TheExitStopsOnceAndJoinsTheStorageThread) {
  start();
  // The first call asks the caller to stop the service, a repeated one only to go on holding the
  // exit, and after finishing the answer is to proceed. The stop work is therefore handed out
  // once.
  EXPECT_EQ(begin_clipboard_history_shutdown(*state_), ExitStep::HoldAndStop);
  EXPECT_EQ(begin_clipboard_history_shutdown(*state_), ExitStep::Hold);
  EXPECT_EQ(ensure_clipboard_service(*state_).error(), "clipboard:cancelled");
  // Keeps the service alive past the shutdown, so that starting and publishing can be tried on a
  // stopped one.
  auto held = state_->service();
  finish_clipboard_history_shutdown(*state_);
  EXPECT_EQ(begin_clipboard_history_shutdown(*state_), ExitStep::Proceed);
  // Checked without waiting, because finishing returns only after both threads have ended.
  EXPECT_EQ(threads_named(kStorageThreadTaskName), 0);
  EXPECT_EQ(threads_named(kListenerThreadTaskName), 0);
  EXPECT_EQ(start_clipboard_recording(*held).error(), "clipboard:cancelled");
  // resumeOnLaunch follows the recording flag of the last save: on.
  EXPECT_EQ(test_support::read_text(profile_->file("resume.json")), "true");
  // Nothing is published once stopping.
  const auto before = host_->emitted().size();
  publish_clipboard_history_change(*held, std::nullopt, false);
  EXPECT_EQ(host_->emitted().size(), before);
}

TEST_F(Recording, ARestartIsOnlyForAStoreThatDoesNotOpen) {
  // A store that opens is not set aside, with or without a service.
  EXPECT_EQ(restart_clipboard_service(*state_).error(), "clipboard:restart-unavailable");
  // The refused restart must not leave a newly opened service behind.
  EXPECT_EQ(state_->service(), nullptr);
  service();
  EXPECT_EQ(restart_clipboard_service(*state_).error(), "clipboard:restart-unavailable");
}

TEST_F(Recording, AnExitWithoutAServiceWritesNothing) {
  // The first exit request gets the same answer whether or not a service was ever opened.
  EXPECT_EQ(begin_clipboard_history_shutdown(*state_), ExitStep::HoldAndStop);
  finish_clipboard_history_shutdown(*state_);
  EXPECT_FALSE(std::filesystem::exists(profile_->file("resume.json")));
}

TEST_F(Recording, AScreenshotIsStoredOnlyWhileRecordingIsOff) {
  const Bytes png = png_of(4, 3);
  // Recording has not been started, so the call itself stores the picture and the entry can be
  // read without waiting for the worker.
  ASSERT_TRUE(record_screenshot_in_history(*state_, png, 4, 3));
  auto all = entries(*service());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, "image");
  EXPECT_EQ(all[0].source, profile_->env().executable_path()->filename().string());
  const auto emitted = host_->emitted();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back().label, "screenshot-history");

  std::string upper = *all[0].source;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The next three calls report success yet store nothing: the program is excluded, then pictures
  // are off, then recording is on. Each setting is put back before the next case so that one
  // reason acts at a time, and the final count of one covers them together.
  set_settings([&](Settings& s) { s.excluded_apps = {upper}; });
  ASSERT_TRUE(record_screenshot_in_history(*state_, png, 4, 3));
  set_settings([&](Settings& s) { s.excluded_apps.clear(); });
  set_settings([&](Settings& s) { s.images = false; });
  ASSERT_TRUE(record_screenshot_in_history(*state_, png, 4, 3));
  set_settings([&](Settings& s) { s.images = true; });
  start();
  ASSERT_TRUE(record_screenshot_in_history(*state_, png, 4, 3));
  EXPECT_EQ(entries(*service()).size(), 1u);
}

TEST_F(Recording, TextCopiesForOtherTools) {
  start();
  ASSERT_TRUE(test_support::xclip_copy(display(), "before"));
  ASSERT_TRUE(handled(1));

  // One byte more than 2 MiB, which is 2,097,152. The refusal comes before the selection is
  // touched, so the earlier text can still be pasted.
  EXPECT_EQ(copy_screenshot_text(state_->writer(), std::string(2'097'153, 'x')).error(), "screenshot:text-too-large");
  EXPECT_EQ(clipboard("UTF8_STRING"), "before");
  EXPECT_EQ(copy_sensitive_text(state_->writer(), "main", "").error(), "clipboard:too-large");
  EXPECT_EQ(copy_sensitive_text(state_->writer(), "screenshot-history", "pw").error(), "clipboard:window-denied");
  EXPECT_EQ(copy_sensitive_text(state_->writer(), "main", std::string(2'097'153, 'x')).error(),
            "clipboard:window-denied");
  EXPECT_EQ(clipboard("UTF8_STRING"), "before");

  ASSERT_TRUE(copy_sensitive_text(state_->writer(), "main", "hunter2"));
  // The listener sees this copy as well and skips it because of the password hint, which makes it
  // the second outcome.
  ASSERT_TRUE(handled(2));
  EXPECT_EQ(clipboard("UTF8_STRING"), "hunter2");
  // The newline ties the match to the end of a target name in the list, so a longer name with the
  // same beginning does not count.
  EXPECT_NE(clipboard("TARGETS").find("x-kde-passwordManagerHint\n"), std::string::npos);
  EXPECT_EQ(clipboard("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(service()->status_copy().skipped, 1u);

  // Carries no password hint, so it is recorded like a copy from any other program and becomes the
  // second entry.
  ASSERT_TRUE(copy_screenshot_text(state_->writer(), "recognised text"));
  ASSERT_TRUE(handled(3));
  const auto all = entries(*service());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(std::get<Text>(all[1].content).text, "recognised text");
}

TEST_F(Recording, ASensitiveTextIsZeroedOnceAnotherProgramHasTheClipboard) {
  const std::string secret = "correct horse battery staple";
  // Has to exist before the copy is made, so that it sees every release of the text's buffers.
  test_support::SecretRecorder recorder;
  ASSERT_TRUE(copy_sensitive_text(state_->writer(), "main", secret));
  EXPECT_EQ(clipboard("UTF8_STRING"), secret);
  // Served, so still held.
  EXPECT_EQ(recorder.released_holding(secret), 0);

  ASSERT_TRUE(test_support::xclip_copy(display(), "theirs"));
  // Both of its text targets.
  EXPECT_TRUE(eventually([&] { return recorder.released_holding(secret) == 2; }));
  // Checks that the buffers were wiped by the time they were released, not just that they were
  // released.
  EXPECT_TRUE(recorder.all_zeroed());
  EXPECT_EQ(clipboard("UTF8_STRING"), "theirs");

  // An ordinary copy is not held that way.
  ASSERT_TRUE(copy_screenshot_text(state_->writer(), "ordinary words"));
  ASSERT_TRUE(test_support::xclip_copy(display(), "theirs again"));
  EXPECT_EQ(clipboard("UTF8_STRING"), "theirs again");
  EXPECT_EQ(recorder.released_holding("ordinary words"), 0);
}

TEST_F(Recording, TheWriterServesPicturesAndRefusesMissingFiles) {
  auto picture = image_codec::make_image(2, 1, image_codec::ColorType::Rgba, 8);
  // One opaque red and one half-transparent green pixel, in red, green, blue, alpha order.
  picture.pixels = {0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x80};
  const Bytes png = *image_codec::encode_png(picture, image_codec::PngCompression::Fast);
  ASSERT_TRUE(write_clipboard_content(state_->writer(), Image{png, 2, 1}, {}));
  const std::string bmp = clipboard("image/bmp");
  // File header, 124-byte bitmap header and two pixels of four bytes make 146 bytes; the long
  // header has room for an alpha mask.
  ASSERT_EQ(bmp.size(), 14u + 124 + 8);
  std::int32_t height = 0;
  // Skips the 14-byte file header, then reads the height at offset 8 of the bitmap header. A
  // negative height means that rows run from top to bottom, so one row gives -1.
  std::memcpy(&height, bmp.data() + 14 + 8, 4);
  EXPECT_EQ(height, -1);
  // The pixels come out in blue, green, red, alpha order: red FF 00 00 FF becomes 00 00 FF FF. The
  // explicit length of 8 is needed because the literal begins with a zero byte, which would
  // otherwise end it.
  EXPECT_EQ(bmp.substr(bmp.size() - 8), std::string("\x00\x00\xFF\xFF\x00\xFF\x00\x80", 8));
  EXPECT_EQ(clipboard("image/png"), text_of(png));

  ASSERT_TRUE(test_support::xclip_copy(display(), "theirs"));
  const std::string there = profile_->home().outside().string();
  // One missing path refuses the whole list, and what the other program put on the clipboard stays
  // there.
  EXPECT_EQ(write_clipboard_content(state_->writer(), Files{{there, there + "/missing"}}, {}).error(),
            "clipboard:files-missing");
  EXPECT_EQ(clipboard("UTF8_STRING"), "theirs");
  ASSERT_TRUE(write_clipboard_content(state_->writer(), Files{{there}}, {}));
  EXPECT_EQ(clipboard("text/uri-list"), file_uri(there) + "\r\n");
  // This target starts with the word copy on its own line and has no line end after the last URI,
  // unlike the plain URI list.
  EXPECT_EQ(clipboard("x-special/gnome-copied-files"), "copy\n" + file_uri(there));
}

}  // namespace
