#pragma once
// Files the office suites make for themselves: ZIP archives written by
// Python's zipfile, presentations made by LibreOffice from a flat file, and
// PDFs it renders or qpdf rewrites. Outside programs run with a home of
// their own, so no profile of the machine's user is touched.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "os/process.h"
#include "payload/json.h"
#include "support/file_text.h"

namespace office_test {

namespace fs = std::filesystem;

// Runs `program` with `args` to its end; a failure ends the test.
inline std::string run_program(const fs::path& program, std::vector<std::string> args, const fs::path& home,
                               std::string_view input = {}, std::chrono::seconds limit = std::chrono::seconds(180)) {
  os::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.env_set = {{"HOME", home.string()}};
  auto out = os::run_with_deadline(std::move(options), limit, input);
  if (!out) throw std::runtime_error("cannot run " + program.string() + ": " + out.error());
  if (!out->status || !out->status->success()) {
    throw std::runtime_error(program.string() + " failed: " + out->stderr_bytes + out->stdout_bytes);
  }
  return out->stdout_bytes;
}

// The lines of a text (split at line feeds; no empty last line).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The processes whose command line mentions `marker`.
inline int processes_mentioning(const std::string& marker) {
  int found = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  while (dirent* entry = ::readdir(proc.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string cmdline = test_support::read_text(fs::path("/proc") / entry->d_name / "cmdline");
    if (cmdline.find(marker) != std::string::npos) ++found;
  }
  return found;
}

// One archive entry: its name (UTF-8), its content, how it is compressed
// (none: the archive's default) and a Unix mode for its external attributes.
struct ZipEntry {
  std::string name;
  std::string content;
  std::optional<int> method;  // 0 stored, 8 deflate, 12 bzip2
  std::optional<std::uint32_t> unix_mode;
};

inline std::string hex_of(std::string_view bytes) {
  return base::hex_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A ZIP written by Python's zipfile, the entries in the order given, stored
// or (with `deflate`) deflated unless an entry says otherwise, with `comment`
// as the archive comment.
inline void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries, bool deflate = false,
                      std::string_view comment = {}) {
  payload::Json list = payload::Json::array();
  for (const auto& entry : entries) {
    list.push_back({{"name", hex_of(entry.name)},
                    {"data", hex_of(entry.content)},
                    {"method", entry.method.value_or(deflate ? 8 : 0)},
                    {"mode", entry.unix_mode ? payload::Json(*entry.unix_mode) : payload::Json()}});
  }
  static constexpr const char* kScript = R"(
import json, sys, zipfile
path, comment = sys.argv[1], bytes.fromhex(sys.argv[2])
with zipfile.ZipFile(path, "w") as archive:
    for entry in json.load(sys.stdin):
        name = bytes.fromhex(entry["name"]).decode("utf-8")
        info = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))
        info.compress_type = entry["method"]
        if entry["mode"] is not None:
            info.external_attr = entry["mode"] << 16
        elif name.endswith("/"):
            info.external_attr = 0o40755 << 16 | 0x10
        archive.writestr(info, bytes.fromhex(entry["data"]))
    archive.comment = comment
)";
  run_program("/usr/bin/python3", {"-c", kScript, path.string(), hex_of(comment)}, path.parent_path(), list.dump());
}

// A flat presentation of `slides` slides with one line of text each.
inline std::string flat_presentation(int slides) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
      R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
      R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
      R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
      R"( office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">)"
      R"(<office:body><office:presentation>)";
  for (int i = 1; i <= slides; ++i) {
    xml += R"(<draw:page draw:name="s)" + std::to_string(i) +
           R"("><draw:frame svg:x="2cm" svg:y="2cm" svg:width="12cm" svg:height="3cm"><draw:text-box><text:p>Slide )" +
           std::to_string(i) + "</text:p></draw:text-box></draw:frame></draw:page>";
  }
  return xml + "</office:presentation></office:body></office:document>";
}

// `input` converted by LibreOffice into `out_dir` as `format` ("pptx", "pdf");
// the new file's path.
inline fs::path soffice_convert(const fs::path& input, std::string_view format, const fs::path& out_dir,
                                const fs::path& home) {
  fs::create_directories(out_dir);
  fs::create_directories(home);
  run_program("soffice", {"--headless", "--convert-to", std::string(format), "--outdir", out_dir.string(), input.string()},
              home);
  fs::path made = out_dir / input.filename();
  made.replace_extension(std::string(".") + std::string(format));
  if (!fs::exists(made)) throw std::runtime_error("LibreOffice wrote no " + made.string());
  return made;
}

}  // namespace office_test
