// Bodies of the PDF and audio tools.
#include "app/ipc/bodies/pdf_tools.h"

PLOVARIX_NOT_BUILT_YET("append_pdf_compress_chunk", "append_pdf_to_word_chunk", "begin_pdf_compress_write",
                       "begin_pdf_to_word_write", "compress_pdf", "convert_audio_batch", "decrypt_pdf",
                       "discard_pdf_compress_write", "discard_pdf_to_word_write", "encrypt_pdf",
                       "finalize_pdf_compress_write", "finalize_pdf_enhance_write", "finalize_pdf_to_word_write",
                       "open_pdf_to_word_result", "trim_audio")

namespace app::ipc::bodies {

base::Status append_pdf_compress_chunk(std::uint64_t, std::uint64_t, const Bytes&) {
  return not_built("append_pdf_compress_chunk");
}

base::Status append_pdf_to_word_chunk(const CallingWindow&, const std::string&, std::uint64_t, const Bytes&) {
  return not_built("append_pdf_to_word_chunk");
}

base::Result<std::uint64_t> begin_pdf_compress_write(const std::string&, const std::string&, std::uint64_t,
                                                     const std::optional<std::uint64_t>&) {
  return not_built("begin_pdf_compress_write");
}

base::Result<std::string> begin_pdf_to_word_write(const CallingWindow&, const std::string&, const std::string&,
                                                  std::uint64_t) {
  return not_built("begin_pdf_to_word_write");
}

base::Result<CompressPdfResult> compress_pdf(const std::string&, const std::string&,
                                             const std::optional<std::uint32_t>&, const std::optional<std::string>&,
                                             const std::optional<std::uint64_t>&) {
  return not_built("compress_pdf");
}

base::Result<AudioBatchResult> convert_audio_batch(shell::AppHandle&, const std::vector<std::string>&,
                                                   const std::string&, const std::string&,
                                                   const std::optional<std::string>&) {
  return not_built("convert_audio_batch");
}

base::Result<std::string> decrypt_pdf(const std::string&, const std::string&, const std::optional<std::string>&) {
  return not_built("decrypt_pdf");
}

base::Status discard_pdf_compress_write(std::uint64_t) { return not_built("discard_pdf_compress_write"); }

base::Status discard_pdf_to_word_write(const CallingWindow&, const std::string&) {
  return not_built("discard_pdf_to_word_write");
}

base::Result<std::string> encrypt_pdf(const std::string&, const std::string&, const args::PdfEncryptPermissions&,
                                      const std::optional<std::string>&) {
  return not_built("encrypt_pdf");
}

base::Result<std::string> finalize_pdf_compress_write(std::uint64_t) {
  return not_built("finalize_pdf_compress_write");
}

base::Result<std::string> finalize_pdf_enhance_write(std::uint64_t) { return not_built("finalize_pdf_enhance_write"); }

base::Result<std::string> finalize_pdf_to_word_write(const CallingWindow&, const std::string&) {
  return not_built("finalize_pdf_to_word_write");
}

base::Status open_pdf_to_word_result(const CallingWindow&, const std::string&) {
  return not_built("open_pdf_to_word_result");
}

base::Result<MediaClipResult> trim_audio(const std::string&, const std::string&, double, double) {
  return not_built("trim_audio");
}

}  // namespace app::ipc::bodies
