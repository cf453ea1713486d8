/*
 * Checks how an SDDL access list is parsed and weighed against the rights a uid asks for, with
 * entries applied in their written order and malformed text giving no list.
 */
#include "os/services/service_access.h"

#include <gtest/gtest.h>

#include "os/services/service_types.h"

namespace os::services {
namespace {

constexpr std::string_view kUserDacl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;CCLCRPWP;;;S-1-22-1-1000)";

TEST(ServiceAccess, UserGetsExactlyWhatItsEntryGrants) {
  struct Case {
    std::uint32_t uid;
    std::uint32_t desired;
    bool allowed;
  } cases[] = {
      {0, kServiceAllAccess, true},
      {1000, kServiceQueryConfig | kServiceQueryStatus | kServiceStart | kServiceStop, true},
      {1000, kServiceChangeConfig, false},
      {1000, kDelete, false},
      {1000, kWriteDac, false},
      {1001, kServiceQueryStatus, false},
      {1001, 0, true},
  };
  // Wanting no rights passes even for uid 1001, which has no entry; the other cases need every
  // wanted bit granted.
  for (const auto& c : cases) {
    EXPECT_EQ(service_access_allowed(kUserDacl, c.uid, c.desired), c.allowed) << c.uid << " " << c.desired;
  }
}

TEST(ServiceAccess, DenyEntryTakesWhatWasNotGrantedBefore) {
  EXPECT_FALSE(service_access_allowed("D:(D;;WP;;;S-1-22-1-7)(A;;GA;;;S-1-22-1-7)", 7, kServiceStop));
  // WP takes only the stop right out of the later GA, so start stays granted.
  EXPECT_TRUE(service_access_allowed("D:(D;;WP;;;S-1-22-1-7)(A;;GA;;;S-1-22-1-7)", 7, kServiceStart));
  EXPECT_TRUE(service_access_allowed("D:(A;;WP;;;S-1-22-1-7)(D;;WP;;;S-1-22-1-7)", 7, kServiceStop));
}

TEST(ServiceAccess, MalformedTextsAreRefused) {
  for (std::string_view text : {"", "D:P(A;;GA;;SY)", "D:P(X;;GA;;;SY)", "D:P(A;;ZZ;;;SY)", "D:P(A;;GA;;;)",
                                "O:SY", "D:Q(A;;GA;;;SY)", "D:P(A;;GA;;;SY"}) {
    EXPECT_FALSE(parse_service_dacl(text)) << text;
  }
  // 0x14 is 0x10 for start plus 0x04 for status queries, and WD matches any uid, here 4242.
  const auto hex = parse_service_dacl("D:(A;;0x14;;;WD)");
  ASSERT_TRUE(hex);
  EXPECT_EQ(granted_service_access(*hex, 4242), kServiceQueryStatus | kServiceStart);
}

}  // namespace
}  // namespace os::services
