// disk_scan: the disk-space engine that the disk_space command runs, with
// its entry and path-text limits raised for the benchmark's tree (the other
// limits as the command's), from the root check to the summary record. One
// JSON line: the counts, the root's bytes and the seconds taken.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <iostream>

#include "native_runtime/disk_space/engine.h"
#include "native_runtime/disk_space/records.h"
#include "os/system_env.h"
#include "payload/json.h"

namespace ds = native_runtime::disk_space;

int main(int argc, char** argv) {
  CLI::App cli{"Times the disk-space engine over one folder"};
  std::string root;
  std::uint64_t max_entries = 2000000;
  std::uint64_t path_text = std::uint64_t{1} << 30;
  cli.add_option("--root", root, "folder to scan")->required();
  cli.add_option("--max-entries", max_entries, "entry limit");
  cli.add_option("--path-text", path_text, "path text budget in bytes");
  CLI11_PARSE(cli, argc, argv);

  os::SystemEnv env;
  ds::DiskScanLimits limits;
  limits.max_entries = max_entries;
  limits.path_text_budget = path_text;
  const auto start = std::chrono::steady_clock::now();
  auto canonical = ds::validate_disk_root(env, root);
  if (!canonical) {
    std::cerr << "disk_scan: " << canonical.error() << "\n";
    return 1;
  }
  const std::atomic<bool> cancel{false};
  auto result = ds::disk_space_engine(env, *canonical, "bench", cancel, limits, [](const ds::DiskScanProgress&) {});
  if (!result) {
    std::cerr << "disk_scan: " << result.error() << "\n";
    return 1;
  }
  const payload::Json summary = ds::summary_json(**result);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const payload::Json out{{"files", summary["files"]},
                          {"directories", summary["directories"]},
                          {"entries", summary["entries"]},
                          {"hard_links", summary["hardLinks"]},
                          {"skipped", summary["skipped"]},
                          {"bytes", summary["root"]["bytes"]},
                          {"limit_reason", summary["limitReason"]},
                          {"seconds", seconds}};
  std::cout << out.dump() << "\n";
  return 0;
}
