/*
 * Runs soffice once with "--version" and turns what happens into either a location with a version
 * or a coded error string. Control goes from checks on the executable to a fresh profile folder,
 * the start, two detached reader threads, a polling wait, and then either the classification of a
 * bad exit or the parsing of standard output. One start time, taken just before the spawn, bounds
 * the wait for the exit and the later waits for the readers. Paths that give up on a running child
 * kill and reap it before they return, while its profile folder still exists.
 */
#include "native_runtime/dependencies/libreoffice_probe.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "base/time.h"
#include "base/utf8.h"
#include "native_runtime/dependencies/program_discovery.h"
#include "os/system_env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "os/output_readers.h"
#include "os/process.h"
#include "payload/path_rules.h"
#include "platform/dependency_download/cancel_flags.h"
#include "platform/dependency_download/errors.h"

namespace native_runtime::dependencies {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "libreoffice-runtime:";
constexpr std::string_view kProfilePrefix = "plovarix-lo-probe-";
constexpr std::string_view kProfileFolder = "libreoffice-probe";
constexpr int kLoaderExitCode = 127;

std::string code(std::string_view rest) { return std::string(kPrefix) + std::string(rest); }

// Removes the profile folder on every way out of the probe.
class ProfileFolder {
 public:
  // Takes over the open parent folder because the destructor deletes by name inside it. The full
  // path only serves to tell soffice where the profile is.
  ProfileFolder(std::unique_ptr<os::Folder> parent, std::string name, fs::path path)
      : parent_(std::move(parent)), name_(std::move(name)), path_(std::move(path)) {}
  ~ProfileFolder() { os::remove_tree(*parent_, name_); }  // removes links, never what they point to
  ProfileFolder(const ProfileFolder&) = delete;
  ProfileFolder& operator=(const ProfileFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  std::unique_ptr<os::Folder> parent_;
  std::string name_;
  fs::path path_;
};

// Rounds up and never goes below 1 ms, so output that is already there can still be collected
// after the deadline. With a timeout of 5000 ms, 4999.4 ms elapsed gives 1 ms, and so does 5010
// ms.
std::chrono::milliseconds left_of(Clock::time_point started, std::chrono::milliseconds timeout) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - (Clock::now() - started));
  return std::max(left, std::chrono::milliseconds(1));
}

// The child's output need not be valid UTF-8, so it is converted lossily before it is searched.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The first matching line wins, so warnings printed ahead of the version are skipped. The space at
// the end of each prefix keeps longer words that merely begin the same way from matching.
std::optional<std::string> version_line(std::string_view output) {
  for (std::string_view line : split_lines(output)) {
    const std::string_view trimmed = base::trim_unicode(line);
    if (trimmed.starts_with("LibreOffice ") || trimmed.starts_with("LibreOfficeDev ")) {
      return first_characters(trimmed, kLibreOfficeVersionCharacters);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string libreoffice_os_failure(std::string_view stage, int error) {
  return code(fmt::format("{}:os={}", stage, error));
}

int os_error_code_of(std::string_view text) {
  constexpr std::string_view kMarker = "(os error ";
  // Takes the last marker and needs the closing bracket at the very end. In "Exec format error (os
  // error 8)" the marker starts at 18 and is 10 long, so of 30 characters 30 - 1 - 18 - 10 = 1
  // digit is left: "8". Since the marker ends in a space and the text in ")", this length cannot
  // go below zero.
  const auto at = text.rfind(kMarker);
  if (at == std::string_view::npos || !text.ends_with(')')) return 0;
  const std::string_view digits = text.substr(at + kMarker.size(), text.size() - 1 - at - kMarker.size());
  auto value = base::parse_u64(digits);
  return value && *value <= 0x7fffffff ? static_cast<int>(*value) : 0;
}

std::uint32_t libreoffice_exit_code(std::optional<int> exit_code, std::optional<int> signal,
                                    std::string_view stderr_head) {
  // A signal takes precedence over any exit code: signal 9 gives 128 + 9 = 137.
  if (signal) return 128u + static_cast<std::uint32_t>(*signal);
  const std::uint32_t value = static_cast<std::uint32_t>(exit_code.value_or(0));
  // Only exit code 127 is looked at further, since a program may print the same words and fail for
  // its own reasons. A 127 with no known message stays 127 and ends up as
  // "startup-exit:0x0000007F".
  if (exit_code != kLoaderExitCode) return value;
  if (stderr_head.find("cannot open shared object file") != std::string_view::npos) return kStatusDllNotFound;
  if (stderr_head.find("symbol lookup error") != std::string_view::npos ||
      (stderr_head.find("version `") != std::string_view::npos &&
       stderr_head.find("' not found") != std::string_view::npos)) {
    return kStatusEntryPointNotFound;
  }
  if (stderr_head.find("wrong ELF class") != std::string_view::npos ||
      stderr_head.find("invalid ELF header") != std::string_view::npos) {
    return kStatusInvalidImageFormat;
  }
  return value;
}

std::string libreoffice_exit_failure(std::uint32_t value) {
  std::string_view kind = "startup-exit";
  if (value == kStatusDllNotFound) kind = "missing-library";
  if (value == kStatusEntryPointNotFound) kind = "incompatible-system";
  if (value == kStatusInvalidImageFormat) kind = "invalid-architecture";
  return code(fmt::format("{}:0x{:08X}", kind, value));
}

std::string path_to_file_url(const fs::path& path) {
  std::string text = payload::display_path_string(path);
  std::string escaped;
  escaped.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '\\':
        escaped += '/';
        break;
      case '%':
        escaped += "%25";
        break;
      case ' ':
        escaped += "%20";
        break;
      case '#':
        escaped += "%23";
        break;
      case '?':
        escaped += "%3F";
        break;
      default:
        escaped += c;
    }
  }
  return (escaped.starts_with('/') ? "file://" : "file:///") + escaped;
}

base::Result<LibreOfficeLocation> probe_libreoffice_version(os::Env& env, const fs::path& soffice, std::string_view label,
                                                            std::chrono::milliseconds timeout, bool watch_cancel) {
  const std::atomic<bool>& cancel = platform::dependency_download::libreoffice_download_cancel();
  auto info = env.file_info(soffice, os::Follow::Yes);
  if (!info) return base::fail(libreoffice_os_failure("executable", info.error().code));
  if (info->kind != os::FileKind::Regular || info->size == 0) return base::fail(code("executable"));

  // The profiles live in a 0700 folder of this user's cache, never in the
  // shared temporary folder.
  const auto cache = env.cache_home_dir();
  if (!cache) return base::fail(code("profile"));
  const fs::path profiles = *cache / "PlovArix" / kProfileFolder;
  if (!os::create_private_dir(profiles)) return base::fail(code("profile"));
  // The process id keeps probes of different processes apart, the time those of one process.
  const std::string profile_name = fmt::format("{}{}-{}", kProfilePrefix, ::getpid(), env.unix_time_nanos());
  auto parent = env.open_folder(profiles, {.follow = os::Follow::Yes});
  if (!parent) return base::fail(libreoffice_os_failure("profile", parent.error().code));
  // One new folder, never an existing one: nobody else can have prepared it.
  if (auto made = (*parent)->make_folder(profile_name, 0700); !made) {
    return base::fail(libreoffice_os_failure("profile", made.error().code));
  }
  // From here on each return removes the folder. It is declared before the child, so it is
  // destroyed after it.
  ProfileFolder profile(std::move(*parent), profile_name, profiles / profile_name);

  os::SpawnOptions options;
  options.program = soffice;
  options.args = {"-env:UserInstallation=" + path_to_file_url(profile.path()), "--headless", "--nologo",
                  "--nofirststartwizard", "--version"};
  options.stdout_mode = os::Stdio::Pipe;
  // Only the loader's messages are read from here, to tell why a start failed.
  options.stderr_mode = os::Stdio::Pipe;
  os::apply_to_child(env, options);

  if (watch_cancel && cancel.load()) return base::fail(std::string(platform::dependency_download::kCancelled));
  // Checking the executable and preparing the profile do not count against the timeout.
  const auto started = Clock::now();
  auto spawned = os::spawn(options);
  if (!spawned) {
    // The spawn error comes as text, so its number has to be read back out of it; a text without
    // one is reported as "spawn:os=0".
    const int error = os_error_code_of(spawned.error());
    if (error == ENOEXEC || error == ELIBBAD) return base::fail(libreoffice_exit_failure(kStatusInvalidImageFormat));
    if (error == ENOENT) return base::fail(libreoffice_exit_failure(kStatusDllNotFound));
    return base::fail(libreoffice_os_failure("spawn", error));
  }
  os::Child child = std::move(*spawned);
  if (child.stdout_fd() < 0) {
    os::kill_process_tree_and_reap(child);
    return base::fail(code("stdout"));
  }

  // Each reader thread owns its pipe end and its promise, so it may outlive this function. Futures
  // taken from a promise do not block when destroyed, unlike those of std::async, so an early
  // return is not held up by a reader.
  std::promise<std::vector<std::uint8_t>> out_promise;
  std::promise<std::vector<std::uint8_t>> err_promise;
  std::future<std::vector<std::uint8_t>> out_head = out_promise.get_future();
  std::future<std::vector<std::uint8_t>> err_head = err_promise.get_future();
  try {
    std::thread(os::capture_pipe_head, child.take_stdout(), std::move(out_promise)).detach();
    std::thread(os::capture_pipe_head, child.take_stderr(), std::move(err_promise)).detach();
  } catch (...) {
    os::kill_process_tree_and_reap(child);
    return base::fail(code("stdout"));
  }

  std::optional<os::ExitStatus> status;
  while (!status) {
    if (watch_cancel && cancel.load()) {
      os::kill_process_tree_and_reap(child);
      return base::fail(std::string(platform::dependency_download::kCancelled));
    }
    const auto elapsed = Clock::now() - started;
    if (elapsed >= timeout) {
      os::kill_process_tree_and_reap(child);
      return base::fail(code(fmt::format("timeout:{}ms", timeout.count())));
    }
    // Rounded up so that a remainder of 0.3 ms still waits 1 ms instead of spinning on zero. With
    // 25 ms left the wait is 25 ms, not the full poll interval.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - elapsed);
    if (!child.await_exit(std::min(kLibreOfficeProbePoll, left))) continue;
    // Nothing the probe started (the office process behind its launcher)
    // outlives it.
    auto reaped = os::reap_with_process_group(child);
    if (!reaped) return base::fail(libreoffice_os_failure("wait", os_error_code_of(reaped.error())));
    status = *reaped;
  }

  if (!status->success()) {
    std::string stderr_text;
    // Only a 127 depends on the error text, so no other failure waits for it. If the reader is not
    // ready in time the text stays empty and the plain exit code is reported.
    if (status->code == kLoaderExitCode && err_head.wait_for(left_of(started, timeout)) == std::future_status::ready) {
      stderr_text = text_of(err_head.get());
    }
    return base::fail(libreoffice_exit_failure(libreoffice_exit_code(status->code, status->signal, stderr_text)));
  }
  // The exit of the process does not mean that the reader thread has delivered yet, hence a wait
  // of its own.
  if (out_head.wait_for(left_of(started, timeout)) != std::future_status::ready) {
    return base::fail(code("stdout:timeout"));
  }
  auto version = version_line(text_of(out_head.get()));
  if (!version) return base::fail(code("version"));

  LibreOfficeLocation location;
  location.path = base::utf8_lossy(soffice.native());
  location.source = std::string(label);
  location.version = std::move(version);
  location.installed = true;
  return location;
}

}  // namespace native_runtime::dependencies
