/*
 * Reads the installer's language and folder choices from two small files beside the executable.
 * Both readers first resolve the executable's folder, then load a file as checked UTF-8 text and
 * interpret it. They treat absence differently: a missing language file is an error, while a
 * missing configuration file gives defaults. No state is kept, so each call reads the disk again.
 */
#include "native_runtime/dependencies/install_config.h"

#include <limits>

#include "base/strings.h"
#include "base/utf8.h"
#include "os/env.h"
#include "payload/json.h"
#include "payload/path_rules.h"
#include "payload/read.h"

namespace native_runtime::dependencies {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

base::Result<fs::path> executable_folder(const os::Env& env) {
  auto executable = env.executable_path();
  if (!executable) return base::fail(executable.error().text());
  if (!executable->has_parent_path()) return base::fail("Cannot find exe directory");
  return executable->parent_path();
}

// The whole file as UTF-8 text; the error is the system text or kNotUtf8.
base::Result<std::string> read_text(os::Env& env, const fs::path& path) {
  auto bytes = env.read_file(path, os::Env::kUnlimited, os::Follow::Yes);
  if (!bytes) return base::fail(bytes.error().text());
  if (!base::is_valid_utf8(*bytes)) return base::fail(std::string(kNotUtf8));
  return std::move(*bytes);
}

// A key that is missing or holds another type gives the fallback, so {"language": 5} reads as "zh"
// rather than failing.
std::string string_or(const payload::Json& root, const char* key, std::string fallback) {
  const auto found = root.find(key);
  if (found == root.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

}  // namespace

base::Result<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.empty()) return base::fail("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    // A sign alone, or a minus on an unsigned number, is not a digit.
    if (digits.size() == 1 || digits.front() == '-') return base::fail("invalid digit found in string");
    digits.remove_prefix(1);
  }
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return base::fail("invalid digit found in string");
    const std::uint32_t digit = static_cast<std::uint32_t>(c - '0');
    // Tests before multiplying, so `value` cannot wrap. With value 429496729, digit 5 passes and
    // gives 4294967295, the maximum; digit 6 lowers the limit to 429496728 and is refused.
    if (value > (std::numeric_limits<std::uint32_t>::max() - digit) / 10) {
      return base::fail("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

base::Result<std::string> get_install_lang(os::Env& env) {
  auto folder = executable_folder(env);
  if (!folder) return base::fail(folder.error());
  auto text = read_text(env, *folder / std::string(kInstallLangFileName));
  if (!text) return base::fail(text.error());
  // Trimming lets a file that ends in a line break parse: "2052\r\n" becomes 2052 and gives "zh".
  // Any other valid number gives "en", and a blank file fails as an empty string.
  auto number = parse_decimal_u32(base::trim_unicode(*text));
  if (!number) return base::fail(number.error());
  return std::string(*number == 2052 ? "zh" : "en");
}

base::Result<InstallConfig> get_install_config(os::Env& env) {
  auto folder = executable_folder(env);
  if (!folder) return base::fail(folder.error());
  const fs::path file = *folder / std::string(kInstallConfigName);
  if (!env.file_info(file, os::Follow::Yes)) {
    InstallConfig defaults{"zh", ""};
    // Without a Documents folder the path stays empty and the call still succeeds.
    if (auto documents = env.documents_dir()) {
      defaults.install_path = payload::display_path_string(*documents / "PlovArix");
    }
    return defaults;
  }
  auto text = read_text(env, file);
  if (!text) return base::fail("Cannot read install_config.json: " + text.error());
  auto root = payload::parse_json(*text);
  if (!root) return base::fail("Cannot parse install_config.json: " + root.error());
  // Valid JSON that is not an object, such as a list, gives "zh" and an empty path; the Documents
  // default applies only when the file is not found.
  if (!root->is_object()) return InstallConfig{"zh", ""};
  // The file spells the key "installPath", while the record sent onwards names the field
  // "install_path"; the two are independent.
  return InstallConfig{string_or(*root, "language", "zh"), string_or(*root, "installPath", "")};
}

}  // namespace native_runtime::dependencies
