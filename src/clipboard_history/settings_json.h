#pragma once
// The JSON form of Settings, Query, PhraseQuery and Collection for the payload
// layer. The three records are closed: an unknown key is refused, a missing
// key takes its default, null stands for absent only in optional keys, and
// the positional form may leave trailing values out but not add any. Issue
// readers of requests include this to read the nested records.
#include <string>
#include <tuple>

#include "clipboard_history/settings.h"
#include "payload/read.h"
#include "payload/record.h"

template <>
struct payload::RecordTraits<clipboard_history::Settings> {
  using S = clipboard_history::Settings;
  static constexpr std::string_view name = "Settings";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      payload::defaulted("text", &S::text),
      payload::defaulted("images", &S::images),
      payload::defaulted("files", &S::files),
      payload::defaulted("resumeOnLaunch", &S::resume_on_launch),
      payload::defaulted("retentionDays", &S::retention_days),
      payload::defaulted("maxRecords", &S::max_records),
      payload::defaulted("maxMegabytes", &S::max_megabytes),
      payload::defaulted("excludedApps", &S::excluded_apps)};
};

template <>
struct payload::RecordTraits<clipboard_history::Query> {
  using Q = clipboard_history::Query;
  static constexpr std::string_view name = "Query";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      payload::defaulted("search", &Q::search),   payload::defaulted("kind", &Q::kind),
      payload::defaulted("favorites", &Q::favorites), payload::defaulted("from", &Q::from),
      payload::defaulted("to", &Q::to),           payload::defaulted("before", &Q::before),
      payload::defaulted("snapshot", &Q::snapshot), payload::defaulted("limit", &Q::limit),
      payload::defaulted("ordered", &Q::ordered)};
};

template <>
struct payload::RecordTraits<clipboard_history::PhraseQuery> {
  using P = clipboard_history::PhraseQuery;
  static constexpr std::string_view name = "PhraseQuery";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{payload::defaulted("search", &P::search), payload::defaulted("before", &P::before)};
};

namespace clipboard_history::detail {

// The positional form of a closed record: values in declared order, missing
// trailing ones defaulted, surplus ones refused by count.
template <payload::Record T, class Src>
payload::ReadResult<void> read_closed_array(Src& src, T& out) {
  constexpr std::size_t count = payload::field_count<T>();
  PAYLOAD_TRY(src.array_begin());
  bool ended = false;
  std::optional<payload::ReadError> failure;
  std::apply(
      [&](const auto&... field) {
        [[maybe_unused]] const auto one = [&](const auto& each) {
          if (failure || ended) return;
          auto more = src.array_next();
          if (!more) {
            failure = more.error();
            return;
          }
          ended = !*more;
          if (ended) return;
          using M = typename std::remove_cvref_t<decltype(each)>::member_type;
          if (auto read = payload::Reader<M>::read_into(src, out.*(each.member)); !read) failure = read.error();
        };
        (one(field), ...);
      },
      payload::RecordTraits<T>::fields);
  if (failure) return std::unexpected(std::move(*failure));
  if (!ended) {
    std::size_t elements = count;
    while (true) {
      auto more = src.array_next();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      PAYLOAD_TRY(src.skip());
      ++elements;
    }
    if (elements > count) {
      PAYLOAD_TRY(src.array_finish());
      return std::unexpected(src.fix(payload::ReadError{
          payload::messages::invalid_length(elements, std::to_string(count) + " elements in sequence"), false}));
    }
  }
  return src.array_finish();
}

template <payload::Record T, class Src>
payload::ReadResult<void> read_closed_record(Src& src, T& out) {
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == payload::Kind::Object) return payload::detail::read_record_object(src, out);
  if (*kind == payload::Kind::Array) return read_closed_array(src, out);
  return std::unexpected(src.invalid_type("struct " + std::string(payload::RecordTraits<T>::name)));
}

// "history" or "phrases", as the string or as an object of that one key
// whose value is null or an empty object.
payload::ReadResult<Collection> collection_from_value(const payload::Json& value);

}  // namespace clipboard_history::detail

template <>
struct payload::Reader<clipboard_history::Settings> {
  template <class Src>
  static payload::ReadResult<void> read_into(Src& src, clipboard_history::Settings& out) {
    return clipboard_history::detail::read_closed_record(src, out);
  }
};

template <>
struct payload::Reader<clipboard_history::Query> {
  template <class Src>
  static payload::ReadResult<void> read_into(Src& src, clipboard_history::Query& out) {
    return clipboard_history::detail::read_closed_record(src, out);
  }
};

template <>
struct payload::Reader<clipboard_history::PhraseQuery> {
  template <class Src>
  static payload::ReadResult<void> read_into(Src& src, clipboard_history::PhraseQuery& out) {
    return clipboard_history::detail::read_closed_record(src, out);
  }
};

template <>
struct payload::Reader<clipboard_history::Collection> {
  template <class Src>
  static payload::ReadResult<void> read_into(Src& src, clipboard_history::Collection& out) {
    auto value = src.take_any();
    if (!value) return std::unexpected(value.error());
    auto collection = clipboard_history::detail::collection_from_value(*value);
    if (!collection) return std::unexpected(src.fix(std::move(collection.error())));
    out = *collection;
    return {};
  }
};
