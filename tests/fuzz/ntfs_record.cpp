// Fuzz target: file records (fixups and attributes), the MFT bitmap's parts,
// run lists and change-journal buffers, all of them bytes from the volume.
// The first byte picks the parser; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ntfs/mft_bitmap.h"
#include "ntfs/record.h"
#include "ntfs/usn_record.h"

using namespace native::ntfs;

namespace {

volatile uint32_t sink;

void touch(const uint8_t* bytes, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  sink = sum;
}

void fuzz_record(const uint8_t* data, size_t size, bool large) {
  const size_t record_size = large ? 4096 : 1024;
  std::vector<uint8_t> record(record_size, 0);
  std::memcpy(record.data(), data, std::min(size, record_size));
  MftEntryInfo info;
  if (read_record_bytes(record.data(), record.size(), info))
    for (const FileName& name : info.names) touch(name.name, 2 * size_t{name.length});

  // The same bytes as record 0, and as the record holding each bitmap part.
  BitmapAccess access{[&](uint64_t) -> std::optional<std::vector<uint8_t>> { return record; },
                      [](const std::vector<Extent>& runs, uint64_t size) -> std::optional<std::vector<uint8_t>> {
                        if (size > 65536 || runs.size() > 64) return std::nullopt;
                        return std::vector<uint8_t>(size, 0);
                      }};
  MftBitmap bitmap = read_mft_bitmap(record, record_size, 4096, access);
  compute_skip_ranges(bitmap.bytes, 64 << 20, 4096, record_size);
}

void fuzz_runs(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const uint64_t cluster = uint64_t{512} << (data[0] % 13);
  std::span<const uint8_t> pairs(data + 1, size - 1);
  if (auto extents = decode_runs(pairs, cluster)) {
    const auto plan = build_read_plan(*extents, {}, 1 << 24, cluster, 4 << 20);
    sink = static_cast<uint32_t>(plan.size());
  }
  if (auto runs = decode_runs_with_holes(pairs)) sink = static_cast<uint32_t>(runs->size());
}

void fuzz_journal(const uint8_t* data, size_t size) {
  std::vector<UsnRecord> records;
  if (parse_usn_records({data, size}, records) >= 0)
    for (const UsnRecord& r : records) touch(r.name, 2 * size_t{r.name_length});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 4) {
    case 0: fuzz_record(data + 1, size - 1, false); break;
    case 1: fuzz_record(data + 1, size - 1, true); break;
    case 2: fuzz_runs(data + 1, size - 1); break;
    default: fuzz_journal(data + 1, size - 1); break;
  }
  return 0;
}
