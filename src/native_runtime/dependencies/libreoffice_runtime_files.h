#pragma once
// The runtime-files check of the older managed LibreOffice layout: the ten C
// and C++ runtime libraries the build ships in "System64" must also sit next
// to soffice in "program"; missing or differently sized copies are copied over.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::dependencies {

inline constexpr std::array<std::string_view, 10> kLibreOfficeRuntimeLibraries = {"concrt140.dll",
                                                                                  "msvcp140.dll",
                                                                                  "msvcp140_1.dll",
                                                                                  "msvcp140_2.dll",
                                                                                  "msvcp140_atomic_wait.dll",
                                                                                  "msvcp140_codecvt_ids.dll",
                                                                                  "vccorlib140.dll",
                                                                                  "vcruntime140.dll",
                                                                                  "vcruntime140_1.dll",
                                                                                  "vcruntime140_threads.dll"};
inline constexpr std::uint64_t kRuntimeLibraryMaximumBytes = 8388608;

// `root` holds "program" and "System64". Errors:
// "libreoffice-runtime:runtime-files:os=<errno>", "libreoffice-runtime:runtime-files"
// (either folder is not a real folder) and
// "libreoffice-runtime:runtime-files:<library>". Every source library is
// checked before anything is copied. Calls are serialised.
base::Status check_libreoffice_runtime_files(os::Env& env, const std::filesystem::path& root);

}  // namespace native_runtime::dependencies
