#pragma once
// Helpers for the os suites: temporary folders and a /proc view of processes
// that is independent of the code under test.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace os_test {

using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

struct ProcInfo {
  char state = 0;
  int ppid = 0;
  int pgrp = 0;
  int session = 0;
  int tty = 0;
};

inline std::optional<ProcInfo> proc_info(int pid) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcInfo info;
  if (std::sscanf(text.c_str() + close + 1, " %c %d %d %d %d", &info.state, &info.ppid, &info.pgrp, &info.session,
                  &info.tty) != 5) {
    return std::nullopt;
  }
  return info;
}

// A process that no longer exists or is a zombie counts as gone.
inline bool alive(int pid) {
  auto info = proc_info(pid);
  return info && info->state != 'Z' && info->state != 'X';
}

inline std::vector<int> descendants(int root) {
  std::set<int> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    DIR* dir = ::opendir("/proc");
    while (dirent* entry = ::readdir(dir)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0 || found.contains(pid)) continue;
      auto info = proc_info(pid);
      if (info && found.contains(info->ppid)) {
        found.insert(pid);
        grew = true;
      }
    }
    ::closedir(dir);
  }
  found.erase(root);
  return {found.begin(), found.end()};
}

using test_support::eventually;

// Ends a stray test process through a pidfd, so a reused id is never hit.
inline void kill_stray(int pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  ::close(fd);
}

}  // namespace os_test
