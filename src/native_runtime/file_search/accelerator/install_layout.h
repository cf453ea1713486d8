#pragma once
// Where an accelerator installation lives and how to tell it is whole and
// current: root/identity holds the installed copy of the executable, the
// host record and the two owner records, all root-owned; every check opens
// without following links and refuses a linked ancestor.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/services/host_start.h"
#include "os/services/service_manager.h"

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

inline constexpr std::string_view kDefaultAcceleratorRoot = "/opt/PlovArix/FileSearch";
inline constexpr std::string_view kServiceInstallError = "file-search:service-install";
inline constexpr std::string_view kServiceAccessError = "file-search:service-access";
inline constexpr std::string_view kServiceMissingError = "file-search:service-missing";
inline constexpr std::string_view kHostRecordName = "host.json";
inline constexpr std::string_view kOwnerSidName = "owner.sid";
inline constexpr std::string_view kOwnerSourceName = "owner.source";
inline constexpr std::uint32_t kHostProtocol = 4;
inline constexpr std::size_t kDigestReadBytes = 131072;
inline constexpr std::size_t kMaxOwnerSourceBytes = 131072;
inline constexpr std::size_t kMaxHostRecordBytes = 16383;
inline constexpr std::size_t kMaxListedEntries = 1024;

// Settings of the installation, so tests install under a temporary root
// and talk to their own service host.
struct InstallSettings {
  std::filesystem::path accelerator_root{kDefaultAcceleratorRoot};
  std::filesystem::path service_socket{os::services::kDefaultHostSocket};
  // How the installer makes sure a host answers on service_socket.
  os::services::HostStart host_start;
  // Where the polkit action of the elevated relaunch goes (relaunch_action.h);
  // empty: none is written.
  std::filesystem::path polkit_actions_folder;
};

struct HostRecord {
  std::string revision;
  std::uint32_t protocol = 0;
  std::string hash;
};

// This build's revision: 64 lower-case hex digits.
std::string_view build_revision();

// Exactly the three keys, once each, with their types; nothing but
// whitespace after the object. "file-search:service-install".
base::Result<HostRecord> parse_host_record(std::string_view text);
// {"revision":...,"protocol":...,"hash":...}, compact.
std::string host_record_text(const HostRecord& record);
bool host_record_current(const HostRecord& record);

// The root as set; a relative path is "file-search:service-install".
base::Result<std::filesystem::path> accelerator_root(const InstallSettings& settings);
base::Result<std::filesystem::path> installation_folder(const InstallSettings& settings, std::string_view sid);
// "search-host-" + the first 20 digits of the digest + ".exe".
std::string installed_executable_name(std::string_view digest);
// A double quote, the installed executable, a double quote, then
// " --file-search-service " and the SID.
std::string service_command_line(const std::filesystem::path& executable, std::string_view sid);

// The running executable's resolved path as UTF-16LE bytes.
base::Result<std::string> owner_source_bytes(os::Env& env);
bool owner_source_matches(const std::filesystem::path& folder, std::string_view bytes);
base::Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// Each existing ancestor of `path`, and `path` itself, is a folder and not a
// link; missing ones pass.
bool ancestors_are_plain_folders(const std::filesystem::path& path);

// SIDs of the installations the running executable made, in listing order.
// A root that does not exist has none; one that cannot be listed is
// "file-search:service-install".
base::Result<std::vector<std::string>> list_owned_accelerators(os::Env& env, const InstallSettings& settings);
bool verify_accelerator_install(os::Env& env, const InstallSettings& settings, std::string_view sid);
bool accelerator_install_current(os::Env& env, const InstallSettings& settings);
bool accelerator_service_installed(const InstallSettings& settings);

base::Result<os::services::ServiceManager> open_service_manager(const InstallSettings& settings,
                                                               std::uint32_t access);
base::Result<os::services::ServiceHandle> open_accelerator_service(const InstallSettings& settings,
                                                                  std::string_view sid, std::uint32_t access);
base::Result<os::services::ServiceStatus> query_service_status(const os::services::ServiceHandle& service);

// The effective user is root.
bool token_is_elevated();

}  // namespace native_runtime::file_search::accelerator
