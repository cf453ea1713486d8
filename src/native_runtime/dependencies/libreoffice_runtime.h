#pragma once
// The managed LibreOffice runtime ("PPT runtime" in messages): download of the
// pinned archive (resumed from the download file, digest-checked, each mirror
// retried once from zero after a wrong digest), installation, status,
// availability and removal. The service's calls are the bodies of the
// commands `download_libreoffice_runtime`, `get_libreoffice_runtime_status`,
// `is_libreoffice_runtime_available` and `delete_libreoffice_runtime`; all
// are blocking.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/exclusive_flag.h"
#include "base/result.h"
#include "native_runtime/dependencies/libreoffice_archive.h"
#include "native_runtime/dependencies/libreoffice_locator.h"
#include "native_runtime/dependencies/runtime_status.h"
#include "platform/dependency_download/artifacts.h"

namespace native_runtime::dependencies {

inline constexpr std::string_view kLibreOfficeBusy = "A PPT runtime download is already in progress";

// True while a download or a removal runs.
base::ExclusiveFlag& libreoffice_download_active();

// The accepted names (trimmed, ASCII lower-cased): auto, china, official,
// auto-china, auto-official; all give the one mirror of the download server.
base::Result<std::vector<platform::dependency_download::DownloadMirror>> libreoffice_download_sources(
    const platform::dependency_download::DownloadSettings& downloads, std::string_view source);

// <runtime folder's parent>/<kernel id>.zip.part
std::filesystem::path libreoffice_download_path(const std::filesystem::path& runtime_dir);

class LibreOfficeRuntime {
 public:
  // Both must outlive the service; the locator brings the Env.
  LibreOfficeRuntime(LibreOfficeLocator& locator, const platform::dependency_download::DownloadSettings& downloads)
      : locator_(locator), downloads_(downloads) {}

  // "source": absent means "auto". Answers the status found after installing.
  base::Result<RuntimeStatus> download(const EventEmitter& emit, const std::optional<std::string>& source);
  // The status on the blocking pool; "libreoffice-runtime:probe" when that job faults.
  base::Result<RuntimeStatus> status();
  // Whether a LibreOffice is found; never an error.
  base::Result<bool> available();
  // Removes the managed runtime folders and the download file, whichever exist;
  // a LibreOffice installed elsewhere is never touched. They are moved aside
  // at once and deleted in the background; the cached status is dropped
  // even when nothing was found.
  base::Status remove();

 private:
  LibreOfficeLocator& locator_;
  const platform::dependency_download::DownloadSettings& downloads_;
};

}  // namespace native_runtime::dependencies
