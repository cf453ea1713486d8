#pragma once
// A real service host on a thread of the test process (which must be root),
// its registry and socket under the given folder.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "os/services/service_host.h"

namespace test_support {

class ServiceHostThread {
 public:
  explicit ServiceHostThread(const std::filesystem::path& under) {
    std::filesystem::create_directories(under);
    folders_.registry_folder = under / "registry";
    folders_.socket = under / "run" / "host.sock";
    thread_ = std::thread([this] { served_ = os::services::run_service_host(folders_, stop_); });
    for (int i = 0; i < 500 && !std::filesystem::exists(folders_.socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~ServiceHostThread() { stop(); }
  ServiceHostThread(const ServiceHostThread&) = delete;
  ServiceHostThread& operator=(const ServiceHostThread&) = delete;

  // Ends the host (and the services it runs); how it served.
  std::optional<base::Status> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return served_;
  }
  const os::services::HostFolders& folders() const { return folders_; }
  bool listening() const { return std::filesystem::exists(folders_.socket); }

 private:
  os::services::HostFolders folders_;
  std::atomic<bool> stop_{false};
  std::optional<base::Status> served_;
  std::thread thread_;
};

}  // namespace test_support
