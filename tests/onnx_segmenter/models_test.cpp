// The catalogue, the current-model setting, deletion and the preview discard
// over a temporary home.
#include <gtest/gtest.h>

#include <fstream>

#include "matting_fixtures.h"
#include "onnx_segmenter/download.h"
#include "onnx_segmenter/models.h"
#include "payload/json.h"
#include "payload/write.h"
#include "support/fault_env.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;
namespace ms = onnx_segmenter;
using matting_test::MattingHome;

// Runs the model catalogue's functions against files in a temporary home and checks both what they
// return and what they leave on disk. Each fixture test puts a model file in place, with install()
// or by hand, calls the function, and then reads the JSON listing or the settings file back. The
// model must be installed before it can be made current, so the tests of the setting begin with
// install(). The download flag and the cancel registry belong to the process and not to the home,
// so the tests that touch them give them back before they end.
class MattingCatalogue : public MattingHome {
 protected:
  fs::path config() const { return home_.product_data() / "matting-model.json"; }
  // A failed listing is reported here and comes back as an empty string, so a caller's search or
  // comparison fails too instead of reading an error as a value.
  std::string listing() {
    auto listed = ms::list_matting_models(home_.env());
    EXPECT_TRUE(listed) << listed.error();
    return listed ? payload::to_json(*listed) : "";
  }
};

TEST_F(MattingCatalogue, TheFreshListing) {
  // The whole text is compared, so a new field, another field order or a second model shows up
  // here. The byte count is the exact size that the installed check below depends on.
  EXPECT_EQ(listing(),
            R"([{"id":"modnet","display_name":"MODNet 人像精修","note":"轻量人像专用，适合证件照",)"
            R"("bytes":25888640,"installed":false,"current":false,"downloadable":false}])");
}

// The page learns before any download whether the model can come: only a
// published digest can be checked, and a build's own package folder holds
// no model.
TEST(MattingDownloadable, OnlyAPinnedModelTheServerHolds) {
  namespace dd = platform::dependency_download;
  dd::DownloadSettings server;
  server.server.base_url = "http://127.0.0.1:9";
  dd::ModelPackageSettings packages;
  // The server address is set but no digest is pinned yet, and that alone keeps the answer at
  // false.
  EXPECT_FALSE(ms::matting_model_downloadable(server, packages, "modnet"));
  // A SHA-256 digest written in hex is 64 characters long, and 'c' is a valid hex digit.
  packages.matting_modnet.sha256 = std::string(64, 'c');
  EXPECT_TRUE(ms::matting_model_downloadable(server, packages, "modnet"));
  EXPECT_FALSE(ms::matting_model_downloadable(server, packages, "u2net"));
  // This runs only in a build that has a package folder. The digest is still pinned, but the
  // default settings name no server.
  if (dd::build_package_folder()) EXPECT_FALSE(ms::matting_model_downloadable(dd::DownloadSettings{}, packages, "modnet"));
}

TEST_F(MattingCatalogue, OnlyARegularFileOfTheExactSizeIsInstalled) {
  fs::create_directories(models_dir());
  {
    // The inner block closes the stream, so the bytes are on disk before the size is looked at.
    std::ofstream short_file(model_file(), std::ios::binary);
    // One byte short of the 25,888,640 that the listing states.
    short_file << std::string(25'888'639, '\0');
  }
  EXPECT_NE(listing().find(R"("installed":false)"), std::string::npos);
  EXPECT_EQ(ms::set_current_matting_model(home_.env(), "modnet").error(), "matting:model-not-installed");
  EXPECT_EQ(ms::delete_matting_model(home_.env(), "modnet").error(), "matting:model-not-installed");
  // The refused deletion must also leave the incomplete file as it was.
  EXPECT_EQ(fs::file_size(model_file()), 25'888'639u);

  fs::remove(model_file());
  // A folder under the model's name exists but is no regular file, so existence alone must not
  // count as installed.
  fs::create_directory(model_file());
  EXPECT_NE(listing().find(R"("installed":false)"), std::string::npos);
  EXPECT_EQ(ms::delete_matting_model(home_.env(), "modnet").error(), "matting:model-not-installed");
  EXPECT_TRUE(fs::is_directory(model_file()));
}

TEST_F(MattingCatalogue, TheCurrentModelIsWrittenUnderItsOwnId) {
  install();
  // Spaces around the id and its letter case are ignored on input, while the file gets the
  // catalogue's own spelling.
  ASSERT_TRUE(ms::set_current_matting_model(home_.env(), "  MODNET "));
  EXPECT_EQ(test_support::read_text(config()), R"({"current_model":"modnet"})");
  EXPECT_NE(listing().find(R"("installed":true,"current":true)"), std::string::npos);
  // The name of the model's file is not its id.
  EXPECT_EQ(ms::set_current_matting_model(home_.env(), "modnet.onnx").error(), "matting:model-unknown");
  EXPECT_EQ(ms::set_current_matting_model(home_.env(), "").error(), "matting:model-unknown");
  // Unreadable settings are no current model, never an error.
  test_support::write_text(config(), R"({"current_model":"modnet","current_model":"modnet"})");
  EXPECT_EQ(ms::read_current_matting_model(home_.env()), std::nullopt);
  // This is valid JSON, but an array where an object is expected.
  test_support::write_text(config(), "[1]");
  EXPECT_EQ(ms::read_current_matting_model(home_.env()), std::nullopt);
}

TEST_F(MattingCatalogue, DeletingTheCurrentModelClearsTheSetting) {
  install();
  ASSERT_TRUE(ms::set_current_matting_model(home_.env(), "modnet"));
  ASSERT_TRUE(ms::delete_matting_model(home_.env(), "modnet"));
  EXPECT_FALSE(fs::exists(model_file()));
  // The file stays and holds an explicit null; it is not removed.
  EXPECT_EQ(test_support::read_text(config()), R"({"current_model":null})");
}

TEST_F(MattingCatalogue, DeletingAModelThatIsNotCurrentLeavesTheSetting) {
  install();
  // Written directly, since the setter takes only ids that the catalogue knows.
  test_support::write_text(config(), R"({"current_model":"other"})");
  ASSERT_TRUE(ms::delete_matting_model(home_.env(), "modnet"));
  EXPECT_EQ(test_support::read_text(config()), R"({"current_model":"other"})");
}

TEST_F(MattingCatalogue, NoDeletionWhileTheDownloadHoldsTheFolder) {
  install();
  {
    // The guard holds the same flag a deletion has to take, and leaving the block releases it.
    auto held = ms::matting_download_running().try_acquire();
    ASSERT_TRUE(held);
    EXPECT_EQ(ms::delete_matting_model(home_.env(), "modnet").error(), "matting:model-in-use");
    EXPECT_TRUE(fs::exists(model_file()));
    // A refused deletion must not clear a flag that someone else holds.
    EXPECT_TRUE(ms::matting_download_running().load());
  }
  EXPECT_FALSE(ms::matting_download_running().load());
}

TEST_F(MattingCatalogue, TheSettingsAreReplacedWhole) {
  install();
  ASSERT_TRUE(ms::set_current_matting_model(home_.env(), "modnet"));
  // The write stops before the rename: the old file is still whole.
  test_support::FaultEnv faulty(home_.env());
  faulty.inject(test_support::FaultEnv::Op::Rename, 1, test_support::FaultEnv::Fault::Io);
  auto written = ms::write_current_matting_model(faulty, std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Cannot save model config: ")) << written.error();
  EXPECT_EQ(test_support::read_text(config()), R"({"current_model":"modnet"})");
  // A temporary file left behind by the failed write would raise this count above two.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.product_data()), fs::directory_iterator()), 2);
}

TEST_F(MattingCatalogue, OnlyPreviewsOfThePreviewFolderAreDiscarded) {
  const fs::path dir = ms::matting_preview_dir(home_.env());
  ASSERT_TRUE(ms::ensure_matting_preview_dir(home_.env(), dir));
  // The mask leaves just the permission bits, which must be 0700: nobody but the owner can open
  // the folder.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  const fs::path preview = dir / "preview-1-7.png";
  // The content is no real PNG; the discard goes by the path.
  test_support::write_text(preview, "png");
  ASSERT_TRUE(ms::discard_matting_preview(home_.env(), preview.string()));
  EXPECT_FALSE(fs::exists(preview));
  // Discarding a preview that is already gone succeeds, so a repeated call does no harm.
  EXPECT_TRUE(ms::discard_matting_preview(home_.env(), preview.string()));

  const fs::path outside = home_.outside() / "preview-1-7.png";
  fs::create_directories(dir / "sub");
  const fs::path nested = dir / "sub" / "preview-1-7.png";
  const fs::path other = dir / "cutout.png";
  // Each path breaks one rule: the right name outside the folder, the right name one level too
  // deep, and a wrong name inside the folder.
  for (const auto& path : {outside, nested, other}) {
    test_support::write_text(path, "keep");
    EXPECT_EQ(ms::discard_matting_preview(home_.env(), path.string()).error(), "matting:preview-path-invalid")
        << path;
    EXPECT_TRUE(fs::exists(path)) << path;
  }
}

TEST(MattingRegistry, RequestZeroAndCancels) {
  EXPECT_EQ(ms::begin_matting_request(0).error(), "matting:request-invalid");
  // The id has not begun yet, and the cancel is recorded all the same.
  ms::cancel_matting_segmentation(41);
  EXPECT_EQ(ms::check_matting_cancelled(41).error(), "matting:cancelled");
  // A cancel left from an earlier request of the id is forgotten at the begin.
  ASSERT_TRUE(ms::begin_matting_request(41));
  EXPECT_TRUE(ms::check_matting_cancelled(41));
  ms::finish_matting_request(41);
}

}  // namespace
