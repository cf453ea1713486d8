// The file_search command as the pages meet it: the acceptance order, the
// status reply, and the query actions over an index that an index operation
// filled from a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ipc/bodies/file_search.h"
#include "app/ipc/file_commands/probe_home.h"
#include "native_runtime/file_search/index/index_handle.h"
#include "native_runtime/file_search/service_state.h"
#include "native_runtime/file_search/worker/file_manager_support.h"
#include "payload/json.h"
#include "platform/auxiliary_windows/registry.h"
#include "probe.h"
#include "probe_support.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace fsearch = native_runtime::file_search;
using payload::Json;
using test_support::write_text;

using file_search_probe::error_of;
using file_search_probe::eventually;

// A probe in this process over a temporary home whose worker is the stub
// (its thumbnails are 16 bytes that are no PNG).
class SearchProbe {
 public:
  // The extra variables are set last, so a test can override the defaults, and before the probe is
  // made, which gets its environment through a plain pointer.
  explicit SearchProbe(std::vector<std::pair<std::string, std::string>> variables = {}) {
    env_ = home_.env_with_executable(fs::path(PLOVARIX_WORKER_STUB_EXE));
    env_->set_variable("PLOVARIX_WORKER_STUB", "image");
    env_->set_variable("PLOVARIX_WORKER_STUB_COUNT", "16");
    for (auto& [name, value] : variables) env_->set_variable(name, value);
    ipc_probe::ProbeOptions options;
    options.env = env_.get();
    probe_ = std::make_unique<ipc_probe::Probe>(out_, std::move(options));
    state = app::ipc::bodies::file_search_state_of(probe_->app());
  }
  // The application may outlive the probe on a runtime thread: the indexer
  // thread is stopped and joined (by the clear) while its Env still exists.
  ~SearchProbe() {
    // A test that never made an index handle has nothing to stop here.
    if (auto handle = fsearch::current_index_storage(*state))
      base::ignore_result(fsearch::clear_index(*handle), "cleanup after the test");
  }

  // The answer line of one request, parsed.
  Json ask(std::string_view label, const Json& request) {
    // The request goes straight to the application under the given window label, and the answer
    // passes through the probe's own line format, so tests compare the same ok and error objects a
    // page would get.
    auto response = probe_->app().invoke(std::string(label), "file_search", Json{{"request", request}});
    return Json::parse(ipc_probe::answer_line(response));
  }
  Json ask(const Json& request) { return ask("main", request); }
  // Every line the probe writes for one request, events first.
  std::vector<std::string> lines_of(std::string_view label, const Json& request) {
    // The output is emptied first so that only this request's lines are returned. Unlike ask(),
    // this takes the probe's line path, which also writes out the emitted events.
    out_.str("");
    probe_->handle_line(Json{{"window", label}, {"command", "file_search"}, {"args", {{"request", request}}}}.dump());
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fsearch::IndexHandle& storage() { return *fsearch::with_index_storage(*state).value(); }
  // Writes the settings straight into the state under its lock, without any settings action.
  // Leaving out `enabled` also switches the bar off, which the tests that search from "main" rely
  // on.
  void set_roots(std::vector<std::string> roots, bool enabled = false) {
    std::lock_guard lock(state->inner_mutex);
    state->inner.settings.roots = std::move(roots);
    state->inner.settings.enabled = enabled;
  }
  // Indexes `folder` (the configured root) and waits for the first full pass.
  void index(const fs::path& folder) {
    // The folder goes both into the settings and into the operation: the index is filled from the
    // second, while a later reveal is checked against the first.
    set_roots({folder.string()});
    ASSERT_TRUE(fsearch::start_index_operation(storage(), std::vector<std::string>{folder.string()}, false, {}));
    // Indexing runs on its own thread, so the phase is polled, and on a timeout the failure
    // message shows the full index status.
    ASSERT_TRUE(eventually([&] { return fsearch::snapshot_index_state(storage()).phase == "ready"; }))
        << fsearch::serialize_index_status(fsearch::snapshot_index_state(storage())).dump();
  }
  // Tells whether the indexer has taken in a path. It looks into the cache under its shared lock
  // rather than searching, because a new search would replace the result set whose ticket a test
  // is holding.
  bool cached(const fs::path& path) {
    auto& index = *storage().state();
    std::shared_lock lock(index.cache_mutex);
    return index.cache.find_path(path.string()).has_value();
  }

  shell::HeadlessApp& app() { return probe_->app(); }
  test_support::TempHome& home() { return home_; }
  // Borrowed from the application inside `probe_`, and valid only as long as that lives.
  fsearch::FileSearchState* state = nullptr;

 private:
  // The order of these members matters: they are destroyed from last to first, so the probe goes
  // before the stream and the environment it points to, and the temporary home goes last.
  test_support::TempHome home_{"file-search-probe"};
  std::unique_ptr<os::SystemEnv> env_;
  std::ostringstream out_;
  std::unique_ptr<ipc_probe::Probe> probe_;
};

// Builds a search request sorted by name, so the tests can tell which file a row is. The keys of
// `extra` land beside "query", not inside it: {"limit", 2} becomes a top-level field of the
// request.
Json search(std::string text, Json extra = Json::object()) {
  Json request{{"action", "search"}, {"query", {{"text", text}, {"extension", ""}, {"sort", "name-asc"}}}};
  for (auto& [key, value] : extra.items()) request[key] = value;
  return request;
}

// Writes prefix0.txt, prefix1.txt and so on, and returns the folder so the call can be passed on
// to index(). With a count of 5 the names are alpha0.txt to alpha4.txt.
fs::path make_folder(const fs::path& folder, int count, std::string_view prefix = "alpha") {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) write_text(folder / (std::string(prefix) + std::to_string(i) + ".txt"), "x");
  return folder;
}

// The cases together fix the order of the checks: first the shape of the request, then the window,
// then whether the service is stopping, and last whether this window may use this action.
TEST(FileSearchAcceptance, RefusalsComeInTheirOrder) {
  SearchProbe p;
  const Json invalid = error_of("file-search:invalid-request");
  // A wrong type, a missing action and a request that is no object all get the same code.
  EXPECT_EQ(p.ask({{"action", 5}}), invalid);
  EXPECT_EQ(p.ask(Json::object()), invalid);
  EXPECT_EQ(p.ask(Json::array({"status"})), invalid);
  EXPECT_EQ(p.ask("status"), invalid);
  // Action names are matched exactly, so neither another case nor a beginning of "boot" will do.
  EXPECT_EQ(p.ask({{"action", "Boot"}}), invalid);
  EXPECT_EQ(p.ask({{"action", "bo"}}), invalid);
  // These three actions exist, but not for the window that asks, and the answer is the same as for
  // an unknown one.
  EXPECT_EQ(p.ask("file-search-menu", search("a")), invalid);
  EXPECT_EQ(p.ask({{"action", "expand"}}), invalid);
  EXPECT_EQ(p.ask("file-search-bar", {{"action", "take-handoff"}}), invalid);
  // Another window is refused before the action is even looked at.
  EXPECT_EQ(p.ask("screenshot-capture", {{"action", "status"}}), error_of("file-search:forbidden"));
  EXPECT_EQ(p.ask("screenshot-history", {{"action", "nothing"}}), error_of("file-search:forbidden"));
  // The same window as above now gets invalid-request instead of forbidden, because a malformed
  // action is found before the window is checked.
  EXPECT_EQ(p.ask("screenshot-history", {{"action", 5}}), invalid);

  // With nothing to hand over, "main" gets null and no error.
  EXPECT_EQ(p.ask({{"action", "take-handoff"}}), (Json{{"ok", nullptr}}));
  // From the bar the action is allowed, so the refusal now comes from the state of the window and
  // not from the request.
  EXPECT_EQ(p.ask("file-search-bar", {{"action", "expand"}}), error_of("file-search:hidden"));
  const char* labels[] = {"main", "file-search-bar", "file-search-results", "file-search-menu"};
  for (const char* label : labels) {
    // Boot is asked from all four windows before any status request: it does not make the index
    // handle itself, so "index" is still null here.
    const Json boot = p.ask(label, {{"action", "boot"}});
    ASSERT_TRUE(boot.contains("ok")) << label << boot;
    EXPECT_TRUE(boot["ok"]["index"].is_null());
    EXPECT_FALSE(boot["ok"]["enabled"].get<bool>());
  }
  for (const char* label : labels) EXPECT_TRUE(p.ask(label, {{"action", "status"}}).contains("ok")) << label;
  // The status made the index handle: the state object now carries its status.
  EXPECT_EQ(p.ask({{"action", "boot"}})["ok"]["index"]["phase"], "unconfigured");

  // From here on, well-formed requests of the four windows are refused as stopping, whatever they
  // ask.
  app::ipc::bodies::shutdown_file_search(p.app());
  const Json stopping = error_of("file-search:stopping");
  EXPECT_EQ(p.ask({{"action", "boot"}}), stopping);
  EXPECT_EQ(p.ask("file-search-results", {{"action", "status"}}), stopping);
  EXPECT_EQ(p.ask(search("a")), stopping);
  // An unknown action also answers stopping, so this check comes before the action is looked up.
  EXPECT_EQ(p.ask("file-search-menu", {{"action", "unknown-action"}}), stopping);
  // A foreign window is still told forbidden, so the window check comes before the stopping one.
  EXPECT_EQ(p.ask("screenshot-capture", {{"action", "boot"}}), error_of("file-search:forbidden"));
}

// The same refusals through the program, as a page would meet them.
TEST(FileSearchAcceptance, ThroughTheProbeProgram) {
  probe_test::ProbeHome h;
  auto line = [](std::string_view window, const Json& request) {
    return probe_test::call_line(window, "file_search", {{"request", request}});
  };
  const auto answers = h.run({
      line("main", {{"action", 5}}),
      line("main", Json::array()),
      line("file-search-menu", search("a")),
      line("main", {{"action", "expand"}}),
      line("screenshot-capture", {{"action", "status"}}),
      line("file-search-bar", {{"action", "query-invalidate"}}),
      line("main", {{"action", "query-invalidate"}}),
      probe_test::call_line("main", "file_search", Json::object()),
  });
  // Eight requests give nine lines, because the bar's query-invalidate writes an event line before
  // its answer. From there on the answers sit one place later than their requests.
  ASSERT_EQ(answers.size(), 9u);
  const std::string invalid = probe_test::error_line("file-search:invalid-request");
  EXPECT_EQ(answers[0], invalid);
  EXPECT_EQ(answers[1], invalid);
  EXPECT_EQ(answers[2], invalid);
  EXPECT_EQ(answers[3], invalid);
  EXPECT_EQ(answers[4], probe_test::error_line("file-search:forbidden"));
  EXPECT_EQ(answers[5], R"({"event":"file-search-pending","target":"file-search-results","payload":null})");
  EXPECT_TRUE(answers[6].starts_with(R"({"ok":{"context":null,"enabled":false,)")) << answers[6];
  // From "main" nothing is emitted: the answer follows at once.
  EXPECT_TRUE(answers[7].starts_with(R"({"ok":{"context":null,)")) << answers[7];
  // Without the "request" argument the call fails before the command's own checks, so only the
  // name of the missing argument is looked for.
  EXPECT_TRUE(answers[8].find("request") != std::string::npos) << answers[8];
}

TEST(FileSearchAcceptance, SetUpRegistersTheWindowGroup) {
  SearchProbe p;
  // The settings file has to be there before init_file_search, which takes `enabled` from it; the
  // boot answer below shows that it arrived.
  fs::create_directories(p.home().data_home() / "com.plovarix.desktop");
  write_text(p.home().data_home() / "com.plovarix.desktop" / "file-search-settings.json", R"({"enabled":true})");
  app::ipc::bodies::init_file_search(p.app());
  auto* registry = p.app().states().get<platform::auxiliary_windows::Registry>();
  ASSERT_NE(registry, nullptr);
  const auto groups = registry->copies();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].first, "file-search");
  // "main" is not in the group, so a capture suspends only the three search windows.
  EXPECT_EQ(groups[0].second.labels,
            (std::vector<std::string>{"file-search-bar", "file-search-results", "file-search-menu"}));
  EXPECT_TRUE(p.ask({{"action", "boot"}})["ok"]["enabled"].get<bool>());
  // A capture suspends the windows through the registry.
  const auto suspended = platform::auxiliary_windows::suspend_auxiliary_windows(registry);
  // One entry for each suspended group, holding the callback that ends the suspension; until it is
  // called, boot reports the windows as suspended.
  ASSERT_EQ(suspended.size(), 1u);
  EXPECT_TRUE(p.ask({{"action", "boot"}})["ok"]["suspended"].get<bool>());
  suspended[0].resume();
  EXPECT_FALSE(p.ask({{"action", "boot"}})["ok"]["suspended"].get<bool>());
}

TEST(FileSearchStatus, KeysAndDefaultRoots) {
  SearchProbe p;
  const fs::path home = p.home().home();
  // The first folder has a space in its name and both start with $HOME, so the expected roots need
  // the quotes taken off and the variable replaced.
  write_text(p.home().config_home() / "user-dirs.dirs",
             "XDG_DESKTOP_DIR=\"$HOME/Desk top\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  // The raw answer text is kept here, because the order of the keys is checked on it before it is
  // parsed.
  auto response = p.app().invoke("main", "file_search", Json{{"request", {{"action", "status"}}}});
  const std::string text = ipc_probe::answer_line(response);
  std::size_t at = 0;
  for (const char* key :
       {"automatic", "defaultRoots", "index", "needsServiceRepair", "roots", "setupBusy", "window"}) {
    // Each key is searched for from the place of the one before, so a key written out of order is
    // not found.
    const auto found = text.find("\"" + std::string(key) + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    at = found;
  }
  const Json status = Json::parse(text)["ok"];
  EXPECT_EQ(status["defaultRoots"], Json::array({(home / "Desk top").string(), (home / "Documents").string()}));
  // The "window" part carries an index status of its own, already present because the status
  // request makes the handle.
  EXPECT_EQ(status["window"]["index"]["phase"], "unconfigured");
  EXPECT_FALSE(status["setupBusy"].get<bool>());
}

// Once a status has reported the lost service, the need for repair outlives the error itself. This
// applies only with the automatic setting on; with it off the answer stays false throughout.
TEST(FileSearchStatus, ServiceRepairStaysOnceSeen) {
  for (const bool automatic : {true, false}) {
    // A new probe for each setting, since the remembered flag would carry over from one case to
    // the other.
    SearchProbe p;
    {
      std::lock_guard lock(p.state->inner_mutex);
      p.state->inner.settings.acceleration = true;
      p.state->inner.settings.automatic = automatic;
    }
    // Puts an error in the index status under its lock, in place of a real service failure.
    auto set_error = [&](std::optional<std::string> error) {
      auto& index = *p.storage().state();
      std::lock_guard lock(index.status_mutex);
      index.status.acceleration_error = std::move(error);
    };
    set_error("file-search:service-disconnected");
    // This request has to come while the error is set, because the next two check that its result
    // is kept.
    EXPECT_EQ(p.ask({{"action", "status"}})["ok"]["needsServiceRepair"], automatic);
    set_error(std::nullopt);
    // The error is gone and the flag stays; a different error afterwards does not clear it either.
    EXPECT_EQ(p.ask({{"action", "status"}})["ok"]["needsServiceRepair"], automatic);
    set_error("file-search:scope-timeout");
    EXPECT_EQ(p.ask({{"action", "status"}})["ok"]["needsServiceRepair"], automatic);
  }
}

TEST(FileSearchQuery, SearchPagesAndCursors) {
  SearchProbe p;
  const fs::path folder = make_folder(p.home().documents() / "search", 5);
  p.index(folder);

  const Json bad_query = error_of("file-search:query");
  // One above the largest page, a negative, a fraction, zero and a string are all refused. 10000
  // itself is accepted, as SlotCapEndsTheCursor shows.
  for (const Json& limit : {Json(10001), Json(-5), Json(2.5), Json(0), Json("50")}) {
    EXPECT_EQ(p.ask(search("alpha", {{"limit", limit}})), bad_query) << limit;
  }
  // The sort must be present and one of the known names, and a search without any query gets the
  // same code.
  EXPECT_EQ(p.ask({{"action", "search"}, {"query", {{"text", "alpha"}, {"extension", ""}}}}), bad_query);
  EXPECT_EQ(p.ask({{"action", "search"}, {"query", {{"text", "alpha"}, {"extension", ""}, {"sort", "Newest"}}}}),
            bad_query);
  EXPECT_EQ(p.ask({{"action", "search"}}), bad_query);
  // The bar is off: the search windows may not query.
  EXPECT_EQ(p.ask("file-search-bar", search("alpha")), error_of("file-search:cancelled"));

  // The text is trimmed before use and comes back as "alpha". With a limit of 2 the page has two
  // rows, while the total still counts all five matches.
  const Json answer = p.ask(search("  alpha ", {{"limit", 2}}));
  ASSERT_TRUE(answer.contains("ok")) << answer;
  const Json first = answer["ok"];
  EXPECT_EQ(first["query"]["text"], "alpha");
  EXPECT_EQ(first["result"]["rows"].size(), 2u);
  EXPECT_EQ(first["result"]["total"], 5);
  EXPECT_FALSE(first["replace"].get<bool>());
  EXPECT_TRUE(std::regex_match(first["ticket"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  ASSERT_TRUE(first["cursor"].is_object());
  EXPECT_EQ(first["cursor"]["ticket"], first["ticket"]);
  // A page continues after its last row, so with two rows the cursor carries the id of row 1.
  EXPECT_EQ(first["cursor"]["after"], first["result"]["rows"][1]["id"]);
  EXPECT_EQ(first["index"]["phase"], "ready");

  const std::string ticket = first["ticket"];
  const std::string after = first["cursor"]["after"];
  const Json stale = error_of("file-search:stale-query");
  // The position has to be a string with an unsigned 64-bit number: 18446744073709551616 is 2 to
  // the power 64, one too many, and a JSON number is refused for its type. These count as a stale
  // cursor, not as a bad query.
  for (const Json& bad_after : {Json("12a"), Json("18446744073709551616"), Json("+"), Json(""), Json(1)}) {
    EXPECT_EQ(p.ask(search("alpha", {{"cursor", {{"ticket", ticket}, {"after", bad_after}}}})), stale) << bad_after;
  }
  // A ticket belongs to the query that made it, so another text cannot continue with it.
  EXPECT_EQ(p.ask(search("alphab", {{"cursor", {{"ticket", ticket}, {"after", after}}}})), stale);
  EXPECT_EQ(p.ask(search("alpha", {{"cursor", {{"ticket", std::string(32, '0')}, {"after", after}}}})), stale);

  // The refused cursors above did not harm the result set. A leading plus sign is accepted, and
  // the remaining 5 - 2 = 3 rows end it, so no cursor is left.
  const Json next = p.ask(search("alpha", {{"cursor", {{"ticket", ticket}, {"after", "+" + after}}}}))["ok"];
  ASSERT_TRUE(next.is_object()) << next;
  EXPECT_EQ(next["ticket"], ticket);
  EXPECT_EQ(next["result"]["rows"].size(), 3u);
  EXPECT_TRUE(next["cursor"].is_null());
  // A null cursor starts a new result set.
  const Json fresh = p.ask(search("alpha", {{"cursor", nullptr}}))["ok"];
  // The new result set takes the place of the old one, so the first ticket is stale from here on.
  EXPECT_NE(fresh["ticket"], ticket);
  EXPECT_EQ(fresh["result"]["rows"].size(), 5u);
  EXPECT_EQ(p.ask(search("alpha", {{"cursor", {{"ticket", ticket}, {"after", after}}}})), stale);
}

TEST(FileSearchQuery, SlotCapEndsTheCursor) {
  SearchProbe p;
  // Three files more than the 10000 rows a result set can hand out.
  const fs::path folder = make_folder(p.home().documents() / "many", 10003, "n");
  p.index(folder);
  const Json page = p.ask(search("n", {{"limit", 10000}}))["ok"];
  ASSERT_TRUE(page.is_object()) << page.dump().substr(0, 200);
  EXPECT_EQ(page["result"]["rows"].size(), 10000u);
  // "more" is true although there is no cursor: the rows stopped at the cap, not at the end of the
  // matches.
  EXPECT_TRUE(page["result"]["more"].get<bool>());
  EXPECT_TRUE(page["cursor"].is_null());
  // A continuation past the cap is refused and the slot stays usable.
  const std::string last = page["result"]["rows"][9999]["id"];
  // The cursor is built by hand from the last row, as the page gave none. The code differs from
  // stale-query because the ticket itself is still good.
  EXPECT_EQ(p.ask(search("n", {{"cursor", {{"ticket", page["ticket"]}, {"after", last}}}})),
            error_of("file-search:query-limit"));
  EXPECT_EQ(p.ask({{"action", "query-check"}, {"ticket", page["ticket"]}})["ok"]["changed"], false);
}

TEST(FileSearchQuery, OlderOverlappingSearchIsCancelled) {
  SearchProbe p;
  const fs::path folder = make_folder(p.home().documents() / "overlap", 3);
  p.index(folder);
  auto& index = *p.storage().state();
  // Taken before the searches start, so the first one can be recognised by the count going up by
  // one.
  const auto epoch = index.lanes[0].epoch.load();
  Json older, newer;
  {
    // The writer holds the cache: the first search cannot finish its page.
    std::unique_lock writer(index.cache_mutex);
    std::thread first([&] { older = p.ask(search("alpha")); });
    // Starting the second search only after the first has raised the epoch settles which of them
    // is the older.
    ASSERT_TRUE(eventually([&] { return index.lanes[0].epoch.load() == epoch + 1; }));
    std::thread second([&] { newer = p.ask(search("alpha")); });
    // The older search must answer while the writer still holds the cache: being overtaken is
    // enough to end it, without waiting for the lock.
    ASSERT_TRUE(eventually([&] { return !older.is_null(); }));
    // Only now can the newer search read the cache. Both threads use local variables by reference,
    // so they are joined before the block ends.
    writer.unlock();
    first.join();
    second.join();
  }
  EXPECT_EQ(older, error_of("file-search:cancelled"));
  ASSERT_TRUE(newer.contains("ok")) << newer;
  EXPECT_EQ(newer["ok"]["result"]["rows"].size(), 3u);
}

TEST(FileSearchQuery, QueryCheckSeesNewFiles) {
  SearchProbe p;
  const fs::path folder = make_folder(p.home().documents() / "check", 2);
  p.index(folder);
  EXPECT_EQ(p.ask({{"action", "query-check"}, {"ticket", ""}}), error_of("file-search:stale-query"));
  // A missing ticket is a malformed request and gets its own code, unlike a ticket that names no
  // result set.
  EXPECT_EQ(p.ask({{"action", "query-check"}}), error_of("file-search:query"));
  const std::string ticket = p.ask(search("alpha"))["ok"]["ticket"];
  Json check = p.ask({{"action", "query-check"}, {"ticket", ticket}});
  EXPECT_EQ(check["ok"]["changed"], false) << check;
  // Each extension is listed once, without its dot, although two files have it.
  EXPECT_EQ(check["ok"]["extensions"], Json::array({"txt"}));

  write_text(folder / "alpha-new.md", "x");
  // The indexer notices the file on its own thread, so asking at once could still see the old
  // index.
  ASSERT_TRUE(eventually([&] { return p.cached(folder / "alpha-new.md"); }));
  check = p.ask({{"action", "query-check"}, {"ticket", ticket}});
  EXPECT_EQ(check["ok"]["changed"], true) << check;
  // Searching again gives a result set that includes the new file, so its check reports no change.
  const std::string renewed = p.ask(search("alpha"))["ok"]["ticket"];
  EXPECT_EQ(p.ask({{"action", "query-check"}, {"ticket", renewed}})["ok"]["changed"], false);
  // The old ticket is gone with its result set.
  EXPECT_EQ(p.ask({{"action", "query-check"}, {"ticket", ticket}}), error_of("file-search:stale-query"));
}

TEST(FileSearchQuery, ContinuationAfterTheIndexChanged) {
  SearchProbe p;
  const fs::path folder = make_folder(p.home().documents() / "moving", 5);
  p.index(folder);
  // Takes the ticket and the position from a page, leaving the limit out, so a continuation uses
  // the default page size.
  auto cursor_of = [](const Json& page) { return Json{{"ticket", page["ticket"]}, {"after", page["cursor"]["after"]}}; };

  // A change that leaves the result alone: the check confirms the slot, and
  // the next page goes on where the first stopped.
  Json first = p.ask(search("alpha", {{"limit", 2}}))["ok"];
  // The name does not match "alpha", so the index moves on while the result stays the same.
  write_text(folder / "beta.txt", "x");
  ASSERT_TRUE(eventually([&] { return p.cached(folder / "beta.txt"); }));
  // This check is what allows the next page to continue; the second half of the test leaves it out
  // and gets the rows replaced.
  EXPECT_EQ(p.ask({{"action", "query-check"}, {"ticket", first["ticket"]}})["ok"]["changed"], false);
  Json next = p.ask(search("alpha", {{"cursor", cursor_of(first)}}))["ok"];
  EXPECT_FALSE(next["replace"].get<bool>()) << next;
  EXPECT_EQ(next["result"]["rows"].size(), 3u);

  // Unconfirmed, a changed index answers the rows shown again from the top.
  first = p.ask(search("alpha", {{"limit", 2}}))["ok"];
  write_text(folder / "alpha9.txt", "x");
  ASSERT_TRUE(eventually([&] { return p.cached(folder / "alpha9.txt"); }));
  // No query-check comes in between this time. The answer has all six matches, not only the four
  // after the cursor, and `replace` tells the page to drop the rows it shows.
  next = p.ask(search("alpha", {{"cursor", cursor_of(first)}}))["ok"];
  EXPECT_TRUE(next["replace"].get<bool>()) << next;
  EXPECT_EQ(next["result"]["rows"].size(), 6u);
  EXPECT_TRUE(next["cursor"].is_null());
  // The ticket survives the replacement, and the check after it finds the result set up to date
  // with the index.
  EXPECT_EQ(next["ticket"], first["ticket"]);
  EXPECT_EQ(p.ask({{"action", "query-check"}, {"ticket", first["ticket"]}})["ok"]["changed"], false);
}

TEST(FileSearchQuery, InvalidateTellsTheResultsWindowOnlyFromTheBar) {
  SearchProbe p;
  const fs::path folder = make_folder(p.home().documents() / "inv", 2);
  p.index(folder);
  const std::string ticket = p.ask(search("alpha"))["ok"]["ticket"];
  // lines_of is used because ask() returns only the answer and would not show whether an event was
  // written.
  auto lines = p.lines_of("main", {{"action", "query-invalidate"}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(R"({"ok":{)"));
  // The slot is empty now.
  EXPECT_EQ(p.ask({{"action", "query-check"}, {"ticket", ticket}}), error_of("file-search:stale-query"));

  lines = p.lines_of("file-search-bar", {{"action", "query-invalidate"}});
  ASSERT_EQ(lines.size(), 2u);
  // The event is written before the answer, and it goes to the results window, not back to the
  // bar.
  EXPECT_EQ(lines[0], R"({"event":"file-search-pending","target":"file-search-results","payload":null})");
  EXPECT_TRUE(lines[1].starts_with(R"({"ok":{)"));
}

// The two commands other tools show their results with: both reveal, for a
// file its folder with the file selected, for a folder the folder itself,
// and answer null or one of their sentences.
TEST(RevealCommands, BothShowAFileSelectedAndAFolderItself) {
  // The bus comes first because its address goes into the probe's environment. Being declared
  // before the probe, the bus and the file manager also outlive it.
  fsearch::test::SessionBus bus;
  fsearch::test::FakeFileManager manager(bus);
  ASSERT_TRUE(manager.ready());
  SearchProbe p({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  const fs::path folder = p.home().documents() / "results";
  fs::create_directories(folder / "inner");
  write_text(folder / "report one.pdf", "x");
  // A link to a folder, to tell the link's own path from the path it leads to.
  fs::create_directory_symlink(folder / "inner", folder / "linked");
  auto call = [&](std::string_view command, const std::string& path) {
    auto response = p.app().invoke("main", std::string(command), Json{{"path", path}});
    return Json::parse(ipc_probe::answer_line(response));
  };
  // The space in the file name must arrive as %20. The folder part is used as it is, which works
  // as long as the temporary path has no characters that need escaping.
  const std::string file_uri = "file://" + folder.string() + "/report%20one.pdf";
  for (const char* command : {"open_path", "reveal_in_folder"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, (folder / "report one.pdf").string()), (Json{{"ok", nullptr}}));
    EXPECT_EQ(manager.next_call(), "ShowItems " + file_uri);
    // The folder itself, not its parent; a link is taken as what it names.
    EXPECT_EQ(call(command, (folder / "inner").string()), (Json{{"ok", nullptr}}));
    EXPECT_EQ(manager.next_call(), "ShowFolders file://" + (folder / "inner").string());
    EXPECT_EQ(call(command, (folder / "linked").string()), (Json{{"ok", nullptr}}));
    EXPECT_EQ(manager.next_call(), "ShowFolders file://" + (folder / "inner").string());
    EXPECT_EQ(call(command, "report one.pdf"), error_of("Path must be absolute"));
    EXPECT_EQ(call(command, (folder / "deleted.pdf").string()), error_of("Path does not exist"));
    // The length is given because the string would otherwise end at the zero byte: six characters,
    // the zero and the "b" make eight.
    EXPECT_EQ(call(command, std::string("/tmp/a\0b", 8)), error_of("Invalid path"));
    // The three refused calls must not have reached the file manager, and the accepted ones must
    // have reached it only once each.
    EXPECT_EQ(manager.next_call(300), "(none)");
  }
}

TEST(RevealCommands, AFileManagerThatRefusesIsTheCommandsOwnSentence) {
  fsearch::test::SessionBus bus;
  // The second argument makes this file manager refuse the calls it gets.
  fsearch::test::FakeFileManager manager(bus, true);
  ASSERT_TRUE(manager.ready());
  SearchProbe p({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  const fs::path folder = p.home().documents() / "refused";
  fs::create_directories(folder);
  write_text(folder / "a.txt", "x");
  auto call = [&](std::string_view command, const std::string& path) {
    auto response = p.app().invoke("main", std::string(command), Json{{"path", path}});
    return Json::parse(ipc_probe::answer_line(response));
  };
  // The sentence depends on what was to be shown, not on the command: a file that cannot be
  // selected and a folder that cannot be opened have one each.
  EXPECT_EQ(call("open_path", (folder / "a.txt").string()), error_of("Could not select file in containing folder"));
  EXPECT_EQ(call("reveal_in_folder", folder.string()), error_of("Could not open folder"));
}

TEST(FileSearchRows, RevealShowsTheFileOnce) {
  fsearch::test::SessionBus bus;
  fsearch::test::FakeFileManager manager(bus);
  ASSERT_TRUE(manager.ready());
  SearchProbe p({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  const fs::path folder = make_folder(p.home().documents() / "reveal", 3);
  p.index(folder);
  const Json page = p.ask(search("alpha"))["ok"];
  const std::string ticket = page["ticket"];
  // Sorted by name, row 0 is alpha0.txt and row 1 is alpha1.txt, the one deleted further down.
  const std::string id = page["result"]["rows"][0]["id"];
  const std::string gone_id = page["result"]["rows"][1]["id"];

  const Json stale = error_of("file-search:stale-query");
  // An id that is no unsigned number, or a ticket nobody gave out, is stale; an id that is not a
  // string is a malformed query.
  EXPECT_EQ(p.ask({{"action", "reveal"}, {"id", "-1"}, {"ticket", ticket}}), stale);
  EXPECT_EQ(p.ask({{"action", "reveal"}, {"id", id}, {"ticket", std::string(32, 'f')}}), stale);
  EXPECT_EQ(p.ask({{"action", "reveal"}, {"id", 1}, {"ticket", ticket}}), error_of("file-search:query"));

  const Json shown = p.ask({{"action", "reveal"}, {"id", "+" + id}, {"ticket", ticket}});
  EXPECT_TRUE(shown["ok"].contains("generation")) << shown;
  EXPECT_EQ(manager.next_call(), "ShowItems " + ("file://" + (folder / "alpha0.txt").string()));
  // A reveal that worked does not mark the index as changed; FailedRevealMarksTheIndexChanged has
  // the opposite case.
  EXPECT_FALSE(p.storage().state()->changed.load());

  fs::remove(folder / "alpha1.txt");
  // The test waits until the indexer has dropped the file, so the id still belongs to the result
  // set but no longer leads to an entry.
  ASSERT_TRUE(eventually([&] { return !p.cached(folder / "alpha1.txt"); }));
  EXPECT_EQ(p.ask({{"action", "reveal"}, {"id", gone_id}, {"ticket", ticket}}), error_of("file-search:unavailable"));

  // The file and its ticket are still good, but the configured roots no longer cover it, and the
  // roots are checked at each reveal.
  p.set_roots({(p.home().documents() / "elsewhere").string()});
  EXPECT_EQ(p.ask({{"action", "reveal"}, {"id", id}, {"ticket", ticket}}), error_of("file-search:forbidden"));
  // Only the first reveal reached the file manager; the refused ones stopped before it.
  EXPECT_EQ(manager.next_call(300), "(none)");
}

TEST(FileSearchRows, SearchWindowsKeepTheirOwnSlot) {
  fsearch::test::SessionBus bus;
  fsearch::test::FakeFileManager manager(bus);
  ASSERT_TRUE(manager.ready());
  SearchProbe p({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  const fs::path folder = make_folder(p.home().documents() / "windows", 2);
  p.index(folder);
  std::vector<std::string> layouts;
  // Replaces the window layout with a recorder, so the test needs no windows and can see which
  // layout was asked for.
  p.state->ports.apply_search_layout = [&](fsearch::FileSearchState&, std::optional<std::uint64_t> expected,
                                           bool expanded, bool focus) -> base::Status {
    layouts.push_back(std::string(expected ? "expected" : "any") + (expanded ? " expanded" : " collapsed") +
                      (focus ? " focus" : ""));
    return {};
  };
  // This search has to come before the bar is switched on, because "main" is refused afterwards;
  // its ticket is kept to try it from another window.
  const Json main_page = p.ask(search("alpha"))["ok"];
  {
    std::lock_guard lock(p.state->inner_mutex);
    p.state->inner.settings.enabled = true;
    p.state->inner.expanded = true;
  }
  EXPECT_EQ(p.ask(search("alpha")), error_of("file-search:cancelled"));
  const Json bar_page = p.ask("file-search-bar", search("alpha"))["ok"];
  ASSERT_TRUE(bar_page.is_object());
  const Json row{{"id", bar_page["result"]["rows"][0]["id"]}, {"ticket", bar_page["ticket"]}};
  // The main window's ticket names nothing in the windows' slot.
  EXPECT_EQ(p.ask("file-search-results", {{"action", "reveal"}, {"id", row["id"]}, {"ticket", main_page["ticket"]}}),
            error_of("file-search:stale-query"));
  // The ticket came from the bar and works from the results window, so these two share one result
  // set.
  const Json shown = p.ask("file-search-results", {{"action", "reveal"}, {"id", row["id"]}, {"ticket", row["ticket"]}});
  EXPECT_TRUE(shown.contains("ok")) << shown;
  EXPECT_EQ(manager.next_call(), "ShowItems file://" + (folder / "alpha0.txt").string());
  // Exactly one layout call: the successful reveal folds the windows without taking the focus,
  // while the search and the stale reveal leave the layout alone.
  EXPECT_EQ(layouts, std::vector<std::string>{"any collapsed"});
  EXPECT_EQ(p.ask("file-search-results", {{"action", "thumbnail"}, {"id", row["id"]}, {"ticket", row["ticket"]}}),
            (Json{{"ok", nullptr}}));
}

TEST(FileSearchRows, FailedRevealMarksTheIndexChanged) {
  SearchProbe p;
  const fs::path folder = make_folder(p.home().documents() / "changed", 1);
  p.index(folder);
  const Json page = p.ask(search("alpha"))["ok"];
  // Stopped, the index keeps the entry the disk no longer has.
  fsearch::finish_index_operation(p.storage());
  // The file is removed only after the index has stopped, or the indexer could drop the entry
  // itself and the reveal would not be the one to find it missing.
  ASSERT_TRUE(eventually([&] { return fsearch::snapshot_index_state(p.storage()).phase == "stopped"; }));
  fs::remove(folder / "alpha0.txt");
  EXPECT_EQ(p.ask({{"action", "reveal"}, {"id", page["result"]["rows"][0]["id"]}, {"ticket", page["ticket"]}}),
            error_of("file-search:unavailable"));
  // The failed reveal leaves this mark, since a stopped index would not learn of the missing file
  // otherwise.
  EXPECT_TRUE(p.storage().state()->changed.load());
}

TEST(FileSearchRows, Thumbnails) {
  SearchProbe p;
  const fs::path folder = make_folder(p.home().documents() / "thumbs", 2);
  p.index(folder);
  const Json page = p.ask(search("alpha"))["ok"];
  const Json request{{"action", "thumbnail"}, {"id", page["result"]["rows"][0]["id"]}, {"ticket", page["ticket"]}};
  // The worker's image is no PNG.
  EXPECT_EQ(p.ask(request), (Json{{"ok", nullptr}}));
  {
    // There are two permits. With both held here the request is refused at once instead of
    // waiting, and leaving the block gives them back, so the same request works again.
    auto one = p.state->thumbnail_permits->try_acquire();
    auto two = p.state->thumbnail_permits->try_acquire();
    ASSERT_TRUE(one.held() && two.held());
    EXPECT_EQ(p.ask(request), error_of("file-search:busy"));
  }
  EXPECT_EQ(p.ask(request), (Json{{"ok", nullptr}}));
  // An id outside the result set is stale, while a missing id is a malformed query.
  EXPECT_EQ(p.ask({{"action", "thumbnail"}, {"id", "99999"}, {"ticket", page["ticket"]}}),
            error_of("file-search:stale-query"));
  EXPECT_EQ(p.ask({{"action", "thumbnail"}, {"ticket", page["ticket"]}}), error_of("file-search:query"));
  // The bar may not ask for thumbnails, even with a ticket and an id that work from "main".
  EXPECT_EQ(p.ask("file-search-bar", request), error_of("file-search:invalid-request"));
}

}  // namespace
