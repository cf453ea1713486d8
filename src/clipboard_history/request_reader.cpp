// The reader of the clipboard_history request. The object form decides the
// tag first and reads the members in ascending key order; the array form
// counts its elements against the alternative's members.
#include <tuple>
#include <utility>

#include "clipboard_history/request.h"
#include "clipboard_history/settings_json.h"
#include "payload/read.h"

// Must stand at global scope and before the readers that look the traits up. R lets the field
// lists name members as &R::id, and the order of fields is the element order of the array form.
// With no fields the tuple is empty, which makes field_count zero.
#define CLIPBOARD_REQUEST_TRAITS(Alt, ...)                                       \
  template <>                                                                     \
  struct payload::RecordTraits<clipboard_history::request::Alt> {                 \
    using R = clipboard_history::request::Alt;                                    \
    static constexpr std::string_view name = "variant Request::" #Alt;            \
    static constexpr bool deny_unknown = true;                                    \
    static constexpr auto fields = std::tuple{__VA_ARGS__};                       \
  };

CLIPBOARD_REQUEST_TRAITS(Status)
CLIPBOARD_REQUEST_TRAITS(Restart)
CLIPBOARD_REQUEST_TRAITS(Start)
CLIPBOARD_REQUEST_TRAITS(Stop)
CLIPBOARD_REQUEST_TRAITS(Settings, payload::field("settings", &R::settings))
CLIPBOARD_REQUEST_TRAITS(List, payload::field("query", &R::query))
CLIPBOARD_REQUEST_TRAITS(Detail, payload::field("id", &R::id))
CLIPBOARD_REQUEST_TRAITS(Entry, payload::field("id", &R::id))
CLIPBOARD_REQUEST_TRAITS(Note, payload::field("id", &R::id), payload::field("note", &R::note))
CLIPBOARD_REQUEST_TRAITS(PhraseList, payload::field("query", &R::query))
CLIPBOARD_REQUEST_TRAITS(PhraseDetail, payload::field("id", &R::id))
// `id` may be null or absent but, in the array form, not left off; `note`
// may be left off the end.
CLIPBOARD_REQUEST_TRAITS(PhraseSave, payload::field("id", &R::id), payload::field("title", &R::title),
                         payload::field("text", &R::text), payload::defaulted("note", &R::note))
CLIPBOARD_REQUEST_TRAITS(PhraseFromHistory, payload::field("id", &R::id))
CLIPBOARD_REQUEST_TRAITS(PhraseDelete, payload::field("id", &R::id))
CLIPBOARD_REQUEST_TRAITS(PhraseCopy, payload::field("id", &R::id))
CLIPBOARD_REQUEST_TRAITS(Reorder, payload::field("collection", &R::collection), payload::field("id", &R::id),
                         payload::field("targetId", &R::target_id), payload::field("after", &R::after))
CLIPBOARD_REQUEST_TRAITS(Drag, payload::field("collection", &R::collection), payload::field("id", &R::id))
CLIPBOARD_REQUEST_TRAITS(Pin, payload::field("id", &R::id))
CLIPBOARD_REQUEST_TRAITS(Favorite, payload::field("id", &R::id), payload::field("favorite", &R::favorite))
CLIPBOARD_REQUEST_TRAITS(Delete, payload::field("ids", &R::ids))
CLIPBOARD_REQUEST_TRAITS(Clear, payload::field("includeFavorites", &R::include_favorites))
CLIPBOARD_REQUEST_TRAITS(Copy, payload::field("id", &R::id), payload::defaulted("paths", &R::paths))

#undef CLIPBOARD_REQUEST_TRAITS

namespace clipboard_history {
namespace {

namespace messages = payload::messages;
using payload::Json;
using payload::ReadResult;

// The object form looks this member up; the array form has no name for it and takes its first
// element instead.
constexpr std::string_view kTag = "action";

// The returned position in kRequestActions is later used as the variant index, so that list and
// the alternatives of Request must keep the same order. Names match exactly, case included.
ReadResult<std::size_t> action_index(const Json& tag) {
  if (!tag.is_string()) return payload::read_fail(messages::invalid_type(payload::describe_value(tag), "variant identifier"));
  const auto& name = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kRequestActions.size(); ++i)
    if (kRequestActions[i] == name) return i;
  return payload::read_fail(messages::unknown_variant(name, kRequestActions));
}

template <class A>
ReadResult<void> read_members(const Json& object, A& out) {
  // The four unit actions ignore whatever else the object holds.
  if constexpr (payload::field_count<A>() == 0) {
    return {};
  } else {
    payload::ValueSource src(object);
    return payload::detail::read_record_object(src, out, kTag);
  }
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

// Fills the members by position after the tag. PhraseSave has four fields: a tag plus three values
// gives present = 3, so note, at position 3, keeps its default. A tag plus two values fails at
// text, position 2, which may not be left off.
template <class A>
ReadResult<void> read_elements(const Json& array, A& out) {
  using Traits = payload::RecordTraits<A>;
  constexpr std::size_t count = payload::field_count<A>();
  // The tag takes one element. The subtraction cannot wrap because the caller took that tag from
  // the front of a non-empty array.
  const std::size_t present = array.size() - 1;
  std::optional<payload::ReadError> failure;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... field) {
        // For an action without fields the fold below expands to nothing and never calls this
        // lambda, hence maybe_unused.
        [[maybe_unused]] const auto one = [&](const auto& each) {
          // The comma fold visits the fields left to right and cannot stop early, so later fields
          // return here and the first error is the one kept.
          if (failure) return;
          const std::size_t at = index++;
          if (at >= present) {
            const bool may_end = each.presence == payload::Presence::Defaulted ||
                                 each.presence == payload::Presence::DefaultedOptional;
            if (!may_end)
              failure = payload::ReadError{
                  messages::invalid_length(present, messages::struct_with_elements(Traits::name, count)),
                  false};
            return;
          }
          using M = typename std::remove_cvref_t<decltype(each)>::member_type;
          // Field 0 sits in element 1, behind the tag.
          payload::ValueSource src(array[at + 1]);
          if (auto read = payload::Reader<M>::read_into(src, out.*(each.member)); !read) failure = read.error();
        };
        (one(field), ...);
      },
      Traits::fields);
  // An element that cannot be read is reported before a surplus of elements.
  if (failure) return std::unexpected(std::move(*failure));
  // This also covers the actions without fields: one extra element gives present = 1 against count
  // = 0 and is refused, while the object form of the same action ignores extra members.
  if (present > count) return payload::read_fail(messages::invalid_length(present, elements_in_sequence(count)));
  return {};
}

// The alternative is value-initialized first, so a member the input leaves out keeps its initial
// value. Building the variant by index ties the result to the action that was matched.
template <std::size_t I>
ReadResult<Request> read_alternative(const Json& value) {
  using A = std::variant_alternative_t<I, Request>;
  A alternative{};
  auto read = value.is_array() ? read_elements(value, alternative) : read_members(value, alternative);
  if (!read) return std::unexpected(std::move(read.error()));
  return Request(std::in_place_index<I>, std::move(alternative));
}

// Turns the run-time index into a compile-time one through a table with one reader per
// alternative. The index is not checked here: it must come from action_index, and kRequestActions
// must not be longer than the variant.
template <std::size_t... I>
ReadResult<Request> read_by_index(std::size_t index, const Json& value, std::index_sequence<I...>) {
  using Read = ReadResult<Request> (*)(const Json&);
  static constexpr Read kReaders[] = {&read_alternative<I>...};
  return kReaders[index](value);
}

}  // namespace

// Finds the tag, maps it to an index and lets that alternative's reader take the whole value, tag
// included. Failures at each stage come back as their message text alone.
base::Result<Request> deserialize_clipboard_request(const Json& value) {
  const Json* tag = nullptr;
  if (value.is_object()) {
    // The pointer refers into value, which stays unchanged for the whole call, so nothing is
    // copied.
    if (auto found = value.find(kTag); found != value.end()) tag = &*found;
  } else if (value.is_array()) {
    // An empty array leaves tag null and so gets the same missing-field message as an object
    // without the tag.
    if (!value.empty()) tag = &value.front();
  } else {
    return base::fail(messages::invalid_type(payload::describe_value(value), "internally tagged enum Request"));
  }
  if (!tag) return base::fail(messages::missing_field(kTag));
  auto index = action_index(*tag);
  if (!index) return base::fail(std::move(index.error().text));
  auto request = read_by_index(*index, value, std::make_index_sequence<std::variant_size_v<Request>>{});
  if (!request) return base::fail(std::move(request.error().text));
  return std::move(*request);
}

}  // namespace clipboard_history
