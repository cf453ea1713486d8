// A chat completion whose reply is 2 MiB, from a loopback provider in this
// process: our command through the command layer (the headless shell, as the
// page calls it) against curl posting the same body to the same server,
// timed by curl's own %{time_total}. Runs are interleaved; the median ratio
// is printed. "--smoke" makes 3 runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "ipc/byte_array_call.h"
#include "os/process.h"
#include "payload/json.h"
#include "probe.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Swallows whatever the probe writes. No buffer is ever set, so each character reaches overflow,
// and returning it unchanged counts as success, which keeps the stream from going bad.
struct NullBuffer : std::streambuf {
  int overflow(int c) override { return c; }
};

// Sorts its own copy, so the caller's run order stays. The run counts are odd, so index 1 of 3 or
// 10 of 21 is the true middle. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A reply of exactly 2 MiB whose first choice carries most of it.
std::string two_mib_reply() {
  const std::string head = R"({"choices":[{"message":{"content":")";
  const std::string tail = R"("},"finish_reason":"stop"}]})";
  std::string text;
  // The head is 35 bytes and the tail 28, which leaves 2097089 letters. Plain a to z needs no JSON
  // escaping, so the size in memory is the size sent.
  const std::size_t size = 2097152 - head.size() - tail.size();
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
  return head + text + tail;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const int runs = smoke ? 3 : 21;
  auto home = ipc_bench::make_bench_home("ai-provider");
  if (!home) return 2;

  const std::string reply = two_mib_reply();
  httplib::Server server;
  server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(reply, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 3;
  // The port is bound before this thread starts, so the URL can be built at once and only the
  // accept loop runs here.
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  const payload::Json request = {{"url", url},
                                 {"apiKey", "k"},
                                 {"model", "m"},
                                 {"messages", payload::Json::array({{{"role", "user"}, {"content", "hello"}}})}};
  const std::string body = R"({"messages":[{"content":"hello","role":"user"}],"model":"m","stream":false,"temperature":0.7})";
  const fs::path body_file = home->root / "body.json";
  // The temporary stream closes at the end of this statement, so the body is complete on disk
  // before curl reads it.
  std::ofstream(body_file, std::ios::binary) << body;

  NullBuffer sink;
  std::ostream out(&sink);
  ipc_probe::Probe probe(out, ipc_probe::ProbeOptions{nullptr, home->env.get(), {}});
  std::size_t answered = 0;
  const auto ours = [&] {
    auto call = payload::JsonBody::index(payload::Json{{"request", request}}.dump());
    auto answer = probe.app().invoke("main", "request_private_ai_completion", std::move(*call), {});
    const auto* json = std::get_if<shell::JsonAnswer>(&answer);
    // An answer of another kind leaves 0 here, which the check before the report turns into exit
    // code 1.
    answered = json ? json->text.size() : 0;
  };
  double curl_seconds = 0;
  const auto peer = [&] {
    os::SpawnOptions options;
    options.program = "/usr/bin/curl";
    // The reply goes to /dev/null, so standard output holds only the time and can be parsed as one
    // number.
    options.args = {"-s", "-o", "/dev/null", "-w", "%{time_total}", "-X", "POST", "-H",
                    "Content-Type: application/json", "--data-binary", "@" + body_file.string(), url};
    auto ran = os::run_with_deadline(std::move(options), std::chrono::seconds(60));
    curl_seconds = ran && ran->status && ran->status->success() ? std::stod(ran->stdout_bytes) : 0;
  };
  // One unrecorded call each, so first-use costs stay out of the medians.
  ours();
  peer();
  std::vector<double> our_times, peer_times, ratios;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    ours();
    const double a = std::chrono::duration<double>(Clock::now() - start).count();
    peer();
    our_times.push_back(a);
    peer_times.push_back(curl_seconds);
    ratios.push_back(curl_seconds > 0 ? a / curl_seconds : 0);
  }
  // Stopping has to come before the join, because the thread stays in its listen call until then.
  server.stop();
  serving.join();
  fs::remove_all(home->root);
  // A zero peer median means that at least half of the curl runs failed, 11 of 21 for instance,
  // since a failed run is stored as 0.
  if (answered < 2000000 || median(peer_times) <= 0) {
    std::fprintf(stderr, "wrong results: an answer of %zu bytes, curl %.4f s\n", answered, median(peer_times));
    return 1;
  }
  // The ratio is the median of the per-run ratios, not the quotient of the two medians beside it.
  std::printf("completion with a 2 MiB reply: ours %.2f ms, curl %.2f ms (medians), median ratio %.2f\n",
              median(our_times) * 1000, median(peer_times) * 1000, median(ratios));
  return 0;
}
