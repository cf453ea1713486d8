// The quick_screenshot multiplexer as the pages meet it, through the probe
// library over a headless shell: who may call what, the page context and
// "navigate". No display is needed: nothing here captures.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "payload/json.h"
#include "probe.h"
#include "support/temp_home.h"

namespace {

using payload::Json;

// Each test sends requests to an in-process probe as lines of JSON text and reads what the probe
// wrote to out_. GoogleTest builds a new fixture for every test, so windows, context and revisions
// start afresh; within one test the calls share a single probe, and their order matters.
class QuickScreenshotDispatch : public ::testing::Test {
 protected:
  // The lines one call wrote: events first, then the answer.
  std::vector<Json> call(const std::string& window, const Json& request) {
    // Emptied before the request, not after it, so the raw text of the latest call stays readable
    // in out_ until the next one.
    out_.str("");
    Json line{{"window", window}, {"command", "quick_screenshot"}, {"args", {{"request", request}}}};
    probe_.handle_line(line.dump());
    std::vector<Json> lines;
    std::istringstream in(out_.str());
    for (std::string text; std::getline(in, text);) lines.push_back(Json::parse(text));
    return lines;
  }
  // Drops any events and keeps the last line. The call must have written at least one line, since
  // back() on an empty vector is undefined.
  Json answer(const std::string& window, const Json& request) { return call(window, request).back(); }
  // Tells the two kinds of line apart by the "event" key alone; an answer carries "ok" or "error"
  // instead. The order of writing is kept.
  static std::vector<Json> events(const std::vector<Json>& lines) {
    std::vector<Json> out;
    for (const auto& line : lines) {
      if (line.contains("event")) out.push_back(line);
    }
    return out;
  }
  static Json error(const std::string& text) { return Json{{"error", text}}; }

  // Keep this member order: the probe is given out_ and the home's environment, so both must be
  // built before it and destroyed after it.
  test_support::TempHome home_{"screenshot-dispatch"};
  std::ostringstream out_;
  ipc_probe::Probe probe_{out_, ipc_probe::ProbeOptions{.env = &home_.env()}};
};

TEST_F(QuickScreenshotDispatch, CallerClasses) {
  struct Case {
    const char* window;
    Json request;
    Json expected;
  };
  // The rows separate three refusals. A request that is no object, or whose action is no string,
  // is invalid even from "main". An action the window may not use is forbidden, and names are
  // case-sensitive: "Preferences" fails where "preferences" answers. The toast's boot passes the
  // caller check but is expired, as no feedback has been asked for yet.
  const Case cases[] = {
      {"screenshot-toast", {{"action", "metadata"}}, error("screenshot:forbidden")},
      {"screenshot-history-menu", {{"action", "boot"}}, error("screenshot:forbidden")},
      {"screenshot-history-menu", {{"action", "metadata"}}, Json{{"ok", {{"context", nullptr}}}}},
      {"main", {{"action", "copy"}}, error("screenshot:forbidden")},
      {"main", {{"action", "Preferences"}}, error("screenshot:forbidden")},
      {"screenshot-viewer-3", {{"action", "boot"}}, error("screenshot:forbidden")},
      {"other", {{"action", "boot"}}, error("screenshot:forbidden")},
      {"main", Json("boot"), error("screenshot:invalid-request")},
      {"main", {{"action", 5}}, error("screenshot:invalid-request")},
      {"main", {{"action", "boot"}}, Json{{"ok", {{"context", nullptr}, {"role", "history"}}}}},
      {"screenshot-capture", {{"action", "boot"}}, Json{{"ok", {{"context", nullptr}, {"prepared", true}, {"role", "capture"}}}}},
      {"screenshot-toast", {{"action", "boot"}}, error("screenshot:expired")},
      {"main",
       {{"action", "preferences"}},
       Json{{"ok", {{"error", nullptr}, {"history", false}, {"registered", nullptr}, {"shortcut", "Alt+Q"}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.window, c.request), c.expected) << c.window << " " << c.request;
}

TEST_F(QuickScreenshotDispatch, SessionMustBeAWholeNumberOfTheCurrentCapture) {
  // No capture is started here, so no value can match. Wrong types (a fraction, a string, null)
  // get the same "expired" as an unmatched number, not "invalid-request".
  for (const Json& session : {Json(-1), Json(1.5), Json(0), Json("1"), Json(nullptr)}) {
    EXPECT_EQ(answer("screenshot-capture", {{"action", "cancel"}, {"session", session}}), error("screenshot:expired"))
        << session;
    EXPECT_EQ(answer("screenshot-capture", {{"action", "ready"}, {"session", session}}), error("screenshot:expired"))
        << session;
  }
}

TEST_F(QuickScreenshotDispatch, ContextSizeAndChangeNotice) {
  call("screenshot-viewer-window", {{"action", "boot"}});  // a window that is no screenshot window
  // {"context":{"lang":"<pad>"}} as the page sends it: the context's JSON text
  // is what the limit counts.
  auto context_of = [](std::size_t bytes) {
    // The frame is 11 bytes, so context_of(4096) pads with 4085 letters; 'a' needs no escaping and
    // adds one byte each. A size below 11 would wrap around in the subtraction.
    const std::string frame = R"({"lang":""})";
    return Json{{"lang", std::string(bytes - frame.size(), 'a')}};
  };
  EXPECT_EQ(context_of(4096).dump().size(), 4096u);
  // One byte over the limit is refused, and the next call shows that exactly 4096 is accepted.
  EXPECT_EQ(answer("main", {{"action", "context"}, {"context", context_of(4097)}}), error("screenshot:invalid-request"));
  auto first = call("main", {{"action", "context"}, {"context", context_of(4096)}});
  EXPECT_EQ(first.back(), Json({{"ok", nullptr}}));
  const auto changed = events(first);
  ASSERT_EQ(changed.size(), 1u);  // only "screenshot-viewer-window" and "main" exist; one is a screenshot window
  EXPECT_EQ(changed[0]["event"], "screenshot-context-changed");
  EXPECT_EQ(changed[0]["target"], "screenshot-viewer-window");
  // Sending the same context again is answered without an event: only a change is announced.
  EXPECT_TRUE(events(call("main", {{"action", "context"}, {"context", context_of(4096)}})).empty());

  // Read from another window than the one that sent it, so the context is shared. "appearance" and
  // "vision" are present although the request held only "lang".
  auto stored = answer("screenshot-history", {{"action", "metadata"}});
  EXPECT_EQ(stored["ok"]["context"]["lang"], context_of(4096)["lang"]);
  EXPECT_TRUE(stored["ok"]["context"]["appearance"].is_object());
  EXPECT_TRUE(stored["ok"]["context"]["vision"].is_null());
}

TEST_F(QuickScreenshotDispatch, Navigate) {
  auto support = call("screenshot-history", {{"action", "navigate"}, {"target", "support"}});
  EXPECT_EQ(support.back(), Json({{"ok", nullptr}}));
  const auto emitted = events(support);
  ASSERT_EQ(emitted.size(), 1u);
  // The event goes to "main", with the requested target as its payload.
  EXPECT_EQ(emitted[0], Json({{"event", "screenshot-navigate"}, {"target", "main"}, {"payload", "support"}}));

  // Target "main" is accepted too, but emits no event.
  auto main = call("screenshot-history", {{"action", "navigate"}, {"target", "main"}});
  EXPECT_EQ(main.back(), Json({{"ok", nullptr}}));
  EXPECT_TRUE(events(main).empty());

  EXPECT_EQ(answer("screenshot-capture", {{"action", "navigate"}, {"target", "support"}}), error("screenshot:forbidden"));
  // An unknown target is forbidden, while a missing one, below, is an invalid request.
  EXPECT_EQ(answer("screenshot-history", {{"action", "navigate"}, {"target", "elsewhere"}}), error("screenshot:forbidden"));
  EXPECT_EQ(answer("screenshot-history", {{"action", "navigate"}}), error("screenshot:invalid-request"));
}

TEST_F(QuickScreenshotDispatch, FeedbackKindsAndTheToastsMessage) {
  // The two refused requests come first: the accepted one still gets revision 1 below, so refusals
  // use up no revision.
  EXPECT_EQ(answer("screenshot-history", {{"action", "feedback"}, {"kind", "deleted"}}), error("screenshot:invalid-request"));
  EXPECT_EQ(answer("screenshot-history", {{"action", "feedback"}}), error("screenshot:invalid-request"));
  EXPECT_EQ(answer("screenshot-history", {{"action", "feedback"}, {"kind", "orderSaved"}}), Json({{"ok", nullptr}}));
  // The first toast makes its window; its page then asks for the message.
  ASSERT_TRUE(probe_.app().window_state("screenshot-toast"));
  EXPECT_EQ(answer("screenshot-toast", {{"action", "boot"}}),
            Json({{"ok", {{"context", nullptr}, {"feedback", {{"kind", "orderSaved"}, {"lang", "zh"}, {"revision", 1}}}}}}));
  // A later one tells the loaded page, in the event's own key order.
  auto second = call("screenshot-history", {{"action", "feedback"}, {"kind", "saved"}});
  // Key order is checked on the raw text, so this must run before another call() empties out_.
  EXPECT_NE(out_.str().find(R"("payload":{"revision":2,"kind":"saved","lang":"zh"})"), std::string::npos) << out_.str();
  ASSERT_EQ(events(second).size(), 1u);
  EXPECT_EQ(events(second)[0]["event"], "desktop-feedback");
  EXPECT_EQ(events(second)[0]["payload"], Json({{"revision", 2}, {"kind", "saved"}, {"lang", "zh"}}));
  // An older revision's answer does nothing.
  EXPECT_EQ(answer("screenshot-toast", {{"action", "feedback-ready"}, {"revision", 1}}), Json({{"ok", nullptr}}));
  // A missing revision is an error, unlike an outdated one.
  EXPECT_EQ(answer("screenshot-toast", {{"action", "feedback-ready"}}), error("screenshot:invalid-request"));
}

// The history-window, shortcut and menu rows answer one text until they are built.
TEST_F(QuickScreenshotDispatch, RowsNotBuiltYet) {
  struct Case {
    const char* window;
    const char* action;
  };
  // Each action is paired with a window allowed to use it; another window could get "forbidden"
  // instead. The requests carry no further fields, so a row that gets built needs its own test and
  // must leave this table.
  const Case cases[] = {
      {"main", "configure"},
      {"main", "set-shortcut"},
      {"screenshot-history", "expand"},
      {"screenshot-history", "history-menu"},
      {"screenshot-history", "hide-history"},
      {"screenshot-history", "close-history"},
      {"screenshot-history", "prepare-history-menu"},
      {"screenshot-history", "dismiss-history-menu"},
      {"screenshot-history-menu", "menu-boot"},
      {"screenshot-history-menu", "menu-ready"},
      {"screenshot-history-menu", "menu-select"},
      {"screenshot-history-menu", "menu-dismiss"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.window, {{"action", c.action}}), error("screenshot:not-built-yet")) << c.action;
  }
}

}  // namespace
