#pragma once
// Finding a working soffice, and the LibreOffice status: the managed runtime
// folders, the locator with its cache (one per application, re-checked
// against soffice's size and last-write time), the folder size measured once
// in the background, and the generation counter that discards stale
// measurements.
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
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/dependencies/libreoffice_probe.h"
#include "native_runtime/dependencies/program_discovery.h"
#include "native_runtime/dependencies/runtime_status.h"

namespace os {
class Env;
class Folder;
}

namespace native_runtime::dependencies {

inline constexpr std::string_view kSofficeName = "soffice";
inline constexpr std::string_view kLegacyLibreOfficeFolder = "26.2.5";
inline constexpr std::chrono::milliseconds kLocatorProbeTimeout{10000};
inline constexpr std::string_view kLibreOfficeNotFound =
    "LibreOffice runtime was not found. Install LibreOffice or set PLOVARIX_LIBREOFFICE_PATH to "
    "soffice.com/soffice.exe.";

// soffice inside each layout.
std::filesystem::path managed_soffice_path(const std::filesystem::path& runtime_dir);
std::filesystem::path legacy_soffice_path(const std::filesystem::path& legacy_dir);

// Total bytes of the files below `folder`; links are neither counted nor
// entered, unreadable entries are skipped.
std::uint64_t directory_size_bytes(os::Env& env, const std::filesystem::path& folder);
// The same below a folder held open: the walk needs nothing else, so it may
// run on a thread that outlives the Env.
std::uint64_t directory_size_bytes(os::Folder& folder);

struct LibreOfficeLocatorOptions {
  // The fixed system rows, asked at each search; none (or nothing
  // given): the built-in rows.
  std::function<std::optional<std::vector<Candidate>>()> system_candidates;
  std::chrono::milliseconds probe_timeout = kLocatorProbeTimeout;
  // The kernel the managed layouts must hold; empty: the compiled-in one.
  std::string kernel_manifest;
  // Runs in each measuring thread before it measures.
  std::function<void(const std::filesystem::path&)> before_measure;
};

class LibreOfficeLocator {
 public:
  // `env` must outlive the locator.
  explicit LibreOfficeLocator(os::Env& env, LibreOfficeLocatorOptions options = {});
  LibreOfficeLocator(const LibreOfficeLocator&) = delete;
  LibreOfficeLocator& operator=(const LibreOfficeLocator&) = delete;

  // <product data>/libreoffice/plovarix-lo-26.2.5.2-cjk.7-dev, or the product data folder's error.
  base::Result<std::filesystem::path> managed_dir() const;
  // <product data>/libreoffice/26.2.5.
  base::Result<std::filesystem::path> legacy_dir() const;
  // The expected kernel manifest the managed layouts are checked against.
  const std::string& kernel_manifest() const { return kernel_manifest_; }
  os::Env& env() const { return env_; }

  // Blocking; never fails. May run soffice probes, so it can take seconds.
  LibreOfficeLocation locate();
  std::vector<Candidate> candidates() const;

  // The status of what the locator finds; bytes is the measured size of the
  // managed folder in use (0 until measured, and for any other source).
  base::Result<RuntimeStatus> runtime_status();
  // The measured size of `folder`, or 0 while none is stored for it (starting
  // one background measurement when none runs).
  std::uint64_t runtime_size(const std::filesystem::path& folder);
  // Forgets the location and the measured size; measurements already running
  // can no longer store their result.
  void invalidate();

  // Measurements started and ended (stored or not) so far, and the stored
  // measurement if any.
  std::uint64_t measurements_started() const;
  std::uint64_t measurements_ended() const;
  std::optional<std::uint64_t> measured_size() const;

  // The cache and the measurement, shared with the measuring threads.
  struct State;

 private:
  std::vector<Candidate> system_candidates() const;
  bool managed_candidate_accepted(const Candidate& candidate) const;

  os::Env& env_;
  LibreOfficeLocatorOptions options_;
  std::string kernel_manifest_;
  std::mutex search_mutex_;  // held for a whole lookup and by invalidate, before the state's lock
  // Shared with the measuring threads, which may outlive the locator.
  std::shared_ptr<State> state_;
};

}  // namespace native_runtime::dependencies
