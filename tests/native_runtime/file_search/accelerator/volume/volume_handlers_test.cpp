/*
 * Runs the accelerator server with the handlers that scan real volumes in a thread of the test,
 * while a client in a second process asks for a scan of a mounted NTFS image. The checks rest on
 * the lines the client prints: the connection, a files answer naming the file, then a done answer.
 */
#include "native_runtime/file_search/accelerator/volume_handlers.h"

#include <gtest/gtest.h>

#include <thread>

#include "ntfs_image.h"
#include "os/system_env.h"
#include "peer_support.h"
#include "volume_support.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;
using accelerator_test::OpenFolder;
using accelerator_test::Peer;

// The service with its real handlers, a client of uid 1000 in its own
// process, and a volume mounted read-only.
TEST(VolumeHandlers, TheServiceScansAMountedVolumeForItsClient) {
  if (auto why = volume_test::mount_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const auto image = ntfs_test::make_image("served.img", {}, "16M");
  ntfs_test::build(image, "mkdir\tShared\nfile\tShared/one.txt\t3\n");
  volume_test::Mounted mounted(image);
  ASSERT_TRUE(mounted.ok());
  OpenFolder folder;
  const auto run = folder.path() / "run";
  os::SystemEnv env{volume_test::image_env_options()};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  acc::ServerOptions options;
  options.run_folder = run;
  options.accept_timeout = std::chrono::milliseconds(20000);
  std::optional<base::Status> ended;
  std::thread server([&] { ended = acc::run_accelerator_server(env, "S-1-22-1-1000", stop, acc::volume_handlers(), options); });
  // The server lives in this process, so its own pid is the one the client must be told for the
  // service.
  auto client = Peer::start({"client", run.string(), std::to_string(::getpid()), "exchange", mounted.point()}, 1000);
  // Reading until the client's output ends keeps the server running for the whole exchange; only
  // then is stop set.
  std::vector<std::string> lines;
  while (auto line = client.line()) lines.push_back(*line);
  stop->store(true);
  server.join();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 9), "connected");
  EXPECT_NE(lines[1].find("\"kind\":\"files\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(acc::encode_path_text(mounted.point() + "/Shared/one.txt")), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"kind\":\"done\""), std::string::npos) << lines[2];
}

}  // namespace
