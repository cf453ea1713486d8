#pragma once
// The index's accelerated road: roots on local NTFS mounts are brought up to
// date by the accelerator (a full scan of the volume's file table, or the
// change journal since the stored checkpoint), one group per mount point;
// whatever fails is left to the ordinary scan and noted in the status.
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/accelerator/client.h"
#include "native_runtime/file_search/accelerator/install_layout.h"
#include "native_runtime/file_search/accelerator/messages.h"
#include "native_runtime/file_search/accelerator/pipe.h"
#include "native_runtime/file_search/index/full_pass.h"
#include "os/mounts.h"

namespace native_runtime::file_search::accelerator {

inline constexpr std::size_t kRoadBatchEntries = 1024;
inline constexpr std::size_t kMaxFilesItems = 512;

// One open exchange with the accelerator.
class AcceleratorLink {
 public:
  virtual ~AcceleratorLink() = default;
  virtual base::Status send(const AcceleratorRequest& request) = 0;
  virtual base::Result<AcceleratorResponse> read() = 0;
};

std::unique_ptr<AcceleratorLink> pipe_link(AcceleratorPipe pipe);

using AcceleratorConnector =
    std::function<base::Result<std::unique_ptr<AcceleratorLink>>(const std::atomic<bool>& cancel)>;

// Connections through the service layer (connect_accelerator).
AcceleratorConnector service_connector(os::Env& env, AcceleratorServiceLayer& service, ClientOptions options = {});
// Connections to the user's installed service, started on demand through
// the service host named by the settings.
AcceleratorConnector installed_service_connector(os::Env& env, InstallSettings settings, ClientOptions options = {});

struct AcceleratedRoadSetup {
  os::Env& env;
  std::function<os::MountTable()> mounts;
  // A verified connection; its error becomes the status's acceleration error.
  AcceleratorConnector connect;
};

AcceleratedRoad make_accelerated_road(AcceleratedRoadSetup setup);

// "ntfs:" + mount point + ":" + policy fingerprint + ":" + SHA-256 hex of the
// compact JSON array of the roots; "file-search:scope" for a root that is not
// valid UTF-8.
base::Result<std::string> checkpoint_key(std::string_view mount_point, const ScopePolicy& policy,
                                         std::span<const std::string> roots);

}  // namespace native_runtime::file_search::accelerator
