#pragma once
// File times come from the kernel's coarse clock: two writes a moment apart
// may get one change time. A test that must see a write in the change time
// first waits, without sleeping, until that clock has moved on.
#include <sys/stat.h>

#include <filesystem>

#include "support/file_text.h"

namespace test_support {

inline void wait_for_next_change_time(const std::filesystem::path& folder) {
  const auto probe = folder / ".change-time-probe";
  write_text(probe, "");
  const auto change_time = [&] {
    struct stat st {};
    ::stat(probe.c_str(), &st);
    return st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
  };
  const auto first = change_time();
  do {
    std::filesystem::permissions(probe, std::filesystem::perms(0600));
    std::filesystem::permissions(probe, std::filesystem::perms(0644));
  } while (change_time() == first);
  std::filesystem::remove(probe);
}

}  // namespace test_support
