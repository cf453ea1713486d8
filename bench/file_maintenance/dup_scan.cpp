// dup_scan: the duplicate scan as the scan_duplicate_files command runs it,
// through its library entry: a registered scan id with its real session, the
// pipeline over one folder, every type. Writes the groups, normalised
// (absolute paths sorted inside each group, groups sorted), to --groups and
// prints one JSON line of counts and seconds.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>

#include "native_runtime/duplicate_files/pipeline.h"
#include "native_runtime/duplicate_files/registry.h"
#include "os/system_env.h"
#include "payload/json.h"

namespace dups = native_runtime::duplicate_files;

int main(int argc, char** argv) {
  CLI::App cli{"Times the duplicate scan over one folder"};
  std::string root;
  std::string groups_file;
  bool drop_one = false;
  cli.add_option("--root", root, "folder to scan")->required();
  cli.add_option("--groups", groups_file, "where the normalised groups go (JSON)")->required();
  cli.add_flag("--drop-one-file", drop_one, "test switch: leave one file out of one group");
  CLI11_PARSE(cli, argc, argv);

  os::SystemEnv env;
  const auto start = std::chrono::steady_clock::now();
  auto state = dups::register_duplicate_scan(env, "bench-duplicate-scan-0001");
  if (!state) {
    std::cerr << "dup_scan: " << state.error() << "\n";
    return 1;
  }
  const dups::DuplicateScanRequest request{"bench-duplicate-scan-0001", root, true, false, std::nullopt};
  auto result = dups::run_duplicate_scan(**state, request);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::cerr << "dup_scan: " << result.error() << "\n";
    return 1;
  }
  std::vector<std::vector<std::string>> groups;
  for (const auto& group : result->groups) {
    std::vector<std::string> paths;
    for (const auto& file : group.files) paths.push_back(file.path);
    std::sort(paths.begin(), paths.end());
    groups.push_back(std::move(paths));
  }
  std::sort(groups.begin(), groups.end());
  if (drop_one && !groups.empty()) groups[groups.size() / 2].pop_back();
  std::ofstream(groups_file, std::ios::binary) << payload::Json(groups).dump() << "\n";
  const auto& progress = result->progress;
  const payload::Json out{{"groups", groups.size()},
                          {"scanned_files", progress.scanned_files},
                          {"skipped", progress.skipped},
                          {"truncated", progress.truncated},
                          {"read_bytes", progress.read_bytes},
                          {"seconds", seconds}};
  std::cout << out.dump() << "\n";
  return 0;
}
