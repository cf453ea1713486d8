#pragma once
// Whether the connected client may see a path: the kernel decides, asked by a
// helper child that runs with the client's uid, gid and groups as captured at
// accept. A path counts only when every folder above it may be listed too;
// answers are kept for the connection, so each folder is asked once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "native_runtime/file_search/accelerator/pipe.h"
#include "os/access_probe.h"

namespace native_runtime::file_search::accelerator {

inline constexpr std::size_t kMaxAccessPathUnits = 32700;
inline constexpr std::size_t kMaxAccessSeparators = 512;
inline constexpr std::size_t kMaxAccessCacheEntries = 999999;

class ClientAccessChecker {
 public:
  explicit ClientAccessChecker(ClientToken token);

  // An absolute path of at most 32700 UTF-16 units and 512 "/", no NUL, that
  // the client may read, below folders it may list.
  bool can_read(std::string_view path);
  // How many paths the helper was asked about.
  std::size_t helper_queries() const { return queries_; }

 private:
  bool ask(const std::string& path);
  ClientToken token_;
  std::optional<os::AccessProbe> probe_;
  bool probe_failed_ = false;
  std::unordered_map<std::string, bool> cache_;
  std::size_t queries_ = 0;
};

}  // namespace native_runtime::file_search::accelerator
