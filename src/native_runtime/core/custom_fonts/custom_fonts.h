#pragma once
// The four interface fonts the user may replace: at most one file per slot in
// "custom-fonts" of the product data folder, named slot + "." + extension,
// each checked by size, extension and signature. Nothing is cached: every
// listing reads the folder again.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::core::custom_fonts {

inline constexpr std::string_view kCustomFontsFolderName = "custom-fonts";
inline constexpr std::array<std::string_view, 4> kFontSlots{"cn-medium", "cn-bold", "en-regular", "en-bold"};
inline constexpr std::array<std::string_view, 4> kFontExtensions{"ttf", "otf", "woff", "woff2"};
inline constexpr std::uint64_t kMaxFontBytes = 41'943'040;  // 40 MiB

struct CustomFontEntry {
  std::string slot;
  std::string path;       // canonical, as text
  std::string file_name;  // its last component
};

// Trimmed (Unicode white space), ASCII-lower-cased, one of the four slots;
// otherwise "Unknown custom font slot".
base::Result<std::string> normalize_font_slot(std::string_view slot);

// The ASCII-lower-cased text after the last dot of the file name ("" when it
// ends with a dot); a name whose only dot comes first has none. "Font file
// must use a supported extension" (none, or not UTF-8) or "Font file must be
// TTF, OTF, WOFF, or WOFF2".
base::Result<std::string> font_file_extension(const std::filesystem::path& path);

// 00 01 00 00 or "true" for ttf, "OTTO" for otf, "wOFF" for woff, "wOF2" for woff2.
bool font_signature_matches(std::string_view extension, std::string_view first_four_bytes);

// Bodies of the commands; the folder comes from the caller's Env.
base::Result<std::vector<CustomFontEntry>> list_custom_fonts(os::Env& env);
base::Result<CustomFontEntry> import_custom_font(os::Env& env, const std::string& slot, const std::string& source_path);
base::Status reset_custom_font(os::Env& env, const std::string& slot);

}  // namespace native_runtime::core::custom_fonts

template <>
struct payload::RecordTraits<native_runtime::core::custom_fonts::CustomFontEntry> {
  using Entry = native_runtime::core::custom_fonts::CustomFontEntry;
  static constexpr std::string_view name = "CustomFontEntry";
  static constexpr auto fields = std::tuple{payload::field("slot", &Entry::slot), payload::field("path", &Entry::path),
                                            payload::field("file_name", &Entry::file_name)};
};
