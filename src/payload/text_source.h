#pragma once
// Pull reader over JSON text. Record readers drive it directly, so a record
// read from a file or a pipe sees its keys in text order, notices duplicates,
// and reports failures with " at line L column C".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/json.h"
#include "payload/read_error.h"

namespace payload {

class TextSource {
 public:
  static constexpr bool kIsText = true;
  static constexpr int kDepthLimit = 128;

  explicit TextSource(std::string_view text) : text_(text) {}
  // Without " at line L column C": for one value cut out of a larger text that
  // was checked whole, whose failures read as those of a parsed value.
  enum class Positions { Shown, Omitted };
  TextSource(std::string_view text, Positions positions) : text_(text), positions_(positions == Positions::Shown) {}

  // Kind of the next value; fails on end of input or a character that starts no value.
  ReadResult<Kind> peek();

  // Failure for a value of the wrong kind: the value (when a scalar) is consumed
  // and described; malformed scalars report their own syntax error instead.
  ReadError invalid_type(std::string_view expected);
  // A failure noticed by a reader, positioned at the current place.
  ReadError error(std::string text) const;
  // Positions a failure that has no position yet.
  ReadError fix(ReadError error) const;

  ReadResult<void> take_null();
  ReadResult<bool> take_bool();
  ReadResult<Number> take_number();
  ReadResult<std::string> take_string();
  // Consumes any value; checks it is well-formed.
  ReadResult<void> skip();
  // Consumes any value into a DOM value (objects: ascending keys, last duplicate wins).
  ReadResult<Json> take_any();
  // Consumes an object into its members in text order, duplicates kept.
  ReadResult<std::vector<std::pair<std::string, Json>>> take_object_members();

  // Fast path for byte arrays: a plain integer 0..255 as the next element.
  [[nodiscard]] bool take_small_uint(std::uint8_t& out);
  // Fast path for a whole byte array written without white space (the cursor on
  // its '['); false, consuming nothing, for anything else.
  [[nodiscard]] bool take_plain_bytes(std::vector<std::uint8_t>& out);

  ReadResult<void> array_begin();
  // True when another element follows; the cursor is then on it.
  ReadResult<bool> array_next();
  ReadResult<void> array_finish();
  // What the end of a sequence consumes after a failure inside it.
  void array_after_error();

  ReadResult<void> object_begin();
  // Next key, or false at the closing brace (not consumed). The key stays in key().
  ReadResult<bool> object_next_key();
  const std::string& key() const { return key_; }
  // Consumes the colon; the cursor is then on the member's value.
  ReadResult<void> object_value();
  ReadResult<void> object_finish();
  void object_after_error();

  // Fails with "trailing characters" unless only white space is left.
  ReadResult<void> end();

  // An externally tagged variant without data, "name" or {"name": null};
  // answers its index in `variants`.
  ReadResult<std::size_t> take_unit_variant(std::span<const std::string_view> variants);

  std::size_t index() const { return index_; }

 private:
  ReadError error_at(std::size_t index, std::string_view text) const;
  ReadError peek_error(std::string_view text) const;
  ReadError here_error(std::string_view text) const;
  // False at end of input.
  bool skip_ws() {
    while (index_ < text_.size()) {
      const char c = text_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
      ++index_;
    }
    return false;
  }
  ReadResult<void> parse_ident(std::string_view rest);
  // Null `out`: the string is checked, not kept. With `keep`, only about its
  // first `keep` bytes are kept (whole characters before that point).
  ReadResult<void> parse_string_into(std::string* out, std::size_t keep = static_cast<std::size_t>(-1));
  ReadResult<Number> parse_number();
  ReadResult<Json> take_any_inner();
  ReadResult<void> enter();
  void leave() { ++remaining_depth_; }

  bool skip_plain_bytes();

  std::string_view text_;
  bool positions_ = true;
  std::size_t index_ = 0;
  int remaining_depth_ = kDepthLimit;
  struct Frame {
    bool first = true;
  };
  std::vector<Frame> frames_;
  std::string key_;
};

// Parses JSON text into a DOM value with the reader's exact failure texts.
ReadResult<Json> parse_json_value(std::string_view text);

}  // namespace payload
