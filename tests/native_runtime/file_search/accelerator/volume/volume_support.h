#pragma once
// Mounted NTFS images and the service's end of a connection for the volume
// handler tests: the handler runs against one end of a socket pair while a
// reader thread collects what it wrote.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native_runtime/file_search/accelerator/access.h"
#include "native_runtime/file_search/accelerator/messages.h"
#include "native_runtime/file_search/accelerator/pipe.h"
#include "native_runtime/file_search/accelerator/scope.h"
#include "native_runtime/file_search/accelerator/server.h"
#include "os/system_env.h"

namespace volume_test {

namespace acc = native_runtime::file_search::accelerator;

// Why mounting cannot run here (not root, no /dev/fuse, no ntfs-3g); empty
// when it can.
std::string mount_unavailable();

// The service's environment in these tests: the test images may stand in for
// devices.
os::SystemEnv::Options image_env_options();

// An image mounted with ntfs-3g at a folder every user may pass through;
// unmounted at the end.
class Mounted {
 public:
  Mounted(const std::filesystem::path& image, const std::string& options = "ro,permissions");
  ~Mounted();
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  const std::string& point() const { return point_; }
  bool ok() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  std::string point_;
  bool mounted_ = false;
};

// What a handler wrote, and what it returned.
struct Exchange {
  std::vector<acc::AcceleratorResponse> responses;
  base::Status result;
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& r : responses)
      if (const auto* v = std::get_if<T>(&r)) out.push_back(*v);
    return out;
  }
  // Decoded paths of every Files item, in order.
  std::vector<std::string> paths() const;
};

// The service's side of one connection from uid 1000; `cancel` abandons it.
class ServiceSide {
 public:
  explicit ServiceSide(std::uint32_t client_uid = 1000);
  ~ServiceSide();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  acc::ServerScope scope(const std::string& volume, const std::vector<std::string>& roots) const;
  Exchange run(const std::function<base::Status(acc::ServerConnection&)>& handler);

 private:
  os::SystemEnv env_{image_env_options()};
  std::uint32_t uid_;
};

}  // namespace volume_test
