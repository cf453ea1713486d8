// Final names of the PDF-to-image outputs, publishing all or none, and the
// job registry with its early cancels.
#include "native_runtime/image/pdf_pages/pdf_image_publish.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "native_runtime/image/pdf_pages/pdf_image_jobs.h"
#include "os/files.h"
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace image = native_runtime::image;
using image::ExportMode;

// Covers the last stage of an export: building the names, moving finished temporary files to them
// as one set, and tracking the jobs that can be cancelled meanwhile. The publish tests use a real
// folder with an environment that can fail or observe single disk calls. Each builds its temporary
// outputs, publishes them, and lists the folder after the outputs have gone out of scope. The
// registry tests share one cancel flag between the registry and the job handle, and a job has to
// be released before its id can be registered again.
TEST(PdfImageNames, StemsPadPageNumbersToThePageCount) {
  EXPECT_EQ(image::export_output_stem("document", ExportMode::Pages, 0, {3}, 150), "document_page_003");
  EXPECT_EQ(image::export_output_stem("document", ExportMode::Pages, 0, {9}, 9), "document_page_09");
  EXPECT_EQ(image::export_output_stem("document", ExportMode::Pages, 0, {100}, 100), "document_page_100");
  EXPECT_EQ(image::export_output_stem("document", ExportMode::Long, 0, {1, 2, 3}, 12), "document_long_01_pages_01_02_03");
  EXPECT_EQ(image::export_output_stem("document", ExportMode::Horizontal, 1, {4, 5}, 12),
            "document_horizontal_02_pages_04_05");
  EXPECT_EQ(image::export_output_stem("document", ExportMode::Grid, 0, {2, 5, 7, 9}, 12),
            "document_grid_pages_02_05_07_09");
}

class PdfImagePublish : public ::testing::Test {
 protected:
  // The folder must exist and be opened before `outputs()` or `publish()` runs, since both work
  // through this handle.
  void SetUp() override {
    fs::create_directories(folder);
    out = std::make_unique<image::OutputFolder>(*image::ensure_image_output_dir(env, folder.native()));
  }

  // Makes finished temporary files with the texts "output 1", "output 2" and so on, so a test can
  // tell later which file ended up under which name. The returned entries own the temporaries,
  // which is why tests hold them in an inner scope before listing the folder.
  std::vector<image::ExportOutput> outputs(std::size_t count) {
    std::vector<image::ExportOutput> made;
    for (std::size_t i = 0; i < count; ++i) {
      auto temporary = image::pdf_image_temp_output(env, *out);
      auto file = temporary.create(0644);
      EXPECT_TRUE(file && os::write_all(**file, "output " + std::to_string(i + 1)) && (*file)->close());
      const auto number = static_cast<std::uint32_t>(i + 1);
      made.push_back({std::move(temporary), image::export_output_stem("document", ExportMode::Pages, i, {number}, 5),
                      ".png", {number}, 10, 20});
    }
    return made;
  }
  // Sorted, because a directory listing comes in no fixed order.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  base::Result<std::vector<image::PdfToImageOutput>> publish(std::vector<image::ExportOutput>& made,
                                                               const image::ExportCancel& cancel) {
    return image::publish_export_outputs(env, made, *out, cancel);
  }

  // Order matters here: the environment and the folder path are both built from the home, so it
  // has to be declared first.
  test_support::TempHome home{"pdf-image-publish"};
  test_support::FaultEnv env{home.env()};
  fs::path folder = home.documents() / "out";
  std::unique_ptr<image::OutputFolder> out;
};

TEST_F(PdfImagePublish, AllOutputsMoveToTheFirstSuffixFreeForAll) {
  // Only the name of page 1 is taken. Page 2 would be free without a suffix, but the set shares
  // one suffix, so both get "_1".
  test_support::write_text(folder / "document_page_01.png", "earlier");
  {
    auto made = outputs(2);
    auto published = publish(made, nullptr);
    ASSERT_TRUE(published) << published.error();
    ASSERT_EQ(published->size(), 2u);
    EXPECT_EQ((*published)[0].output_path, (folder / "document_page_01_1.png").string());
    EXPECT_EQ((*published)[1].output_path, (folder / "document_page_02_1.png").string());
    EXPECT_EQ((*published)[1].page_numbers, std::vector<std::uint32_t>{2});
  }
  EXPECT_EQ(test_support::read_text(folder / "document_page_02_1.png"), "output 2");
  {
    auto made = outputs(2);
    auto published = publish(made, nullptr);
    ASSERT_TRUE(published);
    // Both "_1" names now exist from the first round, so the search goes on to "_2".
    EXPECT_EQ((*published)[0].output_path, (folder / "document_page_01_2.png").string());
  }
  // The temporary files went with the outputs.
  EXPECT_EQ(names(), (std::vector<std::string>{"document_page_01.png", "document_page_01_1.png",
                                               "document_page_01_2.png", "document_page_02_1.png",
                                               "document_page_02_2.png"}));
}

TEST_F(PdfImagePublish, ACollisionAtLinkTimeTakesBackTheAttempt) {
  auto made = outputs(2);
  // Another program takes the second name between the check and the link.
  env.inject(test_support::FaultEnv::Op::Link, 2, test_support::FaultEnv::Fault::Taken);
  auto published = publish(made, nullptr);
  ASSERT_TRUE(published) << published.error();
  // The first link had succeeded as document_page_01.png. When the second name turns out to be
  // taken, that link is removed and the whole set is tried again with "_1".
  EXPECT_EQ((*published)[0].output_path, (folder / "document_page_01_1.png").string());
  EXPECT_FALSE(fs::exists(folder / "document_page_01.png"));
  // The file of the other program must survive with its own content; taking back the attempt may
  // delete just what this run linked.
  EXPECT_EQ(test_support::read_text(folder / "document_page_02.png"), test_support::FaultEnv::kTakenContent);
}

TEST_F(PdfImagePublish, ACancelWhileLinkingTheThirdOfFiveDeletesTheFirstTwo) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  int links = 0;
  // The hook raises the flag during the third link call, when two outputs already have their final
  // names. Publishing must notice it before reporting success and take those names back.
  env.on_call = [&](test_support::FaultEnv::Op op, const std::string&) {
    if (op == test_support::FaultEnv::Op::Link && ++links == 3) cancel->store(true);
  };
  {
    auto made = outputs(5);
    auto published = publish(made, cancel);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), "pdf-to-image:cancelled");
  }
  // Checked after the scope has closed, so neither final names nor temporary files may remain.
  EXPECT_TRUE(names().empty());
}

TEST_F(PdfImagePublish, WithoutLinksEveryOutputIsCopiedUnderTheSameNames) {
  test_support::write_text(folder / "document_page_02.png", "earlier");
  {
    auto made = outputs(3);
    for (int nth = 1; nth <= 3; ++nth) {
      // Three faults are set up, one for each output, so that no link works and each file has to
      // be copied instead.
      env.inject(test_support::FaultEnv::Op::Link, 1, test_support::FaultEnv::Fault::NoLinks);
    }
    auto published = publish(made, nullptr);
    ASSERT_TRUE(published) << published.error();
    // The taken name of page 2 pushes the set to "_1" here as well: copying follows the same
    // naming rule as linking.
    EXPECT_EQ((*published)[2].output_path, (folder / "document_page_03_1.png").string());
  }
  EXPECT_EQ(test_support::read_text(folder / "document_page_01_1.png"), "output 1");
  EXPECT_EQ(test_support::read_text(folder / "document_page_03_1.png"), "output 3");
  // Three copies and the earlier file make four, so no temporary file is left over.
  EXPECT_EQ(names().size(), 4u);
  std::vector<image::ExportOutput> none;
  EXPECT_EQ(publish(none, nullptr).error(), "pdf-to-image:no-output");
}

TEST(PdfImageJobs, AnEarlyCancelStartsTheExportCancelled) {
  image::PdfToImageJobRegistry jobs;
  // An id that is not registered yet is accepted and remembered, because a cancel may arrive
  // before its export starts. Repeating it is harmless.
  EXPECT_TRUE(jobs.cancel("early"));
  EXPECT_TRUE(jobs.cancel("early"));
  auto job = jobs.register_job("early");
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->cancel->load());
  // Releasing drops the entry together with its raised flag; otherwise the next job under this id
  // would start cancelled too.
  jobs.release(*job);
  auto again = jobs.register_job("early");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->cancel->load());
}

TEST(PdfImageJobs, ADuplicateLeavesTheRunningJobAlone) {
  image::PdfToImageJobRegistry jobs;
  auto first = jobs.register_job("desktop");
  ASSERT_TRUE(first);
  EXPECT_EQ(jobs.register_job("desktop").error(), "pdf-to-image:duplicate-job");
  // Only the very same flag releases the entry.
  jobs.release(image::PdfToImageJobHandle{"desktop", std::make_shared<std::atomic<bool>>(false)});
  // This would also succeed as an early cancel for an unknown id, so the next check on the first
  // job's own flag is what proves that the entry survived.
  EXPECT_TRUE(jobs.cancel("desktop"));
  EXPECT_TRUE(first->cancel->load());
  jobs.release(*first);
  EXPECT_TRUE(jobs.register_job("desktop"));
}

TEST(PdfImageJobs, AtMost128EntriesOnceInactiveCancelsArePurged) {
  image::PdfToImageJobRegistry jobs;
  std::vector<image::PdfToImageJobHandle> active;
  // All 128 places are held by running jobs, which must not be purged, so a cancel for a new id
  // finds no room.
  for (int i = 0; i < 128; ++i) active.push_back(*jobs.register_job("job-" + std::to_string(i)));
  EXPECT_EQ(jobs.cancel("unknown").error(), "pdf-to-image:too-many-jobs");
  // An id that already has an entry needs no new place, so it can be cancelled even when the
  // registry is full.
  EXPECT_TRUE(jobs.cancel("job-5"));
  for (int i = 0; i < 10; ++i) jobs.release(active[i]);
  // 118 running jobs and ten early cancels fill the 128 places again, this time with entries that
  // may be dropped.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(jobs.cancel("early-" + std::to_string(i)));
  // Full again, but the ten early cancels go first.
  EXPECT_TRUE(jobs.cancel("one-more"));
  auto fresh = jobs.register_job("early-0");  // purged: a fresh entry
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->cancel->load());
}

TEST(PdfImageJobs, JobIdsAreCheckedFirst) {
  image::PdfToImageJobRegistry jobs;
  for (const std::string bad : {std::string(""), std::string(129, 'a'), std::string("a b"), std::string("a.b"),
                                std::string("caf\xC3\xA9")}) {
    EXPECT_EQ(jobs.register_job(bad).error(), "pdf-to-image:invalid-job-id") << bad;
    EXPECT_EQ(jobs.cancel(bad).error(), "pdf-to-image:invalid-job-id") << bad;
  }
  // 128 characters is the longest id accepted; 129 was refused above.
  EXPECT_TRUE(jobs.register_job(std::string(128, 'a')));
  EXPECT_TRUE(jobs.register_job("A-z_09"));
}

}  // namespace
