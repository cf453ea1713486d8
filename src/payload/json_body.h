#pragma once
// The JSON text of a call's body, checked whole once and indexed by its
// top-level member names, so that each argument is read from its own text
// without a parse tree of the body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "payload/json_fwd.h"
#include "payload/read_error.h"

namespace payload {

class JsonBody {
 public:
  // Fails with the reader's text (and position) when the text is not one JSON value.
  static ReadResult<JsonBody> index(std::vector<std::uint8_t> text);
  static ReadResult<JsonBody> index(std::string_view text);

  std::string_view text() const {
    return {reinterpret_cast<const char*>(text_.data()), text_.size()};
  }
  // The text of the member named `key` (the last one when the name repeats,
  // as a parsed object keeps it); none when absent or the body is no object.
  std::optional<std::string_view> member(std::string_view key) const;
  // The body as a parsed value.
  Json value() const;
  // The member named `key` as a body of its own, kept in this body's buffer,
  // so a large member is never copied; none when absent.
  std::optional<JsonBody> take_member(std::string_view key) &&;

 private:
  struct Member {
    std::string key;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<std::uint8_t> text_;
  std::vector<Member> members_;
};

}  // namespace payload
