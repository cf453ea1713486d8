// Bodies of the image tools: cancel_pdf_to_image, cancel_tool_operation, compress_image_batch, convert_image_batch,
// create_image_stitch_pdf_session, create_pdf_to_image_session, crop_image, decrypt_pvaes_file,
// discard_icon_archive_write, discard_image_stitch_pdf_session, discard_pdf_to_image_session, encrypt_pvaes_file,
// export_pdf_to_images, export_replaced_image, finalize_icon_archive_write, hash_file, inspect_image_pdf_input,
// inspect_image_stitch_inputs, open_image_pdf_result, prepare_icon_source_image, read_image_pdf_page,
// read_pdf_to_image_source, stitch_images, write_image_stitch_pdf_page, write_pdf_to_image_page,
// write_pdf_to_image_page_json. Built: compress_image_batch, convert_image_batch. The others are not built yet: each
// answers "Command NAME is not built yet".
#include "app/ipc/bodies/image_tools.h"

#include <utility>

#include "native_runtime/image/batch_workers.h"
#include "shell/app.h"

PLOVARIX_NOT_BUILT_YET("cancel_pdf_to_image", "cancel_tool_operation", "create_image_stitch_pdf_session", "create_pdf_to_image_session", "crop_image",
                       "decrypt_pvaes_file", "discard_icon_archive_write", "discard_image_stitch_pdf_session",
                       "discard_pdf_to_image_session", "encrypt_pvaes_file", "export_pdf_to_images",
                       "export_replaced_image", "finalize_icon_archive_write", "hash_file", "inspect_image_pdf_input",
                       "inspect_image_stitch_inputs", "open_image_pdf_result", "prepare_icon_source_image",
                       "read_image_pdf_page", "read_pdf_to_image_source", "stitch_images",
                       "write_image_stitch_pdf_page", "write_pdf_to_image_page", "write_pdf_to_image_page_json")

namespace app::ipc::bodies {

base::Status cancel_pdf_to_image(const std::string&) { return not_built("cancel_pdf_to_image"); }

base::Status cancel_tool_operation(const std::string&) { return not_built("cancel_tool_operation"); }

namespace {

native_runtime::image::ImageBatchHost batch_host(shell::AppHandle& app) {
  return native_runtime::image::ImageBatchHost{
      app.env(), [&app](std::string_view event, std::string_view payload_json) {
        return app.emit(event, payload_json);
      }};
}

}  // namespace

base::Result<BatchConversionResult> compress_image_batch(shell::AppHandle& app,
                                                         const std::vector<std::string>& input_paths,
                                                         const std::string& output_dir, const std::string& quality) {
  return native_runtime::image::run_image_compression_worker(app.runtime(), batch_host(app), input_paths, output_dir,
                                                             quality);
}

base::Result<BatchConversionResult> convert_image_batch(shell::AppHandle& app,
                                                        const std::vector<std::string>& input_paths,
                                                        const std::string& output_dir,
                                                        const std::string& target_format) {
  return native_runtime::image::run_image_conversion_worker(app.runtime(), batch_host(app), input_paths, output_dir,
                                                            target_format);
}

base::Result<ImageStitchPdfSession> create_image_stitch_pdf_session() {
  return not_built("create_image_stitch_pdf_session");
}

base::Result<PdfToImageSession> create_pdf_to_image_session() { return not_built("create_pdf_to_image_session"); }

base::Result<ImageCropResult> crop_image(const std::string&, const std::string&, const std::optional<std::string>&,
                                         std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint16_t,
                                         bool, bool, const std::string&, std::uint8_t, const std::string&) {
  return not_built("crop_image");
}

base::Result<PvaesResult> decrypt_pvaes_file(shell::AppHandle&, const std::string&, const std::string&,
                                             const std::string&, const std::string&) {
  return not_built("decrypt_pvaes_file");
}

base::Status discard_icon_archive_write(std::uint64_t) { return not_built("discard_icon_archive_write"); }

base::Status discard_image_stitch_pdf_session(const std::string&) {
  return not_built("discard_image_stitch_pdf_session");
}

base::Status discard_pdf_to_image_session(const std::string&) { return not_built("discard_pdf_to_image_session"); }

base::Result<PvaesResult> encrypt_pvaes_file(shell::AppHandle&, const std::string&, const std::string&,
                                             const std::string&, const std::string&) {
  return not_built("encrypt_pvaes_file");
}

base::Result<PdfToImagesExport> export_pdf_to_images(shell::AppHandle&, const args::PdfToImageExportRequest&) {
  return not_built("export_pdf_to_images");
}

base::Result<ColorReplaceResult> export_replaced_image(shell::AppHandle&, const std::string&, const std::string&,
                                                       const std::string&, const Bytes&, const Bytes&, float,
                                                       std::uint32_t, std::uint32_t, bool, float, bool,
                                                       const std::string&, std::uint8_t,
                                                       const std::optional<std::string>&) {
  return not_built("export_replaced_image");
}

base::Result<std::string> finalize_icon_archive_write(std::uint64_t) {
  return not_built("finalize_icon_archive_write");
}

base::Result<FileHashResult> hash_file(shell::AppHandle&, const std::string&, const std::vector<std::string>&,
                                       const std::optional<std::string>&, const std::string&) {
  return not_built("hash_file");
}

base::Result<ImagePdfInput> inspect_image_pdf_input(const CallingWindow&, const std::string&) {
  return not_built("inspect_image_pdf_input");
}

base::Result<std::vector<ImageStitchInput>> inspect_image_stitch_inputs(const std::vector<std::string>&) {
  return not_built("inspect_image_stitch_inputs");
}

base::Status open_image_pdf_result(const CallingWindow&, const std::string&) {
  return not_built("open_image_pdf_result");
}

base::Result<IconSourceImage> prepare_icon_source_image(const std::string&) {
  return not_built("prepare_icon_source_image");
}

base::Result<BinaryAnswer> read_image_pdf_page(const CallingWindow&, const std::string&, const std::string&,
                                               std::uint64_t, std::uint32_t, std::uint32_t) {
  return not_built("read_image_pdf_page");
}

base::Result<BinaryAnswer> read_pdf_to_image_source(const std::string&) {
  return not_built("read_pdf_to_image_source");
}

base::Result<ImageStitchResult> stitch_images(shell::AppHandle&, const std::vector<std::string>&, const std::string&,
                                              const std::optional<std::string>&, const std::string&, const std::string&,
                                              std::uint32_t, std::uint32_t, const std::string&, std::uint8_t,
                                              const std::string&, const std::optional<std::string>&) {
  return not_built("stitch_images");
}

base::Result<std::string> write_image_stitch_pdf_page(const std::string&, std::uint32_t, const Bytes&) {
  return not_built("write_image_stitch_pdf_page");
}

base::Result<payload::PdfToImagePageResult> write_pdf_to_image_page(const PdfPageUpload&) {
  return not_built("write_pdf_to_image_page");
}

base::Result<payload::PdfToImagePageResult> write_pdf_to_image_page_json(const std::string&, const std::string&,
                                                                         const Bytes&) {
  return not_built("write_pdf_to_image_page_json");
}

}  // namespace app::ipc::bodies
