/*
 * Calls release_preview_job on registry entries set up by hand: a release erases the entry and
 * wakes its watcher, an unknown id changes nothing, and a poisoned registry keeps its entries.
 */
#include <gtest/gtest.h>

#include "native_runtime/media/preview_jobs.h"

namespace {

namespace media = native_runtime::media;
using std::chrono::milliseconds;

TEST(ReleasePreviewJob, RemovesAndWakesRunningJob) {
  media::PreviewJobRegistry registry;
  auto signal = std::make_shared<base::OneShotSignal>();
  auto watch = signal->watch();
  registry.entries()["job-1"] = {true, std::move(signal)};
  registry.entries()["job-2"] = {false, nullptr};
  media::release_preview_job(registry, "missing");
  EXPECT_EQ(registry.entries().size(), 2u);
  media::release_preview_job(registry, "job-1");
  EXPECT_EQ(registry.entries().count("job-1"), 0u);
  // The wait is zero, so the release must already have woken the watch.
  EXPECT_TRUE(base::OneShotSignal::wait(watch, milliseconds(0)));
  registry.poison();
  media::release_preview_job(registry, "job-2");
  EXPECT_EQ(registry.entries().count("job-2"), 1u);
}

}  // namespace
