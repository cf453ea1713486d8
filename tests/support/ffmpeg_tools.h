#pragma once
// Debian's ffmpeg and ffprobe as test tools: making fixtures from lavfi
// sources and reading back what a produced file holds.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "os/process.h"

namespace test_support {

// Runs /usr/bin/ffmpeg with `args`: empty on success, else why it failed.
inline std::string run_real_ffmpeg(std::vector<std::string> args) {
  os::SpawnOptions options;
  options.program = "/usr/bin/ffmpeg";
  options.args = std::move(args);
  auto run = os::run_with_deadline(std::move(options), std::chrono::seconds(120));
  if (!run) return run.error();
  if (!run->status || !run->status->success()) return "ffmpeg failed: " + run->stderr_bytes;
  return {};
}

// ffprobe's answer for one query, trailing line ends removed.
inline std::string ffprobe(const std::filesystem::path& file, const std::vector<std::string>& query) {
  os::SpawnOptions options;
  options.program = "/usr/bin/ffprobe";
  options.args = {"-v", "error"};
  options.args.insert(options.args.end(), query.begin(), query.end());
  options.args.push_back(file.string());
  auto run = os::run_with_deadline(std::move(options), std::chrono::seconds(30));
  if (!run) return "<ffprobe failed: " + run.error() + ">";
  std::string out = run->stdout_bytes;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace test_support
