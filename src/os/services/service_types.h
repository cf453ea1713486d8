#pragma once
// What the service layer's callers and its host share: the records of a
// service, its status, the access rights and the numeric answers, which keep
// the values callers of a service manager know.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace os::services {

inline constexpr std::string_view kDefaultHostSocket = "/run/plovarix-services/host.sock";
inline constexpr std::string_view kDefaultRegistryFolder = "/var/lib/plovarix-services";
// The environment variable that tells a started service its dispatcher
// descriptor.
inline constexpr std::string_view kDispatcherVariable = "PLOVARIX_SERVICE_DISPATCHER";
inline constexpr int kDispatcherDescriptor = 3;

// Answers of the host, as a service manager numbers them.
enum ServiceErrorCode : std::uint32_t {
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInvalidParameter = 87,
  kInsufficientBuffer = 122,
  kInvalidName = 123,
  kServiceRequestTimeout = 1053,
  kServiceNoThread = 1054,
  kServiceAlreadyRunning = 1056,
  kServiceCannotAcceptControl = 1061,
  kServiceNotActive = 1062,
  kFailedServiceControllerConnect = 1063,
  kExceptionInService = 1064,
  kServiceDoesNotExist = 1060,
  kProcessAborted = 1067,
  kServiceMarkedForDelete = 1072,
  kServiceExists = 1073,
  kInvalidSecurityDescriptor = 1338,
  kHostUnavailable = 1115,  // the host cannot be reached
};

struct ServiceError {
  std::uint32_t code = 0;
};
template <class T>
using ServiceResult = std::expected<T, ServiceError>;
using ServiceStatusResult = std::expected<void, ServiceError>;

// Access rights of a service and of the manager.
enum : std::uint32_t {
  kServiceQueryConfig = 0x0001,
  kServiceChangeConfig = 0x0002,
  kServiceQueryStatus = 0x0004,
  kServiceEnumerateDependents = 0x0008,
  kServiceStart = 0x0010,
  kServiceStop = 0x0020,
  kServicePauseContinue = 0x0040,
  kServiceInterrogate = 0x0080,
  kServiceUserDefinedControl = 0x0100,
  kDelete = 0x10000,
  kReadControl = 0x20000,
  kWriteDac = 0x40000,
  kWriteOwner = 0x80000,
  kServiceAllAccess = 0xF01FF,
  kManagerConnect = 0x0001,
  kManagerCreateService = 0x0002,
};

enum : std::uint32_t {
  kServiceWin32OwnProcess = 0x10,
  kServiceDemandStart = 3,
  kServiceErrorNormal = 1,
};

enum ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

enum : std::uint32_t {
  kControlStop = 1,
  kControlInterrogate = 4,
  kControlShutdown = 5,
  kAcceptStop = 0x1,
  kAcceptShutdown = 0x4,
};

struct ServiceConfig {
  std::uint32_t service_type = kServiceWin32OwnProcess;
  std::uint32_t start_type = kServiceDemandStart;
  std::uint32_t error_control = kServiceErrorNormal;
  std::string command_line;
  std::string display_name;
};

struct ServiceStatus {
  std::uint32_t service_type = kServiceWin32OwnProcess;
  std::uint32_t current_state = kStopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
  std::uint32_t process_id = 0;
  std::uint32_t flags = 0;
};

// Where the host keeps its records and listens; settings so tests run a host
// under a temporary root.
struct HostFolders {
  std::filesystem::path registry_folder{kDefaultRegistryFolder};
  std::filesystem::path socket{kDefaultHostSocket};
};

}  // namespace os::services
