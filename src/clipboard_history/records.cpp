/*
 * Holds the rules for a storable item and the small derivations from its content. Functions that
 * depend on the kind go through std::visit with one lambda for each alternative.
 * validate_clipboard_content picks the check for the kind held and turns a false result into a
 * single error, without telling which limit was broken.
 */
#include "clipboard_history/records.h"

#include "base/utf8.h"
#include "clipboard_history/errors.h"

namespace clipboard_history {
namespace {

// Merges several lambdas into one visitor. std::visit needs a match for every alternative, so a
// kind added to Content does not compile until each visit here handles it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The cheap size test runs before the scans. NUL is looked for separately because it is valid
// UTF-8.
bool is_storable_text(std::string_view text, std::size_t max_bytes) {
  return !text.empty() && text.size() <= max_bytes && text.find('\0') == std::string_view::npos &&
         base::is_valid_utf8(text);
}

bool valid_text(const Text& text) { return is_storable_text(text.text, kMaxTextBytes); }

bool valid_image(const Image& image) {
  if (image.png.empty() || image.png.size() > kMaxPngBytes) return false;
  if (image.width == 0 || image.height == 0) return false;
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and pass. 8000 x 4000
  // meets the limit exactly and is allowed.
  return static_cast<std::uint64_t>(image.width) * image.height <= kMaxImagePixels;
}

bool valid_files(const Files& files) {
  if (files.paths.empty() || files.paths.size() > kMaxPaths) return false;
  std::size_t total = 0;
  for (const std::string& path : files.paths) {
    // is_storable_text refuses an empty path first, so front() is not reached on one.
    if (!is_storable_text(path, kMaxPathBytes) || path.front() != '/') return false;
    // Counts path bytes without separators. 64 paths of the greatest length, 32768 bytes, reach
    // the total limit exactly; one more byte fails.
    total += path.size();
    if (total > kMaxPathListBytes) return false;
  }
  return true;
}

}  // namespace

// The views refer to string literals, so they stay valid after the content is gone.
std::string_view content_kind(const Content& content) {
  return std::visit(Overloaded{[](const Text&) { return std::string_view("text"); },
                               [](const Image&) { return std::string_view("image"); },
                               [](const Files&) { return std::string_view("files"); }},
                    content);
}

base::Status validate_clipboard_content(const Content& content) {
  const bool valid = std::visit(Overloaded{[](const Text& text) { return valid_text(text); },
                                           [](const Image& image) { return valid_image(image); },
                                           [](const Files& files) { return valid_files(files); }},
                                content);
  if (!valid) return base::fail(std::string(kTooLarge));
  return base::ok();
}

std::string clipboard_content_search_text(const Content& content) {
  return std::visit(Overloaded{[](const Text& text) { return text.text; },
                               [](const Image&) { return std::string(); },
                               [](const Files& files) {
                                 std::string joined;
                                 for (std::size_t i = 0; i < files.paths.size(); ++i) {
                                   if (i) joined += '\n';
                                   joined += files.paths[i];
                                 }
                                 return joined;
                               }},
                    content);
}

// The result points into the caller's string and must not outlive it. "/usr/bin/" loses its last
// slash, then the part after the slash at index 4 gives "bin"; "/" is stripped to nothing.
std::string_view last_path_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace clipboard_history
