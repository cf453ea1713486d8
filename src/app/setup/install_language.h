#pragma once
// The tray's language, from "install_lang.txt" beside the executable: a
// Windows language identifier, 2052 meaning Chinese (Simplified).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace os {
class Env;
}

namespace app::setup {

inline constexpr char kInstallLanguageFile[] = "install_lang.txt";

// "zh" for 2052 (white space around it ignored, a leading "+" and leading
// zeros allowed), "en" for any other text.
std::string install_language_from_text(std::string_view text);

// "zh" when the file (or the executable's folder) cannot be read or is not
// valid UTF-8 text; never fails.
std::string read_install_language(const std::optional<std::filesystem::path>& executable_dir);
std::string read_install_language(const os::Env& env);

}  // namespace app::setup
