// The release bundle as the program embeds it: the three pages, no probe
// runner, no inline script beyond the three hashed ones of the main page,
// and the files the pages load.
#include <gtest/gtest.h>

#include <string>

#include "app/context/assets.h"
#include "app/context/embedded_front_end.h"

namespace {

using app::context::AssetStore;

std::string text_of(const AssetStore& store, std::string_view key) {
  auto bytes = store.lookup_asset(key);
  // A missing key gives an empty string, in which a search for unwanted text finds nothing. The
  // page checks below therefore also require a known title or non-empty text.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// <script> elements without a src attribute.
int inline_scripts(const std::string& html) {
  int count = 0;
  for (auto at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    const auto end = html.find('>', at);
    // Looks only inside the opening tag, up to its ">". The space before src= keeps an attribute
    // such as data-src= from counting as a source.
    if (html.substr(at, end - at).find(" src=") == std::string::npos) ++count;
  }
  return count;
}

TEST(FrontendBundle, HoldsThePagesAndNoProbeRunner) {
  const auto front_end = app::context::generated::embedded_front_end();
  const AssetStore store(front_end);
  int scripts = 0;
  for (const auto& slot : front_end.assets.slots) {
    if (slot.key.empty()) continue;
    const std::string key(slot.key);
    if (key.ends_with(".js") || key.ends_with(".mjs")) ++scripts;
    EXPECT_EQ(text_of(store, key).find("plovarix-probe"), std::string::npos) << key;
  }
  EXPECT_GT(scripts, 3);
  // One hash is expected for each .js or .mjs asset counted above, so both numbers must move
  // together.
  EXPECT_EQ(front_end.global_script_hashes.size(), static_cast<std::size_t>(scripts));

  const std::string index = text_of(store, "/index.html");
  EXPECT_NE(index.find("<title>PlovArix Desktop</title>"), std::string::npos);
  EXPECT_EQ(inline_scripts(index), 3);
  for (const char* marker : {"data-pv-appearance-bootstrap", "data-pv-theme-bootstrap", "screen-picker"}) {
    EXPECT_NE(index.find(marker), std::string::npos) << marker;
  }
  // The lookup returns a pointer that the next line follows, so a missing entry has to stop the
  // test here.
  ASSERT_NE(front_end.page_script_hashes.find("/index.html"), nullptr);
  // Matches the three inline scripts counted in the page's text above.
  EXPECT_EQ(front_end.page_script_hashes.find("/index.html")->hashes.size(), 3u);
  for (const char* page : {"/screenshot.html", "/file-search.html"}) {
    const std::string html = text_of(store, page);
    ASSERT_FALSE(html.empty()) << page;
    EXPECT_EQ(inline_scripts(html), 0) << page;
    ASSERT_NE(front_end.page_script_hashes.find(page), nullptr);
    // A page without inline scripts still has an entry, with an empty list of hashes.
    EXPECT_TRUE(front_end.page_script_hashes.find(page)->hashes.empty()) << page;
  }
  // Nothing is fetched from elsewhere.
  EXPECT_EQ(index.find("src=\"http"), std::string::npos);
  for (const char* key : {"/contributors.json", "/logo.png", "/assets/fonts/Inter-Regular.otf",
                          "/assets/fonts/Inter-Bold.otf", "/assets/fonts/Inter-LICENSE.txt"}) {
    // Only presence under the exact key is checked, not the content.
    EXPECT_TRUE(store.lookup_asset(key).has_value()) << key;
  }
}

}  // namespace
