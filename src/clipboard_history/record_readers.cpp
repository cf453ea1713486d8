/*
 * Parses stored JSON texts back into records. Most types go straight through read_text, which
 * hands the text to payload::from_text and reduces an error to nullopt. Content takes a detour: it
 * is first parsed into the private ContentFields variant, whose alternative is chosen by the
 * "kind" tag, and read_content_text then moves the parts into the public Text, Image or Files.
 */
#include "clipboard_history/record_readers.h"

#include <tuple>
#include <variant>

#include "clipboard_history/record_json.h"
#include "clipboard_history/settings_json.h"
#include "payload/base64.h"
#include "payload/read.h"

namespace clipboard_history {
namespace {

// The "png" field: standard base64 with its padding.
struct Base64Bytes {
  std::vector<std::uint8_t> bytes;
};

struct TextFields {
  std::string text;
  bool rich = false;
};
// Mirrors Image, except that the PNG has a type of its own. That type selects the base64 Reader
// below, while Image can keep plain bytes.
struct ImageFields {
  Base64Bytes png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct FilesFields {
  std::vector<std::string> paths;
};
using ContentFields = std::variant<TextFields, ImageFields, FilesFields>;

}  // namespace
}  // namespace clipboard_history

// The specializations must stand outside clipboard_history, hence the closed and reopened
// namespace. Types from the unnamed namespace can still be named here by qualification, within
// this translation unit.
template <>
struct payload::Reader<clipboard_history::Base64Bytes> {
  template <class Src>
  static payload::ReadResult<void> read_into(Src& src, clipboard_history::Base64Bytes& out) {
    // The kind is tested before the string is taken, so a number or null under "png" is refused as
    // a wrong type before any decoding.
    PAYLOAD_TRY(payload::expect_kind(src, payload::Kind::String, "a base64 string"));
    auto text = src.take_string();
    if (!text) return std::unexpected(text.error());
    auto bytes = payload::decode_base64_standard(*text);
    // A string that does not decode is reported through src.error, so it fails the whole read like
    // a wrong type does.
    if (!bytes) return std::unexpected(src.error("invalid value: string, expected a base64 string"));
    out.bytes = std::move(*bytes);
    return {};
  }
};

template <>
struct payload::RecordTraits<clipboard_history::TextFields> {
  using F = clipboard_history::TextFields;
  static constexpr std::string_view name = "variant Content::Text";
  static constexpr auto fields = std::tuple{payload::field("text", &F::text), payload::field("rich", &F::rich)};
};

template <>
struct payload::RecordTraits<clipboard_history::ImageFields> {
  using F = clipboard_history::ImageFields;
  static constexpr std::string_view name = "variant Content::Image";
  static constexpr auto fields = std::tuple{payload::field("png", &F::png), payload::field("width", &F::width),
                                            payload::field("height", &F::height)};
};

template <>
struct payload::RecordTraits<clipboard_history::FilesFields> {
  using F = clipboard_history::FilesFields;
  static constexpr std::string_view name = "variant Content::Files";
  static constexpr auto fields = std::tuple{payload::field("paths", &F::paths)};
};

template <>
struct payload::TaggedTraits<clipboard_history::ContentFields> {
  static constexpr std::string_view name = "Content";
  static constexpr std::string_view tag = "kind";
  // In the order of the alternatives of ContentFields: "image" at index 1 belongs to ImageFields.
  // The strings must also equal those that write_content_text puts under "kind".
  static constexpr std::array<std::string_view, 3> names{"text", "image", "files"};
};

namespace clipboard_history {
namespace {

template <class T>
std::optional<T> read_text(std::string_view text) {
  auto value = payload::from_text<T>(text);
  if (!value) return std::nullopt;
  // Moves the value out of the result; a copy would duplicate the whole content, which for a
  // picture can be megabytes.
  return std::move(*value);
}

}  // namespace

// Checks the shape only. The limits of validate_clipboard_content are not applied here, and the
// PNG bytes are taken without looking at the picture in them.
std::optional<Content> read_content_text(std::string_view text) {
  auto fields = read_text<ContentFields>(text);
  if (!fields) return std::nullopt;
  if (auto* t = std::get_if<TextFields>(&*fields)) return Content(Text{std::move(t->text), t->rich});
  if (auto* i = std::get_if<ImageFields>(&*fields))
    return Content(Image{std::move(i->png.bytes), i->width, i->height});
  return Content(Files{std::move(std::get<FilesFields>(*fields).paths)});
}

std::optional<Summary> read_summary_text(std::string_view text) { return read_text<Summary>(text); }

std::optional<Provenance> read_provenance_text(std::string_view text) { return read_text<Provenance>(text); }

std::optional<Settings> read_settings_text(std::string_view text) { return read_text<Settings>(text); }

std::optional<Phrase> read_phrase_text(std::string_view text) { return read_text<Phrase>(text); }

// The stored note is a JSON string, quotes included: the text "hi" with its quotes gives hi, while
// a bare hi is not JSON and gives nullopt.
std::optional<std::string> read_note_text(std::string_view text) { return read_text<std::string>(text); }

}  // namespace clipboard_history
