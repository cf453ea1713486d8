#pragma once
// A temporary home for each test (its Env: PATH holds only an empty folder),
// the ffmpeg services over it, ffmpeg stand-ins written as shell scripts, and
// gzip fixtures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "fixtures/download_server/download_server.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/dependencies/ffmpeg_runtime.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace deps_test {

using download_test::read_file;
using download_test::write_file;

// True once the process has ended (gone, or a zombie nobody reaped yet).
inline bool process_gone(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// Whether a process ends (as process_gone) within 2 s.
inline bool process_ends(int pid) {
  return test_support::eventually([&] { return process_gone(pid); }, std::chrono::seconds(2));
}

// The home, the download settings and the ffmpeg services of one test; the
// fixed system rows of the locator are empty, so nothing of this machine is
// found. The services are made again by remake() after a change of options.
class HomeTest : public ::testing::Test {
 protected:
  HomeTest() {
    std::filesystem::create_directories(home() / "empty-bin");
    env_.set_variable("PATH", (home() / "empty-bin").string());
    env_.set_variable("PLOVARIX_FFMPEG_PATH", std::nullopt);
    // Loopback servers are reached directly, whatever proxy the machine names.
    downloads_.proxy = "";
    ffmpeg_options_.system_candidates = [this] { return ffmpeg_rows_; };
    remake_ffmpeg();
  }

  void remake_ffmpeg() {
    ffmpeg_runtime_.reset();
    ffmpeg_.emplace(env_, ffmpeg_options_);
    ffmpeg_runtime_.emplace(env_, *ffmpeg_, downloads_);
  }
  // The locator asks for these at each search; none: the built-in rows.
  void set_ffmpeg_system_rows(std::optional<std::vector<native_runtime::dependencies::Candidate>> rows) {
    ffmpeg_rows_ = std::move(rows);
  }
  void set_artifact(platform::dependency_download::ArtifactKind kind,
                    platform::dependency_download::DependencyArtifact artifact) {
    (kind == platform::dependency_download::ArtifactKind::Ffmpeg ? downloads_.ffmpeg : downloads_.libreoffice) =
        std::move(artifact);
  }
  void reset_artifacts() {
    downloads_.ffmpeg = platform::dependency_download::default_dependency_artifact(
        platform::dependency_download::ArtifactKind::Ffmpeg);
    downloads_.libreoffice = platform::dependency_download::default_dependency_artifact(
        platform::dependency_download::ArtifactKind::LibreOffice);
  }
  void set_server(platform::dependency_download::DownloadServerSettings server) { downloads_.server = std::move(server); }
  native_runtime::dependencies::FfmpegLocator& ffmpeg() { return *ffmpeg_; }
  native_runtime::dependencies::FfmpegRuntime& ffmpeg_runtime() { return *ffmpeg_runtime_; }

  const std::filesystem::path& home() const { return home_.root(); }
  std::filesystem::path managed_dir() const { return home() / "data" / "PlovArix" / "ffmpeg"; }

  test_support::TempHome home_{"deps-test"};
  os::SystemEnv& env_ = home_.env();
  // Read by the runtimes on every download; a test changes it in place.
  platform::dependency_download::DownloadSettings downloads_;
  std::optional<std::vector<native_runtime::dependencies::Candidate>> ffmpeg_rows_ =
      std::vector<native_runtime::dependencies::Candidate>{};
  native_runtime::dependencies::FfmpegLocatorOptions ffmpeg_options_;
  std::optional<native_runtime::dependencies::FfmpegLocator> ffmpeg_;
  std::optional<native_runtime::dependencies::FfmpegRuntime> ffmpeg_runtime_;
};

inline void write_executable(const std::filesystem::path& path, const std::string& text) {
  write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

// A shell script; with `pad_to`, comment lines after its end make it exactly that size.
inline std::string script(const std::string& body, std::size_t pad_to = 0) {
  std::string text = "#!/bin/sh\n" + body + "\nexit 0\n";
  while (text.size() < pad_to) {
    const std::size_t line = std::min<std::size_t>(1024, pad_to - text.size());
    text += line == 1 ? std::string("\n") : "#" + std::string(line - 2, 'p') + "\n";
  }
  return text;
}

// An ffmpeg stand-in of at least 1 MiB printing `version`.
inline std::string ffmpeg_stub(const std::string& version = "ffmpeg version 6.1-stub Copyright (c) the stub",
                               std::size_t size = 1100000) {
  return script("if [ \"$1\" = -version ]; then echo '" + version + "'; exit 0; fi\nexit 1", size);
}

// One-shot deflate; window_bits picks the framing (negative: raw, 16+: gzip).
inline std::string deflate_bytes(const std::string& data, int level, int window_bits) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, data.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline std::string gzip(const std::string& data) { return deflate_bytes(data, Z_BEST_SPEED, 16 + MAX_WBITS); }

// gzip of `count` zero bytes, made without holding them in memory.
inline std::string gzip_zeros(std::uint64_t count) {
  z_stream s{};
  deflateInit2(&s, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  while (true) {
    const std::uint64_t take = std::min<std::uint64_t>(count, zeros.size());
    count -= take;
    s.next_in = reinterpret_cast<Bytef*>(zeros.data());
    s.avail_in = static_cast<uInt>(take);
    const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      s.next_out = reinterpret_cast<Bytef*>(buffer);
      s.avail_out = sizeof buffer;
      rc = deflate(&s, flush);
      out.append(buffer, sizeof buffer - s.avail_out);
    } while (s.avail_out == 0);
    if (flush == Z_FINISH && rc == Z_STREAM_END) break;
  }
  deflateEnd(&s);
  return out;
}

}  // namespace deps_test
