#pragma once
// Where the hardware collectors read the machine: /proc, /sys, /etc and
// /usr/share/misc under a root ("/" but for tests), through the Env. Every
// read is of a small text (a sysfs attribute, a procfs table); a source that
// cannot be read is none, and the collector answers its default.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {
class Env;
}

namespace native_runtime::system::hardware {

struct HardwareSources {
  std::filesystem::path root = "/";
  // How long one collector may take before its view fails.
  std::chrono::milliseconds time_limit{10000};
  // The gap between the two samples of the processor times.
  std::chrono::milliseconds sample_gap{200};
  // Tests: each call answers one /proc/stat text in place of the file.
  std::function<std::string()> proc_stat;
  // The node of a block device whose first sectors are read ("/dev/<name>").
  std::function<std::filesystem::path(std::string_view name)> device_node;
  // Where smartctl is looked for: this absolute path only, never a search.
  std::filesystem::path smartctl = "/usr/sbin/smartctl";
  // How long one disk's smartctl may take.
  std::chrono::milliseconds smartctl_time_limit{10000};
};

class SourceReader {
 public:
  SourceReader(os::Env& env, const HardwareSources& sources) : env_(env), sources_(sources) {}

  os::Env& env() const { return env_; }
  const HardwareSources& sources() const { return sources_; }
  std::filesystem::path path(std::string_view relative) const { return sources_.root / relative; }

  // The file's bytes; none when it cannot be read.
  std::optional<std::string> bytes(std::string_view relative, std::size_t max_bytes = 64 * 1024) const;
  // Trimmed of ASCII white space.
  std::optional<std::string> text(std::string_view relative) const;
  // A decimal number after trimming.
  std::optional<std::uint64_t> number(std::string_view relative) const;
  // Whether the entry exists (a link counts, whatever it points at).
  bool exists(std::string_view relative) const;
  // The folder's entries sorted by name; none when it cannot be listed.
  std::optional<std::vector<std::string>> list(std::string_view relative) const;

 private:
  os::Env& env_;
  const HardwareSources& sources_;
};

}  // namespace native_runtime::system::hardware
