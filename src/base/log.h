#pragma once
// Program log: standard output plus a size-limited file (40000 bytes, one old
// file kept) at level Info. Each line names its target, the module path of the
// code that writes it (for example "native_runtime::runner").
#include <cstddef>
#include <filesystem>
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

// Starts the file and console outputs; before this, lines go to standard error.
// Returns false (and keeps standard error) when the file cannot be opened.
bool init(const Options& options);
void shutdown();

void write(Level level, std::string_view target, std::string_view message);
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

}  // namespace base::log
