/*
 * Checks how a requested path becomes an embedded file and how HTML pages receive their content
 * security policy. The path is decoded and turned into a list of keys that are tried in order,
 * ending with "/index.html", so an unknown path gets the main page and not an error. Pages get the
 * configured policy with script hashes added, both the shared ones and their own; other files get
 * no policy. The decoding and policy steps are also tested alone.
 */
#include <gtest/gtest.h>

#include "app/context/assets.h"
#include "app/context/config.h"
#include "app/context/csp.h"
#include "fixture.h"

namespace {

using app::context::AssetStore;
using app::context::CspHashEntry;
using app::context::CspHashKind;

const std::string kPolicy = app::context::make_app_config().security.csp;
// A directive listed here keeps its configured text, so no hashes are added to it.
const std::vector<std::string> kFrozen = {"style-src"};

// Puts a space before each source, not between them, so the result can be appended directly to
// "script-src 'self'", and an empty list adds nothing.
std::string join_sources(std::span<const CspHashEntry> hashes) {
  std::string out;
  for (const auto& h : hashes) {
    out += ' ';
    out += h.source;
  }
  return out;
}

// The configured policy with only its "script-src" replaced.
std::string expected_policy(const std::string& script_src) {
  const std::string configured = "script-src 'self';";
  std::string policy = kPolicy;
  const auto at = policy.find(configured);
  // The length is one less than the searched text so that the closing semicolon stays in place.
  // The configured policy must contain that text, or replace() throws because the position is out
  // of range.
  policy.replace(at, configured.size() - 1, script_src);
  return policy;
}

struct ResolveCase {
  const char* path;
  const char* served_key;
  bool page_hashes;  // whether the main page's own hashes are in script-src
};

TEST(ResolveAssetRequest, ServesTheKeyItsFallbacksAndThePagePolicy) {
  const auto front_end = app::context::test_fixture::embedded_front_end();
  const AssetStore store(front_end);
  const std::string global = join_sources(front_end.global_script_hashes);
  const std::string main_own = join_sources(front_end.page_script_hashes.find("/index.html")->hashes);

  // The rows reach their page by different routes: "/file-search" through the added ".html",
  // "/Index.html" and the missing script through the final fallback. The missing script therefore
  // answers with HTML and with the main page's hashes.
  const std::vector<ResolveCase> pages = {
      {"", "/index.html", true},
      {"/", "/index.html", true},
      {"/index.html", "/index.html", true},
      {"/file-search", "/file-search.html", false},
      {"/file-search.html", "/file-search.html", false},
      {"/screenshot.html/", "/screenshot.html", false},
      {"/Index.html", "/index.html", true},
      {"/assets/missing.js", "/index.html", true},
      {"/assets/../index.html", "/index.html", true},
      {"//screenshot.html", "/screenshot.html", false},
      {"/./file-search", "/file-search.html", false},
  };
  for (const auto& c : pages) {
    SCOPED_TRACE(c.path);
    const auto response = app::context::resolve_asset_request(store, kPolicy, kFrozen, c.path);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->key, c.served_key);
    EXPECT_EQ(response->mime_type, "text/html");
    // The body is compared with the bytes of the served key and not of the requested path, since a
    // fallback may have changed it.
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), fixture::file_bytes(c.served_key));
    ASSERT_TRUE(response->content_security_policy.has_value());
    EXPECT_EQ(*response->content_security_policy,
              expected_policy("script-src 'self'" + global + (c.page_hashes ? main_own : "")));
  }

  // "/docs" reaches "/docs/index.html" through the "/index.html" step, with its own hash.
  const auto docs = app::context::resolve_asset_request(store, kPolicy, kFrozen, "/docs");
  ASSERT_TRUE(docs.has_value());
  EXPECT_EQ(docs->key, "/docs/index.html");
  EXPECT_EQ(*docs->content_security_policy,
            expected_policy("script-src 'self'" + global +
                            join_sources(front_end.page_script_hashes.find("/docs/index.html")->hashes)));
}

TEST(ResolveAssetRequest, OtherFilesCarryNoPolicy) {
  const AssetStore store(app::context::test_fixture::embedded_front_end());
  // Escapes are decoded before the lookup, so "%2F" and "%2f" both act as path separators.
  // "/empty.txt" shows that a file without content is still found and does not fall through to the
  // main page.
  const std::vector<std::pair<const char*, const char*>> files = {
      {"/assets%2Fx.js", "/assets/x.js"},
      {"/assets/x.js", "/assets/x.js"},
      {"/assets/with%20space.txt", "/assets/with space.txt"},
      {"/assets%2fdeep%2Fnested/data.bin", "/assets/deep/nested/data.bin"},
      {"/logo.png", "/logo.png"},
      {"/empty.txt", "/empty.txt"},
      {"/LICENSE", "/LICENSE"},
  };
  for (const auto& [path, key] : files) {
    SCOPED_TRACE(path);
    const auto response = app::context::resolve_asset_request(store, kPolicy, kFrozen, path);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->key, key);
    EXPECT_FALSE(response->content_security_policy.has_value());
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), fixture::file_bytes(key));
  }
  EXPECT_EQ(app::context::resolve_asset_request(store, kPolicy, kFrozen, "/assets/x.js")->mime_type,
            "text/javascript");
  EXPECT_EQ(app::context::resolve_asset_request(store, kPolicy, kFrozen, "/logo.png")->mime_type, "image/png");
}

TEST(ResolveAssetRequest, CandidatesAreTheKeyThenItsFallbacks) {
  // The fallbacks add ".html", then "/index.html", to the key that was asked for, and the main
  // page comes last.
  const auto c = app::context::asset_request_candidates("/Index.html");
  EXPECT_EQ(c.decoded_path, "Index.html");
  EXPECT_EQ(c.keys, (std::vector<std::string>{"/Index.html", "/Index.html.html", "/Index.html/index.html",
                                              "/index.html"}));
  const AssetStore store(app::context::test_fixture::embedded_front_end());
  // Stops before the last key to show that none of the earlier ones exists. Keys are matched with
  // their case, so "/Index.html" reaches the main page only as the final fallback.
  for (std::size_t i = 0; i + 1 < c.keys.size(); ++i) EXPECT_FALSE(store.lookup_asset(c.keys[i])) << c.keys[i];

  EXPECT_EQ(app::context::asset_request_candidates("").decoded_path, "index.html");
  EXPECT_EQ(app::context::asset_request_candidates("/").keys.front(), "/index.html");
  // Invalid UTF-8 after decoding becomes the replacement character.
  EXPECT_EQ(app::context::asset_request_candidates("/a%FFb").decoded_path, "a\xEF\xBF\xBD" "b");
  // Steps up beyond the root are dropped, so the key stays inside the embedded files.
  EXPECT_EQ(app::context::asset_request_candidates("/../../etc/passwd").keys.front(), "/etc/passwd");
}

TEST(ResolveAssetRequest, FailsOnlyWhenTheMainPageIsMissing) {
  // A store without files is needed to see an error at all, since the main page otherwise answers
  // for any path. The message shows the decoded path without its leading slash.
  const AssetStore empty(app::context::EmbeddedFrontEnd{});
  const auto response = app::context::resolve_asset_request(empty, kPolicy, kFrozen, "/anything");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "asset not found; path: anything");
}

// A percent sign without two hex digits after it is kept as it is. In "%%41" the first sign is
// such a case and "%41" becomes 'A', which gives "%A"; the result is not decoded again. "%00"
// yields a string of one zero byte, which is why the expected value is built with an explicit
// length.
TEST(PercentDecode, DecodesValidEscapesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a%2Fb", "a/b"}, {"%41%42", "AB"},  {"%zz", "%zz"}, {"%4", "%4"},
      {"100%", "100%"}, {"%%41", "%A"},    {"%e4%b8%ad", "\xe4\xb8\xad"}, {"%00", std::string(1, '\0')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(app::context::percent_decode(in), out) << in;
}

TEST(PagePolicy, AddsScriptHashesOnlyAndLeavesFrozenDirectives) {
  const CspHashEntry script{CspHashKind::Script, "'sha256-A='"};
  const CspHashEntry style{CspHashKind::Style, "'sha256-S='"};
  const std::vector<CspHashEntry> both = {script, style};

  // Without a script-src of its own, the policy gains one at the end, starting with 'self'. The
  // style hash appears nowhere.
  EXPECT_EQ(app::context::build_page_policy("default-src 'self'; style-src 'self' 'unsafe-inline'", both, kFrozen),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-A='");
  // An existing script-src keeps its sources and gets 'self' as well as the hash. The double space
  // between the directives comes out as one.
  EXPECT_EQ(app::context::build_page_policy("script-src https:;  img-src data:", both, {}),
            "script-src https: 'self' 'sha256-A='; img-src data:");
  // Freezing works for script-src too: the hash is left out and the text stays as it was.
  EXPECT_EQ(app::context::build_page_policy("script-src 'self'", both, std::vector<std::string>{"script-src"}),
            "script-src 'self'");
  EXPECT_EQ(app::context::build_page_policy(kPolicy, {}, kFrozen), kPolicy);
  const auto full = app::context::build_page_policy(kPolicy, both, kFrozen);
  // The search text includes the semicolons on both sides, so extra sources in either directive
  // would make it fail.
  EXPECT_NE(full.find("; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-A=';"), std::string::npos);
}

}  // namespace
