#pragma once
// The runtime downloads' procedure: resume the part file from its length, take
// a 200 or a 206 that continues it, stream the body into it, and accept it
// only with the expected size and SHA-256. The verified file is left at the
// part path; installing it is the caller's work.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/dependency_download/http_client.h"

namespace platform::dependency_download {

// downloaded bytes, total bytes, phase ("downloading" here).
using ProgressSink = std::function<void(std::uint64_t, std::uint64_t, std::string_view)>;

struct DependencyDownload {
  std::vector<DownloadMirror> mirrors;
  std::filesystem::path part_path;
  std::uint64_t expected_size = 0;
  std::string expected_sha256;
  const std::atomic<bool>* cancel = nullptr;
  const HttpClient* client = nullptr;
  // How long one wait (reply headers, or one body piece) may take.
  std::chrono::milliseconds wait_timeout = kDependencyWaitTimeout;
  ProgressSink progress;
  std::string interrupted_prefix;     // before a body wait's error
  std::string verify_failure_prefix;  // before a faulted final digest job's text
  std::string final_failure_prefix;   // before the last recorded error
};

// Blocking: call it from a worker of the runtime, never from the main thread.
// Digest jobs run on the blocking pool.
base::Status download_dependency(const DependencyDownload& download);

}  // namespace platform::dependency_download
