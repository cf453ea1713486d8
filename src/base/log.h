#pragma once
// Program log: standard output plus a size-limited file (40000 bytes, one old
// file kept) at level Info. Each line names its target, the module path of the
// code that writes it (for example "native_runtime::runner").
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace base::log {

enum class Level { Debug, Info, Warn, Error };

inline constexpr std::size_t kMaxFileBytes = 40000;

struct Options {
  std::filesystem::path folder;
  std::string_view file_name = "plovarix-desktop.log";
  bool to_stdout = true;
  Level level = Level::Info;
  std::size_t max_file_bytes = kMaxFileBytes;
};

// Starts the file and console outputs (the folder made 0700); before this,
// lines go to standard error.
// Returns false (and keeps standard error) when the file cannot be opened.
bool init(const Options& options);
void shutdown();

void write(Level level, std::string_view target, std::string_view message);
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

// The part of a failure text that names what failed, for a log line: the
// text before the first ": " (after which paths and system texts go), at most
// 80 bytes, valid UTF-8.
std::string failure_code(std::string_view message);

// Runs a long job (a download, an install, an import, a conversion) between
// an Info line at its start and one at its end, or a Warn line with the
// failure's code: "<job>: start", "<job>: end", "<job> failed: <code>".
template <class Run>
auto logged_job(std::string_view target, std::string_view job, Run&& run) -> decltype(run()) {
  const std::string name(job);
  info(target, name + ": start");
  auto result = run();
  if (result)
    info(target, name + ": end");
  else
    warn(target, name + " failed: " + failure_code(result.error()));
  return result;
}

}  // namespace base::log
