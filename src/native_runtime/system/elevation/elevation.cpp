/*
 * Tells whether the process is root and, if not, starts the same executable again through a
 * helper. relaunch_elevated checks the helper, spawns it and then watches two things in turn:
 * whether the child has ended, and whether its status in /proc shows root. This instance is asked
 * to exit only after root has been seen, so a dismissed or failed request leaves it running.
 */
#include "native_runtime/system/elevation/elevation.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/strings.h"
#include "os/env.h"
#include "os/process.h"
#include "os/stand_ins.h"
#include "os/system_env.h"

namespace native_runtime::system::elevation {
namespace {

std::string hex_code(std::uint32_t value) {
  // Eleven characters hold "0x", eight digits and the terminating null.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::unexpected<std::string> failed_with(int code) {
  return std::unexpected(std::string(kElevationFailed) + error_code_text(code));
}

// The errno a spawn failure names in its text ("... (os error 2)").
int spawn_error_code(std::string_view text) {
  constexpr std::string_view marker = "(os error ";
  // The last marker is taken, since the text before it may contain anything. "(os error 13)" gives
  // 13, while a missing, unreadable or out-of-range number gives EIO.
  const auto at = text.rfind(marker);
  if (at == std::string_view::npos) return EIO;
  std::string_view digits = text.substr(at + marker.size());
  digits = digits.substr(0, digits.find(')'));
  const auto code = base::parse_u64(digits);
  return code && *code > 0 && *code < 4096 ? static_cast<int>(*code) : EIO;
}

// The helper must be a program this user can run.
int helper_problem(os::Env& env, const std::filesystem::path& helper) {
  auto info = env.file_info(helper, os::Follow::Yes);
  if (!info) return info.error().code;
  // Any one execute bit passes; whether it applies to this user shows only at the spawn.
  if (info->kind != os::FileKind::Regular || (info->mode & 0111) == 0) return EACCES;
  return 0;
}

}  // namespace

base::Result<bool> is_process_elevated() { return ::geteuid() == 0; }

std::string error_code_text(int code) {
  if (code <= 0) return hex_code(static_cast<std::uint32_t>(code));
  // Positive codes take the form of a Windows HRESULT: 2 becomes 0x80070002 and 13 becomes
  // 0x8007000d. Zero and negative values are printed unchanged above, so -1 gives 0xffffffff.
  return hex_code(0x80070000u + (static_cast<std::uint32_t>(code) & 0xFFFFu));
}

bool status_shows_root(std::string_view status_text) {
  for (auto line : base::split_nonempty(status_text, '\n')) {
    if (!line.starts_with("Uid:")) continue;
    std::vector<std::string_view> ids;
    for (auto field : base::split_nonempty(line.substr(4), '\t'))
      if (auto id = base::trim_ascii(field); !id.empty()) ids.push_back(id);
    // The first two fields are the real and the effective user id, and both must be 0. A set-uid
    // helper still waiting for its password shows 1000 and 0, which must not count as root yet.
    return ids.size() >= 2 && ids[0] == "0" && ids[1] == "0";
  }
  return false;
}

RelaunchOptions relaunch_options(const os::Env& env) {
  RelaunchOptions options;
  if (auto helper = os::stand_in(env, os::StandIn::ElevationHelper)) options.helper = *helper;
  return options;
}

base::Result<bool> relaunch_elevated(os::Env& env, const std::function<void(int)>& request_exit,
                                     const RelaunchOptions& options) {
  bool elevated = false;
  if (options.elevated) {
    elevated = options.elevated();
  } else {
    auto checked = is_process_elevated();
    if (!checked) return std::unexpected(checked.error());
    elevated = *checked;
  }
  if (elevated) return false;
  auto executable = env.executable_path();
  if (!executable) return base::fail(executable.error().text());
  if (const int problem = helper_problem(env, options.helper); problem != 0) return failed_with(problem);

  os::SpawnOptions spawn;
  spawn.program = options.helper;
  // The helper receives the program to run, followed by this process's id for the new instance.
  spawn.args = {executable->string(), std::string(kRelaunchParentSwitch) + std::to_string(::getpid())};
  // The program started as root must outlive this instance, which exits.
  spawn.outlive_parent = true;
  os::apply_to_child(env, spawn);
  auto child = os::spawn(spawn);
  if (!child) return failed_with(spawn_error_code(child.error()));

  // A helper that replaces itself with the program through exec keeps its process id, so this one
  // file shows the change.
  const std::string status_path = "/proc/" + std::to_string(child->pid()) + "/status";
  while (true) {
    // The wait also paces the loop, which has no time limit of its own because the user may take
    // long to answer.
    auto ended = child->wait_for(options.poll);
    if (!ended) return failed_with(EIO);
    if (*ended) {
      const os::ExitStatus& status = **ended;
      if (status.code == kDialogDismissedExit) return base::fail(std::string(kUacCancelled));
      // A signal counts as 128 plus its number, as in a shell: signal 9 gives 137, reported as
      // 0x80070089.
      const int code = status.code ? *status.code : 128 + status.signal.value_or(0);
      // Every exit status counts, 0 included: the helper ended without
      // running the program as root.
      return std::unexpected(std::string(kElevationFailed) +
                             hex_code(0x80070000u + (static_cast<std::uint32_t>(code) & 0xFFFFu)));
    }
    // A failed read just means another round, and the wait then notices if the child has gone.
    auto text = env.read_file(status_path);
    if (text && status_shows_root(*text)) {
      request_exit(0);
      child->leave_running();
      return true;
    }
  }
}

}  // namespace native_runtime::system::elevation
