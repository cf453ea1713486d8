#pragma once
// Declarations that drive reading and writing. A record is declared once:
//
//   struct ModelDownloadResult { std::string model_id; std::string path; bool current = false; };
//   template <> struct payload::RecordTraits<ModelDownloadResult> {
//     static constexpr std::string_view name = "ModelDownloadResult";
//     static constexpr bool deny_unknown = false;
//     static constexpr auto fields = std::tuple{
//         payload::field("model_id", &ModelDownloadResult::model_id), ...};
//   };
//
// Presence follows the member: std::optional members are optional (absent or
// null is none), others required; `defaulted` keeps the member's initial value
// when the key is absent (and lets the positional form leave the field out).
#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace payload {

enum class Presence { Required, Optional, Defaulted, DefaultedOptional };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<std::remove_cvref_t<T>>::value;

template <class Record, class Member>
struct Field {
  using record_type = Record;
  using member_type = Member;
  std::string_view key;
  Member Record::*member;
  Presence presence;
  bool omit_when_none = false;
  std::string_view alias = {};  // a second key the reader accepts for the field
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member, is_optional_v<M> ? Presence::Optional : Presence::Required, false};
}

template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, is_optional_v<M> ? Presence::DefaultedOptional : Presence::Defaulted, false};
}

// A field the reader also accepts under `alias`; giving both keys is the
// duplicate-field failure under `key`. The writer uses `key`.
template <class R, class M>
constexpr Field<R, M> aliased(std::string_view key, std::string_view alias, M R::*member) {
  auto f = field(key, member);
  f.alias = alias;
  return f;
}

// An optional field whose key the writer leaves out when it holds none.
template <class R, class M>
constexpr Field<R, M> omitted_when_none(std::string_view key, M R::*member) {
  static_assert(is_optional_v<M>);
  return {key, member, Presence::Optional, true};
}

template <class T>
struct RecordTraits;

template <class T>
concept Record = requires {
  RecordTraits<T>::name;
  RecordTraits<T>::fields;
};

// Plain choice lists: a string naming the variant, or {"name": null}.
//   template <> struct payload::EnumTraits<DownloadSource> {
//     static constexpr std::string_view name = "DownloadSource";
//     static constexpr std::array<std::string_view, 3> names{"auto", "official", "accelerated"};
//     static constexpr std::array<DownloadSource, 3> values{...};
//   };
template <class T>
struct EnumTraits;

template <class T>
concept NamedEnum = requires {
  EnumTraits<T>::names;
  EnumTraits<T>::values;
};

// Untagged enums: `try_read` tries the variants' forms in declared order.
//   static constexpr std::string_view name; static std::optional<T> try_read(const Json&);
template <class T>
struct UntaggedTraits;

template <class T>
concept Untagged = requires { UntaggedTraits<T>::name; };

// Internally tagged enums over std::variant of records; each alternative's
// RecordTraits name reads "variant ENUM::VARIANT".
//   static constexpr std::string_view name = "Request"; tag = "action";
//   static constexpr std::array<std::string_view, N> names{...};  (one per alternative)
template <class T>
struct TaggedTraits;

template <class T>
concept Tagged = requires {
  TaggedTraits<T>::tag;
  TaggedTraits<T>::names;
};

template <Record T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<T>::fields)>>;
}

template <Record T>
constexpr auto field_keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      RecordTraits<T>::fields);
}

template <Record T>
constexpr auto field_aliases() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.alias...}; },
      RecordTraits<T>::fields);
}

template <Record T>
constexpr bool record_denies_unknown() {
  if constexpr (requires { RecordTraits<T>::deny_unknown; })
    return RecordTraits<T>::deny_unknown;
  else
    return false;
}

}  // namespace payload
