// What the translation install reads from outside: a downloaded model file,
// decoded by the streaming unpack, and the two texts of an installation that
// the installed test compares (config/records.json and "ready"). The first
// byte picks which; for a model file the next two give the size it is
// expected to decode to.
//
// Unpack: the temporary file never grows beyond the size + 1 bytes; the
// target is replaced only by a success; the same stream given its own
// decoded digest unpacks into exactly those bytes, or is refused again
// having written them once more. Installed test: true
// exactly when records.json is the manifest with LF or CR LF line ends (the
// last one may be missing) and "ready" is the bare executable digest.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/local_translation/install/catalogue.h"
#include "os/digest.h"
#include "os/system_env.h"
#include "platform/dependency_download/translation_package.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace install = native_runtime::local_translation::install;
namespace fs = std::filesystem;

namespace {

struct Scratch {
  test_support::TempDir dir{"fuzz-translation"};
  os::SystemEnv env;
  std::shared_ptr<const install::TranslationPackage> package =
      install::make_translation_package(platform::dependency_download::default_translation_package_rows());
  fs::path engine = dir.path() / "engine";

  // An installation of files of the right sizes (holes, not bytes).
  Scratch() {
    auto sized = [](const fs::path& path, std::uint64_t size) {
      fs::create_directories(path.parent_path());
      test_support::write_text(path, "");
      fs::resize_file(path, size);
    };
    sized(engine / install::kServerExecutable, install::kServerExecutableBytes);
    for (const auto& record : install::pinned_catalogue(*package).data) {
      sized(install::model_file_path(engine, record), record.decompressed_size);
    }
    fs::create_directories(engine / "config");
  }
};

Scratch& scratch() {
  static Scratch made;
  return made;
}

std::string without_cr_before_lf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

bool is_unpack_error(const std::string& error) {
  return error == install::kChecksumError || error == install::kStorageError || error.starts_with("Cannot ");
}

void unpack(std::string_view input) {
  if (input.size() < 2) return;
  Scratch& s = scratch();
  const std::uint64_t size = static_cast<std::uint8_t>(input[0]) | (static_cast<std::uint64_t>(static_cast<std::uint8_t>(input[1])) << 8);
  const fs::path source = s.dir.path() / "model.bin.zst";
  const fs::path target = s.dir.path() / "model.bin";
  const fs::path temporary = s.dir.path() / "model.unpacked";
  test_support::write_text(source, input.substr(2));
  test_support::write_text(target, "old");
  fs::remove(temporary);

  auto first = install::unpack_model_file(s.env, source, target, std::string(64, '0'), size);
  FUZZ_CHECK(!first && is_unpack_error(first.error()));
  FUZZ_CHECK(test_support::read_text(target) == "old");
  FUZZ_CHECK(!fs::exists(temporary) || fs::file_size(temporary) <= size + 1);
  if (!fs::exists(temporary) || fs::file_size(temporary) != size) return;

  // Decoded to exactly the size: given its own digest, the stream is
  // accepted with those bytes, or refused again (a fault after them) with
  // the same bytes written and the target left alone.
  const std::string decoded = test_support::read_text(temporary);
  const std::string digest = *os::sha256_hex(decoded);
  auto second = install::unpack_model_file(s.env, source, target, digest, size);
  if (second) {
    FUZZ_CHECK(test_support::read_text(target) == decoded);
    FUZZ_CHECK(!fs::exists(temporary));
  } else {
    FUZZ_CHECK(is_unpack_error(second.error()));
    FUZZ_CHECK(test_support::read_text(target) == "old");
    FUZZ_CHECK(test_support::read_text(temporary) == decoded);
  }
}

void installed_texts(std::string_view input, bool manifest) {
  Scratch& s = scratch();
  const std::string& text = s.package->manifest;
  test_support::write_text(s.engine / "config/records.json", manifest ? input : std::string_view(text));
  test_support::write_text(s.engine / install::kReadyFile, manifest ? std::string_view(s.package->executable_sha256) : input);
  const bool installed = install::is_translation_installed(s.env, *s.package, s.engine);
  bool expected;
  if (manifest) {
    const std::string plain = without_cr_before_lf(input);
    expected = plain == text || plain == text.substr(0, text.size() - 1);
  } else {
    expected = input == s.package->executable_sha256;
  }
  FUZZ_CHECK(installed == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  if (input.empty()) return 0;
  switch (static_cast<std::uint8_t>(input[0]) % 3) {
    case 0:
      unpack(input.substr(1));
      break;
    case 1:
      installed_texts(input.substr(1), true);
      break;
    default:
      installed_texts(input.substr(1), false);
      break;
  }
  return 0;
}
