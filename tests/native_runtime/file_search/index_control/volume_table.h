#pragma once
// A made-up machine for the volume listing: the mountinfo text and the sysfs
// and udev files that describe its block devices, to be put into a FakeEnv
// or an OverlayEnv.
#include <map>
#include <string>

namespace index_control_test {

class VolumeTable {
 public:
  // A mount of block device `device` (a partition of `disk`, or the disk
  // itself when both names are equal).
  VolumeTable& volume(const std::string& point, const std::string& type, const std::string& device,
                      const std::string& disk, int major, int minor, bool removable, const std::string& uuid = "",
                      const std::string& source = "") {
    const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
    mount(numbers, point, type, source.empty() ? "/dev/" + device : source);
    files_["/sys/class/block/" + device + "/dev"] = numbers + "\n";
    files_["/sys/block/" + disk + "/removable"] = removable ? "1\n" : "0\n";
    if (device != disk) files_["/sys/block/" + disk + "/" + device + "/partition"] = "1\n";
    if (!uuid.empty()) files_["/run/udev/data/b" + numbers] = "E:ID_FS_UUID=" + uuid + "\nE:ID_FS_TYPE=" + type + "\n";
    return *this;
  }
  // A mount without a block device: network, virtual or a holder of folders.
  VolumeTable& mount(const std::string& numbers, const std::string& point, const std::string& type,
                     const std::string& source) {
    mountinfo_ += std::to_string(next_id_++) + " 1 " + numbers + " / " + point + " rw,relatime - " + type + " " +
                  source + " rw\n";
    return *this;
  }
  VolumeTable& network(const std::string& point) { return mount("0:60", point, "nfs4", "server:/share"); }
  VolumeTable& virtual_file_systems() {
    mount("0:20", "/proc", "proc", "proc");
    mount("0:21", "/sys", "sysfs", "sysfs");
    return mount("0:22", "/run", "tmpfs", "tmpfs");
  }
  // The mountinfo text and the device files.
  std::map<std::string, std::string> files() const {
    auto all = files_;
    all["/proc/self/mountinfo"] = mountinfo_;
    return all;
  }

 private:
  int next_id_ = 20;
  std::string mountinfo_;
  std::map<std::string, std::string> files_;
};

}  // namespace index_control_test
