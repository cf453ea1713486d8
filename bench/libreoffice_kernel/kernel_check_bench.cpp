// An uncached LibreOffice lookup re-hashes the kernel's critical files: the
// kernel check over 19 files of 2 MiB, against `sha256sum` over the same files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "native_runtime/dependencies/libreoffice_kernel.h"
#include "os/system_env.h"

namespace fs = std::filesystem;
namespace deps = native_runtime::dependencies;

namespace {

constexpr int kFiles = 19;
// 2u << 20 is 2,097,152 bytes, so one check of all 19 files covers 38 MiB.
constexpr std::size_t kFileBytes = 2u << 20;

// Collects the command's standard output until it ends; pclose then waits for the command to exit.
// When no process can be started, the result is an empty string.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  pclose(p);
  return out;
}

// sha256sum prints 64 hex digits, then the file name; the cut keeps the digits. Empty output gives
// an empty digest, since substr(0, 64) is valid on an empty string.
std::string digest_of(const fs::path& file) { return run("sha256sum '" + file.string() + "'").substr(0, 64); }

struct Kernel {
  fs::path root;
  fs::path soffice;
  std::string file_list;  // quoted paths for sha256sum
  std::string manifest;   // the expected kernel
};

os::SystemEnv& env() {
  static os::SystemEnv system;
  return system;
}

// Builds the files on the first call and returns the same Kernel afterwards, so both benchmarks
// and main work on one folder. Callers fetch it before they start timing, because the first call
// writes and hashes every file.
const Kernel& kernel() {
  static const Kernel k = [] {
    Kernel out;
    out.root = fs::temp_directory_path() / ("plovarix-kernel-bench-" + std::to_string(getpid()));
    const fs::path program = out.root / "runtime" / "program";
    fs::create_directories(program);
    // The fixed seed gives the same file contents in every run.
    std::mt19937 rng(3);
    std::string files = "{";
    for (int i = 0; i < kFiles; ++i) {
      // File 0 is "soffice", the others are lib1.so to lib18.so.
      const std::string name = i == 0 ? "soffice" : "lib" + std::to_string(i) + ".so";
      std::string bytes(kFileBytes, '\0');
      for (auto& c : bytes) c = static_cast<char>(rng());
      // The temporary stream is closed at the end of this statement, so the bytes are on file
      // before digest_of reads them below.
      std::ofstream(program / name, std::ios::binary) << bytes;
      if (i) files += ",";
      files += "\"runtime/program/" + name + "\":\"" + digest_of(program / name) + "\"";
      // Each path brings its own leading space, so the list can be appended directly to
      // "sha256sum".
      out.file_list += " '" + (program / name).string() + "'";
    }
    files += "}";
    std::ofstream(out.root / "manifest.json") << "{\"kernel\":\"bench\"}";
    out.file_list += " '" + (out.root / "manifest.json").string() + "'";
    // The digest is taken from the manifest.json written just above; that file has to be complete
    // first, and must not change afterwards.
    const std::string manifest = "{\"schemaVersion\":1,\"kernelId\":\"bench\",\"manifestSha256\":\"" +
                                 digest_of(out.root / "manifest.json") + "\",\"criticalFiles\":" + files + "}";
    out.manifest = manifest;
    out.soffice = program / "soffice";
    return out;
  }();
  return k;
}

void BM_KernelCheck(benchmark::State& state) {
  const auto& k = kernel();
  for (auto _ : state) {
    auto ok = deps::verify_libreoffice_kernel(env(), k.soffice, k.manifest);
    // A check that fails may stop before it has read every file, so it is reported as an error and
    // not as a speed.
    if (!ok) state.SkipWithError(ok.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}

void BM_Sha256sumPeer(benchmark::State& state) {
  const auto& k = kernel();
  // The time includes starting a shell and sha256sum. The digests go to /dev/null, so run returns
  // an empty string.
  for (auto _ : state) benchmark::DoNotOptimize(run("sha256sum" + k.file_list + " >/dev/null"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}

BENCHMARK(BM_KernelCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256sumPeer)->Unit(benchmark::kMillisecond);

// Returns the mean time of a round, not the best one; rounds must be above zero.
template <class F>
double seconds_of(F&& f, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // If a filter kept both benchmarks from running, the files are built here, still ahead of the
  // two timings.
  const auto& k = kernel();
  const double ours = seconds_of(
      [&] {
        base::ignore_result(deps::verify_libreoffice_kernel(env(), k.soffice, k.manifest),
                            "timing only; the suites check the answer");
      },
      5);
  const double peer = seconds_of([&] { run("sha256sum" + k.file_list + " >/dev/null"); }, 5);
  std::printf("kernel check of %d x %zu MiB: %.2fx the time of sha256sum over the same files\n", kFiles,
              kFileBytes >> 20, ours / peer);
  // Comes after the last use of k, whose paths point into this folder.
  fs::remove_all(k.root);
  benchmark::Shutdown();
}
