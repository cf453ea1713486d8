#pragma once
// The line protocol of the driver programs that display suites start and read
// (the reading side is test_support::Running): one line each, flushed at once,
// written from any thread.
//   READY [<text>]          the driver is set up and takes commands
//   RESULT <name> [<text>]  one answer or event, named
//   DONE <status>           the last line: "ok", or what went wrong
// Header-only and standard C++ only, so any driver can use it.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace test_support::driver_line {

inline constexpr std::string_view kReady = "READY";
inline constexpr std::string_view kResult = "RESULT";
inline constexpr std::string_view kDone = "DONE";

inline void say(std::string_view word, std::string_view text) {
  static std::mutex mutex;
  std::string line(word);
  if (!text.empty()) line.append(" ").append(text);
  line += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

inline void ready(std::string_view text = {}) { say(kReady, text); }
inline void result(std::string_view name, std::string_view text = {}) {
  say(kResult, text.empty() ? std::string(name) : std::string(name) + " " + std::string(text));
}
inline void done(std::string_view status = "ok") { say(kDone, status); }

}  // namespace test_support::driver_line
