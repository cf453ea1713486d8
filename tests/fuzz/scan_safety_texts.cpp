// The texts the file tools' safety checks read from outside: desktop entries
// (their Path= key), the mount table with its sysfs classes, and path text
// in both styles. The input is a desktop entry, then (after a 0xFF byte) a
// mountinfo text, then (after another) a path.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/core/scan_safety/install_sources.h"
#include "native_runtime/core/scan_safety/path_parts.h"
#include "native_runtime/core/scan_safety/scan_paths.h"
#include "os/mounts.h"
#include "support/fake_env.h"

namespace scan_safety = native_runtime::core::scan_safety;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text_of(data, size);
  const auto first = input.find('\xff');
  const auto entry = input.substr(0, first);
  const auto rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
  const auto second = rest.find('\xff');
  const auto mounts = rest.substr(0, second);
  const auto path = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

  if (auto value = scan_safety::desktop_entry_path(entry)) {
    FUZZ_CHECK(!value->empty() && value->find('\n') == std::string::npos);
  }

  test_support::FakeEnv env;
  env.write("/proc/self/mountinfo", mounts);
  const auto table = os::parse_mount_info(mounts);
  for (const auto& mount : table.mounts) {
    if (mount.source.starts_with("/dev/") && mount.source.size() < 64) {
      const std::string name = mount.source.substr(mount.source.find_last_of('/') + 1);
      if (!name.empty()) {
        env.write("/sys/class/block/" + name + "/dev", "8:1");
        env.write("/sys/block/" + name + "/removable", std::string(path.substr(0, 2)));
      }
    }
    const auto drive = os::drive_class(env, mount);
    if (os::is_network_filesystem(mount.type) || os::is_pseudo_or_memory_filesystem(mount.type))
      FUZZ_CHECK(drive == os::DriveClass::Neither);
  }

  for (auto style : {scan_safety::PathStyle::Posix, scan_safety::PathStyle::Windows}) {
    const auto split = scan_safety::split_path(path, style);
    for (const auto& part : split.parts) {
      if (part.kind != scan_safety::PartKind::Normal) continue;
      FUZZ_CHECK(!part.text.empty());
      // After "\\?\" a "/" is part of a name.
      if (style == scan_safety::PathStyle::Posix) FUZZ_CHECK(part.text.find('/') == std::string_view::npos);
    }
    FUZZ_CHECK(scan_safety::path_starts_with_ignoring_case(path, path, style));
    std::uint64_t skipped = 0;
    const bool skip = scan_safety::should_skip_scan_dir(env, path, path, skipped, style);
    FUZZ_CHECK(skipped == (skip ? 1u : 0u));
    (void)scan_safety::is_protected_scan_path(env, path, style);
    (void)scan_safety::is_system_drive_root(env, path, style);
  }
  if (scan_safety::local_path_form_error(path, scan_safety::PathStyle::Posix)) {
    FUZZ_CHECK(!scan_safety::ensure_local_real_path(env, table, path));
  }
  return 0;
}
