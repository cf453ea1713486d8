#include "native_runtime/core/autostart/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/log.h"
#include "base/utf8.h"
#include "os/fd.h"
#include "os/folders.h"
#include "os/process_env_shim.h"

namespace native_runtime::core::autostart {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "native_runtime::core::autostart";
// The code the system gives for a value longer than the buffer it was read into.
constexpr int kMoreDataCode = 234;

std::atomic<std::uint64_t> temporary_counter{0};

std::unexpected<std::string> setting_failed(int code) {
  return base::fail("Windows startup setting failed (" + std::to_string(code) + ")");
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool write_all_raw(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The entry's bytes; none when there is no entry of ours to read (no folder,
// no file, or a link standing in its place).
base::Result<std::optional<std::string>> read_entry(const fs::path& path) {
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::optional<std::string>();
    return setting_failed(errno);
  }
  std::string text(kMaxEntryBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return setting_failed(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxEntryBytes) return setting_failed(kMoreDataCode);
  text.resize(got);
  return std::optional<std::string>(std::move(text));
}

// A new sibling, flushed, then renamed over the entry.
base::Status write_entry(const fs::path& path, std::string_view text) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return setting_failed(error.value());
  const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp-" +
                                                   std::to_string(::getpid()) + "-" +
                                                   std::to_string(temporary_counter.fetch_add(1)));
  os::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return setting_failed(errno);
  int code = 0;
  if (::fchmod(fd.get(), 0644) != 0 || !write_all_raw(fd.get(), text) || ::fsync(fd.get()) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0)
    code = errno == 0 ? EIO : errno;
  fd.reset();
  if (code != 0) {
    ::unlink(temporary.c_str());
    return setting_failed(code);
  }
  return base::ok();
}

base::Status remove_entry(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return setting_failed(errno);
  return base::ok();
}

base::Result<fs::path> running_executable() {
  auto path = os::executable_path();
  if (!path) return base::fail("Cannot locate application");
  return path;
}

void set_check_mark(const std::shared_ptr<TrayCheckItem>& item, bool checked) {
  if (item) (void)item->set_checked(checked);
}

}  // namespace

base::Result<std::string> autostart_command_line(const fs::path& executable) {
  const std::string& text = executable.native();
  if (!base::is_valid_utf8(text)) return base::fail("Unsupported executable path");
  if (!executable.is_absolute() || text.find('"') != std::string::npos) return base::fail("Invalid executable path");
  for (std::size_t at = 0; at < text.size();) {
    if (is_control(base::next_code_point(text, at))) return base::fail("Invalid executable path");
  }
  // Inside a quoted argument "`", "$" and "\" take a backslash, "%" is
  // doubled as no field code, and then every backslash is escaped once more
  // for the string value itself.
  std::string quoted;
  for (char c : text) {
    if (c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return "\"" + quoted + "\" --autostart";
}

std::string autostart_entry_text(std::string_view command_line) {
  std::string text = "[Desktop Entry]\nType=Application\nName=PlovArix\nExec=";
  text += command_line;
  text += "\n";
  return text;
}

base::Result<fs::path> autostart_entry_path() {
  auto config = os::config_home_dir();
  if (!config) return setting_failed(ENOENT);
  return *config / "autostart" / (std::string(kAutostartEntryName) + ".desktop");
}

namespace detail {

base::Result<AutostartStatus> read_autostart_status(const base::Result<fs::path>& executable) {
  if (!executable) return base::fail(executable.error());
  auto command_line = autostart_command_line(*executable);
  if (!command_line) return base::fail(command_line.error());
  AutostartStatus status{.supported = true, .enabled = false};
  auto path = autostart_entry_path();
  if (!path) return status;  // no configuration folder: nothing is registered
  auto entry = read_entry(*path);
  if (!entry) return base::fail(entry.error());
  status.enabled = entry->has_value() && **entry == autostart_entry_text(*command_line);
  return status;
}

base::Result<AutostartStatus> set_autostart(AutostartState& state, bool enabled, AutostartEvents& events,
                                            const base::Result<fs::path>& executable) {
  return state.with_lock([&](std::shared_ptr<TrayCheckItem>& item) -> base::Result<AutostartStatus> {
    if (!executable) return base::fail(executable.error());
    struct stat info;
    if (::stat(executable->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return base::fail("Application executable missing");
    auto command_line = autostart_command_line(*executable);
    if (!command_line) return base::fail(command_line.error());
    auto path = autostart_entry_path();
    if (!path) return base::fail(path.error());
    auto changed = enabled ? write_entry(*path, autostart_entry_text(*command_line)) : remove_entry(*path);
    if (!changed) return base::fail(changed.error());
    auto status = read_autostart_status(executable);
    if (!status) return status;
    if (status->enabled != enabled) return base::fail("Startup setting was not applied");
    set_check_mark(item, status->enabled);
    events.autostart_changed(*status);
    return status;
  });
}

}  // namespace detail

base::Result<AutostartStatus> read_autostart_status() { return detail::read_autostart_status(running_executable()); }

base::Result<AutostartStatus> get_autostart(AutostartState& state) {
  return state.with_lock([&](std::shared_ptr<TrayCheckItem>& item) -> base::Result<AutostartStatus> {
    auto status = read_autostart_status();
    if (!status) return status;
    set_check_mark(item, status->enabled);
    return status;
  });
}

base::Result<AutostartStatus> set_autostart(AutostartState& state, bool enabled, AutostartEvents& events) {
  return detail::set_autostart(state, enabled, events, running_executable());
}

void toggle_autostart_from_tray(AutostartState& state, AutostartEvents& events) {
  auto current = get_autostart(state);
  auto changed = current ? set_autostart(state, !current->enabled, events) : current;
  if (changed) return;
  events.autostart_failed();
  base::log::warn(kLogTarget, "Unable to update Windows startup setting");
}

base::Status sync_autostart_menu_item(AutostartState& state, std::shared_ptr<TrayCheckItem> item) {
  return state.with_lock([&](std::shared_ptr<TrayCheckItem>& stored) -> base::Status {
    auto status = read_autostart_status();
    if (!status) return base::fail(status.error());
    if (!item || !item->set_checked(status->enabled) || !item->set_enabled(status->supported))
      return base::fail("Cannot update startup menu");
    stored = std::move(item);
    return base::ok();
  });
}

}  // namespace native_runtime::core::autostart
