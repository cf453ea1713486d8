/*
 * Builds and runs the command lines for the office program, and finds a Python that can talk to
 * it. Arguments are put together from the start flags, the private profile and the caller's own;
 * the environment is set, and the command is then wrapped in a network namespace where one can be
 * made. What works on this machine is found by short trial runs, whose answers are kept for the
 * life of the process.
 */
#include "native_runtime/office/libreoffice/office_process.h"

#include <unistd.h>

#include <atomic>
#include <array>
#include <map>
#include <mutex>
#include <span>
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
constexpr std::chrono::milliseconds kNamespaceCheckLimit{10000};
constexpr std::array<std::string_view, 2> kUnshareCandidates{"/usr/bin/unshare", "/bin/unshare"};
constexpr std::array<std::string_view, 2> kTrueCandidates{"/usr/bin/true", "/bin/true"};

base::Seam<std::chrono::milliseconds> run_limit{"office.run-limit", kOfficeRunLimit};

// Guards the answers below, which are keyed by the interpreter's path as it was found, with links
// unresolved.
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
  // Directories can carry the execute bit too, hence the test for a regular file.
  return !error && fs::is_regular_file(status) && ::access(path.c_str(), X_OK) == 0;
}

bool imports_uno(const os::Env& env, const fs::path& python) {
  {
    // The lock is dropped before the trial run, so other threads do not wait up to 30 seconds for
    // it. Two threads may then try the same interpreter; `emplace` keeps the answer stored first.
    std::lock_guard lock(uno_mutex);
    if (auto known = uno_answers.find(python); known != uno_answers.end()) return known->second;
  }
  os::SpawnOptions options;
  options.program = python;
  options.args = {"-c", "import uno"};
  os::apply_to_child(env, options);
  auto ran = os::run_with_deadline(std::move(options), kUnoCheckLimit);
  // A failed start, a timeout and a non-zero exit all count as no, and that answer is remembered
  // as well.
  const bool answer = ran && !ran->timed_out && ran->status && ran->status->success();
  std::lock_guard lock(uno_mutex);
  uno_answers.emplace(python, answer);
  return answer;
}

std::optional<fs::path> first_executable(std::span<const std::string_view> candidates) {
  for (const auto candidate : candidates) {
    if (is_executable_file(fs::path(candidate))) return fs::path(candidate);
  }
  return std::nullopt;
}

// The first way of making a network namespace that works here: alone (with
// the right to), or inside a user namespace that maps only the caller's ids.
std::optional<std::vector<std::string>> find_network_namespace(const os::Env& env) {
  const auto unshare = first_executable(kUnshareCandidates);
  const auto nothing = first_executable(kTrueCandidates);
  if (!unshare || !nothing) return std::nullopt;
  const std::vector<std::vector<std::string>> ways = {{"--net"}, {"--user", "--map-current-user", "--net"}};
  for (const auto& way : ways) {
    os::SpawnOptions options;
    options.program = *unshare;
    options.args = way;
    // The "--" ends unshare's own options. The first trial is therefore "unshare --net -- true",
    // which succeeds only if the namespace could be made.
    options.args.insert(options.args.end(), {"--", nothing->string()});
    os::apply_to_child(env, options);
    auto ran = os::run_with_deadline(std::move(options), kNamespaceCheckLimit);
    if (ran && !ran->timed_out && ran->status && ran->status->success()) {
      std::vector<std::string> arguments = way;
      // Gives a ready prefix such as "/usr/bin/unshare", "--net", "--", to which a program and its
      // arguments can be appended.
      arguments.insert(arguments.begin(), unshare->string());
      arguments.emplace_back("--");
      return arguments;
    }
  }
  return std::nullopt;
}

}  // namespace

const std::optional<std::vector<std::string>>& network_namespace_arguments(const os::Env& env) {
  static std::once_flag once;
  static std::optional<std::vector<std::string>> found;
  // Runs once per process: concurrent callers wait for the first, whose `env` decides, and finding
  // no way is remembered too.
  std::call_once(once, [&env] { found = find_network_namespace(env); });
  return found;
}

void start_without_network(const os::Env& env, os::SpawnOptions& options) {
  // A bare name or a file that cannot be executed is left unwrapped, so its start is reported for
  // the program itself and not as an exit of unshare.
  if (!options.program.has_parent_path() || !is_executable_file(options.program)) return;
  const auto& unshare = network_namespace_arguments(env);
  if (!unshare) return;
  // The prefix's first element becomes the program, the rest goes before the old command.
  // "/opt/x/soffice --headless" becomes "/usr/bin/unshare --net -- /opt/x/soffice --headless".
  std::vector<std::string> args(unshare->begin() + 1, unshare->end());
  args.push_back(options.program.string());
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.program = unshare->front();
  options.args = std::move(args);
}

std::vector<std::string> office_arguments(const fs::path& profile, const std::vector<std::string>& arguments) {
  std::vector<std::string> all(kOfficeStartFlags.begin(), kOfficeStartFlags.end());
  all.push_back("-env:UserInstallation=" + dependencies::path_to_file_url(profile));
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

os::SpawnOptions office_spawn_options(const os::Env& env, const fs::path& program, const fs::path& profile,
                                      const std::vector<std::string>& arguments) {
  return office_program_options(env, program, office_arguments(profile, arguments));
}

os::SpawnOptions office_program_options(const os::Env& env, const fs::path& program,
                                        std::vector<std::string> arguments) {
  os::SpawnOptions options;
  options.program = program;
  options.args = std::move(arguments);
  os::apply_to_child(env, options);
  options.env_set.emplace_back("SAL_USE_VCLPLUGIN", "svp");
  options.env_set.emplace_back("SAL_DISABLE_PRINTERLIST", "1");
  options.stdin_mode = os::Stdio::Null;
  // Must follow the setting of program and arguments, because it rewrites both.
  start_without_network(env, options);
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
    // The interpreter beside the resolved launcher is taken without a trial import; only those
    // from the search path have to prove themselves.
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
