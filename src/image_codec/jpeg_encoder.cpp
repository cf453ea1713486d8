/*
 * Encodes 8-bit RGB rows as JPEG through libjpeg, pulling them from a callback in strips so that
 * the caller need not hold the whole picture. encode_jpeg converts a decoded picture where needed
 * and feeds it to encode_jpeg_rows. The working state sits in one WriteState that outlives
 * write_all, because libjpeg errors come back by longjmp. Coefficient arrays go through replaced
 * memory-manager hooks, which find that state through client_data, and the output collects in a
 * vector through the destination callbacks.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "image_codec/jpeg.h"
#include "image_codec/jpeg_errors.h"
#include "image_codec/large_buffer.h"

#include <jerror.h>

namespace image_codec {

namespace {

constexpr std::uint32_t kStripRows = 16;
constexpr std::size_t kOutputChunk = 64 * 1024;

// Encoded bytes gathered in one vector, a chunk at a time.
struct VectorDestination {
  // Must stay the first member: the callbacks cast cinfo->dest, which points at base, back to the
  // whole struct.
  jpeg_destination_mgr base{};
  std::vector<std::uint8_t>* out = nullptr;
  std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(kOutputChunk);
};

void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->base.next_output_byte = dest->chunk.data();
  dest->base.free_in_buffer = dest->chunk.size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // The whole chunk is taken whatever free_in_buffer says, since libjpeg calls this only when the
  // buffer is full and need not have updated the counters.
  dest->out->insert(dest->out->end(), dest->chunk.begin(), dest->chunk.end());
  dest->base.next_output_byte = dest->chunk.data();
  dest->base.free_in_buffer = dest->chunk.size();
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // Only the filled part of the last chunk counts: with 65,000 of 65,536 bytes free, 536 are
  // appended.
  const std::size_t used = dest->chunk.size() - dest->base.free_in_buffer;
  dest->out->insert(dest->out->end(), dest->chunk.begin(), dest->chunk.begin() + static_cast<std::ptrdiff_t>(used));
}

// One whole-image coefficient array of optimised coding, kept in one block
// of large-buffer memory instead of libjpeg's own allocations.
struct BlockArray {
  JDIMENSION blocks_per_row = 0;
  JDIMENSION rows = 0;
  detail::LargeBuffer memory;
  std::vector<JBLOCKROW> row_pointers;
};

struct WriteState {
  jpeg_detail::ErrorManager errors;
  jpeg_compress_struct cinfo{};
  bool created = false;
  VectorDestination dest;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> strip;
  bool source_failed = false;
  // Held by pointer because libjpeg keeps each address as its handle, so growth of the vector must
  // not move the arrays.
  std::vector<std::unique_ptr<BlockArray>> arrays;
  void (*realize_sample_arrays)(j_common_ptr) = nullptr;

  ~WriteState() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

WriteState& state_of(j_common_ptr cinfo) { return *static_cast<WriteState*>(cinfo->client_data); }

// Only records the size; the memory comes later, in realize_arrays. The handle is opaque to
// libjpeg, which just passes it back to access_blocks, so it can point at a BlockArray. The
// pre-zero flag can be ignored because LargeBuffer memory starts as zeros.
jvirt_barray_ptr request_blocks(j_common_ptr cinfo, int pool_id, boolean, JDIMENSION blocks_per_row,
                                JDIMENSION rows, JDIMENSION) {
  if (pool_id != JPOOL_IMAGE) ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool_id);
  auto& arrays = state_of(cinfo).arrays;
  arrays.push_back(std::make_unique<BlockArray>());
  arrays.back()->blocks_per_row = blocks_per_row;
  arrays.back()->rows = rows;
  return reinterpret_cast<jvirt_barray_ptr>(arrays.back().get());
}

void realize_arrays(j_common_ptr cinfo) {
  WriteState& state = state_of(cinfo);
  // The saved libjpeg routine still has to run for the sample arrays, whose hooks are not
  // replaced.
  state.realize_sample_arrays(cinfo);
  bool short_of_memory = false;
  for (auto& array : state.arrays) {
    // Arrays realized by an earlier call keep their memory and contents.
    if (!array->memory.empty()) continue;
    const std::size_t row_bytes = std::size_t(array->blocks_per_row) * sizeof(JBLOCK);
    // With 240 blocks of 128 bytes a row takes 30,720 bytes, and 135 rows take 4,147,200.
    array->memory = detail::LargeBuffer(row_bytes * array->rows);
    if (array->memory.empty()) {
      short_of_memory = true;
      break;
    }
    array->row_pointers.resize(array->rows);
    for (JDIMENSION y = 0; y < array->rows; ++y) {
      array->row_pointers[y] = reinterpret_cast<JBLOCKROW>(array->memory.data() + y * row_bytes);
    }
  }
  if (short_of_memory) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
}

JBLOCKARRAY access_blocks(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION start_row, JDIMENSION count,
                          boolean) {
  auto* array = reinterpret_cast<BlockArray*>(handle);
  // Refuses arrays not yet realized and rows past the end: of 135 rows, start 134 with count 2
  // fails.
  if (array->memory.empty() || start_row + count > array->rows) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  return array->row_pointers.data() + start_row;
}

// Optimised coding holds every coefficient of the picture at once.
void keep_blocks_in_large_buffers(WriteState& state) {
  state.cinfo.client_data = &state;
  state.realize_sample_arrays = state.cinfo.mem->realize_virt_arrays;
  state.cinfo.mem->request_virt_barray = request_blocks;
  state.cinfo.mem->realize_virt_arrays = realize_arrays;
  state.cinfo.mem->access_virt_barray = access_blocks;
}

bool write_all(WriteState& state, std::uint32_t width, std::uint32_t height, int quality, const RgbRowSource& rows) {
  // Set before creation, which can itself raise an error.
  state.cinfo.err = jpeg_detail::install(state.errors);
  if (setjmp(state.errors.jump)) return false;
  jpeg_create_compress(&state.cinfo);
  state.created = true;
  // Needs the memory manager that jpeg_create_compress sets up, and must precede
  // jpeg_start_compress, which requests the arrays.
  keep_blocks_in_large_buffers(state);
  state.dest.out = &state.bytes;
  state.dest.base.init_destination = init_destination;
  state.dest.base.empty_output_buffer = empty_output_buffer;
  state.dest.base.term_destination = term_destination;
  state.cinfo.dest = &state.dest.base;
  state.cinfo.image_width = width;
  state.cinfo.image_height = height;
  state.cinfo.input_components = 3;
  state.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&state.cinfo);
  // Comes after the defaults, which would otherwise reset the quantisation tables to their own
  // quality.
  jpeg_set_quality(&state.cinfo, quality, TRUE);
  // Huffman tables are fitted to the picture, so coefficients are kept and the coded data is
  // written only in jpeg_finish_compress.
  state.cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&state.cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  state.strip.resize(stride * kStripRows);
  JSAMPROW pointers[kStripRows];
  for (std::uint32_t k = 0; k < kStripRows; ++k) pointers[k] = state.strip.data() + k * stride;
  while (state.cinfo.next_scanline < state.cinfo.image_height) {
    const std::uint32_t first = state.cinfo.next_scanline;
    const std::uint32_t count = std::min(kStripRows, height - first);
    if (!rows(first, count, state.strip.data(), stride)) {
      // Tells the caller that the row source failed and not libjpeg; errors.message is empty in
      // this case.
      state.source_failed = true;
      jpeg_abort_compress(&state.cinfo);
      return false;
    }
    for (std::uint32_t done = 0; done < count;) {
      // libjpeg may take fewer rows than offered, so the rest is offered again.
      done += jpeg_write_scanlines(&state.cinfo, pointers + done, count - done);
    }
  }
  jpeg_finish_compress(&state.cinfo);
  return true;
}

bool valid_size(std::uint32_t width, std::uint32_t height) {
  return width != 0 && height != 0 && width <= JPEG_MAX_DIMENSION && height <= JPEG_MAX_DIMENSION;
}

}  // namespace

JpegRowsResult encode_jpeg_rows(std::uint32_t width, std::uint32_t height, int quality, const RgbRowSource& rows,
                                std::size_t size_hint) {
  if (quality < 1 || quality > 100) return {false, base::fail("JPEG encoding failed: quality must be 1 to 100")};
  if (!valid_size(width, height)) return {false, base::fail("JPEG encoding failed: invalid picture")};
  WriteState state;
  state.bytes.reserve(size_hint);
  if (!write_all(state, width, height, quality, rows)) {
    return {state.source_failed, base::fail("JPEG encoding failed: " + state.errors.message)};
  }
  return {false, std::move(state.bytes)};
}

base::Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedImage& image, int quality) {
  if (quality < 1 || quality > 100) return base::fail("JPEG encoding failed: quality must be 1 to 100");
  // The exact size check keeps the row copies below inside the pixel buffer.
  if (!valid_size(image.width, image.height) || image.pixels.size() != image.row_bytes() * image.height) {
    return base::fail("JPEG encoding failed: invalid picture");
  }
  const bool ready = image.color_type == ColorType::Rgb && image.depth == 8;
  DecodedImage converted;
  if (!ready) converted = to_rgb8(image);
  const DecodedImage& rgb = ready ? image : converted;
  const std::size_t row_bytes = rgb.row_bytes();
  // The picture is already in memory and this source cannot fail, so source_failed is dropped and
  // only the bytes or the error are returned.
  return encode_jpeg_rows(rgb.width, rgb.height, quality,
                          [&rgb, row_bytes](std::uint32_t first, std::uint32_t count, std::uint8_t* out,
                                            std::size_t stride) {
                            for (std::uint32_t k = 0; k < count; ++k) {
                              std::memcpy(out + k * stride, rgb.pixels.data() + (first + k) * row_bytes, row_bytes);
                            }
                            return true;
                          })
      .bytes;
}

}  // namespace image_codec
