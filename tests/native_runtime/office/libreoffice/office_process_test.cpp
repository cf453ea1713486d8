// The LibreOffice start rules and timed wait (with shell stand-ins that show
// what they were given), the scripts' interpreter lookup, and the embedded
// scripts written byte for byte.
#include "native_runtime/office/libreoffice/office_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "native_runtime/office/libreoffice/embedded_scripts.h"
#include "office_fixtures.h"
#include "os/digest.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/rerun.h"
#include "support/seams/office.h"
#include "support/temp_home.h"

namespace office_test_fixture {
// Drives the office start code with small shell scripts in place of LibreOffice, then checks the
// script files written for Python. A script records its arguments, variables or process id in a
// log under the temporary home, and the test reads that log after the run. The run limit and the
// interpreter cache outlive a single test, so the fixture resets both. The script tests compare
// written files with their sources by digest.
std::span<const native_runtime::office::EmbeddedScript> fixture_scripts();
}

namespace {

namespace fs = std::filesystem;
using office_test::lines_of;
namespace office = native_runtime::office;
using test_support::read_text;
using test_support::write_text;

// The owner's execute bit has to be set after writing, or the start code would treat the file as
// no program. Callers put paths inside single quotes in the body, so those paths must not contain
// one.
void write_program(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  write_text(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

class OfficeProcess : public ::testing::Test {
 protected:
  // Both settings belong to the process, not to the fixture object. Without the reset, the 300 ms
  // limit set by one test would cut short later runs.
  void TearDown() override {
    office::set_office_run_limit_for_testing(office::kOfficeRunLimit);
    office::reset_libreoffice_python_cache_for_testing();
  }
  test_support::TempHome home{"office-process"};
  // The space and the # are deliberate: in a file URL they must become %20 and %23, as a bare #
  // would start a fragment.
  fs::path profile = home.tmp() / "my profile#1";
  fs::path log = home.tmp() / "log";
};

TEST_F(OfficeProcess, StartsWithTheFlagsTheProfileAndTheVariables) {
  const fs::path program = home.tmp() / "bin" / "soffice";
  // Each argument gets its own log line, so "/in put.pptx" on one line shows it was not split. The
  // read succeeds only if standard input delivers a line, and the expected log has no got-input.
  // Exit code 4 shows that a failing program is still a completed run with a status.
  write_program(program, "printf '%s\\n' \"$@\" > '" + log.string() + "'\n"
                         "echo \"$SAL_USE_VCLPLUGIN|$SAL_DISABLE_PRINTERLIST|$HOME\" >> '" + log.string() + "'\n"
                         "if read line; then echo got-input >> '" + log.string() + "'; fi\n"
                         "echo out; echo err >&2; exit 4");
  auto ran = office::run_office_program(home.env(), program, profile, {"--convert-to", "pdf", "/in put.pptx"});
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status);
  EXPECT_EQ(ran->status->code, 4);
  EXPECT_EQ(ran->stdout_bytes, "out\n");
  EXPECT_EQ(ran->stderr_bytes, "err\n");
  const std::vector<std::string> expected{"--headless", "--invisible", "--nologo", "--nofirststartwizard", "--nodefault",
                                          "--nolockcheck", "--norestore",
                                          "-env:UserInstallation=file://" + home.tmp().string() + "/my%20profile%231",
                                          "--convert-to", "pdf", "/in put.pptx", "svp|1|" + home.path()};
  EXPECT_EQ(lines_of(read_text(log)), expected);
}

TEST_F(OfficeProcess, BothStreamsAreReadWhileItRuns) {
  const fs::path program = home.tmp() / "soffice";
  // Far more than a pipe holds, on both streams at once.
  write_program(program, "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2");
  // A runner that waited for the exit before reading would get stuck here: the program blocks on a
  // full pipe and cannot exit until someone drains it.
  auto ran = office::run_office_program(home.env(), program, profile, {});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(ran->timed_out);
  EXPECT_EQ(ran->stdout_bytes.size(), 3000000u);
  EXPECT_EQ(ran->stderr_bytes.size(), 2000000u);
}

TEST_F(OfficeProcess, TheLimitEndsTheWholeTree) {
  const fs::path program = home.tmp() / "soffice";
  // The shell is the direct child and the sleep its grandchild. $! logs the sleep's process id,
  // and wait keeps the shell alive until the limit strikes, so ending only the shell would leave
  // the sleep running.
  write_program(program, "sleep 30 & echo $! > '" + log.string() + "'; wait");
  office::set_office_run_limit_for_testing(std::chrono::milliseconds(300));
  std::uint32_t started = 0;
  auto ran = office::run_office_program(home.env(), program, profile, {},
                                        [&](const os::Child& child) { started = static_cast<std::uint32_t>(child.pid()); });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->timed_out);
  EXPECT_NE(started, 0u);
  const fs::path grandchild = fs::path("/proc") / lines_of(read_text(log)).at(0) / "stat";
  // Gone, or a zombie waiting for its new parent.
  EXPECT_TRUE(test_support::eventually([&] {
    // A stat line looks like "123 (sleep) Z 1 ...". The search runs from the right because the
    // name in brackets may itself contain a closing bracket; the state letter follows the last
    // one. An empty read counts as gone.
    const std::string stat = read_text(grandchild);
    const std::size_t end = stat.rfind(')');
    return stat.empty() || (end != std::string::npos && stat.compare(end, 4, ") Z ") == 0);
  }));
}

TEST_F(OfficeProcess, ItStartsInANetworkNamespaceOfItsOwn) {
  const auto& unshare = office::network_namespace_arguments(home.env());
  ASSERT_TRUE(unshare) << "this machine gives no network namespace";
  // As root the namespace alone; otherwise inside a user namespace of the
  // caller's own ids.
  const std::vector<std::string> alone{"/usr/bin/unshare", "--net", "--"};
  const std::vector<std::string> with_user{"/usr/bin/unshare", "--user", "--map-current-user", "--net", "--"};
  EXPECT_EQ(*unshare, ::geteuid() == 0 ? alone : with_user);

  const fs::path program = home.tmp() / "bin" / "soffice";
  write_program(program, "cat /proc/net/dev > '" + log.string() + "'");
  const os::SpawnOptions options = office::office_spawn_options(home.env(), program, profile, {"--version"});
  // The wrapper becomes the program and the office program moves into its arguments. As root that
  // gives /usr/bin/unshare with --net, --, the soffice path, then the office flags. The -- keeps
  // unshare from taking --headless and the rest as its own options.
  EXPECT_EQ(options.program, unshare->front());
  std::vector<std::string> expected(unshare->begin() + 1, unshare->end());
  expected.push_back(program.string());
  const auto office_args = office::office_arguments(profile, {"--version"});
  expected.insert(expected.end(), office_args.begin(), office_args.end());
  EXPECT_EQ(options.args, expected);

  // In there the loopback is the only device.
  auto ran = office::run_office_program(home.env(), program, profile, {});
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status && ran->status->success()) << ran->stderr_bytes;
  const auto devices = lines_of(read_text(log));
  ASSERT_EQ(devices.size(), 3u) << read_text(log);  // two lines of headings
  EXPECT_TRUE(devices[2].find("lo:") != std::string::npos) << devices[2];
}

TEST_F(OfficeProcess, OnlyAnExecutableNamedByItsPathIsWrapped) {
  // A bare name is left exactly as given, arguments included, and so are the two paths below that
  // lead to no executable file.
  os::SpawnOptions by_name;
  by_name.program = "soffice";
  by_name.args = {"--version"};
  office::start_without_network(home.env(), by_name);
  EXPECT_EQ(by_name.program, "soffice");
  EXPECT_EQ(by_name.args, std::vector<std::string>{"--version"});

  const fs::path plain = home.tmp() / "not-a-program";
  write_text(plain, "text");
  os::SpawnOptions plain_file;
  plain_file.program = plain;
  office::start_without_network(home.env(), plain_file);
  EXPECT_EQ(plain_file.program, plain);
  EXPECT_TRUE(plain_file.args.empty());

  os::SpawnOptions missing;
  missing.program = home.tmp() / "missing";
  office::start_without_network(home.env(), missing);
  EXPECT_EQ(missing.program, home.tmp() / "missing");
}

// A run as root only meets the plain --net form above, so the two namespace tests are run again as
// nobody to cover the --user form. They are picked by name pattern: renaming them means changing
// the filter too.
TEST(OfficeProcessAsUser, TheNamespaceChecksPassWithoutRootsRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "already unprivileged";
  const auto ran = test_support::run_tests_as_nobody("OfficeProcess.ItStarts*:OfficeProcess.OnlyAnExecutable*");
  EXPECT_TRUE(ran.passed) << ran.output;
}

TEST_F(OfficeProcess, AProgramThatCannotStartIsAnError) {
  // A start that fails must come back as an error, not as a finished run with an exit code.
  // Wrapping a missing program would blur this, because unshare itself would start and then exit
  // with a failure.
  EXPECT_FALSE(office::run_office_program(home.env(), home.tmp() / "missing", profile, {}));
}

TEST_F(OfficeProcess, TheBundledInterpreterBesideTheRealLauncher) {
  const fs::path program_folder = home.tmp() / "lo" / "program";
  write_program(program_folder / "soffice", "exit 0");
  write_program(program_folder / "python", "exit 0");
  fs::create_directories(home.tmp() / "bin");
  fs::create_symlink(program_folder / "soffice", home.tmp() / "bin" / "soffice");
  // With no python3 to find on the path, the answer can only come from the program folder. The bin
  // folder holds just the link, so the link has to be resolved first.
  home.set("PATH", "/nonexistent");
  EXPECT_EQ(office::find_libreoffice_python(home.env(), home.tmp() / "bin" / "soffice"), program_folder / "python");
  // Not executable: not the interpreter.
  fs::permissions(program_folder / "python", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(office::find_libreoffice_python(home.env(), home.tmp() / "bin" / "soffice"), std::nullopt);
}

TEST_F(OfficeProcess, ThePathsPython3OnceItImportsUno) {
  const fs::path program_folder = home.tmp() / "lo" / "program";
  write_program(program_folder / "soffice", "exit 0");
  const fs::path first = home.tmp() / "first";
  const fs::path second = home.tmp() / "second";
  // "$*" joins the arguments with spaces, so -c and "import uno" are compared as one string. The
  // bracket test comes last and thus sets the exit status: 0 for exactly that question, 1 for
  // anything else.
  write_program(first / "python3", "echo \"$*\" >> '" + log.string() + "'; [ \"$*\" = '-c import uno' ]");
  write_program(second / "python3", "exit 0");
  // The relative entry and the folder that does not exist are passed over. The second python3
  // would do as well, so getting the first proves that path order decides.
  home.set("PATH", "relative:" + (home.tmp() / "empty").string() + ":" + first.string() + ":" + second.string());
  EXPECT_EQ(office::find_libreoffice_python(home.env(), program_folder / "soffice"), first / "python3");
  EXPECT_EQ(office::find_libreoffice_python(home.env(), program_folder / "soffice"), first / "python3");
  EXPECT_EQ(read_text(log), "-c import uno\n");  // asked once

  // A python3 without the bridge (a version manager's, first on the path) is
  // passed over for the next one that has it; with none, there is none.
  const fs::path without = home.tmp() / "without";
  write_program(without / "python3", "exit 1");
  // The launcher is the same as before, yet the answer must change with PATH, so a remembered
  // answer may not be reused for a different search path.
  home.set("PATH", without.string() + ":" + second.string());
  EXPECT_EQ(office::find_libreoffice_python(home.env(), program_folder / "soffice"), second / "python3");
  home.set("PATH", without.string());
  EXPECT_EQ(office::find_libreoffice_python(home.env(), program_folder / "soffice"), std::nullopt);
}

TEST_F(OfficeProcess, DebiansLibreOfficeUsesPython3WithTheBridge) {
  home.set("PATH", "/usr/bin:/bin");
  // Relies on the machine's own LibreOffice and Python bridge, not on scripts written here.
  EXPECT_EQ(office::find_libreoffice_python(home.env(), "/usr/bin/soffice"), fs::path("/usr/bin/python3"));
}

std::string sha256_of(std::string_view bytes) { return *os::sha256_hex(bytes); }

TEST(EmbeddedScripts, FixturesAreWrittenByteForByte) {
  test_support::TempHome home{"office-scripts"};
  const fs::path sources = fs::path(PLOVARIX_SOURCE_DIR) / "tests/native_runtime/office/libreoffice/fixtures/scripts";
  const auto table = office_test_fixture::fixture_scripts();
  std::vector<std::string> names;
  for (const auto& script : table) names.push_back(std::string(script.name));
  // Compares order as well as names, so the table has to be sorted by name.
  EXPECT_EQ(names, (std::vector<std::string>{"binary.py", "empty.py", "plain.py", "tricky.py"}));
  const fs::path work = home.tmp() / "work";
  fs::create_directories(work);
  for (const auto& script : table) {
    ASSERT_TRUE(office::write_script_file(home.env(), work, script.name, script.text)) << script.name;
    const fs::path written = work / script.name;
    EXPECT_EQ(sha256_of(read_text(written)), sha256_of(read_text(sources / script.name))) << script.name;
    // lstat describes the entry itself, not what a link points to. The mask 07777 keeps the set-id
    // and sticky bits in the comparison, so exactly 0600 is required.
    struct stat info {};
    ASSERT_EQ(::lstat(written.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << script.name;
  }
  // A fixed size guards against both sides of the digest comparison being cut short in the same
  // way.
  EXPECT_EQ(fs::file_size(work / "binary.py"), 6u);
}

TEST(EmbeddedScripts, NeverOverAnythingNorThroughALink) {
  test_support::TempHome home{"office-scripts"};
  const fs::path work = home.tmp() / "work";
  fs::create_directories(work);
  write_text(work / "taken.py", "mine");
  EXPECT_FALSE(office::write_script_file(home.env(), work, "taken.py", "new"));
  EXPECT_EQ(read_text(work / "taken.py"), "mine");
  const fs::path target = home.outside() / "target.py";
  fs::create_directories(target.parent_path());
  // The link's target does not exist, so a plain create would follow the link and make the file
  // outside. The target's absence afterwards is the real check.
  fs::create_symlink(target, work / "link.py");
  EXPECT_FALSE(office::write_script_file(home.env(), work, "link.py", "new"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(office::write_embedded_script(home.env(), work, "no-such-script.py"));
}

TEST(EmbeddedScripts, TheProgramsScriptsMatchTheirSources) {
  test_support::TempHome home{"office-scripts"};
  const fs::path sources = fs::path(PLOVARIX_SOURCE_DIR) / "src/native_runtime/office/scripts";
  std::vector<std::string> on_disk;
  if (fs::exists(sources)) {
    for (const auto& entry : fs::directory_iterator(sources)) {
      if (entry.path().extension() == ".py") on_disk.push_back(entry.path().filename().string());
    }
  }
  // Directory iteration has no set order. The embedded list is not sorted here, so the table
  // itself must be in name order.
  std::sort(on_disk.begin(), on_disk.end());
  std::vector<std::string> embedded;
  const fs::path work = home.tmp() / "work";
  fs::create_directories(work);
  for (const auto& script : office::embedded_scripts()) {
    embedded.push_back(std::string(script.name));
    // An existing file is never overwritten, so a name listed twice in the table would fail at its
    // second write.
    ASSERT_TRUE(office::write_embedded_script(home.env(), work, script.name)) << script.name;
    EXPECT_EQ(sha256_of(read_text(work / script.name)), sha256_of(read_text(sources / script.name))) << script.name;
  }
  // Catches a source that was not embedded as well as an embedded script whose source is gone. If
  // the source folder does not exist, the table must be empty.
  EXPECT_EQ(embedded, on_disk);
}

}  // namespace
