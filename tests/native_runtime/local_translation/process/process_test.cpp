// The translation server through the real process road: the stand-in
// started from an engine folder made by the test, seen through procfs and
// through what it logs of itself, and batches sent to it over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/runtime.h"
#include "engine_fixture.h"
#include "native_runtime/local_translation/process/batch.h"
#include "native_runtime/local_translation/process/peer_check.h"
#include "native_runtime/local_translation/process/server.h"
#include "native_runtime/local_translation/process/translation_state.h"
#include "os/fd.h"
#include "support/eventually.h"
#include "support/manual_clock.h"

namespace translation_test {
namespace {

namespace process = native_runtime::local_translation::process;
using native_runtime::local_translation::TranslationState;
using Clock = std::chrono::steady_clock;
using payload::Json;

// The error of a result, or a text that no error equals.
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("<succeeded>") : result.error();
}

class TranslationProcess : public ::testing::Test {
 protected:
  void switch_on(const std::string& name, const std::string& value = "1") {
    home_.set("PLOVARIX_STANDIN_" + name, value);
  }
  // A failed start is recorded and gives a null pointer, so callers stop with `ASSERT_TRUE` before
  // using it. The caller owns the server, and its process ends with the object.
  std::unique_ptr<process::TranslationServer> start(const process::StartHooks& hooks = {}) {
    auto server = process::start_translation_server(home_.env(), base::Runtime::global(), engine_.path,
                                                    engine_.digest, hooks);
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
  }
  // `cancel_` is passed along by reference, so a test can raise it from its own thread while the
  // batch waits on another.
  base::Result<std::vector<std::string>> batch(process::TranslationServer& server,
                                               const std::vector<std::string>& texts, std::string_view from = "en",
                                               std::string_view to = "zh-Hans", process::BatchOptions options = {}) {
    return process::post_translate_batch(home_.env(), server, from, to, texts, cancel_, options);
  }
  // The file holds a single document, that of the latest start. A test that needs an earlier one
  // must read it before starting the next server.
  Json stand_in_log() const { return Json::parse(test_support::read_text(log_)); }

  test_support::TempHome home_{"translation"};
  EngineFolder engine_{home_.root() / "engine" / "4.0.33"};
  fs::path log_ = home_.root() / "stand-in.json";
  std::atomic<bool> cancel_{false};
};

TEST_F(TranslationProcess, HelloWorldGoesBothWays) {
  auto server = start();
  ASSERT_TRUE(server);
  auto zh = batch(*server, {"Hello, world."});
  ASSERT_TRUE(zh) << zh.error();
  EXPECT_EQ(*zh, std::vector<std::string>{"你好，世界。"});
  auto en = batch(*server, {"你好，世界。", "早上好"}, "zh-Hans", "en");
  ASSERT_TRUE(en) << en.error();
  EXPECT_EQ(*en, (std::vector<std::string>{"Hello, world.", "[en] 早上好"}));
}

TEST_F(TranslationProcess, EveryStartHasItsOwnTokenAndPortAndKeepsTheTokenOffTheCommandLine) {
  switch_on("LOG", log_.string());
  auto first = start();
  ASSERT_TRUE(first);
  ASSERT_TRUE(batch(*first, {"Hello, world."}));
  const std::string first_log = test_support::read_text(log_);
  // The first server is still running, so the two must hold different ports at the same time.
  auto second = start();
  ASSERT_TRUE(second);
  ASSERT_TRUE(batch(*second, {"Hello, world."}));

  for (const auto* server : {first.get(), second.get()}) {
    // 64 lowercase hex digits, that is 32 bytes.
    EXPECT_EQ(server->token.size(), 64u);
    EXPECT_EQ(server->token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(server->request_url, "http://127.0.0.1:" + std::to_string(server->port) + "/translate/batch");
    // On Linux a process's command line can normally be read by other users through /proc, so the
    // token is passed in the environment instead.
    EXPECT_EQ(command_line_of(server->child.pid()).find(server->token), std::string::npos);
  }
  EXPECT_NE(first->token, second->token);
  EXPECT_NE(first->port, second->port);

  const Json log = stand_in_log();
  // The list is compared as a whole, order included: loopback address, the chosen port, offline
  // operation and folders inside this engine.
  EXPECT_EQ(log["argv"], Json::array({"--host", "127.0.0.1", "--port", std::to_string(second->port), "--offline",
                                      "--no-ui", "--no-check-update", "--worker-idle-timeout", "60",
                                      "--workers-per-language", "1", "--cache-size", "0", "--config-dir",
                                      (engine_.path / "config").string(), "--model-dir",
                                      (engine_.path / "models").string()}));
  EXPECT_EQ(log["cwd"], engine_.path.string());
  EXPECT_EQ(log["env"]["MT_LOG_CONSOLE"], "false");
  EXPECT_EQ(log["env"]["MT_LOG_TO_FILE"], "false");
  EXPECT_EQ(log["env"]["MT_LOG_REQUESTS"], "false");
  EXPECT_EQ(log["env"]["MT_API_TOKEN"], "<redacted>");
  EXPECT_EQ(log["stdio"], Json::array({"/dev/null", "/dev/null", "/dev/null"}));
  // The server leads a process group of its own, so its group id equals its process id and differs
  // from that of the program that started it.
  EXPECT_EQ(log["pgid"], second->child.pid());
  for (const auto& text : {first_log, log.dump()}) {
    EXPECT_EQ(text.find(first->token), std::string::npos);
    EXPECT_EQ(text.find(second->token), std::string::npos);
  }
}

TEST_F(TranslationProcess, AReplacedExecutableIsNeverStarted) {
  switch_on("LOG", log_.string());
  // If this script ever ran it would create the log file, so the file's absence at the end shows
  // that it did not. The mode set next makes it executable, leaving the digest as the reason for
  // the refusal.
  test_support::write_text(engine_.path / "mtranserver.exe", "#!/bin/sh\necho started > '" + log_.string() + "'\n");
  ::chmod((engine_.path / "mtranserver.exe").c_str(), 0755);
  auto server =
      process::start_translation_server(home_.env(), base::Runtime::global(), engine_.path, engine_.digest);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error(), "translation:checksum");
  // A missing executable is told apart from a changed one: the start fails on opening the file,
  // with the system's text instead of the checksum code.
  fs::remove(engine_.path / "mtranserver.exe");
  EXPECT_EQ(
      process::start_translation_server(home_.env(), base::Runtime::global(), engine_.path, engine_.digest).error(),
      "Cannot open model file: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(TranslationProcess, AServerThatListensLateIsWaitedFor) {
  switch_on("LISTEN_DELAY_MS", "2000");
  auto server = start();
  ASSERT_TRUE(server);
  // Starting does not wait for the server to listen; the batch does. The clock begins only after
  // the start has returned, when part of the 2000 ms is already gone, hence a lower bound of 1900.
  const auto began = Clock::now();
  auto result = batch(*server, {"Hello, world."});
  ASSERT_TRUE(result) << result.error();
  const auto waited = Clock::now() - began;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
}

TEST_F(TranslationProcess, AServerThatNeverListensFailsToStartAtTheDeadline) {
  switch_on("NEVER_LISTEN");
  auto server = start();
  ASSERT_TRUE(server);
  const auto began = Clock::now();
  // The last argument shortens the time allowed for the server to begin listening to one second.
  // Running out of it is reported as a failed start, not as an engine failure.
  auto result = batch(*server, {"Hello, world."}, "en", "zh-Hans", {std::chrono::milliseconds(1000)});
  EXPECT_EQ(error_of(result), "translation:start");
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(1000));
  EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(3000));
}

TEST_F(TranslationProcess, AServerThatExitsDuringTheWaitFailsAtTheNextAttempt) {
  // The process ends after 300 ms without having listened. The batch has to notice that and give
  // up, well inside the time that a late but living server is granted.
  switch_on("LISTEN_DELAY_MS", "300");
  switch_on("EXIT_BEFORE_LISTEN");
  auto server = start();
  ASSERT_TRUE(server);
  const auto began = Clock::now();
  EXPECT_EQ(error_of(batch(*server, {"Hello, world."})), "translation:start");
  EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(3000));
}

TEST_F(TranslationProcess, RefusedAndMalformedRepliesAreEngineFailures) {
  const struct {
    const char* name;
    // Some values lie one past a limit: a result of 16001 bytes, a reply of 256001. Others break
    // the contract: two results for one text, an empty result, a refused token, an error status. A
    // redirect is an engine failure too, not something to follow.
    const char* value;
  } cases[] = {
      {"WRONG_TOKEN", "1"}, {"STATUS", "500"}, {"RESULT_COUNT", "2"}, {"EMPTY_RESULT", "1"},
      {"RESULT_BYTES", "16001"}, {"REPLY_BYTES", "256001"}, {"STATUS", "302"},
  };
  for (const auto& c : cases) {
    switch_on(c.name, c.value);
    auto server = start();
    ASSERT_TRUE(server);
    const auto before = server->last_use_millis;
    EXPECT_EQ(error_of(batch(*server, {"Hello, world."})), "translation:engine") << c.name << "=" << c.value;
    // A failed batch does not count as use, so it does not put off the idle stop.
    EXPECT_EQ(server->last_use_millis, before);
    // Cleared so that the next case runs with its own switch alone.
    home_.set(std::string("PLOVARIX_STANDIN_") + c.name, std::nullopt);
  }
}

TEST_F(TranslationProcess, RepliesAtTheLimitsAndInBothFormsAreRead) {
  const struct {
    const char* name;
    // The size cases sit exactly on the limits that the test before oversteps by one byte: 256000
    // for the reply and 16000 for a result. The other two vary the shape of the reply.
    const char* value;
  } cases[] = {{"REPLY_BYTES", "256000"}, {"RESULT_BYTES", "16000"}, {"FORM", "extra"}, {"FORM", "array"}};
  for (const auto& c : cases) {
    switch_on(c.name, c.value);
    auto server = start();
    ASSERT_TRUE(server);
    auto result = batch(*server, {"Hello, world.", "Good morning"});
    ASSERT_TRUE(result) << c.name << "=" << c.value << ": " << result.error();
    EXPECT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[1], "〔译〕Good morning");
    home_.set(std::string("PLOVARIX_STANDIN_") + c.name, std::nullopt);
  }
}

TEST_F(TranslationProcess, ACancelEndsTheWaitForAReplyAtOnce) {
  // Ten seconds is far beyond the 500 ms allowed after the cancel and the five seconds the future
  // is given, so waiting for the reply would fail the test.
  switch_on("PAUSE_MS", "10000");
  auto server = start();
  ASSERT_TRUE(server);
  auto result = std::async(std::launch::async, [&] { return batch(*server, {"Hello, world."}); });
  // The request is with the server once its connection is open.
  ASSERT_TRUE(test_support::eventually([&] { return server->peer_verified.load(); }));
  // The verified peer comes before the reply, so this gives the request time to go out. The cancel
  // then meets a batch that is waiting for its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = Clock::now();
  cancel_.store(true);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500));
  EXPECT_EQ(error_of(result.get()), "translation:cancelled");
}

// Another listener takes the port between its choice and the server's own bind. The batch must
// find that the socket is not the child's and give up before it connects.
TEST_F(TranslationProcess, AForeignListenerOnThePortNeverSeesTheToken) {
  os::UniqueFd squatter;
  process::StartHooks hooks;
  hooks.port_chosen = [&](std::uint16_t port) {
    // Non-blocking, so that the `accept` at the end returns at once instead of hanging when no
    // connection came.
    squatter = os::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    int one = 1;
    ::setsockopt(squatter.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(squatter.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(squatter.get(), 8), 0);
  };
  auto server = start(hooks);
  ASSERT_TRUE(server);
  // Taken before the batch, so the process can be checked whatever the failed batch does with it.
  const int pid = server->child.pid();
  EXPECT_EQ(error_of(batch(*server, {"Hello, world."})), "translation:start");
  EXPECT_FALSE(process_alive(pid));
  // The kernel completes connections and queues them even if nobody accepts, so an empty queue
  // shows that none was made. The check of `errno` that follows rules out other reasons for the
  // failure.
  EXPECT_LT(::accept(squatter.get(), nullptr, nullptr), 0) << "nobody connected to the squatter";
  EXPECT_EQ(errno, EAGAIN);
}

TEST(TranslationPeerCheck, ListeningSocketsThatReachLoopbackAreFoundInTheTables) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1\n"
      "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 222 1\n"
      "   2: 0200007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 333 1\n"
      "   3: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 444 1\n"
      "   4: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 555 1\n";
  EXPECT_EQ(process::listening_socket_inodes(v4, 8080, false), (std::set<std::uint64_t>{111, 222}));
  const std::string v6 =
      "  sl  local_address                         remote_address                        st\n"
      "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 0:0 0:0 0 1 0 666 1\n"
      "   1: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 0:0 0:0 0 1 0 777 1\n"
      "   2: 0000000000000000FFFF00000100007F:1F90 00000000000000000000000000000000:0000 0A 0:0 0:0 0 1 0 888 1\n";
  EXPECT_EQ(process::listening_socket_inodes(v6, 8080, true), (std::set<std::uint64_t>{666, 888}));
}

// Puts a hand-driven clock under the state, so that minutes of idleness pass at once. The state
// refers to the environment and the environment to the clock, hence the order of the members and
// the state being released first.
class TranslationIdleStop : public TranslationProcess {
 protected:
  TranslationIdleStop() {
    auto options = home_.env_options();
    options.clock = &clock_;
    env_ = std::make_unique<os::SystemEnv>(std::move(options));
    state_ = std::make_shared<TranslationState>(*env_, base::Runtime::global());
  }
  ~TranslationIdleStop() override { state_.reset(); }

  // Uses `env_` rather than the `start()` helper, so that the server's last use is stamped by the
  // manual clock. The process id is read before the server is moved into the state.
  int put_server() {
    auto server =
        process::start_translation_server(*env_, base::Runtime::global(), engine_.path, engine_.digest);
    EXPECT_TRUE(server);
    const int pid = (*server)->child.pid();
    std::lock_guard lock(state_->server_lock);
    state_->server = std::move(*server);
    return pid;
  }

  test_support::ManualClock clock_;
  std::unique_ptr<os::SystemEnv> env_;
  std::shared_ptr<TranslationState> state_;
};

TEST_F(TranslationIdleStop, AServerIdleForMoreThanTwoMinutesIsStopped) {
  const int pid = put_server();
  // Exactly 120,000 ms is not yet too long; the server goes at 120,001.
  clock_.advance(std::chrono::milliseconds(120000));
  process::stop_translation_server_if_idle(*state_);
  EXPECT_TRUE(state_->server);
  EXPECT_TRUE(process_alive(pid));
  clock_.advance(std::chrono::milliseconds(1));
  process::stop_translation_server_if_idle(*state_);
  EXPECT_FALSE(state_->server);
  EXPECT_FALSE(process_alive(pid));
}

TEST_F(TranslationIdleStop, TheIdleStopWaits121SecondsAndLeavesAServerInUse) {
  const int pid = put_server();
  process::stop_idle_translation_server(*state_);
  // One millisecond before the delayed stop is due.
  clock_.advance(std::chrono::milliseconds(120999));
  EXPECT_TRUE(process_alive(pid));
  {
    // A translation on another thread holds the lock when the stop comes.
    std::promise<void> holding;
    // The two promises fix the order: the lock is held before the clock reaches 121,000 ms and let
    // go only after the advance. `holder` is declared last, so it is destroyed first and its
    // thread has finished before the promises go.
    std::promise<void> release;
    auto holder = std::async(std::launch::async, [&] {
      std::lock_guard held(state_->server_lock);
      holding.set_value();
      release.get_future().wait();
    });
    holding.get_future().wait();
    clock_.advance(std::chrono::milliseconds(1));
    release.set_value();
  }
  EXPECT_TRUE(process_alive(pid)) << "a held lock means the server is in use";
  // The earlier stop made one attempt and gave up, so a new one has to be asked for. By the time
  // it is due the server has been idle for 242,000 ms.
  process::stop_idle_translation_server(*state_);
  clock_.advance(std::chrono::milliseconds(121000));
  EXPECT_FALSE(state_->server);
  EXPECT_FALSE(process_alive(pid));
}

TEST_F(TranslationProcess, AServerKilledFromOutsideIsReplacedByTheNextStart) {
  auto server = start();
  ASSERT_TRUE(server);
  ASSERT_TRUE(batch(*server, {"Hello, world."}));
  ::kill(server->child.pid(), SIGKILL);
  ASSERT_TRUE(test_support::eventually([&] { return !process_alive(server->child.pid()); }));
  // The object still holds the address and token of a dead process. The batch reports a failed
  // start rather than an engine failure, and the caller has to start a new server.
  EXPECT_EQ(error_of(batch(*server, {"Hello, world."})), "translation:start");
  auto next = start();
  ASSERT_TRUE(next);
  EXPECT_NE(next->child.pid(), server->child.pid());
  EXPECT_NE(next->token, server->token);
  EXPECT_EQ(*batch(*next, {"Hello, world."}), std::vector<std::string>{"你好，世界。"});
}

TEST_F(TranslationProcess, TheExitCancelsARunningBatchAndStopsAnIdleServer) {
  auto held = std::make_shared<TranslationState>(home_.env(), base::Runtime::global());
  TranslationState& state = *held;
  switch_on("PAUSE_MS", "10000");
  state.server = start();
  ASSERT_TRUE(state.server);
  const int pid = state.server->child.pid();
  // A translation holds the server lock while its batch waits.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(state.active_requests_lock);
    // Registering the flag is what lets the shutdown find this batch and cancel it. The key has
    // the same form as that of a real request, window and id.
    state.active_requests["main:1"] = flag;
  }
  std::promise<void> holding;
  auto translate = std::async(std::launch::async, [&] {
    std::lock_guard lock(state.server_lock);
    holding.set_value();
    auto result = process::post_translate_batch(home_.env(), *state.server, "en", "zh-Hans", {"Hello, world."}, *flag);
    // The thread holding the lock drops the server after a failure. The shutdown cannot do so
    // itself while the lock is taken, so it relies on the cancelled batch to end the process.
    if (!result) state.server.reset();
    return result;
  });
  holding.get_future().wait();
  ASSERT_TRUE(test_support::eventually([&] { return state.server && state.server->peer_verified.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto asked = Clock::now();
  process::shutdown_translation_server(state);
  EXPECT_TRUE(state.install_cancel.load());
  ASSERT_EQ(translate.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500));
  const auto outcome = translate.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "translation:cancelled");
  EXPECT_FALSE(process_alive(pid));

  // With the lock free the exit stops the server itself.
  home_.set("PLOVARIX_STANDIN_PAUSE_MS", std::nullopt);
  state.server = start();
  const int idle = state.server->child.pid();
  process::shutdown_translation_server(state);
  EXPECT_FALSE(state.server);
  EXPECT_FALSE(process_alive(idle));
}

// The program's end, orderly or by SIGKILL, takes the server with it.
class TranslationProgramEnd : public TranslationProcess {
 protected:
  // Starts the driver; the server's process id once it answered a batch.
  int start_driver(os::Child& driver) {
    os::SpawnOptions options;
    options.program = TRANSLATION_DRIVER;
    options.args = {engine_.path.string(), engine_.digest};
    options.env_set = home_.environment();
    options.stdin_mode = os::Stdio::Pipe;
    options.stdout_mode = os::Stdio::Pipe;
    auto spawned = os::spawn(options);
    EXPECT_TRUE(spawned) << spawned.error();
    if (!spawned) return -1;
    driver = std::move(*spawned);
    std::string line;
    char c;
    while (::read(driver.stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    // The read loop stops at the newline or when the driver closes its output, so a driver that
    // dies early leaves a line without the prefix. From `READY 4711` the six leading characters
    // are cut and 4711 is returned.
    EXPECT_TRUE(line.starts_with("READY ")) << line;
    return line.starts_with("READY ") ? std::stoi(line.substr(6)) : -1;
  }
};

TEST_F(TranslationProgramEnd, AnOrderlyExitLeavesNoServer) {
  os::Child driver;
  const int server = start_driver(driver);
  ASSERT_GT(server, 0);
  EXPECT_TRUE(process_alive(server));
  ASSERT_TRUE(driver.write_stdin("exit\n"));
  auto status = driver.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(test_support::eventually([&] { return !process_alive(server); }));
  // Looks for processes by their executable, so it would also find a server other than the one the
  // driver reported.
  EXPECT_EQ(running_stand_ins(engine_.path), 0);
}

TEST_F(TranslationProgramEnd, AKilledProgramTakesItsServerWithIt) {
  os::Child driver;
  const int server = start_driver(driver);
  ASSERT_GT(server, 0);
  // SIGKILL cannot be caught, so the driver runs no cleanup of its own. The server's end must
  // therefore not depend on destructors or exit handlers in the program that started it.
  ASSERT_TRUE(driver.send_signal(SIGKILL));
  ASSERT_TRUE(driver.wait());
  EXPECT_TRUE(test_support::eventually([&] { return !process_alive(server); }));
  EXPECT_EQ(running_stand_ins(engine_.path), 0);
}

}  // namespace
}  // namespace translation_test
