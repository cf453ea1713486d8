#pragma once
// The names the image tools take from a path text: the last component, its
// stem and extension, as messages and output names show them.
#include <optional>
#include <string>
#include <string_view>

namespace native_runtime::image {

// The last component of a path text (trailing "/" and "." parts skipped);
// none for a root, an empty text or a path ending in "..".
std::optional<std::string_view> last_path_component(std::string_view path);

// The name messages give a file: its last component when that is valid
// UTF-8, otherwise "input image".
std::string input_display_name(std::string_view path);

// The last component as text (invalid bytes replaced), or "unknown".
std::string batch_file_name(std::string_view path);
// That name without its last extension (invalid bytes replaced), or "output".
std::string batch_file_stem(std::string_view path);

// Every name a batch takes from one input's path text, split once: the
// batch file name and stem, the display name of messages and the lower-cased
// extension, each as the single routines above give it.
struct InputNames {
  std::string file_name;
  std::string stem;
  std::string display_name;
  std::optional<std::string> extension;
};
InputNames input_names(std::string_view path);

// The same bytes as text when they are valid UTF-8, otherwise none.
std::optional<std::string_view> utf8_str_or_none(std::string_view bytes);

// The lower-cased extension without its dot; none when there is none (a
// name such as ".png" has none) or it is not valid UTF-8.
std::optional<std::string> lower_case_extension(std::string_view path);

}  // namespace native_runtime::image
