/*
 * Translates between the byte formats of the clipboard and plain paths and text. Both file list
 * readers share one line parser, which turns URIs into local paths and enforces the path limits;
 * the writers build the matching formats from paths. Text is cut at its first zero byte and
 * brought to UTF-8. GLib does the URI decoding and escaping, and the strings it allocates are
 * freed here.
 */
#include "clipboard_history/clipboard_targets.h"

#include <glib.h>

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/records.h"

namespace clipboard_history {
namespace {

// A URI naming a file of this machine; none for another scheme or host.
// "clipboard:read-failed" for a file: URI GLib cannot decode.
base::Result<std::optional<std::string>> local_path_of(std::string_view uri) {
  // An empty optional is a success: the caller passes over such a URI instead of failing the list.
  if (!base::starts_with_ascii_ci(uri, "file:")) return std::optional<std::string>();
  const std::string text(uri);
  gchar* host = nullptr;
  GError* error = nullptr;
  gchar* path = g_filename_from_uri(text.c_str(), &host, &error);
  if (!path) {
    // GLib may have set the host before it refused the path.
    g_free(host);
    g_clear_error(&error);
    return fail(kReadFailed);
  }
  const bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0 ||
                     g_ascii_strcasecmp(host, g_get_host_name()) == 0;
  std::optional<std::string> out;
  if (local) out = base::utf8_lossy(path);
  g_free(path);
  g_free(host);
  return out;
}

// The paths of URIs, one a line; the first `skip` lines are not URIs.
base::Result<std::vector<std::string>> read_uri_lines(std::string_view text, std::size_t skip) {
  std::vector<std::string> paths;
  std::size_t total = 0;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a line break `end` is npos, and substr then takes the rest, so a last line without
    // one is still read.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The counter moves on for every line, blank ones included, because the increment is evaluated
    // first. Lines starting with # are comments in a URI list.
    if (line_number++ < skip || line.empty() || line.front() == '#') continue;
    auto path = local_path_of(line);
    if (!path) return std::unexpected(path.error());
    if (!*path) continue;
    // One path outside the limits fails the whole list; it is never cut short. The count is tested
    // before adding, so exactly kMaxPaths paths are accepted.
    if ((*path)->empty() || (*path)->size() > kMaxPathBytes || paths.size() == kMaxPaths) return fail(kTooLarge);
    total += (*path)->size();
    if (total > kMaxPathListBytes) return fail(kTooLarge);
    paths.push_back(std::move(**path));
  }
  // A list with only blank lines, comments or foreign URIs fails too, so a successful result holds
  // at least one path.
  if (paths.empty()) return fail(kTooLarge);
  return paths;
}

}  // namespace

base::Result<std::vector<std::string>> read_uri_list(std::string_view text) { return read_uri_lines(text, 0); }

base::Result<std::vector<std::string>> read_gnome_copied_files(std::string_view text) {
  // Without a line break the whole text is the action; a lone "copy" passes here and then fails
  // for having no paths. Copy and cut give the same result.
  const std::string_view action = text.substr(0, text.find('\n'));
  if (action != "copy" && action != "cut") return fail(kReadFailed);
  return read_uri_lines(text, 1);
}

std::string file_uri(std::string_view path) {
  // GLib escapes every byte outside the URI's unreserved set, so any byte
  // string, UTF-8 or not, comes back from the URI unchanged.
  gchar* escaped = g_uri_escape_string(std::string(path).c_str(), "/", FALSE);
  std::string uri = "file://";
  uri += escaped;
  g_free(escaped);
  return uri;
}

std::string uri_list_text(std::span<const std::string> paths) {
  std::string text;
  // Each line ends in CR LF, the last one included.
  for (const auto& path : paths) text += file_uri(path) + "\r\n";
  return text;
}

std::string gnome_copied_files_text(std::span<const std::string> paths) {
  std::string text = "copy";
  // The break goes before each URI, so the text has none at its end.
  for (const auto& path : paths) text += "\n" + file_uri(path);
  return text;
}

std::string path_list_text(std::span<const std::string> paths) {
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) text += "\r\n";
    text += paths[i];
  }
  return text;
}

std::string clipboard_text_of(std::string_view target, std::span<const std::uint8_t> bytes) {
  // Text may arrive with a terminating zero; whatever follows the first one is dropped.
  const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<std::size_t>(zero - bytes.begin()));
  if (target != kTargetLatin1String) return base::utf8_lossy(raw);
  std::string text;
  // Latin-1 bytes equal their code points: 0xE9 becomes U+00E9, stored as C3 A9. The cast keeps
  // bytes from 0x80 up from turning negative.
  for (const char c : raw) base::append_utf8(text, static_cast<unsigned char>(c));
  return text;
}

bool ascii_case_equal(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  // Only ASCII letters are folded; other bytes have to match exactly.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

}  // namespace clipboard_history
