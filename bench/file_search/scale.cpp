// The scale run: a name list too large for a tree on disk (and beyond the
// cache's usual limit) written into an index database by the program's own
// batches, loaded into a fresh cache, and queried in process, so that load
// time, memory per entry and query times can be set beside the million-name
// run.
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <time.h>

#include "driver.h"
#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/index/index_database.h"
#include "native_runtime/file_search/index/index_state.h"
#include "native_runtime/file_search/index/root_scan.h"
#include "native_runtime/file_search/query/query_execution.h"
#include "os/process.h"
#include "os/system_env.h"

namespace bench_file_search {
namespace {

namespace fs = std::filesystem;
namespace fsearch = native_runtime::file_search;
using Json = nlohmann::ordered_json;

std::optional<std::uint64_t> plocate_count(const std::string& db, const Json& query) {
  os::SpawnOptions options;
  options.program = "plocate";
  options.args = {"-d", db, "-i", "-c"};
  const auto& peer = query.at("peer");
  for (std::size_t i = 0; i + 1 < peer.size(); ++i) options.args.push_back(peer[i]);
  options.args.push_back("--");
  options.args.push_back(peer.back());
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto output = os::run_with_deadline(options, std::chrono::seconds(600));
  if (!output) return std::nullopt;
  try {
    return std::stoull(output->stdout_bytes);
  } catch (...) {
    return std::nullopt;
  }
}

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double raw_read_seconds(fsearch::IndexStorage& storage) {
  const auto start = std::chrono::steady_clock::now();
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(storage.connection().native_handle(), "SELECT id,path,size,modified FROM files ORDER BY id",
                     -1, &statement, nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    (void)sqlite3_column_int64(statement, 0);
    (void)sqlite3_column_blob(statement, 1);
    (void)sqlite3_column_bytes(statement, 1);
    (void)sqlite3_column_int64(statement, 2);
    (void)sqlite3_column_int64(statement, 3);
  }
  sqlite3_finalize(statement);
  return seconds_since(start);
}

}  // namespace

int run_scale(const ScaleOptions& options, std::string& out) {
  os::SystemEnv env;
  std::ifstream names(options.names, std::ios::binary);
  if (!names) {
    std::cerr << "scale: cannot read " << options.names << "\n";
    return 1;
  }
  std::error_code error;
  const bool reuse = options.reuse && fs::exists(options.db, error);
  if (!reuse) fs::remove(options.db, error);
  // The usual limit would stop the run half way: this run is about scale.
  const fsearch::IndexConfig config{options.limit};
  std::uint64_t written = 0;
  double fill_seconds = 0;
  if (!reuse) {
    auto storage = fsearch::open_index_storage(env, options.db, fsearch::ScopePolicy{}, config);
    if (!storage) {
      std::cerr << "scale: " << storage.error() << "\n";
      return 1;
    }
    fsearch::IndexState state;
    const auto start = std::chrono::steady_clock::now();
    std::vector<fsearch::IndexEntry> batch;
    // Written folder by folder, as a walk would: rows in a random order make
    // every batch touch pages all over the path index.
    std::vector<std::string> lines;
    for (std::string line; std::getline(names, line);) lines.push_back(std::move(line));
    std::sort(lines.begin(), lines.end());
    std::uint64_t row = 0;
    const auto flush = [&]() -> bool {
      if (auto done = fsearch::index_transaction(batch, *storage, state, 0); !done) {
        std::cerr << "scale: " << done.error() << "\n";
        return false;
      }
      return true;
    };
    for (const auto& line : lines) {
      ++row;
      // Sizes and times vary as a tree's would; queries sort by relevance.
      auto entry = fsearch::make_index_entry(options.prefix + "/" + line, row * 7919 % 100'000'000,
                                             1'104'537'600 + row * 104'729 % 662'688'000, 0, false);
      if (!entry) continue;
      batch.push_back(std::move(*entry));
      if (batch.size() == fsearch::kLocalBatchEntries && !flush()) return 1;
    }
    if (!flush()) return 1;
    written = state.cache.size();
    fill_seconds = seconds_since(start);
    if (!fsearch::checkpoint_wal(*storage)) std::cerr << "scale: the log was not truncated\n";
  }

  auto storage = fsearch::open_index_storage(env, options.db, fsearch::ScopePolicy{}, config);
  if (!storage) {
    std::cerr << "scale: " << storage.error() << "\n";
    return 1;
  }
  const std::vector<std::string> roots{options.prefix};
  std::atomic<bool> cancel{false};
  // The first load after the rows were written sweeps them once and stores
  // the scope's fingerprint, as the first start-up of an index does; the
  // timed load is the next one, with the pages in the system's cache.
  {
    fsearch::EntryCache first;
    if (auto swept = fsearch::load_entry_cache(*storage, roots, cancel, first); !swept) {
      std::cerr << "scale: " << swept.error() << "\n";
      return 1;
    }
  }
  ::malloc_trim(0);
  base::ignore_result(raw_read_seconds(*storage), "warms the page cache");
  const auto before = resident_bytes();
  const auto load_start = std::chrono::steady_clock::now();
  fsearch::EntryCache cache;
  auto loaded = fsearch::load_entry_cache(*storage, roots, cancel, cache);
  const double load_seconds = seconds_since(load_start);
  if (!loaded) {
    std::cerr << "scale: " << loaded.error() << "\n";
    return 1;
  }
  const auto growth = resident_bytes() - before;
  const double raw_seconds = raw_read_seconds(*storage);

  std::ifstream query_file(options.queries);
  const auto document = Json::parse(query_file);
  Json totals = Json::object();
  Json figures = Json::object();
  for (const auto& query : document.at("queries")) {
    const std::string name = query.at("class");
    const fsearch::Query asked{query.at("text").get<std::string>(), query.at("extension").get<std::string>(),
                               payload::file_search::Sort::Relevance};
    const auto run = [&] { return fsearch::execute_query(cache.entries(), asked, 50, cache.extension_counts(), {}); };
    auto first = run();
    if (!first) {
      std::cerr << fmt::format("scale: query {} failed: {}\n", name, first.error());
      return 1;
    }
    totals[name] = {{"ours", first->total}};
    if (query.at("gate").get<bool>()) {
      const auto peer = plocate_count(options.plocate_db, query);
      if (!peer || *peer != first->total) {
        std::cerr << fmt::format("gate: query ({}) counts {} here and {} in plocate ({} written, {} loaded)\n", name,
                                 first->total, peer ? std::to_string(*peer) : std::string("nothing"), written,
                                 *loaded);
        return 3;
      }
      totals[name]["plocate"] = *peer;
    }
    Json seconds = Json::array();
    // The processor time of all threads too: on a busy machine the wall
    // time of a pass spread over every core says more of the machine.
    const double cpu_before = process_cpu_seconds();
    for (int i = 0; i < options.runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      base::ignore_result(run(), "timing only; the first run was checked");
      seconds.push_back(seconds_since(start));
    }
    const double cpu = (process_cpu_seconds() - cpu_before) / std::max(1, options.runs);
    figures[name] = {{"text", query.at("text")}, {"in_process", seconds}, {"cpu_seconds", cpu}};
  }
  out = Json{{"written", written},          {"fill_seconds", fill_seconds}, {"entries", *loaded},
             {"load_seconds", load_seconds}, {"raw_seconds", raw_seconds}, {"rss_growth", growth},
             {"cache_bytes", cache.memory_bytes()},
             {"db_bytes", fs::file_size(options.db, error)}, {"totals", totals}, {"queries", figures}}
            .dump() +
        "\n";
  return 0;
}

}  // namespace bench_file_search
