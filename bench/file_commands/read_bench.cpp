// A 100 MiB file read end to end as `read_file_bytes` answers it (the read
// plus the answer written as a JSON byte array), against a plain read() of
// the same file into a reused buffer and against `cat file > /dev/null`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "native_runtime/core/file_commands/file_commands.h"
#include "os/process.h"
#include "payload/write.h"

namespace {

namespace fs = std::filesystem;
namespace fc = native_runtime::core::file_commands;

constexpr std::size_t kBytes = 100u << 20;

const fs::path& data_file() {
  static const fs::path path = [] {
    std::string dir = (fs::temp_directory_path() / "plovarix-read-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    const fs::path file = fs::path(dir) / "data.bin";
    std::vector<std::uint8_t> bytes(kBytes);
    std::mt19937 rng(11);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
    return file;
  }();
  return path;
}

void remove_data_file() {
  std::error_code ignored;
  fs::remove_all(data_file().parent_path(), ignored);
}

std::size_t read_and_answer() {
  auto bytes = fc::read_file_bytes(data_file().string());
  if (!bytes) std::abort();
  const std::string answer = payload::to_json(*bytes);
  return answer.size();
}

std::size_t read_only() {
  auto bytes = fc::read_file_bytes(data_file().string());
  if (!bytes) std::abort();
  return bytes->size();
}

std::size_t plain_read() {
  static std::vector<char> buffer(1 << 20);
  const int fd = ::open(data_file().c_str(), O_RDONLY);
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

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

template <class F>
double best_seconds(F&& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  data_file();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double answer = best_seconds([] { benchmark::DoNotOptimize(read_and_answer()); });
  const double ours = best_seconds([] { benchmark::DoNotOptimize(read_only()); });
  const double plain = best_seconds([] { benchmark::DoNotOptimize(plain_read()); });
  const double cat = best_seconds(cat_to_null);
  const double mib = static_cast<double>(kBytes) / (1 << 20);
  std::printf("100 MiB read_file_bytes + JSON answer: %.0f MiB/s, %.2fx the time of cat > /dev/null, %.2fx a plain read\n",
              mib / answer, answer / cat, answer / plain);
  std::printf("100 MiB read_file_bytes alone: %.0f MiB/s, %.2fx the time of cat > /dev/null, %.2fx a plain read\n",
              mib / ours, ours / cat, ours / plain);
  benchmark::Shutdown();
  remove_data_file();
}
