#include "native_runtime/office/libreoffice/office_process.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include "base/seams.h"
#include "native_runtime/dependencies/libreoffice_probe.h"
#include "native_runtime/dependencies/program_discovery.h"
#include "os/env.h"
#include "os/system_env.h"

namespace native_runtime::office {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kUnoCheckLimit{30000};

base::Seam<std::chrono::milliseconds> run_limit{"office.run-limit", kOfficeRunLimit};

std::mutex uno_mutex;
std::map<fs::path, bool> uno_answers;

// Tests have the answers forgotten.
base::ResetSeam forget_uno_answers{"office.uno-answers", [] {
                                     std::lock_guard lock(uno_mutex);
                                     uno_answers.clear();
                                   }};

bool is_executable_file(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  return !error && fs::is_regular_file(status) && ::access(path.c_str(), X_OK) == 0;
}

bool imports_uno(const os::Env& env, const fs::path& python) {
  {
    std::lock_guard lock(uno_mutex);
    if (auto known = uno_answers.find(python); known != uno_answers.end()) return known->second;
  }
  os::SpawnOptions options;
  options.program = python;
  options.args = {"-c", "import uno"};
  os::apply_to_child(env, options);
  auto ran = os::run_with_deadline(std::move(options), kUnoCheckLimit);
  const bool answer = ran && !ran->timed_out && ran->status && ran->status->success();
  std::lock_guard lock(uno_mutex);
  uno_answers.emplace(python, answer);
  return answer;
}

}  // namespace

std::vector<std::string> office_arguments(const fs::path& profile, const std::vector<std::string>& arguments) {
  std::vector<std::string> all(kOfficeStartFlags.begin(), kOfficeStartFlags.end());
  all.push_back("-env:UserInstallation=" + dependencies::path_to_file_url(profile));
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

os::SpawnOptions office_spawn_options(const os::Env& env, const fs::path& program, const fs::path& profile,
                                      const std::vector<std::string>& arguments) {
  os::SpawnOptions options;
  options.program = program;
  options.args = office_arguments(profile, arguments);
  os::apply_to_child(env, options);
  options.env_set.emplace_back("SAL_USE_VCLPLUGIN", "svp");
  options.env_set.emplace_back("SAL_DISABLE_PRINTERLIST", "1");
  options.stdin_mode = os::Stdio::Null;
  return options;
}

base::Result<os::RunOutput> run_office_program(const os::Env& env, const fs::path& program, const fs::path& profile,
                                               const std::vector<std::string>& arguments,
                                               const std::function<void(const os::Child&)>& started) {
  os::RunHooks hooks;
  hooks.started = started;
  return os::run_with_deadline(office_spawn_options(env, program, profile, arguments), office_run_limit(), {}, hooks);
}

std::chrono::milliseconds office_run_limit() { return run_limit.get(); }

std::optional<fs::path> find_libreoffice_python(const os::Env& env, const fs::path& soffice) {
  std::error_code error;
  const fs::path real = fs::canonical(soffice, error);
  if (!error && real.has_parent_path()) {
    const fs::path bundled = real.parent_path() / "python";
    if (is_executable_file(bundled)) return bundled;
  }
  for (const auto& folder : dependencies::search_path_dirs(env)) {
    const fs::path candidate = folder / "python3";
    // A python3 of a version manager often comes first on the path, without
    // the bridge that the system's interpreter has: the first that imports it.
    if (is_executable_file(candidate) && imports_uno(env, candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace native_runtime::office
