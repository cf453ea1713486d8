// The query side: the real command layer (the probe's library, as
// tools/ipc-probe runs it) over a temporary home whose index an index
// operation filled from the tree; first the gate against plocate's counts,
// then every query timed in-process and as a command call from "main".
#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <time.h>

#include "app/ipc/bodies/file_search.h"
#include "driver.h"
#include "native_runtime/file_search/index/index_handle.h"
#include "native_runtime/file_search/query/query_jobs.h"
#include "native_runtime/file_search/service_state.h"
#include "os/process.h"
#include "probe.h"
#include "support/temp_home.h"

namespace bench_file_search {
namespace {

namespace fsearch = native_runtime::file_search;
using Json = nlohmann::ordered_json;

// One entry of the query file. The last item of peer is plocate's pattern and the items before it
// are further arguments; gate says whether plocate's count must equal ours.
struct ClassQuery {
  std::string name;
  std::string text;
  std::string extension;
  std::vector<std::string> peer;
  bool gate = false;
};

// Parsing throws on a missing or malformed file, and at() on a missing key, so a bad query list
// ends the run before any indexing.
std::vector<ClassQuery> read_queries(const std::string& path) {
  std::ifstream in(path);
  const auto document = Json::parse(in);
  std::vector<ClassQuery> queries;
  for (const auto& q : document.at("queries"))
    queries.push_back({q.at("class"), q.at("text"), q.at("extension"), q.at("peer"), q.at("gate")});
  return queries;
}

// Needs at least the pattern in peer. Returns nothing when the run fails or its output does not
// begin with a number, which the gate treats as a mismatch rather than as zero.
std::optional<std::uint64_t> plocate_count(const std::string& db, const ClassQuery& query) {
  os::SpawnOptions options;
  options.program = "plocate";
  options.args = {"-d", db, "-i", "-c"};
  // The pattern after "--": a query such as "-dev" is no option.
  options.args.insert(options.args.end(), query.peer.begin(), query.peer.end() - 1);
  options.args.push_back("--");
  options.args.push_back(query.peer.back());
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto output = os::run_with_deadline(options, std::chrono::seconds(120));
  if (!output) return std::nullopt;
  try {
    // stoull stops at the newline after the count, so "42\n" gives 42; empty output throws and
    // ends in the handler below.
    return std::stoull(output->stdout_bytes);
  } catch (...) {
    return std::nullopt;
  }
}

// Holds one command layer and reaches its index in two ways: in_process calls the query job
// directly, command sends a text line through the probe. Both read the same state, so their totals
// can be compared. index() must succeed first, because it sets handle_.
class CommandSession {
 public:
  explicit CommandSession(test_support::TempHome& home) {
    ipc_probe::ProbeOptions options;
    options.env = &home.env();
    probe_ = std::make_unique<ipc_probe::Probe>(sink_, std::move(options));
    state_ = app::ipc::bodies::file_search_state_of(probe_->app());
  }
  ~CommandSession() {
    // Runs while the probe, which owns the state behind state_, is still alive; with no index open
    // there is nothing to clear.
    if (auto handle = fsearch::current_index_storage(*state_))
      base::ignore_result(fsearch::clear_index(*handle), "clearing a benchmark index that may be gone");
  }

  // Indexes the tree as the configured root; false when it ends otherwise
  // than ready.
  bool index(const std::string& root) {
    {
      // The lock covers only the settings write and is released before the calls below work on the
      // same state.
      std::lock_guard lock(state_->inner_mutex);
      state_->inner.settings.roots = {root};
    }
    handle_ = fsearch::with_index_storage(*state_).value();
    if (!fsearch::start_index_operation(*handle_, std::vector<std::string>{root}, false, {})) return false;
    for (;;) {
      // The operation is followed by polling its phase. Ready is the one good end; error, stopped
      // and partial give up, since a partial index could not be held against plocate's count.
      // Other phases mean waiting another 5 ms.
      const auto phase = fsearch::snapshot_index_state(*handle_).phase;
      if (phase == fsearch::kPhaseReady) return true;
      if (phase == fsearch::kPhaseError || phase == fsearch::kPhaseStopped || phase == fsearch::kPhasePartial) {
        std::cerr << "serve: the index ended in phase " << phase << "\n";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // One page of 50 through the query job, as the command runs it.
  base::Result<std::uint64_t> in_process(os::Env& env, const ClassQuery& query) {
    fsearch::PageQueryRequest request;
    request.query = {query.text, query.extension, payload::file_search::Sort::Relevance};
    request.limit = fsearch::kPageStep;
    auto& state = *handle_->state();
    // The epoch is read anew for every call, so the ticket carries lane 0's present value and not
    // one from an earlier query.
    const fsearch::QueryLaneTicket ticket{0, state.lanes[0].epoch.load()};
    auto result = fsearch::run_page_query_job(env, state, ticket, request);
    if (!result) return std::unexpected(result.error());
    // The number of all matches, not of the rows on the page: a query with 1200 matches returns
    // 1200 though the page holds at most 50.
    return result->page.total;
  }

  // The same search as one call line of the probe, from "main".
  base::Result<std::uint64_t> command(const std::string& line) {
    // Emptied first, so that what is read back below belongs to this call alone.
    sink_.str("");
    probe_->handle_line(line);
    std::string last, text = sink_.str();
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) last = l;
    // The answer is the last line written; earlier lines are skipped. With exceptions off, text
    // that is not JSON becomes a value that is no object, and so an error carrying that line.
    const auto answer = Json::parse(last, nullptr, false);
    if (!answer.is_object() || !answer.contains("ok")) return std::unexpected("search answered " + last);
    return answer["ok"]["result"]["total"].get<std::uint64_t>();
  }

  // Must ask for the same text, extension, sort and page size as in_process, or the two totals and
  // timings would no longer describe one search.
  static std::string search_line(const ClassQuery& query) {
    Json request{{"action", "search"},
                 {"query", {{"text", query.text}, {"extension", query.extension}, {"sort", "relevance"}}},
                 {"limit", 50}};
    return Json{{"window", "main"}, {"command", "file_search"}, {"args", {{"request", request}}}}.dump();
  }

 private:
  // Declared before the probe, which writes into it, so that it is destroyed after the probe.
  std::ostringstream sink_;
  std::unique_ptr<ipc_probe::Probe> probe_;
  fsearch::FileSearchState* state_ = nullptr;
  std::shared_ptr<fsearch::IndexHandle> handle_;
};

// Sums the processor time of all threads; time spent asleep or waiting adds nothing. Two seconds
// and 500,000,000 ns give 2.5.
double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The wall time of each run, and the processor time of all the process's
// threads per run.
template <class Call>
std::pair<Json, double> timings(int runs, Call call) {
  call();  // warm
  Json seconds = Json::array();
  // Read after the warming call, so that call is in neither figure.
  const double cpu_before = process_cpu_seconds();
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    seconds.push_back(seconds_since(start));
  }
  // Work spread over threads can make this larger than the wall time: 4 runs that used 0.8 s
  // together give 0.2 each. The max avoids a division by zero when runs is 0.
  return {seconds, (process_cpu_seconds() - cpu_before) / std::max(1, runs)};
}

}  // namespace

// Returns 0 with the JSON in out, 1 when indexing or a query fails, and 3 when a count differs
// from plocate's; out is written only on success.
int run_serve(const ServeOptions& options, std::string& out) {
  const auto queries = read_queries(options.queries);
  // Declared before the session, so the session's destructor clears the index while the home still
  // exists.
  test_support::TempHome home("file-search-bench");
  CommandSession session(home);
  // Taken once the command layer is up, so the growth reported at the end covers indexing and
  // queries but not that start.
  const auto before = resident_bytes();
  if (!session.index(options.root)) return 1;

  // The gate: no figure is taken unless our counts are plocate's.
  Json totals = Json::object();
  for (const auto& query : queries) {
    auto ours = session.in_process(home.env(), query);
    auto called = session.command(CommandSession::search_line(query));
    if (!ours || !called) {
      std::cerr << fmt::format("serve: query \"{}\" ({}) failed: {}\n", query.text, query.name,
                               !ours ? ours.error() : called.error());
      return 1;
    }
    if (*ours != *called) {
      std::cerr << fmt::format("serve: query \"{}\" ({}): {} in-process, {} through the command\n", query.text,
                               query.name, *ours, *called);
      return 1;
    }
    // break_count names a query whose total is raised by one, which makes a matching gate fail on
    // purpose: 7 found becomes 8 against plocate's 7, and the run returns 3.
    std::uint64_t total = *ours + (query.name == options.break_count ? 1 : 0);
    totals[query.name] = {{"ours", total}};
    if (!query.gate) continue;
    const auto peer = plocate_count(options.plocate_db, query);
    if (!peer || *peer != total) {
      std::cerr << fmt::format("gate: query \"{}\" ({}) counts {} here and {} in plocate\n", query.text,
                               query.name, total, peer ? std::to_string(*peer) : std::string("nothing"));
      return 3;
    }
    totals[query.name]["plocate"] = *peer;
  }

  // A second pass over the queries, so one mismatch anywhere stops the run before anything is
  // timed.
  Json figures = Json::object();
  for (const auto& query : queries) {
    // Built once outside the timed call, so the command figure leaves out writing the request but
    // includes parsing the answer.
    const auto line = CommandSession::search_line(query);
    auto [in_process, cpu] = timings(options.runs, [&] {
      base::ignore_result(session.in_process(home.env(), query), "timing only; the suites check the answer");
    });
    auto [command, command_cpu] = timings(options.runs, [&] {
      base::ignore_result(session.command(line), "timing only; the suites check the answer");
    });
    figures[query.name] = {{"text", query.text},
                           {"in_process", std::move(in_process)},
                           {"cpu_seconds", cpu},
                           {"command", std::move(command)},
                           {"command_cpu_seconds", command_cpu}};
  }
  out = Json{{"totals", totals}, {"rss_growth", resident_bytes() - before}, {"queries", figures}}.dump() + "\n";
  return 0;
}

}  // namespace bench_file_search
