// A downloaded LibreOffice runtime archive, installed by the program's own
// entry into a runtime folder inside a private box. The input never holds the
// expected kernel, so every install ends after extraction, with its staging
// folder removed: anything left in the box, or beside it, was written outside
// the staging folder. Every entry name the rules accept also stays inside the
// staging folder on paper.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/dependencies/libreoffice_archive.h"
#include "native_runtime/dependencies/libreoffice_kernel.h"
#include "os/system_env.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
namespace dependencies = native_runtime::dependencies;

namespace {

struct Box {
  fs::path root;     // archive.zip and box/
  fs::path archive;  // root/archive.zip
  fs::path box;      // root/box: holds only the runtime folder's staging, for the time of one install
};

const Box& box() {
  static const Box value = [] {
    static const test_support::TempDir folder("fuzz-zip");
    const fs::path& root = folder.path();
    fs::create_directory(root / "box");
    return Box{root, root / "archive.zip", root / "box"};
  }();
  return value;
}

// Entry names accepted by the rules, taken with the same library the install uses.
void check_accepted_names(const fs::path& archive) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (!zip) return;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  const fs::path staging = "/staging";
  for (zip_int64_t i = 0; i < count && i < 10000; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (!name || !dependencies::safe_archive_entry_name(name)) continue;
    const fs::path target = (staging / name).lexically_normal();
    const auto [end, ignored] = std::mismatch(staging.begin(), staging.end(), target.begin(), target.end());
    FUZZ_CHECK(end == staging.end());
    FUZZ_CHECK(target != staging);
  }
  zip_discard(zip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Box& b = box();
  {
    std::ofstream out(b.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static os::SystemEnv env;
  static const std::string manifest = dependencies::expected_kernel_manifest();
  const auto installed =
      dependencies::install_libreoffice_archive(env, b.archive, b.box / "runtime", nullptr, size, manifest);
  FUZZ_CHECK(!installed);
  FUZZ_CHECK(installed.error().starts_with("libreoffice-runtime:"));
  for (const auto& entry : fs::directory_iterator(b.box)) {
    std::fprintf(stderr, "left in the box: %s\n", entry.path().c_str());
    FUZZ_CHECK(false);
  }
  for (const auto& entry : fs::directory_iterator(b.root)) {
    if (entry.path() == b.archive || entry.path() == b.box) continue;
    std::fprintf(stderr, "written beside the box: %s\n", entry.path().c_str());
    FUZZ_CHECK(false);
  }
  check_accepted_names(b.archive);
  return 0;
}
