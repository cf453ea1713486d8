// Finding soffice, the runtime-files check of the older layout, and the
// LibreOffice status with its background size measurement.
#include "native_runtime/dependencies/libreoffice_locator.h"

#include <signal.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "libreoffice_support.h"
#include "native_runtime/dependencies/libreoffice_runtime_files.h"
#include "support/eventually.h"

namespace {

namespace nd = native_runtime::dependencies;
namespace fs = std::filesystem;
using lo_test::make_kernel;
using lo_test::read_file;
using lo_test::soffice_printing;
using lo_test::soffice_script;
using lo_test::write_executable;
using lo_test::write_file;
using namespace std::chrono_literals;

class LibreOfficeLocator : public lo_test::LibreOfficeHome {
 protected:
  // Joins source, path and version with spaces, or gives "none: " and the message. The three
  // optionals are read without a check, so an installed result must have them set.
  std::string located() {
    const auto found = locator().locate();
    if (!found.installed) return "none: " + found.message.value_or("");
    return *found.source + " " + *found.path + " " + *found.version;
  }
  // A stand-in soffice in a folder of its own.
  fs::path stub(const std::string& folder, const std::string& text) {
    const auto path = home() / folder / "soffice";
    write_executable(path, text);
    return path;
  }
  void system_rows(std::vector<nd::Candidate> rows) { set_libreoffice_system_rows(rows); }
};

// candidates() is checked as a plain list: no soffice is created at these paths in the home
// folder, yet they are expected, so existence is a question for the later probe.
TEST_F(LibreOfficeLocator, CandidatesInOrder) {
  fs::create_directories(home() / "env-folder");
  fs::create_directories(home() / "path-a");
  // The value is padded with blanks and wrapped in quotes on purpose. Both must come off before
  // the folder is expanded to soffice, bin/soffice and program/soffice.
  env_.set_variable("PLOVARIX_LIBREOFFICE_PATH", "  \"" + (home() / "env-folder").string() + "\" ");
  // Of these five PATH entries, the relative one, the empty one and the second path-a must drop
  // out. /usr/bin drops out too, because a system row already named that file.
  env_.set_variable("PATH", (home() / "path-a").string() + ":relative:" + (home() / "path-a").string() + "::/usr/bin");
  system_rows({{"/opt/office/program/soffice", "system:linux-install"}, {"/USR/BIN/soffice", "system:linux-install"}});
  const auto product = home() / "data" / "PlovArix" / "libreoffice";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {(home() / "env-folder/soffice").string(), "env:PLOVARIX_LIBREOFFICE_PATH"},
      {(home() / "env-folder/bin/soffice").string(), "env:PLOVARIX_LIBREOFFICE_PATH"},
      {(home() / "env-folder/program/soffice").string(), "env:PLOVARIX_LIBREOFFICE_PATH"},
      {(product / "plovarix-lo-26.2.5.2-cjk.7-dev/runtime/program/soffice").string(), "managed"},
      {(product / "26.2.5/program/soffice").string(), "managed-legacy"},
      {"/opt/office/program/soffice", "system:linux-install"},
      {"/USR/BIN/soffice", "system:linux-install"},
      {(home() / "path-a/soffice").string(), "PATH"},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& c : locator().candidates()) got.emplace_back(c.path.string(), c.label);
  EXPECT_EQ(got, expected);  // "/usr/bin/soffice" is the same path as "/USR/BIN/soffice"

  set_libreoffice_system_rows(std::nullopt);
  // With the replacement rows gone, nothing in upper case comes before /usr/bin/soffice any more,
  // so the path shows up in its normal spelling. Either a system row or the PATH entry may supply
  // it.
  bool usr_bin = false;
  for (const auto& c : locator().candidates()) usr_bin |= c.path == "/usr/bin/soffice";
  EXPECT_TRUE(usr_bin);
}

TEST_F(LibreOfficeLocator, FirstWorkingCandidateIsCachedUntilItChanges) {
  // A search that finds nothing is not remembered: the rows set below are seen without an
  // invalidate() in between.
  EXPECT_EQ(located(), "none: " + std::string(nd::kLibreOfficeNotFound));
  const auto failing = stub("a", soffice_script("exit 1"));
  const auto working = stub("b", soffice_printing("LibreOffice 26.2.5.2 b"));
  const auto count_file = home() / "count";
  // This script adds one line to the count file per start, which makes starts countable. The
  // failing candidate stands before it, so the first lookup must also get past an exit code of 1.
  const auto counting =
      stub("c", soffice_script("echo x >> '" + count_file.string() + "'\necho 'LibreOffice 26.2.5.2 c'"));
  system_rows({{failing, "system:linux-install"}, {counting, "system:linux-install"}, {working, "x"}});
  EXPECT_EQ(located(), "system:linux-install " + counting.string() + " LibreOffice 26.2.5.2 c");
  EXPECT_EQ(located(), "system:linux-install " + counting.string() + " LibreOffice 26.2.5.2 c");
  EXPECT_EQ(read_file(count_file), "x\n");  // the second lookup was a cache hit

  // Another size: searched again.
  write_executable(counting, soffice_script("echo 'LibreOffice 26.2.5.2 c, rebuilt'"));
  EXPECT_EQ(located(), "system:linux-install " + counting.string() + " LibreOffice 26.2.5.2 c, rebuilt");
  // The cached file is gone, so the entry no longer holds and the search moves on to the next row.
  // Its label "x" is passed through as the source unchanged.
  fs::remove(counting);
  EXPECT_EQ(located(), "x " + working.string() + " LibreOffice 26.2.5.2 b");
  // Invalidation forgets even a valid entry.
  system_rows({});
  // Emptying the rows does not touch the cached file, so the old answer still stands. It takes the
  // invalidate() below to make the locator look at the new, empty list.
  EXPECT_EQ(located(), "x " + working.string() + " LibreOffice 26.2.5.2 b");
  locator().invalidate();
  EXPECT_EQ(located(), "none: " + std::string(nd::kLibreOfficeNotFound));
}

TEST_F(LibreOfficeLocator, HangingCandidateIsEndedAndPassedOver) {
  EXPECT_EQ(nd::kLocatorProbeTimeout, 10000ms);  // shortened here to keep the test quick
  set_probe_timeout(300ms);
  const auto pid_file = home() / "child.pid";
  // The script starts a sleep, notes its process id and waits for it. Ending just the shell would
  // leave the sleep running, which the check on the noted id would show.
  const auto hanging = stub("hang", soffice_script("/bin/sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait"));
  const auto working = stub("ok", soffice_printing());
  system_rows({{hanging, "system:linux-install"}, {working, "system:linux-install"}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(located(), "system:linux-install " + working.string() + " LibreOffice 26.2.5.2 plovarix-cjk.7");
  // The sleep lasts 30 s and the limit is 300 ms, so staying under 3 s shows that the lookup did
  // not wait for the script to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(lo_test::process_ends(std::stoi(read_file(pid_file))));
  EXPECT_EQ(names_in(temp()), std::vector<std::string>{});
}

// The managed runtime comes before PATH in the candidate order. A working soffice on PATH is
// therefore the visible fallback: whenever the kernel check refuses the managed one, the source
// changes to PATH instead of the lookup failing.
TEST_F(LibreOfficeLocator, ManagedRuntimeNeedsTheKernelCheck) {
  const auto kernel = make_kernel("LibreOffice 26.2.5.2 managed");
  const auto other = stub("path-dir", soffice_printing("LibreOffice 7.0 on PATH"));
  env_.set_variable("PATH", other.parent_path().string());
  lo_test::write_kernel(runtime_dir(), kernel);
  // Without the expected manifest (the compiled-in placeholders) it is passed over.
  EXPECT_EQ(located(), "PATH " + other.string() + " LibreOffice 7.0 on PATH");
  // The PATH answer is cached and still valid, so without this call the manifest set next would
  // make no difference.
  locator().invalidate();
  expect_kernel(kernel.manifest);
  EXPECT_EQ(located(), "managed " + nd::managed_soffice_path(runtime_dir()).string() + " LibreOffice 26.2.5.2 managed");
  // A changed critical file: the next search passes it over.
  write_file(runtime_dir() / "runtime/program/swlo.dll", "patched");
  locator().invalidate();
  EXPECT_EQ(located(), "PATH " + other.string() + " LibreOffice 7.0 on PATH");
}

TEST_F(LibreOfficeLocator, OlderLayoutNeedsItsRuntimeFilesAndTheKernel) {
  const auto kernel = make_kernel("LibreOffice 26.2.5 legacy");
  expect_kernel(kernel.manifest);
  // Kernel names begin with runtime/program/, while the older layout has program/ directly below
  // its root; the last argument is the part of the name to leave out.
  lo_test::write_kernel(legacy_dir(), kernel, "runtime/");
  for (auto name : nd::kLibreOfficeRuntimeLibraries) {
    write_file(legacy_dir() / "System64" / std::string(name), kernel.content("runtime/program/" + std::string(name)));
  }
  // The lookup has to copy this library back from System64 before the kernel is checked, so
  // locating a runtime in the older layout can write to its folder.
  fs::remove(legacy_dir() / "program/msvcp140.dll");
  EXPECT_EQ(located(),
            "managed-legacy " + nd::legacy_soffice_path(legacy_dir()).string() + " LibreOffice 26.2.5 legacy");
  EXPECT_EQ(read_file(legacy_dir() / "program/msvcp140.dll"), kernel.content("runtime/program/msvcp140.dll"));

  // A System64 copy that differs from the kernel makes the older layout fail its kernel check.
  locator().invalidate();
  write_file(legacy_dir() / "System64/concrt140.dll", "a different build");
  // With the copy gone, the lookup brings in the altered one from System64. The copying succeeds,
  // and the kernel check that follows is what refuses the result.
  fs::remove(legacy_dir() / "program/concrt140.dll");
  EXPECT_EQ(located(), "none: " + std::string(nd::kLibreOfficeNotFound));
}

TEST_F(LibreOfficeLocator, RuntimeFilesCheck) {
  const auto root = legacy_dir();
  // Turns the result into text, "ok" or the error code, so that each state of the folder can be
  // compared in one line.
  auto check = [&] {
    auto done = nd::check_libreoffice_runtime_files(env_, root);
    return done ? std::string("ok") : done.error();
  };
  // Nothing exists below the root yet, and the missing folder is reported with its system error, 2
  // for "no such file or directory".
  EXPECT_EQ(check(), "libreoffice-runtime:runtime-files:os=2");
  fs::create_directories(root / "program");
  write_file(root / "System64", "a file");
  EXPECT_EQ(check(), "libreoffice-runtime:runtime-files");
  fs::remove(root / "System64");
  fs::create_directories(home() / "real-system");
  // The link leads to a real folder and is refused all the same, with the code that a plain file
  // in this place gets.
  fs::create_directory_symlink(home() / "real-system", root / "System64");
  EXPECT_EQ(check(), "libreoffice-runtime:runtime-files");
  fs::remove(root / "System64");
  for (auto name : nd::kLibreOfficeRuntimeLibraries)
    write_file(root / "System64" / std::string(name), std::string(name));

  // A missing source fails before anything is copied.
  fs::remove(root / "System64/vcruntime140.dll");
  EXPECT_EQ(check(), "libreoffice-runtime:runtime-files:vcruntime140.dll");
  // The other sources were present, so an empty program folder shows that the sources are checked
  // as a group before the first copy is written.
  EXPECT_EQ(names_in(root / "program"), std::vector<std::string>{});
  // 8388609 bytes is 8 * 1024 * 1024 + 1. A source this large, like the empty one below, gets the
  // same code as a missing one.
  write_file(root / "System64/vcruntime140.dll", std::string(8388609, 'x'));
  EXPECT_EQ(check(), "libreoffice-runtime:runtime-files:vcruntime140.dll");
  write_file(root / "System64/vcruntime140.dll", "");
  EXPECT_EQ(check(), "libreoffice-runtime:runtime-files:vcruntime140.dll");
  write_file(root / "System64/vcruntime140.dll", "vcruntime140.dll");

  // Missing copies are made; a copy of another size is replaced; one of the same size stays.
  write_file(root / "program/msvcp140_1.dll", "another size entirely");
  write_file(root / "program/vccorlib140.dll", "VCCORLIB140.DLL");  // 15 bytes, the size of its source
  EXPECT_EQ(check(), "ok");
  for (auto name : nd::kLibreOfficeRuntimeLibraries) {
    // The upper-case text survives because copies are compared by size and not by content.
    const std::string expected = name == "vccorlib140.dll" ? "VCCORLIB140.DLL" : std::string(name);
    EXPECT_EQ(read_file(root / "program" / std::string(name)), expected) << name;
  }
  // A link in a library's place is refused, not followed.
  fs::remove(root / "program/concrt140.dll");
  // The link's target does not exist. Writing through the link would create it outside the runtime
  // folder, which the last check rules out.
  fs::create_symlink(home() / "target.dll", root / "program/concrt140.dll");
  EXPECT_EQ(check(), "libreoffice-runtime:runtime-files:concrt140.dll");
  EXPECT_FALSE(fs::exists(home() / "target.dll"));
}

TEST_F(LibreOfficeLocator, StatusMeasuresTheManagedFolderOnce) {
  const auto kernel = make_kernel();
  publish_kernel(kernel);
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int waiting = 0;
  // The hook runs on the measuring thread and holds it until the test sets release. The same
  // condition variable serves both directions: the hook announces its arrival, then waits for the
  // release.
  set_before_measure([&](const fs::path&) {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  const auto before = locator().measurements_started();
  auto first = locator().runtime_status();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source, "managed");
  EXPECT_EQ(first->bytes, 0u);
  EXPECT_EQ(locator().measurements_started(), before + 1);
  // A second status while the first measurement is held answers 0 again and must not start another
  // one.
  EXPECT_EQ(locator().runtime_status()->bytes, 0u);
  EXPECT_EQ(locator().measurements_started(), before + 1);
  {
    std::unique_lock lock(mutex);
    // Waiting for the hook's arrival before the release proves that the measurement had really
    // begun while the two statuses above were answered.
    changed.wait(lock, [&] { return waiting == 1; });
    release = true;
    changed.notify_all();
  }
  const std::uint64_t size = nd::directory_size_bytes(env_, runtime_dir());
  EXPECT_GT(size, 0u);
  ASSERT_TRUE(test_support::eventually([&] { return locator().measured_size().has_value(); }));
  EXPECT_EQ(locator().runtime_status()->bytes, size);
  EXPECT_EQ(locator().measurements_started(), before + 1);
  // The size belongs to its folder (measured without the hook, which waits on this test's locals).
  set_before_measure(nullptr);
  // The stored size was measured for the managed folder. Asking about another folder gives 0 and
  // not that number.
  EXPECT_EQ(locator().runtime_size(legacy_dir()), 0u);
}

TEST_F(LibreOfficeLocator, MeasurementStartedBeforeAnInvalidationNeverStores) {
  std::promise<void> entered;
  std::promise<void> go;
  auto go_future = go.get_future().share();
  // The promise can be fulfilled once; a second run of this hook would throw. That is why the hook
  // is taken away before the folder is measured again.
  set_before_measure([&, go_future](const fs::path&) {
    entered.set_value();
    go_future.wait();
  });
  fs::create_directories(runtime_dir());
  write_file(runtime_dir() / "f", "12345");
  EXPECT_EQ(locator().runtime_size(runtime_dir()), 0u);
  entered.get_future().wait();
  // Read while the measurement is still held, so the later rise of this counter can only come from
  // that measurement ending after the invalidation.
  const auto ended = locator().measurements_ended();
  locator().invalidate();
  go.set_value();
  ASSERT_TRUE(test_support::eventually([&] { return locator().measurements_ended() > ended; }));
  // The held measurement has ended by now, so an empty value means its result was dropped, not
  // that it is still to come.
  EXPECT_EQ(locator().measured_size(), std::nullopt);
  set_before_measure(nullptr);
  // A new call measures afresh.
  EXPECT_EQ(locator().runtime_size(runtime_dir()), 0u);
  ASSERT_TRUE(test_support::eventually([&] { return locator().measured_size().has_value(); }));
  EXPECT_EQ(locator().runtime_size(runtime_dir()), 5u);
}

TEST_F(LibreOfficeLocator, FolderSizeSkipsLinks) {
  const auto dir = home() / "sized";
  write_file(dir / "a", std::string(100, 'a'));
  write_file(dir / "sub/b", std::string(20, 'b'));
  write_file(home() / "outside/c", std::string(1000, 'c'));
  fs::create_symlink(home() / "outside/c", dir / "link-to-file");
  fs::create_directory_symlink(home() / "outside", dir / "link-to-folder");
  // 100 + 20 bytes. The 1000-byte file can be reached through both links and must not be counted
  // through either.
  EXPECT_EQ(nd::directory_size_bytes(env_, dir), 120u);
  EXPECT_EQ(nd::directory_size_bytes(env_, home() / "missing"), 0u);
}

}  // namespace
