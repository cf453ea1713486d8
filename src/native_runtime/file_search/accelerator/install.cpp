/*
 * Installs, removes, starts and queries the accelerator service of one user, named by a SID.
 * Installation runs elevated: it puts a copy of the running program, named by its digest, into the
 * user's folder, makes sure the service host runs, creates or updates the service, and then writes
 * the owner files and the host record. Removal takes the service away first and its files
 * afterwards. The program copy and the record are written under temporary names and renamed, so
 * their final names never show a half-written file.
 */
#include "native_runtime/file_search/accelerator/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "native_runtime/file_search/accelerator/host_program.h"
#include "native_runtime/file_search/accelerator/identity.h"
#include "native_runtime/file_search/accelerator/relaunch_action.h"
#include "os/env.h"
#include "os/fd.h"
#include "os/random.h"
#include "os/unix_socket.h"

namespace native_runtime::file_search::accelerator {
namespace {

namespace fs = std::filesystem;
namespace services = os::services;
using Clock = std::chrono::steady_clock;

base::Status fail_with(std::string_view code) { return base::fail(std::string(code)); }

// Created or truncated, never through a link, root-readable by all.
base::Status write_small_file(const fs::path& path, std::string_view content) {
  os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  // The mode is set again because open() applies the umask (077 would turn 0644 into 0600) and
  // leaves the mode of an existing file alone.
  if (!fd || ::fchmod(fd.get(), 0644) < 0 || !os::write_all(fd.get(), content) || ::fsync(fd.get()) < 0) {
    return fail_with(kServiceInstallError);
  }
  return {};
}

// A new file of exactly `mode` (it must not exist), filled, flushed, closed.
base::Status write_exclusive(const fs::path& path, mode_t mode, int source_fd, std::string_view content) {
  // A descriptor of 0 or more is copied from its current position to its end and `content` is
  // ignored; a negative one selects `content`. A failure can leave the new file behind, so callers
  // unlink it.
  os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd || ::fchmod(fd.get(), mode) < 0) return fail_with(kServiceInstallError);
  if (source_fd >= 0) {
    std::string buffer(kDigestReadBytes, '\0');
    while (true) {
      const ssize_t got = ::read(source_fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail_with(kServiceInstallError);
      if (got == 0) break;
      if (!os::write_all(fd.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        return fail_with(kServiceInstallError);
      }
    }
  } else if (!os::write_all(fd.get(), content)) {
    return fail_with(kServiceInstallError);
  }
  // close() can still report a write error, so it is called and checked here. release() gives up
  // the descriptor first, so the destructor does not close it a second time.
  if (::fsync(fd.get()) < 0 || ::close(fd.release()) < 0) return fail_with(kServiceInstallError);
  return {};
}

base::Result<fs::path> running_executable(os::Env& env) {
  auto path = env.executable_path();
  if (!path) return base::fail(std::string(kServiceInstallError));
  char resolved[PATH_MAX];
  // Links are resolved, so the digest and the copy are taken from the real program file.
  if (::realpath(path->c_str(), resolved) == nullptr) return base::fail(std::string(kServiceInstallError));
  return fs::path(resolved);
}

// Describes a service with its own process that starts on demand. The command line carries the
// program and the SID, and the display name carries the identity, which tells the services of
// several users apart.
services::ServiceConfig accelerator_config(const std::string& identity, const fs::path& executable,
                                           std::string_view sid) {
  services::ServiceConfig config;
  config.service_type = services::kServiceWin32OwnProcess;
  config.start_type = services::kServiceDemandStart;
  config.error_control = services::kServiceErrorNormal;
  config.command_line = service_command_line(executable, sid);
  config.display_name = "PlovArix File Search (" + identity + ")";
  return config;
}

// Matches program copies and also temporaries left by an interrupted installation, including
// "search-host-manifest-….tmp". The owner files and the host record have other names and are
// removed separately.
bool is_installed_file_name(const std::string& name) {
  return name.size() >= 12 && name.starts_with("search-host-") && (name.ends_with(".exe") || name.ends_with(".tmp"));
}

}  // namespace

base::Result<std::string> random_file_suffix() {
  auto text = os::random_hex(16);
  if (!text) return base::fail(std::string(kServiceInstallError));
  return std::move(*text);
}

base::Status make_installation_folder(const fs::path& folder) {
  std::error_code error;
  // An existing folder is not an error, so an installation can be repeated over an earlier one.
  fs::create_directories(folder, error);
  if (error) return fail_with(kServiceInstallError);
  // Owner and mode are changed through this descriptor, so they apply to the folder that was
  // opened, even if the path comes to name something else. O_NOFOLLOW refuses a link as the last
  // component only, which is why the ancestors are checked as well.
  os::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail_with(kServiceSecurityError);
  if (::fchown(fd.get(), 0, 0) < 0 || ::fchmod(fd.get(), 0755) < 0) return fail_with(kServiceSecurityError);
  // Nothing may have swapped an ancestor for a link meanwhile.
  if (!ancestors_are_plain_folders(folder)) return fail_with(kServiceSecurityError);
  return {};
}

// Full access for the system and the administrators; the user named by the SID may query the
// service, start it and stop it, but not reconfigure or delete it. start_accelerator_service needs
// the query and start rights when it runs as that user.
std::string service_dacl_text(std::string_view sid) {
  return "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;CCLCRPWP;;;" + std::string(sid) + ")";
}

base::Status copy_verified_executable(const fs::path& temporary, const fs::path& source,
                                      std::string_view expected_digest, const fs::path& target) {
  os::UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return fail_with(kServiceInstallError);
  if (auto written = write_exclusive(temporary, 0755, input.get(), {}); !written) return written;
  // The digest is taken from the copy, not the source, so a source that changed after it was first
  // hashed is caught. Only a matching copy gets the target name.
  auto digest = file_sha256_hex(temporary);
  if (!digest) return base::fail(digest.error());
  if (*digest != expected_digest) return fail_with(kServiceIntegrityError);
  if (::rename(temporary.c_str(), target.c_str()) < 0) return fail_with(kServiceInstallError);
  return {};
}

// The temporary must lie on the same filesystem as the folder, because rename() cannot cross
// filesystems. If a step fails the caller removes the temporary.
base::Status write_host_record(const fs::path& temporary, const HostRecord& record, const fs::path& folder) {
  if (auto written = write_exclusive(temporary, 0644, -1, host_record_text(record)); !written) return written;
  if (::rename(temporary.c_str(), (folder / kHostRecordName).c_str()) < 0) return fail_with(kServiceInstallError);
  return {};
}

base::Status install_accelerator(os::Env& env, const InstallSettings& settings, std::string_view sid) {
  // A malformed SID gives the same error as missing elevation, and nothing has been touched yet.
  if (!token_is_elevated() || !is_valid_sid(sid)) return fail_with(kAdministratorRequiredError);
  auto root = accelerator_root(settings);
  if (!root) return base::fail(root.error());
  auto identity = accelerator_identity(sid);
  if (!identity) return base::fail(identity.error());
  const fs::path folder = *root / *identity;
  // Checked before anything is created, so that creating the folder does not pass through a link.
  // make_installation_folder repeats the check afterwards.
  if (!ancestors_are_plain_folders(folder)) return fail_with(kServiceSecurityError);
  if (auto made = make_installation_folder(folder); !made) return made;

  auto executable = running_executable(env);
  if (!executable) return base::fail(executable.error());
  auto digest = file_sha256_hex(*executable);
  if (!digest) return base::fail(digest.error());
  // The digest is part of the name, so a changed program gets a file of its own beside the earlier
  // copy instead of overwriting it.
  const fs::path target = folder / installed_executable_name(*digest);

  struct stat info {};
  // lstat() does not follow links, so a link at this name is seen as one and refused below. If the
  // copy is already there it is verified and used again, and nothing is copied.
  if (::lstat(target.c_str(), &info) < 0) {
    auto suffix = random_file_suffix();
    if (!suffix) return base::fail(suffix.error());
    const fs::path temporary = folder / ("search-host-" + *suffix + ".tmp");
    if (auto copied = copy_verified_executable(temporary, *executable, *digest, target); !copied) {
      ::unlink(temporary.c_str());
      return copied;
    }
  } else {
    // Only a plain file can be the copy; its bytes must be this program's.
    auto existing = S_ISREG(info.st_mode) ? file_sha256_hex(target) : base::Result<std::string>(std::string());
    if (!existing || *existing != *digest) return fail_with(kServiceIntegrityError);
  }

  // The host runs the installed copy (root-owned and just verified, never a
  // path its user could write) through a link that outlives this folder.
  auto host_program = link_host_program(*root, target);
  if (!host_program) return base::fail(host_program.error());
  // The host has to be up before the service manager can be opened below.
  if (!services::ensure_service_host(settings.host_start, settings.service_socket, *host_program)) {
    return fail_with(kServiceAccessError);
  }
  auto manager = open_service_manager(settings, services::kManagerConnect | services::kManagerCreateService);
  if (!manager) return base::fail(manager.error());
  const auto config = accelerator_config(*identity, target, sid);
  auto service = services::open_service(*manager, *identity, services::kServiceAllAccess);
  if (service) {
    // Stopped before its configuration changes, so no process from the earlier setup keeps running
    // and the next start uses the new command line.
    if (auto stopped = stop_service(*service); !stopped) return stopped;
    if (!services::change_service_config(*service, config)) return fail_with(kServiceInstallError);
  } else {
    service = services::create_service(*manager, *identity, services::kServiceAllAccess, config);
    if (!service) return fail_with(kServiceInstallError);
  }
  // Done for new and updated services alike, so an earlier access list does not survive a repeated
  // installation.
  if (!services::set_service_dacl(*service, service_dacl_text(sid))) return fail_with(kServiceSecurityError);

  if (auto written = write_small_file(folder / kOwnerSidName, sid); !written) return written;
  auto source = owner_source_bytes(env);
  if (!source) return base::fail(source.error());
  if (auto written = write_small_file(folder / kOwnerSourceName, *source); !written) return written;

  // Comes after the service and the owner files, so a new record is written only once those are in
  // place. It holds the digest of the program that was just installed.
  const HostRecord record{std::string(build_revision()), kHostProtocol, *digest};
  auto suffix = random_file_suffix();
  if (!suffix) return base::fail(suffix.error());
  const fs::path temporary = folder / ("search-host-manifest-" + *suffix + ".tmp");
  if (auto written = write_host_record(temporary, record, folder); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // Not part of the accelerator: a failure leaves the relaunch without its
  // display, and the installation stands.
  if (!settings.polkit_actions_folder.empty()) write_relaunch_action(env, settings.polkit_actions_folder);
  return {};
}

// Removes the service, then the files, then what installations share. Files that are not
// recognised stay, and so does the folder holding them.
base::Status uninstall_accelerator(os::Env& env, const InstallSettings& settings, std::string_view sid) {
  if (!token_is_elevated()) return fail_with(kAdministratorRequiredError);
  // Opened with the query right alone as a probe. If that fails, the service part is skipped and
  // the files are still removed; if it succeeds, failing to get full access is an error.
  if (open_accelerator_service(settings, sid, services::kServiceQueryStatus)) {
    auto service = open_accelerator_service(settings, sid, services::kServiceAllAccess);
    if (!service) return base::fail(service.error());
    if (auto stopped = stop_service(*service); !stopped) return stopped;
    if (!services::delete_service(*service)) return fail_with(kServiceInstallError);
  }
  auto root = accelerator_root(settings);
  if (!root) return base::fail(root.error());
  auto identity = accelerator_identity(sid);
  if (!identity) return base::fail(identity.error());
  const fs::path folder = *root / *identity;
  struct stat info {};
  // A link in place of the folder is refused, because listing it would delete files wherever it
  // points.
  if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return fail_with(kServiceSecurityError);
  if (!ancestors_are_plain_folders(folder.parent_path())) return fail_with(kServiceSecurityError);

  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) {
    // Only a folder that is not there is removed already.
    if (error == std::errc::no_such_file_or_directory) return {};
    return fail_with(kServiceInstallError);
  }
  for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return fail_with(kServiceInstallError);
    const std::string name = it->path().filename().string();
    if (!is_installed_file_name(name)) continue;
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) < 0) return fail_with(kServiceInstallError);
    // Folders and links are left alone even if their names match.
    if (S_ISDIR(entry.st_mode) || S_ISLNK(entry.st_mode)) continue;
    if (::unlink(it->path().c_str()) < 0) return fail_with(kServiceInstallError);
  }
  // Results are ignored here: a file may be absent already, and rmdir() succeeds only on an empty
  // folder, so foreign files keep it in place without failing the removal.
  for (const auto name : {kOwnerSidName, kOwnerSourceName, kHostRecordName}) ::unlink((folder / name).c_str());
  ::rmdir(folder.c_str());
  retire_unused_host(settings, *root);
  // The relaunch action serves all installations under the root, so it goes only when none
  // remains. This user's folder has to be removed before that is asked.
  if (!settings.polkit_actions_folder.empty() && !installation_remains(*root)) {
    remove_relaunch_action(env, settings.polkit_actions_folder);
  }
  return {};
}

// Returns success only once the service reports that it has stopped. A service already stopping
// gets no second stop request and is just waited for.
base::Status stop_service(const services::ServiceHandle& service) {
  auto status = accelerator::query_service_status(service);
  if (!status) return base::fail(status.error());
  if (status->current_state == services::kStopped) return {};
  if (status->current_state != services::kStopPending) {
    auto controlled = services::control_service(service, services::kControlStop);
    // The process may have stopped between the query and the control.
    if (!controlled && controlled.error().code != services::kServiceNotActive) return fail_with(kServiceStopError);
  }
  // Counted from after the stop request, on a steady clock that changes of the system time do not
  // affect.
  const auto deadline = Clock::now() + kServiceWait;
  while (true) {
    status = accelerator::query_service_status(service);
    if (!status) return base::fail(status.error());
    if (status->current_state == services::kStopped) return {};
    // Tested after the state, so a stop seen in the last round still counts as success.
    if (Clock::now() >= deadline) return fail_with(kServiceTimeoutError);
    std::this_thread::sleep_for(kServiceWaitStep);
  }
}

// Waits until the service runs, starting it at most once. A running service returns at once, and
// one that is still stopping is waited for and then started.
base::Status start_accelerator_service(const InstallSettings& settings, std::string_view sid) {
  auto service = open_accelerator_service(settings, sid, services::kServiceStart | services::kServiceQueryStatus);
  if (!service) return base::fail(service.error());
  const auto deadline = Clock::now() + kServiceWait;
  bool started = false;
  while (Clock::now() < deadline) {
    auto status = accelerator::query_service_status(*service);
    if (!status) return base::fail(status.error());
    if (status->current_state == services::kRunning) return {};
    if (status->current_state == services::kStopped) {
      // Stopped, started, then seen stopped again means that the process ended by itself. Trying
      // again would only loop until the deadline.
      if (started) return fail_with(kServiceStartError);  // it ended again
      if (!services::start_service(*service)) return fail_with(kServiceStartError);
      started = true;
    }
    std::this_thread::sleep_for(kServiceWaitStep);
  }
  return fail_with(kServiceTimeoutError);
}

base::Result<std::int32_t> running_service_process_id(const InstallSettings& settings, std::string_view sid) {
  auto service = open_accelerator_service(settings, sid, services::kServiceQueryStatus);
  if (!service) return base::fail(service.error());
  auto status = accelerator::query_service_status(*service);
  if (!status) return base::fail(status.error());
  // The upper bound is tested before the cast, so a large unsigned id cannot turn negative. A
  // process id of 0 names no process and is refused even in the running state.
  if (status->current_state != services::kRunning || status->process_id == 0 || status->process_id > INT32_MAX) {
    return base::fail(std::string(kServiceStartError));
  }
  return static_cast<std::int32_t>(status->process_id);
}

base::Status InstalledServiceLayer::start_accelerator_service(std::string_view sid) {
  // The namespace must be written out: inside the class the bare name finds this member, not the
  // free function.
  return accelerator::start_accelerator_service(settings_, sid);
}

base::Result<std::int32_t> InstalledServiceLayer::running_service_process_id(std::string_view sid) {
  return accelerator::running_service_process_id(settings_, sid);
}

}  // namespace native_runtime::file_search::accelerator
