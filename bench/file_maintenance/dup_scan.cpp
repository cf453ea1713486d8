// dup_scan: the duplicate scan as the scan_duplicate_files command runs it,
// through its library entry: a registered scan id with its real session, the
// pipeline over one folder, every type. Writes the groups, normalised
// (absolute paths sorted inside each group, groups sorted), to --groups and
// prints one JSON line of counts, stage times and seconds. --answer writes
// the whole reply as the command gives it, in its own order, with the root
// written as "<root>" and the times of the run left out, so two engines'
// replies over one tree can be compared byte for byte.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "native_runtime/duplicate_files/pipeline.h"
#include "native_runtime/duplicate_files/registry.h"
#include "os/system_env.h"
#include "payload/json.h"
#include "payload/write.h"

namespace dups = native_runtime::duplicate_files;

namespace {

// The reply without what differs between runs: the root's place and the times.
payload::Json stable_answer(const dups::DuplicateScanResult& result, const std::string& root) {
  payload::Json answer = payload::Json::parse(payload::to_json(result));
  const auto relative = [&root](std::string path) {
    if (path.starts_with(root)) path = "<root>" + path.substr(root.size());
    return path;
  };
  answer["root_path"] = relative(answer["root_path"].get<std::string>());
  for (auto& group : answer["groups"])
    for (auto& file : group["files"]) file["path"] = relative(file["path"].get<std::string>());
  answer["progress"].erase("elapsed_ms");
  answer["progress"].erase("stage_ms");
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Times the duplicate scan over one folder"};
  std::string root;
  std::string groups_file;
  std::string answer_file;
  bool drop_one = false;
  cli.add_option("--root", root, "folder to scan")->required();
  cli.add_option("--groups", groups_file, "where the normalised groups go (JSON)")->required();
  cli.add_option("--answer", answer_file, "where the reply goes, root and times left out (JSON)");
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
  if (!answer_file.empty()) std::ofstream(answer_file, std::ios::binary) << stable_answer(*result, std::filesystem::canonical(root).string()).dump() << "\n";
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
                          {"stage_ms", progress.stage_ms},
                          {"seconds", seconds}};
  std::cout << out.dump() << "\n";
  return 0;
}
