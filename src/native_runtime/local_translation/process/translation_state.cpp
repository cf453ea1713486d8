/*
 * Holds the state that local translation shares, tied to the environment's monotonic clock, and
 * keeps one engine package for the rows last asked for.
 */
#include "native_runtime/local_translation/process/translation_state.h"

#include "native_runtime/local_translation/install/catalogue.h"
#include "native_runtime/local_translation/process/server.h"
#include "os/env.h"

namespace native_runtime::local_translation {

TranslationState::TranslationState(os::Env& env, base::Runtime& runtime)
    : env(env), runtime(runtime), cancel_clock([&env] { return env.monotonic_millis(); }) {}

// Defined here, where server.h completes the server type that the owning pointer must delete.
TranslationState::~TranslationState() = default;

std::shared_ptr<const install::TranslationPackage> TranslationState::package_for(
    const platform::dependency_download::TranslationPackageRows& rows) {
  std::lock_guard lock(package_lock_);
  // Equal rows reuse the kept package; after a change, earlier callers still hold the old one.
  if (!package_ || package_->rows != rows) package_ = install::make_translation_package(rows);
  return package_;
}

}  // namespace native_runtime::local_translation
