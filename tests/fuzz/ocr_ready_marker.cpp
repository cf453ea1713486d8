// The completion marker of an installed text-recognition package ("ready"),
// read on every status and recognition: the package counts as complete
// exactly when the marker holds the manifest's lines, with LF or CR LF line
// ends (so 1011 or 1046 bytes), whatever else the bytes are.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/local_ocr/package/manifest.h"
#include "native_runtime/local_ocr/package/model_files.h"
#include "support/fake_env.h"

namespace package = native_runtime::local_ocr::package;

namespace {

const std::filesystem::path kFolder = "/home/user/.local/share/PlovArix/local-ocr/onnx-20261106-r1";

test_support::FakeEnv& installed() {
  static test_support::FakeEnv env;
  static const bool made = [] {
    for (const auto& file : package::ocr_manifest().files) env.write(kFolder / file.name, std::string(file.bytes, 'x'));
    return true;
  }();
  (void)made;
  return env;
}

std::string without_cr_before_lf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  test_support::FakeEnv& env = installed();
  env.write(kFolder / "ready", text);
  const bool complete = package::is_ocr_install_complete(env, kFolder);
  const std::size_t manifest = package::kOcrManifestText.size();
  const bool expected = (size == manifest || size == manifest + 35) &&
                        without_cr_before_lf(text) == package::kOcrManifestText;
  FUZZ_CHECK(complete == expected);
  return 0;
}
