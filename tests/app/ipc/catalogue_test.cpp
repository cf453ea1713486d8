// Walks all 182 commands of the contract table, which the dispatcher and the
// wrappers are generated from: each dispatches, runs synchronously or
// asynchronously as listed, and reads its arguments in the listed order and
// kinds, injected values included. The table itself is held against the
// hand-kept catalogue.
#include "catalogue.h"
#include "contract_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "app/ipc/body_types.h"
#include "app/ipc/dispatcher.h"
#include "harness.h"

namespace {

using catalogue::Arg;
using catalogue::Command;
using ipc_test::error_of;
using ipc_test::Harness;
using payload::Json;

// These kinds are filled in by the dispatcher and have no key in the payload, so the tests neither
// send them nor expect a missing-key text for them.
bool injected(const Arg& a) {
  return a.kind == "app" || a.kind == "window" || a.kind == "raw" || a.kind.starts_with("state:");
}
bool optional_kind(std::string_view kind) { return kind.starts_with("opt<"); }
// Strips the prefix and the closing bracket: `opt<list<u8>>` with `opt<` gives `list<u8>`, the 13
// - 4 - 1 = 8 characters from position 4. The caller must have checked that the kind starts with
// the prefix.
std::string_view inner(std::string_view kind, std::string_view prefix) {
  return kind.substr(prefix.size(), kind.size() - prefix.size() - 1);
}

// A value every reader of the kind accepts.
Json valid_value(std::string_view kind) {
  if (optional_kind(kind)) return nullptr;
  if (kind == "string") return "";
  if (kind == "bool") return false;
  if (kind == "f32" || kind == "f64") return 0.5;
  if (kind == "bytes" || kind.starts_with("list<")) return Json::array();
  if (kind == "json") return nullptr;
  if (kind.starts_with("record:")) return Json::object();
  if (kind.starts_with("tagged:")) return Json{{"action", "read"}};
  // Zero fits signed and unsigned kinds of every width, so integers need no branch of their own.
  return 0;  // integers
}

// A value the kind refuses, with the reader's text for it.
std::optional<std::pair<Json, std::string>> invalid_value(std::string_view kind) {
  // Null is the only extra value an optional kind takes, so it refuses what its inner kind
  // refuses, with the same text.
  if (optional_kind(kind)) return invalid_value(inner(kind, "opt<"));
  if (kind == "json") return std::nullopt;
  if (kind == "string") return std::pair{Json(true), std::string("invalid type: boolean `true`, expected a string")};
  if (kind == "bool") return std::pair{Json("x"), std::string("invalid type: string \"x\", expected a boolean")};
  if (kind == "f32" || kind == "f64") {
    return std::pair{Json("x"), "invalid type: string \"x\", expected " + std::string(kind)};
  }
  // The array itself is right; its element is one above the largest u8, so the text is about the
  // element.
  if (kind == "bytes") return std::pair{Json::array({256}), std::string("invalid value: integer `256`, expected u8")};
  if (kind.starts_with("list<")) {
    // A list is refused through a bad element: `list<string>` gives `[true]` with the text for the
    // boolean. A list whose elements accept everything, such as `list<json>`, has no bad value
    // either.
    auto element = invalid_value(inner(kind, "list<"));
    if (!element) return std::nullopt;
    return std::pair{Json::array({element->first}), element->second};
  }
  if (kind.starts_with("record:")) {
    return std::pair{Json(true), "invalid type: boolean `true`, expected struct " + std::string(kind.substr(7))};
  }
  if (kind.starts_with("tagged:")) {
    return std::pair{Json(true),
                     "invalid type: boolean `true`, expected internally tagged enum " + std::string(kind.substr(7))};
  }
  // What is left are the integer kinds. A fraction is the wrong type for signed and unsigned
  // alike, so only the kind's name at the end of the text changes.
  return std::pair{Json(1.5), "invalid type: floating point `1.5`, expected " + std::string(kind)};
}

// The payload with every argument before `stop` given a valid value.
Json payload_before(const Command& c, std::size_t stop) {
  Json args = Json::object();
  for (std::size_t i = 0; i < stop && i < c.args.size(); ++i) {
    // Optional arguments are left out because their absence is no error. With arguments `state:X`,
    // `a:string`, `b:opt<bool>`, `c:string` and a stop of 3, the payload is just `{"a":""}`, and
    // reading fails first at `c`.
    if (!injected(c.args[i]) && !optional_kind(c.args[i].kind))
      args[std::string(c.args[i].key)] = valid_value(c.args[i].kind);
  }
  return args;
}

std::string prefix(const Command& c, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(c.name) + "`: ";
}

bool takes_raw_request(const Command& c) { return c.args.size() == 1 && c.args[0].kind == "raw"; }

bool has_named_arguments(const Command& c) {
  return std::any_of(c.args.begin(), c.args.end(), [](const Arg& a) { return !injected(a); });
}

// Bodies that act outside the temporary home (they open programs or restart
// the program); the walk never lets a call reach them.
bool acts_outside_home(const Command& c) {
  return c.name == "open_recycle_bin" || c.name == "system_cleanup_relaunch_as_admin";
}

std::string describe(const Command& c) {
  std::string text = std::string(c.name) + (c.async ? " async (" : " sync (");
  for (const auto& a : c.args) text += std::string(a.key) + ":" + std::string(a.kind) + " ";
  return text + ")";
}

TEST(Catalogue, ContractTableMatchesTheCatalogueCommandForCommand) {
  const auto& table = contract::commands();
  std::map<std::string_view, const Command*> by_name;
  // emplace keeps the first entry of a repeated name, so a duplicate leaves the map smaller than
  // the table. The map holds pointers into the table, which outlives it.
  for (const auto& c : table) by_name.emplace(c.name, &c);
  EXPECT_EQ(by_name.size(), table.size()) << "a name is listed twice in the table";
  std::size_t matched = 0;
  for (const auto& expected : catalogue::commands()) {
    const auto found = by_name.find(expected.name);
    if (found == by_name.end()) {
      ADD_FAILURE() << "missing from the contract table: " << expected.name;
      continue;
    }
    const Command& got = *found->second;
    // The sizes are compared before the arguments because this form of std::equal reads as many
    // elements from the second range as the first one has.
    const bool same = got.async == expected.async && got.args.size() == expected.args.size() &&
                      std::equal(got.args.begin(), got.args.end(), expected.args.begin(), [](const Arg& a, const Arg& b) {
                        return a.key == b.key && a.kind == b.kind;
                      });
    if (same) {
      ++matched;
    } else {
      ADD_FAILURE() << "table: " << describe(got) << "\ncatalogue: " << describe(expected);
    }
  }
  EXPECT_EQ(matched, 182u) << matched << " of 182 commands match";
  // The loop above starts from the catalogue, so a command found only in the table would go unseen
  // there; this count catches it.
  EXPECT_EQ(table.size(), 182u);
}

TEST(Catalogue, TableHoldsTheCommandsOfTheDispatcher) {
  const auto& all = contract::commands();
  ASSERT_EQ(all.size(), 182u);
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& c : all) {
    names.insert(c.name);
    sync += c.async ? 0 : 1;
  }
  EXPECT_EQ(names.size(), 182u);
  EXPECT_EQ(sync, 88);
  const auto dispatched = app::ipc::command_names();
  // Both sides are sets, so the order in which the dispatcher lists its names does not matter.
  EXPECT_EQ(std::set<std::string_view>(dispatched.begin(), dispatched.end()), names);
}

TEST(Catalogue, EachCommandRunsSynchronouslyOrAsynchronouslyAsListed) {
  Harness h;
  for (const auto& c : contract::commands()) {
    if (acts_outside_home(c)) continue;
    SCOPED_TRACE(std::string(c.name));
    // Tasks are held before the call starts; otherwise a quick asynchronous command could answer
    // before start returns and look synchronous. They must be released before the answer is
    // awaited, or the wait would not end.
    h.hold();
    // A raw body stops every command with named arguments before its body.
    auto pending = has_named_arguments(c) || takes_raw_request(c)
                       ? h.start("main", std::string(c.name), shell::Bytes{})
                       : h.start("main", std::string(c.name), Json::object());
    EXPECT_EQ(pending.answered_at_return, !c.async);
    h.release();
    // The answer's content is of no interest here. Waiting for it ends this command's work before
    // the next round holds the tasks again.
    pending.answer.get();
  }
}

TEST(Catalogue, ArgumentsAreReadInOrderWithTheMissingKeyText) {
  Harness h;
  for (const auto& c : contract::commands()) {
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const Arg& a = c.args[i];
      if (injected(a) || optional_kind(a.kind)) continue;
      SCOPED_TRACE(std::string(c.name) + " " + std::string(a.key));
      // Everything before argument `i` is valid and `i` itself is absent, so the error must name
      // exactly this key. A reader that took a later required argument first would name that one
      // instead.
      auto out = h.call(std::string(c.name), payload_before(c, i));
      EXPECT_EQ(error_of(out.response),
                prefix(c, a.key) + "command " + std::string(c.name) + " missing required key " + std::string(a.key));
    }
  }
}

TEST(Catalogue, EachArgumentIsReadAsItsKind) {
  Harness h;
  for (const auto& c : contract::commands()) {
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const Arg& a = c.args[i];
      if (injected(a)) continue;
      auto bad = invalid_value(a.kind);
      if (!bad) continue;
      SCOPED_TRACE(std::string(c.name) + " " + std::string(a.key));
      // The arguments after this one stay absent, yet the expected text is about this one: reading
      // stops at the first failure.
      Json args = payload_before(c, i);
      args[std::string(a.key)] = bad->first;
      auto out = h.call(std::string(c.name), args);
      EXPECT_EQ(error_of(out.response), prefix(c, a.key) + bad->second);
    }
  }
}

TEST(Catalogue, OptionalArgumentsTakeNullAsAbsent) {
  Harness h;
  for (const auto& c : contract::commands()) {
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const Arg& a = c.args[i];
      if (!optional_kind(a.kind)) continue;
      // The next required argument's missing-key text shows that null passed.
      std::size_t next = i + 1;
      while (next < c.args.size() && (injected(c.args[next]) || optional_kind(c.args[next].kind))) ++next;
      // Without a later required argument no reader text could prove that null passed, and the
      // call would go on into the body.
      if (next == c.args.size()) continue;
      SCOPED_TRACE(std::string(c.name) + " " + std::string(a.key));
      Json args = payload_before(c, i);
      args[std::string(a.key)] = nullptr;
      auto out = h.call(std::string(c.name), args);
      EXPECT_EQ(error_of(out.response), prefix(c, c.args[next].key) + "command " + std::string(c.name) +
                                            " missing required key " + std::string(c.args[next].key));
    }
  }
}

TEST(Catalogue, ARawBodyFailsTheFirstNamedArgumentEvenWhenOptional) {
  Harness h;
  for (const auto& c : contract::commands()) {
    if (takes_raw_request(c)) continue;
    // Without named arguments the body runs; only these two are safe to run.
    if (!has_named_arguments(c) && c.name != "cancel_convert" && c.name != "check_transcription_engine") continue;
    const Arg* first = nullptr;
    for (const auto& a : c.args) {
      if (!injected(a)) {
        first = &a;
        break;
      }
    }
    SCOPED_TRACE(std::string(c.name));
    auto out = h.call("main", std::string(c.name), shell::Bytes{1, 2, 3});
    if (first) {
      EXPECT_EQ(error_of(out.response), prefix(c, first->key) + "command " + std::string(c.name) +
                                            " expected a value for key " + std::string(first->key) +
                                            " but the IPC call used a bytes payload");
    } else {
      // The body may fail for reasons of its own; the test only rules out that the failure comes
      // from reading arguments.
      EXPECT_EQ(error_of(out.response).find("invalid args"), std::string::npos) << error_of(out.response);
    }
  }
}

TEST(Catalogue, TheCallingWindowIsInjectedWhereListed) {
  Harness h;
  // The window's label differs from that of its webview. A call from it is the case in which
  // injecting the calling window fails.
  h.app().create_window("odd", {"odd-webview"});
  for (const auto& c : contract::commands()) {
    const bool has_window = std::any_of(c.args.begin(), c.args.end(), [](const Arg& a) { return a.kind == "window"; });
    if (!has_window) continue;
    SCOPED_TRACE(std::string(c.name));
    // The window comes before every named argument, so its failure shows first.
    auto out = h.call("odd", std::string(c.name), Json::object());
    EXPECT_EQ(error_of(out.response), "current webview is not a webview window");
  }
}

TEST(Catalogue, ManagedStatesAreInjectedAtTheirPlace) {
  Harness h(/*with_states=*/false);
  int with_state = 0;
  for (const auto& c : contract::commands()) {
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      if (!c.args[i].kind.starts_with("state:")) continue;
      ++with_state;
      SCOPED_TRACE(std::string(c.name));
      // The arguments listed before the state are valid, so reading gets as far as the state. Had
      // a later argument been read first, its missing key would show instead.
      auto out = h.call(std::string(c.name), payload_before(c, i));
      EXPECT_EQ(error_of(out.response), "state not managed for field `state` on command `" + std::string(c.name) + "`");
    }
  }
  // Counts arguments rather than commands, and keeps the loop from passing because no state was
  // listed.
  EXPECT_EQ(with_state, 9);
}

}  // namespace
