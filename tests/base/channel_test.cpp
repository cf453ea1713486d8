/*
 * Checks a bounded channel between threads: a send into a full channel waits, and goes on when the
 * receiver takes a value or ends when the receiver goes. The last test looks from the other side,
 * where a receiver learns that no sender is left. The waiting tests use room for one value and
 * fill it first, so the next send finds the channel full.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Channel, AWaitingSendGoesOnWhenTheReceiverTakesOne) {
  auto [sender, receiver] = base::bounded_channel<int>(1);
  ASSERT_EQ(sender.send(1).status, base::SendStatus::Accepted);
  std::vector<int> got;
  std::thread reader([&, r = std::move(receiver)]() mutable {
    while (auto value = r.recv()) got.push_back(*value);
  });
  // The second send waits for room; the reader ends once the sender is gone.
  {
    // Moved into this block so that the sender dies at its end. Otherwise recv would keep waiting
    // and the join below would hang.
    auto writer = std::move(sender);
    ASSERT_EQ(writer.send(2).status, base::SendStatus::Accepted);
    ASSERT_EQ(writer.send(3).status, base::SendStatus::Accepted);
  }
  reader.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(Channel, AWaitingSendEndsWhenTheReceiverGoes) {
  auto [sender, receiver] = base::bounded_channel<int>(1);
  ASSERT_EQ(sender.send(1).status, base::SendStatus::Accepted);
  // The receiver may go before or during the send. Either way nothing takes the first value, so
  // the 2 can't be accepted and must come back.
  std::thread dropper([r = std::move(receiver)]() mutable { auto gone = std::move(r); });
  const auto outcome = sender.send(2);
  dropper.join();
  EXPECT_EQ(outcome.status, base::SendStatus::Disconnected);
  ASSERT_TRUE(outcome.returned.has_value());
  EXPECT_EQ(*outcome.returned, 2);
}

TEST(Channel, AMovedSenderNoLongerKeepsTheChannelOpen) {
  auto [sender, receiver] = base::bounded_channel<int>(2);
  { auto moved = std::move(sender); }
  bool disconnected = false;
  EXPECT_FALSE(receiver.recv_for(std::chrono::milliseconds(0), disconnected).has_value());
  EXPECT_TRUE(disconnected);
}

}  // namespace
