#pragma once
// The test programs' reader of stand-in places (os/stand_ins.h): each place
// comes from its environment variable when that names an absolute path. The
// suites' main, the probe program and ipc-probe install it before anything
// else runs; a child a test starts reads the same variables.
#include <string_view>

namespace test_support {

// Started in place of pkexec.
inline constexpr std::string_view kElevationHelperVariable = "PLOVARIX_TEST_ELEVATION_HELPER";
// Stands for "/" under the system folders the clean-up scans.
inline constexpr std::string_view kCleanupRootVariable = "PLOVARIX_TEST_CLEANUP_ROOT";
// Looked in first for the speech engine's files (a build with a development
// root only).
inline constexpr std::string_view kWhisperFolderVariable = "PLOVARIX_TEST_WHISPER_FOLDER";
// Machine-wide program data in place of /var/lib.
inline constexpr std::string_view kProgramDataVariable = "PLOVARIX_PROGRAM_DATA_DIR";
// The accelerator's installation, its service host and polkit action, under
// a temporary root.
inline constexpr std::string_view kAcceleratorRootVariable = "PLOVARIX_ACCELERATOR_ROOT";
inline constexpr std::string_view kServiceHostSocketVariable = "PLOVARIX_SERVICE_HOST_SOCKET";
inline constexpr std::string_view kServiceRegistryVariable = "PLOVARIX_SERVICE_REGISTRY";
inline constexpr std::string_view kServiceUnitFolderVariable = "PLOVARIX_SERVICE_UNIT_FOLDER";
inline constexpr std::string_view kSearchRunFolderVariable = "PLOVARIX_SEARCH_RUN_FOLDER";
inline constexpr std::string_view kPolkitActionFolderVariable = "PLOVARIX_POLKIT_ACTION_FOLDER";
// Image files below this folder count as NTFS volumes (the service's own
// environment, which only root sets).
inline constexpr std::string_view kAcceleratorImageRootVariable = "PLOVARIX_ACCELERATOR_IMAGE_ROOT";

// Installs the reader; idempotent.
void install_test_stand_ins();

}  // namespace test_support
