/*
 * Instantiates the generic reader and writer for the shared types, so callers can use plain
 * functions without including the read and write templates.
 */
#include "payload/shared_records.h"

#include "payload/read.h"
#include "payload/write.h"

namespace payload {

base::Result<std::optional<DownloadSource>> read_download_source(const Json& value) {
  return from_value<std::optional<DownloadSource>>(value);
}

std::string model_download_result_to_json(const ModelDownloadResult& result) { return to_json(result); }

std::string pdf_to_image_page_result_to_json(const PdfToImagePageResult& result) { return to_json(result); }

}  // namespace payload
