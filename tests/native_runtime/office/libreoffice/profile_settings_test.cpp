// The private profile's settings (printer settings and linked content never
// loaded): the settings text for each kind of old file, the file written
// through a temporary home, and a real headless LibreOffice run that leaves
// both settings as they were written.
#include "native_runtime/office/libreoffice/profile_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "native_runtime/dependencies/libreoffice_probe.h"
#include "native_runtime/dependencies/program_discovery.h"
#include "office_fixtures.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace office = native_runtime::office;
using test_support::read_text;
using test_support::write_text;

const std::string kItem =
    R"(<item oor:path="/org.openoffice.Office.Common/Save/Document"><prop oor:name="LoadPrinter" oor:op="fuse"><value>false</value></prop></item>)";
const std::string kLink =
    R"(<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>)";
const std::string kLinkOff =
    R"(<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>false</value></prop></item>)";
const std::string kNewFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n" +
    kItem + "\n" + kLink + "\n</oor:items>\n";
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\">\n";
const std::string kOther =
    R"(<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>)";
const std::string kTrue =
    R"(<item oor:path="/org.openoffice.Office.Common/Save/Document"><prop oor:name="LoadPrinter" oor:op="fuse"><value>true</value></prop></item>)";
// The name LibreOffice's schema does not have, and drops.
const std::string kUnknownName =
    R"(<item oor:path="/org.openoffice.Office.Common/LoadSave/General"><prop oor:name="LoadPrinterSettings" oor:op="fuse"><value>false</value></prop></item>)";

TEST(ProfileSettingsText, Table) {
  const struct {
    std::string old_text;
    std::string new_text;
  } rows[] = {
      {"", kNewFile},
      {" \n\t\r\n", kNewFile},
      // The line that sets it true is replaced whole, indentation included;
      // CR LF become LF.
      {kHead + "  " + kTrue + "\r\n" + kOther + "\r\n</oor:items>\r\n",
       kHead + kItem + "\n" + kOther + "\n" + kLink + "\n</oor:items>\n"},
      // Other items only: each inserted on its own line before the last closing tag.
      {kHead + kOther + "\n</oor:items>\n", kHead + kOther + "\n" + kItem + "\n" + kLink + "\n</oor:items>\n"},
      {kHead + kOther + "\n</oor:items>\n<!-- </oor:items> -->",
       kHead + kOther + "\n</oor:items>\n<!-- " + kItem + "\n" + kLink + "\n</oor:items> -->\n"},
      // No closing tag: kept, with a final line feed.
      {kHead + kOther, kHead + kOther + "\n"},
      // Sharing a line: the other elements survive.
      {kHead + kOther + kTrue + "</oor:items>", kHead + kOther + kItem + kLink + "\n</oor:items>\n"},
      {kHead + kTrue + kOther + "\n</oor:items>\n", kHead + kItem + kOther + "\n" + kLink + "\n</oor:items>\n"},
      {kHead + "\t" + kUnknownName + "\n" + kOther + "\n</oor:items>\n",
       kHead + kItem + "\n" + kOther + "\n" + kLink + "\n</oor:items>\n"},
      // Linked content allowed: that line set back, the printer item added.
      {kHead + "  " + kLinkOff + "\n" + kOther + "\n</oor:items>\n",
       kHead + kLink + "\n" + kOther + "\n" + kItem + "\n</oor:items>\n"},
      {kHead + kOther + kLinkOff + kTrue + "\n</oor:items>\n", kHead + kOther + kLink + kItem + "\n</oor:items>\n"},
      // Already false: the same text again.
      {kNewFile, kNewFile},
  };
  for (const auto& row : rows) EXPECT_EQ(office::profile_settings_text(row.old_text), row.new_text) << row.old_text;
}

class ProfileSettings : public ::testing::Test {
 protected:
  fs::path settings() const { return profile / "user" / "registrymodifications.xcu"; }

  test_support::TempHome home{"office-profile"};
  fs::path profile = home.tmp() / "profile";
};

TEST_F(ProfileSettings, AnEmptyProfileGetsTheFiveLinesAndASecondRunChangesNothing) {
  office::write_office_profile_settings(home.env(), profile);
  EXPECT_EQ(read_text(settings()), kNewFile);
  const auto written = fs::last_write_time(settings());
  office::write_office_profile_settings(home.env(), profile);
  EXPECT_EQ(read_text(settings()), kNewFile);
  EXPECT_EQ(fs::last_write_time(settings()), written);
}

TEST_F(ProfileSettings, AFileThatIsNotUtf8CountsAsEmpty) {
  fs::create_directories(settings().parent_path());
  write_text(settings(), kHead + "\xff\xfe" + kOther + "\n</oor:items>\n");
  office::write_office_profile_settings(home.env(), profile);
  EXPECT_EQ(read_text(settings()), kNewFile);
}

TEST_F(ProfileSettings, AProfileThatIsAFileIsLeftAlone) {
  write_text(profile, "not a folder");
  office::write_office_profile_settings(home.env(), profile);
  EXPECT_EQ(read_text(profile), "not a folder");
  // A "user" that is a file, too.
  const fs::path other = home.tmp() / "other";
  fs::create_directories(other);
  write_text(other / "user", "x");
  office::write_office_profile_settings(home.env(), other);
  EXPECT_EQ(read_text(other / "user"), "x");
}

TEST_F(ProfileSettings, ALinkInPlaceOfTheFileIsReplacedNotFollowed) {
  fs::create_directories(settings().parent_path());
  const fs::path elsewhere = home.outside() / "victim.xcu";
  fs::create_directories(elsewhere.parent_path());
  write_text(elsewhere, kHead + kTrue + "\n</oor:items>\n");
  fs::create_symlink(elsewhere, settings());
  office::write_office_profile_settings(home.env(), profile);
  EXPECT_EQ(read_text(elsewhere), kHead + kTrue + "\n</oor:items>\n");
  EXPECT_FALSE(fs::is_symlink(settings()));
  EXPECT_EQ(read_text(settings()), kNewFile);
}

// LibreOffice reads the item (and writes it back) only under the name its
// configuration schema has; a name it does not know is dropped at its first
// write, so the item is checked in the file it leaves.
TEST_F(ProfileSettings, HeadlessLibreOfficeKeepsBothSettings) {
  const fs::path work = home.tmp() / "work";
  fs::create_directories(work);
  const std::string content =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
      R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">)"
      R"(<office:body><office:text><text:p>Printer settings stay off.</text:p></office:text></office:body>)"
      R"(</office:document-content>)";
  const std::string manifest =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">)"
      R"(<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>)"
      R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>)"
      R"(</manifest:manifest>)";
  office_test::write_zip(work / "note.odt", {{"mimetype", "application/vnd.oasis.opendocument.text"},
                                             {"content.xml", content, 8},
                                             {"META-INF/manifest.xml", manifest, 8}});
  office::write_office_profile_settings(home.env(), profile);

  os::SpawnOptions options;
  options.program = "soffice";
  options.args = {"-env:UserInstallation=" + native_runtime::dependencies::path_to_file_url(profile), "--headless",
                  "--norestore", "--convert-to", "pdf", "--outdir", work.string(), (work / "note.odt").string()};
  options.env_set = home.environment();
  auto ran = os::run_with_deadline(std::move(options), std::chrono::seconds(180));
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status && ran->status->success()) << ran->stderr_bytes << ran->stdout_bytes;
  EXPECT_TRUE(fs::exists(work / "note.pdf"));
  const std::string after = read_text(settings());
  EXPECT_NE(after.find(kItem), std::string::npos) << after;
  EXPECT_NE(after.find(kLink), std::string::npos) << after;
  for (std::string_view line : native_runtime::dependencies::split_lines(after)) {
    if (line.find("LoadPrinter") != std::string_view::npos) {
      EXPECT_EQ(line, kItem);
    }
    if (line.find("BlockUntrustedRefererLinks") != std::string_view::npos) {
      EXPECT_EQ(line, kLink);
    }
  }
  // What LibreOffice left is prepared again without a change.
  EXPECT_EQ(office::profile_settings_text(after), after);
}

}  // namespace
