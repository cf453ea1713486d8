/*
 * Sends log lines to a shared spdlog logger, or to standard error while there is none. init builds
 * the logger and publishes it with its level, write takes a reference to it for each line, and
 * shutdown flushes and drops it. One mutex guards both globals.
 */
#include "base/log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

#include "base/utf8.h"

namespace base::log {
namespace {

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;
Level g_level = Level::Info;

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

bool init(const Options& options) {
  std::lock_guard lock(g_mutex);
  try {
    // Errors collected here are not examined; a folder that cannot be used shows when the file
    // sink below throws.
    std::error_code ec;
    std::filesystem::create_directories(options.folder, ec);
    // The log tells what the user did: the folder is the user's alone.
    std::filesystem::permissions(options.folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    std::vector<spdlog::sink_ptr> sinks;
    if (options.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (options.folder / std::string(options.file_name)).string(), options.max_file_bytes, 1));
    auto logger = std::make_shared<spdlog::logger>("plovarix", sinks.begin(), sinks.end());
    logger->set_pattern("[%Y-%m-%d][%H:%M:%S][%v");
    logger->set_level(to_spdlog(options.level));
    // Debug is the lowest level used here, so each line is flushed as it is written.
    logger->flush_on(spdlog::level::debug);
    // Published only once fully built, so a failed init leaves the earlier logger and level in
    // place.
    g_logger = std::move(logger);
    g_level = options.level;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void shutdown() {
  std::lock_guard lock(g_mutex);
  if (g_logger) g_logger->flush();
  g_logger.reset();
}

std::string failure_code(std::string_view message) {
  constexpr std::size_t kMaxCodeBytes = 80;
  // Without a ": " find gives npos and the whole message is kept; "open failed: /tmp/x" gives
  // "open failed".
  std::string_view code = message.substr(0, message.find(": "));
  if (code.size() > kMaxCodeBytes) code = code.substr(0, kMaxCodeBytes);
  // The cut at 80 bytes may split a multi-byte character, hence the conversion.
  return utf8_lossy(code);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(g_mutex);
    // The copy keeps the logger alive through a concurrent shutdown and lets the output happen
    // outside the lock.
    logger = g_logger;
    if (level < g_level) return;
  }
  if (!logger) {
    std::fprintf(stderr, "[%s][%.*s] %.*s\n", level_name(level), static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
    return;
  }
  // The pattern opens the bracket of the level; the rest of the line is ours.
  logger->log(to_spdlog(level), "{}][{}] {}", level_name(level), target, message);
}

}  // namespace base::log
