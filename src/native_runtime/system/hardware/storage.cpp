/*
 * Builds the storage view's JSON from sysfs, the mount table, the first sectors of each device and
 * smartctl. The collector finds the disks behind "/" and "/boot/efi" once, then makes one row for
 * each physical disk and one for each local volume. The helpers answer none, or an empty text for
 * the partition style, when their source cannot be read. The collector turns that into null,
 * "Unknown" or a similar default, so an unreadable source costs a field and not the row.
 */
#include "native_runtime/system/hardware/storage.h"

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "native_runtime/system/hardware/collectors.h"
#include "native_runtime/system/hardware/providers.h"
#include "os/dir_handle.h"
#include "os/env.h"
#include "os/mounts.h"
#include "os/process.h"
#include "payload/read.h"

namespace native_runtime::system::hardware {
namespace {

using Json = scripts::HardwareJson;

constexpr std::size_t kSector = 512;
constexpr std::size_t kTableBytes = 4 * 1024 * 1024;

// Walks down one key at a time: {"temperature", "current"} reads report["temperature"]["current"].
// The test before each step keeps a missing key or a non-object from being indexed, and a last
// value that is not an integer gives none.
std::optional<std::int64_t> integer_at(const payload::Json& report, std::initializer_list<const char*> keys) {
  const payload::Json* at = &report;
  for (const char* key : keys) {
    if (!at->is_object() || !at->contains(key)) return std::nullopt;
    at = &(*at)[key];
  }
  if (at->is_number_integer()) return at->get<std::int64_t>();
  return std::nullopt;
}

Json optional_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

std::optional<SmartReport> smart_report(const SourceReader& reader, const std::string& name) {
  const auto& program = reader.sources().smartctl;
  // Links are followed, and the target must be a regular file. Otherwise no process is started and
  // the disk keeps "Unknown" health with null figures.
  const auto info = reader.env().file_info(program, os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Regular) return std::nullopt;
  os::SpawnOptions options;
  options.program = program;
  options.args = {"--json", "--all", "/dev/" + name};
  options.stdout_mode = os::Stdio::Pipe;
  // The limit holds for this one disk; the collector calls this for its disks one after another.
  auto out = os::run_with_deadline(std::move(options), reader.sources().smartctl_time_limit);
  // Its exit code is a bit mask of findings: the report is read whatever it says.
  if (!out || out->timed_out) return std::nullopt;
  return read_smartctl_report(out->stdout_bytes);
}

std::string partition_style(const SourceReader& reader, const std::string& name) {
  const std::filesystem::path node =
      reader.sources().device_node ? reader.sources().device_node(name) : std::filesystem::path("/dev") / name;
  std::array<char, 2 * kSector> sectors{};
  // Only the bytes really read are judged, so the zero-filled rest of the buffer after a short
  // read plays no part. The empty text for a failed read stays distinct from "RAW", which means
  // the sectors were read and bore no known signature.
  auto got = reader.env().read_file_into(node, sectors);
  if (!got) return "";
  return partition_style_of(std::string_view(sectors.data(), *got));
}

// The disk that holds `path` through its mount.
std::optional<std::string> disk_holding(const SourceReader& reader, const os::MountTable& table,
                                        std::string_view path) {
  const os::Mount* mount = os::mount_of(table, path);
  if (!mount) return std::nullopt;
  const auto device = os::classify_block_device(reader.env(), *mount);
  if (!device) return std::nullopt;
  return device->disk;
}

}  // namespace

// GPT must be tested first: a GPT disk normally carries a protective MBR in sector 0, whose 0x55AA
// would otherwise answer "MBR". The sizes are checked before the bytes, so GPT needs at least 520
// bytes, MBR 512, and anything shorter is "RAW".
std::string partition_style_of(std::string_view first_sectors) {
  if (first_sectors.size() >= kSector + 8 && first_sectors.substr(kSector, 8) == "EFI PART") return "GPT";
  if (first_sectors.size() >= kSector && static_cast<unsigned char>(first_sectors[510]) == 0x55 &&
      static_cast<unsigned char>(first_sectors[511]) == 0xAA)
    return "MBR";
  return "RAW";
}

// The order decides, because one path can hold several of these pieces. USB and SATA disks go
// through the SCSI layer, so a path such as ".../usb1/1-2/1-2:1.0/host6/target6:0:0/..." also has
// "/host" and "/target". Testing those last gives "USB" here and leaves "SCSI" for paths without a
// more specific piece.
std::string bus_type_of(std::string_view path) {
  const auto has = [&](std::string_view part) { return path.find(part) != std::string_view::npos; };
  if (has("/nvme/")) return "NVMe";
  if (has("/usb")) return "USB";
  if (has("/ata")) return "SATA";
  if (has("/virtio")) return "Virtual";
  if (has("/host") || has("/target")) return "SCSI";
  return "Unknown";
}

std::optional<SmartReport> read_smartctl_report(std::string_view json) {
  auto parsed = payload::parse_json(json);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const payload::Json& r = *parsed;
  SmartReport report;
  // Each level's type is checked before it is read. A report without a verdict leaves `passed`
  // none, which the collector shows as "Unknown" and not as "Unhealthy".
  if (r.contains("smart_status") && r["smart_status"].is_object() && r["smart_status"].contains("passed") &&
      r["smart_status"]["passed"].is_boolean())
    report.passed = r["smart_status"]["passed"].get<bool>();
  report.temperature_c = integer_at(r, {"temperature", "current"});
  // Wear and media errors are looked up only in the NVMe log, so a report without that log leaves
  // both none while temperature and hours may still be filled.
  report.wear_percent = integer_at(r, {"nvme_smart_health_information_log", "percentage_used"});
  report.power_on_hours = integer_at(r, {"power_on_time", "hours"});
  report.media_errors = integer_at(r, {"nvme_smart_health_information_log", "media_errors"});
  return report;
}

scripts::ScriptOutcome collect_storage_health(const SourceReader& reader) {
  const auto mountinfo = reader.bytes("proc/self/mountinfo", kTableBytes);
  const os::MountTable table = mountinfo ? os::parse_mount_info(*mountinfo) : os::MountTable{};
  // Both stay optional. A disk that was not found equals no name, so is_system or is_boot is then
  // false in every row.
  const auto system_disk = disk_holding(reader, table, "/");
  const auto boot_disk = disk_holding(reader, table, "/boot/efi");

  Json disks = Json::array();
  std::uint64_t number = 0;
  for (const auto& name : physical_disk_names(reader)) {
    const std::string at = "sys/block/" + name + "/";
    // Entries of /sys/block are links; the bus shows only in the resolved device path, which is
    // what bus_type_of searches.
    const auto resolved = os::canonical_path(reader.path("sys/block/" + name).string());
    const std::string model = reader.text(at + "device/model").value_or("");
    std::string vendor = reader.text(at + "device/vendor").value_or("");
    // A virtio disk's "vendor" is the bus's vendor number, not a name.
    if (vendor.starts_with("0x")) vendor.clear();
    const auto rotational = reader.text(at + "queue/rotational");
    const auto firmware = reader.text(at + "device/firmware_rev");
    // The comparison is between optionals, so a missing or unreadable state counts as online.
    const bool offline = reader.text(at + "device/state") == std::optional<std::string>("offline");
    const auto smart = smart_report(reader, name);
    std::string health = "Unknown";
    if (smart && smart->passed) health = *smart->passed ? "Healthy" : "Unhealthy";
    // The member pointer picks one figure of the report. The result is null both when there is no
    // report and when the report lacks that figure.
    const auto figure = [&](std::optional<std::int64_t> SmartReport::*member) {
      return smart ? optional_json((*smart).*member) : Json(nullptr);
    };
    // Sysfs gives the size in 512-byte units whatever the drive's own block size: 1953525168
    // becomes 1000204886016 bytes. A missing rotational attribute gives "Unspecified", "0" gives
    // "SSD" and any other text "HDD". The firmware falls back from firmware_rev to rev, and the
    // row number follows the order of physical_disk_names.
    disks.push_back(Json{
        {"number", number++},
        {"friendly_name", !model.empty() ? model : vendor},
        {"media_type", !rotational ? "Unspecified" : *rotational == "0" ? "SSD" : "HDD"},
        {"bus_type", resolved ? bus_type_of(*resolved) : "Unknown"},
        {"size_bytes", reader.number(at + "size").value_or(0) * 512},
        {"firmware_version", firmware ? *firmware : reader.text(at + "device/rev").value_or("")},
        {"partition_style", partition_style(reader, name)},
        {"health_status", health},
        {"operational_status", offline ? "Offline" : "Online"},
        {"is_system", system_disk == name},
        {"is_boot", boot_disk == name},
        {"is_offline", offline},
        {"reliability",
         Json{{"temperature_c", figure(&SmartReport::temperature_c)},
              {"wear_percent", figure(&SmartReport::wear_percent)},
              {"power_on_hours", figure(&SmartReport::power_on_hours)},
              {"read_errors_total", figure(&SmartReport::media_errors)},
              // smartctl counts no write errors of its own.
              {"write_errors_total", nullptr}}}});
  }

  // When the volumes cannot be listed the array is empty and the disks are still reported.
  auto mounted = local_volumes(reader).value_or(std::vector<Volume>{});
  std::sort(mounted.begin(), mounted.end(),
            [](const Volume& a, const Volume& b) { return a.mount_point < b.mount_point; });
  Json volumes = Json::array();
  for (const auto& v : mounted)
    volumes.push_back(Json{{"drive_letter", v.mount_point},
                           {"file_system", v.type},
                           {"size_bytes", v.size},
                           {"free_bytes", v.free},
                           {"health_status", "Healthy"}});
  return Providers().outcome(Json{{"disks", std::move(disks)}, {"volumes", std::move(volumes)}});
}

}  // namespace native_runtime::system::hardware
