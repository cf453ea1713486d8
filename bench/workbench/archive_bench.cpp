// The archive copy of a 200 MiB file (read in 8 KiB pieces into a hidden
// work file, flushed, checked and linked to its name) against dd copying
// the same file with conv=fsync, the usual cp-then-sync of one file.
// Interleaved runs, medians and the median ratio. "--smoke" copies 8 MiB.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ipc/byte_array_call.h"
#include "native_runtime/workbench/folders/archive_copy.h"
#include "os/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const std::size_t bytes = (smoke ? 8u : 200u) << 20;
  const int runs = smoke ? 2 : 7;
  auto home = ipc_bench::make_bench_home("workbench-archive");
  if (!home) return 2;
  const fs::path input = home->root / "Documents" / "in";
  const fs::path output = home->root / "Documents" / "out";
  fs::create_directories(input);
  fs::create_directories(output);
  const fs::path source = input / "big.bin";
  {
    std::vector<char> data(bytes);
    std::mt19937 rng(3);
    for (auto& c : data) c = static_cast<char>(rng());
    std::ofstream(source, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  const native_runtime::workbench::folders::Rule rule{"r", "Rule", input.string(), output.string(),
                                                      "archive-copy", "PNG", "low", true};
  bool ok = true;
  const auto ours = [&] {
    auto copied = native_runtime::workbench::folders::archive_copy_file(*home->env, rule, source.string());
    ok = ok && copied && fs::file_size(*copied) == bytes;
    if (copied) fs::remove(*copied);
  };
  const fs::path peer_target = output / "peer.bin";
  const auto peer = [&] {
    os::SpawnOptions options;
    options.program = "/usr/bin/dd";
    options.args = {"if=" + source.string(), "of=" + peer_target.string(), "bs=1M", "conv=fsync", "status=none"};
    auto ran = os::run_with_deadline(std::move(options), std::chrono::seconds(300));
    ok = ok && ran && ran->status && ran->status->success() && fs::file_size(peer_target) == bytes;
    fs::remove(peer_target);
  };
  const auto timed = [](auto&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  ours();
  peer();
  std::vector<double> our_times, peer_times, ratios;
  for (int i = 0; i < runs; ++i) {
    const double a = timed(ours);
    const double b = timed(peer);
    our_times.push_back(a);
    peer_times.push_back(b);
    ratios.push_back(a / b);
  }
  fs::remove_all(home->root);
  if (!ok) {
    std::fprintf(stderr, "a copy went wrong\n");
    return 1;
  }
  std::printf("archive copy of %zu MiB: ours %.0f ms, dd conv=fsync %.0f ms (medians), median ratio %.2f\n",
              bytes >> 20, median(our_times) * 1000, median(peer_times) * 1000, median(ratios));
  return 0;
}
