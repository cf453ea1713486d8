/*
 * Runs install, verify, start, stop and uninstall as root against a service host on a test thread,
 * with all folders under a temporary directory. The program being installed is a small text file,
 * so a new build is made by rewriting it. Installing copies that file under a name taken from its
 * digest, writes the owner files and host record, and registers a service whose command line
 * points at the copy. Verification reads all of this back, which is why the damage cases can break
 * one part at a time. The last tests register a test peer program instead, to control how the
 * service behaves.
 */
#include "native_runtime/file_search/accelerator/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "native_runtime/file_search/accelerator/identity.h"
#include "os/services/service_manager.h"
#include "os/system_env.h"
#include "support/file_text.h"
#include "support/service_host.h"
#include "support/temp_home.h"

namespace native_runtime::file_search::accelerator {
namespace {

namespace fs = std::filesystem;
namespace services = os::services;

constexpr std::string_view kSid = "S-1-22-1-1000";

void write(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

using test_support::read_text;

// Makes an environment that reports the given file as the running program, so the tests choose
// what gets installed and from which path.
os::SystemEnv env_with_executable(const fs::path& path) {
  os::SystemEnv::Options options;
  options.executable = path;
  return os::SystemEnv(std::move(options));
}

// Member order matters. The directory comes first because the program path and environment are
// built from it, and destruction runs backwards, so the host thread ends before its folder is
// removed.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp here and the test body does not run, so the host is created only when
    // root is available.
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
    host_.emplace(dir_.path() / "host");
    ASSERT_TRUE(host_->listening());
    settings_.accelerator_root = dir_.path() / "programs" / "PlovArix" / "FileSearch";
    settings_.service_socket = host_->folders().socket;
    // The host on the test's thread answers; no unit is written anywhere.
    settings_.host_start.registry_folder = host_->folders().registry_folder;
    settings_.host_start.unit_folder = dir_.path() / "units";
    // This folder is absent unless a test creates it, and its presence is what brings in the
    // systemd unit.
    settings_.host_start.systemd_folder = dir_.path() / "no-systemd";
    fs::create_directories(dir_.path() / "bin");
    write(program_, "program build one");
    folder_ = *installation_folder(settings_, kSid);
  }

  // Opens a new handle on each call, so it reads the record as it is now. The service must already
  // exist, because the result is dereferenced.
  services::ServiceHandle service(std::uint32_t access = services::kServiceAllAccess) {
    auto manager = services::open_service_manager(settings_.service_socket, services::kManagerConnect);
    EXPECT_TRUE(manager);
    auto opened = services::open_service(*manager, *accelerator_identity(kSid), access);
    EXPECT_TRUE(opened);
    return *opened;
  }

  // The digest is taken from the program file at the time of the call. After the program is
  // rewritten this names the new copy, so a test that needs the old one must save its path first.
  fs::path installed_copy() { return folder_ / installed_executable_name(*file_sha256_hex(program_)); }

  test_support::TempDir dir_{"install", test_support::TempDir::Entry::EveryUser};
  std::optional<test_support::ServiceHostThread> host_;
  InstallSettings settings_;
  fs::path program_ = dir_.path() / "bin" / "plovarix-desktop";
  os::SystemEnv env_ = env_with_executable(program_);
  fs::path folder_;
};

TEST_F(Install, InstallsAVerifiedRootOwnedLayout) {
  ASSERT_TRUE(install_accelerator(env_, settings_, kSid));
  EXPECT_TRUE(verify_accelerator_install(env_, settings_, kSid));
  struct stat info {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  // The mask also covers the set-id and sticky bits, which must be clear.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(info.st_uid, 0u);
  ASSERT_EQ(::stat(installed_copy().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((folder_ / "host.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(read_text(folder_ / "owner.sid"), kSid);
  EXPECT_EQ(read_text(installed_copy()), "program build one");
  auto config = services::query_service_config(service());
  ASSERT_TRUE(config);
  // The service runs the copy in the installation folder, not the program that was installed from.
  EXPECT_EQ(config->config.command_line, "\"" + installed_copy().string() + "\" --file-search-service " + std::string(kSid));
  EXPECT_EQ(config->config.start_type, services::kServiceDemandStart);
  auto owned = list_owned_accelerators(env_, settings_);
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, std::vector<std::string>{std::string(kSid)});
  // Nothing temporary is left behind.
  for (const auto& entry : fs::directory_iterator(folder_)) EXPECT_NE(entry.path().extension(), ".tmp");
}

// Every case starts from a fresh installation that verifies, so the refusal afterwards can only
// come from the damage. Uninstalling at the end also shows that a damaged installation can still
// be removed.
TEST_F(Install, EachDamageMakesTheInstallationNotCurrent) {
  const std::string revision(build_revision());
  const std::string digest = *file_sha256_hex(program_);
  struct Case {
    const char* what;
    std::function<void()> damage;
    bool other_path = false;
  } cases[] = {
      {"extra key", [&] { write(folder_ / "host.json", "{\"revision\":\"" + revision + "\",\"protocol\":4,\"hash\":\"" + digest + "\",\"x\":1}"); }},
      {"protocol 3", [&] { write(folder_ / "host.json", host_record_text({revision, 3, digest})); }},
      {"16384 bytes", [&] {
         // Pads a correct record with spaces to 16384 bytes. Trailing white space is allowed in a
         // record, so it is the size that makes this one fail.
         auto text = host_record_text({revision, 4, digest});
         write(folder_ / "host.json", text + std::string(16384 - text.size(), ' '));
       }},
      {"flipped byte", [&] {
         auto bytes = read_text(installed_copy());
         // Turns the first "p" into "q". The length stays the same, so only a comparison of the
         // contents can notice it.
         bytes[0] ^= 1;
         write(installed_copy(), bytes);
       }},
      {"folder is a link", [&] {
         // The link leads to the untouched folder, so everything behind it is still correct and
         // the link alone must cause the refusal.
         fs::rename(folder_, folder_.string() + "-real");
         fs::create_directory_symlink(folder_.string() + "-real", folder_);
       }},
      {"parent is a link", [&] {
         const auto parent = folder_.parent_path();
         fs::rename(parent, parent.string() + "-real");
         fs::create_directory_symlink(parent.string() + "-real", parent);
       }},
      {"argument appended", [&] {
         // Starts from the stored configuration so that the command line is the only field that
         // changes.
         auto config = services::query_service_config(service())->config;
         config.command_line += " extra";
         ASSERT_TRUE(services::change_service_config(service(), config));
       }},
      {"program at another path", [] {}, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(install_accelerator(env_, settings_, kSid)) << c.what;
    ASSERT_TRUE(verify_accelerator_install(env_, settings_, kSid)) << c.what;
    c.damage();
    if (c.other_path) {
      // The copy has the same bytes and so the same digest. Only its path differs, which makes the
      // installation belong to another program.
      const auto copy = dir_.path() / "bin" / "copy-of-plovarix-desktop";
      fs::copy_file(program_, copy, fs::copy_options::overwrite_existing);
      auto other = env_with_executable(copy);
      EXPECT_FALSE(verify_accelerator_install(other, settings_, kSid)) << c.what;
      EXPECT_TRUE(list_owned_accelerators(other, settings_)->empty()) << c.what;
    } else {
      EXPECT_FALSE(verify_accelerator_install(env_, settings_, kSid)) << c.what;
    }
    // Put things back for the next case.
    for (const auto& moved : {folder_, folder_.parent_path()}) {
      // Only a folder that a case replaced is a link here. Its removal deletes the link and not
      // the target, and the real folder then gets its name back. This must come before
      // uninstalling, which refuses linked folders.
      if (fs::is_symlink(moved)) {
        fs::remove(moved);
        fs::rename(moved.string() + "-real", moved);
      }
    }
    ASSERT_TRUE(uninstall_accelerator(env_, settings_, kSid)) << c.what;
  }
}

TEST_F(Install, AlteredCopyIsRefusedAndNewerBuildsInstallBeside) {
  ASSERT_TRUE(install_accelerator(env_, settings_, kSid));
  const auto first = installed_copy();
  struct stat before {};
  ASSERT_EQ(::stat(first.c_str(), &before), 0);
  // The same executable again reuses its copy.
  ASSERT_TRUE(install_accelerator(env_, settings_, kSid));
  struct stat after {};
  ASSERT_EQ(::stat(first.c_str(), &after), 0);
  // An unchanged inode shows that the file was kept and not written anew under the same name.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // The name still promises the first digest but the contents no longer match. Installing must
  // report this and leave the file as it is, neither running nor repairing it.
  write(first, "altered");
  EXPECT_EQ(install_accelerator(env_, settings_, kSid).error(), "file-search:service-integrity");
  EXPECT_EQ(read_text(first), "altered");

  // Another build has another digest and file name, so the altered copy does not stand in its way.
  write(program_, "program build two");
  ASSERT_TRUE(install_accelerator(env_, settings_, kSid));
  EXPECT_TRUE(fs::exists(first));
  EXPECT_NE(installed_copy(), first);
  // The existing service is pointed at the new copy; without this it would go on starting the old
  // one.
  EXPECT_EQ(services::query_service_config(service())->config.command_line,
            service_command_line(installed_copy(), kSid));
  EXPECT_TRUE(verify_accelerator_install(env_, settings_, kSid));
}

TEST_F(Install, RemovalTakesEverythingItInstalled) {
  ASSERT_TRUE(install_accelerator(env_, settings_, kSid));
  write(program_, "program build two");
  ASSERT_TRUE(install_accelerator(env_, settings_, kSid));
  // Together with the copies of two builds, this leftover temporary file checks that removal does
  // not stop at the current copy.
  write(folder_ / "search-host-manifest-00000000000000000000000000000000.tmp", "left over");
  ASSERT_TRUE(uninstall_accelerator(env_, settings_, kSid));
  EXPECT_FALSE(fs::exists(folder_));
  auto manager = services::open_service_manager(settings_.service_socket, services::kManagerConnect);
  // The service record must be gone as well as the folder, or the host would keep a service whose
  // program no longer exists.
  EXPECT_EQ(services::open_service(*manager, *accelerator_identity(kSid), services::kServiceQueryStatus).error().code,
            services::kServiceDoesNotExist);
  // Neither service nor folder: done already.
  EXPECT_TRUE(uninstall_accelerator(env_, settings_, kSid));
  EXPECT_TRUE(uninstall_accelerator(env_, settings_, "S-1-22-1-4242"));
}

TEST_F(Install, TheHostProgramOutlivesAUsersRemovalAndGoesWithTheLast) {
  const auto host_folder = settings_.accelerator_root / "ServiceHost";
  const auto installed = install_accelerator(env_, settings_, kSid);
  ASSERT_TRUE(installed) << installed.error();
  const auto host_program = host_folder / installed_copy().filename();
  struct stat link {}, copy {};
  // lstat does not follow links, so this shows a regular file, and the equal inode below shows a
  // hard link to the user's copy. The contents therefore survive when that user's own file is
  // deleted.
  ASSERT_EQ(::lstat(host_program.c_str(), &link), 0);
  ASSERT_EQ(::stat(installed_copy().c_str(), &copy), 0);
  EXPECT_TRUE(S_ISREG(link.st_mode));
  EXPECT_EQ(link.st_ino, copy.st_ino);
  ASSERT_TRUE(install_accelerator(env_, settings_, "S-1-22-1-1001"));
  // Not one user's copy: it stays when that user's installation goes.
  ASSERT_TRUE(uninstall_accelerator(env_, settings_, kSid));
  EXPECT_EQ(read_text(host_program), "program build one");
  auto owned = list_owned_accelerators(env_, settings_);
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, std::vector<std::string>{"S-1-22-1-1001"});
  ASSERT_TRUE(uninstall_accelerator(env_, settings_, "S-1-22-1-1001"));
  // The shared folder goes only when no user's installation is left.
  EXPECT_FALSE(fs::exists(host_folder));
}

TEST_F(Install, WithSystemdTheHostsUnitIsEnabledAndRetiredWithTheLastRemoval) {
  fs::create_directories(settings_.host_start.systemd_folder);
  const auto log = dir_.path() / "systemctl.log";
  settings_.host_start.systemctl = dir_.path() / "systemctl";
  write(settings_.host_start.systemctl, "#!/bin/sh\necho \"$@\" >> " + log.string() + "\n");
  // The script is run as a program, so it needs the execute permission that a newly written file
  // lacks.
  fs::permissions(settings_.host_start.systemctl, fs::perms::owner_all);
  const auto unit = settings_.host_start.unit_folder / "plovarix-service-host.service";
  ASSERT_TRUE(install_accelerator(env_, settings_, kSid));
  const auto host_program = settings_.accelerator_root / "ServiceHost" / installed_copy().filename();
  // The unit starts the shared host program rather than one user's copy, so it stays valid when
  // that user's installation is removed.
  EXPECT_NE(read_text(unit).find("ExecStart=\"" + host_program.string() + "\" --platform-service-host"),
            std::string::npos);
  // The reload has to come first so that systemd knows the new unit before it is enabled and
  // started.
  EXPECT_EQ(read_text(log), "daemon-reload\nenable --now plovarix-service-host.service\n");
  ASSERT_TRUE(uninstall_accelerator(env_, settings_, kSid));
  EXPECT_EQ(read_text(log), "daemon-reload\nenable --now plovarix-service-host.service\n"
                       "disable --now plovarix-service-host.service\ndaemon-reload\n");
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::exists(host_program.parent_path()));
}

TEST_F(Install, LinkedOrFileFoldersAreRefused) {
  // Nothing is installed in this test, so the parent must be made by hand before a link can take
  // the folder's place.
  fs::create_directories(folder_.parent_path());
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", folder_);
  EXPECT_EQ(install_accelerator(env_, settings_, kSid).error(), "file-search:service-security");
  EXPECT_EQ(uninstall_accelerator(env_, settings_, kSid).error(), "file-search:service-security");
  // Removes the link only, which frees the name for the plain file that follows.
  fs::remove(folder_);
  write(folder_, "not a folder");
  EXPECT_EQ(uninstall_accelerator(env_, settings_, kSid).error(), "file-search:service-install");
  // The SID's lower-case "s" makes it invalid, and this is reported under a code of its own.
  EXPECT_EQ(install_accelerator(env_, settings_, "s-1-22-1-1000").error(), "file-search:administrator-required");
}

// A record named by the SID's identity that runs the test peer's service.
void point_service_at_peer(const InstallSettings& settings, std::string_view mode) {
  // Creating a record needs the create right in addition to the connect right used elsewhere in
  // these tests.
  auto manager = services::open_service_manager(settings.service_socket,
                                                services::kManagerConnect | services::kManagerCreateService);
  ASSERT_TRUE(manager);
  const auto identity = *accelerator_identity(kSid);
  services::ServiceConfig config;
  // The mode in the command line tells the peer how to behave, and the identity is the service
  // name it is registered under.
  config.command_line =
      "\"" + std::string(PLOVARIX_SERVICE_PEER_EXE) + "\" service " + std::string(mode) + " " + identity;
  auto created = services::create_service(*manager, identity, services::kServiceAllAccess, config);
  ASSERT_TRUE(created);
  // Gives the record the access list made for this SID.
  ASSERT_TRUE(services::set_service_dacl(*created, service_dacl_text(kSid)));
}

TEST_F(Install, StartAndStopWaits) {
  point_service_at_peer(settings_, "stop-normal");
  // Start returns only once the service runs, so its process id can be asked for on the next line
  // without waiting.
  ASSERT_TRUE(start_accelerator_service(settings_, kSid));
  auto pid = running_service_process_id(settings_, kSid);
  ASSERT_TRUE(pid);
  EXPECT_GT(*pid, 0);
  ASSERT_TRUE(stop_service(service()));
  // Stop likewise waits for the end, so no running process is found straight after it. A stopped
  // service and one that was never registered give different codes.
  EXPECT_EQ(running_service_process_id(settings_, kSid).error(), "file-search:service-start");
  EXPECT_EQ(start_accelerator_service(settings_, "S-1-22-1-4242").error(), "file-search:service-missing");
}

TEST_F(Install, ServiceThatEndsAtOnceIsAStartFailure) {
  point_service_at_peer(settings_, "exit-now");
  // The process can be launched but ends at once, and the caller must get an error rather than a
  // success for a service that is already gone.
  EXPECT_EQ(start_accelerator_service(settings_, kSid).error(), "file-search:service-start");
}

TEST_F(Install, ServiceThatIgnoresStopTimesOut) {
  point_service_at_peer(settings_, "ignore-stop");
  ASSERT_TRUE(start_accelerator_service(settings_, kSid));
  // The wait for a stop is bounded: a service that does not react gives a timeout instead of
  // blocking the caller for good.
  EXPECT_EQ(stop_service(service()).error(), "file-search:service-timeout");
}

}  // namespace
}  // namespace native_runtime::file_search::accelerator
