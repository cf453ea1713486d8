/*
 * Checks which window may call which command. The application's capability sets and its configured
 * capability list are resolved into a table from command key to grants, and authorize_command
 * answers for one caller from that table. The expected answers come from a separate model written
 * out here, which sorts windows into families, so a change to the capabilities has to be made in
 * both places. Plugin commands need a grant, while application commands pass for callers of the
 * application's own origin.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/context/acl.h"
#include "app/context/config.h"

namespace {

using app::context::CallerIdentity;

app::context::RuntimeAuthority authority() {
  return app::context::resolve_authority(app::context::application_capability_sets(),
                                         app::context::make_app_config().security.capabilities);
}

// Uses the window's name for both labels and passes true for the own origin, so the answer depends
// only on the grants.
bool allowed(const app::context::RuntimeAuthority& a, std::string_view key, std::string_view window) {
  return app::context::authorize_command(a, key, CallerIdentity{window, window, true}).has_value();
}

// Two viewer labels with different endings exercise the wildcard, and "some-new-window" stands for
// a label that no capability names.
const std::vector<std::string> kWindows = {
    "main",          "color-picker-overlay", "screenshot-capture", "screenshot-history", "screenshot-history-menu",
    "screenshot-viewer-1", "screenshot-viewer-abc", "screenshot-toast", "file-search-bar", "file-search-results",
    "file-search-menu", "some-new-window"};

enum Family { Main, Shots, Listeners, None };

// "screenshot-toast" has the prefix of the Shots family but may only listen, so it has to be
// excluded there before the next line can place it among the listeners.
Family family(std::string_view window) {
  if (window == "main" || window == "color-picker-overlay") return Main;
  if (window.starts_with("screenshot-") && window != "screenshot-toast") return Shots;
  if (window == "screenshot-toast" || window.starts_with("file-search-")) return Listeners;
  return None;
}

TEST(Capabilities, ResolvedTableGrantsEachCommandToItsWindows) {
  const auto a = authority();
  // The loops below visit only keys that are in the table, so a key that went missing would not be
  // noticed without this count.
  ASSERT_EQ(a.allowed.size(), 30u);
  // Every key outside this set must be refused to the screenshot windows, and outside the two-key
  // set below to the listeners. A newly granted command therefore has to be added here too.
  const std::set<std::string> shots = {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                       "plugin:event|unlisten", "plugin:window|close", "plugin:window|minimize",
                                       "plugin:window|set_always_on_top", "plugin:window|start_dragging",
                                       "plugin:window|toggle_maximize"};
  const std::set<std::string> listeners = {"plugin:event|listen", "plugin:event|unlisten"};
  for (const auto& [key, grants] : a.allowed) {
    for (const auto& window : kWindows) {
      bool expected = false;
      switch (family(window)) {
        case Main: expected = true; break;
        case Shots: expected = shots.contains(key); break;
        case Listeners: expected = listeners.contains(key); break;
        case None: expected = false; break;
      }
      // Compares both ways, so a grant too many fails just like a grant too few: 30 keys for 12
      // windows make 360 checks.
      EXPECT_EQ(allowed(a, key, window), expected) << key << " from " << window;
    }
  }
}

// "default" comes before "desktop-feedback" because 'f' sorts before 's' at the third letter. Four
// capabilities grant the same command here, so their order shows, whereas hiding a window is
// granted by one alone.
TEST(Capabilities, GrantsAreInIdentifierOrder) {
  const auto a = authority();
  const auto& listen = a.allowed.at("plugin:event|listen");
  std::vector<std::string> order;
  for (const auto& g : listen) order.push_back(g.capability);
  EXPECT_EQ(order, (std::vector<std::string>{"default", "desktop-feedback", "file-search-windows",
                                             "screenshot-windows"}));
  EXPECT_EQ(a.allowed.at("plugin:window|hide").size(), 1u);
}

TEST(Capabilities, RefusalsUseTheAclText) {
  const auto a = authority();
  const std::string_view drag = "plugin:window|start_dragging";
  EXPECT_TRUE(allowed(a, drag, "main"));
  EXPECT_TRUE(allowed(a, drag, "screenshot-history"));
  const auto refused = app::context::authorize_command(a, drag, CallerIdentity{"file-search-bar", "file-search-bar"});
  // Fatal because the next line reads error(), which exists only on a refusal.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Command plugin:window|start_dragging not allowed by ACL");

  // None of these keys is granted to anyone, not even "main". Names close to granted ones are
  // included on purpose: "plugin:dialog|message" is allowed but "ask" and "confirm" are not, and
  // "plugin:window" without a command part matches nothing.
  for (const auto& window : kWindows) {
    for (const char* key : {"plugin:dialog|ask", "plugin:dialog|confirm", "plugin:window|inner_size",
                            "plugin:webview|create_webview_window", "plugin:tray|new", "plugin:window"}) {
      const auto r = app::context::authorize_command(a, key, CallerIdentity{window, window});
      ASSERT_FALSE(r.has_value()) << key << " from " << window;
      EXPECT_EQ(r.error(), std::string("Command ") + key + " not allowed by ACL");
    }
  }
  EXPECT_TRUE(allowed(a, "plugin:dialog|message", "main"));
  EXPECT_TRUE(allowed(a, "plugin:dialog|message", "color-picker-overlay"));
  // A viewer may close itself but neither hide nor resize, and the label ending in 7 shows that
  // the wildcard covers endings beyond those in kWindows.
  EXPECT_FALSE(allowed(a, "plugin:window|hide", "screenshot-viewer-7"));
  EXPECT_FALSE(allowed(a, "plugin:window|set_size", "screenshot-viewer-7"));
  EXPECT_TRUE(allowed(a, "plugin:window|close", "screenshot-viewer-7"));
}

// These keys carry no "plugin:" prefix and pass even for "some-new-window", which holds no grants
// at all.
TEST(Capabilities, ApplicationCommandsSkipTheCheckForTheOwnOrigin) {
  const auto a = authority();
  for (const auto& window : kWindows) {
    EXPECT_TRUE(allowed(a, "compress_image_batch", window)) << window;
    EXPECT_TRUE(allowed(a, "file_search", window)) << window;
  }
  // A page of another origin gets no grant, for application and shell commands alike.
  const CallerIdentity remote{"main", "main", false};
  EXPECT_EQ(app::context::authorize_command(a, "file_search", remote).error(),
            "Command file_search not allowed by ACL");
  // The window "main" may close itself when it shows the application's own page, so the origin
  // alone causes this refusal.
  EXPECT_FALSE(app::context::authorize_command(a, "plugin:window|close", remote).has_value());
  // Passes for a window without grants, even though the key is not in the application's table for
  // it.
  EXPECT_TRUE(app::context::authorize_command(a, app::context::kChannelFetchCommand,
                                              CallerIdentity{"some-new-window", "x"})
                  .has_value());
  EXPECT_EQ(app::context::kChannelFetchCommand.size(), 30u);
}

// The pattern has to cover the text from its first to its last character, case included. A star
// may stand for nothing, so "screenshot-viewer-*" accepts the bare "screenshot-viewer-" but not
// the form without the final hyphen. In "aXbYbZc" the first star can take "X" and the second
// "YbZ", so a later 'b' must not end the search early.
TEST(Capabilities, GlobMatchesTheWholeLabel) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"screenshot-viewer-*", "screenshot-viewer-", true},
      {"screenshot-viewer-*", "screenshot-viewer-12", true},
      {"screenshot-viewer-*", "screenshot-viewer", false},
      {"screenshot-viewer-*", "xscreenshot-viewer-1", false},
      {"*-bar", "file-search-bar", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::context::glob_matches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
