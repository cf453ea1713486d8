/*
 * Checks the SID texts the accelerator accepts and the names and user ids derived from them.
 * Validity comes first: a malformed SID yields an identity error instead of a service name or
 * socket path.
 */
#include "native_runtime/file_search/accelerator/identity.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "os/unix_socket.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;

TEST(AcceleratorIdentity, SidTexts) {
  struct Case {
    std::string sid;
    bool valid;
  };
  // The limits are 281474976710655 (48 bits) for the authority, 4294967295 (32 bits) for each
  // later number, and 15 such numbers.
  const Case cases[] = {
      {"S-1-22-1-1000", true},        {"S-1-5-18", true},  {"S-1-5-018", true},
      {"S-1-281474976710655-1", true}, {"S-1-5-4294967295", true},
      {"S-1-5", false},               {"s-1-5-18", false}, {"S-2-5-18", false},
      {"S-1-5-18-", false},           {"S-1-281474976710656-1", false},
      {"S-1-5-4294967296", false},    {"S-1-5-+18", false}, {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", true},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acc::is_valid_sid(c.sid), c.valid) << c.sid;
  std::string longest = "S-1-281474976710655";
  for (int i = 0; i < 15; ++i) longest += "-4294967295";
  // 19 characters up to the authority plus 15 times 11 make 184. One inserted zero gives 185 and
  // is refused.
  ASSERT_EQ(longest.size(), 184u);
  EXPECT_TRUE(acc::is_valid_sid(longest));
  EXPECT_FALSE(acc::is_valid_sid(std::string(longest).insert(4, "0")));
}

TEST(AcceleratorIdentity, IdentityAndSocketPath) {
  EXPECT_EQ(acc::accelerator_identity("S-1-22-1-1000"), "PlovArixSearch_86625c1332a9128a");
  // Never normalised: leading zeros make another identity.
  EXPECT_NE(acc::accelerator_identity("S-1-5-018"), acc::accelerator_identity("S-1-5-18"));
  EXPECT_EQ(acc::accelerator_identity("S-1-5").error(), "file-search:identity");
  EXPECT_EQ(acc::accelerator_pipe_name(acc::kDefaultRunFolder, "S-1-22-1-1000"),
            std::filesystem::path("/run/plovarix-search/PlovArixSearch_86625c1332a9128a_v1.sock"));
  EXPECT_EQ(acc::accelerator_pipe_name("/x", "bad").error(), "file-search:identity");
}

TEST(AcceleratorIdentity, UsersAndTheirSids) {
  EXPECT_EQ(acc::sid_of_uid(0), "S-1-5-18");
  EXPECT_EQ(acc::sid_of_uid(1000), "S-1-22-1-1000");
  EXPECT_EQ(acc::uid_of_sid("S-1-22-1-1000"), 1000u);
  EXPECT_EQ(acc::uid_of_sid("S-1-5-18"), 0u);
  // Each user has one accepted spelling: "01000" is not 1000, and uid 0 is refused here because
  // root is written S-1-5-18.
  for (const char* other : {"S-1-22-1-01000", "S-1-22-1-", "S-1-22-1-4294967296", "S-1-5-21-1", "S-1-22-1-0"})
    EXPECT_FALSE(acc::uid_of_sid(other)) << other;
  EXPECT_EQ(acc::process_user_sid(), acc::sid_of_uid(::getuid()));
  // The user comes from the credentials passed in, not from this process.
  EXPECT_EQ(acc::current_user_sid(os::PeerCredentials{1, 1000, 1000}), "S-1-22-1-1000");
}

}  // namespace
