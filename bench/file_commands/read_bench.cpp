// A 100 MiB file read end to end as `read_file_bytes` answers it (the read
// plus the answer written as a JSON byte array), against a plain read() of
// the same file into a reused buffer, against one read(2) into a new buffer of
// the file's size (what an answer that owns its bytes costs at least), and
// against `cat file > /dev/null`. "--smoke" reads a 4 MiB file a few times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "native_runtime/core/file_commands/file_commands.h"
#include "os/process.h"
#include "os/system_env.h"
#include "payload/write.h"

namespace {

namespace fs = std::filesystem;
namespace fc = native_runtime::core::file_commands;

// Times several ways of reading one file of random bytes and prints how they compare. kBytes is
// that file's size and must be final before data_file() first runs, because the file is written
// once at that size and used until remove_data_file(). The in-process readers return a size, which
// their callers hand to DoNotOptimize so that the work is not dropped. main() runs the registered
// benchmarks first, then takes its own best-of-five times for the printed ratios.
std::size_t kBytes = 100u << 20;

const fs::path& data_file() {
  static const fs::path path = [] {
    std::string dir = (fs::temp_directory_path() / "plovarix-read-bench-XXXXXX").string();
    // mkdtemp() replaces the X's inside dir itself, so dir names the new folder from here on.
    if (!::mkdtemp(dir.data())) std::abort();
    const fs::path file = fs::path(dir) / "data.bin";
    std::vector<std::uint8_t> bytes(kBytes);
    // The fixed seed gives the same bytes on every run. The mix of values matters to the JSON
    // timing: spread evenly over 0 to 255, they average about 2.57 digits each.
    std::mt19937 rng(11);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
    return file;
  }();
  return path;
}

os::Env& system_env() {
  static os::SystemEnv env;
  return env;
}

void remove_data_file() {
  std::error_code ignored;
  fs::remove_all(data_file().parent_path(), ignored);
}

// Aborts on a failed read, so an error can't pass for a very fast run. The gap between this time
// and read_only()'s is the cost of writing the JSON.
std::size_t read_and_answer() {
  auto bytes = fc::read_file_bytes(system_env(), data_file().string());
  if (!bytes) std::abort();
  const std::string answer = payload::to_json(*bytes);
  return answer.size();
}

std::size_t read_only() {
  auto bytes = fc::read_file_bytes(system_env(), data_file().string());
  if (!bytes) std::abort();
  return bytes->size();
}

std::size_t plain_read() {
  // Static, so the 1 MiB buffer is allocated in the first call only and later calls time just the
  // open, the reads and the close.
  static std::vector<char> buffer(1 << 20);
  const int fd = ::open(data_file().c_str(), O_RDONLY);
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

// One allocation of the file's size, filled by read(2) without zeroing it first.
std::size_t sized_read() {
  const int fd = ::open(data_file().c_str(), O_RDONLY);
  struct stat info {};
  ::fstat(fd, &info);
  const auto size = static_cast<std::size_t>(info.st_size);
  std::unique_ptr<char[]> buffer(new char[size]);
  std::size_t total = 0;
  for (ssize_t n; total < size && (n = ::read(fd, buffer.get() + total, size - total)) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  benchmark::DoNotOptimize(buffer.get());
  return total;
}

// The path travels as $1, with "sh" filling $0, so the shell never parses the path as script text.
// The measured time includes starting the shell and cat.
void cat_to_null() {
  os::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "cat \"$1\" > /dev/null", "sh", data_file().string()};
  auto run = os::run_with_deadline(options, std::chrono::seconds(60));
  if (!run || !run->status || !run->status->success()) std::abort();
}

void BM_ReadFileBytesAsJson(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_and_answer());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
void BM_ReadFileBytes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_only());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
void BM_PlainRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plain_read());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
void BM_CatToDevNull(benchmark::State& state) {
  for (auto _ : state) cat_to_null();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_ReadFileBytesAsJson)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CatToDevNull)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps the fastest of five runs, which drops one-off costs such as a first call's allocation. The
// 1e9 start only has to exceed a real run's time.
template <class F>
double best_seconds(F&& f) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--smoke") continue;
    smoke = true;
    kBytes = 4u << 20;
    // Closes the gap left by "--smoke" before the benchmark library parses the arguments: {prog,
    // --smoke, --x} becomes {prog, --x} with argc 2.
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  // Creates the file now, after kBytes is settled and outside the timed calls.
  data_file();
  benchmark::Initialize(&argc, argv);
  if (!smoke) benchmark::RunSpecifiedBenchmarks();
  const double sized = best_seconds([] { benchmark::DoNotOptimize(sized_read()); });
  const double answer = best_seconds([] { benchmark::DoNotOptimize(read_and_answer()); });
  const double ours = best_seconds([] { benchmark::DoNotOptimize(read_only()); });
  const double plain = best_seconds([] { benchmark::DoNotOptimize(plain_read()); });
  const double cat = best_seconds(cat_to_null);
  const double mib = static_cast<double>(kBytes) / (1 << 20);
  // The ratios divide times, so above 1 means slower: 0.05 s against 0.04 s for cat prints 1.25x.
  std::printf("%.0f MiB read_file_bytes + JSON answer: %.0f MiB/s, %.2fx the time of cat > /dev/null, %.2fx a plain read\n",
              mib, mib / answer, answer / cat, answer / plain);
  std::printf("%.0f MiB read_file_bytes alone: %.0f MiB/s, %.2fx the time of cat > /dev/null, %.2fx a plain read\n",
              mib, mib / ours, ours / cat, ours / plain);
  std::printf("read_file_bytes alone: %.2fx one read(2) into a new buffer of the file's size (%.0f MiB/s)\n",
              ours / sized, mib / sized);
  benchmark::Shutdown();
  remove_data_file();
}
