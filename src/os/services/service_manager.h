#pragma once
// The caller's side of the service layer: a manager and service handles
// that name what they were opened for; every call is one request to the
// host, which checks the caller (as the kernel names it) against the
// service's access list each time.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/services/service_types.h"

namespace os::services {

struct ServiceManager {
  std::filesystem::path socket;
  std::uint32_t access = 0;
};

struct ServiceHandle {
  std::filesystem::path socket;
  std::string name;
  std::uint32_t access = 0;
};

struct ServiceConfigAnswer {
  ServiceConfig config;
  std::uint32_t bytes_needed = 0;  // the size of the configuration record
};

ServiceResult<ServiceManager> open_service_manager(const std::filesystem::path& socket, std::uint32_t access);
ServiceResult<ServiceHandle> open_service(const ServiceManager& manager, std::string_view name,
                                          std::uint32_t access);
// A new record with the host's default access list (SYSTEM and the
// Administrators only); kServiceExists when the name is taken.
ServiceResult<ServiceHandle> create_service(const ServiceManager& manager, std::string_view name,
                                            std::uint32_t access, const ServiceConfig& config);
ServiceStatusResult change_service_config(const ServiceHandle& service, const ServiceConfig& config);
ServiceResult<ServiceConfigAnswer> query_service_config(const ServiceHandle& service);
ServiceResult<ServiceStatus> query_service_status(const ServiceHandle& service);
ServiceStatusResult start_service(const ServiceHandle& service);
// The status after the control was handed over.
ServiceResult<ServiceStatus> control_service(const ServiceHandle& service, std::uint32_t control);
ServiceStatusResult delete_service(const ServiceHandle& service);
ServiceStatusResult set_service_dacl(const ServiceHandle& service, std::string_view dacl);

}  // namespace os::services
