/*
 * Reads TIFF input through libtiff from bytes in memory. A TiffDocument keeps one libtiff handle
 * in its State: list_pages walks the directories from first to last and decode_page jumps to one
 * by index. Both move the handle's current directory, so each sets it first and one document
 * cannot serve two threads at once. Resolutions go round libtiff: RawTiff finds the tag's stored
 * bytes in the current directory and tiff_value_as_f64 turns them into a number. Both methods take
 * the stored orientation into account, so sizes and pixels describe the upright page.
 */
#include "native_runtime/image/pdf_pages/image_pdf_tiff.h"

#include <tiffio.h>

#include <cstring>
#include <utility>

#include "image_codec/orientation.h"
#include "image_codec/tiff_memory.h"
#include "native_runtime/image/pdf_pages/image_pdf_dpi.h"
#include "native_runtime/image/pdf_pages/image_pdf_error.h"

namespace native_runtime::image {

namespace {

// A page without a photometric tag is refused, while absent sample and bit counts fall back to
// libtiff's default of 1. A grey page with neither tag therefore passes as 1-bit; palette and
// YCbCr pages end in the default case and are refused.
bool accepted_colour_type(TIFF* tif) {
  std::uint16_t photometric = 0;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  std::uint16_t samples = 1;
  std::uint16_t bits = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (samples == 1) return bits == 1 || bits == 8 || bits == 16;
      if (samples == 2) return bits == 8 || bits == 16;
      return false;
    case PHOTOMETRIC_RGB:
      return (samples == 3 || samples == 4) && (bits == 8 || bits == 16 || bits == 32);
    case PHOTOMETRIC_SEPARATED: {
      std::uint16_t inkset = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
      return inkset == INKSET_CMYK && samples == 4 && (bits == 8 || bits == 16);
    }
    default:
      return false;
  }
}

// An absent tag counts as top-left, meaning no turn.
std::uint16_t page_orientation(TIFF* tif) {
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  if (!TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) return ORIENTATION_TOPLEFT;
  return orientation;
}

// Orientations 5 to 8 turn stored rows into columns; 1 to 4 only mirror or rotate by a half turn
// and keep the axes.
bool swaps_axes(std::uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

// One tag of the directory at `directory`, read from the file's bytes: libtiff
// hands resolutions as single-precision floats whatever their stored type,
// so these two are read here as stored.
struct RawTag {
  std::uint16_t type = 0;
  // Counts values, not bytes: the byte length is this times the type's width.
  std::uint64_t count = 0;
  // A view into the file's bytes, still in the file's byte order.
  std::span<const std::uint8_t> value;
};

// Looks up single tags in classic TIFF and BigTIFF, which differ in the widths of counts, entries
// and inline values. It holds only a view, so the bytes must outlive it and each RawTag it
// returns.
class RawTiff {
 public:
  explicit RawTiff(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    // Must be set before the version is read, because read() takes its byte order from it. In an
    // 'I' file the bytes 2B 00 then give 43, the BigTIFF version.
    little_ = bytes.size() >= 2 && bytes[0] == 'I';
    big_ = bytes.size() >= 4 && read(2, 2) == 43;
  }

  // Joins up to 8 bytes, most significant first, walking backwards through a little-endian field.
  // It does no bounds check: the caller must have shown that `at + width` lies inside the file.
  std::uint64_t read(std::uint64_t at, unsigned width) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const std::uint64_t byte = bytes_[at + (little_ ? width - 1 - i : i)];
      value = value << 8 | byte;
    }
    return value;
  }

  // The first entry with the tag decides. An absent tag, an unknown type and a value that does not
  // fit in the file all give nothing.
  std::optional<RawTag> find(std::uint64_t directory, std::uint16_t tag) const {
    const unsigned count_width = big_ ? 8 : 2;
    const unsigned entry_width = big_ ? 20 : 12;
    const unsigned inline_width = big_ ? 8 : 4;
    const std::uint64_t size = bytes_.size();
    if (directory > size || size - directory < count_width) return std::nullopt;
    const std::uint64_t entries = read(directory, count_width);
    // Dividing the room left avoids a product that a huge BigTIFF count could overflow. In a
    // classic file of 1000 bytes with its directory at 900, 98 bytes remain after the count, so at
    // most 8 entries are accepted.
    if (entries > (size - directory - count_width) / entry_width) return std::nullopt;
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t entry = directory + count_width + i * entry_width;
      if (read(entry, 2) != tag) continue;
      RawTag raw;
      raw.type = static_cast<std::uint16_t>(read(entry + 2, 2));
      raw.count = read(entry + 4, big_ ? 8 : 4);
      const unsigned unit = type_width(raw.type);
      // Bounds the count before the multiplication below, so `length` cannot wrap and is at most
      // the file size.
      if (unit == 0 || raw.count > size / unit) return std::nullopt;
      const std::uint64_t length = raw.count * unit;
      const std::uint64_t field = entry + 4 + (big_ ? 8 : 4);
      std::uint64_t at = field;
      // A value that fits lies in the entry itself; a longer one leaves its offset there. An
      // 8-byte RATIONAL is reached by offset in classic TIFF but is inline in BigTIFF.
      if (length > inline_width) at = read(field, inline_width);
      if (at > size || size - at < length) return std::nullopt;
      raw.value = bytes_.subspan(at, length);
      return raw;
    }
    return std::nullopt;
  }

  bool little() const { return little_; }

 private:
  // Width in bytes of one value of a TIFF type; 0 marks an unknown type, which find() turns into
  // no result.
  static unsigned type_width(std::uint16_t type) {
    switch (type) {
      case 1: case 2: case 6: case 7: return 1;
      case 3: case 8: return 2;
      case 4: case 9: case 11: case 13: return 4;
      case 5: case 10: case 12: case 16: case 17: case 18: return 8;
      default: return 0;
    }
  }

  std::span<const std::uint8_t> bytes_;
  bool little_ = true;
  bool big_ = false;
};

// Reads the directory that is current on `tif`. When the unit is absent, or is neither inch nor
// centimetre, both resolutions stay empty.
void read_resolution(TIFF* tif, const RawTiff& raw, TiffPageInfo& page) {
  std::uint16_t unit = RESUNIT_NONE;
  if (!TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit)) unit = RESUNIT_NONE;
  if (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER) return;
  const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
  const std::uint64_t directory = TIFFCurrentDirOffset(tif);
  const auto value = [&](std::uint16_t tag) -> std::optional<double> {
    auto found = raw.find(directory, tag);
    if (!found) return std::nullopt;
    auto number = tiff_value_as_f64(found->type, found->count, found->value, raw.little());
    // The range is tested after conversion to inches: 20 per centimetre is 50.8 dpi and passes,
    // though 20 itself is below 36. Each axis is judged alone, so one may be empty.
    if (!number || !is_usable_dpi(*number * factor)) return std::nullopt;
    return *number * factor;
  };
  page.dpi_x = value(TIFFTAG_XRESOLUTION);
  page.dpi_y = value(TIFFTAG_YRESOLUTION);
}

}  // namespace

std::optional<double> tiff_value_as_f64(std::uint16_t type, std::uint64_t count, std::span<const std::uint8_t> value,
                                        bool little_endian) {
  if (count != 1) return std::nullopt;
  const auto read = [&](std::size_t at, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = v << 8 | value[at + (little_endian ? width - 1 - i : i)];
    return v;
  };
  // Numerator first, then denominator, 4 bytes each: little-endian 2C 01 00 00 01 00 00 00 is
  // 300/1, or 300.0. The size is tested with the type so that no read leaves `value`.
  if (type == 5 && value.size() == 8) {  // RATIONAL
    const std::uint64_t denominator = read(4, 4);
    if (denominator == 0) return std::nullopt;
    return static_cast<double>(read(0, 4)) / static_cast<double>(denominator);
  }
  if (type == 11 && value.size() == 4) {  // FLOAT
    // read() has already put the bytes in value order, so the bit pattern can be copied straight
    // into a float of the same size.
    const auto bits = static_cast<std::uint32_t>(read(0, 4));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  if (type == 12 && value.size() == 8) {  // DOUBLE
    const std::uint64_t bits = read(0, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  return std::nullopt;
}

struct TiffDocument::State {
  explicit State(std::span<const std::uint8_t> bytes) : file(bytes) {}
  image_codec::TiffMemoryFile file;
};

TiffDocument::TiffDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because the unique_ptr needs State complete to delete it. A moved-from document
// has no state, and its methods must not be called.
TiffDocument::TiffDocument(TiffDocument&&) noexcept = default;
TiffDocument& TiffDocument::operator=(TiffDocument&&) noexcept = default;
TiffDocument::~TiffDocument() = default;

base::Result<TiffDocument> TiffDocument::open(std::span<const std::uint8_t> bytes) {
  auto state = std::make_unique<State>(bytes);
  // libtiff's own messages are not shown; its failures become our codes.
  if (!state->file.open(kTiffIntermediateBytes)) return image_pdf_fail("decode");
  return TiffDocument(std::move(state));
}

base::Result<std::vector<TiffPageInfo>> TiffDocument::list_pages() {
  TIFF* tif = state_->file.tiff();
  // Rewinds, since an earlier decode_page or list_pages may have left another directory current.
  if (!TIFFSetDirectory(tif, 0)) return image_pdf_fail("decode");
  std::vector<TiffPageInfo> pages;
  while (true) {
    // Tested before each page is read, so 100 pages pass and a 101st refuses the whole list.
    if (pages.size() == kMaxImagePdfPages) return image_pdf_fail("pages");
    if (!accepted_colour_type(tif)) return image_pdf_fail("tiff-format");
    TiffPageInfo page;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
      return image_pdf_fail("decode");
    if (!passes_image_pdf_pixel_rule(width, height)) return image_pdf_fail("pixels");
    page.width = width;
    page.height = height;
    read_resolution(tif, RawTiff(state_->file.bytes()), page);
    // Size and resolution must swap together: 3000x2000 stored at 300x150 dpi with orientation 6
    // is listed as 2000x3000 at 150x300.
    if (swaps_axes(page_orientation(tif))) {
      std::swap(page.width, page.height);
      std::swap(page.dpi_x, page.dpi_y);
    }
    pages.push_back(page);
    if (TIFFLastDirectory(tif)) break;
    if (!TIFFReadDirectory(tif)) return image_pdf_fail("decode");
  }
  return pages;
}

base::Result<image_codec::DecodedImage> TiffDocument::decode_page(std::uint64_t index) {
  TIFF* tif = state_->file.tiff();
  // The bound keeps the cast from wrapping where tdir_t is 16 bits wide; there 65536 would become
  // page 0.
  if (index > 0xFFFE || !TIFFSetDirectory(tif, static_cast<tdir_t>(index))) return image_pdf_fail("page");
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    return image_pdf_fail("decode");
  if (!passes_image_pdf_pixel_rule(width, height)) return image_pdf_fail("pixels");
  // The product is taken in 64 bits. A page of 40,000,000 pixels needs 160,000,000 bytes, which is
  // within this limit.
  if (std::uint64_t{width} * height * 4 > kTiffDecodeBytes) return image_pdf_fail("decode");

  char message[1024] = {};
  TIFFRGBAImage reader{};
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&reader, tif, 0, message))
    return image_pdf_fail("decode");
  // Rows as stored; the orientation is applied afterwards, the quarter turns
  // included, which libtiff's reader does not do.
  reader.orientation = ORIENTATION_TOPLEFT;
  reader.req_orientation = ORIENTATION_TOPLEFT;
  const bool alpha = reader.alpha != 0;
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  const int got = TIFFRGBAImageGet(&reader, raster.data(), width, height);
  // Runs before `got` is tested, so that a failed read releases the reader too.
  TIFFRGBAImageEnd(&reader);
  if (!got) return image_pdf_fail("decode");

  image_codec::DecodedImage image = image_codec::make_image(width, height, image_codec::ColorType::Rgba, 8);
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t pixel : raster) {
    std::uint32_t r = TIFFGetR(pixel), g = TIFFGetG(pixel), b = TIFFGetB(pixel);
    const std::uint32_t a = alpha ? TIFFGetA(pixel) : 255;
    // libtiff hands alpha premultiplied; the flattening takes it straight.
    if (a == 0) {
      // Handled apart because the branch below divides by alpha.
      r = g = b = 0;
    } else if (a < 255) {
      // Adding a/2 rounds to nearest: a stored 64 at alpha 128 becomes 16384 / 128 = 128. The cap
      // catches a colour larger than its alpha, such as 200 at 100, which would give 510.
      r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
      g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
      b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
    }
    *out++ = static_cast<std::uint8_t>(r);
    *out++ = static_cast<std::uint8_t>(g);
    *out++ = static_cast<std::uint8_t>(b);
    *out++ = static_cast<std::uint8_t>(a);
  }
  return image_codec::apply_orientation(std::move(image),
                                        image_codec::orientation_from_exif(page_orientation(tif)));
}

}  // namespace native_runtime::image
