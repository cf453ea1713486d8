#pragma once
// Reading the image files the user chose, the same way in every image tool:
// decoding with the format taken from the content and the orientation
// applied, and the checks of one input and of a list of inputs, which refuse
// with plain sentences naming the file. The checks look at the path itself
// (a final link is not followed) and hand on its canonical form.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "image_codec/header.h"
#include "image_codec/image.h"
#include "image_codec/limits.h"
#include "native_runtime/image/outputs/path_names.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::uint64_t kMaxInputFileBytes = 104'857'600;  // 100 MB
inline constexpr std::uint64_t kMaxInputPixels = 160'000'000;
inline constexpr std::size_t kMaxBatchFiles = 100;
// What one decode of an input may allocate.
inline constexpr std::uint64_t kInputDecodeBytes = image_codec::kDefaultDecodeBytes;

inline constexpr std::string_view kSelectAtLeastOne = "Select at least one image file";
inline constexpr std::string_view kTooManyFiles = "A batch can contain at most 100 image files";
inline constexpr std::string_view kStitchInvalidInput = "image-stitch:invalid-input";

// The extensions accepted as input, lower case and without the dot.
bool is_accepted_input_extension(std::string_view extension);

struct InputImage {
  std::filesystem::path path;  // canonical
  std::string extension;       // one of the accepted ones
  std::uint64_t pixels = 0;    // width x height as the header states them
};

// An input that passed the checks, with the whole file as they read it.
struct ReadInputImage {
  InputImage input;
  std::string bytes;
};

// The whole picture, upright. The format comes from the first bytes, else
// from the extension; errors are the system's or the codec's own text.
base::Result<image_codec::DecodedImage> open_image_file(os::Env& env, const std::filesystem::path& path);
// The same; every error is "image-stitch:invalid-input".
base::Result<image_codec::DecodedImage> open_stitch_image(os::Env& env, const std::filesystem::path& path);
// Width and height as the picture shows upright, without decoding pixels;
// every error is "image-stitch:invalid-input".
base::Result<image_codec::ImageHeader> read_oriented_image_size(os::Env& env, const std::filesystem::path& path);

// The checks of one input, in order: the path text, the extension, the path
// itself (a regular file, not a link; at most 100 MB), its canonical form,
// the size its header states (at most 160 megapixels) and, for GIF and WebP,
// that it holds exactly one frame.
base::Result<InputImage> inspect_input_image(os::Env& env, std::string_view path);

// inspect_input_image with the names split beforehand, reading the file
// once and in full: the bytes are kept for decoding.
base::Result<ReadInputImage> read_input_image(os::Env& env, std::string_view path, const InputNames& names);

// open_image_file over bytes already read; `extension` is the format's hint.
base::Result<image_codec::DecodedImage> open_image_bytes(std::span<const std::uint8_t> bytes,
                                                         std::string_view extension);

// The picture of bytes already read, upright and flattened onto white, as
// JPEG at `quality`: the bytes of open_image_bytes followed by
// flatten_onto_background and the JPEG encoder. JPEG content goes from the
// decoder to the encoder without a whole RGB copy; any error is the codec's.
base::Result<std::vector<std::uint8_t>> encode_input_as_jpeg(std::span<const std::uint8_t> bytes,
                                                             std::string_view extension, int quality);

// 1 to 100 paths, each passing inspect_input_image, no file twice (also not
// under two path texts). The first failure's message.
base::Status validate_input_images(os::Env& env, const std::vector<std::string>& paths);

// Whether a GIF holds a second frame; at most two frames are decoded.
base::Result<bool> gif_is_animated(os::Env& env, const std::filesystem::path& path);
// Whether a WebP is an animation, from its header.
base::Result<bool> webp_is_animated(os::Env& env, const std::filesystem::path& path);

// The same two checks over bytes already read: the whole GIF, the WebP's head.
base::Result<bool> gif_bytes_animated(std::span<const std::uint8_t> bytes);
base::Result<bool> webp_bytes_animated(std::span<const std::uint8_t> head);

}  // namespace native_runtime::image
