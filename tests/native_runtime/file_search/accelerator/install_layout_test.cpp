/*
 * Checks the building blocks of an installation on disk: the host record, the names derived from a
 * digest, the check for linked folders, and the owner files that tell whose installation a folder
 * is. The tests write these files by hand in a temporary folder, so neither root nor a service
 * host is needed. The listing test brings them together, since a folder counts as owned only when
 * its SID, its name and its owner source all agree.
 */
#include "native_runtime/file_search/accelerator/install_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "native_runtime/file_search/accelerator/identity.h"
#include "os/path_codec.h"
#include "os/system_env.h"
#include "support/temp_home.h"

namespace native_runtime::file_search::accelerator {
namespace {

namespace fs = std::filesystem;

// The stream closes on return, so a reader called next sees the whole text. An earlier file is
// replaced, not extended.
void write(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(HostRecord, ReadsOnlyTheExactRecord) {
  const std::string revision(build_revision());
  ASSERT_EQ(revision.size(), 64u);
  const std::string hash(64, 'b');
  const auto text = host_record_text({revision, 4, hash});
  // The text is compared byte for byte, so key order and the absence of spaces are part of the
  // format.
  EXPECT_EQ(text, "{\"revision\":\"" + revision + "\",\"protocol\":4,\"hash\":\"" + hash + "\"}");
  // White space after the object is allowed; the refused case " x" below shows that other trailing
  // text is not.
  auto parsed = parse_host_record(text + " \n");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(host_record_current(*parsed));

  // Each record departs from the format in one way. The protocol must fit 32 bits without a sign,
  // so 4294967296 is just one too large.
  struct Case {
    std::string text;
    const char* what;
  } refused[] = {
      {"{\"revision\":\"r\",\"protocol\":4}", "missing key"},
      {"{\"revision\":\"r\",\"protocol\":4,\"hash\":\"h\",\"more\":1}", "extra key"},
      {"{\"revision\":\"r\",\"revision\":\"r\",\"protocol\":4,\"hash\":\"h\"}", "repeated key"},
      {"{\"revision\":1,\"protocol\":4,\"hash\":\"h\"}", "wrong type"},
      {"{\"revision\":\"r\",\"protocol\":-1,\"hash\":\"h\"}", "negative protocol"},
      {"{\"revision\":\"r\",\"protocol\":4294967296,\"hash\":\"h\"}", "protocol too large"},
      {"{\"revision\":\"r\",\"protocol\":4,\"hash\":\"h\"} x", "trailing text"},
      {"[]", "not an object"},
  };
  for (const auto& c : refused) {
    auto result = parse_host_record(c.text);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), "file-search:service-install") << c.what;
  }
}

TEST(HostRecord, CurrentOnlyForThisBuildAndProtocolFour) {
  const std::string revision(build_revision());
  EXPECT_FALSE(host_record_current({revision, 3, std::string(64, 'a')}));
  // Picks a revision sure to differ from this build's: zeros normally, ones should the build's
  // revision itself be all zeros.
  EXPECT_FALSE(host_record_current({std::string(64, '0') == revision ? std::string(64, '1') : std::string(64, '0'), 4,
                                    std::string(64, 'a')}));
  // Upper-case hex digits count as a valid hash; the next two lines show that 63 digits or a "g"
  // do not.
  EXPECT_TRUE(host_record_current({revision, 4, std::string(64, 'F')}));
  EXPECT_FALSE(host_record_current({revision, 4, std::string(63, 'a')}));
  EXPECT_FALSE(host_record_current({revision, 4, std::string(63, 'a') + "g"}));
}

TEST(InstallLayout, NamesAndDigest) {
  test_support::TempDir dir;
  write(dir.path() / "abc", "abc");
  auto digest = file_sha256_hex(dir.path() / "abc");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The name carries the first 20 of the digest's 64 hex digits, so a changed executable gets
  // another file name.
  EXPECT_EQ(installed_executable_name(*digest), "search-host-ba7816bf8f01cfea4141.exe");
  EXPECT_EQ(file_sha256_hex(dir.path() / "absent").error(), "file-search:service-install");
  // Only the program path is quoted.
  EXPECT_EQ(service_command_line("/opt/x/search-host-1.exe", "S-1-22-1-1000"),
            "\"/opt/x/search-host-1.exe\" --file-search-service S-1-22-1-1000");
  InstallSettings settings;
  EXPECT_EQ(*installation_folder(settings, "S-1-5-18"), fs::path(kDefaultAcceleratorRoot) / *accelerator_identity("S-1-5-18"));
  settings.accelerator_root = "relative";
  EXPECT_EQ(accelerator_root(settings).error(), "file-search:service-install");
}

TEST(InstallLayout, LinkedAncestorsAreRefused) {
  test_support::TempDir dir;
  fs::create_directories(dir.path() / "real" / "inner");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  write(dir.path() / "file", "x");
  // Parts that do not exist yet are accepted, so the check can run before the folders are created.
  EXPECT_TRUE(ancestors_are_plain_folders(dir.path() / "real" / "inner" / "missing" / "deeper"));
  EXPECT_FALSE(ancestors_are_plain_folders(dir.path() / "link"));
  // A link higher up counts as well, although "inner" itself is a real folder.
  EXPECT_FALSE(ancestors_are_plain_folders(dir.path() / "link" / "inner"));
  EXPECT_FALSE(ancestors_are_plain_folders(dir.path() / "file"));
}

TEST(InstallLayout, OwnerSourceMustMatchExactly) {
  test_support::TempDir dir;
  os::SystemEnv env;
  auto bytes = owner_source_bytes(env);
  ASSERT_TRUE(bytes);
  // The owner source is the encoded, resolved path of the running program, which ties an
  // installation to the program that made it.
  EXPECT_EQ(*os::decode_path_bytes(*bytes), fs::canonical("/proc/self/exe").string());
  EXPECT_FALSE(owner_source_matches(dir.path(), *bytes));
  write(dir.path() / "owner.source", *bytes);
  EXPECT_TRUE(owner_source_matches(dir.path(), *bytes));
  // One extra byte must fail, so a match on the beginning is not enough.
  write(dir.path() / "owner.source", *bytes + "x");
  EXPECT_FALSE(owner_source_matches(dir.path(), *bytes));
  fs::remove(dir.path() / "owner.source");
  write(dir.path() / "target", *bytes);
  // The link leads to the right bytes and is still refused: the owner file must be a regular file
  // in the folder itself.
  fs::create_symlink(dir.path() / "target", dir.path() / "owner.source");
  EXPECT_FALSE(owner_source_matches(dir.path(), *bytes));
}

TEST(InstallLayout, OwnedListingSkipsForeignEntriesAndFailsOnAnUnlistableRoot) {
  test_support::TempDir dir;
  os::SystemEnv env;
  const auto bytes = *owner_source_bytes(env);
  InstallSettings settings;
  settings.accelerator_root = dir.path() / "root";
  // No root: nothing installed.
  auto none = list_owned_accelerators(env, settings);
  // A missing root is a success with an empty list, unlike the unreadable root at the end of this
  // test.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Writes just the two owner files, which is enough for the listing.
  auto install = [&](std::string_view sid, std::string_view folder_name, std::string_view source) {
    const auto folder = settings.accelerator_root / folder_name;
    fs::create_directories(folder);
    write(folder / "owner.sid", sid);
    write(folder / "owner.source", source);
  };
  install("S-1-22-1-1000", *accelerator_identity("S-1-22-1-1000"), bytes);
  // The first installation is complete. This one names another program, the next has the wrong
  // folder name, and the last has a SID with a lower-case "s". They are skipped without failing
  // the listing.
  install("S-1-22-1-1001", *accelerator_identity("S-1-22-1-1001"), "other program");
  install("S-1-22-1-1002", "wrong-name", bytes);
  install("s-1-22-1-1003", "bad-sid", bytes);
  auto owned = list_owned_accelerators(env, settings);
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, std::vector<std::string>{"S-1-22-1-1000"});

  // A root that is a file is no empty listing.
  fs::remove_all(settings.accelerator_root);
  write(settings.accelerator_root, "x");
  EXPECT_EQ(list_owned_accelerators(env, settings).error(), "file-search:service-install");
}

}  // namespace
}  // namespace native_runtime::file_search::accelerator
