// The volume listing of automatic indexing over a made-up machine: the input
// is the mountinfo text, then (after a 0xFF byte) the text given to every
// sysfs value and udev record it asks for. Every root is absolute, keys are
// lower-case in their ASCII letters and never repeat, and the list keeps its
// bounds.
#include <atomic>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/file_search/index_control/volume_roots.h"
#include "support/fake_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text_of(data, size);
  const auto split = input.find('\xff');
  const auto mounts = input.substr(0, split);
  const auto device = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  test_support::FakeEnv env;
  env.write("/proc/self/mountinfo", mounts);
  const auto table = os::parse_mount_info(mounts);
  for (const auto& mount : table.mounts) {
    if (!mount.source.starts_with("/dev/") || mount.source.size() > 64) continue;
    const std::string name = mount.source.substr(mount.source.find_last_of('/') + 1);
    if (name.empty()) continue;
    env.write("/sys/class/block/" + name + "/dev", device.substr(0, 16));
    env.write("/sys/block/" + name + "/removable", device.substr(0, 2));
    env.write("/run/udev/data/b" + std::string(device.substr(0, 16)), device);
  }
  std::atomic<bool> cancel{false};
  auto roots = native_runtime::file_search::enumerate_index_roots(env, {}, cancel);
  if (!roots) {
    FUZZ_CHECK(roots.error() == "file-search:scope" || roots.error() == "file-search:scope-unavailable");
    return 0;
  }
  FUZZ_CHECK(!roots->empty() && roots->size() <= native_runtime::file_search::kMaxEnumeratedRoots);
  std::set<std::string> keys;
  for (const auto& entry : *roots) {
    FUZZ_CHECK(!entry.root.empty() && entry.root.front() == '/');
    for (char c : entry.key) FUZZ_CHECK(!std::isupper(static_cast<unsigned char>(c)));
    FUZZ_CHECK(keys.insert(entry.key).second);
    FUZZ_CHECK(entry.remote == entry.key.starts_with("remote:"));
  }
  return 0;
}
