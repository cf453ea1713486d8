// In-memory figures of file search over 1,000,000 generated names: the query
// engine per query class against a plain memmem pass over the same names and
// folders, the start-up load against the bare SQLite read of the same rows,
// and the pinyin matcher's bytes per second against memmem.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pinyin/pinyin.h"
#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/index/index_database.h"
#include "native_runtime/file_search/index/index_state.h"
#include "native_runtime/file_search/query/query_execution.h"
#include "os/system_env.h"
#include "tree_names.h"

namespace {

namespace fs = std::filesystem;
namespace fsearch = native_runtime::file_search;
using bench_file_search::SeededRandom;

// The environment variable overrides the default of one million. Text that does not start with a
// number parses as 0.
std::size_t entry_count() {
  const char* text = std::getenv("PLOVARIX_BENCH_ENTRIES");
  return text ? std::strtoull(text, nullptr, 10) : 1'000'000;
}

// Builds the same list on every run, since the generator has a fixed seed. Folders number 6 per
// 100 files, at least one: 1,000,000 files get 60,000 folders. Each new folder hangs under one
// already in the list, which gives nesting of varying depth, and the appended list size keeps
// folder names distinct. A file name begins with its index, so entry 12 with the name "a.jpg"
// becomes "12a.jpg".
std::vector<std::string> generated_paths(std::size_t count) {
  SeededRandom random(1);
  std::vector<std::string> folders{"/bench/tree"};
  while (folders.size() < std::max<std::size_t>(1, count * 6 / 100))
    folders.push_back(folders[random.below(folders.size())] + "/" + bench_file_search::folder_name(random) +
                      std::to_string(folders.size()));
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    paths.push_back(folders[random.below(folders.size())] + "/" + std::to_string(i) +
                    bench_file_search::file_name(random));
  return paths;
}

// Generated on the first call and then shared, so the in-memory cache and the stored database are
// built from the same paths.
const std::vector<std::string>& paths() {
  static const auto all = generated_paths(entry_count());
  return all;
}

// Built once, on the first call, and read by the query, memmem and matcher passes alike. A path
// for which make_index_entry gives no entry is left out but still uses up an id, so throughput
// figures take their count from cache().size() and not from entry_count().
const fsearch::EntryCache& cache() {
  static const auto built = [] {
    fsearch::EntryCache cache;
    std::int64_t id = 0;
    for (const auto& path : paths()) {
      if (auto entry = fsearch::make_index_entry(path, path.size(), 1'600'000'000, ++id, false))
        fsearch::cache_upsert(cache, std::move(*entry));
    }
    return cache;
  }();
  return built;
}

// One kind of query: either a text to look for or an extension to filter by. In plain_pass a
// non-empty extension takes precedence and the text is not looked at.
struct QueryClass {
  const char* name;
  const char* text;
  const char* extension;
};
// The benchmarks pick a class by its position here, so reordering the table changes what each
// benchmark argument means.
constexpr QueryClass kClasses[] = {
    {"ascii-rare", "report_budget", ""}, {"ascii-medium", "_budget", ""}, {"ascii-common", ".jpg", ""},
    {"extension-pdf", "", "pdf"},        {"extension-none", "", "__none__"}, {"pinyin-initials", "hy", ""},
    {"pinyin-full", "huiyi", ""},
};

void run_query(const QueryClass& query_class) {
  const auto& entries = cache();
  fsearch::Query query{query_class.text, query_class.extension, payload::file_search::Sort::Relevance};
  auto page = fsearch::execute_query(entries.entries(), query, 50, entries.extension_counts(), {});
  benchmark::DoNotOptimize(page);
}

// The least the same query must do: memmem over every name, and over the
// folder when the name fails; for an extension filter, a look at the text
// after the name's last dot.
void plain_pass(const QueryClass& query_class) {
  const std::string_view needle = query_class.text;
  const std::string_view extension = query_class.extension;
  std::size_t hits = 0;
  const auto& entries = cache();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = entries.name(i);
    const std::string_view parent = entries.parent(i);
    if (!extension.empty()) {
      const auto dot = name.rfind('.');
      // A name counts as having no extension when it has no dot, or when its last dot is the first
      // or last character: "notes", ".profile" and "notes." all do. For "12a.jpg" the dot is at 3,
      // and the text from 4 on, "jpg", is compared exactly, case included.
      const bool none = dot == std::string_view::npos || dot == 0 || dot + 1 == name.size();
      hits += extension == "__none__" ? none : (!none && name.substr(dot + 1) == extension);
      continue;
    }
    // The folder is searched only when the name fails, and an entry counts once. For the pinyin
    // classes this finds just the literal letters, so the pass is a yardstick for time and its
    // hits need not agree with those of execute_query.
    if (memmem(name.data(), name.size(), needle.data(), needle.size()) ||
        memmem(parent.data(), parent.size(), needle.data(), needle.size()))
      ++hits;
  }
  benchmark::DoNotOptimize(hits);
}

void BM_ExecuteQuery(benchmark::State& state) {
  const auto& query_class = kClasses[state.range(0)];
  state.SetLabel(query_class.name);
  for (auto _ : state) run_query(query_class);
  // Every entry of the cache counts as processed in each iteration, which turns the time into
  // entries per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cache().size()));
}
// DenseRange includes its upper bound, hence the minus one: seven classes give arguments 0 to 6.
BENCHMARK(BM_ExecuteQuery)->DenseRange(0, std::size(kClasses) - 1)->Unit(benchmark::kMillisecond);

void BM_PlainPass(benchmark::State& state) {
  const auto& query_class = kClasses[state.range(0)];
  state.SetLabel(query_class.name);
  for (auto _ : state) plain_pass(query_class);
}
BENCHMARK(BM_PlainPass)->DenseRange(0, std::size(kClasses) - 1)->Unit(benchmark::kMillisecond);

// The pinyin matcher's level test over every name, against memmem.
std::size_t name_bytes() {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < cache().size(); ++i) bytes += cache().name(i).size();
  return bytes;
}

// Runs one matcher over all names and counts each non-zero level as a hit. The sum exists so that
// the calls have a result to keep; DoNotOptimize stops the compiler from dropping it.
void match_names(pinyin_matcher* matcher) {
  std::size_t hits = 0;
  for (std::size_t i = 0; i < cache().size(); ++i) {
    const std::string_view name = cache().name(i);
    hits += pinyin_matcher_match_level(matcher, name.data(), name.size()) != 0;
  }
  benchmark::DoNotOptimize(hits);
}

void memmem_names(const char* needle) {
  const std::size_t length = strlen(needle);
  std::size_t hits = 0;
  for (std::size_t i = 0; i < cache().size(); ++i) {
    const std::string_view name = cache().name(i);
    hits += memmem(name.data(), name.size(), needle, length) != nullptr;
  }
  benchmark::DoNotOptimize(hits);
}

void BM_PinyinMatcher(benchmark::State& state) {
  // Created once outside the loop, so building the matcher is not part of the measured time. The 5
  // is the length of "huiyi" in bytes.
  pinyin_matcher* matcher = pinyin_matcher_create("huiyi", 5);
  for (auto _ : state) match_names(matcher);
  pinyin_matcher_destroy(matcher);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * name_bytes()));
}
BENCHMARK(BM_PinyinMatcher)->Unit(benchmark::kMillisecond);

void BM_MemmemNames(benchmark::State& state) {
  for (auto _ : state) memmem_names("huiyi");
  // Uses the same name_bytes() total as the matcher benchmark, so the two rates can be compared
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * name_bytes()));
}
BENCHMARK(BM_MemmemNames)->Unit(benchmark::kMillisecond);

// A database of the generated paths, written through the index's own
// transactions, in a folder removed at exit.
struct StoredIndex {
  fs::path folder;
  fs::path db;
  os::SystemEnv env;
  StoredIndex() {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/plovarix-load-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    db = folder / "index" / "index.sqlite";
    auto storage = fsearch::open_index_storage(env, db, fsearch::ScopePolicy{});
    auto state = fsearch::new_index_open_state();
    std::vector<fsearch::IndexEntry> batch;
    for (const auto& path : paths()) {
      if (auto entry = fsearch::make_index_entry(path, path.size(), 1'600'000'000, 0, true)) batch.push_back(*entry);
      // Nothing in this loop empties batch, so it depends on index_transaction to leave it empty
      // for the next round. If every one of 1,000,000 paths is accepted, that makes 244 full
      // batches, and the call after the loop writes the remaining 576.
      if (batch.size() == 4096)
        base::ignore_result(fsearch::index_transaction(batch, *storage, *state, 0),
                            "building the fixture index; the suites check indexing");
    }
    base::ignore_result(fsearch::index_transaction(batch, *storage, *state, 0),
                        "building the fixture index; the suites check indexing");
    // Moves what is still in the write-ahead log into the main database file, so that later reads
    // do not begin with a log full of fixture rows.
    base::ignore_result(fsearch::checkpoint_wal(*storage), "building the fixture index; the suites check indexing");
  }
  ~StoredIndex() { fs::remove_all(folder); }
};

StoredIndex& stored() {
  static StoredIndex index;
  return index;
}

// Seconds of one load into a fresh cache (its release is not counted).
double load_cache() {
  // Opened on the first call only, and before the clock starts. Its initializer calls stored(), so
  // the fixture is complete before this static is and is destroyed after it: at exit the
  // connection closes before the folder is removed.
  static auto storage = fsearch::open_index_storage(stored().env, stored().db, fsearch::ScopePolicy{});
  std::atomic<bool> cancel{false};
  auto cache = std::make_unique<fsearch::EntryCache>();
  const std::vector<std::string> roots{"/bench/tree"};
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(fsearch::load_entry_cache(*storage, roots, cancel, *cache));
  // The elapsed time is computed before the locals are destroyed, which is what keeps the release
  // of the cache out of it.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Opens and closes its own read-only connection on each call, so these costs are part of the
// figure. Summing the path lengths gives the loop a result to keep.
void read_rows() {
  sqlite3* db = nullptr;
  sqlite3_open_v2(stored().db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT id,path,size,modified FROM files ORDER BY id LIMIT 5000001", -1, &statement, nullptr);
  std::size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, 1));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  benchmark::DoNotOptimize(bytes);
}

void BM_CacheLoad(benchmark::State& state) {
  load_cache();  // the first load sweeps and stores the fingerprint
  // With UseManualTime the library goes by the value set here, so the setup and release around the
  // load in load_cache are not counted.
  for (auto _ : state) state.SetIterationTime(load_cache());
}
BENCHMARK(BM_CacheLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteRead(benchmark::State& state) {
  for (auto _ : state) read_rows();
}
BENCHMARK(BM_SqliteRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// Calls f once untimed to warm caches and build any statics, then averages over times calls; with
// 5, f runs six times in all.
template <class F>
double seconds_of(F f, int times) {
  f();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / times;
}

}  // namespace

// Runs the registered benchmarks first, then measures again by hand to print ratios, which the
// library does not work out between benchmarks. For execute_query a ratio above 1 means slower
// than the peer: 20 ms against 10 ms prints 2.00x.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("over %zu entries:\n", cache().size());
  for (const auto& query_class : kClasses) {
    const double ours = seconds_of([&] { run_query(query_class); }, 5);
    const double peer = seconds_of([&] { plain_pass(query_class); }, 5);
    std::printf("execute_query %-16s takes %.2fx the time of a plain pass (memmem or extension compare)\n",
                query_class.name, ours / peer);
  }
  pinyin_matcher* matcher = pinyin_matcher_create("huiyi", 5);
  const double matcher_seconds = seconds_of([&] { match_names(matcher); }, 5);
  pinyin_matcher_destroy(matcher);
  const double memmem_seconds = seconds_of([] { memmem_names("huiyi"); }, 5);
  const double megabytes = static_cast<double>(name_bytes()) / 1e6;
  // This ratio is turned round, as it compares rates: over the same bytes, a matcher taking 20 ms
  // against 10 ms for memmem prints 0.50x, and above 1 means the matcher is faster.
  std::printf("pinyin matcher \"huiyi\": %.0f MB/s, %.2fx the bytes per second of memmem (%.0f MB/s)\n",
              megabytes / matcher_seconds, memmem_seconds / matcher_seconds, megabytes / memmem_seconds);
  // The result is dropped because a first load does extra work that later ones do not; the two
  // after it are averaged.
  load_cache();
  const double load = (load_cache() + load_cache()) / 2;
  const double read = seconds_of(read_rows, 2);
  std::printf("start-up load takes %.2fx the time of the bare SQLite read of the same rows\n", load / read);
  benchmark::Shutdown();
}
