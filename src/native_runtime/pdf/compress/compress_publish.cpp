/*
 * Publishes a finished temporary PDF through the PDF enhance publisher, puts the compress prefix
 * on its errors, and gives up the hidden name only after the move succeeded.
 */
#include "native_runtime/pdf/compress/compress_publish.h"

#include "native_runtime/pdf/enhance/pdf_enhance_output.h"

namespace native_runtime::pdf {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

base::Result<std::string> publish_compressed_pdf(PdfTempOutput& temp, std::string_view output_name) {
  auto published = enhance::resolve_pdf_enhance_output(temp.staged.folder(), temp.staged.name(),
                                                          temp.path.parent_path(), output_name);
  if (!published) return base::fail(replace_all(published.error(), "pdf-enhance:", "pdf-compress:"));
  // The hidden name is gone with the move: nothing under it is ours now.
  temp.staged.release();
  return published;
}

}  // namespace native_runtime::pdf
