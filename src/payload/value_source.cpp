/*
 * Steps through an already parsed value for a reader that peeks at the kind, then takes a scalar
 * or walks a container. current_ is the value being read and frames_ holds one entry per open
 * container, so nested containers must be closed innermost first. Each begin call pushes a frame
 * that exactly one finish or after-error call pops, which also puts current_ back on the
 * container. A null current_ means the root is a Members list, read as an object.
 */
#include "payload/value_source.h"

namespace payload {

// A non-negative value gets the Unsigned tag however it is stored, so a signed 5 and an unsigned 5
// come out alike. The default branch reads a float, so the value must be a number.
Number number_of(const Json& value) {
  Number n;
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      n.tag = Number::Tag::Unsigned;
      n.u = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      if (v >= 0) {
        n.tag = Number::Tag::Unsigned;
        n.u = static_cast<std::uint64_t>(v);
      } else {
        n.tag = Number::Tag::Signed;
        n.i = v;
      }
      break;
    }
    default:
      n.tag = Number::Tag::Float;
      n.f = value.get<double>();
  }
  return n;
}

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return std::string(messages::kNull);
    case Json::value_t::boolean: return messages::describe_bool(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return messages::describe_number(number_of(value));
    case Json::value_t::string: return messages::describe_string(value.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::binary: return std::string(messages::kSequence);
    case Json::value_t::object: return std::string(messages::kMap);
    default: return std::string(messages::kNull);
  }
}

ReadResult<Kind> ValueSource::peek() const {
  if (!current_) return Kind::Object;  // members root
  switch (current_->type()) {
    case Json::value_t::null: return Kind::Null;
    case Json::value_t::boolean: return Kind::Bool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return Kind::Number;
    case Json::value_t::string: return Kind::String;
    case Json::value_t::array: return Kind::Array;
    case Json::value_t::object: return Kind::Object;
    default: return Kind::Null;
  }
}

ReadError ValueSource::invalid_type(std::string_view expected) const {
  const std::string found = current_ ? describe_value(*current_) : std::string(messages::kMap);
  return ReadError{messages::invalid_type(found, expected), false};
}

ReadResult<Number> ValueSource::take_number() const { return number_of(*current_); }

ReadResult<Json> ValueSource::take_any() const {
  if (!current_) {
    Json object = Json::object();
    // A later duplicate overwrites the earlier one: the members a=1, a=2 give an object with a=2.
    for (const auto& [k, v] : *members_root_) object[k] = v;
    return object;
  }
  return *current_;
}

ReadResult<Members> ValueSource::take_object_members() const {
  if (!current_) return *members_root_;
  Members members;
  for (auto it = current_->begin(); it != current_->end(); ++it) members.emplace_back(it.key(), it.value());
  return members;
}

bool ValueSource::take_small_uint(std::uint8_t& out) const {
  if (current_->is_number_unsigned()) {
    const auto v = current_->get<std::uint64_t>();
    if (v > 255) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
  }
  // is_number_integer() is also true for unsigned values, but those have returned above. Floats
  // are refused even when whole, and out is untouched on a refusal.
  if (current_->is_number_integer()) {
    const auto v = current_->get<std::int64_t>();
    if (v < 0 || v > 255) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
  }
  return false;
}

ReadResult<void> ValueSource::array_begin() {
  Frame frame;
  frame.container = current_;
  frames_.push_back(frame);
  return {};
}

ReadResult<bool> ValueSource::array_next() {
  // With three elements, next goes 0, 1, 2 and the fourth call returns false, leaving current_ on
  // the last element until array_finish.
  auto& frame = frames_.back();
  if (frame.next >= frame.container->size()) return false;
  current_ = &(*frame.container)[frame.next++];
  return true;
}

ReadResult<void> ValueSource::array_finish() {
  // The frame is popped before the length check, so after this failure array_after_error must not
  // be called as well. Stopping after two of three elements leaves next at 2 and fails.
  const Frame frame = frames_.back();
  frames_.pop_back();
  current_ = frame.container;
  if (frame.next < frame.container->size())
    return read_fail(messages::invalid_length(frame.container->size(), "fewer elements in array"));
  return {};
}

void ValueSource::array_after_error() {
  current_ = frames_.back().container;
  frames_.pop_back();
}

ReadResult<void> ValueSource::object_begin() {
  Frame frame;
  frame.container = current_;
  if (current_) {
    frame.it = current_->begin();
  } else {
    frame.members = members_root_;
  }
  frames_.push_back(frame);
  return {};
}

ReadResult<bool> ValueSource::object_next_key() {
  auto& frame = frames_.back();
  if (frame.members) {
    if (frame.next >= frame.members->size()) return false;
    const auto& member = (*frame.members)[frame.next++];
    // Only the key is published here; current_ stays put until object_value moves it to pending. A
    // value nobody wants is passed over by asking for the next key.
    key_ = &member.first;
    frame.pending = &member.second;
    return true;
  }
  if (frame.it == frame.container->end()) return false;
  key_ = &frame.it.key();
  frame.pending = &frame.it.value();
  ++frame.it;
  return true;
}

ReadResult<void> ValueSource::object_value() {
  current_ = frames_.back().pending;
  return {};
}

ReadResult<void> ValueSource::object_finish() {
  // A Members root has a null container, so this restores the null that marks it.
  current_ = frames_.back().container;
  frames_.pop_back();
  return {};
}

void ValueSource::object_after_error() {
  current_ = frames_.back().container;
  frames_.pop_back();
}

}  // namespace payload

namespace payload {

// Accepts a bare name, or an object with that name as its one key and null as its value: with the
// variants a and b, both "b" and {"b":null} give 1.
ReadResult<std::size_t> ValueSource::take_unit_variant(std::span<const std::string_view> variants) const {
  const auto find = [&](std::string_view name) -> ReadResult<std::size_t> {
    for (std::size_t i = 0; i < variants.size(); ++i)
      if (variants[i] == name) return i;
    return read_fail(messages::unknown_variant(name, variants));
  };
  const Json& value = *current_;
  if (value.is_string()) return find(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return read_fail(messages::invalid_value(messages::kMap, "map with a single key"));
    auto it = value.begin();
    auto index = find(it.key());
    if (!index) return index;
    if (!it.value().is_null()) return read_fail(messages::invalid_type(describe_value(it.value()), "unit"));
    return index;
  }
  return read_fail(messages::invalid_type(describe_value(value), "string or map"));
}

}  // namespace payload
