#pragma once
// The one LibreOffice kernel the program accepts, and the check that a folder
// holds exactly it: the SHA-256 of its "manifest.json" and of each critical
// file must equal the compiled-in expected manifest. The archive's own size
// and digest sit in the download artifact table beside the other runtimes.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::dependencies {

inline constexpr std::string_view kLibreOfficeKernelId = "plovarix-lo-26.2.5.2-cjk.7-dev";
inline constexpr std::string_view kKernelIntegrity = "libreoffice-runtime:kernel-integrity";

// The compiled-in expected manifest document: {"schemaVersion", "kernelId",
// "archiveSha256", "manifestSha256", "criticalFiles": {relative path: digest}}.
// Digests that are empty or all zeros (not yet filled in) never match.
std::string expected_kernel_manifest();

// Kernel folder = the folder two levels above the one holding soffice
// (<kernel>/runtime/program/soffice). Blocking; reads manifest.json and every
// critical file again on each call (through `env`), against `expected_manifest` (the locator's
// configuration gives the compiled-in one). Succeeds or fails with
// kKernelIntegrity.
base::Status verify_libreoffice_kernel(os::Env& env, const std::filesystem::path& soffice,
                                       std::string_view expected_manifest);

// The same comparison for the older managed layout (<root>/program/soffice),
// whose critical files sit at their paths without the leading "runtime/".
base::Status verify_legacy_libreoffice_kernel(os::Env& env, const std::filesystem::path& soffice,
                                              std::string_view expected_manifest);

}  // namespace native_runtime::dependencies
