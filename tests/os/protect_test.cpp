/*
 * Checks protect_data and unprotect_data, which seal and open bytes under a master key kept in a
 * file, and the wiping of buffers that held secrets. The fixture points XDG_STATE_HOME at a
 * temporary folder and the key path follows from it, so changing that variable changes the key in
 * use. protect_data creates the key on first use, while opening a blob or asking for the key state
 * does not. Tests of unusable key files therefore protect something first and then alter the file.
 * The wiping tests inspect buffers through a recorder of releases or through pointers taken
 * beforehand.
 */
#include "os/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "os/system_env.h"
#include "support/secret_release.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
// Copies the secret into a plain vector, so tests can compare it and flip its bits.
Bytes bytes_of(const os::SecretBytes& secret) { return {secret.data(), secret.data() + secret.size()}; }

// lstat looks at a link itself, not its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits.
unsigned mode_of(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Each test gets a state folder of its own, so its master key is fresh.
class Protect : public ::testing::Test {
 protected:
  void SetUp() override { use_state(dir_.path() / "state"); }
  void use_state(const fs::path& state) { env_.set_variable("XDG_STATE_HOME", state.string()); }
  // Stays with the first state folder even after use_state has pointed env_ at another one.
  fs::path key_file() const { return dir_.path() / "state" / "PlovArix" / "protect" / "master.key"; }

  os_test::TempDir dir_;
  os::SystemEnv env_;
};

TEST_F(Protect, RoundTripWithAFreshNonceEachTime) {
  const Bytes secret = bytes_of("sk-abc-123");
  auto first = os::protect_data(env_, secret);
  ASSERT_TRUE(first) << first.error();
  auto second = os::protect_data(env_, secret);
  ASSERT_TRUE(second) << second.error();
  // The layout is 4 bytes of magic, 12 of nonce, ciphertext as long as the plaintext and a 16 byte
  // tag: 42 bytes for this 10 byte secret.
  EXPECT_EQ(first->size(), 4 + 12 + secret.size() + 16);
  EXPECT_EQ(first->view().substr(0, 4), std::string_view("PXP\x01", 4));
  // Key and plaintext are the same, so the difference comes from the nonce.
  EXPECT_NE(bytes_of(*first), bytes_of(*second));
  EXPECT_EQ(first->view().find("sk-abc"), std::string_view::npos);
  for (const auto* blob : {&*first, &*second}) {
    auto opened = os::unprotect_data(env_, blob->span());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(bytes_of(*opened), secret);
  }
  // An empty secret is valid input; its blob is just the 32 bytes of magic, nonce and tag.
  auto empty = os::protect_data(env_, {});
  ASSERT_TRUE(empty);
  auto opened = os::unprotect_data(env_, empty->span());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->empty());
}

TEST_F(Protect, TheMasterKeyIsPrivateAndOutsideTheDataFolder) {
  EXPECT_EQ(os::protection_key_path(env_).value(), key_file());
  ASSERT_TRUE(os::protect_data(env_, bytes_of("x")));
  EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(fs::file_size(key_file()), os::kMasterKeyBytes);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator()), 1);
  // The key is created once and then reused.
  const std::string key = os_test::read_text(key_file());
  ASSERT_TRUE(os::protect_data(env_, bytes_of("y")));
  EXPECT_EQ(os_test::read_text(key_file()), key);
}

TEST_F(Protect, ChangedOrForeignBlobsFail) {
  const Bytes secret = bytes_of("a secret of some length");
  auto blob = os::protect_data(env_, secret);
  ASSERT_TRUE(blob);
  const Bytes good = bytes_of(*blob);
  // One flipped bit anywhere: magic, nonce, ciphertext or tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{15}, std::size_t{16},
                         good.size() - 17, good.size() - 16, good.size() - 1}) {
    // Each round starts from the good blob, so a single bit is wrong. The secret has 23 bytes and
    // the blob 55: offsets 16 and 38 are the ends of the ciphertext, 39 and 54 those of the tag.
    Bytes changed = good;
    changed[at] ^= 0x01;
    EXPECT_FALSE(os::unprotect_data(env_, changed)) << "bit flipped at " << at;
  }
  EXPECT_FALSE(os::unprotect_data(env_, Bytes(good.begin(), good.end() - 1)));
  // 31 bytes is one short of magic, nonce and tag together. The 64 bytes below are long enough but
  // lack the magic.
  EXPECT_FALSE(os::unprotect_data(env_, Bytes(good.begin(), good.begin() + 31)));
  EXPECT_FALSE(os::unprotect_data(env_, Bytes(64, 0x5a)));
  EXPECT_FALSE(os::unprotect_data(env_, {}));

  // Another key (another user's state folder) cannot open it, and asking does
  // not create a key there.
  use_state(dir_.path() / "other-state");
  auto foreign = os::unprotect_data(env_, good);
  ASSERT_FALSE(foreign);
  EXPECT_FALSE(fs::exists(dir_.path() / "other-state"));
  // This gives the other folder a key of its own. The next failure is thus due to a wrong key, the
  // one above to a missing key.
  ASSERT_TRUE(os::protect_data(env_, secret));
  EXPECT_FALSE(os::unprotect_data(env_, good));
}

TEST_F(Protect, AnUnusableKeyFileIsNeverReplaced) {
  ASSERT_TRUE(os::protect_data(env_, bytes_of("x")));
  const std::string key = os_test::read_text(key_file());
  // Others may change it: refused, left as it is.
  fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
  EXPECT_FALSE(os::protect_data(env_, bytes_of("x")));
  EXPECT_EQ(os::protection_key_state(env_), os::ProtectionKeyState::Refused);
  EXPECT_EQ(os_test::read_text(key_file()), key);
  // The refusal leaves the mode alone too, unlike a key that others may merely read, which is set
  // back to 0600.
  EXPECT_EQ(mode_of(key_file()), 0620u);
  // With the mode private again, the next refusal can come from the wrong length alone.
  fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write);
  os_test::write_text(key_file(), "short");
  EXPECT_FALSE(os::protect_data(env_, bytes_of("x")));
  EXPECT_EQ(os_test::read_text(key_file()), "short");
  fs::remove(key_file());
  // The link dangles, so creating a key through it would make its target appear, which the last
  // check rules out.
  fs::create_symlink(dir_.path() / "elsewhere", key_file());
  EXPECT_FALSE(os::protect_data(env_, bytes_of("x")));
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
}

// A backup restore leaves the key open to other users: it is the user's own
// key all the same, so it is set back to 0600 and used.
TEST_F(Protect, AKeyFileOthersMayReadIsSetBackToPrivate) {
  auto blob = os::protect_data(env_, bytes_of("kept"));
  ASSERT_TRUE(blob);
  const std::string key = os_test::read_text(key_file());
  // None of these modes lets group or others write, which sets them apart from the refused 0620.
  for (unsigned loose : {0644u, 0640u, 0604u, 0711u}) {
    SCOPED_TRACE(loose);
    fs::permissions(key_file(), fs::perms(loose), fs::perm_options::replace);
    EXPECT_EQ(os::protection_key_state(env_), os::ProtectionKeyState::Ready);
    auto opened = os::unprotect_data(env_, blob->span());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->view(), "kept");
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(os_test::read_text(key_file()), key);
  }
}

TEST_F(Protect, TheKeyStateNamesWhatTheNextUseFinds) {
  EXPECT_EQ(os::protection_key_state(env_), os::ProtectionKeyState::Absent);
  // Asking for the state must not create even the folder.
  EXPECT_FALSE(fs::exists(key_file().parent_path()));
  ASSERT_TRUE(os::protect_data(env_, bytes_of("x")));
  EXPECT_EQ(os::protection_key_state(env_), os::ProtectionKeyState::Ready);
  os_test::write_text(key_file(), "short");
  EXPECT_EQ(os::protection_key_state(env_), os::ProtectionKeyState::Refused);
}

TEST_F(Protect, ConcurrentFirstUsesAgreeOnOneKey) {
  std::vector<std::thread> threads;
  std::vector<base::Result<os::SecretBytes>> blobs;
  // All slots exist before a thread starts, so the vector does not grow and each thread writes its
  // own element without a lock.
  for (int i = 0; i < 8; ++i) blobs.emplace_back(base::fail("not run"));
  for (std::size_t i = 0; i < blobs.size(); ++i)
    threads.emplace_back([&, i] { blobs[i] = os::protect_data(env_, bytes_of("together")); });
  for (auto& t : threads) t.join();
  for (const auto& blob : blobs) {
    ASSERT_TRUE(blob) << blob.error();
    // Opened with the key now on disk: a thread that had sealed under a key of its own would fail
    // here.
    auto opened = os::unprotect_data(env_, blob->span());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->view(), "together");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator()), 1);
}

TEST(SecretBytes, ZeroedOnReleaseAndOnGrowth) {
  // Must be in place before the scope below, whose buffers are released as it runs and ends.
  test_support::SecretRecorder recorder;
  {
    os::SecretBytes secret(std::string_view("first-part"));
    // The text outgrows the first buffer, so the old one is given up here and has to be wiped at
    // that point.
    secret.append(std::string_view("-and-a-much-longer-second-part-that-reallocates"));
    os::SecretBytes moved = std::move(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(moved.view(), "first-part-and-a-much-longer-second-part-that-reallocates");
  }
  EXPECT_TRUE(recorder.released_holding("first-part"));  // the buffer before it grew
  EXPECT_TRUE(recorder.released_holding("that-reallocates"));
  EXPECT_TRUE(recorder.all_zeroed());
}

TEST_F(Protect, KeysAndPlaintextAreReleasedZeroed) {
  test_support::SecretRecorder recorder;
  {
    auto blob = os::protect_data(env_, bytes_of("plain-words"));
    ASSERT_TRUE(blob);
    auto opened = os::unprotect_data(env_, blob->span());
    ASSERT_TRUE(opened);
  }
  // Read after the scope into a plain string, to serve as the pattern to find among the released
  // buffers.
  const std::string key = os_test::read_text(key_file());
  ASSERT_EQ(key.size(), 32u);
  EXPECT_TRUE(recorder.released_holding(key));            // the master key, each time it was read
  EXPECT_TRUE(recorder.released_holding("plain-words"));  // the opened plaintext
  EXPECT_TRUE(recorder.all_zeroed());
}

TEST(Cleanse, ZerosTheWholeBufferOfAString) {
  std::string short_text = "sk-1";
  const char* inside = short_text.data();
  os::cleanse(short_text);
  EXPECT_TRUE(short_text.empty());
  for (std::size_t i = 0; i < short_text.capacity(); ++i) EXPECT_EQ(inside[i], '\0');

  std::string long_text(100, 'k');
  // Shrinking moves just the length and leaves 90 old bytes in the buffer, so wiping size() bytes
  // would miss them.
  long_text.resize(10);  // the tail beyond the length still holds key bytes
  const char* buffer = long_text.data();
  const std::size_t capacity = long_text.capacity();
  os::cleanse(long_text);
  // The same address shows the buffer was wiped in place and not freed, so reading through the old
  // pointer is still valid.
  EXPECT_EQ(long_text.data(), buffer);
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0');
}

}  // namespace
