// The LibreOffice runtime and installer configuration commands through the
// command layer.
#include <sys/stat.h>

#include <fstream>

#include "probe_home.h"

namespace {

namespace fs = std::filesystem;
// Checks the LibreOffice runtime commands and the two installer queries by their exact JSON
// answers, first with nothing to find and then with a fake soffice listed as a system row. The
// rows sit in the fixture and are read when the locator asks, so a test must set them before it
// sends the command. This constant is the status answer for a search that found nothing.
constexpr const char* kNothing = R"({"ok":{"installed":false,"path":null,"bytes":0,"source":null,"version":null}})";

class LibreOfficeCommands : public outside_probe::ProbeHome {};

TEST_F(LibreOfficeCommands, NothingFound) {
  EXPECT_EQ(answer(R"({"window":"main","command":"get_libreoffice_runtime_status"})"), kNothing);
  EXPECT_EQ(answer(R"({"window":"main","command":"is_libreoffice_runtime_available"})"), R"({"ok":false})");
  EXPECT_EQ(answer(R"({"window":"main","command":"delete_libreoffice_runtime"})"), R"({"ok":null})");
}

TEST_F(LibreOfficeCommands, DownloadsThatStopBeforeAnyRequest) {
  auto lines = run(R"({"window":"main","command":"download_libreoffice_runtime","args":{"source":"accelerated"}})");
  // Comparing the whole list also proves that no progress event came before the error.
  EXPECT_EQ(lines, std::vector<std::string>{R"({"error":"Unknown PPT runtime download source"})"});
  // The compiled-in digest is still a placeholder: nothing can be verified, so nothing is fetched.
  lines = run(R"({"window":"main","command":"download_libreoffice_runtime","args":{"source":null}})");
  EXPECT_EQ(lines, std::vector<std::string>{R"({"error":"dependency-download:verify"})"});
  // Null counts as a valid choice of source and reaches the digest check above, while a boolean is
  // refused as the arguments are read.
  EXPECT_EQ(
      answer(R"({"window":"main","command":"download_libreoffice_runtime","args":{"source":true}})"),
      R"({"error":"invalid args `source` for command `download_libreoffice_runtime`: invalid type: boolean `true`, expected a string"})");
}

TEST_F(LibreOfficeCommands, AnInstalledLibreOffice) {
  const fs::path soffice = root() / "office" / "soffice";
  fs::create_directories(soffice.parent_path());
  // The script's output is what the status must report as the version, so this text and the
  // expected answer below have to change together.
  std::ofstream(soffice) << "#!/bin/sh\necho 'LibreOffice 7.4.7.2 40(Build:2)'\n";
  ::chmod(soffice.c_str(), 0755);
  set_libreoffice_rows({{soffice, "system:linux-install"}});
  // The second raw string needs the j delimiter: its text contains a closing parenthesis followed
  // by a quote, after Build:2, which would end a plain raw string early.
  EXPECT_EQ(answer(R"({"window":"main","command":"get_libreoffice_runtime_status"})"),
            R"({"ok":{"installed":true,"path":")" + soffice.string() +
                R"j(","bytes":0,"source":"system:linux-install","version":"LibreOffice 7.4.7.2 40(Build:2)"}})j");
  EXPECT_EQ(answer(R"({"window":"main","command":"is_libreoffice_runtime_available"})"), R"({"ok":true})");
  // Removal never touches an installation the program did not make.
  EXPECT_EQ(answer(R"({"window":"main","command":"delete_libreoffice_runtime"})"), R"({"ok":null})");
  EXPECT_TRUE(fs::exists(soffice));
}

TEST_F(LibreOfficeCommands, InstallerFilesBesideTheTestProgram) {
  // This test program's folder holds neither installer file.
  EXPECT_EQ(answer(R"({"window":"main","command":"get_install_lang"})"),
            R"j({"error":"No such file or directory (os error 2)"})j");
  // Unlike the language query, this one does not fail without its file: it answers with the
  // language zh and a folder under the home's Documents.
  EXPECT_EQ(
      answer(R"({"window":"main","command":"get_install_config"})"),
      R"({"ok":{"language":"zh","install_path":")" + (root() / "Documents" / "PlovArix").string() + R"("}})");
}

}  // namespace
