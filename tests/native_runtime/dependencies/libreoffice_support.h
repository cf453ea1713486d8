/*
 * Builds a small LibreOffice installation out of plain data and hands it to a real locator and
 * runtime in a temporary home. make_kernel produces the file contents together with a manifest
 * holding their SHA-256 digests. write_kernel then puts those files on disk, or kernel_entries and
 * zip_bytes turn them into an archive. The fixture keeps the options, and the services are made
 * from them, so a changed option takes effect through remake_libreoffice. The system rows and the
 * measuring hook are read at call time instead and need no remake.
 */
#pragma once
// LibreOffice fixtures: a home whose locator finds nothing of this machine, a
// ZIP writer that can also write what no good archiver would (unsafe names,
// link modes, lying sizes), soffice stand-ins, and kernel folders with a
// matching expected manifest.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "native_runtime/dependencies/libreoffice_kernel.h"
#include "native_runtime/dependencies/libreoffice_locator.h"
#include "native_runtime/dependencies/libreoffice_runtime.h"
#include "platform/dependency_download/digest.h"
#include "test_support.h"

namespace lo_test {

namespace fs = std::filesystem;
using deps_test::process_ends;
using deps_test::read_file;
using deps_test::write_executable;
using deps_test::write_file;

// ---- ZIP writing -----------------------------------------------------------

struct ZipEntry {
  // Written into both headers as it stands, so a name such as "../x" reaches the reader unchanged.
  std::string name;
  std::string data;
  bool deflate = false;
  std::optional<std::uint32_t> unix_mode;      // e.g. 0100755, 0120777 (a link), 040755
  std::optional<std::uint32_t> declared_size;  // a lie about the uncompressed size
};

// Low byte first, as ZIP wants it. Bits above the sixteenth are dropped: 0x12345 is written as 45
// 23.
inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
// The low half goes first, so 0x04034b50 comes out as the bytes 50 4b 03 04, the "PK" mark of a
// local header.
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Negative window bits leave out the zlib header and trailer. ZIP method 8 holds a bare deflate
// stream and keeps its checksum in the headers.
inline std::string raw_deflate(const std::string& data) {
  return deps_test::deflate_bytes(data, Z_DEFAULT_COMPRESSION, -MAX_WBITS);
}

// A plain ZIP (no ZIP64) of the entries in order.
inline std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  // Local headers with their data gather in one string and central records in the other. The body
  // comes first in the result, so positions in it are also positions in the file.
  std::string body;
  std::string directory;
  for (const auto& e : entries) {
    const std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
    // Taken over the uncompressed bytes, also for a deflated entry, and not touched by a declared
    // size.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // The lie goes into the uncompressed size of both headers. The compressed size stays true, so
    // a reader can still find where the data ends.
    const std::uint32_t size = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    // Must be read before the local header is appended, because the central record points at the
    // header's start. A stored entry named "a" with 3 bytes takes 30 + 1 + 3 bytes, so the next
    // one starts at 34.
    const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    const std::uint16_t method = e.deflate ? 8 : 0;
    put32(body, 0x04034b50);
    put16(body, 20);
    put16(body, 0);
    put16(body, method);
    put32(body, 0);
    put32(body, crc);
    put32(body, static_cast<std::uint32_t>(stored.size()));
    put32(body, size);
    put16(body, static_cast<std::uint32_t>(e.name.size()));
    put16(body, 0);
    body += e.name;
    body += stored;

    put32(directory, 0x02014b50);
    put16(directory, e.unix_mode ? (3u << 8) | 20 : 20);  // made by Unix when a mode is given
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(stored.size()));
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    // Unix modes sit in the upper 16 bits of the external attributes: the link mode 0120777 is
    // 0xA1FF and becomes 0xA1FF0000. Readers take it as a mode because the record above says it
    // was made by Unix.
    put32(directory, e.unix_mode ? *e.unix_mode << 16 : 0);
    put32(directory, offset);
    directory += e.name;
  }
  std::string out = body + directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count stands twice, for this disk and for the whole archive. Both are 16-bit fields, so
  // more than 65535 entries cannot be expressed.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  // The directory starts right where the body ends, so the body's size is its offset.
  put32(out, static_cast<std::uint32_t>(body.size()));
  put16(out, 0);
  return out;
}

// ---- soffice stand-ins -----------------------------------------------------


inline std::string soffice_script(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }
// The version is on the second line, so a caller that reads just the first line of output misses
// it. The script ignores its arguments, and the version may not contain a single quote because it
// stands inside a quoted shell word.
inline std::string soffice_printing(const std::string& version = "LibreOffice 26.2.5.2 plovarix-cjk.7") {
  return soffice_script("echo 'banner line'\necho '" + version + "'\nexit 0");
}

// ---- kernel folders --------------------------------------------------------

inline const std::vector<std::string>& critical_files() {
  // make_kernel uses this list both for the files it creates and for the keys of criticalFiles, so
  // an added name appears on both sides.
  static const std::vector<std::string> names = {"runtime/program/soffice",
                                                 "runtime/program/oosplash",
                                                 "runtime/program/soffice.bin",
                                                 "runtime/program/python",
                                                 "runtime/program/swlo.dll",
                                                 "runtime/program/sw_writerfilterlo.dll",
                                                 "runtime/program/mswordlo.dll",
                                                 "runtime/program/vcllo.dll",
                                                 "runtime/program/editenglo.dll",
                                                 "runtime/program/concrt140.dll",
                                                 "runtime/program/msvcp140.dll",
                                                 "runtime/program/msvcp140_1.dll",
                                                 "runtime/program/msvcp140_2.dll",
                                                 "runtime/program/msvcp140_atomic_wait.dll",
                                                 "runtime/program/msvcp140_codecvt_ids.dll",
                                                 "runtime/program/vccorlib140.dll",
                                                 "runtime/program/vcruntime140.dll",
                                                 "runtime/program/vcruntime140_1.dll",
                                                 "runtime/program/vcruntime140_threads.dll"};
  return names;
}

// The content of each kernel file (soffice prints `version`).
struct Kernel {
  std::vector<std::pair<std::string, std::string>> files;  // relative name, content; manifest.json first
  std::string manifest;                                    // the expected manifest for these files

  const std::string& content(const std::string& name) const {
    for (const auto& [n, c] : files) {
      if (n == name) return c;
    }
    // The function returns a reference, so the empty answer for an unknown name needs an object
    // that outlives the call.
    static const std::string none;
    return none;
  }
};

// The digest function works on files, so the bytes pass through a scratch file. The process id
// keeps parallel test programs apart and the counter keeps calls within one program apart.
inline std::string sha256_of(const std::string& bytes) {
  static int counter = 0;
  const fs::path scratch = fs::temp_directory_path() /
                           ("plovarix-lo-digest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  write_file(scratch, bytes);
  auto digest = platform::dependency_download::sha256_file_hex(scratch);
  fs::remove(scratch);
  return digest.value();
}

// Files come first and digests are computed from them, so the manifest matches by construction. To
// get a mismatch, change the files after this returns. An empty `soffice` selects the script that
// prints `version`.
inline Kernel make_kernel(const std::string& version = "LibreOffice 26.2.5.2 plovarix-cjk.7",
                          const std::string& soffice = "") {
  Kernel k;
  k.files.emplace_back("manifest.json", R"({"kernelId":"plovarix-lo-26.2.5.2-cjk.7-dev","files":19})");
  for (const auto& name : critical_files()) {
    if (name == "runtime/program/soffice") {
      k.files.emplace_back(name, soffice.empty() ? soffice_printing(version) : soffice);
    } else {
      k.files.emplace_back(name, "content of " + name + "\n");
    }
  }
  // Present in the folder and the archive but absent from criticalFiles, so the expected manifest
  // holds no digest for it.
  k.files.emplace_back("runtime/program/other.txt", "not a critical file\n");
  // The ordered type keeps the keys in the order of critical_files(); the plain json type would
  // sort them.
  nlohmann::ordered_json critical = nlohmann::ordered_json::object();
  for (const auto& name : critical_files()) critical[name] = sha256_of(k.content(name));
  nlohmann::ordered_json manifest = {{"schemaVersion", 1},
                                     {"kernelId", "plovarix-lo-26.2.5.2-cjk.7-dev"},
                                     {"archiveSha256", std::string(64, 'a')},
                                     {"manifestSha256", sha256_of(k.content("manifest.json"))},
                                     {"criticalFiles", critical}};
  k.manifest = manifest.dump(2);
  return k;
}

// Writes the kernel's files below `root` (soffice executable).
inline void write_kernel(const fs::path& root, const Kernel& k, const std::string& strip = "") {
  for (const auto& [name, content] : k.files) {
    std::string relative = name;
    // With "runtime/" stripped, "runtime/program/soffice" lands at "program/soffice", while
    // manifest.json lacks the prefix and keeps its place.
    if (!strip.empty() && relative.starts_with(strip)) relative = relative.substr(strip.size());
    // Tested after stripping, so `strip` has to leave a folder in front: "program/soffice"
    // matches, a bare "soffice" does not.
    if (relative.ends_with("/soffice")) {
      write_executable(root / relative, content);
    } else {
      write_file(root / relative, content);
    }
  }
}

// The kernel as archive entries: folders first, soffice with mode 0755.
inline std::vector<ZipEntry> kernel_entries(const Kernel& k, bool deflate = true) {
  // The trailing slash and the directory bits in 040755 both mark these as folders, and they
  // precede the files that go into them.
  std::vector<ZipEntry> entries = {{"runtime/", "", false, 040755}, {"runtime/program/", "", false, 040755}};
  for (const auto& [name, content] : k.files) {
    ZipEntry e{name, content, deflate, 0100644};
    if (name.ends_with("/soffice")) e.unix_mode = 0100755;
    entries.push_back(std::move(e));
  }
  return entries;
}

// ---- the home --------------------------------------------------------------

class LibreOfficeHome : public deps_test::HomeTest {
 protected:
  LibreOfficeHome() {
    env_.set_variable("PLOVARIX_LIBREOFFICE_PATH", std::nullopt);
    // Reads lo_rows_ at the time of the call, which is why new rows count at the next search
    // without a new locator.
    lo_options_.system_candidates = [this] { return lo_rows_; };
    // Measuring threads may outlive the test: they reach the hook through a holder of their own.
    lo_options_.before_measure = [hook = before_measure_](const fs::path& folder) {
      // Copied under the lock and run outside it, so a hook that blocks does not also block
      // set_before_measure.
      std::function<void(const fs::path&)> run;
      {
        std::lock_guard lock(hook->mutex);
        run = hook->run;
      }
      if (run) run(folder);
    };
    remake_libreoffice();
  }

  // A locator (and runtime) made afresh with the options as they are now.
  void remake_libreoffice() {
    // The runtime is built on the locator, so it goes first and comes back last.
    lo_runtime_.reset();
    locator_.reset();
    locator_.emplace(env_, lo_options_);
    lo_runtime_.emplace(*locator_, downloads_);
  }
  void expect_kernel(std::string manifest) {
    lo_options_.kernel_manifest = std::move(manifest);
    remake_libreoffice();
  }
  // The locator asks for these at each search; none: the built-in rows.
  void set_libreoffice_system_rows(std::optional<std::vector<native_runtime::dependencies::Candidate>> rows) {
    lo_rows_ = std::move(rows);
  }
  void set_probe_timeout(std::optional<std::chrono::milliseconds> timeout) {
    lo_options_.probe_timeout = timeout.value_or(native_runtime::dependencies::kLocatorProbeTimeout);
    remake_libreoffice();
  }
  // Runs in each measuring thread before it measures (the locator keeps calling through the fixture).
  void set_before_measure(std::function<void(const fs::path&)> hook) {
    // Replaces the function inside the shared holder, so the present locator uses it from its next
    // measurement on; an empty function turns the hook off.
    std::lock_guard lock(before_measure_->mutex);
    before_measure_->run = std::move(hook);
  }
  // The archive install against the expected kernel of the locator.
  base::Status install_archive(const fs::path& archive, const fs::path& runtime_dir,
                               const native_runtime::dependencies::EventEmitter& emit, std::uint64_t archive_size) {
    // The manifest is the one the locator holds now, so expect_kernel has to come before the
    // install.
    return native_runtime::dependencies::install_libreoffice_archive(env_, archive, runtime_dir, emit, archive_size,
                                                                     locator().kernel_manifest());
  }
  native_runtime::dependencies::LibreOfficeLocator& locator() { return *locator_; }
  native_runtime::dependencies::LibreOfficeRuntime& lo_runtime() { return *lo_runtime_; }

  fs::path libreoffice_dir() const { return home() / "data" / "PlovArix" / "libreoffice"; }
  // The folder name equals the kernelId that make_kernel writes; change both together.
  fs::path runtime_dir() const { return libreoffice_dir() / "plovarix-lo-26.2.5.2-cjk.7-dev"; }
  fs::path legacy_dir() const { return libreoffice_dir() / "26.2.5"; }
  fs::path temp() const { return home_.tmp(); }

  // The entries of a folder, by name.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // With an error code a missing folder gives an empty list instead of an exception. The names
    // are sorted because directory order is unspecified.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Installs `k` as the published runtime and makes it the expected kernel.
  void publish_kernel(const Kernel& k) {
    // The files are in place before the locator is remade with their manifest.
    write_kernel(runtime_dir(), k);
    expect_kernel(k.manifest);
  }

  // An empty list means no rows at all, whereas nullopt would bring in the built-in ones.
  std::optional<std::vector<native_runtime::dependencies::Candidate>> lo_rows_ =
      std::vector<native_runtime::dependencies::Candidate>{};
  struct MeasureHook {
    std::mutex mutex;
    std::function<void(const fs::path&)> run;
  };
  std::shared_ptr<MeasureHook> before_measure_ = std::make_shared<MeasureHook>();
  native_runtime::dependencies::LibreOfficeLocatorOptions lo_options_;
  // Declared before the runtime that refers to it, so it is destroyed after it.
  std::optional<native_runtime::dependencies::LibreOfficeLocator> locator_;
  std::optional<native_runtime::dependencies::LibreOfficeRuntime> lo_runtime_;
};

}  // namespace lo_test
