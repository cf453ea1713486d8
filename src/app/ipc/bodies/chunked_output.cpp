// Bodies of the chunked PDF-enhance and icon-archive output sessions: begin_pdf_enhance_write,
// append_pdf_enhance_chunk, discard_pdf_enhance_write, begin_icon_archive_write, append_icon_archive_chunk. None is
// built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/desktop_services.h"

PLOVARIX_NOT_BUILT_YET("begin_pdf_enhance_write", "append_pdf_enhance_chunk", "discard_pdf_enhance_write",
                       "begin_icon_archive_write", "append_icon_archive_chunk")

namespace app::ipc::bodies {

base::Result<std::uint64_t> begin_pdf_enhance_write(const std::string&, const std::string&, std::uint32_t) {
  return not_built("begin_pdf_enhance_write");
}

base::Status append_pdf_enhance_chunk(std::uint64_t, const Bytes&) { return not_built("append_pdf_enhance_chunk"); }

base::Status discard_pdf_enhance_write(std::uint64_t) { return not_built("discard_pdf_enhance_write"); }

base::Result<std::uint64_t> begin_icon_archive_write(const std::string&, const std::string&) {
  return not_built("begin_icon_archive_write");
}

base::Status append_icon_archive_chunk(std::uint64_t, const Bytes&) { return not_built("append_icon_archive_chunk"); }

}  // namespace app::ipc::bodies
