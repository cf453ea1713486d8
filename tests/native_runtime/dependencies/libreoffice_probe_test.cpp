// The soffice version probe: stand-in scripts for each way a start can fail,
// and one real probe of Debian's LibreOffice when it is installed.
#include "native_runtime/dependencies/libreoffice_probe.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "libreoffice_support.h"
#include "platform/dependency_download/cancel_flags.h"
#include "support/eventually.h"

namespace {

namespace nd = native_runtime::dependencies;
namespace fs = std::filesystem;
namespace dd = platform::dependency_download;
using lo_test::soffice_script;
using lo_test::write_executable;
using namespace std::chrono_literals;

// Each test writes a small shell script in the place of soffice, probes it and compares the
// outcome as one string. Most tests end with expect_no_profile(), because the probe makes a
// profile folder for its run and has to remove it on failure, time-out and cancellation as well as
// on success.
class LibreOfficeProbe : public lo_test::LibreOfficeHome {
 protected:
  void SetUp() override {
    LibreOfficeHome::SetUp();
    // The stand-ins and Debian's soffice script need the usual tools.
    env_.set_variable("PATH", "/usr/bin:/bin");
  }
  // Every call overwrites the same lo/soffice, so tests that need several files side by side write
  // their own and call outcome() directly.
  std::string probe(const std::string& script_text, std::chrono::milliseconds timeout = 5000ms, bool watch = false) {
    const auto soffice = home() / "lo" / "soffice";
    write_executable(soffice, script_text);
    return outcome(soffice, timeout, watch);
  }
  std::string outcome(const fs::path& soffice, std::chrono::milliseconds timeout = 5000ms, bool watch = false) {
    auto found = nd::probe_libreoffice_version(env_, soffice, "label", timeout, watch);
    if (!found) return found.error();
    return *found->version + " | " + *found->source + " | " + *found->path + (found->installed ? " | yes" : "");
  }
  // The private folder of the probe profiles, below the cache home.
  fs::path profiles() const { return home_.cache_home() / "PlovArix" / "libreoffice-probe"; }
  // No probe profile is left, and none ever went to the temporary folder.
  void expect_no_profile() {
    EXPECT_EQ(names_in(temp()), std::vector<std::string>{});
    EXPECT_EQ(names_in(profiles()), std::vector<std::string>{});
  }
};

TEST_F(LibreOfficeProbe, Outcomes) {
  struct Case {
    std::string script;
    std::string expected;
  };
  const std::string path = (home() / "lo" / "soffice").string();
  // The first four rows show that blanks are trimmed, other lines are skipped, and a nonzero exit
  // outweighs a version line. The version must be on standard output, in the right case and with
  // something after the name. A signal becomes 128 plus its number: SIGSEGV is 11, so 139 or 0x8B.
  // Exit code 127 gets a special code when standard error holds a loader message; the last row has
  // none and stays a plain 0x7F.
  const std::vector<Case> cases = {
      {"echo 'LibreOffice 26.2.5.2 abc'", "LibreOffice 26.2.5.2 abc | label | " + path + " | yes"},
      {"echo 'banner'; echo '  LibreOfficeDev 26.2.5.2 dev  '",
       "LibreOfficeDev 26.2.5.2 dev | label | " + path + " | yes"},
      {"echo 'LibreOffice 7'; exit 1", "libreoffice-runtime:startup-exit:0x00000001"},
      {"exit 255", "libreoffice-runtime:startup-exit:0x000000FF"},
      {"echo 'Welcome to the office suite'; echo 'libreoffice 26'", "libreoffice-runtime:version"},
      {"echo 'LibreOffice'", "libreoffice-runtime:version"},
      {"echo 'LibreOffice 26' >&2", "libreoffice-runtime:version"},
      {"kill -SEGV $$", "libreoffice-runtime:startup-exit:0x0000008B"},
      // What the dynamic loader prints when a library is missing, or a symbol or version.
      {"echo 'soffice.bin: error while loading shared libraries: libuno_sal.so.3: cannot open shared object file: "
       "No such file or directory' >&2; exit 127",
       "libreoffice-runtime:missing-library:0xC0000135"},
      {"echo 'soffice.bin: symbol lookup error: libvcllo.so: undefined symbol: x' >&2; exit 127",
       "libreoffice-runtime:incompatible-system:0xC0000139"},
      {"echo \"soffice.bin: /lib/libc.so.6: version \\`GLIBC_2.99' not found\" >&2; exit 127",
       "libreoffice-runtime:incompatible-system:0xC0000139"},
      {"echo 'soffice.bin: error while loading shared libraries: libx.so: wrong ELF class: ELFCLASS32' >&2; exit 127",
       "libreoffice-runtime:invalid-architecture:0xC000007B"},
      {"echo 'sh: oosplash: not found' >&2; exit 127", "libreoffice-runtime:startup-exit:0x0000007F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe(soffice_script(c.script)), c.expected) << c.script;
    // Checked after each case, so a failed start that leaves its profile behind is pinned to the
    // script that caused it.
    expect_no_profile();
  }
}

TEST_F(LibreOfficeProbe, VersionIsCutTo160Characters) {
  // 12 + 300 = 312 characters; the cut at 160 leaves the name, its blank and 148 of the x.
  const std::string line = "LibreOffice " + std::string(300, 'x');
  EXPECT_EQ(probe(soffice_script("echo '" + line + "'")),
            line.substr(0, 160) + " | label | " + (home() / "lo" / "soffice").string() + " | yes");
}

TEST_F(LibreOfficeProbe, ArgumentsAndPrivateProfile) {
  // The stand-in records its arguments and how its profile folder looks.
  const auto log = home() / "args.txt";
  // The first argument is the profile URL; sed takes off its prefix to get the folder, and stat
  // adds its mode and type to the log. This must happen inside the script, since the folder is
  // gone once the probe returns.
  const std::string script = soffice_script("for a in \"$@\"; do echo \"$a\" >> '" + log.string() +
                                            "'; done\n"
                                            "dir=$(echo \"$1\" | sed 's|^-env:UserInstallation=file://||')\n"
                                            "stat -c '%a %F' \"$dir\" >> '" +
                                            log.string() +
                                            "'\n"
                                            "echo 'LibreOffice 26.2.5.2'");
  ASSERT_TRUE(probe(script).starts_with("LibreOffice 26.2.5.2 | label"));
  const std::string text = lo_test::read_file(log);
  // The folder name holds the process id of this test, as the probe runs inside it; what follows
  // the last dash is left open. The path is compared unescaped, so the home folder must not
  // contain a blank, "%", "#" or "?".
  const std::string prefix = "-env:UserInstallation=file://" + profiles().string() + "/plovarix-lo-probe-" +
                             std::to_string(::getpid()) + "-";
  EXPECT_TRUE(text.starts_with(prefix)) << text;
  // Unlike the profile itself, the parent folder stays after the probe, and nobody but its owner
  // may enter it.
  EXPECT_EQ(fs::status(profiles()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The leading line break ties these arguments to the end of the profile argument, so their order
  // is checked as well as their presence. The last line comes from stat.
  EXPECT_NE(text.find("\n--headless\n--nologo\n--nofirststartwizard\n--version\n700 directory\n"), std::string::npos)
      << text;
  expect_no_profile();
}

TEST_F(LibreOfficeProbe, NothingTheProbeStartedOutlivesIt) {
  // The launcher answers and leaves its office process running.
  const auto pid_file = home() / "child.pid";
  // The sleep gives up the inherited streams, so the probe is not kept waiting on an open output
  // pipe. The launcher then exits normally with a good version, and the probe must still end the
  // process left behind.
  ASSERT_TRUE(probe(soffice_script("/bin/sleep 300 </dev/null >/dev/null 2>&1 &\necho $! > '" + pid_file.string() +
                                   "'\necho 'LibreOffice 26.2.5.2'"))
                  .starts_with("LibreOffice 26.2.5.2 | label"));
  const int pid = std::stoi(lo_test::read_file(pid_file));
  EXPECT_TRUE(lo_test::process_ends(pid)) << pid;
  expect_no_profile();
}

TEST_F(LibreOfficeProbe, ExecutableChecksStartNothing) {
  const auto empty = home() / "lo" / "empty" / "soffice";
  write_executable(empty, "");
  // An empty file and a folder are refused by what they are, without a system error; the missing
  // file carries error 2.
  EXPECT_EQ(outcome(empty), "libreoffice-runtime:executable");
  EXPECT_EQ(outcome(home() / "lo"), "libreoffice-runtime:executable");
  EXPECT_EQ(outcome(home() / "missing" / "soffice"), "libreoffice-runtime:executable:os=2");
  // Following a link is fine: Debian's /usr/bin/soffice is one.
  write_executable(home() / "lo" / "real", soffice_script("echo 'LibreOffice 1.0'"));
  fs::create_symlink(home() / "lo" / "real", home() / "lo" / "link");
  EXPECT_TRUE(outcome(home() / "lo" / "link").starts_with("LibreOffice 1.0 | label | "));
  expect_no_profile();
}

TEST_F(LibreOfficeProbe, StartFailuresMapToTheirCodes) {
  const auto plain = home() / "lo" / "plain" / "soffice";
  lo_test::write_file(plain, "not a program\n");  // no execute bit
  // Error 13 is "permission denied". The file passes the checks made before the start, and the
  // refusal comes from the start itself.
  EXPECT_EQ(outcome(plain), "libreoffice-runtime:spawn:os=13");
  const auto garbage = home() / "lo" / "garbage" / "soffice";
  // The string is split after \x7f because E is a hex digit and would be taken into the escape.
  // The length of 7 covers that byte, the three letters and three more bytes; the filler after
  // them makes no usable program.
  write_executable(garbage, std::string("\x7f"
                                        "ELF\x01\x01\x01",
                                        7) +
                                std::string(200, '\x01'));
  EXPECT_EQ(outcome(garbage), "libreoffice-runtime:invalid-architecture:0xC000007B");
  const auto no_interpreter = home() / "lo" / "interp" / "soffice";
  write_executable(no_interpreter, "#!/nonexistent/interpreter\n");
  // The script exists, yet Linux reports "no such file" when its interpreter is missing. The
  // result is the missing-library code and not the one for a missing executable.
  EXPECT_EQ(outcome(no_interpreter), "libreoffice-runtime:missing-library:0xC0000135");
  expect_no_profile();
}

TEST_F(LibreOfficeProbe, TimeOutEndsTheWholeTree) {
  const auto pid_file = home() / "child.pid";
  const auto started = std::chrono::steady_clock::now();
  // The error carries the limit that was passed in. The script's wait keeps the shell alive, so
  // both the shell and its sleep are running when the time is up.
  EXPECT_EQ(probe(soffice_script("sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait"), 300ms),
            "libreoffice-runtime:timeout:300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  const pid_t grandchild = std::stoi(lo_test::read_file(pid_file));
  EXPECT_TRUE(lo_test::process_ends(grandchild));
  expect_no_profile();
}

TEST_F(LibreOfficeProbe, WatchedCancelStopsBeforeAndDuring) {
  const auto marker = home() / "ran";
  // The flag is set before the probe, and the marker file shows whether the script ever ran: a
  // watched probe must give up without starting it.
  dd::libreoffice_download_cancel().store(true);
  EXPECT_EQ(probe(soffice_script("touch '" + marker.string() + "'"), 5000ms, true), "dependency-download:cancelled");
  EXPECT_FALSE(fs::exists(marker));
  // Unwatched, the flag means nothing.
  EXPECT_EQ(probe(soffice_script("echo 'LibreOffice 2'"), 5000ms, false).substr(0, 13), "LibreOffice 2");

  dd::libreoffice_download_cancel().store(false);
  const auto running = home() / "running";
  // The cancel is sent only after the script has created its file, so it reaches a running process
  // and not the check before the start.
  std::thread canceller([&] {
    EXPECT_TRUE(test_support::eventually([&] { return fs::exists(running); }));
    dd::libreoffice_download_cancel().store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(probe(soffice_script("touch '" + running.string() + "'\nsleep 30"), 10000ms, true),
            "dependency-download:cancelled");
  // The time limit is 10 s and the sleep 30 s, so an end within 3 s can only be the work of the
  // cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  canceller.join();
  // The flag is shared with the other tests in this process. It is cleared after the join, as the
  // thread could otherwise set it again.
  dd::libreoffice_download_cancel().store(false);
  expect_no_profile();
}

TEST_F(LibreOfficeProbe, FileUrlEscapesOnlyFourCharacters) {
  // The blank, "%", "#" and "?" are escaped and "&" stays. Below, backslashes become slashes, and
  // a path without a leading slash, drive letter or relative, is given one.
  EXPECT_EQ(nd::path_to_file_url("/tmp/a b/c%d#e?f&g"), "file:///tmp/a%20b/c%25d%23e%3Ff&g");
  EXPECT_EQ(nd::path_to_file_url("C:\\Users\\x y"), "file:///C:/Users/x%20y");
  EXPECT_EQ(nd::path_to_file_url("relative"), "file:///relative");
}

TEST_F(LibreOfficeProbe, ExitCodesFromLinuxCauses) {
  // The arguments are the exit code, the signal and the text from standard error. SIGKILL is 9, so
  // the second line expects 128 + 9 = 137.
  EXPECT_EQ(nd::libreoffice_exit_code(1, std::nullopt, ""), 1u);
  EXPECT_EQ(nd::libreoffice_exit_code(std::nullopt, SIGKILL, ""), 137u);
  EXPECT_EQ(nd::libreoffice_exit_code(127, std::nullopt, "x: cannot open shared object file: y"), 0xC0000135u);
  // The loader's messages count only with the loader's exit code.
  EXPECT_EQ(nd::libreoffice_exit_code(1, std::nullopt, "x: cannot open shared object file: y"), 1u);
  EXPECT_EQ(nd::libreoffice_exit_failure(0xC0000135), "libreoffice-runtime:missing-library:0xC0000135");
  EXPECT_EQ(nd::libreoffice_exit_failure(0xC0000139), "libreoffice-runtime:incompatible-system:0xC0000139");
  EXPECT_EQ(nd::libreoffice_exit_failure(0xC000007B), "libreoffice-runtime:invalid-architecture:0xC000007B");
  // A code without a meaning of its own falls back to the general startup-exit form, in eight hex
  // digits.
  EXPECT_EQ(nd::libreoffice_exit_failure(0xC0000005), "libreoffice-runtime:startup-exit:0xC0000005");
}

// The one real probe: Debian's LibreOffice, when this machine has it.
TEST_F(LibreOfficeProbe, DebianSofficeAnswersItsVersion) {
  fs::path soffice;
  for (const char* candidate : {"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"}) {
    if (fs::exists(candidate)) {
      soffice = candidate;
      break;
    }
  }
  // Leaves the test as skipped, not failed, when neither path exists.
  if (soffice.empty()) GTEST_SKIP() << "LibreOffice is not installed";
  auto found = nd::probe_libreoffice_version(env_, soffice, "system:linux-install", 30000ms, false);
  ASSERT_TRUE(found) << found.error();
  // The version is pinned to the 7.4 series, so this line has to move together with the
  // LibreOffice package on the test machine.
  EXPECT_TRUE(found->version->starts_with("LibreOffice 7.4")) << *found->version;
  EXPECT_EQ(found->source, "system:linux-install");
  expect_no_profile();
}

}  // namespace
