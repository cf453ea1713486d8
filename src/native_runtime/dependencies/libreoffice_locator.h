#pragma once
// Finding a working soffice, and the LibreOffice status: the managed runtime
// folders, the locator with its process-wide cache (re-checked against
// soffice's size and last-write time), the folder size measured once in the
// background, and the generation counter that discards stale measurements.
//
// Candidate order: PLOVARIX_LIBREOFFICE_PATH ("env:PLOVARIX_LIBREOFFICE_PATH"),
// the managed runtime ("managed", after the kernel check), the older managed
// layout ("managed-legacy", after the runtime-files and kernel checks), system
// installs ("system:linux-install": /usr/bin, /usr/local/bin,
// /usr/lib/libreoffice/program, /opt/libreoffice*/program), then each
// absolute PATH entry ("PATH"). Each is confirmed by the version probe.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/dependencies/libreoffice_probe.h"
#include "native_runtime/dependencies/program_discovery.h"
#include "native_runtime/dependencies/runtime_status.h"

namespace native_runtime::dependencies {

inline constexpr std::string_view kSofficeName = "soffice";
inline constexpr std::string_view kLegacyLibreOfficeFolder = "26.2.5";
inline constexpr std::chrono::milliseconds kLocatorProbeTimeout{10000};
inline constexpr std::string_view kLibreOfficeNotFound =
    "LibreOffice runtime was not found. Install LibreOffice or set PLOVARIX_LIBREOFFICE_PATH to "
    "soffice.com/soffice.exe.";

// <product data>/libreoffice/plovarix-lo-26.2.5.2-cjk.7-dev, or the product data folder's error.
base::Result<std::filesystem::path> managed_libreoffice_dir();
// <product data>/libreoffice/26.2.5.
base::Result<std::filesystem::path> legacy_libreoffice_dir();
// soffice inside each layout.
std::filesystem::path managed_soffice_path(const std::filesystem::path& runtime_dir);
std::filesystem::path legacy_soffice_path(const std::filesystem::path& legacy_dir);

// Blocking; never fails. May run soffice probes, so it can take seconds.
LibreOfficeLocation locate_libreoffice();
std::vector<Candidate> libreoffice_candidates();

// The status of what the locator finds; bytes is the measured size of the
// managed folder in use (0 until measured, and for any other source).
base::Result<RuntimeStatus> libreoffice_runtime_status();
// The measured size of `folder`, or 0 while none is stored for it (starting
// one background measurement when none runs).
std::uint64_t libreoffice_runtime_size(const std::filesystem::path& folder);
// Forgets the location and the measured size; measurements already running
// can no longer store their result.
void invalidate_libreoffice_status();

// Total bytes of the files below `folder`; links are neither counted nor
// entered, unreadable entries are skipped.
std::uint64_t directory_size_bytes(const std::filesystem::path& folder);

namespace testing {
// Replaces the fixed system rows (nothing: the built-in rows).
void override_libreoffice_system_candidates(std::optional<std::vector<Candidate>> rows);
// Replaces the locator's probe time-out (nothing: 10000 ms).
void override_locator_probe_timeout(std::optional<std::chrono::milliseconds> timeout);
// Runs in each measuring thread before it measures.
void set_before_measure(std::function<void(const std::filesystem::path&)> hook);
// Measurements started since the process began.
std::uint64_t measurements_started();
// The stored measurement, if any.
std::optional<std::uint64_t> measured_size();
}  // namespace testing

}  // namespace native_runtime::dependencies
