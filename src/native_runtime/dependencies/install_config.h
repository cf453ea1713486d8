#pragma once
// What the installer left beside the executable: "install_lang.txt" (a
// Windows language identifier; 2052 means Chinese) and "install_config.json"
// (the chosen language and installation folder). Bodies of `get_install_lang`
// and `get_install_config`; both only read.
//
// Both files are read from the executable's own folder only: a folder above
// it may belong to anyone who can write there.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::dependencies {

inline constexpr std::string_view kInstallLangFileName = "install_lang.txt";
inline constexpr std::string_view kInstallConfigName = "install_config.json";

struct InstallConfig {
  std::string language;
  std::string install_path;
};

// "zh" or "en". The executable, its folder's files and the Documents folder
// come from the Env.
base::Result<std::string> get_install_lang(os::Env& env);
base::Result<InstallConfig> get_install_config(os::Env& env);

// Decimal u32 with an optional leading "+": "cannot parse integer from empty
// string", "invalid digit found in string", "number too large to fit in target type".
base::Result<std::uint32_t> parse_decimal_u32(std::string_view text);

}  // namespace native_runtime::dependencies

template <>
struct payload::RecordTraits<native_runtime::dependencies::InstallConfig> {
  using T = native_runtime::dependencies::InstallConfig;
  static constexpr std::string_view name = "InstallConfig";
  static constexpr auto fields =
      std::tuple{payload::field("language", &T::language), payload::field("install_path", &T::install_path)};
};
