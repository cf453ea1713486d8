/*
 * Checks a LibreOffice folder on disk against an expected manifest by hashing files, and answers
 * only with success or one fixed error code. Both public checks work out the kernel folder by
 * climbing from soffice's path, then hand it to one shared routine, differing in how far they
 * climb and whether a leading "runtime/" is dropped from manifest names. That routine hashes
 * manifest.json first and then the listed files, stopping at the first mismatch. Nothing is cached
 * or shared between calls, so each call reads the disk again.
 */
#include "native_runtime/dependencies/libreoffice_kernel.h"


#include <memory>
#include <mutex>
#include <vector>

#include "os/digest.h"
#include "os/env.h"
#include "payload/json.h"
#include "payload/read.h"
#include "platform/dependency_download/digest.h"

namespace native_runtime::dependencies {

namespace {

namespace fs = std::filesystem;

// Release data of the pinned kernel. The digests are filled in with the
// release build; until then they are placeholders, which never match, so an
// unverified runtime is never accepted.
constexpr std::string_view kCompiledManifest = R"({
  "schemaVersion": 1,
  "kernelId": "plovarix-lo-26.2.5.2-cjk.7-dev",
  "archiveSha256": "0000000000000000000000000000000000000000000000000000000000000000",
  "manifestSha256": "0000000000000000000000000000000000000000000000000000000000000000",
  "criticalFiles": {
    "runtime/program/soffice": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/oosplash": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/soffice.bin": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/python": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/swlo.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/sw_writerfilterlo.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/mswordlo.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/vcllo.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/editenglo.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/concrt140.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/msvcp140.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/msvcp140_1.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/msvcp140_2.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/msvcp140_atomic_wait.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/msvcp140_codecvt_ids.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/vccorlib140.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/vcruntime140.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/vcruntime140_1.dll": "0000000000000000000000000000000000000000000000000000000000000000",
    "runtime/program/vcruntime140_threads.dll": "0000000000000000000000000000000000000000000000000000000000000000"
  }
}
)";

// Manifest names are written for the current layout, so the older one needs this prefix cut:
// "runtime/program/soffice" is looked up as "program/soffice".
constexpr std::string_view kLegacyStrip = "runtime/";
constexpr std::size_t kDigestBlock = 1 << 20;

// SHA-256 (lower-case hex) of a plain file, refusing a symbolic link in the
// last component and anything that is not a regular file (a FIFO put in a
// file's place must not hang the check).
std::optional<std::string> digest_regular_file(os::Env& env, const fs::path& path) {
  // Links in the parent path are followed; the last component is opened separately, relative to
  // that folder, so the stricter rule applies to it alone.
  auto folder = env.open_folder(path.parent_path(), {.follow = os::Follow::Yes});
  if (!folder) return std::nullopt;
  auto file = (*folder)->open_file(path.filename().native());
  if (!file) return std::nullopt;
  os::Sha256 digest;
  std::vector<char> block(kDigestBlock);
  // Reading in 1 MiB blocks keeps memory use constant whatever the file's size. A read of zero
  // bytes marks the end, while a read error gives no digest at all rather than one of a partial
  // file.
  while (true) {
    auto n = (*file)->read_some(block);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    if (!digest.update(std::string_view(block.data(), *n))) return std::nullopt;
  }
  return digest.finish_hex();
}

// The expected digest is judged before the file is touched, so a value that is not a string or not
// usable fails without any disk access. An unreadable file counts as a mismatch.
bool matches(os::Env& env, const fs::path& path, const payload::Json& expected) {
  if (!expected.is_string()) return false;
  const auto& wanted = expected.get_ref<const std::string&>();
  if (!platform::dependency_download::is_usable_sha256(wanted)) return false;
  auto actual = digest_regular_file(env, path);
  return actual && *actual == wanted;
}

// Relative manifest names must stay inside the kernel folder.
bool plain_relative_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing slash is caught: for "a/", start becomes 2, equal to
  // the size, and the empty last part is refused. For "a/b", start ends at 4, past the size of 3,
  // and the loop stops.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The expected manifest supplies the file list and digests; the manifest.json on disk is only
// hashed, never parsed. Malformed JSON, a missing key and a wrong digest all end in the same
// error, so callers cannot tell them apart.
base::Status verify_kernel_folder(os::Env& env, const fs::path& kernel, std::string_view strip,
                                  std::string_view expected_manifest) {
  const auto failed = [] { return base::fail(std::string(kKernelIntegrity)); };
  auto manifest = payload::parse_json(expected_manifest);
  if (!manifest || !manifest->is_object()) return failed();
  const auto wanted = manifest->find("manifestSha256");
  if (wanted == manifest->end() || !matches(env, kernel / "manifest.json", *wanted)) return failed();
  const auto files = manifest->find("criticalFiles");
  if (files == manifest->end() || !files->is_object()) return failed();
  for (const auto& [name, digest] : files->items()) {
    std::string_view relative = name;
    if (!strip.empty()) {
      // With a strip set, a name lacking the prefix fails the whole check instead of being
      // skipped, so no listed file goes unchecked.
      if (!relative.starts_with(strip)) return failed();
      relative.remove_prefix(strip.size());
    }
    // The name is tested after the prefix is cut, because cutting can change the verdict:
    // "runtime//x" turns into "/x", which is refused. The test also comes before the path is
    // joined, since joining an absolute name would replace the kernel folder.
    if (!plain_relative_name(relative) || !matches(env, kernel / std::string(relative), digest)) return failed();
  }
  return {};
}

}  // namespace

std::string expected_kernel_manifest() { return std::string(kCompiledManifest); }

base::Status verify_libreoffice_kernel(os::Env& env, const fs::path& soffice, std::string_view expected_manifest) {
  const fs::path program = soffice.parent_path();
  const fs::path runtime = program.parent_path();
  const fs::path kernel = runtime.parent_path();
  // The parent of "/" is "/" itself, so equal neighbours mean the path is too short: "/a/soffice"
  // gives "/a", "/" and "/", and is refused. A bare "soffice" gives an empty parent.
  if (program.empty() || runtime.empty() || kernel.empty() || program == runtime || runtime == kernel) {
    return base::fail(std::string(kKernelIntegrity));
  }
  return verify_kernel_folder(env, kernel, "", expected_manifest);
}

base::Status verify_legacy_libreoffice_kernel(os::Env& env, const fs::path& soffice,
                                              std::string_view expected_manifest) {
  const fs::path program = soffice.parent_path();
  const fs::path root = program.parent_path();
  // One level fewer than the current layout: the folder holding "program" is itself the root that
  // the shortened names are joined to.
  if (program.empty() || root.empty() || program == root) return base::fail(std::string(kKernelIntegrity));
  return verify_kernel_folder(env, root, kLegacyStrip, expected_manifest);
}

}  // namespace native_runtime::dependencies
