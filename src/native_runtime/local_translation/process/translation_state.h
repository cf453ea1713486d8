#pragma once
// The managed state of local translation: the running translation server
// behind the server lock, the last install progress, the cancel flags of the
// running requests and of cancels that came early, the install's two flags
// and the pinned engine's package. One per process, shared by reference. The translate action, the
// removal, the idle stop and the exit only try the server lock; the
// install's swap waits for it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "payload/record.h"
#include "platform/dependency_download/translation_package.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace native_runtime::local_translation {

namespace process {
struct TranslationServer;
}
namespace install {
struct TranslationPackage;
}

struct TranslationProgress {
  std::string phase;  // "download", "verify", "testing" or "ready"
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string source;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Made with make_shared: the delayed idle stop holds it weakly.
struct TranslationState : std::enable_shared_from_this<TranslationState> {
  TranslationState(os::Env& env, base::Runtime& runtime);
  ~TranslationState();
  TranslationState(const TranslationState&) = delete;
  TranslationState& operator=(const TranslationState&) = delete;

  // 1. The running server, guarded by server_lock.
  std::mutex server_lock;
  std::unique_ptr<process::TranslationServer> server;
  // 2. The last install progress; none until an install reports.
  std::mutex progress_lock;
  std::optional<TranslationProgress> progress;
  // 3. The cancel flag of each running request, by request key.
  std::mutex active_requests_lock;
  std::unordered_map<std::string, CancelFlag> active_requests;
  // 4. Cancels for requests not registered yet: when each came (monotonic ms).
  std::mutex pending_cancels_lock;
  std::unordered_map<std::string, std::uint64_t> pending_cancels;
  // 5. An install or a removal runs.
  std::atomic<bool> installing{false};
  // 6. The install is asked to stop.
  std::atomic<bool> install_cancel{false};

  os::Env& env;
  base::Runtime& runtime;
  // The monotonic milliseconds of the pending cancels' 60 s; the Env's clock
  // unless a test sets another.
  std::function<std::uint64_t()> cancel_clock;

  // The pinned engine made from `rows`: made on the first call and kept, so
  // every install and installed test of the process works with one manifest
  // text; made again only for other rows.
  std::shared_ptr<const install::TranslationPackage> package_for(
      const platform::dependency_download::TranslationPackageRows& rows);

 private:
  std::mutex package_lock_;
  std::shared_ptr<const install::TranslationPackage> package_;
};

}  // namespace native_runtime::local_translation

template <>
struct payload::RecordTraits<native_runtime::local_translation::TranslationProgress> {
  using P = native_runtime::local_translation::TranslationProgress;
  static constexpr std::string_view name = "TranslationProgress";
  static constexpr auto fields = std::tuple{payload::field("phase", &P::phase), payload::field("received", &P::received),
                                            payload::field("total", &P::total), payload::field("source", &P::source)};
};
