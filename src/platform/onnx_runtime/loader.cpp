#include "platform/onnx_runtime/loader.h"

#include <dlfcn.h>

#include "base/log.h"
#include "platform/onnx_runtime/runtime.h"

#ifndef PLOVARIX_ONNX_RUNTIME_DEVELOPMENT_ROOT
#define PLOVARIX_ONNX_RUNTIME_DEVELOPMENT_ROOT ""
#endif

namespace platform::onnx_runtime {

namespace {

constexpr std::string_view kLogTarget = "platform::onnx_runtime";

// A regular file, links followed; a folder, a dangling link or an entry that
// cannot be read does not count.
bool is_regular_file(os::Env& env, const std::filesystem::path& path) {
  auto info = env.file_info(path, os::Follow::Yes);
  return info && info->kind == os::FileKind::Regular;
}

}  // namespace

std::filesystem::path built_in_development_root() { return PLOVARIX_ONNX_RUNTIME_DEVELOPMENT_ROOT; }

OnnxRuntimeLoader::OnnxRuntimeLoader(os::Env& env, Options options) : env_(env), options_(std::move(options)) {}

OnnxRuntimeLoader::~OnnxRuntimeLoader() = default;

base::Status OnnxRuntimeLoader::load() {
  return state_mutex_.with_lock([&]() -> base::Status {
    if (loaded_) return base::ok();
    return load_locked();
  });
}

base::Status OnnxRuntimeLoader::load_locked() {
  auto folder = env_.executable_dir();
  if (!folder || folder->empty()) return base::fail(std::string(kLibraryMissing));

  std::filesystem::path chosen = *folder / kLibraryLocation;
  if (!is_regular_file(env_, chosen)) {
    if (options_.development_root.empty()) return base::fail(std::string(kLibraryMissing));
    chosen = options_.development_root / kLibraryLocation;
    if (!is_regular_file(env_, chosen)) return base::fail(std::string(kLibraryMissing));
  }

  {
    std::lock_guard lock(info_mutex_);
    ++opens_;
  }
  dlerror();
  void* library = dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    if (reason == nullptr || *reason == '\0') {
      base::log::warn(kLogTarget, "loading " + chosen.string() + " failed without a reason");
      return base::fail(std::string(kLoadFailedUnreported));
    }
    base::log::warn(kLogTarget, std::string("loading failed: ") + reason);
    return base::fail(std::string(kLoadFailed));
  }
  // A library that loads but cannot serve the API this build speaks is given
  // up as one that did not load: nothing stays behind and the next call tries
  // again.
  auto runtime = OnnxRuntime::bind(library);
  if (!runtime) {
    base::log::warn(kLogTarget, "loading " + chosen.string() + " failed: " + runtime.error());
    dlclose(library);
    return base::fail(std::string(kLoadFailed));
  }

  auto kept = kept_mutex_.with_lock([&]() -> base::Status {
    kept_.push_back(library);
    // The DirectML library of the Windows build has no counterpart here: the
    // step that loads it beside the runtime finds nothing, which is allowed.
    return base::ok();
  });
  if (!kept) {
    runtime->reset();
    dlclose(library);
    return kept;
  }

  if (options_.set_variable) options_.set_variable(std::string(kLibraryPathVariable), chosen.string());
  {
    std::lock_guard lock(info_mutex_);
    chosen_ = chosen;
  }
  runtime_ = std::move(*runtime);
  base::log::info(kLogTarget, "loaded ONNX Runtime " + runtime_->version() + " from " + chosen.string());
  loaded_ = true;
  return base::ok();
}

base::Result<std::shared_ptr<OnnxRuntime>> OnnxRuntimeLoader::runtime() {
  if (auto loaded = load(); !loaded) return base::fail(loaded.error());
  return state_mutex_.with_lock([&]() -> base::Result<std::shared_ptr<OnnxRuntime>> { return runtime_; });
}

std::optional<std::filesystem::path> OnnxRuntimeLoader::library_path() const {
  std::lock_guard lock(info_mutex_);
  return chosen_;
}

std::size_t OnnxRuntimeLoader::library_opens() const {
  std::lock_guard lock(info_mutex_);
  return opens_;
}

}  // namespace platform::onnx_runtime
