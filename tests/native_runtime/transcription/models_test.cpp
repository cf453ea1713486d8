// The model catalogue, the current-model setting, the model commands, the
// engine's location and the small shared steps, on a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "native_runtime/transcription/models/catalogue.h"
#include "native_runtime/transcription/models/model_commands.h"
#include "native_runtime/transcription/models/model_settings.h"
#include "native_runtime/transcription/models/work_files.h"
#include "payload/write.h"
#include "platform/dependency_download/cancel_flags.h"
#include "platform/dependency_download/model_packages.h"
#include "support/file_text.h"
#include "support/stand_ins.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace models = native_runtime::transcription::models;
using platform::dependency_download::default_model_package_settings;

// A sparse file of `bytes` bytes.
void make_sized_file(const fs::path& path, std::uint64_t bytes) {
  // The stream is closed at the end of its own block, before the resize, because resize_file needs
  // a file that already exists. Growing an empty file leaves a hole, so a model of 1533763059
  // bytes takes next to no disk space.
  fs::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary); }
  fs::resize_file(path, bytes);
}

// Each test gets a fresh home and the default catalogue, whose order the tests rely on: index 0 is
// base, 1 is small and 2 is medium. The helpers put files straight on disk rather than going
// through the code under test, so a test can also set up states that the commands would never
// write.
class TranscriptionModels : public ::testing::Test {
 protected:
  fs::path models_dir() const { return home_.product_data() / "models"; }
  fs::path settings_file() const { return home_.product_data() / "transcription-model.json"; }
  // The delta moves the file's size away from the catalogue's figure. For base, a delta of -1
  // gives 147951464 bytes instead of 147951465, which is enough to make the model count as not
  // installed.
  void install(const models::TranscriptionModel& model, std::int64_t delta = 0) {
    make_sized_file(models_dir() / model.file_name, model.bytes + delta);
  }
  // Writes the text as it stands, so broken JSON and ids outside the catalogue can be stored too.
  void store_current(std::string_view text) {
    fs::create_directories(home_.product_data());
    test_support::write_text(settings_file(), text);
  }

  // Must stay the first member: env_ is bound to what home_ returns, and members are initialised
  // in the order they are declared.
  test_support::TempHome home_{"transcription-models"};
  os::SystemEnv& env_ = home_.env();
  models::TranscriptionCatalogue catalogue_ = models::transcription_catalogue(default_model_package_settings());
};

// Comparing the whole JSON text pins the field names and their order as well as the values. The
// temporary home has no models folder at this point, and the list must treat that as models not
// installed, not as an error.
TEST_F(TranscriptionModels, FreshListShowsTheCatalogueNothingInstalled) {
  auto list = models::list_transcription_models(env_, catalogue_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(payload::to_json(*list),
            R"([{"id":"base","display_name":"Whisper Base","bytes":147951465,"installed":false,"current":false,)"
            R"("downloadable":false},{"id":"small","display_name":"Whisper Small","bytes":487601967,"installed":false,)"
            R"("current":false,"downloadable":false},{"id":"medium","display_name":"Whisper Medium",)"
            R"("bytes":1533763059,"installed":false,"current":false,"downloadable":false}])");
}

TEST_F(TranscriptionModels, SelectingStoresTheCatalogueIdOfAnInstalledModel) {
  install(catalogue_[0]);
  // The id is matched without regard to outer spaces or letter case, but what gets stored is the
  // catalogue's own spelling: " BASE " ends up as "base".
  ASSERT_TRUE(models::set_current_transcription_model(env_, catalogue_, " BASE "));
  EXPECT_EQ(test_support::read_text(settings_file()), R"({"current_model":"base"})");
  auto list = models::list_transcription_models(env_, catalogue_);
  ASSERT_TRUE(list);
  EXPECT_TRUE((*list)[0].installed);
  EXPECT_TRUE((*list)[0].current);
}

TEST_F(TranscriptionModels, SelectingRefusesUnknownMissingAndFolderModels) {
  EXPECT_EQ(models::set_current_transcription_model(env_, catalogue_, "large").error(), "Unknown transcription model");
  EXPECT_EQ(models::set_current_transcription_model(env_, catalogue_, "").error(), "Unknown transcription model");
  EXPECT_EQ(models::set_current_transcription_model(env_, catalogue_, "base").error(),
            "Install this offline model before selecting it");
  // A folder under the model's file name exists but is no regular file, so it gets the same answer
  // as a missing model.
  fs::create_directories(models_dir() / "ggml-small.bin");
  EXPECT_EQ(models::set_current_transcription_model(env_, catalogue_, "small").error(),
            "Install this offline model before selecting it");
  // None of the refusals above may have written the setting, not even with an empty value.
  EXPECT_FALSE(fs::exists(settings_file()));
}

// Being installed takes a regular file of exactly the catalogue's size. Being current takes an
// installed model as well, so the stored id "base" alone marks nothing here.
TEST_F(TranscriptionModels, AFileOfAnotherSizeOrALinkIsNotInstalledEvenWhenCurrent) {
  install(catalogue_[0], -1);
  // The link's target has the right size for small, so it can only be refused for being a link.
  // The install above has already made the models folder that the link goes into.
  make_sized_file(home_.outside() / "small.bin", catalogue_[1].bytes);
  fs::create_symlink(home_.outside() / "small.bin", models_dir() / "ggml-small.bin");
  store_current(R"({"current_model":"base"})");
  auto list = models::list_transcription_models(env_, catalogue_);
  ASSERT_TRUE(list);
  for (const auto& entry : *list) {
    EXPECT_FALSE(entry.installed) << entry.id;
    EXPECT_FALSE(entry.current) << entry.id;
  }
}

TEST_F(TranscriptionModels, AnUninspectableModelEndsTheList) {
  // A file where the models folder goes: every model's metadata read fails,
  // and not because the model is missing.
  fs::create_directories(home_.product_data());
  // Looking up a path below a regular file fails with ENOTDIR, while a model that is simply absent
  // gives ENOENT. Only the second may be read as "not installed"; the first has to surface as an
  // error.
  test_support::write_text(models_dir(), "not a folder");
  auto list = models::list_transcription_models(env_, catalogue_);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "Cannot inspect model file: Not a directory (os error 20)");
  EXPECT_EQ(models::set_current_transcription_model(env_, catalogue_, "base").error(), list.error());
}

TEST_F(TranscriptionModels, TheSettingReadsAsNoneUnlessItIsAnObjectWithAStringId) {
  EXPECT_EQ(models::load_current_transcription_model(env_), std::nullopt);
  // Broken JSON, JSON of another shape, an id that is a number and a byte that is not valid UTF-8
  // must read as no setting, since the loader has no way to report an error.
  for (const char* text : {"", "{", "[]", R"({"current_model":3})", "null", "\xff"}) {
    store_current(text);
    EXPECT_EQ(models::load_current_transcription_model(env_), std::nullopt) << text;
  }
  store_current(R"({"other":1})");
  EXPECT_EQ(models::load_current_transcription_model(env_), std::nullopt);
  // Loading does not check the id against the catalogue, so "large" comes back as stored. The list
  // is where it loses its effect, because no entry matches it.
  store_current(R"({"current_model":"large","other":true})");
  EXPECT_EQ(models::load_current_transcription_model(env_), "large");
  auto list = models::list_transcription_models(env_, catalogue_);
  ASSERT_TRUE(list);
  EXPECT_FALSE((*list)[0].current);
  // Selecting a model writes a new object instead of editing the stored one, so the extra "other"
  // key is gone afterwards.
  install(catalogue_[1]);
  ASSERT_TRUE(models::set_current_transcription_model(env_, catalogue_, "small"));
  EXPECT_EQ(test_support::read_text(settings_file()), R"({"current_model":"small"})");
}

TEST_F(TranscriptionModels, SavingReplacesTheFileWholeAndReportsAFolderInTheWay) {
  // Having no model is stored as an explicit null; the file is written rather than removed.
  ASSERT_TRUE(models::save_current_transcription_model(env_, std::nullopt));
  EXPECT_EQ(test_support::read_text(settings_file()), R"({"current_model":null})");
  ASSERT_TRUE(models::save_current_transcription_model(env_, "medium"));
  EXPECT_EQ(test_support::read_text(settings_file()), R"({"current_model":"medium"})");
  // Nothing is left beside it.
  std::size_t names = 0;
  // Adds one for each entry that is not the settings file, so a temporary file left over from a
  // save would make the count 1.
  for (const auto& entry : fs::directory_iterator(home_.product_data())) names += entry.path() != settings_file();
  EXPECT_EQ(names, 0u);

  fs::remove(settings_file());
  // A folder at the settings path lets the parent folder be made but not the file be put in place,
  // which gives the "save" message.
  fs::create_directories(settings_file());
  auto saved = models::save_current_transcription_model(env_, "base");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Cannot save model configuration: ")) << saved.error();

  // With a plain file where the data folder belongs, the save fails one step earlier, while making
  // the folder, and the message says so.
  fs::remove_all(home_.data_home());
  test_support::write_text(home_.data_home(), "a file where the data folder goes");
  saved = models::save_current_transcription_model(env_, "base");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Cannot create model configuration directory: ")) << saved.error();
}

TEST_F(TranscriptionModels, WithoutADataFolderTheCommandsSaySoAndReadingIsNone) {
  // Both variables have to go, as either one is enough to work out a data folder. The commands can
  // return an error; the loader returns an optional, so for it the same failure is just no
  // setting.
  home_.set("HOME", std::nullopt);
  home_.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(models::list_transcription_models(env_, catalogue_).error(), "Cannot find AppData folder");
  EXPECT_EQ(models::set_current_transcription_model(env_, catalogue_, "base").error(), "Cannot find AppData folder");
  EXPECT_EQ(models::delete_transcription_model(env_, catalogue_, "base").error(), "Cannot find AppData folder");
  EXPECT_EQ(models::load_current_transcription_model(env_), std::nullopt);
}

TEST_F(TranscriptionModels, DeletingANeverDownloadedModelTakesItsPartFileAndTheSetting) {
  fs::create_directories(models_dir());
  // Only the part file is there, never the model itself. A missing model file must not make the
  // delete fail, or the remains of a broken download could not be cleared.
  test_support::write_text(models_dir() / "ggml-base.bin.part", "partial");
  store_current(R"({"current_model":"base"})");
  ASSERT_TRUE(models::delete_transcription_model(env_, catalogue_, "base"));
  EXPECT_FALSE(fs::exists(models_dir() / "ggml-base.bin.part"));
  EXPECT_EQ(test_support::read_text(settings_file()), R"({"current_model":null})");
  // The delete claims the same flag a download holds, and must have given it back by the time it
  // returns.
  EXPECT_FALSE(models::transcription_download_running().load());
}

TEST_F(TranscriptionModels, DeletingAnInstalledModelKeepsAnotherCurrentModel) {
  install(catalogue_[0]);
  install(catalogue_[2]);
  store_current(R"({"current_model":"medium"})");
  // Stands for a cancel request left over from before. After the delete the flag must be down
  // again, or it could stop the next download.
  platform::dependency_download::transcription_download_cancel().store(true);
  ASSERT_TRUE(models::delete_transcription_model(env_, catalogue_, " Base"));
  EXPECT_FALSE(fs::exists(models_dir() / "ggml-base.bin"));
  EXPECT_TRUE(fs::exists(models_dir() / "ggml-medium.bin"));
  // The setting is cleared only when it names the deleted model. Here base goes and medium stays
  // current.
  EXPECT_EQ(test_support::read_text(settings_file()), R"({"current_model":"medium"})");
  EXPECT_FALSE(platform::dependency_download::transcription_download_cancel().load());
}

TEST_F(TranscriptionModels, DeletingFailsWhileADownloadRunsOrForAnUnknownModel) {
  install(catalogue_[0]);
  {
    // The guard holds the download claim until the end of this block. The delete must be refused
    // meanwhile, with the model left on disk.
    auto held = models::transcription_download_running().try_acquire();
    ASSERT_TRUE(held);
    EXPECT_EQ(models::delete_transcription_model(env_, catalogue_, "base").error(),
              "A model download is already in progress");
    EXPECT_TRUE(fs::exists(models_dir() / "ggml-base.bin"));
  }
  // The claim is free again, so this refusal is about the id. The flag must read false afterwards
  // too: a failed delete leaves no claim behind.
  EXPECT_EQ(models::delete_transcription_model(env_, catalogue_, "large").error(), "Unknown transcription model");
  EXPECT_FALSE(models::transcription_download_running().load());
}

TEST_F(TranscriptionModels, AModelThatCannotBeRemovedLeavesEverythingAsItWas) {
  // A folder with something in it cannot be removed as a file, which makes the delete fail at the
  // model itself. The part file and the setting both survive, so the model has to be gone before
  // either of them is touched.
  fs::create_directories(models_dir() / "ggml-base.bin" / "inside");
  test_support::write_text(models_dir() / "ggml-base.bin.part", "partial");
  store_current(R"({"current_model":"base"})");
  auto deleted = models::delete_transcription_model(env_, catalogue_, "base");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().starts_with("Cannot delete model: ")) << deleted.error();
  EXPECT_TRUE(fs::exists(models_dir() / "ggml-base.bin.part"));
  EXPECT_EQ(test_support::read_text(settings_file()), R"({"current_model":"base"})");
}

TEST_F(TranscriptionModels, TheEngineIsFoundInTheBuildsResourcesOrNowhere) {
  // The environment reports this path as the running program. Nothing lies beside it yet, so the
  // lookups below fall through to the build folder.
  auto env = home_.env_with_executable(home_.outside() / "bin" / "plovarix-desktop");
  const models::EngineLocation build{PLOVARIX_BINARY_DIR};
  EXPECT_TRUE(models::check_transcription_engine(*env, build));
  auto cli = models::locate_whisper_cli(*env, build);
  ASSERT_TRUE(cli) << cli.error();
  EXPECT_EQ(*cli, fs::path(PLOVARIX_BINARY_DIR) / "resources/whisper/Release/whisper-cli");
  auto library = models::locate_whisper_library(*env, build);
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ(library->filename(), "libwhisper.so.1");

  const models::EngineLocation none{""};
  EXPECT_FALSE(models::check_transcription_engine(*env, none));
  EXPECT_EQ(models::locate_whisper_cli(*env, none).error(),
            "Offline transcription engine is unavailable. Please reinstall PlovArix.");

  // Beside the executable comes first.
  const fs::path beside = home_.outside() / "bin" / "resources/whisper/Release/whisper-cli";
  // One byte without execute permission is enough: the lookup asks whether a regular file is
  // there, not whether it can run.
  make_sized_file(beside, 1);
  EXPECT_EQ(*models::locate_whisper_cli(*env, build), beside);
  // A folder of that name is no engine.
  fs::remove(beside);
  fs::create_directories(beside);
  EXPECT_FALSE(models::check_transcription_engine(*env, none));

  // A test's stand-in folder comes first, in a build with a development root
  // only; a relative folder or one without the file counts for nothing.
  fs::remove_all(beside);
  make_sized_file(beside, 1);
  const fs::path stand_ins = home_.outside() / "stand-ins";
  make_sized_file(stand_ins / "libwhisper.so.1", 1);
  env->set_variable(std::string(test_support::kWhisperFolderVariable), stand_ins.string());
  EXPECT_EQ(*models::locate_whisper_library(*env, build), stand_ins / "libwhisper.so.1");
  EXPECT_EQ(*models::locate_whisper_cli(*env, build), beside);
  EXPECT_EQ(models::locate_whisper_library(*env, none).error(),
            "Offline transcription engine is unavailable. Please reinstall PlovArix.");
  env->set_variable(std::string(test_support::kWhisperFolderVariable), "stand-ins");
  EXPECT_EQ(models::locate_whisper_library(*env, build)->parent_path(), fs::path(PLOVARIX_BINARY_DIR) / "resources/whisper/Release");

  // When the program's own path cannot be found, that error is passed on as it is, even though the
  // build folder does hold an engine.
  auto lost = home_.env_with_executable(os::os_fail(ENOENT));
  EXPECT_EQ(models::locate_whisper_cli(*lost, build).error(), "No such file or directory (os error 2)");
}

TEST(TranscriptFileStem, NamesComeFromTheInputsStem) {
  const struct {
    const char* input;
    const char* stem;
  } cases[] = {
      {"/rec/Weekly sync. .wav", "Weekly sync"},
      {"/rec/a|b.wav", "a_b"},
      {"/rec/..wav", "transcript"},
      {"/rec/会议记录.mp3", "会议记录"},
      {"/rec/a\"*:<>?\\\x01\x7f.wav", "a_________"},
      {"/rec/ \xc2\x85tab\t.mp3", "_tab_"},
      {"/rec/...", "transcript"},
      {"/rec/\xff.wav", "transcript"},
      {"/rec/Weekly sync. . .wav", "Weekly sync"},
  };
  // Forbidden and control characters become underscores, and spaces and dots are then trimmed from
  // the ends. "Weekly sync. .wav" has the stem "Weekly sync. ", which trims to "Weekly sync".
  // "..wav" has the stem ".", which trims to nothing and falls back to "transcript", as does a
  // name that is not valid UTF-8.
  for (const auto& c : cases) EXPECT_EQ(models::transcript_file_stem(c.input), c.stem) << c.input;
  const std::string long_name(120, 'x');
  EXPECT_EQ(models::transcript_file_stem("/rec/" + long_name + ".wav"), std::string(96, 'x'));
  // Cut at the limit, a stem still ends in neither a space nor a dot.
  EXPECT_EQ(models::transcript_file_stem("/rec/" + std::string(94, 'x') + " .y.wav"), std::string(94, 'x'));
  std::string chinese;
  // The limit counts characters, not bytes. Each of these takes three bytes in UTF-8, so the 96
  // that are kept make 288 bytes, and the cut never splits a character.
  for (int i = 0; i < 100; ++i) chinese += "话";
  std::string first;
  for (int i = 0; i < 96; ++i) first += "话";
  EXPECT_EQ(models::transcript_file_stem("/rec/" + chinese + ".mp3"), first);
}

TEST_F(TranscriptionModels, OutputFoldersAreGatedAndMade) {
  EXPECT_EQ(models::validate_transcription_output_dir(env_, "   ").error(), "transcription:invalid-output");
  // The length is given because the literal would otherwise end at its zero byte and reach the
  // check as a plain "a".
  EXPECT_EQ(models::validate_transcription_output_dir(env_, std::string("a\0b", 3)).error(),
            "transcription:invalid-output");
  fs::create_directories(home_.outside() / "exists");
  // That a folder already exists does not make it acceptable: this one is refused, while the new
  // one under the documents folder is accepted and created with its missing parent.
  EXPECT_EQ(models::validate_transcription_output_dir(env_, (home_.outside() / "exists").string()).error(),
            "transcription:invalid-output");
  const fs::path fresh = home_.documents() / "new" / "folder";
  auto made = models::validate_transcription_output_dir(env_, fresh.string());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path, fresh);
  EXPECT_TRUE(fs::is_directory(fresh));
}

TEST_F(TranscriptionModels, StagingLinksTheModelElseCopiesOverWhatIsThere) {
  install(catalogue_[0]);
  const fs::path work = home_.product_data() / "work";
  fs::create_directories(work);
  auto folder = env_.open_folder(work, {});
  ASSERT_TRUE(folder);
  const fs::path model = models_dir() / "ggml-base.bin";
  auto staged = models::stage_transcription_model(env_, **folder, work, model);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(*staged, work / "model.bin");
  // The word struct is needed here, since the function stat hides the type of the same name.
  struct ::stat a {}, b {};
  ASSERT_EQ(::stat(model.c_str(), &a), 0);
  ASSERT_EQ(::stat(staged->c_str(), &b), 0);
  // Equal inode numbers show that the staged file is a hard link to the model, so no model data
  // was copied.
  EXPECT_EQ(a.st_ino, b.st_ino);

  // A model.bin already there: the link fails, a copy replaces it.
  fs::remove(*staged);
  // The link has to be removed before this write. Writing through it would truncate the installed
  // model, as both names lead to the same file.
  test_support::write_text(*staged, "old");
  staged = models::stage_transcription_model(env_, **folder, work, model);
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_EQ(::stat(staged->c_str(), &b), 0);
  // A different inode with the model's full size shows a real copy in place of the three old
  // bytes.
  EXPECT_NE(a.st_ino, b.st_ino);
  EXPECT_EQ(static_cast<std::uint64_t>(b.st_size), catalogue_[0].bytes);

  EXPECT_EQ(models::stage_transcription_model(env_, **folder, work, models_dir() / "missing.bin").error(),
            "transcription:model-stage-failed");
}

TEST(ModelPackageSettings, RowsOverrideTheReleaseAndStrangeRowsAreRefused) {
  const std::string digest(64, 'a');
  // A row replaces only the fields it names. Base changes in size and digest, medium gives no size
  // and keeps 1533763059, and small has no row at all and keeps its default.
  auto settings = platform::dependency_download::read_model_package_settings(
      R"({"whisper-base":{"bytes":555837,"sha256":")" + digest + R"("},"whisper-medium":{"sha256":""}})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->whisper_base.bytes, 555837u);
  EXPECT_EQ(settings->whisper_base.sha256, digest);
  EXPECT_EQ(settings->whisper_small.bytes, 487601967u);
  EXPECT_EQ(settings->whisper_medium.bytes, 1533763059u);
  const auto catalogue = models::transcription_catalogue(*settings);
  EXPECT_EQ(catalogue[0].bytes, 555837u);
  EXPECT_EQ(catalogue[0].sha256, digest);

  // Refused in turn: a list instead of an object, broken JSON, an unknown row, a negative size, a
  // malformed digest, an unknown field, and a row that is a number.
  for (const char* text : {"[]", "{", R"({"whisper-large":{}})", R"({"whisper-base":{"bytes":-1}})",
                           R"({"whisper-base":{"sha256":"ABC"}})", R"({"whisper-base":{"size":1}})",
                           R"({"whisper-base":3})"}) {
    EXPECT_FALSE(platform::dependency_download::read_model_package_settings(text)) << text;
  }
}

}  // namespace
