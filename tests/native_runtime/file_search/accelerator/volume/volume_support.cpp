/*
 * Runs volume handlers against real mounted NTFS images and a real socket. An image is mounted
 * below a fresh temporary folder for the lifetime of one object. A handler writes to one end of a
 * socket pair while a thread drains the other end into an Exchange, which is handed back once both
 * sides are done.
 */
#include "volume_support.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "native_runtime/file_search/accelerator/volume_check.h"
#include "ntfs_image.h"
#include "support/stand_ins.h"

namespace volume_test {

namespace fs = std::filesystem;

std::string mount_unavailable() {
  if (::geteuid() != 0) return "mounting needs root";
  if (!fs::exists("/dev/fuse")) return "mounting needs /dev/fuse";
  if (!fs::exists("/usr/bin/ntfs-3g") && !fs::exists("/bin/ntfs-3g")) return "mounting needs ntfs-3g";
  return {};
}

os::SystemEnv::Options image_env_options() {
  os::SystemEnv::Options options;
  options.variables[std::string(test_support::kAcceleratorImageRootVariable)] = ntfs_test::scratch_dir().string();
  return options;
}

Mounted::Mounted(const fs::path& image, const std::string& options) {
  char pattern[] = "/tmp/plovarix-volume-XXXXXX";
  if (!::mkdtemp(pattern)) return;
  folder_ = pattern;
  // mkdtemp creates the folder with mode 0700; without 0755 an unprivileged uid could not reach
  // the mount point below it.
  fs::permissions(folder_, fs::perms(0755));
  point_ = (folder_ / "t").string();
  fs::create_directory(point_);
  ntfs_test::run("ntfs-3g", {"-o", options, image.string(), point_});
  mounted_ = true;
}

Mounted::~Mounted() {
  // Unmounting comes first, so that remove_all meets an empty folder and not the files of the
  // volume.
  if (mounted_) ntfs_test::run("umount", {point_});
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::vector<std::string> Exchange::paths() const {
  std::vector<std::string> out;
  for (const auto& files : all<acc::response::Files>())
    for (const auto& item : files.items) {
      auto path = acc::decode_path_text(item.path);
      // The placeholder keeps one output per item, so the order and count still match what the
      // handler wrote.
      out.push_back(path ? *path : "(bad path text)");
    }
  return out;
}

ServiceSide::ServiceSide(std::uint32_t client_uid) : uid_(client_uid) {}
ServiceSide::~ServiceSide() = default;

acc::ServerScope ServiceSide::scope(const std::string& volume, const std::vector<std::string>& roots) const {
  std::vector<std::string> texts;
  for (const auto& root : roots) texts.push_back(acc::encode_path_text(root));
  auto built = acc::build_server_scope(volume, texts, std::nullopt);
  EXPECT_TRUE(built) << (built ? "" : built.error());
  return built ? *built : acc::ServerScope{};
}

Exchange ServiceSide::run(const std::function<base::Status(acc::ServerConnection&)>& handler) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  Exchange exchange;
  auto client = std::make_unique<acc::AcceleratorPipe>(env_, os::UniqueFd(fds[1]), nullptr);
  // The reader has to run beside the handler, because a socket buffer holds a limited amount and a
  // long answer needs draining.
  std::thread reader([&] {
    acc::AcceleratorPipeStream stream(*client);
    for (;;) {
      auto response = acc::read_accelerator_response(stream);
      if (!response) break;
      exchange.responses.push_back(std::move(*response));
    }
  });
  {
    // Leaving this block destroys the pipe and closes its end; the reader's next read then fails,
    // its loop ends and the join below can return.
    acc::AcceleratorPipe pipe(env_, os::UniqueFd(fds[0]), cancel);
    acc::ClientAccessChecker access(acc::ClientToken{os::PeerCredentials{0, uid_, uid_}, {}, 0});
    acc::ServerConnection connection{pipe, access};
    exchange.result = handler(connection);
  }
  reader.join();
  return exchange;
}

}  // namespace volume_test
