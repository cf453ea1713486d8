#pragma once

// Inputs that are not regular files: a FIFO that no writer ever opens, and
// the zero device. A job handed one must answer at once. One that blocks in
// its open or reads on without end is released after a generous wait (its
// cancel raised, the FIFO given a writer that leaves at once), so that the
// test fails instead of holding the suite.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

namespace test_support {

inline constexpr const char* kZeroDevice = "/dev/zero";

inline void make_fifo(const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

template <class T>
T answer_or_release(std::future<T>& job, const std::function<void()>& cancel, const std::filesystem::path& fifo) {
  if (job.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "a job on a special file did not answer";
    cancel();
    // A reader waiting in open() counts as one, so this open succeeds, and
    // the close then gives that reader an end of file.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  return job.get();
}

}  // namespace test_support
