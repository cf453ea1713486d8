#pragma once
// The elevated half of the accelerator's life: installing it for one user
// (a verified root-owned copy of the executable, the service record and its
// access list, the owner records and the host record, last), removing it,
// and the waits for the service to stop, start and name its process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/accelerator/client.h"
#include "native_runtime/file_search/accelerator/install_layout.h"

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

inline constexpr std::string_view kAdministratorRequiredError = "file-search:administrator-required";
inline constexpr std::string_view kServiceIntegrityError = "file-search:service-integrity";
inline constexpr std::string_view kServiceStopError = "file-search:service-stop";
inline constexpr std::string_view kServiceStartError = "file-search:service-start";
inline constexpr std::string_view kServiceTimeoutError = "file-search:service-timeout";
inline constexpr std::chrono::milliseconds kServiceWait{12000};
inline constexpr std::chrono::milliseconds kServiceWaitStep{50};

// Full access for SYSTEM and the Administrators; the user may query the
// configuration and the status, start and stop.
std::string service_dacl_text(std::string_view sid);

base::Status install_accelerator(os::Env& env, const InstallSettings& settings, std::string_view sid);
base::Status uninstall_accelerator(os::Env& env, const InstallSettings& settings, std::string_view sid);

base::Status stop_service(const os::services::ServiceHandle& service);
base::Status start_accelerator_service(const InstallSettings& settings, std::string_view sid);
base::Result<std::int32_t> running_service_process_id(const InstallSettings& settings, std::string_view sid);

// The folder and its missing parents, then root:root 0755 on the folder
// itself, opened without following a link.
base::Status make_installation_folder(const std::filesystem::path& folder);
// 32 lower-case hex digits from 16 random bytes, for temporary names.
base::Result<std::string> random_file_suffix();

// Install steps: the copy through an exclusive temporary file, flushed and
// checked before it takes the target's name; the host record the same way.
base::Status copy_verified_executable(const std::filesystem::path& temporary, const std::filesystem::path& source,
                                      std::string_view expected_digest, const std::filesystem::path& target);
base::Status write_host_record(const std::filesystem::path& temporary, const HostRecord& record,
                               const std::filesystem::path& folder);

// The client's service layer over the installed service.
class InstalledServiceLayer final : public AcceleratorServiceLayer {
 public:
  explicit InstalledServiceLayer(InstallSettings settings) : settings_(std::move(settings)) {}
  base::Status start_accelerator_service(std::string_view sid) override;
  base::Result<std::int32_t> running_service_process_id(std::string_view sid) override;

 private:
  InstallSettings settings_;
};

}  // namespace native_runtime::file_search::accelerator
