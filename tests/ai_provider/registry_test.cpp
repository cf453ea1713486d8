/*
 * Pins the life of a request id from registration to release. Registering yields an object that
 * holds the id until it is destroyed; cancelling either fires the signal of a running request or
 * is remembered for one that has not registered yet. Running ids and remembered cancels share one
 * table of 256 entries. Time is moved by a fake clock, so the 180-second memory is tested without
 * waiting.
 */
#include "ai_provider/registry.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_env.h"

namespace {

using namespace ai_provider;

class AiRegistryTest : public ::testing::Test {
 protected:
  // Must stay above registry_, which is constructed from it and is destroyed before it.
  test_support::FakeEnv env_;
  AiRequestRegistry registry_{env_};
};

TEST_F(AiRegistryTest, IdRule) {
  for (const std::string& id : std::vector<std::string>{"a_b", "a.b", "", std::string(65, 'a'), "r 1", "\xC3\xA9"}) {
    EXPECT_EQ(registry_.register_ai_request(id).error(), "ai-provider:invalid_request") << id;
    EXPECT_EQ(registry_.cancel_ai_completion(id).error(), "ai-provider:invalid_request") << id;
  }
  // The registration is a temporary that ends with this statement and gives its id back. The size
  // of 1 below is therefore the remembered cancel of "Az-09" alone.
  EXPECT_TRUE(registry_.register_ai_request(std::string(64, 'a')));
  EXPECT_TRUE(registry_.cancel_ai_completion("Az-09"));
  EXPECT_EQ(registry_.size(), 1u);
}

TEST_F(AiRegistryTest, ARunningIdIsTakenUntilItsRegistrationEnds) {
  {
    auto first = registry_.register_ai_request("r-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(registry_.register_ai_request("r-1").error(), "ai-provider:invalid_request");
    EXPECT_FALSE(first->signal().fired());
  }
  EXPECT_EQ(registry_.size(), 0u);
  EXPECT_TRUE(registry_.register_ai_request("r-1"));
}

TEST_F(AiRegistryTest, ACancelFiresTheRunningSignalAndItsEndFreesTheId) {
  std::atomic<int> woken = 0;
  {
    auto running = registry_.register_ai_request("r-1");
    ASSERT_TRUE(running);
    // The waker has to run before cancel_ai_completion returns, since the count is read right
    // after the call.
    running->signal().set_waker([&] { ++woken; });
    ASSERT_TRUE(registry_.cancel_ai_completion("r-1"));
    EXPECT_TRUE(running->signal().fired());
    EXPECT_EQ(woken.load(), 1);
    ASSERT_TRUE(registry_.cancel_ai_completion("r-1"));
    EXPECT_EQ(woken.load(), 1);  // one-shot
  }
  // The request's end removed the remembered cancel: the id runs again at once.
  EXPECT_TRUE(registry_.register_ai_request("r-1"));
}

TEST_F(AiRegistryTest, AnEarlyCancelIsRememberedFor180Seconds) {
  ASSERT_TRUE(registry_.cancel_ai_completion("early"));
  EXPECT_EQ(registry_.register_ai_request("early").error(), "ai-provider:aborted");
  // Answered once: the same id runs at once afterwards.
  EXPECT_TRUE(registry_.register_ai_request("early"));

  // The limit is inclusive: at exactly 180 seconds the cancel still answers, and one millisecond
  // later it is forgotten. The first answer uses the cancel up, so it is placed again before the
  // second measurement.
  ASSERT_TRUE(registry_.cancel_ai_completion("late"));
  env_.clock().advance(std::chrono::seconds(180));
  EXPECT_EQ(registry_.register_ai_request("late").error(), "ai-provider:aborted");

  ASSERT_TRUE(registry_.cancel_ai_completion("late"));
  env_.clock().advance(std::chrono::milliseconds(180001));
  EXPECT_TRUE(registry_.register_ai_request("late"));
  EXPECT_EQ(registry_.size(), 0u);
}

TEST_F(AiRegistryTest, HoldsAt256EntriesOfBothKinds) {
  // Held through pointers so that one registration can be ended by its index while the others keep
  // running.
  std::vector<std::unique_ptr<AiRequestRegistration>> running;
  for (int i = 0; i < 256; ++i) {
    auto r = registry_.register_ai_request("r-" + std::to_string(i));
    ASSERT_TRUE(r);
    running.push_back(std::make_unique<AiRequestRegistration>(std::move(*r)));
  }
  EXPECT_EQ(registry_.register_ai_request("r-256").error(), "ai-provider:invalid_request");
  // A cancel on a full registry succeeds and remembers nothing (a remembered
  // cancel would answer "aborted" below, before the capacity is looked at)...
  ASSERT_TRUE(registry_.cancel_ai_completion("c-1"));
  EXPECT_EQ(registry_.size(), 256u);
  EXPECT_EQ(registry_.register_ai_request("c-1").error(), "ai-provider:invalid_request");
  // ...but still fires a running request, whose entry becomes the cancel.
  ASSERT_TRUE(registry_.cancel_ai_completion("r-7"));
  EXPECT_TRUE(running[7]->signal().fired());
  EXPECT_FALSE(running[8]->signal().fired());
  EXPECT_EQ(registry_.size(), 256u);
  running[7].reset();  // the request ends: its cancelled entry goes too
  EXPECT_EQ(registry_.size(), 255u);
  // Works now because the ended request left one slot free, so this cancel is remembered, unlike
  // "c-1" on the full table.
  ASSERT_TRUE(registry_.cancel_ai_completion("early"));
  EXPECT_EQ(registry_.register_ai_request("early").error(), "ai-provider:aborted");
}

}  // namespace
