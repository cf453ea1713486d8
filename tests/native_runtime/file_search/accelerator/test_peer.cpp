// The processes of the accelerator tests: a server run as root, clients run
// under setpriv with a numeric uid, and a bare listener. Each prints what
// happened as lines on its standard output.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "native_runtime/file_search/accelerator/client.h"
#include "native_runtime/file_search/accelerator/index_road.h"
#include "native_runtime/file_search/accelerator/install.h"
#include "native_runtime/file_search/accelerator/server.h"
#include "os/system_env.h"
#include "os/unix_socket.h"

namespace acc = native_runtime::file_search::accelerator;

namespace {

// Flushes after each line: on a pipe, stdout is block buffered, so a test waiting for a line would
// otherwise see it only at exit, and a process that hangs would show nothing.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string describe(const acc::AcceleratorResponse& response) { return acc::serialize_accelerator_response(response); }

// Takes the run folder in argv[2], the sid in argv[3], a mode in argv[4] and optionally an accept
// timeout in milliseconds in argv[5]. The exit code is 2 for missing arguments and 3 when the
// server ended with an error.
int run_server(int argc, char** argv) {
  if (argc < 5) return 2;
  os::SystemEnv env;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const std::string mode = argv[4];
  acc::ServerHandlers handlers;
  handlers.scan = [&](acc::ServerConnection& connection, const acc::ServerScope& scope,
                      const acc::request::Scan&) -> base::Status {
    // In this mode the handler never returns. It only watches the flag the server was also given
    // and reports it once, which seen ensures, so a test can tell that stop was set while the scan
    // kept running.
    if (mode == "ignore-stop") {
      say("scan");
      bool seen = false;
      for (;;) {
        if (!seen && stop->load()) {
          seen = true;
          say("stop-set");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a scan that never ends
      }
    }
    // One made-up item under the first root, so no volume is needed. The scope must hold at least
    // one root; the scans sent by run_client name exactly one.
    const acc::Metadata item{acc::encode_path_text(scope.roots[0] + "/a.txt"), 3, 4, false, false};
    if (auto sent = connection.send(acc::response::Files{{item}}); !sent) return sent;
    return connection.send(acc::response::Done{7, std::nullopt, std::nullopt});
  };
  acc::ServerOptions options;
  options.run_folder = argv[2];
  if (argc > 5) options.accept_timeout = std::chrono::milliseconds(std::atoi(argv[5]));
  options.report_stopped = [] { say("stopped"); };
  auto ended = acc::run_accelerator_server(env, argv[3], stop, handlers, options);
  say(ended ? "ended ok" : "ended " + ended.error());
  return ended ? 0 : 3;
}

// Answers with the pid from the command line whatever sid is asked for. Starting the service
// succeeds without starting anything, so a server or listener must already be there for a
// connection to come about.
class FakeServiceLayer : public acc::AcceleratorServiceLayer {
 public:
  explicit FakeServiceLayer(std::int32_t pid) : pid_(pid) {}
  base::Status start_accelerator_service(std::string_view) override { return base::ok(); }
  base::Result<std::int32_t> running_service_process_id(std::string_view) override { return pid_; }

 private:
  std::int32_t pid_;
};

// A failed connection still exits 0, since its error text is printed for the test to judge. The
// meaning of argv[5] depends on the mode: the delay in milliseconds for cancel, the volume path
// for hold and exchange.
int run_client(int argc, char** argv) {
  if (argc < 5) return 2;
  os::SystemEnv env;
  FakeServiceLayer service(std::atoi(argv[3]));
  const std::string mode = argv[4];
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller;
  std::chrono::steady_clock::time_point cancelled_at{};
  if (mode == "cancel") {
    canceller = std::thread([&] {
      // The test's chosen moment in the real exchange.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[5])));
      // The time is taken before the flag is set, so the measured delay cannot come out shorter
      // than the real one.
      cancelled_at = std::chrono::steady_clock::now();
      cancel->store(true);
    });
  }
  const auto start = std::chrono::steady_clock::now();
  auto pipe = acc::connect_accelerator(env, service, cancel, acc::ClientOptions{argv[2]});
  // Taken before the join, so waiting for the canceller thread is not counted as connecting time.
  const auto end = std::chrono::steady_clock::now();
  // The join makes cancelled_at readable here without a race, and a thread still joinable at its
  // destruction would end the process.
  if (canceller.joinable()) canceller.join();
  const auto millis = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  say((pipe ? std::string("connected") : pipe.error()) + " " + std::to_string(millis(end - start)));
  // Negative when connecting ended before the cancel: with an end at 50 ms and a cancel at 200 ms
  // this prints -150.
  if (mode == "cancel") say("after-cancel " + std::to_string(millis(end - cancelled_at)));
  if (!pipe) return 0;
  acc::AcceleratorPipeStream stream(*pipe);
  const std::string volume = argc > 5 ? argv[5] : "/mnt/win";
  const acc::request::Scan scan{acc::encode_path_text(volume), {acc::encode_path_text(volume)}, std::nullopt};
  if (mode == "hold") {
    base::ignore_result(acc::send_accelerator_request(stream, scan), "a failed send shows in the answer read next");
    auto answer = acc::read_accelerator_response(stream);
    say(answer ? describe(*answer) : answer.error());
    return 0;
  }
  if (mode == "exchange") {
    base::ignore_result(acc::send_accelerator_request(stream, scan), "a failed send shows in the answer read next");
    for (;;) {
      auto answer = acc::read_accelerator_response(stream);
      if (!answer) {
        say(answer.error());
        break;
      }
      say(describe(*answer));
      // Any answer but Files ends the loop, be it Done, an error response or Progress. That answer
      // has been printed already.
      if (!std::holds_alternative<acc::response::Files>(*answer)) break;
    }
    // The stream is used again after the scan: a Hello, then a Stop, with one read after each. The
    // printed lines show how the server treats further requests, or the read error if it has
    // closed the connection.
    base::ignore_result(
        acc::send_accelerator_request(
            stream, acc::request::Hello{4, static_cast<std::uint32_t>(::getpid()), "0123456789abcdef0123456789abcdef"}),
        "a failed send shows in the answer read next");
    auto again = acc::read_accelerator_response(stream);
    say(again ? describe(*again) : again.error());
    base::ignore_result(acc::send_accelerator_request(stream, acc::request::Stop{}),
                        "a failed send shows in the answer read next");
    auto after = acc::read_accelerator_response(stream);
    say(after ? describe(*after) : after.error());
  }
  return 0;
}

// The index's side against an installed service: connects through the
// service host at argv[2] with the run folder argv[3] the way accelerated
// indexing does, names the service's process and closes.
int run_installed_client(int argc, char** argv) {
  if (argc < 4) return 2;
  os::SystemEnv env;
  acc::InstallSettings settings;
  settings.service_socket = argv[2];
  std::atomic<bool> cancel{false};
  auto link = acc::installed_service_connector(env, settings, acc::ClientOptions{argv[3]})(cancel);
  if (!link) {
    say(link.error());
    return 0;
  }
  auto sid = acc::process_user_sid();
  auto pid = sid ? acc::running_service_process_id(settings, *sid) : base::Result<std::int32_t>(base::fail("no sid"));
  say("connected " + (pid ? std::to_string(*pid) : pid.error()));
  // The connection is dropped before the line is printed, so whoever reads "closed" knows that
  // this end is gone.
  link->reset();
  say("closed");
  return 0;
}

// Listens at a path and counts what a client sends before it goes.
int run_listener(int argc, char** argv) {
  if (argc < 3) return 2;
  auto listener = os::unix_stream_socket();
  if (!listener || !os::bind_unix_socket(listener->get(), argv[2]) || ::listen(listener->get(), 1) != 0) return 1;
  // Printed only once listen has succeeded, so a test that waits for this line can connect at
  // once. The pid is what a client needs as its argv[3].
  say("listening " + std::to_string(::getpid()));
  for (;;) {
    pollfd incoming{listener->get(), POLLIN, 0};
    if (::poll(&incoming, 1, -1) <= 0) continue;
    auto accepted = os::accept_unix_connection(listener->get());
    if (!accepted) continue;
    std::size_t total = 0;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(accepted->get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        total += static_cast<std::size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EAGAIN && errno != EINTR) {
        break;
      } else {
        // With nothing to read yet, poll waits for data or a hangup instead of spinning. An
        // interrupted recv takes the same way, then the loop reads again.
        pollfd readable{accepted->get(), POLLIN, 0};
        ::poll(&readable, 1, -1);
      }
    }
    say("received " + std::to_string(total));
    // One client is enough: the process ends after the first connection has been counted.
    return 0;
  }
}

}  // namespace

// An unknown role gives the same exit code 2 as missing arguments.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string role = argv[1];
  if (role == "server") return run_server(argc, argv);
  if (role == "client") return run_client(argc, argv);
  if (role == "listen") return run_listener(argc, argv);
  if (role == "installed-client") return run_installed_client(argc, argv);
  return 2;
}
