#pragma once
// Fixtures, a scratch folder and the outside tools (ImageMagick, dwebp) that
// check what the codecs read and write.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "os/process.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace codec_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline fs::path fixture_path(std::string_view name) {
  return fs::path(PLOVARIX_SOURCE_DIR) / "tests" / "image_codec" / "fixtures" / name;
}

inline Bytes read_bytes(const fs::path& path) {
  const std::string text = test_support::read_text(path);
  return Bytes(text.begin(), text.end());
}

inline Bytes fixture(std::string_view name) {
  Bytes bytes = read_bytes(fixture_path(name));
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
  return bytes;
}

class ScratchDir : public test_support::TempDir {
 public:
  ScratchDir() : test_support::TempDir("codec") {}

  fs::path write(const std::string& name, const Bytes& bytes) const {
    const fs::path file = path() / name;
    test_support::write_text(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return file;
  }
};

// The program's standard output; a failed run fails the test.
inline std::string run_tool(const std::string& program, std::vector<std::string> args, std::string_view input = {}) {
  os::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto ran = os::run_with_deadline(options, std::chrono::seconds(30), input);
  if (!ran) {
    ADD_FAILURE() << program << ": " << ran.error();
    return {};
  }
  const bool ok = ran->status && ran->status->code == 0;
  EXPECT_TRUE(ok) << program << " failed: " << ran->stderr_bytes;
  return ran->stdout_bytes;
}

// ImageMagick's decode as raw samples ("rgb", "rgba", "gray", "graya"); 16-bit
// samples in host (little-endian) order.
inline Bytes magick_pixels(const fs::path& file, const std::string& layout, int depth = 8) {
  const std::string out =
      run_tool("convert", {file.string(), "-depth", std::to_string(depth), "-endian", "LSB", layout + ":-"});
  return Bytes(out.begin(), out.end());
}

inline std::string identify(const fs::path& file, const std::string& format) {
  return run_tool("identify", {"-format", format, file.string()});
}

}  // namespace codec_test
