// Name matching and dispatch of the IPC command layer, each against a plain
// std::unordered_map<std::string, ...> lookup of the same names; the ratios are
// printed after the runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

#include "allocation_counter.h"
#include "app/ipc/dispatcher.h"
#include "app/ipc/managed_states.h"
#include "probe.h"
#include "shell/headless/headless_app.h"

using bench_ipc::allocation_count;

namespace {

// Every command name, and as many near misses.
std::vector<std::string> lookup_names() {
  // The list alternates each name with a near miss of equal length, "cancel_convert" then
  // "cancel_converX", so a matcher cannot reject a miss by length alone. back() needs every
  // command name to be non-empty.
  std::vector<std::string> names;
  for (auto name : app::ipc::command_names()) {
    names.emplace_back(name);
    std::string miss(name);
    miss.back() = 'X';
    names.push_back(miss);
  }
  return names;
}

// The names are built before the timed loop, and the allocation counter is read just before and
// after each pass over them, so the difference holds only what matching itself allocated.
void BM_FindCommand(benchmark::State& state) {
  const auto names = lookup_names();
  std::size_t found = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = allocation_count();
    // Adds 1 for a match and 0 for a miss. The sum goes to DoNotOptimize after the loop, which
    // keeps the compiler from dropping the lookups.
    for (const auto& name : names) found += app::ipc::find_command(name).has_value();
    allocations += allocation_count() - before;
  }
  benchmark::DoNotOptimize(found);
  state.counters["allocations_per_match"] =
      benchmark::Counter(static_cast<double>(allocations) / (state.iterations() * names.size()));
  // One item is one name looked up, misses included. This call produces the items_per_second
  // counter that RatioReporter reads; without it the rate would count as 0 and the ratio line
  // would not be printed.
  state.SetItemsProcessed(state.iterations() * names.size());
  // A single allocation turns the run into an error, and RatioReporter leaves runs with errors out
  // of its rates.
  if (allocations != 0) state.SkipWithError("name matching allocated");
}

void BM_UnorderedMapFind(benchmark::State& state) {
  const auto names = lookup_names();
  std::unordered_map<std::string, std::size_t> table;
  // The value is the table's size before the insertion, so the names are numbered 0, 1, 2 and so
  // on.
  for (auto name : app::ipc::command_names()) table.emplace(std::string(name), table.size());
  std::size_t found = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = allocation_count();
    // The request's name arrives as a view; a std::string key needs a copy.
    for (const auto& name : names) found += table.count(std::string(std::string_view(name)));
    allocations += allocation_count() - before;
  }
  benchmark::DoNotOptimize(found);
  state.counters["allocations_per_match"] =
      benchmark::Counter(static_cast<double>(allocations) / (state.iterations() * names.size()));
  state.SetItemsProcessed(state.iterations() * names.size());
}

// Takes the probe's printed answers without storing them. Both overrides report success, xsputn by
// claiming all n characters, so the stream over it never goes into a failed state that would skip
// later output.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A whole probe call: the JSON line parsed, handed to the main thread,
// dispatched to a body that does nothing, answered and printed.
void BM_ProbeCall(benchmark::State& state) {
  // The probe and its stream are made once, outside the loop, so starting the probe is not part of
  // the time per call.
  NullBuffer null;
  std::ostream out(&null);
  ipc_probe::Probe probe(out);
  const std::string line = R"({"window":"main","command":"cancel_convert"})";
  for (auto _ : state) probe.handle_line(line);
  state.SetItemsProcessed(state.iterations());
}

// The dispatcher alone, on the calling thread, with the same no-op body.
void BM_DispatchDirect(benchmark::State& state) {
  // App, states, window and webview are set up before the timed loop. The message is built anew in
  // each iteration, so its construction is part of the measured call.
  auto app = shell::HeadlessApp::create();
  app::ipc::register_managed_states(app->states(), app->env());
  app->create_window("main");
  auto webview = app->get_webview("main");
  std::size_t answers = 0;
  shell::Responder responder = [&answers](shell::InvokeResponse) { ++answers; };
  for (auto _ : state) {
    shell::deliver_invoke(app::ipc::dispatch_ipc_command,
                          shell::InvokeMessage{app, webview, "cancel_convert", payload::Json{}, {}}, responder);
  }
  benchmark::DoNotOptimize(answers);
  state.SetItemsProcessed(state.iterations());
  app->stop_main_loop();
}

// The memory clobber gives the handler an effect the compiler must respect, so the call through
// the table is not optimised away as empty.
void no_op() { benchmark::ClobberMemory(); }

// The peer of a call: look the name up in a map of handlers and call one.
void BM_UnorderedMapCall(benchmark::State& state) {
  std::unordered_map<std::string, void (*)()> table;
  for (auto name : app::ipc::command_names()) table.emplace(std::string(name), &no_op);
  const std::string_view name = "cancel_convert";
  // The string key is built on every call, as part of the peer's cost. The result of find is
  // dereferenced directly, so "cancel_convert" has to stay among command_names().
  for (auto _ : state) table.find(std::string(name))->second();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FindCommand);
BENCHMARK(BM_UnorderedMapFind);
// The work is handed to another thread, which the default CPU time of the benchmark thread would
// not count; wall-clock time covers the whole call.
BENCHMARK(BM_ProbeCall)->UseRealTime();
BENCHMARK(BM_DispatchDirect);
BENCHMARK(BM_UnorderedMapCall);

// Prints the usual console table and, on the way, keeps the items per second of each benchmark for
// print_ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Only plain iteration runs count. Aggregates such as mean or median rows would otherwise
      // overwrite the rate under the same function name.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // function_name leaves out suffixes, so BM_ProbeCall is found under that name although
        // UseRealTime makes the table show "BM_ProbeCall/real_time".
        rates_[run.run_name.function_name] =
            run.counters.count("items_per_second") ? static_cast<double>(run.counters.at("items_per_second")) : 0.0;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    const auto rate = [&](const char* name) {
      auto it = rates_.find(name);
      return it == rates_.end() ? 0.0 : it->second;
    };
    // A benchmark that was filtered out or failed has rate 0, and its line is dropped instead of
    // dividing by zero. With 2e7 against 1e7 items per second the line says 2x.
    const auto ratio = [&](const char* label, const char* ours, const char* peer) {
      if (rate(ours) > 0 && rate(peer) > 0) {
        std::printf("%s: %.3g per second, %.3gx the rate of %s\n", label, rate(ours), rate(ours) / rate(peer), peer);
      }
    };
    ratio("name matching (find_command)", "BM_FindCommand", "BM_UnorderedMapFind");
    ratio("calls through the probe entry", "BM_ProbeCall", "BM_UnorderedMapCall");
    ratio("calls through the dispatcher", "BM_DispatchDirect", "BM_UnorderedMapCall");
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The rates are filled in while the benchmarks run, so this has to come after
  // RunSpecifiedBenchmarks.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
