// Bodies of the chunked PDF-enhance and icon-archive output sessions: begin_pdf_enhance_write,
// append_pdf_enhance_chunk, discard_pdf_enhance_write, begin_icon_archive_write, append_icon_archive_chunk.
#include "app/ipc/bodies/desktop_services.h"
#include "native_runtime/core/file_commands/output_sessions.h"

namespace app::ipc::bodies {

namespace fc = ::native_runtime::core::file_commands;

base::Result<std::uint64_t> begin_pdf_enhance_write(const std::string& directory, const std::string& file_name,
                                                    std::uint32_t expected_pages) {
  return fc::begin_pdf_enhance_write(directory, file_name, expected_pages);
}

base::Status append_pdf_enhance_chunk(std::uint64_t session_id, const Bytes& bytes) {
  return fc::append_pdf_enhance_chunk(session_id, bytes);
}

base::Status discard_pdf_enhance_write(std::uint64_t session_id) { return fc::discard_pdf_enhance_write(session_id); }

base::Result<std::uint64_t> begin_icon_archive_write(const std::string& directory, const std::string& file_name) {
  return fc::begin_icon_archive_write(directory, file_name);
}

base::Status append_icon_archive_chunk(std::uint64_t session_id, const Bytes& bytes) {
  return fc::append_icon_archive_chunk(session_id, bytes);
}

}  // namespace app::ipc::bodies
