#pragma once
// The request of the clipboard_history command: one alternative per action,
// in the order of the action names, each with its members in positional
// order. Reading checks the JSON shape only; ranges belong to the actions.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "clipboard_history/settings.h"
#include "payload/json_fwd.h"

namespace clipboard_history {
namespace request {

struct Status {};
struct Restart {};
struct Start {};
struct Stop {};
struct Settings {
  clipboard_history::Settings settings;
};
struct List {
  Query query;
};
struct Detail {
  std::int64_t id = 0;
};
struct Entry {
  std::int64_t id = 0;
};
struct Note {
  std::int64_t id = 0;
  std::string note;
};
struct PhraseList {
  PhraseQuery query;
};
struct PhraseDetail {
  std::int64_t id = 0;
};
struct PhraseSave {
  std::optional<std::int64_t> id;  // none: a new phrase
  std::string title;
  std::string text;
  std::optional<std::string> note;  // none: keep the stored note, or empty
};
struct PhraseFromHistory {
  std::int64_t id = 0;
};
struct PhraseDelete {
  std::int64_t id = 0;
};
struct PhraseCopy {
  std::int64_t id = 0;
};
struct Reorder {
  Collection collection = Collection::History;
  std::int64_t id = 0;
  std::int64_t target_id = 0;
  bool after = false;
};
struct Drag {
  Collection collection = Collection::History;
  std::int64_t id = 0;
};
struct Pin {
  std::int64_t id = 0;
};
struct Favorite {
  std::int64_t id = 0;
  bool favorite = false;
};
struct Delete {
  std::vector<std::int64_t> ids;
};
struct Clear {
  bool include_favorites = false;
};
struct Copy {
  std::int64_t id = 0;
  bool paths = false;
};

}  // namespace request

using Request =
    std::variant<request::Status, request::Restart, request::Start, request::Stop, request::Settings, request::List,
                 request::Detail, request::Entry, request::Note, request::PhraseList, request::PhraseDetail,
                 request::PhraseSave, request::PhraseFromHistory, request::PhraseDelete, request::PhraseCopy,
                 request::Reorder, request::Drag, request::Pin, request::Favorite, request::Delete, request::Clear,
                 request::Copy>;

inline constexpr std::array<std::string_view, std::variant_size_v<Request>> kRequestActions{
    "status",       "restart",           "start",        "stop",       "settings", "list",     "detail",   "entry",
    "note",         "phraseList",        "phraseDetail", "phraseSave", "phraseFromHistory",    "phraseDelete",
    "phraseCopy",   "reorder",           "drag",         "pin",        "favorite", "delete",   "clear",    "copy"};

inline std::string_view request_action(const Request& request) { return kRequestActions[request.index()]; }

inline constexpr std::string_view kRequestArgumentPrefix = "invalid args `request` for command `clipboard_history`: ";

// The request in its object form (the tag `action` anywhere) or its
// positional array form; a refusal is the JSON layer's message alone.
base::Result<Request> deserialize_clipboard_request(const payload::Json& value);

}  // namespace clipboard_history
