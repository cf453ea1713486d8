// How fast a byte-array call goes through the probe's input lines against the
// command layer itself: the same write_file_bytes call of a 16 MiB array, once
// as a line read from a stream by Probe::run, once as the body the shell hands
// over (indexed, then invoked on the headless shell). Prints both rates and
// their ratio.
//
//   bench_probe_line_speed [--elements N] [--rounds R] [--smoke]
//
// --smoke runs a small array once and only checks that both roads wrote it.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "byte_array_call.h"
#include "os/system_env.h"
#include "payload/json_body.h"
#include "probe.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Keeps the last answer line of the probe.
class LastLine : public std::streambuf {
 public:
  std::string last;

 protected:
  int overflow(int c) override {
    if (c == '\n') {
      last.swap(current_);
      current_.clear();
    } else {
      current_ += static_cast<char>(c);
    }
    return c;
  }

 private:
  std::string current_;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t elements = 16u << 20;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      elements = 1u << 20;
      rounds = 1;
    } else if (arg == "--elements" && i + 1 < argc) {
      elements = std::stoull(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::stoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--elements N] [--rounds R] [--smoke]\n", argv[0]);
      return 2;
    }
  }

  auto home = ipc_bench::make_bench_home("probe-line-speed");
  if (!home) return 2;
  const fs::path root = home->root;
  os::SystemEnv& env = *home->env;
  const fs::path target = root / "Documents" / "bytes.bin";

  const std::string body = ipc_bench::write_bytes_body(target, elements, 11);
  const std::string lines = R"({"window":"main","command":"write_file_bytes","args":)" + body + "}\n";

  LastLine answers;
  std::ostream answer_out(&answers);
  ipc_probe::Probe probe(answer_out, ipc_probe::ProbeOptions{nullptr, &env, {}});

  bool written = true;
  double shell_best = 1e30;
  double probe_best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    fs::remove(target);
    auto start = Clock::now();
    {
      auto indexed = payload::JsonBody::index(std::vector<std::uint8_t>(body.begin(), body.end()));
      auto answer = indexed ? probe.app().invoke("main", "write_file_bytes", std::move(*indexed), {})
                            : shell::InvokeResponse(shell::ErrorAnswer{"not indexed"});
      written = written && std::holds_alternative<shell::JsonAnswer>(answer);
    }
    shell_best = std::min(shell_best, seconds_since(start));
    written = written && fs::file_size(target) == elements;

    fs::remove(target);
    std::istringstream in(lines);
    start = Clock::now();
    probe.run(in);
    probe_best = std::min(probe_best, seconds_since(start));
    written = written && answers.last == R"({"ok":null})" && fs::file_size(target) == elements;
  }
  fs::remove_all(root);

  if (!written) {
    std::fprintf(stderr, "a road did not write the %zu bytes\n", elements);
    return 1;
  }
  const double mb = 1e6;
  std::printf("byte array of %zu elements, line %.1f MB, best of %d\n", elements, lines.size() / mb, rounds);
  std::printf("command layer (body in hand):  %.3f s, %.1f MB/s\n", shell_best, body.size() / mb / shell_best);
  std::printf("probe (line read from stream): %.3f s, %.1f MB/s\n", probe_best, lines.size() / mb / probe_best);
  std::printf("probe / command layer time:    %.2fx\n", probe_best / shell_best);
  return 0;
}
