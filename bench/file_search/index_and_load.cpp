// The index build and the start-up load, as the program runs them.
#include <fmt/format.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "driver.h"
#include "native_runtime/file_search/index/index_database.h"
#include "native_runtime/file_search/index/index_handle.h"
#include "native_runtime/file_search/index/indexer.h"
#include "native_runtime/file_search/index/root_scan.h"
#include "os/system_env.h"

namespace bench_file_search {
namespace {

namespace fs = std::filesystem;
namespace fsearch = native_runtime::file_search;
using Json = nlohmann::ordered_json;

// The rows of the load statement read without building entries: what
// SQLite alone costs, the in-process peer of the load.
double raw_read_seconds(fsearch::IndexStorage& storage, std::uint64_t& rows) {
  // The clock starts before the prepare and stops after the finalize, so the figure covers
  // compiling the statement as well as stepping it. The count goes out through rows, which starts
  // again from zero on each call.
  const auto start = std::chrono::steady_clock::now();
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(storage.connection().native_handle(),
                     "SELECT id,path,size,modified FROM files ORDER BY id LIMIT 5000001", -1, &statement, nullptr);
  rows = 0;
  // Every column is fetched as the load fetches it (calls into SQLite that
  // cannot be left out).
  while (sqlite3_step(statement) == SQLITE_ROW) {
    (void)sqlite3_column_int64(statement, 0);
    (void)sqlite3_column_blob(statement, 1);
    (void)sqlite3_column_bytes(statement, 1);
    (void)sqlite3_column_int64(statement, 2);
    (void)sqlite3_column_int64(statement, 3);
    ++rows;
  }
  sqlite3_finalize(statement);
  return seconds_since(start);
}

}  // namespace

// Linux reports statm in pages, total size first and resident pages second, so the second field is
// scaled by the page size: 2,560 resident pages of 4,096 bytes give 10,485,760 bytes.
std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Times one full index of options.root through the same handle and indexer thread that the program
// uses. Success means the phase reached is exactly kPhaseReady; a partial, stopped or failed run
// prints its phase and returns 1 without touching out.
int run_index(const IndexOptions& options, std::string& out) {
  // Declared before handle so that it is destroyed after it; the indexer's thread main is built on
  // this object.
  os::SystemEnv env;
  const std::vector<std::string> roots{options.root};
  auto handle = fsearch::open_index_blocking(env, options.db, fsearch::IndexHandleOptions{fsearch::make_indexer_thread_main(env), {}});
  // Taken once the handle is open, so the cost of opening the database stays out of the figure.
  const auto start = std::chrono::steady_clock::now();
  if (auto started = fsearch::start_index_operation(*handle, roots, false, {}); !started) {
    std::cerr << "index: " << started.error() << "\n";
    return 1;
  }
  fsearch::IndexStatus status;
  for (;;) {
    // The operation runs on its own, so progress is polled. The loop keeps the snapshot that ended
    // it, and the phase, error and indexed count reported below come from that one, not from the
    // state after shutdown. The 1 ms sleep bounds how finely the end is seen: a run may read about
    // a millisecond long.
    status = fsearch::snapshot_index_state(*handle);
    if (status.phase == fsearch::kPhaseReady || status.phase == fsearch::kPhasePartial ||
        status.phase == fsearch::kPhaseError || status.phase == fsearch::kPhaseStopped)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = seconds_since(start);
  // The seconds are already fixed here, so winding down is not counted. The handle is released
  // only after the state reads stopped or error.
  fsearch::finish_index_operation(*handle);
  while (fsearch::snapshot_index_state(*handle).phase != fsearch::kPhaseStopped &&
         fsearch::snapshot_index_state(*handle).phase != fsearch::kPhaseError)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  handle.reset();
  if (status.phase != fsearch::kPhaseReady) {
    std::cerr << "index: ended in phase " << status.phase << " " << status.error.value_or("") << "\n";
    return 1;
  }
  out = Json{{"seconds", seconds}, {"indexed", status.indexed}}.dump() + "\n";
  return 0;
}

// Writes the rows of an existing database into a fresh connection with bare SQLite calls, using
// the index's own row statement and batch size, to give the time below which the indexer cannot
// go. All rows are read into memory first, so the timed part contains no reading of the source.
int run_floor(const FloorOptions& options, std::string& out) {
  struct Row {
    std::vector<std::uint8_t> path;
    std::optional<std::int64_t> size, modified;
    std::int64_t seen = 0;
  };
  std::vector<Row> rows;
  {
    sqlite3* source = nullptr;
    if (sqlite3_open_v2(options.rows.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      std::cerr << "floor: cannot open " << options.rows << "\n";
      // SQLite normally hands back a connection even when opening fails, and it has to be closed
      // all the same.
      sqlite3_close(source);
      return 1;
    }
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(source, "SELECT path,size,modified,seen FROM files ORDER BY id", -1, &read, nullptr);
    // Keeps a NULL column apart from a stored 0, so that bind_optional can write back a NULL where
    // the source had one.
    const auto optional = [&](int column) {
      return sqlite3_column_type(read, column) == SQLITE_NULL ? std::nullopt
                                                              : std::optional(sqlite3_column_int64(read, column));
    };
    while (sqlite3_step(read) == SQLITE_ROW) {
      // The pointer is valid only until the next step, so the bytes are copied into the row
      // straight away.
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(read, 0));
      rows.push_back({{bytes, bytes + sqlite3_column_bytes(read, 0)}, optional(1), optional(2),
                      sqlite3_column_int64(read, 3)});
    }
    sqlite3_finalize(read);
    sqlite3_close(source);
  }
  // Compares paths byte by byte as unsigned values, with a prefix before its longer form, which is
  // also how SQLite orders blobs. Without the option the rows keep the id order of the source.
  if (options.sorted)
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.path < b.path; });

  // The connection as the index opens it (pragmas, tables, busy timeout).
  os::SystemEnv env;
  auto storage = fsearch::open_index_storage(env, options.db, fsearch::ScopePolicy{});
  if (!storage) {
    std::cerr << "floor: " << storage.error() << "\n";
    return 1;
  }
  // Borrowed from storage, which keeps ownership: the statements are finalized here, the
  // connection is not closed here.
  sqlite3* db = storage->connection().native_handle();
  sqlite3_stmt* write = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  const std::string row_sql(fsearch::kWriteRowStatement);
  sqlite3_prepare_v2(db, row_sql.c_str(), -1, &write, nullptr);
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  const auto bind_optional = [&](int index, const std::optional<std::int64_t>& value) {
    if (value)
      sqlite3_bind_int64(write, index, *value);
    else
      sqlite3_bind_null(write, index);
  };
  const auto start = std::chrono::steady_clock::now();
  // CPU time of this thread alone; set against the wall time it shows how long the thread was not
  // running, for instance while waiting for the disk.
  timespec cpu_start{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
  const double cpu_before = static_cast<double>(cpu_start.tv_sec) + static_cast<double>(cpu_start.tv_nsec) * 1e-9;
  bool failed = false;
  // One transaction per batch. With 10 rows and a batch of 4 the ranges would be 0-4, 4-8 and
  // 8-10, the last cut short by the min. Once failed is set, it skips the remaining rows, the
  // commit and the later batches.
  for (std::size_t first = 0; first < rows.size() && !failed; first += fsearch::kLocalBatchEntries) {
    failed = sqlite3_step(begin) != SQLITE_DONE;
    sqlite3_reset(begin);
    const std::size_t end = std::min(rows.size(), first + fsearch::kLocalBatchEntries);
    for (std::size_t i = first; i < end && !failed; ++i) {
      // SQLITE_STATIC makes SQLite use the path bytes in place, so rows must stay unchanged until
      // the statement is bound again or finalized.
      sqlite3_bind_blob(write, 1, rows[i].path.data(), static_cast<int>(rows[i].path.size()), SQLITE_STATIC);
      bind_optional(2, rows[i].size);
      bind_optional(3, rows[i].modified);
      sqlite3_bind_int64(write, 4, rows[i].seen);
      // The statement hands back a row, so success is SQLITE_ROW rather than SQLITE_DONE.
      failed = sqlite3_step(write) != SQLITE_ROW;
      (void)sqlite3_column_int64(write, 0);
      // Ends the statement before it is bound again, and before COMMIT, which SQLite refuses while
      // a write statement is still in progress.
      sqlite3_reset(write);
    }
    failed = failed || sqlite3_step(commit) != SQLITE_DONE;
    sqlite3_reset(commit);
  }
  const double seconds = seconds_since(start);
  sqlite3_finalize(write);
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  if (failed) {
    std::cerr << "floor: " << sqlite3_errmsg(db) << "\n";
    return 1;
  }
  timespec cpu{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  out = Json{{"seconds", seconds}, {"rows", rows.size()},
             {"cpu_seconds", static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9 - cpu_before}}
            .dump() +
        "\n";
  return 0;
}

// Times load_entry_cache and the bare read in turn, options.runs times each, so both series meet
// similar conditions. A load that fails ends the whole run with 1.
int run_load(const LoadOptions& options, std::string& out) {
  os::SystemEnv env;
  auto storage = fsearch::open_index_storage(env, options.db, fsearch::ScopePolicy{});
  if (!storage) {
    std::cerr << "load: " << storage.error() << "\n";
    return 1;
  }
  const std::vector<std::string> roots{options.root};
  std::atomic<bool> cancel{false};
  std::uint64_t rows = 0;
  raw_read_seconds(*storage, rows);  // warms the page cache

  Json ours = Json::array(), raw = Json::array();
  std::uint64_t entries = 0, growth = 0, parents = 0, held = 0;
  for (int run = 0; run < options.runs; ++run) {
    const auto before = resident_bytes();
    const auto start = std::chrono::steady_clock::now();
    // Held by pointer so that it can be freed before the raw read, outside both timings.
    auto cache = std::make_unique<fsearch::EntryCache>();
    auto loaded = fsearch::load_entry_cache(*storage, roots, cancel, *cache);
    ours.push_back(seconds_since(start));
    if (!loaded) {
      std::cerr << "load: " << loaded.error() << "\n";
      return 1;
    }
    // The first load is the one a starting process makes: later ones reuse
    // the heap the earlier caches gave back.
    if (run == 0) {
      growth = resident_bytes() - before;
      entries = *loaded;
      parents = cache->parent_count();
      held = cache->memory_bytes();
    }
    cache.reset();
    raw.push_back(raw_read_seconds(*storage, rows));
  }
  std::error_code error;
  // The error_code overload does not throw; on failure the size is reported as 0.
  const auto db_bytes = fs::file_size(options.db, error);
  out = Json{{"seconds", ours},      {"raw_seconds", raw},     {"entries", entries}, {"rows", rows},
             {"parents", parents},   {"rss_growth", growth},   {"cache_bytes", held},
             {"db_bytes", error ? 0 : db_bytes}}
            .dump() +
        "\n";
  return 0;
}

}  // namespace bench_file_search
