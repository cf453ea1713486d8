/*
 * Cuts an image out with a mask and saves it as a new PNG, never over an existing file. The entry
 * point checks the arguments and hands the rest to one blocking job, waiting for its end. That job
 * decodes both pictures, multiplies the mask into the image's alpha, encodes the PNG in memory and
 * only then looks for a free name. Failures come back as texts, most with a "matting:" code in
 * front.
 */
#include "onnx_segmenter/export.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/runtime.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "image_codec/decode.h"
#include "image_codec/png.h"
#include "image_codec/resize_triangle.h"
#include "os/files.h"
#include "os/outputs.h"

namespace onnx_segmenter {

namespace {

namespace fs = std::filesystem;
using image_codec::DecodedImage;

std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }

// Number 0 is the plain name: "cat" gives "cat.png", then "cat_1.png", "cat_2.png" and so on.
std::string candidate_name(const std::string& stem, unsigned n) {
  return n == 0 ? stem + ".png" : stem + "_" + std::to_string(n) + ".png";
}

// Stages the cut-out beside the first free name and publishes it there
// without replacing anything; a name taken meanwhile moves it to the next.
// A write's failure with what kept the folder from taking the file.
std::string write_failure(std::string_view code, const os::OsError& error, const fs::path& output_dir,
                          std::uint64_t needed) {
  return std::string(code) + error.text() + os::output_fault_detail(error.code, output_dir, needed);
}

base::Result<std::string> publish_cutout(const std::shared_ptr<os::Folder>& folder, const fs::path& output_dir,
                                         const std::string& stem, const std::vector<std::uint8_t>& png) {
  // Part of the temporary name, as in "cat.png.4321.part", so two processes exporting the same
  // name do not write into one file.
  const std::string pid = std::to_string(::getpid());
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  // What a killed export left under its temporary name goes first.
  os::remove_stale_pid_parts_once(*folder, ".png");
  for (unsigned n = 0; n <= kLastCutoutNumber; ++n) {
    const std::string name = candidate_name(stem, n);
    // Only a name that is not there is free: one that cannot be examined may
    // still be someone's file.
    if (auto there = folder->file_info(name, os::Follow::No); there || there.error().code != ENOENT) continue;
    // The look above only saves work. Another program may take the name before publish, which then
    // answers EEXIST, and the loop goes on with the next number.
    os::StagedFile staged(folder, name + "." + pid + ".part");
    auto file = staged.create(0644);
    if (!file) {
      if (file.error().code == EEXIST) continue;  // another export of ours is writing this name
      return base::fail(write_failure("matting:output-write-failed:", file.error(), output_dir, png.size()));
    }
    auto written = os::write_all(**file, bytes);
    // Closed even after a failed write, and its result counts, since a file system may report lost
    // data only at this point. When both fail, the write's error is the one reported.
    auto closed = (*file)->close();
    if (!written || !closed) {
      staged.discard();
      return base::fail(write_failure("matting:output-write-failed:", !written ? written.error() : closed.error(),
                                      output_dir, png.size()));
    }
    // The staged file is dropped before moving on, because its name belongs to this number; the
    // next round writes the bytes again.
    if (auto published = staged.publish(name); !published) {
      staged.discard();
      if (published.error().code == EEXIST) continue;
      return base::fail(write_failure("matting:output-publish-failed:", published.error(), output_dir, png.size()));
    }
    return name;
  }
  return fail_with("matting:output-collision");
}

base::Result<ExportedImage> export_blocking(MattingTools& tools, const fs::path& input, const fs::path& output_dir,
                                            const std::string& stem, std::span<const std::uint8_t> mask_bytes) {
  auto source = tools.open_image(input);
  if (!source) return base::fail("matting:image-open-failed:" + source.error());
  // The product is taken in 64 bits: 70000 x 70000 is 4,900,000,000, which would wrap to
  // 605,032,704 in 32 bits and might pass. An image with no pixels gets the same code.
  if (source->width == 0 || source->height == 0 ||
      std::uint64_t(source->width) * source->height > kMaxExportPixels) {
    return fail_with("matting:image-too-large");
  }
  auto mask = image_codec::open_image(mask_bytes, std::nullopt);
  if (!mask) return base::fail("matting:mask-decode-failed:" + mask.error());
  const DecodedImage masked = apply_mask_alpha(*source, *mask);
  const std::uint32_t width = source->width, height = source->height;
  // Only the masked copy is needed from here on.
  std::vector<std::uint8_t>().swap(source->pixels);
  // Swapping with an empty vector gives the memory back before the encoding; clear() would keep
  // the capacity.
  std::vector<std::uint8_t>().swap(mask->pixels);

  os::Env& env = tools.env;
  // Made only after both pictures have been decoded, so an unusable image or mask leaves no new
  // folder behind.
  if (auto made = env.create_directories(output_dir); !made) {
    return base::fail("matting:output-dir-failed:" + made.error().text());
  }
  auto png = image_codec::encode_png(masked, image_codec::PngCompression::Fast);
  if (!png) return base::fail("matting:png-encode-failed:" + png.error());
  // The output folder itself may be a symbolic link. Names are then looked up and written through
  // this one handle.
  auto opened = env.open_folder(output_dir, {.follow = os::Follow::Yes});
  if (!opened) return base::fail("matting:output-dir-failed:" + opened.error().text());
  std::shared_ptr<os::Folder> folder(std::move(*opened));
  auto name = publish_cutout(folder, output_dir, stem, *png);
  if (!name) return base::fail(name.error());
  return ExportedImage{os::answer_path(env, *folder, output_dir.native(), *name), width, height};
}

}  // namespace

// Uses only the mask's alpha channel; its colours play no part. The mask may differ in size from
// the source, and the source's own transparency is kept as an upper limit.
DecodedImage apply_mask_alpha(const DecodedImage& source, const DecodedImage& mask) {
  const DecodedImage mask_rgba = image_codec::to_rgba8(mask);
  DecodedImage alpha;
  alpha.width = mask_rgba.width;
  alpha.height = mask_rgba.height;
  alpha.color_type = image_codec::ColorType::Grey;
  alpha.depth = 8;
  alpha.pixels.resize(std::size_t(alpha.width) * alpha.height);
  // Four bytes a pixel with alpha last, so pixel 2 has its alpha at byte 11.
  for (std::size_t i = 0; i < alpha.pixels.size(); ++i) alpha.pixels[i] = mask_rgba.pixels[i * 4 + 3];
  // Brings the mask to the source's size, which the loop below relies on to pair the pixels by
  // index.
  const DecodedImage stretched = image_codec::resize_triangle(alpha, source.width, source.height);
  DecodedImage out = image_codec::to_rgba8(source);
  for (std::size_t i = 0; i < stretched.pixels.size(); ++i) {
    std::uint8_t& a = out.pixels[i * 4 + 3];
    // Adding 127 rounds to the nearest value: 128 and 129 give 16639 / 255 = 65, where plain
    // division gives 64. Two full values stay 255, and a zero on either side gives 0.
    a = static_cast<std::uint8_t>((unsigned(stretched.pixels[i]) * a + 127) / 255);
  }
  return out;
}

// Only the last extension goes: "photo.final.jpg" gives "photo.final". The blank test looks at a
// trimmed view, but the stem is returned with its spaces.
std::string cutout_stem(std::string_view file_name) {
  const std::string stem = base::utf8_lossy(fs::path(std::string(file_name)).filename().stem().native());
  if (base::trim_unicode(stem).empty()) return "cutout";
  return stem;
}

base::Result<ExportedImage> export_segmented_image(MattingTools& tools, std::string_view input_path,
                                                   std::string_view output_dir, std::string_view file_name,
                                                   std::span<const std::uint8_t> mask_bytes) {
  if (mask_bytes.empty() || mask_bytes.size() > kMaxMaskBytes) return fail_with("matting:mask-size-invalid");
  // The length is given because the set begins with a zero byte, at which a plain literal would
  // end. Refusing separators keeps the name from leading out of the output folder.
  if (file_name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) {
    return fail_with("matting:file-name-invalid");
  }
  if (output_dir.find('\0') != std::string_view::npos) return fail_with("Invalid path");
  const std::string stem = cutout_stem(file_name);
  const fs::path input{std::string(input_path)}, folder{std::string(output_dir)};
  // The job borrows these locals and the caller's mask bytes, which is sound only because join
  // waits here until it has finished.
  auto job = tools.runtime
                 .spawn_blocking([&tools, &input, &folder, &stem, mask_bytes] {
                   return export_blocking(tools, input, folder, stem, mask_bytes);
                 })
                 .join();
  // This covers a job that did not run to its end; the export's own failure is inside the result
  // returned below.
  if (!job) return base::fail("matting:export-spawn-failed:" + job.error().text());
  return std::move(*job);
}

}  // namespace onnx_segmenter
