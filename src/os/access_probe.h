#pragma once
// A helper child that runs with another user's credentials (uid, gid and
// supplementary groups) and answers, path by path, whether that user may
// read it (for a folder: list it). The kernel makes the decision, with every
// permission rule it applies to that user; nothing is re-implemented here.
#include <cstdint>
#include <string_view>
#include <vector>

#include "os/env.h"
#include "os/fd.h"

namespace os {

struct ProcessCredentials {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<std::uint32_t> groups;
};

class AccessProbe {
 public:
  // The longest path the helper takes, in bytes.
  static constexpr std::size_t kMaxPathBytes = 131072;

  static OsResult<AccessProbe> start(const ProcessCredentials& credentials);
  AccessProbe(AccessProbe&& other) noexcept;
  AccessProbe& operator=(AccessProbe&& other) noexcept;
  AccessProbe(const AccessProbe&) = delete;
  AccessProbe& operator=(const AccessProbe&) = delete;
  // Kills and reaps the helper.
  ~AccessProbe();

  // Whether the helper's user may read `path`; an error when the helper is
  // gone or the path is empty, too long or holds a NUL byte.
  OsResult<bool> may_read(std::string_view path);

 private:
  AccessProbe() = default;
  void stop();
  int pid_ = -1;
  UniqueFd socket_;
};

}  // namespace os
