/*
 * Turns raw NTFS name units and file references into values that path building can use, and
 * gathers file items until a reply is due. Names have to be tested before they are converted,
 * because the conversion does not look for separators.
 */
#include "native_runtime/file_search/accelerator/volume_records.h"

#include <utility>
#include <vector>

#include "ntfs/ntfs.h"
#include "os/path_codec.h"

namespace native_runtime::file_search::accelerator {

namespace {

constexpr std::uint32_t kCloudTag = 0x9000001A;
constexpr std::uint32_t kCloudTagFlags = 0xF000;

}  // namespace

bool is_entry_name(std::u16string_view name) {
  if (name.empty() || name.size() > 255 || name == u"." || name == u"..") return false;
  for (char16_t unit : name)
    if (unit == 0 || unit == u'/' || unit == u'\\' || unit == u':') return false;
  return true;
}

// Splits each unit low byte first, so U+0041 becomes 41 00; a name that fails to decode comes back
// empty.
std::string name_component(std::u16string_view name) {
  std::string bytes;
  bytes.reserve(name.size() * 2);
  for (char16_t unit : name) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  auto text = os::decode_path_bytes(bytes);
  return text ? std::move(*text) : std::string();
}

std::uint32_t record_of(std::uint64_t reference) {
  // The low 48 bits hold the record number, the upper 16 the sequence: 0x0005000000000005 gives 5.
  const std::uint64_t number = reference & 0xFFFFFFFFFFFFull;
  return number > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(number);
}

bool is_cloud_placeholder_dir(const std::string& source, std::uint64_t reference) {
  struct Seen {
    bool directory = false;
    std::uint32_t tag = 0;
  } seen;
  const int result = ntfs_read_file_record(source.c_str(), reference, &seen, [](void* context, const ntfs_file_record* r) {
    auto* out = static_cast<Seen*>(context);
    out->directory = r->in_use && r->directory;
    out->tag = r->reparse_tag;
  });
  // Clearing bits 12 to 15 turns 0x9000301A into 0x9000001A; a failed read answers false.
  return result == 0 && seen.directory && (seen.tag & ~kCloudTagFlags) == kCloudTag;
}

std::size_t path_units(std::string_view path) { return os::encode_path_bytes(path).size() / 2; }

bool FilesBatch::add(Metadata item, std::size_t path_units) {
  // The estimate adds up over the batch: three paths of 32767 units reach 294903 and make it due
  // long before 128 items.
  estimate_ += 3 * path_units;
  items_.push_back(std::move(item));
  return items_.size() >= kItems || estimate_ > kEstimate;
}

response::Files FilesBatch::take() {
  estimate_ = 0;
  return response::Files{std::exchange(items_, {})};
}

}  // namespace native_runtime::file_search::accelerator
