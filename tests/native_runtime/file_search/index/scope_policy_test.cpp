/*
 * Checks which paths a scope policy keeps out of the index, and how the policy is built, read,
 * written and fingerprinted. A spec carries path lists as UTF-16LE bytes; building a policy
 * validates them, and the exclusion test then applies them to UTF-8 paths along with fixed name
 * rules. The default policy derives its lists from environment variables and the data folder.
 * Policy roots pair a folder with a key, and the later tests use them to find the root that
 * governs a path and to exclude folders belonging to another key.
 */
#include "native_runtime/file_search/index/scope_policy.h"

#include <gtest/gtest.h>

#include "os/path_codec.h"
#include "support/fake_env.h"

namespace native_runtime::file_search {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view path) { return os::encode_path_bytes(path); }

// Makes a spec of the current version from readable paths. It does not validate, so tests can also
// build entries that must be refused.
Spec spec_of(std::vector<std::string_view> excluded, std::vector<std::string_view> browsers = {}) {
  Spec spec{kSpecVersion, {}, {}};
  for (auto path : excluded) spec.excluded.push_back(bytes_of(path));
  for (auto path : browsers) spec.browsers.push_back(bytes_of(path));
  return spec;
}

// Fixes the variables the default lists come from, so the expected paths do not depend on the
// machine.
class DefaultPolicy : public ::testing::Test {
 protected:
  DefaultPolicy() {
    env.set_variable("HOME", "/home/u");
    env.set_variable("TMPDIR", "/srv/scratch");
    env.set_variable("XDG_CONFIG_HOME", "/home/u/.config");
    env.set_variable("XDG_STATE_HOME", "/home/u/.local/state");
  }
  // Builds the policy anew on each call, so a variable changed in the middle of a test shows in
  // the next one.
  ScopePolicy policy() { return default_scope_policy(env, "/home/u/.local/share/PlovArix").value(); }
  test_support::FakeEnv env;
};

TEST_F(DefaultPolicy, ExcludesTheBuiltInRootsTheNameRulesAndBrowserCaches) {
  const ScopePolicy p = policy();
  // Listed roots cover themselves and what lies below them. Name rules ignore case, as .GIT/Logs
  // and HIBERFIL.SYS show, and apply wherever the folder is.
  for (std::string_view path : {
           "/srv/scratch/x",
           "/srv/scratch",
           "/home/u/src/app/node_modules/lib/a.js",
           "/data/.git/objects/ab/cd",
           "/data/.GIT/Logs/x",
           "/repo/.svn/pristine/x",
           "/mnt/$RECYCLE.BIN/x",
           "/srv/x/__pycache__/m.pyc",
           "/pagefile.sys",
           "/HIBERFIL.SYS",
           "/home/u/.local/share/PlovArix/file-search/index.sqlite",
           "/home/u/.local/state/Temp/x",
           "/home/u/.local/state/CrashDumps/y.dmp",
           "/home/u/.config/google-chrome/Default/Code Cache/js/x",
           "/home/u/.config/google-chrome/Default/Cache/data_0",
           "/home/u/.config/BraveSoftware/Brave-Browser/Default/GPUCache/x",
           "/home/u/.mozilla/firefox/p.default/cache2/entries/x",
       })
    EXPECT_TRUE(scope_excludes(p, path)) << path;
  // Near misses: /srv/scratchy only shares a text prefix, and /SRV differs in case, which counts
  // for listed roots. Under .git only certain subfolders are out, pagefile.sys counts only
  // directly below "/", and a Cache folder only inside a listed browser folder.
  for (std::string_view path : {
           "/srv/scratchy/a",
           "/SRV/scratch/x",
           "/data/.git/config",
           "/data/objects/x",
           "/backup/pagefile.sys",
           "/home/u/.config/google-chrome/Default/Bookmarks",
           "/home/u/Cache/x",
           "/home/u/.local/state/Tempest/x",
       })
    EXPECT_FALSE(scope_excludes(p, path)) << path;
}

TEST_F(DefaultPolicy, SystemRootOnlyWhenSet) {
  // The four entries are the temporary folder, the index's own folder and two folders below the
  // state home. SystemRoot adds a fifth when set.
  EXPECT_EQ(policy().spec->excluded.size(), 4u);
  EXPECT_FALSE(scope_excludes(policy(), "/opt/sysroot/x"));
  env.set_variable("SystemRoot", "/opt/sysroot");
  EXPECT_EQ(policy().spec->excluded.size(), 5u);
  EXPECT_TRUE(scope_excludes(policy(), "/opt/sysroot/x"));
}

TEST_F(DefaultPolicy, ListsAreInTableOrder) {
  // Copied out, because the policy is a temporary that ends with this statement.
  const Spec spec = *policy().spec;
  std::vector<std::string> excluded, browsers;
  for (const auto& e : spec.excluded) excluded.push_back(os::decode_path_bytes({reinterpret_cast<const char*>(e.data()), e.size()}).value());
  for (const auto& e : spec.browsers) browsers.push_back(os::decode_path_bytes({reinterpret_cast<const char*>(e.data()), e.size()}).value());
  // Order is part of the contract: the fingerprint is taken over the written spec, so moving an
  // entry would change it.
  EXPECT_EQ(excluded, (std::vector<std::string>{"/srv/scratch", "/home/u/.local/share/PlovArix/file-search",
                                                "/home/u/.local/state/Temp", "/home/u/.local/state/CrashDumps"}));
  EXPECT_EQ(browsers, (std::vector<std::string>{"/home/u/.config/google-chrome", "/home/u/.config/microsoft-edge",
                                                "/home/u/.config/BraveSoftware/Brave-Browser",
                                                "/home/u/.mozilla/firefox"}));
}

TEST(ScopePolicy, EmptyPolicyExcludesNothingAndHasTheFingerprintOfNull) {
  const ScopePolicy empty = build_scope_policy(std::nullopt).value();
  // The name rules are tied to having a spec; without one even node_modules and /pagefile.sys are
  // let through.
  EXPECT_FALSE(scope_excludes(empty, "/x/node_modules/y"));
  EXPECT_FALSE(scope_excludes(empty, "/pagefile.sys"));
  EXPECT_EQ(policy_fingerprint(empty), "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");
  EXPECT_FALSE(policy_spec(empty).has_value());
}

TEST(ScopePolicy, FingerprintIsTheDigestOfTheWrittenSpec) {
  const Spec spec = spec_of({"/"});
  // "/" is 2F 00 in UTF-16LE, hence [47,0]. Fields are written in this fixed order without spaces,
  // and a change to either would alter the fingerprint below.
  EXPECT_EQ(serialize_spec(spec), R"({"version":1,"excluded":[[47,0]],"browsers":[]})");
  EXPECT_EQ(policy_fingerprint(build_scope_policy(spec).value()),
            "216e6825d8b2138a410bdb101df24f32b37fd1f232ec3dab2bd3810f64d48815");
}

TEST(ScopePolicy, SpecReader) {
  // Keys may come in another order than the writer's, and a plain array of the three values is
  // read as well.
  EXPECT_EQ(read_spec(R"({"browsers":[],"version":1,"excluded":[[47,0]]})").value(), spec_of({"/"}));
  EXPECT_EQ(read_spec(R"([1,[[47,0]],[]])").value(), spec_of({"/"}));
  // Refused are an unknown key, a repeated key, a missing key, a number too large for a byte, a
  // negative version and a fourth array element.
  for (std::string_view text : {
           R"({"version":1,"excluded":[],"browsers":[],"extra":1})",
           R"({"version":1,"version":1,"excluded":[],"browsers":[]})",
           R"({"version":1,"excluded":[]})",
           R"({"version":1,"excluded":[[256]],"browsers":[]})",
           R"({"version":-1,"excluded":[],"browsers":[]})",
           R"([1,[],[],4])",
       })
    EXPECT_FALSE(read_spec(text).has_value()) << text;
}

TEST(ScopePolicy, BuildRefusesBrokenLimitsAndEntries) {
  Spec version2 = spec_of({"/x"});
  version2.version = 2;
  Spec too_many_excluded = spec_of({});
  // One above the limit of 320 excluded entries; the browser list below is one above its 16.
  too_many_excluded.excluded.assign(321, bytes_of("/x"));
  Spec too_many_browsers = spec_of({});
  too_many_browsers.browsers.assign(17, bytes_of("/x"));
  Spec too_many_bytes = spec_of({});
  // 32767 characters at two bytes each, still a valid single entry. Five of them make 327670 bytes
  // and break the limit on the total, while four make 262136 and pass.
  const auto longest = bytes_of("/" + std::string(32766, 'a'));  // 65534 bytes
  too_many_bytes.excluded.assign(5, longest);
  Spec empty_entry = spec_of({});
  empty_entry.excluded.push_back({});
  Spec long_entry = spec_of({});
  // 65536 is even, so the refusal is due to length and not to a split unit.
  long_entry.browsers.push_back(std::vector<std::uint8_t>(65536, 0x2F));
  Spec odd_entry = spec_of({});
  // Three bytes leave half a unit at the end, which is the one case in the table with a different
  // error.
  odd_entry.excluded.push_back({47, 0, 97});
  const std::vector<std::pair<Spec, std::string>> cases{
      {version2, "file-search:scope-policy"},          {too_many_excluded, "file-search:scope-policy"},
      {too_many_browsers, "file-search:scope-policy"}, {too_many_bytes, "file-search:scope-policy"},
      {empty_entry, "file-search:scope-policy"},       {long_entry, "file-search:scope-policy"},
      {odd_entry, "file-search:cache"},                {spec_of({"relative/x"}), "file-search:scope-policy"},
      {spec_of({"/a/../b"}), "file-search:scope-policy"},
  };
  // The index is printed on failure because the specs themselves have no readable name.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(build_scope_policy(cases[i].first).error(), cases[i].second) << i;
  // The same path repeated is accepted, and each copy counts towards the limit.
  Spec at_limits = spec_of({});
  at_limits.excluded.assign(320, bytes_of("/x"));
  at_limits.browsers.assign(16, bytes_of("/y"));
  EXPECT_TRUE(build_scope_policy(at_limits).has_value());
  Spec most_bytes = spec_of({});
  most_bytes.excluded.assign(4, longest);
  EXPECT_TRUE(build_scope_policy(most_bytes).has_value());
}

TEST(ScopePolicy, EntriesKeepInvalidBytes) {
  // FF cannot occur in UTF-8, but Linux file names may contain it. It must survive the encoding
  // and stay distinct from FE.
  const ScopePolicy p = build_scope_policy(spec_of({"/data/\xFF"})).value();
  EXPECT_TRUE(scope_excludes(p, "/data/\xFF/x"));
  EXPECT_FALSE(scope_excludes(p, "/data/\xFE/x"));
}

TEST(ScopePolicy, CompareKeysKeepCaseAndDropTrailingSlashes) {
  EXPECT_EQ(path_compare_key("/Srv/Data/"), "/Srv/Data");
  EXPECT_EQ(path_compare_key("/"), "/");
  // Dropping trailing slashes stops at the last one, so the root never becomes an empty key.
  EXPECT_EQ(path_compare_key("///"), "/");
  EXPECT_TRUE(key_lies_within("/data/x", "/data"));
  // "/" already ends in a slash, so it needs no further separator; other keys do, which is why
  // /datax is not within /data.
  EXPECT_TRUE(key_lies_within("/data/x", "/"));
  EXPECT_FALSE(key_lies_within("/dat/x", "/data"));
  EXPECT_FALSE(key_lies_within("/datax", "/data"));
}

TEST(ScopePolicy, PathIsWithinRootsTakesTheLongestRootPath) {
  // Length is that of the root as written: "/srv/" has five characters and beats "/srv" with four,
  // although both name the same folder.
  const std::vector<PolicyRoot> roots{{"/", "k1"}, {"/mnt/data", "k2"}, {"/srv/", "k3"}, {"/srv", "k4"}};
  EXPECT_EQ(path_is_within_roots(roots, "/mnt/data/x"), "k2");
  EXPECT_EQ(path_is_within_roots(roots, "/mnt/datax"), "k1");
  EXPECT_EQ(path_is_within_roots(roots, "/srv/x"), "k3");
  const std::vector<PolicyRoot> same_length{{"/srv", "first"}, {"/srv", "last"}};
  // With equal lengths the later entry wins, so the order of the roots matters.
  EXPECT_EQ(path_is_within_roots(same_length, "/srv/x"), "last");
  EXPECT_EQ(path_is_within_roots({}, "/srv/x"), std::nullopt);
  EXPECT_EQ(path_is_within_roots(same_length, "/opt"), std::nullopt);
}

TEST(ScopePolicy, NestedRootsOfAnotherVolumeAreExcluded) {
  ScopePolicy p = with_policy_roots(build_scope_policy(spec_of({"/tmp"})).value(),
                                    {{"/", "volume:root"}, {"/mnt/usb", "volume:usb"}});
  const std::vector<std::string> scanned{"/"};
  // /mnt/usb lies below the scanned "/" but has another key, so it joins the exclusions. The /tmp
  // entry of the original spec stays in force.
  const ScopePolicy nested = policy_excluding_nested_roots(p, scanned).value();
  EXPECT_TRUE(scope_excludes(nested, "/mnt/usb/x"));
  EXPECT_TRUE(scope_excludes(nested, "/tmp/x"));
  EXPECT_FALSE(scope_excludes(nested, "/home/x"));
  EXPECT_EQ(nested.roots, p.roots);
  const std::vector<std::string> usb{"/mnt/usb"};
  // When the inner root is the one scanned, nothing is nested in it, and the outer "/" must not be
  // excluded.
  EXPECT_FALSE(scope_excludes(policy_excluding_nested_roots(p, usb).value(), "/mnt/usb/x"));

  const ScopePolicy empty = with_policy_roots(ScopePolicy{}, {{"/", "volume:root"}});
  const ScopePolicy copy = policy_excluding_nested_roots(empty, scanned).value();
  // With nothing to exclude the spec stays absent instead of turning into an empty one.
  EXPECT_FALSE(copy.spec.has_value());
  EXPECT_EQ(copy.roots, empty.roots);
}

}  // namespace
}  // namespace native_runtime::file_search
