/*
 * Fills typed values from JSON, with the target type alone choosing the code: read_into picks a
 * Reader specialisation, which looks at the kind of the next value, takes it from the source and
 * calls other Readers for the parts. The first failure comes back through ReadResult and may leave
 * `out` partly filled. from_value and from_text start from a fresh T and return it only on
 * success, so callers of those two never see a partial value. Sources are cursors, so the begin,
 * next, value and finish calls must keep their order.
 */
#pragma once
// Typed reading from a parsed value (ValueSource) or straight from text
// (TextSource). Each kind is read by one Reader specialisation written against
// both sources.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "payload/json.h"
#include "payload/record.h"
#include "payload/text_source.h"
#include "payload/value_source.h"

namespace payload {

// Declared without a body, so reading a type that has no specialisation fails to compile.
template <class T, class Enable = void>
struct Reader;

template <class T, class Src>
ReadResult<void> read_into(Src& src, T& out) {
  return Reader<T>::read_into(src, out);
}

// Evaluates the expression once and returns its error from the enclosing function, which therefore
// has to return a ReadResult.
#define PAYLOAD_TRY(expr)                                  \
  do {                                                     \
    if (auto payload_try_r = (expr); !payload_try_r)       \
      return std::unexpected(std::move(payload_try_r.error())); \
  } while (0)

template <class Src>
ReadResult<void> expect_kind(Src& src, Kind wanted, std::string_view expected) {
  // An error from peek is passed on as it is, ahead of any complaint about the kind.
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != wanted) return std::unexpected(src.invalid_type(expected));
  return {};
}

template <>
struct Reader<bool> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, bool& out) {
    PAYLOAD_TRY(expect_kind(src, Kind::Bool, "a boolean"));
    auto v = src.take_bool();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  }
};

template <>
struct Reader<std::string> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, std::string& out) {
    PAYLOAD_TRY(expect_kind(src, Kind::String, "a string"));
    auto v = src.take_string();
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  }
};

template <>
struct Reader<std::filesystem::path> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, std::filesystem::path& out) {
    PAYLOAD_TRY(expect_kind(src, Kind::String, "path string"));
    auto v = src.take_string();
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  }
};

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  constexpr auto bits = sizeof(I) * 8;
  if constexpr (bits == 8) return s ? "i8" : "u8";
  if constexpr (bits == 16) return s ? "i16" : "u16";
  if constexpr (bits == 32) return s ? "i32" : "u32";
  return s ? "i64" : "u64";
}

// bool has its own reader above, and plain char is shut out so that it is not taken for a small
// number.
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Reader<I> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, I& out) {
    constexpr auto name = integer_name<I>();
    PAYLOAD_TRY(expect_kind(src, Kind::Number, name));
    if constexpr (std::is_same_v<I, std::uint8_t>) {
      // A shortcut for bytes; when it declines, the general road below gives the value or the
      // exact message.
      if (src.take_small_uint(out)) return {};
    }
    auto n = src.take_number();
    if (!n) return std::unexpected(n.error());
    switch (n->tag) {
      case Number::Tag::Unsigned:
        // 300 for a u8 is above 255, so it leaves the switch and is reported as an invalid value.
        if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
          out = static_cast<I>(n->u);
          return {};
        }
        break;
      case Number::Tag::Signed:
        if constexpr (std::is_signed_v<I>) {
          // Only the lower limit is compared, which relies on the Signed tag standing for negative
          // numbers. An unsigned target has no branch here, so -1 falls through to the invalid
          // value.
          if (n->i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
            out = static_cast<I>(n->i);
            return {};
          }
        }
        break;
      // A float is refused as the wrong type even when it is whole, such as 3.0.
      case Number::Tag::Float:
        return std::unexpected(src.error(messages::invalid_type(messages::describe_number(*n), name)));
    }
    return std::unexpected(src.error(messages::invalid_value(messages::describe_number(*n), name)));
  }
};

template <class F>
  requires std::is_floating_point_v<F>
struct Reader<F> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, F& out) {
    PAYLOAD_TRY(expect_kind(src, Kind::Number, sizeof(F) == 4 ? "f32" : "f64"));
    auto n = src.take_number();
    if (!n) return std::unexpected(n.error());
    switch (n->tag) {
      case Number::Tag::Unsigned: out = static_cast<F>(n->u); break;
      case Number::Tag::Signed: out = static_cast<F>(n->i); break;
      case Number::Tag::Float:
        if constexpr (sizeof(F) == 4) {
          // Beyond this the value rounds to infinity, which is written as null
          // and never reads back.
          constexpr double kRoundsToInfinity = 0x1.ffffffp127;
          // The limit is halfway between the largest float and 2 to the 128th, and a tie rounds up
          // to infinity, hence >=. The integer cases need no test, as 64-bit values lie far below
          // it.
          if (std::fabs(n->f) >= kRoundsToInfinity) {
            return std::unexpected(src.error(messages::invalid_value(messages::describe_number(*n), "f32")));
          }
        }
        out = static_cast<F>(n->f);
        break;
    }
    return {};
  }
};

template <class T>
struct Reader<std::optional<T>> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, std::optional<T>& out) {
    auto kind = src.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::Null) {
      PAYLOAD_TRY(src.take_null());
      out.reset();
      return {};
    }
    // Read into a local first, so that a failure leaves `out` as it was.
    T value{};
    PAYLOAD_TRY(Reader<T>::read_into(src, value));
    out = std::move(value);
    return {};
  }
};

template <class T>
struct Reader<std::vector<T>> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, std::vector<T>& out) {
    PAYLOAD_TRY(expect_kind(src, Kind::Array, "a sequence"));
    // Text can hand over a whole byte array in one call. If it declines, the loop below reads the
    // same array element by element.
    if constexpr (std::is_same_v<T, std::uint8_t> && Src::kIsText) {
      if (src.take_plain_bytes(out)) return {};
    }
    PAYLOAD_TRY(src.array_begin());
    // Also drops whatever an unsuccessful take_plain_bytes may have left behind.
    out.clear();
    // Only a parsed value knows its element count beforehand.
    if constexpr (!Src::kIsText) out.reserve(src.current().size());
    while (true) {
      auto more = src.array_next();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        std::uint8_t byte;
        if (src.take_small_uint(byte)) {
          out.push_back(byte);
          continue;
        }
      }
      T element{};
      PAYLOAD_TRY(Reader<T>::read_into(src, element));
      out.push_back(std::move(element));
    }
    return src.array_finish();
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, std::map<std::string, T>& out) {
    PAYLOAD_TRY(expect_kind(src, Kind::Object, "a map"));
    PAYLOAD_TRY(src.object_begin());
    out.clear();
    while (true) {
      auto more = src.object_next_key();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // Kept as an own string, since reading the value can run through keys of nested objects on
      // the same source.
      std::string key = src.key();
      PAYLOAD_TRY(src.object_value());
      T value{};
      PAYLOAD_TRY(Reader<T>::read_into(src, value));
      // A repeated key replaces the earlier value, whereas a record refuses a duplicate.
      out.insert_or_assign(std::move(key), std::move(value));
    }
    return src.object_finish();
  }
};

template <>
struct Reader<Json> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, Json& out) {
    auto v = src.take_any();
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  }
};

namespace detail {

// Tuple members differ in type and cannot be picked by a run-time index, so the fold compares
// every position and calls `f` for the matching one. An index past the end calls nothing.
template <class Tuple, class F>
void visit_field(const Tuple& fields, std::size_t index, F&& f) {
  std::apply(
      [&](const auto&... each) {
        std::size_t k = 0;
        ((k++ == index ? (f(each), 0) : 0), ...);
      },
      fields);
}

template <std::size_t N>
constexpr std::size_t find_key(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == key) return i;
  return N;
}

// The field a key names, by its own key or its alias; N when none.
template <Record T>
std::size_t find_field(std::string_view key) {
  static constexpr auto keys = field_keys<T>();
  static constexpr auto aliases = field_aliases<T>();
  const std::size_t index = find_key(keys, key);
  // A field's own key wins over any alias. An empty key stops here, because in the alias list an
  // empty entry would match it.
  if (index != keys.size() || key.empty()) return index;
  return find_key(aliases, key);
}

template <Record T>
std::string struct_expectation() {
  return "struct " + std::string(RecordTraits<T>::name);
}

// The object form. `skip_key` is the tag of an internally tagged enum, which
// the variant's own fields never see.
template <Record T, class Src>
ReadResult<void> read_record_object(Src& src, T& out, std::string_view skip_key = {}) {
  constexpr std::size_t N = field_count<T>();
  static constexpr auto keys = field_keys<T>();
  // Marked by field and not by key, so "mode" together with "exportMode" counts as a duplicate,
  // reported under the field's own key.
  std::array<bool, N> seen{};
  PAYLOAD_TRY(src.object_begin());
  while (true) {
    auto more = src.object_next_key();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const std::string_view key = src.key();
    const std::size_t index = find_field<T>(key);
    if (index == N) {
      // Without this trait unknown keys are skipped along with their values. With it, the enum's
      // tag is still let through and skipped.
      if constexpr (record_denies_unknown<T>()) {
        if (skip_key.empty() || key != skip_key) {
          // The message is built before the source is told of the error, because `key` may view
          // text the source holds.
          ReadError failure{messages::unknown_field(key, keys), false};
          src.object_after_error();
          return std::unexpected(src.fix(std::move(failure)));
        }
      }
      PAYLOAD_TRY(src.object_value());
      PAYLOAD_TRY(src.skip());
      continue;
    }
    if (seen[index]) {
      ReadError failure{messages::duplicate_field(keys[index]), false};
      src.object_after_error();
      return std::unexpected(src.fix(std::move(failure)));
    }
    seen[index] = true;
    PAYLOAD_TRY(src.object_value());
    ReadResult<void> result;
    visit_field(RecordTraits<T>::fields, index, [&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::member_type;
      result = Reader<M>::read_into(src, out.*(f.member));
    });
    if (!result) return result;
  }
  // The first absent required field in declaration order is named. Other absent fields keep the
  // value `out` came with.
  std::optional<std::string_view> missing;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((!missing && !seen[i] && f.presence == Presence::Required ? (missing = f.key, 0) : 0, ++i), ...);
      },
      RecordTraits<T>::fields);
  if (missing) {
    ReadError failure{messages::missing_field(*missing), false};
    src.object_after_error();
    return std::unexpected(src.fix(std::move(failure)));
  }
  return src.object_finish();
}

// The array form: elements are matched to fields by their order in the traits, and the aliases
// play no part.
template <Record T, class Src>
ReadResult<void> read_record_array(Src& src, T& out) {
  constexpr std::size_t N = field_count<T>();
  PAYLOAD_TRY(src.array_begin());
  bool ended = false;
  std::optional<ReadError> failure;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] const auto one = [&](const auto& each) {
          // A fold cannot be left early, so once a failure is set the remaining fields do nothing.
          if (failure) return;
          if (!ended) {
            auto more = src.array_next();
            if (!more) {
              failure = more.error();
              return;
            }
            ended = !*more;
          }
          if (ended) {
            // Stricter than the object form: an Optional field may be missing there but not here.
            // If two elements arrive and the third field needs one, the message reports length 2.
            if (each.presence == Presence::Required || each.presence == Presence::Optional) {
              ReadError e{messages::invalid_length(index, messages::struct_with_elements(RecordTraits<T>::name, N)),
                          false};
              src.array_after_error();
              failure = src.fix(std::move(e));
            }
            ++index;
            return;
          }
          using M = typename std::remove_cvref_t<decltype(each)>::member_type;
          if (auto r = Reader<M>::read_into(src, out.*(each.member)); !r) failure = r.error();
          ++index;
        };
        (one(f), ...);
      },
      RecordTraits<T>::fields);
  if (failure) return std::unexpected(std::move(*failure));
  // Elements beyond the last field have not been asked for; array_finish decides about them.
  return src.array_finish();
}

}  // namespace detail

template <Record T>
struct Reader<T> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, T& out) {
    auto kind = src.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::Object) return detail::read_record_object(src, out);
    if (*kind == Kind::Array) return detail::read_record_array(src, out);
    return std::unexpected(src.invalid_type(detail::struct_expectation<T>()));
  }
};

template <NamedEnum T>
struct Reader<T> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, T& out) {
    auto index = src.take_unit_variant(EnumTraits<T>::names);
    if (!index) return std::unexpected(index.error());
    // Names and values run in parallel, so the index of the matched name selects the value.
    out = EnumTraits<T>::values[*index];
    return {};
  }
};

template <Untagged T>
struct Reader<T> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, T& out) {
    std::optional<T> value;
    // try_read needs a complete Json value, so text is parsed into one first, while a parsed
    // source already holds it.
    if constexpr (Src::kIsText) {
      auto any = src.take_any();
      if (!any) return std::unexpected(any.error());
      value = UntaggedTraits<T>::try_read(*any);
    } else {
      value = UntaggedTraits<T>::try_read(src.current());
    }
    if (!value) return std::unexpected(src.fix(ReadError{messages::untagged_mismatch(UntaggedTraits<T>::name), false}));
    out = std::move(*value);
    return {};
  }
};

namespace detail {

// Turns the run-time index into a compile-time alternative by stepping through the variant.
// TaggedTraits names therefore have to follow the variant's order, one per alternative; an index
// past the last returns success with `out` unchanged.
template <class V, std::size_t I = 0>
ReadResult<void> read_tagged_alternative(std::size_t index, ValueSource& fields, V& out, std::string_view tag) {
  if constexpr (I < std::variant_size_v<V>) {
    if (index == I) {
      using A = std::variant_alternative_t<I, V>;
      A alternative{};
      // A variant without data ignores every other key, even in an enum
      // whose variants refuse unknown ones.
      if constexpr (field_count<A>() == 0) {
        out = std::move(alternative);
        return {};
      }
      ReadResult<void> r;
      if (auto kind = fields.peek(); kind && *kind == Kind::Array)
        r = read_record_array(fields, alternative);
      else
        r = read_record_object(fields, alternative, tag);
      if (!r) return r;
      out = std::move(alternative);
      return {};
    }
    return read_tagged_alternative<V, I + 1>(index, fields, out, tag);
  } else {
    return {};
  }
}

}  // namespace detail

template <Tagged T>
struct Reader<T> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, T& out) {
    using Tr = TaggedTraits<T>;
    const std::string expectation = "internally tagged enum " + std::string(Tr::name);
    auto kind = src.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::Object && *kind != Kind::Array) return std::unexpected(src.invalid_type(expectation));
    if (*kind == Kind::Array) {
      auto any = src.take_any();
      if (!any) return std::unexpected(any.error());
      return finish(src, read_positional(*any, out));
    }
    // The tag may come after the fields it governs, so all members are collected before any is
    // read into the variant.
    auto members = src.take_object_members();
    if (!members) return std::unexpected(members.error());
    const Json* tag_value = nullptr;
    // The loop goes on after finding the tag, so that a second one is refused.
    for (const auto& [key, value] : *members) {
      if (key != Tr::tag) continue;
      if (tag_value) return finish(src, read_fail(messages::duplicate_field(Tr::tag)));
      tag_value = &value;
    }
    if (!tag_value) return finish(src, read_fail(messages::missing_field(Tr::tag)));
    auto index = variant_index(*tag_value);
    if (!index) return finish(src, std::unexpected(index.error()));
    ValueSource fields(*members);
    return finish(src, detail::read_tagged_alternative(*index, fields, out, Tr::tag));
  }

 private:
  template <class Src>
  static ReadResult<void> finish(Src& src, ReadResult<void> r) {
    // The fields were read from an inner ValueSource, so an error has to pass through the outer
    // source's fix before it leaves.
    if (!r) return std::unexpected(src.fix(std::move(r.error())));
    return r;
  }
  static ReadResult<std::size_t> variant_index(const Json& tag_value) {
    using Tr = TaggedTraits<T>;
    if (!tag_value.is_string())
      return read_fail(messages::invalid_type(describe_value(tag_value), "variant identifier"));
    const auto& name = tag_value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < Tr::names.size(); ++i)
      if (Tr::names[i] == name) return i;
    return read_fail(messages::unknown_variant(name, Tr::names));
  }
  // The first element is the tag and the others are the variant's fields in order. They are copied
  // to a new array so that read_record_array finds the first field at position 0.
  static ReadResult<void> read_positional(const Json& array, T& out) {
    using Tr = TaggedTraits<T>;
    if (array.empty()) return read_fail(messages::missing_field(Tr::tag));
    auto index = variant_index(array[0]);
    if (!index) return std::unexpected(index.error());
    Json rest = Json::array();
    for (std::size_t i = 1; i < array.size(); ++i) rest.push_back(array[i]);
    ValueSource fields(rest);
    return detail::read_tagged_alternative(*index, fields, out, Tr::tag);
  }
};

// Reads a whole value of type T.
template <class T>
base::Result<T> from_value(const Json& value) {
  ValueSource src(value);
  // Value-initialised, so members absent from the input keep their defaults.
  T out{};
  if (auto r = Reader<T>::read_into(src, out); !r) return base::fail(std::move(r.error().text));
  return out;
}

template <class T>
base::Result<T> from_text(std::string_view text) {
  TextSource src(text);
  T out{};
  if (auto r = Reader<T>::read_into(src, out); !r) return base::fail(std::move(r.error().text));
  // Asked only after the value has been read, so that text left over behind it can be refused.
  if (auto r = src.end(); !r) return base::fail(std::move(r.error().text));
  return out;
}

// Parses JSON text into a value.
base::Result<Json> parse_json(std::string_view text);

}  // namespace payload
