/*
 * Builds the stored JSON texts by hand, piece by piece, into an os::SecretBytes. Each write
 * function estimates the final size, constructs a SecretJson with it, chains the keys and values
 * in order, and ends with take, which hands the buffer over. SecretJson adds quotes, escapes and
 * the commas before keys and between array items, but the braces are written by the callers
 * through raw. The results are what the functions in record_readers.cpp parse.
 */
#include "clipboard_history/record_writers.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>

#include "base/utf8.h"
#include "payload/write.h"

namespace clipboard_history {
namespace {

// Appends JSON pieces to a zeroing buffer; nothing passes through a
// std::string of its own.
class SecretJson {
 public:
  explicit SecretJson(std::size_t expected) { reserve(expected); }

  SecretJson& raw(std::string_view text) {
    out_.append(text);
    return *this;
  }
  // Every key but the first of an object puts a comma before itself. Leaving out `first` on the
  // opening key would give {,"kind" and so invalid JSON.
  SecretJson& key(std::string_view name, bool first = false) {
    if (!first) raw(",");
    string(name);
    return raw(":");
  }
  SecretJson& string(std::string_view text) {
    raw("\"");
    // JSON text has to be UTF-8, so this is tested before escaping. Valid text is escaped straight
    // from the caller's view, without a copy.
    if (base::is_valid_utf8(text)) {
      payload::write_escaped_pieces(text, [this](std::string_view piece) { out_.append(piece); });
    } else {
      // Only a caller that skipped validation gets here; the lossy copy is
      // zeroed before it goes.
      os::SecretBytes lossy(base::utf8_lossy(text));
      payload::write_escaped_pieces(lossy.view(), [this](std::string_view piece) { out_.append(piece); });
    }
    return raw("\"");
  }
  SecretJson& boolean(bool value) { return raw(value ? "true" : "false"); }
  template <class I>
  SecretJson& integer(I value) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars has
    // room for any of them and its error code need not be looked at. It writes no terminator,
    // hence the length from the end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  template <class I>
  SecretJson& optional_integer(const std::optional<I>& value) {
    return value ? integer(*value) : raw("null");
  }
  SecretJson& optional_string(const std::optional<std::string>& value) {
    return value ? string(*value) : raw("null");
  }
  SecretJson& string_array(const std::vector<std::string>& values) {
    raw("[");
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) raw(",");
      string(values[i]);
    }
    return raw("]");
  }
  // Standard base64 with "=" padding, quoted.
  SecretJson& base64(std::span<const std::uint8_t> bytes) {
    // A multiple of 3, so a full chunk encodes to exactly 65536 characters without padding. Only
    // the last chunk can end in "=", which lets the pieces join into one valid base64 text.
    constexpr std::size_t kChunk = 3 * 16384;
    raw("\"");
    for (std::size_t done = 0; done < bytes.size(); done += kChunk) {
      const std::size_t piece = std::min(kChunk, bytes.size() - done);
      const std::size_t start = out_.size();
      // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. A piece of 4 bytes
      // gets 4 * ((4 + 2) / 3) + 1 = 9 bytes of room.
      out_.resize(start + 4 * ((piece + 2) / 3) + 1);
      const int written = EVP_EncodeBlock(out_.data() + start, bytes.data() + done, static_cast<int>(piece));
      // The returned length leaves out the NUL, so this cuts it off: 9 bytes of room become 8
      // characters, and the next chunk or the closing quote follows directly.
      out_.resize(start + static_cast<std::size_t>(written));
    }
    return raw("\"");
  }

  // Moves the buffer out, so it has to be the last call on the object.
  os::SecretBytes take() { return std::move(out_); }

 private:
  void reserve(std::size_t size) {
    // Growing once up front keeps the usual text in one buffer.
    const std::size_t used = out_.size();
    out_.resize(size);
    out_.resize(used);
  }
  os::SecretBytes out_;
};

// Adds 3 to each string for its two quotes and a comma. "/a" and "/bc" count 5 + 6 = 11, where the
// joined text needs 10. Escapes are not counted, so this is an estimate and not an upper bound.
std::size_t strings_size(const std::vector<std::string>& values) {
  std::size_t size = 0;
  for (const auto& value : values) size += value.size() + 3;
  return size;
}

}  // namespace

os::SecretBytes write_content_text(const Content& content) {
  if (const auto* text = std::get_if<Text>(&content)) {
    // The fixed part, {"kind":"text","text":"","rich":false}, is 38 characters, so 48 covers it.
    // Characters that need escaping can push the text past the estimate, and the buffer then grows
    // while appending.
    SecretJson json(text->text.size() + 48);
    json.raw("{").key("kind", true).string("text").key("text").string(text->text).key("rich").boolean(text->rich);
    return json.raw("}").take();
  }
  if (const auto* image = std::get_if<Image>(&content)) {
    // Base64 needs no escaping, so this size is sufficient: the fixed part with two 10-digit
    // dimensions takes 64 characters, which leaves room in the 80 for the temporary NUL.
    SecretJson json(4 * ((image->png.size() + 2) / 3) + 80);
    json.raw("{").key("kind", true).string("image").key("png").base64(image->png);
    json.key("width").integer(image->width).key("height").integer(image->height);
    return json.raw("}").take();
  }
  const auto& files = std::get<Files>(content);
  SecretJson json(strings_size(files.paths) + 32);
  json.raw("{").key("kind", true).string("files").key("paths").string_array(files.paths);
  return json.raw("}").take();
}

// Absent width, height and thumbnail are written as null and their keys are kept, so the object
// has the same seven keys for every kind of content.
os::SecretBytes write_summary_text(const Summary& summary) {
  SecretJson json(summary.preview.size() + (summary.thumbnail ? summary.thumbnail->size() : 0) + 120);
  json.raw("{").key("preview", true).string(summary.preview).key("bytes").integer(summary.bytes);
  json.key("width").optional_integer(summary.width).key("height").optional_integer(summary.height);
  json.key("count").integer(summary.count).key("rich").boolean(summary.rich);
  json.key("thumbnail").optional_string(summary.thumbnail);
  return json.raw("}").take();
}

os::SecretBytes write_provenance_text(const Provenance& provenance) {
  SecretJson json(32 + (provenance.source ? provenance.source->size() : 0));
  json.raw("{").key("source", true).optional_string(provenance.source);
  return json.raw("}").take();
}

// The 160 covers keys, flags and numbers; only the list of apps varies much. An empty list is
// written as [].
os::SecretBytes write_settings_text(const Settings& settings) {
  SecretJson json(strings_size(settings.excluded_apps) + 160);
  json.raw("{").key("text", true).boolean(settings.text).key("images").boolean(settings.images);
  json.key("files").boolean(settings.files).key("resumeOnLaunch").boolean(settings.resume_on_launch);
  json.key("retentionDays").integer(settings.retention_days).key("maxRecords").integer(settings.max_records);
  json.key("maxMegabytes").integer(settings.max_megabytes);
  json.key("excludedApps").string_array(settings.excluded_apps);
  return json.raw("}").take();
}

os::SecretBytes write_phrase_text(const Phrase& phrase) {
  SecretJson json(phrase.title.size() + phrase.text.size() + phrase.note.size() + 120);
  json.raw("{").key("id", true).integer(phrase.id).key("title").string(phrase.title);
  json.key("text").string(phrase.text).key("note").string(phrase.note);
  json.key("createdAt").integer(phrase.created_at).key("updatedAt").integer(phrase.updated_at);
  return json.raw("}").take();
}

// An empty note becomes a pair of quotes, two characters and still valid JSON, so read_note_text
// gives back an empty string and not nullopt.
os::SecretBytes write_note_text(std::string_view note) {
  SecretJson json(note.size() + 8);
  return json.string(note).take();
}

}  // namespace clipboard_history
