/*
 * Names outputs, from the hidden temporary file to the numbered final one. A caller obtains a
 * staged file from one of the two temp functions, fills it, and hands it to
 * publish_numbered_output, which checks the base name again before trying candidate names. The
 * only state shared between calls is a pair of atomic counters, which keep temporary names in one
 * process apart.
 */
#include "native_runtime/image/outputs/numbered_output.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "base/log.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/image/outputs/output_files.h"
#include "os/env.h"

namespace native_runtime::image {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "native_runtime::image::numbered_output";

std::atomic<std::uint64_t> stitch_counter{0};
std::atomic<std::uint64_t> pdf_image_counter{0};

// Process id, time and counter together make the name distinct: the id separates running
// processes, and the atomic increment separates simultaneous calls that read the same clock value.
os::StagedFile temp_output(os::Env& env, const OutputFolder& folder, std::string_view prefix,
                           std::atomic<std::uint64_t>& counter) {
  // The clock's resolution is taken as 100 ns, the finest every system gives.
  const std::uint64_t nanos = env.unix_time_nanos() / 100 * 100;
  const std::uint64_t number = counter.fetch_add(1);
  std::string name(prefix);
  name += std::to_string(::getpid()) + "-" + std::to_string(nanos) + "-" + std::to_string(number) + ".tmp";
  return os::StagedFile(folder.folder, std::move(name));
}

bool is_forbidden_char(char32_t c) { return std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos; }

// Windows reserves these names in either letter case. Only the digits 1 to 9 count, so "com1" is
// refused while "COM0" and "COM10" pass.
bool is_device_name(std::string_view stem) {
  const std::string upper = [&] {
    std::string out(stem);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }();
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

os::StagedFile stitch_temp_output(os::Env& env, const OutputFolder& folder) {
  return temp_output(env, folder, ".plovarix-stitch-", stitch_counter);
}

os::StagedFile pdf_image_temp_output(os::Env& env, const OutputFolder& folder) {
  return temp_output(env, folder, ".plovarix-pdf-image-", pdf_image_counter);
}

base::Result<std::string> validate_output_base_name(std::optional<std::string_view> name) {
  // An absent name takes the default, but a name given as empty or blank is refused below.
  const std::string_view trimmed = base::trim_unicode(name.value_or(kDefaultStitchName));
  const auto refuse = [] { return base::fail(std::string(kStitchInvalidOutputName)); };
  // Validity is settled before the loop, which decodes code points and relies on well-formed
  // UTF-8.
  if (trimmed.empty() || trimmed == "." || trimmed == ".." || !base::is_valid_utf8(trimmed) ||
      base::holds_unsafe_name_character(trimmed)) {
    return refuse();
  }
  std::size_t chars = 0;
  char32_t last = 0;
  for (std::size_t i = 0; i < trimmed.size();) {
    last = base::next_code_point(trimmed, i);
    // The limit counts code points, not bytes: 96 three-byte characters pass at 288 bytes, and a
    // 97th character is refused.
    if (++chars > kMaxOutputBaseNameChars || is_forbidden_char(last)) return refuse();
  }
  if (last == U' ' || last == U'.') return refuse();
  // Looks at the part before the first dot, so "con.backup" is refused and "console" passes.
  // Without a dot, the whole name is compared.
  if (is_device_name(trimmed.substr(0, trimmed.find('.')))) return refuse();
  return std::string(trimmed);
}

base::Result<std::string> publish_numbered_output(os::Env& env, const OutputFolder& folder, os::StagedFile& staged,
                                                  std::optional<std::string_view> base_name,
                                                  std::string_view extension) {
  auto name = validate_output_base_name(base_name);
  if (!name) return std::unexpected(name.error());
  // Number 0 stands for the plain name: "photo" with ".png" is offered as photo.png, then
  // photo_1.png, up to photo_9999.png.
  auto published = staged.publish_numbered(
      [&](unsigned n) { return *name + (n == 0 ? std::string() : "_" + std::to_string(n)) + std::string(extension); },
      kMaxOutputNumber);
  if (!published) {
    // The temporary file's own size serves as the space needed in the error detail, or 0 when it
    // cannot be read.
    auto size = staged.folder().file_info(staged.name(), os::Follow::No);
    // The code must stay at the front, because write_edited_image recognises and strips it there.
    return base::fail(std::string(kStitchOutputPath) +
                      staged_write_fault(staged, published.error().code, size ? size->size : 0));
  }
  // The output is already there under its final name; failing now would
  // only make the user run the job again. The drop tries once more.
  if (staged.leftover()) base::log::warn(kLogTarget, "Unable to remove temporary output after publishing");
  return os::answer_path(env, *folder.folder, folder.path.native(), *published);
}

}  // namespace native_runtime::image
