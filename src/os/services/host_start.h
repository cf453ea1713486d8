#pragma once
// Making sure a service host answers before the installer talks to it: where
// systemd is the init system a unit runs the host (written, reloaded and
// enabled each time, so it also runs after the next boot); elsewhere the
// installer starts the host itself when none answers on its socket, and
// records which process it started so that the last removal can end it.
#include <chrono>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/services/service_types.h"

namespace os::services {

inline constexpr std::string_view kHostUnitName = "plovarix-service-host.service";
inline constexpr std::string_view kDefaultUnitFolder = "/etc/systemd/system";
// Present only while systemd runs as the init system (what sd_booted looks at).
inline constexpr std::string_view kSystemdRunFolder = "/run/systemd/system";
inline constexpr std::chrono::milliseconds kHostStartWait{12000};
inline constexpr std::chrono::milliseconds kHostStartStep{50};
inline constexpr std::chrono::milliseconds kHostStopWait{15000};
// In the registry folder: the host the installer started (its process id,
// a boot-clock time no earlier than its start, its program).
inline constexpr std::string_view kHostProcessRecordName = "host.process";

// Settings, so tests start a host of their own under a temporary root.
struct HostStart {
  std::filesystem::path registry_folder{kDefaultRegistryFolder};
  std::filesystem::path unit_folder{kDefaultUnitFolder};
  std::filesystem::path systemd_folder{kSystemdRunFolder};
  std::filesystem::path systemctl{"systemctl"};
  std::chrono::milliseconds answer_wait = kHostStartWait;
};

// A host answers an open of the manager on `socket`.
bool service_host_answers(const std::filesystem::path& socket);
bool systemd_is_init(const HostStart& start);

// The unit that runs `executable` as the host with these folders; nothing
// for a path that systemd would read as something else (quotes,
// backslashes, specifiers, variables, control characters).
std::optional<std::string> service_host_unit_text(const std::filesystem::path& executable,
                                                  const HostFolders& folders);
// Replaces unit_folder/kHostUnitName through a temporary sibling (0644).
base::Status write_service_host_unit(const HostStart& start, const std::filesystem::path& executable,
                                     const std::filesystem::path& socket);

// Runs as root. With systemd: the unit is written, reloaded and enabled
// with --now. Without: a host answering on `socket` is kept; otherwise
// `executable` is started detached as the host and recorded. Either way the
// host must answer within answer_wait.
base::Status ensure_service_host(const HostStart& start, const std::filesystem::path& socket,
                                 const std::filesystem::path& executable);

// Where systemd runs the host: its unit is disabled (stopping the host),
// removed and forgotten. Elsewhere the host that ensure_service_host
// started is ended (SIGTERM, then SIGKILL after kHostStopWait), but only
// while its recorded process still runs the recorded program; a host this
// installer did not start is left alone.
base::Status retire_service_host(const HostStart& start);

}  // namespace os::services
