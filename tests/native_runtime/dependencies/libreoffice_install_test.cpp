// Installing the LibreOffice runtime archive: extraction limits and name
// rules, the kernel check, the probe, the publish swap and leftovers of
// interrupted installs.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "libreoffice_support.h"
#include "support/manual_clock.h"
#include "native_runtime/dependencies/libreoffice_archive.h"
#include "os/process.h"
#include "platform/dependency_download/cancel_flags.h"

namespace {

namespace nd = native_runtime::dependencies;
namespace fs = std::filesystem;
namespace dd = platform::dependency_download;
using lo_test::Kernel;
using lo_test::make_kernel;
using lo_test::read_file;
using lo_test::write_file;
using lo_test::zip_bytes;
using lo_test::ZipEntry;

// Handed to the installer as the size to report, not the size of the small test archives. It comes
// back in the events as both downloaded_bytes and total_bytes.
constexpr std::uint64_t kArchiveSize = 216575264;

// Each test starts with a good kernel_ whose manifest is the expected one, so installing
// kernel_entries(kernel_) succeeds until a test changes one side. A test that installs another
// Kernel has to pass that kernel's manifest to expect_kernel first, or the integrity check refuses
// it.
class LibreOfficeInstall : public lo_test::LibreOfficeHome {
 protected:
  void SetUp() override {
    LibreOfficeHome::SetUp();
    fs::create_directories(libreoffice_dir());
    kernel_ = make_kernel();
    expect_kernel(kernel_.manifest);
    // The cancel flag lives outside the fixture, so it is cleared both before and after a test.
    // Left set, it would make the next install in this process end as cancelled.
    dd::libreoffice_download_cancel().store(false);
  }
  void TearDown() override {
    dd::libreoffice_download_cancel().store(false);
    LibreOfficeHome::TearDown();
  }

  std::string install(const std::vector<ZipEntry>& entries) { return install_bytes(zip_bytes(entries)); }
  std::string install_bytes(const std::string& archive) {
    const auto path = home() / "archive.zip";
    write_file(path, archive);
    return install_file(path);
  }
  std::string install_file(const fs::path& path) {
    // Dropping the events of earlier runs lets a test that installs several times look at its last
    // run alone.
    events_.clear();
    auto done = install_archive(
        path, runtime_dir(),
        [this](std::string_view event, std::string_view payload) {
          // The lock guards events_ should the callback come from another thread. The tests read
          // events_ without it, which relies on the install having returned by then.
          std::lock_guard lock(mutex_);
          events_.emplace_back(std::string(event), std::string(payload));
        },
        kArchiveSize);
    return done ? "ok" : done.error();
  }

  // The published runtime as {name: content} of every file below it.
  std::map<std::string, std::string> published() const {
    // With the error_code overload, a missing runtime folder gives the end iterator instead of an
    // exception, so the result is an empty map. Folders are skipped, so an extra empty folder goes
    // unnoticed by comparisons made with this map.
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(runtime_dir(), ec); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_regular_file()) files[fs::relative(it->path(), runtime_dir()).string()] = read_file(it->path());
    }
    return files;
  }
  // Builds the same map shape as published(), so the two compare equal whatever order the files
  // were listed or extracted in.
  std::map<std::string, std::string> expected_files(const Kernel& k) const {
    std::map<std::string, std::string> files;
    for (const auto& [name, content] : k.files) files[name] = content;
    return files;
  }

  Kernel kernel_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST_F(LibreOfficeInstall, PublishesAVerifiedKernel) {
  ASSERT_EQ(install(lo_test::kernel_entries(kernel_)), "ok");
  EXPECT_EQ(published(), expected_files(kernel_));
  // The whole listing is compared, so this also proves that no staging or backup folder stayed
  // behind.
  EXPECT_EQ(names_in(libreoffice_dir()), std::vector<std::string>{"plovarix-lo-26.2.5.2-cjk.7-dev"});
  struct stat info {};
  ASSERT_EQ(::stat(nd::managed_soffice_path(runtime_dir()).c_str(), &info), 0);
  // The 07777 mask keeps the set-id and sticky bits in the comparison, so a stray special bit
  // fails it too.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((runtime_dir() / "manifest.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  // Quick extraction: one final "installing" and one "verifying", both with the record.
  std::uint64_t bytes = 0;
  for (const auto& [name, content] : kernel_.files) bytes += content.size();
  // The closing part ends in two braces, one for the extraction object and one for the whole
  // payload, which completes the prefixes used below. Payloads are compared as text, so key order
  // and spacing count as well.
  const std::string record = R"("extraction":{"elapsed_seconds":0,"extracted_files":)" +
                             std::to_string(kernel_.files.size()) + R"(,"extracted_bytes":)" + std::to_string(bytes) +
                             "}}";
  ASSERT_EQ(events_.size(), 2u);
  for (const auto& [event, payload] : events_) EXPECT_EQ(event, "libreoffice-runtime-download-progress");
  EXPECT_EQ(events_[0].second,
            R"({"downloaded_bytes":216575264,"total_bytes":216575264,"phase":"installing",)" + record);
  EXPECT_EQ(events_[1].second,
            R"({"downloaded_bytes":216575264,"total_bytes":216575264,"phase":"verifying",)" + record);
}

TEST_F(LibreOfficeInstall, ReplacesThePreviousRuntimeLeavingOneFolder) {
  ASSERT_EQ(install(lo_test::kernel_entries(kernel_)), "ok");
  // This file belongs to neither kernel. Its absence from published() afterwards shows that the
  // folder is swapped as a whole and not merged.
  write_file(runtime_dir() / "user-added.txt", "old");
  const Kernel next = make_kernel("LibreOffice 26.2.5.2 rebuilt");
  expect_kernel(next.manifest);
  ASSERT_EQ(install(lo_test::kernel_entries(next, false)), "ok");
  EXPECT_EQ(published(), expected_files(next));
  EXPECT_EQ(names_in(libreoffice_dir()), std::vector<std::string>{"plovarix-lo-26.2.5.2-cjk.7-dev"});
}

TEST_F(LibreOfficeInstall, AnArchiveWrittenByPythonsZipfile) {
  const auto source = home() / "kernel-source";
  lo_test::write_kernel(source, kernel_);
  os::SpawnOptions options;
  options.program = "/usr/bin/python3";
  // The script runs inside the source folder, so os.walk yields paths such as ./manifest.json and
  // [2:] cuts the leading "./". It passes folders to z.write as well as files, so the archive also
  // holds folder entries.
  options.args = {"-c",
                  "import sys, zipfile, os\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                  "    for root, dirs, files in sorted(os.walk('.')):\n"
                  "        for name in sorted(dirs + files):\n"
                  "            z.write(os.path.join(root, name)[2:])\n",
                  (home() / "python.zip").string()};
  options.working_dir = source;
  auto ran = os::run_with_deadline(options, std::chrono::seconds(20));
  ASSERT_TRUE(ran && ran->status && ran->status->success());
  ASSERT_EQ(install_file(home() / "python.zip"), "ok");
  EXPECT_EQ(published(), expected_files(kernel_));
}

TEST_F(LibreOfficeInstall, HostileArchivesChangeNothing) {
  ASSERT_EQ(install(lo_test::kernel_entries(kernel_)), "ok");
  // Taken once, ahead of the cases, as the state that each refused archive must leave in place.
  const auto before = published();
  auto good = lo_test::kernel_entries(kernel_);
  // Works on a copy of the good entries, so cases do not affect one another. Extras go in front by
  // default and the bad entry is met before the kernel. The duplicate case passes false to append
  // instead, so its manifest.json meets the one already extracted and ends in error 17, EEXIST on
  // Linux.
  auto with = [&](std::vector<ZipEntry> extra, bool first = true) {
    auto entries = good;
    entries.insert(first ? entries.begin() : entries.end(), extra.begin(), extra.end());
    return entries;
  };
  std::vector<ZipEntry> many;
  // The entries are empty, so it is their number and not their bytes that leads to the size error.
  for (int i = 0; i < 10001; ++i) many.push_back({"f" + std::to_string(i), ""});

  struct Case {
    std::string label;
    std::vector<ZipEntry> entries;
    std::string expected;
  };
  // In the longer initialisers the third value selects deflate, the fourth is the Unix mode
  // (0120777 is a symbolic link) and the fifth is a declared size that differs from the data. The
  // stored cases declare 9 for 5 bytes and 4 for 9 bytes; the deflated ones declare 6000 and 4000
  // for 5000. huge.bin declares 629145601, which is 600 MiB plus one, but holds a single byte.
  const std::vector<Case> cases = {
      {"10001 entries", many, "libreoffice-runtime:extract:size"},
      {"parent part", with({{"../escape.txt", "x"}}), "libreoffice-runtime:extract:entry"},
      {"inner parent part", with({{"runtime/../../escape.txt", "x"}}), "libreoffice-runtime:extract:entry"},
      {"absolute", with({{"/tmp/escape.txt", "x"}}), "libreoffice-runtime:extract:entry"},
      {"colon", with({{"runtime/a:b", "x"}}), "libreoffice-runtime:extract:entry"},
      {"drive", with({{"C:/x", "x"}}), "libreoffice-runtime:extract:entry"},
      {"backslash", with({{"runtime\\x", "x"}}), "libreoffice-runtime:extract:entry"},
      {"trailing dot", with({{"runtime/dir./x", "x"}}), "libreoffice-runtime:extract:entry"},
      {"trailing blank", with({{"runtime/x ", "x"}}), "libreoffice-runtime:extract:entry"},
      {"dot part", with({{"runtime/./x", "x"}}), "libreoffice-runtime:extract:entry"},
      {"empty name", with({{"", "x"}}), "libreoffice-runtime:extract:entry"},
      {"only a slash", with({{"/", ""}}), "libreoffice-runtime:extract:entry"},
      {"symbolic link", with({{"runtime/link", "/etc/passwd", false, 0120777}}), "libreoffice-runtime:extract:entry"},
      {"same name twice", with({{"manifest.json", "again"}}, false), "libreoffice-runtime:extract:os=17"},
      {"stored, shorter than declared", with({{"short.bin", "12345", false, 0100644, 9}}),
       "libreoffice-runtime:extract:size"},
      {"stored, longer than declared", with({{"long.bin", "123456789", false, 0100644, 4}}),
       "libreoffice-runtime:extract:size"},
      {"deflated, shorter than declared", with({{"short.bin", std::string(5000, 'a'), true, 0100644, 6000}}),
       "libreoffice-runtime:extract:size"},
      {"deflated, longer than declared", with({{"long.bin", std::string(5000, 'a'), true, 0100644, 4000}}),
       "libreoffice-runtime:extract:size"},
      {"over the byte budget", with({{"huge.bin", "x", false, 0100644, 629145601}}),
       "libreoffice-runtime:extract:size"},
      {"critical file off by one byte",
       [&] {
         // Names and order stay correct and one critical file grows by a byte, so extraction goes
         // through and the kernel check has to catch the difference.
         auto entries = good;
         for (auto& e : entries) {
           if (e.name == "runtime/program/vcllo.dll") e.data += "!";
         }
         return entries;
       }(),
       "libreoffice-runtime:kernel-integrity"},
      {"no kernel at all", {{"readme.txt", "hello"}}, "libreoffice-runtime:kernel-integrity"},
  };
  // All cases run against the same published runtime. Checking the folder and its content after
  // each one ties any damage to the label of the case that caused it.
  for (const auto& c : cases) {
    EXPECT_EQ(install(c.entries), c.expected) << c.label;
    EXPECT_EQ(names_in(libreoffice_dir()), std::vector<std::string>{"plovarix-lo-26.2.5.2-cjk.7-dev"}) << c.label;
    EXPECT_EQ(published(), before) << c.label;
    EXPECT_FALSE(fs::exists(home() / "escape.txt"));
  }
  EXPECT_EQ(install_bytes("this is not a zip archive"), "libreoffice-runtime:extract:zip");
  // The number after os= is the system's errno; 2 is ENOENT, for a file that does not exist.
  EXPECT_EQ(install_file(home() / "missing.zip"), "libreoffice-runtime:extract:os=2");
  EXPECT_EQ(names_in(libreoffice_dir()), std::vector<std::string>{"plovarix-lo-26.2.5.2-cjk.7-dev"});
  EXPECT_EQ(published(), before);
}

TEST_F(LibreOfficeInstall, FoldersCountNeitherAsFilesNorBytes) {
  auto entries = lo_test::kernel_entries(kernel_);
  // The trailing slash marks a folder entry. Fifty of them must leave extracted_files at the
  // kernel's own file count.
  for (int i = 0; i < 50; ++i) entries.push_back({"extra/folder" + std::to_string(i) + "/", "", false, 040755});
  ASSERT_EQ(install(entries), "ok");
  // The comma belongs to the searched text, so an expected count of 12 would not match a reported
  // 120.
  EXPECT_NE(events_.back().second.find(R"("extracted_files":)" + std::to_string(kernel_.files.size()) + ","),
            std::string::npos);
  EXPECT_TRUE(fs::is_directory(runtime_dir() / "extra" / "folder49"));
}

// A longer extraction (the clock moves 20 ms at each reading, about one per
// file): the events in between come at most every 250 ms, their counts only
// grow, and the final pair carries the full record.
TEST_F(LibreOfficeInstall, ExtractionEventsAreSpacedOut) {
  auto entries = lo_test::kernel_entries(kernel_);
  for (int i = 0; i < 60; ++i) entries.push_back({"filler/f" + std::to_string(i), download_test::pattern_bytes(1000)});
  test_support::ManualClock clock;
  clock.advance_on_every_reading(std::chrono::milliseconds(20));
  // options carries a pointer to clock, so clock is declared before timed and outlives it.
  auto options = home_.env_options();
  options.clock = &clock;
  os::SystemEnv timed(std::move(options));
  std::vector<std::uint64_t> times;
  std::vector<nlohmann::json> payloads;
  const auto archive = home() / "archive.zip";
  write_file(archive, zip_bytes(entries));
  // Calls the installer directly because it has to run with the timed environment, and because
  // each event needs the clock's time next to its payload.
  auto done = nd::install_libreoffice_archive(
      timed, archive, runtime_dir(),
      [&](std::string_view, std::string_view payload) {
        times.push_back(clock.now_millis());
        payloads.push_back(nlohmann::json::parse(payload));
      },
      kArchiveSize, locator().kernel_manifest());
  ASSERT_TRUE(done) << done.error();

  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  // Works out the expected totals from the entries themselves, leaving out folders, which count
  // neither as files nor as bytes.
  for (const auto& e : entries) {
    if (e.name.ends_with('/')) continue;
    bytes += e.data.size();
    ++files;
  }
  ASSERT_GE(payloads.size(), 5u);  // about 1.5 s of extraction: several events in between
  // Index of the last "installing" event, with "verifying" right after it. With five events it is
  // 3, and events 0 to 2 are the ones in between. The assertion above also keeps this unsigned
  // subtraction from wrapping.
  const std::size_t finals = payloads.size() - 2;
  // The elapsed time depends on how often the clock is read, so it is copied from the last event.
  // The comparisons then prove that both final events carry the same value, and a separate check
  // requires at least one second.
  const nlohmann::json record = {
      {"elapsed_seconds", payloads.back()["extraction"]["elapsed_seconds"]},
      {"extracted_files", files},
      {"extracted_bytes", bytes},
  };
  EXPECT_EQ(payloads[finals]["phase"], "installing");
  EXPECT_EQ(payloads[finals]["extraction"], record);
  EXPECT_EQ(payloads.back()["phase"], "verifying");
  EXPECT_EQ(payloads.back()["extraction"], record);
  EXPECT_GE(record["elapsed_seconds"].get<std::uint64_t>(), 1u);
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(payloads[i]["downloaded_bytes"], kArchiveSize) << i;
    EXPECT_EQ(payloads[i]["total_bytes"], kArchiveSize) << i;
    const std::uint64_t now = payloads[i]["extraction"]["extracted_files"];
    // Equal counts are accepted, since the final pair repeats the same total.
    EXPECT_GE(now, seen) << i;
    seen = now;
    if (i < finals) {
      EXPECT_EQ(payloads[i]["phase"], "installing") << i;
      // One may fall after the last entry, while the install still finishes.
      EXPECT_LE(now, files) << i;
      // Spacing is measured between neighbouring events in the middle part. The final pair is
      // exempt and may follow the previous event at once.
      if (i > 0) {
        EXPECT_GE(times[i] - times[i - 1], 250u) << i;
      }
    }
  }
}

TEST_F(LibreOfficeInstall, SpecialBitsAndTypesAreNotExtracted) {
  auto entries = lo_test::kernel_entries(kernel_);
  // 0106755 is a regular file with both set-id bits and mode 0755; 0020644 is a character device.
  // Both must come out as plain files that keep just their ordinary permissions.
  entries.push_back({"runtime/program/setuid-tool", "#!/bin/sh\n", false, 0106755});
  entries.push_back({"runtime/program/device", "data", false, 0020644});
  ASSERT_EQ(install(entries), "ok");
  struct stat info {};
  // lstat looks at the entry itself and not at a link's target, and comparing the full st_mode
  // checks the file type along with the permissions.
  ASSERT_EQ(::lstat((runtime_dir() / "runtime/program/setuid-tool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode, static_cast<mode_t>(S_IFREG | 0755));
  ASSERT_EQ(::lstat((runtime_dir() / "runtime/program/device").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode, static_cast<mode_t>(S_IFREG | 0644));
}

TEST_F(LibreOfficeInstall, ProbeFailureAndCancelRemoveTheStaging) {
  // The broken kernel's own manifest becomes the expected one, so the integrity check passes and
  // the failure comes from starting soffice. Its exit status 1 appears in the error as eight hex
  // digits.
  const Kernel broken = make_kernel("", lo_test::soffice_script("exit 1"));
  expect_kernel(broken.manifest);
  EXPECT_EQ(install(lo_test::kernel_entries(broken)), "libreoffice-runtime:startup-exit:0x00000001");
  // No runtime was published before, so an empty listing means that the staging folder is gone and
  // nothing took its place.
  EXPECT_EQ(names_in(libreoffice_dir()), std::vector<std::string>{});

  // Restores the manifest that matches kernel_, which leaves the cancel flag as the one reason for
  // the next failure.
  expect_kernel(kernel_.manifest);
  dd::libreoffice_download_cancel().store(true);
  EXPECT_EQ(install(lo_test::kernel_entries(kernel_)), "dependency-download:cancelled");
  EXPECT_EQ(names_in(libreoffice_dir()), std::vector<std::string>{});
  // install_file clears events_ at its start, so this speaks for the cancelled run alone: it ended
  // before reporting any progress.
  EXPECT_TRUE(events_.empty());
}

TEST_F(LibreOfficeInstall, CompiledInPlaceholderManifestFailsClosed) {
  expect_kernel("");
  // The same entries install successfully under their own manifest, so the refusal comes from the
  // expected manifest and not from the archive.
  EXPECT_EQ(install(lo_test::kernel_entries(kernel_)), "libreoffice-runtime:kernel-integrity");
  EXPECT_EQ(names_in(libreoffice_dir()), std::vector<std::string>{});
}

TEST_F(LibreOfficeInstall, LeftoversOfEndedInstallsAreCleared) {
  // A process id that is certainly free: a child that has been reaped.
  auto child = os::spawn({.program = "/bin/true"});
  ASSERT_TRUE(child);
  const int dead = child->pid();
  ASSERT_TRUE(child->wait());
  // The parent process is alive during the test and stands for another program whose install is
  // still running.
  const std::string live = std::to_string(::getppid());
  const auto dir = libreoffice_dir();
  fs::create_directories(dir / ("plovarix-lo-26.2.5.2-cjk.7-dev.installing-" + std::to_string(dead) + "-5"));
  fs::create_directories(dir / ("plovarix-lo-26.2.5.2-cjk.7-dev.installing-" + live + "-5"));
  fs::create_directories(dir / ("plovarix-lo-26.2.5.2-cjk.7-dev.installing-" + std::to_string(::getpid()) + "-5"));
  fs::create_directories(dir / ("plovarix-lo-26.2.5.2-cjk.previous-" + std::to_string(dead) + "-7"));
  fs::create_directories(dir / "plovarix-lo-26.2.5.2-cjk.7-dev.installing-notanumber");
  // With a runtime in place the backup is not needed, so this first pass may delete it. The second
  // pass below covers the opposite case.
  fs::create_directories(runtime_dir());
  nd::remove_interrupted_installs(env_, runtime_dir());
  // The parent's staging folder stays because its process is alive, and the name without a number
  // stays because it holds no process id. The dead child's two folders go, and so does the staging
  // folder with this process's own id, although this process is running.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"plovarix-lo-26.2.5.2-cjk.7-dev",
                                                     "plovarix-lo-26.2.5.2-cjk.7-dev.installing-" + live + "-5",
                                                     "plovarix-lo-26.2.5.2-cjk.7-dev.installing-notanumber"}));

  // Stopped between the two renames: the previous runtime comes back.
  fs::remove_all(runtime_dir());
  // Two backups of the dead process compete. The one ending in -8 holds the file and must come
  // back as the runtime, while the one ending in -3, though created later, is removed.
  write_file(dir / ("plovarix-lo-26.2.5.2-cjk.previous-" + std::to_string(dead) + "-8") / "kept.txt", "runtime");
  fs::create_directories(dir / ("plovarix-lo-26.2.5.2-cjk.previous-" + std::to_string(dead) + "-3"));
  nd::remove_interrupted_installs(env_, runtime_dir());
  EXPECT_EQ(read_file(runtime_dir() / "kept.txt"), "runtime");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"plovarix-lo-26.2.5.2-cjk.7-dev",
                                                     "plovarix-lo-26.2.5.2-cjk.7-dev.installing-" + live + "-5",
                                                     "plovarix-lo-26.2.5.2-cjk.7-dev.installing-notanumber"}));
}

TEST_F(LibreOfficeInstall, StagingAndBackupNames) {
  // Both names carry the process id, which is what lets remove_interrupted_installs tell a running
  // install from an ended one.
  const std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(nd::libreoffice_staging_path(runtime_dir())
                  .filename()
                  .string()
                  .starts_with("plovarix-lo-26.2.5.2-cjk.7-dev.installing-" + pid + "-"));
  // The staging name adds to the full folder name, while the backup name replaces its last part:
  // "cjk.7-dev" turns into "cjk.previous-" and the process id. Cleanup has to recognise both
  // forms.
  EXPECT_TRUE(nd::libreoffice_backup_path(runtime_dir())
                  .filename()
                  .string()
                  .starts_with("plovarix-lo-26.2.5.2-cjk.previous-" + pid + "-"));
  // Keeping the backup beside the runtime lets the swap use plain renames, which cannot cross file
  // systems.
  EXPECT_EQ(nd::libreoffice_backup_path(runtime_dir()).parent_path(), libreoffice_dir());
}

// ---- the kernel check on its own -------------------------------------------

class LibreOfficeKernel : public lo_test::LibreOfficeHome {
 protected:
  // Puts the kernel in place without an archive, so the tests below exercise the check apart from
  // extraction and the probe.
  void SetUp() override {
    LibreOfficeHome::SetUp();
    kernel_ = make_kernel();
    publish_kernel(kernel_);
  }
  // Starts from the soffice path, as nothing else here tells the check where the runtime folder
  // is. The manifest is fetched on each call, so an expect_kernel made between two calls takes
  // effect at the next one.
  std::string check() {
    auto done = nd::verify_libreoffice_kernel(env_, nd::managed_soffice_path(runtime_dir()), locator().kernel_manifest());
    return done ? "ok" : done.error();
  }
  Kernel kernel_;
};

TEST_F(LibreOfficeKernel, EachCriticalFileAndTheManifestCount) {
  EXPECT_EQ(check(), "ok");
  // One critical file stands for all of them and is broken in several ways in turn. The "ok" after
  // it is restored shows that earlier failures have no lasting effect.
  const auto target = runtime_dir() / "runtime/program/msvcp140.dll";
  const std::string original = read_file(target);

  write_file(target, original + "x");
  EXPECT_EQ(check(), "libreoffice-runtime:kernel-integrity");
  fs::remove(target);
  EXPECT_EQ(check(), "libreoffice-runtime:kernel-integrity");
  // The link leads to the very same bytes and is still refused, so matching content is not enough:
  // the file itself has to be in place.
  write_file(home() / "elsewhere.dll", original);
  fs::create_symlink(home() / "elsewhere.dll", target);
  EXPECT_EQ(check(), "libreoffice-runtime:kernel-integrity");
  fs::remove(target);
  // A folder under the right name must count as a mismatch and come back as the ordinary integrity
  // error.
  fs::create_directories(target);
  EXPECT_EQ(check(), "libreoffice-runtime:kernel-integrity");
  fs::remove(target);
  write_file(target, original);
  EXPECT_EQ(check(), "ok");

  // A trailing space leaves the JSON meaning the same but changes its bytes, so the check is on
  // the exact file content and not on the parsed values.
  write_file(runtime_dir() / "manifest.json", kernel_.content("manifest.json") + " ");
  EXPECT_EQ(check(), "libreoffice-runtime:kernel-integrity");
  write_file(runtime_dir() / "manifest.json", kernel_.content("manifest.json"));
  EXPECT_EQ(check(), "ok");
  // Files outside the manifest do not count.
  write_file(runtime_dir() / "runtime/program/other.txt", "changed");
  EXPECT_EQ(check(), "ok");
}

TEST_F(LibreOfficeKernel, ManifestsThatCannotMatch) {
  auto manifest = nlohmann::json::parse(kernel_.manifest);
  // Each pair replaces one key of a valid manifest: a digest that does not match, a digest of the
  // wrong type, or a critical file list that is an empty array.
  const std::vector<std::pair<std::string, nlohmann::json>> broken = {
      {"manifestSha256", std::string(64, '0')},
      {"manifestSha256", ""},
      {"manifestSha256", 5},
      {"criticalFiles", nlohmann::json::array()},
  };
  for (const auto& [key, value] : broken) {
    // A fresh copy for each round keeps the broken values from adding up, so a failure belongs to
    // the key and value printed with it.
    auto changed = manifest;
    changed[key] = value;
    expect_kernel(changed.dump());
    EXPECT_EQ(check(), "libreoffice-runtime:kernel-integrity") << key << " " << value.dump();
  }
  auto escaping = manifest;
  // The new name borrows the entry of a real file and the other entries stay valid, so the name
  // that climbs out of the runtime folder is the sole change.
  escaping["criticalFiles"]["../outside"] = manifest["criticalFiles"]["runtime/program/soffice"];
  expect_kernel(escaping.dump());
  EXPECT_EQ(check(), "libreoffice-runtime:kernel-integrity");
  expect_kernel("not json");
  EXPECT_EQ(check(), "libreoffice-runtime:kernel-integrity");
  expect_kernel("");
  EXPECT_EQ(check(), "libreoffice-runtime:kernel-integrity");
  // A bare file name has no parent folders from which a runtime folder could be derived. The
  // result is the same integrity error and not a separate one.
  EXPECT_EQ(nd::verify_libreoffice_kernel(env_, "soffice", locator().kernel_manifest()).error(), "libreoffice-runtime:kernel-integrity");
}

TEST_F(LibreOfficeKernel, CompiledInManifestNamesTheNineteenFiles) {
  // Reads the built-in manifest directly, not the one that tests set through expect_kernel.
  auto manifest = nlohmann::json::parse(nd::expected_kernel_manifest());
  EXPECT_EQ(manifest["kernelId"], "plovarix-lo-26.2.5.2-cjk.7-dev");
  EXPECT_EQ(manifest["schemaVersion"], 1);
  std::vector<std::string> names;
  for (const auto& [name, digest] : manifest["criticalFiles"].items()) names.push_back(name);
  auto expected = lo_test::critical_files();
  // nlohmann::json keeps object keys sorted by default, so names is already in order and the
  // expected list has to be sorted to match.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

}  // namespace
