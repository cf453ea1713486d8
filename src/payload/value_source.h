#pragma once
// Reader over an already parsed value: the shape of command arguments, whose
// objects hold their keys in ascending byte order with the last duplicate kept.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payload/json.h"
#include "payload/read_error.h"

namespace payload {

using Members = std::vector<std::pair<std::string, Json>>;

class ValueSource {
 public:
  static constexpr bool kIsText = false;

  explicit ValueSource(const Json& root) : current_(&root) {}
  // An object given as members in their own order (duplicates possible).
  explicit ValueSource(const Members& members) : members_root_(&members) {}

  ReadResult<Kind> peek() const;
  ReadError invalid_type(std::string_view expected) const;
  ReadError error(std::string text) const { return ReadError{std::move(text), false}; }
  ReadError fix(ReadError error) const { return error; }

  ReadResult<void> take_null() const { return {}; }
  ReadResult<bool> take_bool() const { return current_->get<bool>(); }
  ReadResult<Number> take_number() const;
  ReadResult<std::string> take_string() const { return current_->get<std::string>(); }
  const std::string& string_ref() const { return current_->get_ref<const std::string&>(); }
  ReadResult<void> skip() const { return {}; }
  ReadResult<Json> take_any() const;
  ReadResult<Members> take_object_members() const;
  [[nodiscard]] bool take_small_uint(std::uint8_t& out) const;

  ReadResult<void> array_begin();
  ReadResult<bool> array_next();
  ReadResult<void> array_finish();
  void array_after_error();

  ReadResult<void> object_begin();
  ReadResult<bool> object_next_key();
  const std::string& key() const { return *key_; }
  ReadResult<void> object_value();
  ReadResult<void> object_finish();
  void object_after_error();

  ReadResult<void> end() const { return {}; }

  ReadResult<std::size_t> take_unit_variant(std::span<const std::string_view> variants) const;

  const Json& current() const { return *current_; }

 private:
  struct Frame {
    const Json* container = nullptr;
    const Members* members = nullptr;
    std::size_t next = 0;
    Json::const_iterator it;
    const Json* pending = nullptr;
  };
  const Json* current_ = nullptr;
  const Members* members_root_ = nullptr;
  const std::string* key_ = nullptr;
  std::vector<Frame> frames_;
};

// Describes a value for an invalid-type failure ("integer `5`", "map", ...).
std::string describe_value(const Json& value);
Number number_of(const Json& value);

}  // namespace payload
