/*
 * Seals bytes with dpapi_transform, opens the blob again and compares, then matches the text of
 * each refusal. Every call gets the fixture's env_, and the key file is looked for below the state
 * folder of home_dir_. Refusals come as error texts: one for input that cannot be opened or a key
 * that has no place, one for an empty result and one for size.
 */
#include "native_runtime/core/protected_key/protected_data.h"

#include <sys/mman.h>

#include <random>

#include "native_runtime/core/data_folder/test_home.h"

namespace {

using namespace native_runtime::core::protected_key;
using core_test::TestHome;
namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

class ProtectedData : public TestHome {
 protected:
  // RoundTrip expects master.key in this folder after its first Protect.
  fs::path key_store() const { return home_dir_.state_home() / "PlovArix/protect"; }
};

TEST_F(ProtectedData, RoundTrip) {
  // The zero byte and 255 show that the input is handled by length, not as text that ends at a
  // NUL.
  const Bytes input{'k', 'e', 'y', 0, 255};
  auto blob = dpapi_transform(env_, input, ProtectDirection::Protect);
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_FALSE(blob->empty());
  EXPECT_TRUE(fs::exists(key_store() / "master.key"));
  auto plain = dpapi_transform(env_, blob->span(), ProtectDirection::Unprotect);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(Bytes(plain->data(), plain->data() + plain->size()), input);
}

TEST_F(ProtectedData, TheErrorCodes) {
  // A fixed seed gives the same 200 bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  Bytes noise(200);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  EXPECT_EQ(dpapi_transform(env_, noise, ProtectDirection::Unprotect).error(), "protected-data:failed");
  EXPECT_EQ(dpapi_transform(env_, {}, ProtectDirection::Unprotect).error(), "protected-data:failed");

  // Protecting nothing gives a blob; opening it gives nothing, which is an error.
  auto empty = dpapi_transform(env_, {}, ProtectDirection::Protect);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->empty());
  EXPECT_EQ(dpapi_transform(env_, empty->span(), ProtectDirection::Unprotect).error(), "protected-data:empty");

  // Without any folder for the key.
  env_.set_variable("XDG_STATE_HOME", std::nullopt);
  // Without XDG_STATE_HOME the XDG default is $HOME/.local/state, so HOME has to go as well.
  env_.set_variable("HOME", std::nullopt);
  EXPECT_EQ(dpapi_transform(env_, Bytes{1}, ProtectDirection::Protect).error(), "protected-data:failed");
}

TEST_F(ProtectedData, FourGibibytesAreRefusedBeforeTheKeyStoreIsTouched) {
  // The limit is the largest 32-bit number: 4294967295 passes and one more is refused.
  EXPECT_EQ(check_transform_size(4'294'967'296ull).error(), "protected-data:size");
  EXPECT_EQ(check_transform_size(UINT64_MAX).error(), "protected-data:size");
  EXPECT_TRUE(check_transform_size(4'294'967'295ull));
  EXPECT_TRUE(check_transform_size(0));

  // A real 4 GiB input: reserved address space that is never touched.
  constexpr std::size_t kFour = std::size_t{1} << 32;
  // MAP_NORESERVE keeps the system from setting swap aside for 4 GiB, and PROT_READ makes a stray
  // write fault.
  void* area = ::mmap(nullptr, kFour, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(area), kFour);
  EXPECT_EQ(dpapi_transform(env_, huge, ProtectDirection::Protect).error(), "protected-data:size");
  EXPECT_EQ(dpapi_transform(env_, huge, ProtectDirection::Unprotect).error(), "protected-data:size");
  ::munmap(area, kFour);
  // The outer folder is checked, so neither refused call may leave even an empty parent behind.
  EXPECT_FALSE(fs::exists(home_dir_.state_home() / "PlovArix"));
}

}  // namespace
