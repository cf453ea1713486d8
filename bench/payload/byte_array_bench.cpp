// A 64 MiB byte array read straight from text and written back, against plain
// nlohmann parsing and dumping of the same text. Also counts heap allocations
// per parse to show the reader does not allocate per element.
#include <benchmark/benchmark.h>

// The counting operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>

#include "payload/read.h"
#include "payload/write.h"

namespace {

// Counts the heap allocations of the whole program by replacing the global operator new, and times
// reading and writing a byte array with the payload library and with nlohmann. The reading
// benchmarks load the counter just before and just after a parse and report the difference. The 64
// MiB cases share the one text that text() builds. After the registered benchmarks, main times one
// parse on each side for the printed ratio.
std::atomic<std::size_t> g_allocations{0};

struct Blob {
  std::vector<std::uint8_t> bytes;
};

}  // namespace

void* operator new(std::size_t n) {
  // Relaxed order is enough, as only the number matters and no other data is published through it.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure, so an empty request asks for one
  // byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The memory comes from malloc above, so both forms of delete have to give it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

template <>
struct payload::RecordTraits<Blob> {
  static constexpr std::string_view name = "Blob";
  static constexpr auto fields = std::tuple{field("bytes", &Blob::bytes)};
};

namespace {

constexpr std::size_t kBytes = 64u << 20;

std::string make_text(std::size_t bytes) {
  Blob b;
  b.bytes.resize(bytes);
  std::mt19937 rng(7);
  // The cast keeps the low eight bits of each random number, and the fixed seed makes the bytes
  // the same on each run.
  for (auto& v : b.bytes) v = static_cast<std::uint8_t>(rng());
  return payload::to_json(b);
}

// Built on the first call and kept until the program ends. Call it before a timed part starts, or
// building the text is counted as well.
const std::string& text() {
  static const std::string t = make_text(kBytes);
  return t;
}

// Reading and writing at 1, 4, 16 and 64 MiB; the fitted complexity shows the
// time grows linearly with the array, and the allocation count stays flat.
void BM_PayloadReadBytesScaling(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string t = size == kBytes ? text() : make_text(size);
  double allocations = 0;
  for (auto _ : state) {
    // The counter only ever grows, so a parse is measured as a difference: 1,000 before and 1,003
    // after means 3 allocations. Anything else that allocates between the two loads would be
    // counted too.
    const auto before = g_allocations.load();
    auto blob = payload::from_text<Blob>(t);
    allocations = static_cast<double>(g_allocations.load() - before);
    benchmark::DoNotOptimize(blob);
  }
  state.counters["allocations"] = allocations;
  // The fit runs over the number of array elements, while the throughput below counts the
  // characters of text read, which are several per element.
  state.SetComplexityN(static_cast<int64_t>(size));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_PayloadWriteBytesScaling(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Blob blob = payload::from_text<Blob>(size == kBytes ? text() : make_text(size)).value();
  for (auto _ : state) {
    auto out = payload::to_json(blob);
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(static_cast<int64_t>(size));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_PayloadReadBytes(benchmark::State& state) {
  const auto& t = text();
  for (auto _ : state) {
    const auto before = g_allocations.load();
    auto blob = payload::from_text<Blob>(t);
    // Each pass overwrites the counter, so the figure shown is that of the last parse and not a
    // sum.
    state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
    benchmark::DoNotOptimize(blob);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const auto& t = text();
  for (auto _ : state) {
    const auto before = g_allocations.load();
    auto v = nlohmann::json::parse(t);
    state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_PayloadWriteBytes(benchmark::State& state) {
  Blob blob = payload::from_text<Blob>(text()).value();
  for (auto _ : state) {
    auto out = payload::to_json(blob);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  auto v = nlohmann::json::parse(text());
  for (auto _ : state) {
    auto out = v.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

// The count is fixed at three, so the library does not repeat these large cases until it has
// gathered enough time.
BENCHMARK(BM_PayloadReadBytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PayloadWriteBytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PayloadReadBytesScaling)
    ->RangeMultiplier(4)
    ->Range(1 << 20, kBytes)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PayloadWriteBytesScaling)
    ->RangeMultiplier(4)
    ->Range(1 << 20, kBytes)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

double seconds_of(auto&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Fetched before the clocks start, so that neither side pays for building the text.
  const auto& t = text();
  const double ours = seconds_of([&] { benchmark::DoNotOptimize(payload::from_text<Blob>(t)); });
  const double theirs = seconds_of([&] { benchmark::DoNotOptimize(nlohmann::json::parse(t)); });
  // Theirs is divided by ours, so 900 ms against 100 ms prints 9.0x, and a figure above 1 means
  // the payload reader is faster.
  std::printf("read 64 MiB byte array: payload reader is %.1fx the speed of nlohmann parse\n", theirs / ours);
  benchmark::Shutdown();
}
