#pragma once
// ONNX Runtime is not linked: the model features load it at run time, once
// per process, from the program's resources ("resources/onnxruntime/
// libonnxruntime.so.1" beside the executable, else the same below the
// development root set at build time) and keep it loaded until the process
// ends. The program holds one loader, shared by text recognition and
// background matting; its lock makes two features starting together load
// the library once.
//
// The chosen path is kept here and published as ORT_DYLIB_PATH among the
// variables the program hands to its child processes. It is never set in the
// process's own environment: setenv from a worker thread races with getenv
// on other threads (the HTTP client, spawns).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "os/env.h"

namespace platform::onnx_runtime {

class OnnxRuntime;

// The loader's own codes; callers map or prefix them.
inline constexpr std::string_view kLoaderBusy = "onnxruntime-loader-busy";
inline constexpr std::string_view kLibraryMissing = "onnxruntime-dll-missing";
inline constexpr std::string_view kLoadFailed = "onnxruntime-load-failed:LoadLibraryExW failed";
inline constexpr std::string_view kLoadFailedUnreported =
    "onnxruntime-load-failed:LoadLibraryExW failed, but system did not report the error";

inline constexpr std::string_view kLibraryPathVariable = "ORT_DYLIB_PATH";
// Below the executable's folder and below the development root.
inline constexpr std::string_view kLibraryLocation = "resources/onnxruntime/libonnxruntime.so.1";

// The development root this build was configured with (the build tree); empty
// in a release build.
std::filesystem::path built_in_development_root();

class OnnxRuntimeLoader {
 public:
  struct Options {
    // Empty: only the copy beside the executable counts.
    std::filesystem::path development_root = built_in_development_root();
    // Publishes a variable to the program's child processes (the program's
    // Env overrides); may be empty.
    std::function<void(std::string name, std::string value)> set_variable;
  };

  OnnxRuntimeLoader(os::Env& env, Options options);
  // The library stays loaded: sessions built on it may outlive the loader.
  ~OnnxRuntimeLoader();
  OnnxRuntimeLoader(const OnnxRuntimeLoader&) = delete;
  OnnxRuntimeLoader& operator=(const OnnxRuntimeLoader&) = delete;

  // Loads the library unless a load has succeeded; a failed attempt leaves
  // nothing behind, so the next call starts again. Errors: the codes above
  // (the system's own text goes to the log only).
  base::Status load();

  // The bound library after a successful load(); else load()'s error.
  base::Result<std::shared_ptr<OnnxRuntime>> runtime();

  // The library the successful load chose.
  std::optional<std::filesystem::path> library_path() const;
  // How many times the library was opened (attempts that failed included).
  std::size_t library_opens() const;

 private:
  base::Status load_locked();

  os::Env& env_;
  Options options_;
  // The loader state, then the kept libraries, always in this order.
  base::PoisonableMutex state_mutex_{kLoaderBusy};
  base::PoisonableMutex kept_mutex_{kLoaderBusy};
  bool loaded_ = false;
  std::optional<std::filesystem::path> chosen_;
  std::shared_ptr<OnnxRuntime> runtime_;
  std::vector<void*> kept_;
  mutable std::mutex info_mutex_;  // over chosen_ and opens_, for the readers
  std::size_t opens_ = 0;
};

}  // namespace platform::onnx_runtime
