// Memory and speed of the shared downloader on a large file over loopback.
// The memory figure is the growth of peak RSS during one download relative to
// the file's size (a streamed body keeps it near zero); the speed figure is
// our download (waits, progress, part file, SHA-256 as the bytes arrive)
// against a plain libcurl transfer of the same file into a file, against
// `curl -o`, and against `curl -o` followed by `sha256sum`. "--smoke" runs a
// small file once.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fixtures/download_server/download_server.h"
#include "os/process.h"
#include "platform/dependency_download/digest.h"
#include "platform/dependency_download/download.h"

namespace {

namespace dd = platform::dependency_download;

// Used both as the path under the server's root and as the path in the URL, so the two always
// agree.
constexpr const char* kRelative = "runtime/bench/large.bin";

bool g_smoke = false;

// The environment variable wins over smoke mode, whose size is 8388608 bytes.
std::uint64_t file_bytes() {
  if (const char* text = std::getenv("PLOVARIX_BENCH_DOWNLOAD_BYTES")) return std::strtoull(text, nullptr, 10);
  if (g_smoke) return 8u << 20;
  return 1'000'000'000;  // a large runtime download
}

// The key includes its colon, as in "VmRSS:". A line that starts with it is parsed from just after
// the key; strtol skips the blanks and stops at the unit. Returns -1 if no line matches.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

void reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  // Writing 5 here makes Linux reset the peak, VmHWM, to the current resident size. The stream is
  // flushed when it is destroyed on return, so the reset has happened by the time the caller goes
  // on.
  clear << "5";
}

struct Fixture {
  download_test::DownloadServer server;
  download_test::TempDir work;
  std::string digest;
  // Read while the fixture is being constructed, so g_smoke must have its final value before then.
  std::uint64_t size = file_bytes();
  std::atomic<bool> cancel{false};
  dd::HttpClient client = dd::HttpClient::create({"PlovArix/3.4.0 bench", std::chrono::milliseconds(12000), ""}).value();

  Fixture() {
    const auto path = server.root() / kRelative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string block = download_test::pattern_bytes(1 << 20);
    for (std::uint64_t left = size; left > 0;) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      out.write(block.data(), static_cast<std::streamsize>(take));
      left -= take;
    }
    // Closed before hashing, or the digest could miss bytes still held in the stream's buffer.
    out.close();
    digest = dd::sha256_file_hex(path).value();
  }

  std::filesystem::path part() const { return work.path() / "large.part"; }

  long peak_sample_kib = 0;
  bool ours() {
    // All the downloaders write to this one path, so each removes it first and none meets a file
    // left by another.
    std::filesystem::remove(part());
    dd::DependencyDownload d;
    d.mirrors = {{"bench", server.url(kRelative)}};
    d.part_path = part();
    d.expected_size = size;
    d.expected_sha256 = digest;
    d.cancel = &cancel;
    d.client = &client;
    // Samples the resident size at each progress event, and that work counts in our time. The
    // largest sample is printed beside the kernel's own peak as a second view.
    d.progress = [this](std::uint64_t, std::uint64_t, std::string_view) {
      peak_sample_kib = std::max(peak_sample_kib, status_kib("VmRSS:"));
    };
    d.interrupted_prefix = "interrupted: ";
    d.verify_failure_prefix = "verify: ";
    d.final_failure_prefix = "failed: ";
    auto done = dd::download_dependency(d);
    if (!done) std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
    return done.has_value();
  }

  // The first element is the program and the rest its arguments. A run counts as good only if it
  // was started, ended within 600 seconds and exited with success.
  bool run_program(std::vector<std::string> args) {
    os::SpawnOptions options;
    options.program = args.front();
    options.args.assign(args.begin() + 1, args.end());
    auto run = os::run_with_deadline(std::move(options), std::chrono::seconds(600));
    return run && run->status && run->status->success();
  }
  bool curl_tool() {
    std::filesystem::remove(part());
    return run_program({"/usr/bin/curl", "-s", "--noproxy", "*", "-o", part().string(), server.url(kRelative)});
  }
  // Hashes whatever is at the part path, so it has to follow curl_tool.
  bool sha256sum_tool() { return run_program({"/usr/bin/sha256sum", part().string()}); }

  bool plain_curl() {
    std::filesystem::remove(part());
    FILE* out = std::fopen(part().c_str(), "wb");
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, server.url(kRelative).c_str());
    // No write callback is set, so libcurl's default one writes to this FILE with fwrite.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
    // An empty string turns proxies off, even those named in the environment, so the transfer
    // stays on loopback.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    // The stdio buffer has to be flushed first, as fsync only covers what the kernel already has.
    // Both are part of the time measured for this transfer.
    std::fflush(out);
    ::fsync(fileno(out));
    std::fclose(out);
    return code == CURLE_OK;
  }
};

// Benchmark functions receive only their state, so main hands them the fixture through this
// pointer, set before any of them runs.
Fixture* fixture = nullptr;

void BM_DownloadDependency(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture->ours());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture->size));
}
void BM_PlainLibcurl(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture->plain_curl());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture->size));
}
// The iteration count is fixed because each one is a whole download; left to itself the library
// would pick its own number.
BENCHMARK(BM_DownloadDependency)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLibcurl)->Iterations(2)->Unit(benchmark::kMillisecond);

template <class F>
double seconds_of(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The flag is taken out of argv before Initialize sees it: "bench --smoke --x" becomes "bench
    // --x", with argc going from 3 to 2. It must also come before the fixture, whose file size
    // depends on it.
    if (std::string_view(argv[i]) != "--smoke") continue;
    g_smoke = true;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  Fixture shared;
  fixture = &shared;
  benchmark::Initialize(&argc, argv);
  if (!g_smoke) benchmark::RunSpecifiedBenchmarks();

  // Peak RSS across one download, from a reset high-water mark.
  reset_peak_rss();
  // Read after the reset and before the download, so the later peak can be compared with it.
  const long before_kib = status_kib("VmRSS:");
  shared.peak_sample_kib = before_kib;
  const double ours = seconds_of([&] { shared.ours(); });
  // Read before the libcurl transfer starts, so the peak belongs to our download alone.
  const long peak_kib = status_kib("VmHWM:");
  const double plain = seconds_of([&] { shared.plain_curl(); });
  // Best of three for the outside tools and for ours, run in turns.
  double ours_best = ours, curl_best = 1e30, curl_hash_best = 1e30;
  for (int round = 0; round < (g_smoke ? 1 : 3); ++round) {
    ours_best = std::min(ours_best, seconds_of([&] { shared.ours(); }));
    double hash = 0;
    const double fetch = seconds_of([&] { shared.curl_tool(); });
    hash = seconds_of([&] { shared.sha256sum_tool(); });
    curl_best = std::min(curl_best, fetch);
    // The smallest sum from a single round, not the best fetch added to the best hash.
    curl_hash_best = std::min(curl_hash_best, fetch + hash);
  }

  // A peak of 21000 KiB against 20000 before is 1024000 bytes, or 0.001024 of a 1 GB file. A
  // negative difference counts as no growth.
  const double growth = static_cast<double>(std::max(peak_kib - before_kib, 0L)) * 1024.0;
  std::printf("file %llu bytes: peak RSS grew by %.0f bytes during the download (%.6f of the file size); "
              "largest RSS sampled at a progress event %ld KiB vs %ld KiB before\n",
              static_cast<unsigned long long>(shared.size), growth, growth / static_cast<double>(shared.size),
              shared.peak_sample_kib, before_kib);
  // This ratio compares one run of each, the pair timed above; the next line uses the best times.
  std::printf("download_dependency (with the final SHA-256) takes %.2fx the time of a plain libcurl transfer\n",
              ours / plain);
  std::printf("download_dependency best %.3f s: %.2fx `curl -o` (%.3f s), %.2fx `curl -o` then `sha256sum` (%.3f s)\n",
              ours_best, ours_best / curl_best, curl_best, ours_best / curl_hash_best, curl_hash_best);
  benchmark::Shutdown();
}
