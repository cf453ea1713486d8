// The pinned model manifest, the catalogue reader, the model file paths, the
// unpacking through libzstd (on the fixture engine's files and on broken
// ones the build made) and the installed test.
#include <numeric>

#include "native_runtime/local_translation/translation_fixtures.h"
#include "platform/dependency_download/translation_package.h"

namespace {

using namespace translation_fixtures;
namespace dd = platform::dependency_download;

// Turns a status into text that can be compared, so an unexpected success shows up in the failure
// message as "<succeeded>" instead of matching an empty string.
std::string error_of(const base::Status& status) { return status ? std::string("<succeeded>") : status.error(); }

// Counts the newline characters, so a last line without an end would not count: "a\nb" gives 1.
std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The manifest text is compared byte for byte because the installed test later compares the file
// on disk with it line by line. A change in key order, indentation or line ends would make that
// test refuse engines that are already installed.
TEST(TranslationManifest, IsLaidOutAsTheReleaseFromTheSettingsRows) {
  const auto& made = package();
  EXPECT_EQ(made.manifest.size(), 5812u);
  EXPECT_EQ(line_count(made.manifest), 151u);
  // Python's own JSON writer lays the same values out byte for byte.
  EXPECT_EQ(made.manifest, test_support::read_text(kFixtures / "records.json"));
  // Indentation is by spaces and lines end in a bare LF. The installed test accepts CR LF on disk,
  // but a tab in place of a space is refused there.
  EXPECT_EQ(made.manifest.find('\r'), std::string::npos);
  EXPECT_EQ(made.manifest.find('\t'), std::string::npos);

  // The compiled defaults (placeholders) have the same layout.
  auto defaults = install::pinned_model_manifest(dd::default_translation_package_rows());
  ASSERT_TRUE(defaults) << defaults.error();
  // Placeholder rows give the same size as the fixture rows because digests and ids have fixed
  // widths, so swapping their values moves nothing in the layout.
  EXPECT_EQ(defaults->size(), 5812u);
  EXPECT_EQ(line_count(*defaults), 151u);

  const auto& records = install::pinned_catalogue(made).data;
  ASSERT_EQ(records.size(), 7u);
  // Record i is built from settings row i, so this order ties each digest to its file. Other tests
  // pick records by index too: 1 is the en to zh-Hans model and 6 the zh-Hans to en vocabulary.
  const std::vector<std::string> names{"lex.50.50.enzh.s2t.bin.zst", "model.enzh.intgemm.alphas.bin.zst",
                                       "srcvocab.enzh.spm.zst",      "trgvocab.enzh.spm.zst",
                                       "lex.50.50.zhen.s2t.bin.zst", "model.zhen.intgemm.alphas.bin.zst",
                                       "vocab.zhen.spm.zst"};
  std::uint64_t sizes = 0;
  std::uint64_t unpacked = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].attachment.filename, names[i]);
    EXPECT_EQ(records[i].attachment.hash, rows().models[i].hash);
    EXPECT_EQ(records[i].decompressed_hash, rows().models[i].decompressed_hash);
    sizes += records[i].attachment.size;
    unpacked += records[i].decompressed_size;
  }
  EXPECT_EQ(sizes, 72'351'955u);
  EXPECT_EQ(unpacked, 106'491'667u);
  // The download total counts the compressed sizes plus the executable. The unpacked sizes play no
  // part in it, so a progress count has to be kept in compressed bytes.
  EXPECT_EQ(sizes + install::kServerExecutableBytes, install::kDownloadTotalBytes);
}

// Each case breaks one thing, and the last block runs the same helper with a valid row to show
// that the refusals come from that one fault.
TEST(TranslationManifest, SettingsRowsOfAnotherFormAreRefused) {
  const std::string digest(64, 'a');
  const std::string uuid = "0123abcd-0000-4000-8000-00000000abcd";
  // Builds a settings text with seven valid rows and puts the given one at index 3. The count
  // stays right, so a refusal can only be due to the row passed in.
  auto with_model = [&](const Json& model) {
    Json models = Json::array();
    for (int i = 0; i < 7; ++i) models.push_back({{"hash", digest}, {"decompressedHash", digest}, {"id", uuid}, {"location", uuid}});
    models[3] = model;
    return Json{{"translation", {{"models", models}}}}.dump();
  };
  // In order: a digest that is too short, an empty model list, an unknown key, an id in upper
  // case, a row without a location, and a digest of 65 characters.
  const std::string cases[] = {
      Json{{"translation", {{"executableSha256", "ABC"}}}}.dump(),
      Json{{"translation", {{"models", Json::array()}}}}.dump(),
      Json{{"translation", {{"extra", 1}}}}.dump(),
      with_model({{"hash", digest}, {"decompressedHash", digest}, {"id", "0123ABCD-0000-4000-8000-00000000ABCD"}, {"location", uuid}}),
      with_model({{"hash", digest}, {"decompressedHash", digest}, {"id", uuid}}),
      with_model({{"hash", digest + "0"}, {"decompressedHash", digest}, {"id", uuid}, {"location", uuid}}),
  };
  for (const auto& text : cases) EXPECT_FALSE(dd::read_model_package_settings(text)) << text;
  auto fine = dd::read_model_package_settings(with_model({{"hash", digest}, {"decompressedHash", digest}, {"id", uuid}, {"location", uuid}}));
  ASSERT_TRUE(fine) << fine.error();
  // Read back at index 3, where the helper put the row, which shows that the reader keeps the
  // order of the rows.
  EXPECT_EQ(fine->translation.models[3].id, uuid);
  EXPECT_EQ(install::pinned_model_manifest(fine->translation)->size(), 5812u);
}

TEST(TranslationCatalogue, ReadsTheKnownKeysAndNamesAMissingOne) {
  // The record carries keys the reader has no use for (id, mimetype) and a doubled .zst ending.
  // Both must be tolerated: the extra keys are skipped and the path drops both endings, so
  // a.bin.zst.zst becomes a.bin.
  const std::string record =
      R"({"name":"x","id":"skipped","sourceLanguage":"en","targetLanguage":"zh-Hans","fileType":"lex",)"
      R"("attachment":{"hash":"h","size":3,"filename":"a.bin.zst.zst","mimetype":"skipped"},)"
      R"("decompressedHash":"d","decompressedSize":5})";
  auto read = install::read_catalogue(R"({"data":[)" + record + R"(],"extra":{"deep":[1,2]}})");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->data.size(), 1u);
  EXPECT_EQ(read->data[0].attachment.size, 3u);
  EXPECT_EQ(read->data[0].decompressed_size, 5u);
  EXPECT_EQ(install::model_file_path("/e", read->data[0]), fs::path("/e/models/en_zh-Hans/a.bin"));

  std::string without = record;
  // The comma in front of the field is erased with it, so the text is still valid JSON and the
  // error has to come from the missing field, not from the parser.
  without.erase(without.find(R"(,"decompressedSize":5)"), std::string_view(R"(,"decompressedSize":5)").size());
  auto missing = install::read_catalogue(R"({"data":[)" + without + "]}");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `decompressedSize`"), std::string::npos) << missing.error();
}

// The folder is the source language, an underscore and the target language, and the file name
// loses its .zst. The paths come in catalogue order, and the install test expects the same names
// on disk.
TEST(TranslationCatalogue, ModelFilesLiveInOneFolderPerLanguagePair) {
  std::vector<std::string> paths;
  for (const auto& record : install::pinned_catalogue(package()).data) {
    paths.push_back(install::model_file_path("/engine", record).string());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/engine/models/en_zh-Hans/lex.50.50.enzh.s2t.bin",
                                             "/engine/models/en_zh-Hans/model.enzh.intgemm.alphas.bin",
                                             "/engine/models/en_zh-Hans/srcvocab.enzh.spm",
                                             "/engine/models/en_zh-Hans/trgvocab.enzh.spm",
                                             "/engine/models/zh-Hans_en/lex.50.50.zhen.s2t.bin",
                                             "/engine/models/zh-Hans_en/model.zhen.intgemm.alphas.bin",
                                             "/engine/models/zh-Hans_en/vocab.zhen.spm"}));
}

// Unpacks into a folder outside the home root. The fixture doesn't create that folder, so each
// test has to do so before it writes the target.
class TranslationUnpack : public ::testing::Test {
 protected:
  base::Status unpack(const fs::path& source, const std::string& hash, std::uint64_t size) {
    return install::unpack_model_file(home_.env(), source, target_, hash, size);
  }
  test_support::TempHome home_{"translation-unpack"};
  fs::path target_ = home_.outside() / "vocab.zhen.spm";
  // The unpacker writes beside the target under the target's name with its last extension
  // replaced: vocab.zhen.spm gives vocab.zhen.unpacked. The tests look here to see how far an
  // unpack got.
  fs::path temporary_ = home_.outside() / "vocab.zhen.unpacked";
};

// An older file already stands at the target, so this also covers replacing a model and not just
// creating one.
TEST_F(TranslationUnpack, AModelFileIsUnpackedAndCheckedIntoPlace) {
  fs::create_directories(home_.outside());
  test_support::write_text(target_, "an older model");
  const auto& record = install::pinned_catalogue(package()).data[6];
  ASSERT_EQ(record.attachment.filename, "vocab.zhen.spm.zst");
  ASSERT_TRUE(unpack(kEngine / "models/vocab.zhen.spm.zst", record.decompressed_hash, record.decompressed_size));
  EXPECT_EQ(fs::file_size(target_), 1'359'697u);
  EXPECT_EQ(*dd::sha256_file_hex(target_), record.decompressed_hash);
  // The temporary file is gone because it was moved onto the target, not copied.
  EXPECT_FALSE(fs::exists(temporary_));
}

// A failed check must leave the old model in place, since the target is touched only after both
// size and digest match.
TEST_F(TranslationUnpack, BrokenStreamsFailTheirChecksAndLeaveTheTargetAlone) {
  const Json broken = Json::parse(test_support::read_text(kFixtures / "broken/broken.json"));
  fs::create_directories(home_.outside());
  for (const char* variant : {"long", "short", "corrupt"}) {
    // Written anew for each variant, so a target damaged in one round can't hide behind the next.
    test_support::write_text(target_, "the good model");
    const std::uint64_t size = broken[variant]["size"];
    EXPECT_EQ(error_of(unpack(kFixtures / "broken" / (std::string(variant) + ".zst"), broken[variant]["sha256"], size)),
              "translation:checksum")
        << variant;
    EXPECT_EQ(test_support::read_text(target_), "the good model") << variant;
    ASSERT_TRUE(fs::exists(temporary_)) << variant << ": the temporary file stays";
    // One byte past the expected size is enough to prove the stream too long, so unpacking stops
    // there and a stream that grows without end can't fill the disk.
    if (std::string(variant) == "long") EXPECT_EQ(fs::file_size(temporary_), size + 1) << "at most size + 1 bytes";
    if (std::string(variant) == "short") EXPECT_EQ(fs::file_size(temporary_), size - 1);
  }
  // A right digest with a wrong size, and a wrong digest with the right size.
  const auto& record = install::pinned_catalogue(package()).data[6];
  const fs::path good = kEngine / "models/vocab.zhen.spm.zst";
  // The size is checked on its own: the digest here is the right one for the whole file, yet a
  // size one byte too small is refused.
  EXPECT_EQ(error_of(unpack(good, record.decompressed_hash, record.decompressed_size - 1)), "translation:checksum");
  EXPECT_EQ(error_of(unpack(good, std::string(64, 'a'), record.decompressed_size)), "translation:checksum");
  // With the right size the whole file was unpacked before the digest was found wrong, so the
  // temporary file has its full length.
  EXPECT_EQ(fs::file_size(temporary_), record.decompressed_size);
  // The next unpack rewrites the temporary file and moves it into place.
  ASSERT_TRUE(unpack(good, record.decompressed_hash, record.decompressed_size));
  EXPECT_EQ(*dd::sha256_file_hex(target_), record.decompressed_hash);
  EXPECT_FALSE(fs::exists(temporary_));

  // A source that can't be opened is reported as a storage error, apart from the checksum error
  // for bad content, so callers can tell the two apart.
  EXPECT_EQ(error_of(unpack(home_.outside() / "missing.zst", record.decompressed_hash, record.decompressed_size)),
            "translation:storage");
}

// An installation made of files of the right sizes (holes, not bytes) and
// the two texts.
class TranslationInstalledTest : public ::testing::Test {
 protected:
  // The model files hold no real content, yet the installed test must accept them: it goes by file
  // sizes, the manifest text and the marker, and doesn't hash the models.
  TranslationInstalledTest() {
    fs::create_directories(folder_ / "config");
    sized(folder_ / "mtranserver.exe", install::kServerExecutableBytes);
    for (const auto& record : install::pinned_catalogue(package()).data) {
      sized(install::model_file_path(folder_, record), record.decompressed_size);
    }
    test_support::write_text(folder_ / "config/records.json", package().manifest);
    test_support::write_text(folder_ / "ready", package().executable_sha256);
  }
  // The empty file has to be written first because resize_file works on an existing file. Growing
  // it then sets the size without writing the bytes.
  static void sized(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    test_support::write_text(path, "");
    fs::resize_file(path, size);
  }
  bool installed() { return install::is_translation_installed(home_.env(), package(), folder_); }

  test_support::TempHome home_{"translation-installed-test"};
  fs::path folder_ = home_.root() / "engine";
};

TEST_F(TranslationInstalledTest, ComparesTheManifestLineByLine) {
  EXPECT_TRUE(installed());
  std::string crlf;
  for (const char c : package().manifest) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string manifest = package().manifest;
  // Position of the two-space indent before "data". The case below turns those two spaces into a
  // space and a tab: the length and the JSON meaning stay the same, but the line differs and must
  // be refused.
  const auto space = manifest.find("  \"data\"");
  struct Case {
    const char* what;
    std::string text;
    bool expected;
  };
  // Line ends may differ, line contents may not. CR LF and a missing final newline pass, while an
  // extra empty line fails. The last case swaps the character before the final newline for the
  // byte 0xFF, which is not valid UTF-8, and keeps the length.
  const Case cases[] = {
      {"CR LF line ends", crlf, true},
      {"no last line end", manifest.substr(0, manifest.size() - 1), true},
      {"one space changed", manifest.substr(0, space) + " \t" + manifest.substr(space + 2), false},
      {"a line more", manifest + "\n", false},
      {"not UTF-8", manifest.substr(0, manifest.size() - 2) + "\xff\n", false},
  };
  for (const auto& c : cases) {
    test_support::write_text(folder_ / "config/records.json", c.text);
    EXPECT_EQ(installed(), c.expected) << c.what;
  }
}

TEST_F(TranslationInstalledTest, WantsTheMarkerAndPlainFilesOfExactSizes) {
  const fs::path model = install::model_file_path(folder_, install::pinned_catalogue(package()).data[1]);
  const fs::path exe = folder_ / "mtranserver.exe";
  // The marker is compared exactly, so even a trailing newline, which the manifest comparison
  // would forgive, makes the engine count as not installed.
  test_support::write_text(folder_ / "ready", package().executable_sha256 + "\n");
  EXPECT_FALSE(installed()) << "a marker with a line end";
  test_support::write_text(folder_ / "ready", package().executable_sha256);
  ASSERT_TRUE(installed());

  // One byte more and one byte less must both fail. file_size is unsigned, so adding -1 wraps
  // around to size - 1, and subtracting the same change restores the size.
  for (const std::int64_t change : {1, -1}) {
    fs::resize_file(model, fs::file_size(model) + change);
    EXPECT_FALSE(installed()) << change;
    fs::resize_file(model, fs::file_size(model) - change);
  }
  ASSERT_TRUE(installed());

  // A link to a correct file counts as missing.
  for (const fs::path& file : {exe, model}) {
    // The real file keeps its content and size and is reached through the link, so a refusal can
    // only be due to the link itself.
    const fs::path real = home_.outside() / file.filename();
    fs::create_directories(real.parent_path());
    fs::rename(file, real);
    fs::create_symlink(real, file);
    EXPECT_FALSE(installed()) << file;
    // Removes the link and not the file it points to, which is then moved back for the check that
    // the installation is whole again.
    fs::remove(file);
    fs::rename(real, file);
    EXPECT_TRUE(installed()) << file;
  }
}

}  // namespace
