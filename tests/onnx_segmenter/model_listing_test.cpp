/*
 * Checks how a catalogue of matting models becomes a listing that says which entries are installed
 * and which one is current. The first test lays out real files and symbolic links in a temporary
 * folder. The second uses a fake environment, where a chosen look at a file can be made to fail.
 * Together they draw the line between an absent file, which is just not installed, and a failed
 * look, which ends the whole listing.
 */
#include <gtest/gtest.h>

#include "onnx_segmenter/model_listing.h"
#include "support/fake_env.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

TEST(MattingModels, InstalledAndCurrentFlags) {
  test_support::TempDir dir("matting-test");
  os::SystemEnv env;
  const std::vector<onnx_segmenter::MattingCatalogueEntry> catalogue{
      {"modnet", "modnet.onnx", "MODNet", "00", "portrait", 5},
      {"wrong-size", "wrong.onnx", "W", "00", "", 5},
      {"linked", "linked.onnx", "L", "00", "", 5},
      {"broken", "broken.onnx", "B", "00", "", 5},
      {"absent", "absent.onnx", "A", "00", "", 5},
  };
  // Five bytes match the catalogue's size and four do not. The digest "00" fits neither file, so
  // the installed flag rests on the size and not on the content. The link to the good file is not
  // followed, or "linked" would count as installed.
  test_support::write_text(dir.path() / "modnet.onnx", "12345");
  test_support::write_text(dir.path() / "wrong.onnx", "1234");
  std::filesystem::create_symlink(dir.path() / "modnet.onnx", dir.path() / "linked.onnx");
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "broken.onnx");
  auto listing = onnx_segmenter::list_matting_model_entries(env, catalogue, dir.path(), std::string("modnet"));
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->size(), 5u);
  EXPECT_TRUE((*listing)[0].installed);
  EXPECT_TRUE((*listing)[0].current);
  EXPECT_EQ((*listing)[0].display_name, "MODNet");
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_FALSE((*listing)[i].installed) << (*listing)[i].id;
    EXPECT_FALSE((*listing)[i].current);
  }
  EXPECT_FALSE(onnx_segmenter::list_matting_model_entries(env, catalogue, dir.path(), std::nullopt)->at(0).current);
  EXPECT_EQ(
      onnx_segmenter::list_matting_model_entries(env, catalogue, base::fail("Cannot find AppData folder"), std::nullopt)
          .error(),
      "Cannot find AppData folder");
  // A models "folder" that is a file cannot be inspected: the listing fails.
  auto file_as_folder =
      onnx_segmenter::list_matting_model_entries(env, catalogue, dir.path() / "modnet.onnx", std::nullopt);
  // A look below a regular file fails with ENOTDIR and not ENOENT, so it is not taken for an
  // absent model.
  ASSERT_FALSE(file_as_folder);
  EXPECT_EQ(file_as_folder.error(), "matting:model-stat-failed:Not a directory (os error 20)");
}

// A look at a model file that fails for another reason than its absence
// fails the listing with the system's text, whichever entry it is.
TEST(MattingModels, AFailedLookFailsTheListing) {
  const std::vector<onnx_segmenter::MattingCatalogueEntry> catalogue{
      {"modnet", "modnet.onnx", "MODNet", "00", "", 5},
      {"other", "other.onnx", "O", "00", "", 5},
  };
  using test_support::FakeEnv;
  const std::filesystem::path models("/models");
  // nth picks the look that fails: 1 hits "modnet", 2 hits "other". The second file does not
  // exist, yet its fault must be reported and not read as absence.
  for (const auto& [nth, fault, text] : {std::tuple{1, FakeEnv::Fault::Io, "Input/output error (os error 5)"},
                                         std::tuple{2, FakeEnv::Fault::Access, "Permission denied (os error 13)"}}) {
    FakeEnv env;
    env.write(models / "modnet.onnx", "12345");
    env.inject(FakeEnv::Op::FileInfo, nth, fault);
    auto listing = onnx_segmenter::list_matting_model_entries(env, catalogue, models, std::nullopt);
    ASSERT_FALSE(listing) << nth;
    EXPECT_EQ(listing.error(), std::string("matting:model-stat-failed:") + text);
  }
  FakeEnv env;
  env.write(models / "modnet.onnx", "12345");
  auto listing = onnx_segmenter::list_matting_model_entries(env, catalogue, models, std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->at(0).installed);
  EXPECT_FALSE(listing->at(1).installed);
}

}  // namespace
