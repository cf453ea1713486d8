// The document index's search: 5000 documents of 20 KB, a word found in 150
// of them, asked through the command layer ("document_content_index" on the
// headless shell, as the page calls it) against Debian's sqlite3 shell
// running the same statement on the same file. Runs are interleaved; the
// median ratio is printed. "--smoke" uses 200 documents and 3 runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ipc/byte_array_call.h"
#include "os/process.h"
#include "payload/json.h"
#include "probe.h"
#include "storage/connection.h"
#include "storage/queries.h"

#include <sqlite3.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kStatement[] =
    "SELECT path,name,substr(text,max(1,instr(lower(text),lower('zebrafish'))-70),220),truncated FROM documents WHERE "
    "instr(lower(text),lower('zebrafish'))>0 OR instr(lower(name),lower('zebrafish'))>0 ORDER BY "
    "instr(lower(name),lower('zebrafish'))>0 DESC,name LIMIT 101";

struct NullBuffer : std::streambuf {
  int overflow(int c) override { return c; }
};

std::string document_text(std::mt19937& rng, bool with_word) {
  static const char* words[] = {"budget", "meeting", "quarter", "report", "planning", "Schedule", "review", "notes"};
  std::string text;
  while (text.size() < 20'000) {
    text += words[rng() % 8];
    text += ' ';
  }
  if (with_word) text.replace(10'000, 9, "ZebraFish");
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const int documents = smoke ? 200 : 5000;
  const int matching = smoke ? 10 : 150;
  const int runs = smoke ? 3 : 15;
  auto home = ipc_bench::make_bench_home("workbench-search");
  if (!home) return 2;
  const fs::path app_data = home->root / "data" / "com.plovarix.desktop";
  fs::create_directories(app_data);

  NullBuffer sink;
  std::ostream out(&sink);
  ipc_probe::Probe probe(out, ipc_probe::ProbeOptions{nullptr, home->env.get(), {}});
  const auto ask = [&](const payload::Json& request) {
    auto body = payload::JsonBody::index(payload::Json{{"request", request}}.dump());
    return probe.app().invoke("main", "document_content_index", std::move(*body), {});
  };
  // The schema as the command makes it, then the rows written straight in.
  if (!std::holds_alternative<shell::JsonAnswer>(ask({{"action", "status"}}))) return 3;
  {
    auto db = storage::Connection::open(app_data / "workbench.sqlite", {.flags = SQLITE_OPEN_READWRITE});
    if (!db || !db->execute("BEGIN")) return 4;
    std::mt19937 rng(5);
    for (int i = 0; i < documents; ++i) {
      const storage::Value row[] = {"/docs/" + std::to_string(i) + ".md", std::string("/docs"),
                                    std::to_string(i) + ".md", std::int64_t{20'000}, std::int64_t{1},
                                    document_text(rng, (i * matching) % documents < matching), std::int64_t{0}};
      if (!storage::execute_with(*db,
                                 "INSERT INTO documents(path,root,name,bytes,modified,text,truncated) "
                                 "VALUES(?1,?2,?3,?4,?5,?6,?7)",
                                 row))
        return 5;
    }
    if (!db->execute("COMMIT") || !db->checkpoint(storage::CheckpointMode::Truncate)) return 6;
  }

  std::size_t found = 0;
  const auto ours = [&] {
    auto answer = ask({{"action", "search"}, {"query", "zebrafish"}});
    const auto* json = std::get_if<shell::JsonAnswer>(&answer);
    found = json ? payload::Json::parse(json->text)["results"].size() : 0;
  };
  std::size_t shell_rows = 0;
  const auto peer = [&] {
    os::SpawnOptions options;
    options.program = "/usr/bin/sqlite3";
    options.args = {(app_data / "workbench.sqlite").string(), kStatement};
    auto ran = os::run_with_deadline(std::move(options), std::chrono::seconds(120));
    shell_rows = ran && ran->status && ran->status->success()
                     ? static_cast<std::size_t>(std::count(ran->stdout_bytes.begin(), ran->stdout_bytes.end(), '\n'))
                     : 0;
  };
  const auto timed = [](auto&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  ours();
  peer();
  std::vector<double> our_times, peer_times, ratios;
  for (int i = 0; i < runs; ++i) {
    const double a = timed(ours);
    const double b = timed(peer);
    our_times.push_back(a);
    peer_times.push_back(b);
    ratios.push_back(a / b);
  }
  fs::remove_all(home->root);
  if (found != std::min<std::size_t>(100, matching) || shell_rows < found) {
    std::fprintf(stderr, "wrong results: %zu found, the shell printed %zu lines\n", found, shell_rows);
    return 1;
  }
  std::printf("search of %d documents of 20 KB, %d matches: ours %.1f ms, sqlite3 shell %.1f ms (medians), "
              "median ratio %.2f\n",
              documents, matching, median(our_times) * 1000, median(peer_times) * 1000, median(ratios));
  return 0;
}
