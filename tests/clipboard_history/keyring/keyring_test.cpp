// The master key of the protection layer in a real desktop keyring:
// gnome-keyring-daemon on a private session bus of the test's own (nothing
// on it is started on demand), unlocked with a test password, over a
// temporary home. Each start of the program is a driver process of its own;
// a restart of the keyring daemon is a new session.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "os/process.h"
#include "support/driver_line.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each start of the daemon gets this same password, because a restart has to unlock the keyring
// that an earlier start left in the home.
constexpr char kPassword[] = "test keyring password";

// The driver's parsed reply: `value` is the answer after "ok" or the failure after "error". The
// default, not ok and empty, stands for a run without a usable line.
struct Answer {
  bool ok = false;
  std::string value;
};

// Gives each test a home and a bus of its own but no keyring; a test that wants one calls
// start_keyring.
class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path config = home_.root() / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << home_.runtime_dir().string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    os::SpawnOptions bus;
    bus.program = "dbus-daemon";
    // --nofork keeps the daemon the very child that bus_ holds, so TearDown can end it;
    // --print-address=1 sends its address to standard output, the pipe read below.
    bus.args = {"--config-file=" + config.string(), "--nofork", "--nosyslog", "--print-address=1"};
    bus.stdout_mode = os::Stdio::Pipe;
    auto daemon = os::spawn(bus);
    ASSERT_TRUE(daemon) << daemon.error();
    bus_ = std::move(*daemon);
    std::string line;
    // Reads byte by byte up to the line end: the daemon keeps its output open while it runs, so
    // waiting for the end of the stream would hang.
    char c = 0;
    while (::read(bus_.stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    ASSERT_FALSE(line.empty()) << "dbus-daemon told no address";
    address_ = line;
  }

  // The keyring goes first, because stop_keyring asks over the bus whether its name is gone.
  void TearDown() override {
    stop_keyring();
    if (bus_.valid()) os::kill_child_process(bus_);
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    auto env = home_.environment();
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", address_);
    return env;
  }

  // One start of the program; `bus` false: in a session without a bus.
  Answer driver(const std::string& command, const std::string& argument = "", bool bus = true) {
    os::SpawnOptions options;
    options.program = PLOVARIX_KEYRING_DRIVER;
    options.args = {command, argument};
    options.env_set = bus ? environment() : home_.environment();
    // An address inherited from the session the tests run in would lead the driver to that
    // session's bus.
    if (!bus) options.env_remove = {"DBUS_SESSION_BUS_ADDRESS"};
    options.stdout_mode = os::Stdio::Pipe;
    auto ran = os::run_with_deadline(options, 60s);
    if (!ran) {
      ADD_FAILURE() << ran.error();
      return {};
    }
    // "RESULT ok <text>" or "RESULT error <text>", then DONE.
    std::string out = ran->stdout_bytes.substr(0, ran->stdout_bytes.find('\n'));
    // A bare word means an empty value; otherwise the value starts after one space. "RESULT ok
    // ready" gives {true, "ready"} and "RESULT error" gives {false, ""}. The exit code is not
    // looked at.
    for (const bool ok : {true, false}) {
      const std::string word = std::string(test_support::driver_line::kResult) + (ok ? " ok" : " error");
      if (out == word) return {ok, ""};
      if (out.starts_with(word + " ")) return {ok, out.substr(word.size() + 1)};
    }
    ADD_FAILURE() << command << " answered " << out;
    return {};
  }

  void start_keyring() {
    os::SpawnOptions options;
    options.program = "gnome-keyring-daemon";
    options.args = {"--foreground", "--unlock", "--components=secrets"};
    options.env_set = environment();
    options.stdin_mode = os::Stdio::Pipe;
    auto daemon = os::spawn(options);
    ASSERT_TRUE(daemon) << daemon.error();
    // Held before the next checks, so TearDown stops the daemon even if one of them fails.
    keyring_ = std::move(*daemon);
    ASSERT_TRUE(keyring_->write_stdin(kPassword));
    // The daemon reads the password up to the end of its input, so it cannot unlock before this.
    keyring_->close_stdin();
    ASSERT_TRUE(test_support::eventually([&] { return driver("reach").value == "ready"; }, 5s))
        << "the keyring did not come up";
  }

  // Does nothing when no keyring is held, so TearDown can follow a test that has stopped it
  // already.
  void stop_keyring() {
    if (!keyring_) return;
    base::ignore_result(keyring_->send_signal(SIGTERM), "cleanup after the test");
    if (auto ended = keyring_->wait_for(5s); !ended || !*ended) os::kill_child_process(*keyring_);
    keyring_.reset();
    // Its name is gone from the bus before the next start looks.
    EXPECT_TRUE(test_support::eventually([&] { return driver("reach").value == "absent"; }, 5s));
  }

  // Locks the login collection while the daemon keeps running: the keyring is there but closed,
  // unlike after stop_keyring.
  void lock_keyring() {
    os::SpawnOptions options;
    options.program = "gdbus";
    options.args = {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
                    "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"};
    options.env_set = environment();
    auto ran = os::run_with_deadline(options, 20s);
    ASSERT_TRUE(ran && ran->status && ran->status->success());
  }

  fs::path protect_folder() const { return home_.state_home() / "PlovArix" / "protect"; }

  // Every master key file under the data and state folders.
  std::vector<fs::path> key_files() const {
    // Searches whole trees, so a key written outside protect_folder is found too. A root that does
    // not exist yields the end iterator and adds nothing.
    std::vector<fs::path> found;
    for (const auto& root : {home_.data_home(), home_.state_home()}) {
      std::error_code error;
      for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
           it.increment(error)) {
        if (it->path().filename() == "master.key") found.push_back(it->path());
      }
    }
    return found;
  }

  // Asks secret-tool and not the driver, so the stored secret is checked independently of the
  // program. A failed run gives an empty string, which cannot match a 32-byte key.
  std::string keyring_lookup(const std::string& id) {
    os::SpawnOptions options;
    options.program = "secret-tool";
    options.args = {"lookup", "key-id", id};
    options.env_set = environment();
    options.stdout_mode = os::Stdio::Pipe;
    auto ran = os::run_with_deadline(options, 20s);
    return ran ? ran->stdout_bytes : std::string();
  }

  // Counts the entries directly in the application's state folder, 0 if it is missing. The history
  // itself is one, so another set aside next to it would make two.
  std::size_t history_siblings() const {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home_.state_home() / "com.plovarix.desktop", error)) {
      (void)entry;
      ++count;
    }
    return count;
  }

  // Declared first and so destroyed last, after the handles of the processes that work in it.
  test_support::TempHome home_{"keyring"};
  os::Child bus_;
  std::string address_;
  std::optional<os::Child> keyring_;
};

TEST_F(Keyring, AKeyMadeInTheKeyringServesTheNextStart) {
  start_keyring();
  ASSERT_TRUE(driver("history-add", "first copy").ok);
  auto blob = driver("protect", "another secret");
  ASSERT_TRUE(blob.ok) << blob.value;
  EXPECT_EQ(key_files(), std::vector<fs::path>{});
  EXPECT_TRUE(fs::exists(protect_folder() / "master.keyring"));

  // A new session, and a new start of the program in it.
  stop_keyring();
  start_keyring();
  // Each driver call is a new process, so the key for the history and the blob has to come back
  // from the restarted keyring.
  EXPECT_EQ(driver("state").value, "ready");
  EXPECT_EQ(driver("history-texts").value, "|first copy");
  EXPECT_EQ(driver("unprotect").value, "another secret");
  EXPECT_EQ(key_files(), std::vector<fs::path>{});
}

TEST_F(Keyring, WithoutAKeyringTheKeyIsInItsFile) {
  // A bus with no keyring on it, then no bus at all.
  auto blob = driver("protect", "kept in a file");
  ASSERT_TRUE(blob.ok) << blob.value;
  ASSERT_EQ(key_files(), std::vector<fs::path>{protect_folder() / "master.key"});
  EXPECT_EQ(fs::status(protect_folder() / "master.key").permissions(), fs::perms(0600));
  EXPECT_FALSE(fs::exists(protect_folder() / "master.keyring"));
  // The blob was made on a bus without a keyring and is read here without a bus: both cases use
  // the same key file.
  EXPECT_EQ(driver("unprotect", "", false).value, "kept in a file");
  ASSERT_TRUE(driver("history-add", "no keyring", false).ok);
  EXPECT_EQ(driver("history-texts").value, "|no keyring");
  EXPECT_FALSE(fs::exists(protect_folder() / "master.keyring"));
}

TEST_F(Keyring, AKeyFileMovesIntoTheKeyringAndGoesOnlyOnceItReadsBack) {
  ASSERT_TRUE(driver("history-add", "before the keyring").ok);
  const std::string file_key = test_support::read_text(protect_folder() / "master.key");
  // With the size fixed, the comparison with the keyring below cannot pass on two empty strings.
  ASSERT_EQ(file_key.size(), 32u);

  start_keyring();
  EXPECT_EQ(driver("history-texts").value, "|before the keyring");
  EXPECT_EQ(key_files(), std::vector<fs::path>{});
  std::string id = test_support::read_text(protect_folder() / "master.keyring");
  ASSERT_FALSE(id.empty());
  // The lookup needs the exact id, so a line end from the file must not be part of it.
  if (id.back() == '\n') id.pop_back();
  // The same bytes and not a fresh key: the history written before the move depends on them.
  EXPECT_EQ(keyring_lookup(id), file_key);

  stop_keyring();
  start_keyring();
  ASSERT_TRUE(driver("history-add", "after the move").ok);
  EXPECT_EQ(driver("history-texts").value, "|before the keyring|after the move");
  EXPECT_EQ(key_files(), std::vector<fs::path>{});
}

TEST_F(Keyring, ALockedKeyringLeavesTheKeyUnavailableAndSetsNothingAside) {
  start_keyring();
  ASSERT_TRUE(driver("history-add", "kept").ok);
  lock_keyring();

  EXPECT_EQ(driver("state").value, "locked");
  auto opened = driver("history-texts");
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.value, "clipboard:key-unavailable");
  auto restarted = driver("history-restart");
  EXPECT_FALSE(restarted.ok);
  EXPECT_EQ(restarted.value, "clipboard:keyring-unavailable");
  EXPECT_EQ(history_siblings(), 1u);
  // No key takes the locked one's place.
  EXPECT_FALSE(driver("protect", "x").ok);
  EXPECT_EQ(key_files(), std::vector<fs::path>{});

  // The same keyring gone from the session: still nothing is set aside.
  stop_keyring();
  // Not "absent": the key was made in a keyring, and that keyring is what cannot be asked.
  EXPECT_EQ(driver("state").value, "unreachable");
  EXPECT_EQ(driver("history-restart").value, "clipboard:keyring-unavailable");
  EXPECT_EQ(driver("history-texts", "", false).value, "clipboard:key-unavailable");

  start_keyring();
  // Unlocked again, the same key reads the entry, so the refusals above left both intact.
  EXPECT_EQ(driver("history-texts").value, "|kept");
}

}  // namespace
