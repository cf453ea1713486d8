/*
 * Reads WebP headers, decodes pictures to 8-bit pixels and encodes them losslessly. The reading
 * functions start from read_features; decode_webp then sends animations through libwebp's demuxer
 * and animation decoder, and writes still pictures straight into the image's buffer. Sizes are
 * checked against the limits before pixel memory is allocated. The encoder gathers its output in a
 * libwebp memory writer and copies it out before the writer is cleared.
 */
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>
#include <utility>

#include "image_codec/webp.h"

namespace image_codec {

namespace {

// The animation decoder keeps a canvas and the previous one besides ours.
constexpr unsigned kAnimationBuffers = 3;

// Looks at the header only, so success does not mean the pixels can be decoded. Truncated and
// malformed input give the same message.
base::Result<WebPBitstreamFeatures> read_features(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return base::fail("WebP decoding failed: invalid header");
  return features;
}

base::Result<DecodedImage> decode_first_frame(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  WebPAnimDecoderOptions options;
  // Fills in the defaults, so it must come before the fields are set.
  if (!WebPAnimDecoderOptionsInit(&options)) return base::fail("WebP decoding failed: library version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // Borrows the caller's bytes, which the demuxer and the decoder both read through it.
  const WebPData data{bytes.data(), bytes.size()};
  // The canvas size comes from the container, which may differ from the
  // first frame's: check it before the decoder allocates anything.
  std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
  if (!demux) return base::fail("WebP decoding failed: invalid animation");
  const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  // Only the canvas size was wanted; the animation decoder parses the container by itself.
  demux.reset();
  // Three RGBA buffers for a 1000 by 1000 canvas come to 12,000,000 bytes.
  if (auto room = check_allocation(width, height, 4, limits, kAnimationBuffers); !room) return base::fail(room.error());
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                       WebPAnimDecoderDelete);
  if (!decoder) return base::fail("WebP decoding failed: invalid animation");
  WebPAnimInfo info{};
  // The decoder must agree with the size that passed the check, because the copy below takes its
  // length from that size.
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != width || info.canvas_height != height) {
    return base::fail("WebP decoding failed: invalid animation");
  }
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
    return base::fail("WebP decoding failed: cannot decode the first frame");
  }
  DecodedImage image = make_image(width, height, ColorType::Rgba, 8);
  // The canvas belongs to the decoder and goes away with it, so the pixels are copied out. It has
  // the full canvas size even when the first frame covers only a part.
  std::memcpy(image.pixels.data(), canvas, image.pixels.size());
  return image;
}

}  // namespace

base::Result<ImageHeader> read_webp_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  auto features = read_features(bytes);
  if (!features) return base::fail(features.error());
  const ImageHeader header{static_cast<std::uint32_t>(features->width), static_cast<std::uint32_t>(features->height)};
  if (auto dims = check_dimensions(header.width, header.height, limits); !dims) return base::fail(dims.error());
  return header;
}

base::Result<bool> webp_is_animated(std::span<const std::uint8_t> bytes) {
  auto features = read_features(bytes);
  if (!features) return base::fail(features.error());
  return features->has_animation != 0;
}

base::Result<DecodedImage> decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  auto features = read_features(bytes);
  if (!features) return base::fail(features.error());
  if (features->has_animation) return decode_first_frame(bytes, limits);
  const auto width = static_cast<std::uint32_t>(features->width);
  const auto height = static_cast<std::uint32_t>(features->height);
  const ColorType type = features->has_alpha ? ColorType::Rgba : ColorType::Rgb;
  if (auto room = check_allocation(width, height, channel_count(type), limits); !room) return base::fail(room.error());
  DecodedImage image = make_image(width, height, type, 8);
  // libwebp steps by this many bytes per row and fails if the buffer is too small for it.
  const auto stride = static_cast<int>(image.row_bytes());
  const std::uint8_t* done =
      type == ColorType::Rgba
          ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride)
          : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride);
  if (done == nullptr) return base::fail("WebP decoding failed: invalid image data");
  return image;
}

base::Result<std::vector<std::uint8_t>> encode_webp_lossless(const DecodedImage& image) {
  // libwebp takes sides of 1 to 16383. A pixel buffer that disagrees with the stated size is
  // refused before anything reads from it.
  if (image.width == 0 || image.height == 0 || image.width > WEBP_MAX_DIMENSION ||
      image.height > WEBP_MAX_DIMENSION || image.pixels.size() != image.row_bytes() * image.height) {
    return base::fail("WebP encoding failed: invalid picture");
  }
  const DecodedImage rgba = to_rgba8(image);
  WebPConfig config;
  if (!WebPConfigInit(&config)) return base::fail("WebP encoding failed: library version mismatch");
  config.lossless = 1;
  // Without this the encoder may change the colour of fully transparent pixels to compress better.
  config.exact = 1;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return base::fail("WebP encoding failed: library version mismatch");
  // Makes the import fill the ARGB plane; a conversion to YUV would lose colour before the
  // lossless encoder runs.
  picture.use_argb = 1;
  picture.width = static_cast<int>(rgba.width);
  picture.height = static_cast<int>(rgba.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  // Failures are noted here instead of returned, so that the picture and the writer are both
  // released on every path from here on.
  std::string error;
  if (!WebPPictureImportRGBA(&picture, rgba.pixels.data(), static_cast<int>(rgba.row_bytes()))) {
    error = "cannot take the pixels";
  } else if (!WebPEncode(&config, &picture)) {
    error = "error " + std::to_string(static_cast<int>(picture.error_code));
  }
  WebPPictureFree(&picture);
  std::vector<std::uint8_t> out;
  // Must come before the clear below, which frees writer.mem.
  if (error.empty()) out.assign(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!error.empty()) return base::fail("WebP encoding failed: " + error);
  return out;
}

}  // namespace image_codec
