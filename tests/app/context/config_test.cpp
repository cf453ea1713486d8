/*
 * Pins the built-in settings of the desktop program to exact values, so that a change to a window
 * flag, a policy or a label shows up here. The first tests read the plain structures from
 * make_app_config and make_package_info and try the version parser. The later ones build a context
 * from the small fixture front end, change it and send a request through it, then decode pages of
 * the real front end. The last one maps window labels to webview placements.
 */
#include <gtest/gtest.h>

#include "app/context/context.h"
#include "app/context/webviews.h"
#include "fixture.h"

namespace {

TEST(AppConfig, IdentityAndTheMainWindow) {
  const auto c = app::context::make_app_config();
  EXPECT_EQ(c.product_name, "plovarix-desktop");
  EXPECT_EQ(c.version, "3.4.0");
  EXPECT_EQ(c.identifier, "com.plovarix.desktop");
  // Asserted rather than expected, because front() on an empty vector is undefined.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "PlovArix Desktop");
  EXPECT_EQ(w.inner_size.width, 1100.0);
  EXPECT_EQ(w.inner_size.height, 700.0);
  ASSERT_TRUE(w.min_inner_size.has_value());
  EXPECT_EQ(w.min_inner_size->width, 720.0);
  EXPECT_EQ(w.min_inner_size->height, 480.0);
  EXPECT_FALSE(w.max_inner_size.has_value());
  EXPECT_TRUE(w.center && w.create && w.visible && w.focus && w.focusable);
  EXPECT_FALSE(w.resizable);
  EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.decorations || w.shadow);
  EXPECT_TRUE(w.transparent && w.drag_drop_enabled);
  EXPECT_FALSE(w.devtools || w.always_on_top || w.skip_taskbar || w.content_protected);
  EXPECT_FALSE(w.data_folder.has_value());
  EXPECT_EQ(w.additional_browser_args.size(), 69u);

  EXPECT_EQ(c.build.dev_url, "http://localhost:1420/");
  const auto p = app::context::make_package_info();
  EXPECT_EQ(p.description, "PlovArix Desktop App");
  EXPECT_EQ(p.authors, "");
}

TEST(AppConfig, SecuritySettings) {
  const auto s = app::context::make_app_config().security;
  // Pins the length of the policy text. The loop below pins only the names and order of the
  // directives, so a source added to one of them shows up here.
  EXPECT_EQ(s.csp.size(), 433u);
  EXPECT_FALSE(s.dev_csp.has_value());
  EXPECT_EQ(s.frozen_csp_directives, std::vector<std::string>{"style-src"});
  EXPECT_EQ(s.asset_protocol_scope, std::vector<std::string>{"$DATA/PlovArix/custom-fonts/**"});
  EXPECT_EQ(s.capabilities, (std::vector<std::string>{"default", "screenshot-windows", "desktop-feedback",
                                                      "file-search-windows"}));
  std::vector<std::string> names;
  std::size_t start = 0;
  // Cuts the policy at each semicolon. For "a x; b y" the first pass takes "a x" and names it "a";
  // the second takes " b y", drops the leading space and names it "b". The last piece has no
  // semicolon, so its end falls back to the size of the text and end + 1 stops the loop.
  while (start < s.csp.size()) {
    auto end = s.csp.find(';', start);
    if (end == std::string::npos) end = s.csp.size();
    auto directive = s.csp.substr(start, end - start);
    directive.erase(0, directive.find_first_not_of(' '));
    // For a directive without a space, find gives npos and substr keeps the whole text as the
    // name.
    names.push_back(directive.substr(0, directive.find(' ')));
    start = end + 1;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "base-uri", "object-src", "frame-src",
                                             "frame-ancestors", "form-action", "img-src", "media-src", "style-src",
                                             "script-src", "connect-src", "font-src"}));
}

TEST(AppConfig, SemanticVersion) {
  const auto v = app::context::parse_semantic_version("3.4.0");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 3u);
  EXPECT_EQ(v->minor, 4u);
  EXPECT_EQ(v->patch, 0u);
  // In turn: empty, too few parts, too many parts, a signed part, letters, and an empty middle
  // part. The sign matters because strtoul and its relatives would accept "+4".
  for (const char* bad : {"", "3.4", "3.4.0.1", "3.+4.0", "a.b.c", "3..0"}) {
    EXPECT_FALSE(app::context::parse_semantic_version(bad).has_value()) << bad;
  }
}

TEST(AppContext, CreationAndTheAutostartChange) {
  // The icon is optional: with a path that cannot be loaded, creation still succeeds and
  // default_window_icon stays empty.
  const auto missing_icon = std::filesystem::path(PLOVARIX_BINARY_DIR) / "no-such-icon.png";
  auto made = app::context::create_context(app::context::test_fixture::embedded_front_end(), missing_icon);
  ASSERT_TRUE(made.has_value()) << made.error();
  auto& context = *made;
  EXPECT_FALSE(context.default_window_icon.has_value());
  EXPECT_EQ(context.authority.allowed.size(), 30u);
  EXPECT_TRUE(context.config.windows.front().visible);
  // Changes the config held by the context in place. The checks around it show that visible starts
  // true and that this call clears it.
  app::context::hide_main_window_at_start(context);
  EXPECT_FALSE(context.config.windows.front().visible);

  // Request resolution turns "/" into the key "/index.html". The asset store does no such mapping
  // and reports "/" as absent.
  const auto page = app::context::resolve_asset_request(context, "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_TRUE(app::context::authorize_command(context, "plugin:window|close",
                                              app::context::CallerIdentity{"main", "main"}));
}

TEST(AppContext, TheRealFrontEndCarriesTheThreeInlineScriptsOfTheMainPage) {
  const app::context::AssetStore store(app::context::generated::embedded_front_end());
  const auto& front_end = store.front_end();
  for (const char* key : {"/index.html", "/screenshot.html", "/file-search.html", "/logo.png", "/contributors.json",
                          "/assets/fonts/Inter-Regular.otf"}) {
    EXPECT_TRUE(store.lookup_asset(key).has_value()) << key;
  }
  const auto* main_page = front_end.page_script_hashes.find("/index.html");
  ASSERT_NE(main_page, nullptr);
  EXPECT_EQ(main_page->hashes.size(), 3u);
  EXPECT_TRUE(front_end.page_script_hashes.find("/screenshot.html")->hashes.empty());
  EXPECT_TRUE(front_end.page_script_hashes.find("/file-search.html")->hashes.empty());
  const auto html = store.lookup_asset("/index.html").value();
  const std::string text(html.begin(), html.end());
  for (const char* marker : {"data-pv-appearance-bootstrap", "data-pv-theme-bootstrap", "screen-picker"}) {
    EXPECT_NE(text.find(marker), std::string::npos) << marker;
  }
}

TEST(Webviews, EachFamilyHasADataFolderAndEveryWebviewItsWindowsLabel) {
  struct Case {
    const char* window;
    std::optional<std::string> folder;
  };
  // The folder does not follow from the label's prefix alone: "screenshot-toast" has none,
  // although the other screenshot labels here share one. "screenshot-viewer-3" covers a label that
  // ends in a number.
  const std::vector<Case> cases = {
      {"main", std::nullopt},
      {"file-search-bar", "file-search-webview"},
      {"file-search-results", "file-search-webview"},
      {"file-search-menu", "file-search-webview"},
      {"screenshot-capture", "screenshot-webview"},
      {"screenshot-history", "screenshot-webview"},
      {"screenshot-history-menu", "screenshot-webview"},
      {"screenshot-viewer-3", "screenshot-webview"},
      {"color-picker-overlay", "plovarix-screen-picker-webview"},
      {"screenshot-toast", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto placement = app::context::webview_placement_for(c.window);
    EXPECT_EQ(placement.label, c.window);
    EXPECT_EQ(placement.data_folder, c.folder) << c.window;
  }
}

}  // namespace
