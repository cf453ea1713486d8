/*
 * Covers storing, loading and clearing one API key that is kept protected in a single file in the
 * product's data folder. A store trims and checks the key, protects it for the current user and
 * writes it after an eight-byte marker. A load checks the file's form, opens the blob and applies
 * the key rules again, and gives an empty value when there is no file. Tests break one stage at a
 * time and compare the error code, and the last one watches the buffers that held the key as they
 * are released.
 */
#include "native_runtime/core/protected_key/ai_api_key.h"

#include <sys/stat.h>

#include "native_runtime/core/data_folder/test_home.h"
#include "native_runtime/core/protected_key/protected_data.h"
#include "support/secret_release.h"

namespace {

using namespace native_runtime::core::protected_key;
using core_test::read_text;
using core_test::TestHome;
using core_test::write_text;
using test_support::SecretRecorder;
namespace fs = std::filesystem;

class AiApiKey : public TestHome {
 protected:
  fs::path key_file() const { return product_data() / "ai-api-key.dpapi"; }
  // store_ai_api_key empties the string it is given. Taking the key by value lets tests pass
  // literals and constants, and leaves the caller's own string alone.
  base::Status store(std::string key) { return store_ai_api_key(env_, key); }
  base::Result<std::optional<std::string>> load() { return load_ai_api_key(env_, "main"); }
  // Lists files with the temporary-name prefix that a write might leave. A missing folder counts
  // as none, since iterating over it would throw.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    if (!fs::exists(product_data())) return names;
    for (const auto& e : fs::directory_iterator(product_data())) {
      const auto name = e.path().filename().string();
      if (name.starts_with(".ai-api-key-")) names.push_back(name);
    }
    return names;
  }
  // A key file holding `plaintext` protected for this user.
  void write_protected(std::string_view plaintext) {
    const std::vector<std::uint8_t> bytes(plaintext.begin(), plaintext.end());
    auto blob = dpapi_transform(env_, bytes, ProtectDirection::Protect);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(blob);
    fs::create_directories(product_data());
    // Writes the file directly and so skips the trimming and checks of a store, which lets tests
    // plant plaintext that a store would refuse.
    write_text(key_file(), "PVDPAPI1" + std::string(blob->view()));
  }
};

TEST_F(AiApiKey, StoreTrimsAndLoadGivesTheKeyBack) {
  EXPECT_EQ(load().value(), std::nullopt);
  // Loading must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(product_data()));
  ASSERT_TRUE(store("  sk-abc  "));
  EXPECT_EQ(load().value(), "sk-abc");
  const std::string file = read_text(key_file());
  EXPECT_EQ(file.substr(0, 8), "PVDPAPI1");
  EXPECT_GT(file.size(), 8u);
  EXPECT_EQ(file.find("sk-abc"), std::string::npos);
  struct stat info;
  ASSERT_EQ(::stat(key_file().c_str(), &info), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(leftovers().empty());

  // Unicode white space at the ends goes; a later store replaces the file.
  ASSERT_TRUE(store("\u3000\t\u00a0sk-second\u2029\r\n"));
  EXPECT_EQ(load().value(), "sk-second");
  ASSERT_TRUE(store("钥匙 with spaces inside"));
  EXPECT_EQ(load().value(), "钥匙 with spaces inside");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AiApiKey, KeyRules) {
  ASSERT_TRUE(store("previous"));
  // Kept for comparison below: a refused store must leave the earlier key file byte for byte the
  // same.
  const std::string before = read_text(key_file());
  std::string many_bytes;
  for (int i = 0; i < 2731; ++i) many_bytes += "€";  // 8193 bytes in 2731 characters
  // Blank text trims down to nothing and is refused. Control characters inside the key are
  // refused, including U+0085 and U+009F. The literal with 0x7f is split because "b" is a hex
  // digit and would join the escape. The last row is not valid UTF-8.
  for (const std::string& key : {std::string("   "), std::string(""), std::string("a\tb"), std::string("a\nb"),
                                std::string("a\u0085b"), std::string("a\u009fb"), std::string("a\x7f" "b"),
                                std::string(8193, 'k'), many_bytes, std::string("bad\xff")}) {
    SCOPED_TRACE(key.substr(0, 12));
    EXPECT_EQ(store(key).error(), "ai-api-key:invalid");
  }
  EXPECT_EQ(read_text(key_file()), before);
  EXPECT_TRUE(leftovers().empty());

  // The limit applies after trimming: 8196 bytes go in, and the 8192 that remain are accepted.
  ASSERT_TRUE(store("  " + std::string(8192, 'k') + "  "));
  EXPECT_EQ(load().value(), std::string(8192, 'k'));
  std::string wide;
  // Each letter takes two bytes in UTF-8, so 4096 of them fill the limit of 8192 bytes exactly.
  for (int i = 0; i < 4096; ++i) wide += "é";
  ASSERT_TRUE(store(wide));
  EXPECT_EQ(load().value(), wide);
}

TEST_F(AiApiKey, InvalidStorage) {
  fs::create_directories(product_data());
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"only the magic", [&] { write_text(key_file(), "PVDPAPI1"); }},
      {"another magic", [&] { write_text(key_file(), "PVDPAPI2xxxxxxxx"); }},
      {"short", [&] { write_text(key_file(), "PVD"); }},
      {"a folder", [&] { fs::create_directory(key_file()); }},
      {"65537 bytes", [&] { write_text(key_file(), "PVDPAPI1" + std::string(65529, 'x')); }},
      {"a link", [&] {
         write_text(product_data() / "elsewhere", "PVDPAPI1xxxx");
         fs::create_symlink(product_data() / "elsewhere", key_file());
       }},
      {"plaintext not UTF-8", [&] { write_protected("sk-\xff"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows leave a file, a folder or a link at this path. remove_all handles each of them, and
    // deletes a link without touching its target.
    fs::remove_all(key_file());
    c.make();
    EXPECT_EQ(load().error(), "ai-api-key:invalid-storage");
  }
  fs::remove_all(key_file());
  write_protected("sk-\x01");
  // This plaintext is valid UTF-8 but breaks the key rules, so the error differs from the one for
  // damaged storage.
  EXPECT_EQ(load().error(), "ai-api-key:invalid");
  write_protected("  sk-untrimmed");
  // Only a store trims. A load returns the plaintext with its leading spaces.
  EXPECT_EQ(load().value(), "  sk-untrimmed");
  // 65536 bytes is still a file of the right size, whose blob does not open.
  write_text(key_file(), "PVDPAPI1" + std::string(65528, 'x'));
  EXPECT_EQ(load().error(), "ai-api-key:unprotect-failed");
}

TEST_F(AiApiKey, BlobsThatDoNotOpenUnderThisUser) {
  ASSERT_TRUE(store("sk-mine"));
  std::string file = read_text(key_file());
  // Flips one bit in the last byte. The marker stays intact, so the failure comes from opening the
  // blob and not from the check of the file's form.
  file[file.size() - 1] ^= 0x01;
  write_text(key_file(), file);
  EXPECT_EQ(load().error(), "ai-api-key:unprotect-failed");

  // A file sealed under another user's key.
  ASSERT_TRUE(store("sk-mine"));
  // The key file stays the same and only the state folder moves, so opening the blob depends on
  // something kept there as well.
  env_.set_variable("XDG_STATE_HOME", (root_ / "other-user-state").string());
  EXPECT_EQ(load().error(), "ai-api-key:unprotect-failed");
}

TEST_F(AiApiKey, OnlyTheMainWindowReadsTheKey) {
  ASSERT_TRUE(store("sk-abc"));
  // A valid key is stored, so the refusal comes from the window label alone. An empty label is
  // refused too.
  EXPECT_EQ(load_ai_api_key(env_, "screenshot").error(), "window:main-only");
  EXPECT_EQ(load_ai_api_key(env_, "").error(), "window:main-only");
}

TEST_F(AiApiKey, Clear) {
  // Clearing when no key is stored succeeds.
  EXPECT_TRUE(clear_ai_api_key(env_));
  ASSERT_TRUE(store("sk-abc"));
  EXPECT_TRUE(clear_ai_api_key(env_));
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_EQ(load().value(), std::nullopt);
  // A folder with something in it stands at the key's path and cannot be deleted as a file.
  fs::create_directories(key_file() / "inside");
  EXPECT_EQ(clear_ai_api_key(env_).error(), "ai-api-key:clear-failed");
}

TEST_F(AiApiKey, FailedWritesLeaveNothingBehind) {
  // The folder at the key's own path keeps the new file from taking its place, and the temporary
  // file must then be cleaned up.
  fs::create_directories(key_file() / "inside");
  EXPECT_EQ(store("sk-abc").error(), "ai-api-key:write-failed");
  EXPECT_TRUE(leftovers().empty());
  fs::remove_all(product_data());
  fs::create_directories(data_home());
  // A plain file now has the folder's name, so the write fails because the folder cannot be made.
  write_text(product_data(), "a file where the folder belongs");
  EXPECT_EQ(store("sk-abc").error(), "ai-api-key:write-failed");
}

TEST_F(AiApiKey, WithoutADataFolder) {
  // Both variables have to go, since the data folder falls back to one under HOME when
  // XDG_DATA_HOME is unset.
  env_.set_variable("XDG_DATA_HOME", std::nullopt);
  env_.set_variable("HOME", std::nullopt);
  EXPECT_EQ(store("sk-abc").error(), "Cannot find AppData folder");
  EXPECT_EQ(load().error(), "Cannot find AppData folder");
  EXPECT_EQ(clear_ai_api_key(env_).error(), "Cannot find AppData folder");
}

TEST_F(AiApiKey, EveryBufferThatHeldTheKeyIsZeroedOnRelease) {
  SecretRecorder recorder;
  std::string argument = "  sk-hygiene-0123456789  ";
  // Called directly and not through the store helper, whose by-value copy would be emptied in
  // place of this string.
  ASSERT_TRUE(store_ai_api_key(env_, argument));
  EXPECT_TRUE(argument.empty());
  EXPECT_GE(recorder.released_holding("sk-hygiene-0123456789"), 1);  // the trimmed copy
  EXPECT_GE(recorder.released_holding("PXP"), 1);                    // the protected blob

  auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->value(), "sk-hygiene-0123456789");
  EXPECT_GE(recorder.released_holding("PVDPAPI1"), 1);               // the bytes read
  // The recorder's counts add up over the test: one buffer from the store above and at least one
  // more from this load.
  EXPECT_GE(recorder.released_holding("sk-hygiene-0123456789"), 2);  // and the plaintext

  std::string bad = "sk-\tbad-key";
  EXPECT_EQ(store_ai_api_key(env_, bad).error(), "ai-api-key:invalid");
  // The argument is emptied on refusal as well as on success.
  EXPECT_TRUE(bad.empty());
  EXPECT_GE(recorder.released_holding("sk-\tbad-key"), 1);
  EXPECT_TRUE(recorder.all_zeroed());
}

}  // namespace
