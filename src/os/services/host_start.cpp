#include "os/services/host_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "os/fd.h"
#include "os/process.h"
#include "os/services/service_host.h"
#include "os/services/service_manager.h"

namespace os::services {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What systemd takes literally inside a quoted ExecStart word.
bool plain_unit_word(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '%' || c == '$') return false;
  }
  return true;
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

base::Status run_systemctl(const HostStart& start, std::vector<std::string> args) {
  SpawnOptions options;
  options.program = start.systemctl;
  options.args = std::move(args);
  auto child = spawn(options);
  if (!child) return base::fail("cannot run " + start.systemctl.string() + ": " + child.error());
  auto ended = child->wait();
  if (!ended) return base::fail(ended.error());
  if (!ended->success()) return base::fail(start.systemctl.string() + " " + options.args.front() + " failed");
  return base::ok();
}

base::Status wait_until_answering(const HostStart& start, const fs::path& socket, Child* started) {
  const auto deadline = Clock::now() + start.answer_wait;
  while (!service_host_answers(socket)) {
    if (started) {
      auto ended = started->try_wait();
      if (!ended || *ended) return base::fail("the service host ended at its start");
    }
    if (Clock::now() >= deadline) return base::fail("the service host does not answer on " + socket.string());
    std::this_thread::sleep_for(kHostStartStep);
  }
  return base::ok();
}

}  // namespace

bool service_host_answers(const fs::path& socket) { return open_service_manager(socket, kManagerConnect).has_value(); }

bool systemd_is_init(const HostStart& start) {
  struct stat info {};
  return ::lstat(start.systemd_folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> service_host_unit_text(const fs::path& executable, const HostFolders& folders) {
  for (const auto* path : {&executable, &folders.registry_folder, &folders.socket}) {
    if (!plain_unit_word(path->string())) return std::nullopt;
  }
  return "[Unit]\n"
         "Description=PlovArix service host\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + quoted(executable) + " " + std::string(kServiceHostSwitch) + " --registry " +
         quoted(folders.registry_folder) + " --socket " + quoted(folders.socket) + "\n" +
         "Restart=on-failure\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

base::Status write_service_host_unit(const HostStart& start, const fs::path& executable, const fs::path& socket) {
  const auto text = service_host_unit_text(executable, HostFolders{start.registry_folder, socket});
  if (!text) return base::fail("the service host's paths cannot be written into a unit");
  std::error_code error;
  fs::create_directories(start.unit_folder, error);
  if (error) return base::fail("cannot create " + start.unit_folder.string() + ": " + error.message());
  const fs::path target = start.unit_folder / kHostUnitName;
  fs::path temporary = target;
  temporary += ".tmp";
  ::unlink(temporary.c_str());
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  const bool written = fd && ::fchmod(fd.get(), 0644) == 0 && write_all(fd.get(), *text).has_value() &&
                       ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
  if (!written || ::rename(temporary.c_str(), target.c_str()) < 0) {
    ::unlink(temporary.c_str());
    return base::fail("cannot write " + target.string() + ": " + base::last_os_error_text());
  }
  return base::ok();
}

base::Status ensure_service_host(const HostStart& start, const fs::path& socket, const fs::path& executable) {
  if (::geteuid() != 0) return base::fail("the service host must run as root");
  if (systemd_is_init(start)) {
    if (auto s = write_service_host_unit(start, executable, socket); !s) return s;
    if (auto s = run_systemctl(start, {"daemon-reload"}); !s) return s;
    if (auto s = run_systemctl(start, {"enable", "--now", std::string(kHostUnitName)}); !s) return s;
    return wait_until_answering(start, socket, nullptr);
  }
  if (service_host_answers(socket)) return base::ok();
  SpawnOptions options;
  options.program = executable;
  options.args = {std::string(kServiceHostSwitch), "--registry", start.registry_folder.string(), "--socket",
                  socket.string()};
  options.outlive_parent = true;
  auto child = spawn(options);
  if (!child) return base::fail("cannot start the service host: " + child.error());
  if (auto s = wait_until_answering(start, socket, &*child); !s) return s;  // a failed start is ended with its Child
  child->leave_running();
  return base::ok();
}

base::Status retire_service_host(const HostStart& start) {
  if (!systemd_is_init(start)) return base::ok();
  const fs::path unit = start.unit_folder / kHostUnitName;
  struct stat info {};
  if (::lstat(unit.c_str(), &info) < 0) return base::ok();
  if (auto s = run_systemctl(start, {"disable", "--now", std::string(kHostUnitName)}); !s) return s;
  if (::unlink(unit.c_str()) < 0) return base::fail("cannot remove " + unit.string() + ": " + base::last_os_error_text());
  return run_systemctl(start, {"daemon-reload"});
}

}  // namespace os::services
