/*
 * Declares the answer records of the image commands, the functions that return them, and the
 * traits that tell the payload layer which key each record member is published under. A command
 * body fills a record, often by moving values out of a native result, and the matching
 * RecordTraits specialization then describes it. Some answers are plain aliases of native types,
 * so their traits attach to the native type itself. Key spelling differs between records: some use
 * snake_case and others camelCase, so the strings must be copied exactly and never derived from
 * the member names.
 */
#pragma once
// Bodies of the commands of the image tools. The command wrappers read the
// arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/bodies/common_answers.h"
#include "app/ipc/body_types.h"
#include "base/result.h"

namespace app::services {
// A forward declaration is enough because this header only passes ToolServices by reference. Code
// that calls its members needs the full class definition.
class ToolServices;
}
#include "native_runtime/image/color_replace.h"
#include "native_runtime/image/image_crop.h"
#include "native_runtime/image/pdf_pages/image_pdf.h"
#include "native_runtime/image/image_stitch.h"
#include "native_runtime/image/pdf_pages/pdf_image_publish.h"
#include "payload/json.h"
#include "payload/record.h"
#include "payload/shared_records.h"

namespace app::ipc::bodies {

// Has the same members as PdfToImageSession but must stay a type of its own: traits are chosen by
// type, and the two publish the id under different keys.
struct ImageStitchPdfSession {
  std::string session_id;
  std::string directory;
};

// Its id is published as sessionId. Making this an alias of ImageStitchPdfSession would give one
// type two trait specializations, which does not compile.
struct PdfToImageSession {
  std::string session_id;
  std::string directory;
};

using ImageCropResult = native_runtime::image::CropImageResult;

// Shared answer of encryption and decryption. bytes is a count, not content.
struct PvaesResult {
  std::string output_path;
  std::uint64_t bytes = 0;
};

using PdfToImageOutput = native_runtime::image::PdfToImageOutput;

// An aggregate that export_pdf_to_images fills by position, so the order of the members matters.
// If output_count and page_count traded places here, an export of 12 pages into 3 files would
// still compile but report 12 outputs and 3 pages.
struct PdfToImagesExport {
  std::string output_dir;
  std::vector<PdfToImageOutput> outputs;
  // Both counts are taken from the exporter's result as they are; neither is worked out from the
  // size of outputs.
  std::uint64_t output_count = 0;
  std::uint64_t page_count = 0;
  std::string format;
  std::string export_mode;
};

using ColorReplaceResult = native_runtime::image::ColorReplaceResult;

// Also filled by position: processed_bytes comes before total_bytes, and the compiler would not
// notice a swap of the two.
struct FileHashResult {
  // A sorted map, so the digests are iterated in key order and not in the order the algorithms
  // were requested, and a key can occur only once.
  std::map<std::string, std::string> digests;
  std::uint64_t processed_bytes = 0;
  std::uint64_t total_bytes = 0;
};

using ImagePdfFrame = native_runtime::image::ImagePdfFrame;

struct ImagePdfInput {
  // A number here, whereas bytes in IconSourceImage is the image data itself.
  std::uint64_t bytes = 0;
  // read_image_pdf_page takes a digest next to the path, so a caller can hand this value back when
  // it asks for a frame.
  std::string digest;
  std::vector<ImagePdfFrame> frames;
  bool first_frame = false;
};

using ImageStitchInput = native_runtime::image::StitchInputPreview;

struct IconSourceImage {
  // Holds the prepared PNG. source_bytes below is a separate number taken from the native result
  // and need not equal the size of this buffer.
  Bytes bytes;
  // Width comes before height in the positional initialization too; both have the same type, so a
  // changed order would go unnoticed.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t source_bytes = 0;
};

using ImageStitchResult = native_runtime::image::StitchResult;

// Cancelling takes no app or services. The id must be the one the export was started with, or the
// default id if the request had none.
base::Status cancel_pdf_to_image(const std::string& job_id);
// For the commands that take an operation_id; PDF exports are cancelled by job id through the
// function above.
base::Status cancel_tool_operation(const std::string& operation_id);
// Blocks until the logged job returns. Both batch commands share the same answer type, so a caller
// can handle their results alike.
base::Result<BatchConversionResult> compress_image_batch(shell::AppHandle& app,
                                                         const std::vector<std::string>& input_paths,
                                                         const std::string& output_dir, const std::string& quality);
base::Result<BatchConversionResult> convert_image_batch(shell::AppHandle& app,
                                                        const std::vector<std::string>& input_paths,
                                                        const std::string& output_dir,
                                                        const std::string& target_format);
// The caller keeps the returned session_id: writing pages and discarding the session both need it.
base::Result<ImageStitchPdfSession> create_image_stitch_pdf_session(::app::services::ToolServices& services);
base::Result<PdfToImageSession> create_pdf_to_image_session(::app::services::ToolServices& services);
// The crop rectangle is a corner plus a size in unsigned numbers, so a negative origin has to be
// dealt with by the caller before the conversion. An absent output_name differs from an empty one.
base::Result<ImageCropResult> crop_image(shell::AppHandle& app, const std::string& input_path, const std::string& output_dir,
                                         const std::optional<std::string>& output_name, std::uint32_t crop_x,
                                         std::uint32_t crop_y, std::uint32_t crop_width, std::uint32_t crop_height,
                                         std::uint16_t rotation, bool flip_horizontal, bool flip_vertical,
                                         const std::string& format, std::uint8_t jpeg_quality,
                                         const std::string& background_rgba);
// The password must not be empty, or the call fails before any work starts. The same holds for
// encrypt_pvaes_file.
base::Result<PvaesResult> decrypt_pvaes_file(shell::AppHandle& app, const std::string& input_path,
                                             const std::string& output_dir, const std::string& password,
                                             const std::string& operation_id);
// Counterpart of finalize_icon_archive_write: both take the same numeric session id, one to give
// the write up and the other to complete it.
base::Status discard_icon_archive_write(::app::services::ToolServices& services, std::uint64_t session_id);
base::Status discard_image_stitch_pdf_session(::app::services::ToolServices& services, const std::string& session_id);
// For sessions that never reach an export, or whose export was refused as busy. An export that did
// run already tries to remove its session.
base::Status discard_pdf_to_image_session(::app::services::ToolServices& services, const std::string& session_id);
base::Result<PvaesResult> encrypt_pvaes_file(shell::AppHandle& app, const std::string& input_path,
                                             const std::string& output_dir, const std::string& password,
                                             const std::string& operation_id);
// Blocks the caller until the export task ends. A result of pdf-to-image:busy means nothing was
// exported and the session is still there; after any attempt that reached the worker the session
// must be treated as used up.
base::Result<PdfToImagesExport> export_pdf_to_images(shell::AppHandle& app,
                                                     const args::PdfToImageExportRequest& request);
// Unlike crop_image and stitch_images, the output name is required here, while the operation id
// may be absent.
base::Result<ColorReplaceResult> export_replaced_image(shell::AppHandle& app, const std::string& input_path,
                                                       const std::string& output_dir, const std::string& output_name,
                                                       const Bytes& source_rgb, const Bytes& target_rgb,
                                                       float threshold, std::uint32_t seed_x, std::uint32_t seed_y,
                                                       bool smart, float softness, bool preserve_luminance,
                                                       const std::string& format, std::uint8_t jpeg_quality,
                                                       const std::optional<std::string>& operation_id);
base::Result<std::string> finalize_icon_archive_write(::app::services::ToolServices& services, std::uint64_t session_id);
// An absent hmac_key reaches the worker as an empty optional. A key that is present is wrapped in
// a secret buffer before the worker gets it.
base::Result<FileHashResult> hash_file(shell::AppHandle& app, const std::string& input_path,
                                       const std::vector<std::string>& algorithms,
                                       const std::optional<std::string>& hmac_key, const std::string& operation_id);
// Only the window labelled main may call this; others get image-pdf:permission. The call may also
// wait, because it shares one permit with read_image_pdf_page.
base::Result<ImagePdfInput> inspect_image_pdf_input(::app::services::ToolServices& services, const CallingWindow& window,
                                                    const std::string& path);
base::Result<std::vector<ImageStitchInput>> inspect_image_stitch_inputs(shell::AppHandle& app,
                                                                        const std::vector<std::string>& input_paths);
// Has the same window rule as the inspection but takes no permit, so it can run while a file is
// being inspected.
base::Status open_image_pdf_result(::app::services::ToolServices& services, const CallingWindow& window,
                                   const std::string& path);
base::Result<IconSourceImage> prepare_icon_source_image(::app::services::ToolServices& services, const std::string& path);
// Each call takes the shared permit anew, so several page requests sent together are served one at
// a time. The index and the size limits go to the native reader unchanged.
base::Result<BinaryAnswer> read_image_pdf_page(::app::services::ToolServices& services, const CallingWindow& window,
                                               const std::string& path, const std::string& digest,
                                               std::uint64_t index, std::uint32_t max_width, std::uint32_t max_height);
// Has no window parameter and so no label check, unlike the image-pdf reads above.
base::Result<BinaryAnswer> read_pdf_to_image_source(::app::services::ToolServices& services, const std::string& path);
base::Result<ImageStitchResult> stitch_images(shell::AppHandle& app, const std::vector<std::string>& input_paths,
                                              const std::string& output_dir,
                                              const std::optional<std::string>& output_name, const std::string& mode,
                                              const std::string& reference, std::uint32_t spacing_px,
                                              std::uint32_t scale_percent, const std::string& format,
                                              std::uint8_t jpeg_quality, const std::string& background_rgba,
                                              const std::optional<std::string>& job_id);
// The page number is given by the caller; this layer neither counts pages nor puts them in order.
base::Result<std::string> write_image_stitch_pdf_page(::app::services::ToolServices& services, const std::string& session_id,
                                                      std::uint32_t page_number, const Bytes& bytes);
// Takes the whole upload as one record. It and the JSON form below reach the same writer and
// return the same record.
base::Result<payload::PdfToImagePageResult> write_pdf_to_image_page(::app::services::ToolServices& services,
                                                                    const PdfPageUpload& upload);
base::Result<payload::PdfToImagePageResult> write_pdf_to_image_page_json(::app::services::ToolServices& services,
                                                                         const std::string& session_id,
                                                                         const std::string& file_name,
                                                                         const Bytes& bytes);

}  // namespace app::ipc::bodies

// The key strings are what readers of the payload depend on, while the member pointers bind them
// to C++. Renaming a member breaks the build here and leaves the payload alone; editing a string
// compiles but changes the payload.
template <>
struct payload::RecordTraits<app::ipc::bodies::ImageStitchPdfSession> {
  static constexpr std::string_view name = "ImageStitchPdfSession";
  static constexpr auto fields =
      std::tuple{payload::field("session_id", &app::ipc::bodies::ImageStitchPdfSession::session_id),
                 payload::field("directory", &app::ipc::bodies::ImageStitchPdfSession::directory)};
};

// Same member name as in the stitch session, but published as sessionId and not session_id.
template <>
struct payload::RecordTraits<app::ipc::bodies::PdfToImageSession> {
  static constexpr std::string_view name = "PdfToImageSession";
  static constexpr auto fields =
      std::tuple{payload::field("sessionId", &app::ipc::bodies::PdfToImageSession::session_id),
                 payload::field("directory", &app::ipc::bodies::PdfToImageSession::directory)};
};

// ImageCropResult is an alias, so this specializes the traits of the native CropImageResult. That
// type can have no second specialization under another name.
template <>
struct payload::RecordTraits<app::ipc::bodies::ImageCropResult> {
  // Publishes the alias name, not the native name CropImageResult.
  static constexpr std::string_view name = "ImageCropResult";
  static constexpr auto fields =
      std::tuple{payload::field("output_path", &app::ipc::bodies::ImageCropResult::output_path),
                 payload::field("width", &app::ipc::bodies::ImageCropResult::width),
                 payload::field("height", &app::ipc::bodies::ImageCropResult::height),
                 payload::field("bytes", &app::ipc::bodies::ImageCropResult::bytes),
                 payload::field("format", &app::ipc::bodies::ImageCropResult::format)};
};

// Uses output_path in snake_case, whereas the PDF export below publishes outputPath.
template <>
struct payload::RecordTraits<app::ipc::bodies::PvaesResult> {
  static constexpr std::string_view name = "PvaesResult";
  static constexpr auto fields = std::tuple{payload::field("output_path", &app::ipc::bodies::PvaesResult::output_path),
                                            payload::field("bytes", &app::ipc::bodies::PvaesResult::bytes)};
};

// Placed before the traits of PdfToImagesExport, whose outputs member holds these records. A
// specialization must be declared before anything that would instantiate the general template for
// the type.
template <>
struct payload::RecordTraits<app::ipc::bodies::PdfToImageOutput> {
  static constexpr std::string_view name = "PdfToImageOutput";
  static constexpr auto fields =
      std::tuple{payload::field("outputPath", &app::ipc::bodies::PdfToImageOutput::output_path),
                 payload::field("width", &app::ipc::bodies::PdfToImageOutput::width),
                 payload::field("height", &app::ipc::bodies::PdfToImageOutput::height),
                 payload::field("pageNumbers", &app::ipc::bodies::PdfToImageOutput::page_numbers)};
};

// All compound names are camelCase here: output_dir becomes outputDir and export_mode becomes
// exportMode.
template <>
struct payload::RecordTraits<app::ipc::bodies::PdfToImagesExport> {
  static constexpr std::string_view name = "PdfToImagesExport";
  static constexpr auto fields =
      std::tuple{payload::field("outputDir", &app::ipc::bodies::PdfToImagesExport::output_dir),
                 payload::field("outputs", &app::ipc::bodies::PdfToImagesExport::outputs),
                 payload::field("outputCount", &app::ipc::bodies::PdfToImagesExport::output_count),
                 payload::field("pageCount", &app::ipc::bodies::PdfToImagesExport::page_count),
                 payload::field("format", &app::ipc::bodies::PdfToImagesExport::format),
                 payload::field("exportMode", &app::ipc::bodies::PdfToImagesExport::export_mode)};
};

// Carries the same five keys as the crop result, plus changed_pixels.
template <>
struct payload::RecordTraits<app::ipc::bodies::ColorReplaceResult> {
  static constexpr std::string_view name = "ColorReplaceResult";
  static constexpr auto fields =
      std::tuple{payload::field("output_path", &app::ipc::bodies::ColorReplaceResult::output_path),
                 payload::field("width", &app::ipc::bodies::ColorReplaceResult::width),
                 payload::field("height", &app::ipc::bodies::ColorReplaceResult::height),
                 payload::field("bytes", &app::ipc::bodies::ColorReplaceResult::bytes),
                 payload::field("format", &app::ipc::bodies::ColorReplaceResult::format),
                 payload::field("changed_pixels", &app::ipc::bodies::ColorReplaceResult::changed_pixels)};
};

// The digests map is published as one field, so its entries sit below the digests key and not
// beside the byte counts.
template <>
struct payload::RecordTraits<app::ipc::bodies::FileHashResult> {
  static constexpr std::string_view name = "FileHashResult";
  static constexpr auto fields =
      std::tuple{payload::field("digests", &app::ipc::bodies::FileHashResult::digests),
                 payload::field("processed_bytes", &app::ipc::bodies::FileHashResult::processed_bytes),
                 payload::field("total_bytes", &app::ipc::bodies::FileHashResult::total_bytes)};
};

// Declared ahead of ImagePdfInput for the same reason as the export outputs: its frames member is
// a vector of this type. The resolution members dpi_x and dpi_y become dpiX and dpiY.
template <>
struct payload::RecordTraits<app::ipc::bodies::ImagePdfFrame> {
  static constexpr std::string_view name = "ImagePdfFrame";
  static constexpr auto fields = std::tuple{payload::field("index", &app::ipc::bodies::ImagePdfFrame::index),
                                            payload::field("width", &app::ipc::bodies::ImagePdfFrame::width),
                                            payload::field("height", &app::ipc::bodies::ImagePdfFrame::height),
                                            payload::field("dpiX", &app::ipc::bodies::ImagePdfFrame::dpi_x),
                                            payload::field("dpiY", &app::ipc::bodies::ImagePdfFrame::dpi_y)};
};

// The bytes key carries a number in this record. Only first_frame changes its spelling, to
// firstFrame.
template <>
struct payload::RecordTraits<app::ipc::bodies::ImagePdfInput> {
  static constexpr std::string_view name = "ImagePdfInput";
  static constexpr auto fields =
      std::tuple{payload::field("bytes", &app::ipc::bodies::ImagePdfInput::bytes),
                 payload::field("digest", &app::ipc::bodies::ImagePdfInput::digest),
                 payload::field("frames", &app::ipc::bodies::ImagePdfInput::frames),
                 payload::field("firstFrame", &app::ipc::bodies::ImagePdfInput::first_frame)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::ImageStitchInput> {
  // The published name again follows the alias; the native type is called StitchInputPreview.
  static constexpr std::string_view name = "ImageStitchInput";
  static constexpr auto fields =
      std::tuple{payload::field("path", &app::ipc::bodies::ImageStitchInput::path),
                 payload::field("name", &app::ipc::bodies::ImageStitchInput::name),
                 payload::field("width", &app::ipc::bodies::ImageStitchInput::width),
                 payload::field("height", &app::ipc::bodies::ImageStitchInput::height),
                 payload::field("thumbnail_data_url", &app::ipc::bodies::ImageStitchInput::thumbnail_data_url),
                 payload::field("preview_data_url", &app::ipc::bodies::ImageStitchInput::preview_data_url)};
};

// Here bytes carries the PNG inside the record, next to its dimensions, whereas
// read_image_pdf_page returns its image as a BinaryAnswer without any.
template <>
struct payload::RecordTraits<app::ipc::bodies::IconSourceImage> {
  static constexpr std::string_view name = "IconSourceImage";
  static constexpr auto fields =
      std::tuple{payload::field("bytes", &app::ipc::bodies::IconSourceImage::bytes),
                 payload::field("width", &app::ipc::bodies::IconSourceImage::width),
                 payload::field("height", &app::ipc::bodies::IconSourceImage::height),
                 payload::field("source_bytes", &app::ipc::bodies::IconSourceImage::source_bytes)};
};

// Specializes the traits of the native StitchResult. Unlike the crop and colour results it
// publishes a count and no bytes key.
template <>
struct payload::RecordTraits<app::ipc::bodies::ImageStitchResult> {
  static constexpr std::string_view name = "ImageStitchResult";
  static constexpr auto fields =
      std::tuple{payload::field("output_path", &app::ipc::bodies::ImageStitchResult::output_path),
                 payload::field("width", &app::ipc::bodies::ImageStitchResult::width),
                 payload::field("height", &app::ipc::bodies::ImageStitchResult::height),
                 payload::field("count", &app::ipc::bodies::ImageStitchResult::count),
                 payload::field("format", &app::ipc::bodies::ImageStitchResult::format)};
};
