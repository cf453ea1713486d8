// Bodies of the chunked PDF-enhance and icon-archive output sessions: begin_pdf_enhance_write,
// append_pdf_enhance_chunk, discard_pdf_enhance_write, begin_icon_archive_write, append_icon_archive_chunk.
#include "app/ipc/bodies/desktop_services.h"
#include "app/services/tool_services.h"

namespace app::ipc::bodies {

// The number returned on success identifies the session; append_pdf_enhance_chunk and
// discard_pdf_enhance_write take it as session_id, so this call has to come first.
base::Result<std::uint64_t> begin_pdf_enhance_write(services::ToolServices& services, const std::string& directory,
                                                    const std::string& file_name, std::uint32_t expected_pages) {
  return services.output_sessions.begin_pdf_enhance_write(directory, file_name, expected_pages);
}

base::Status append_pdf_enhance_chunk(services::ToolServices& services, std::uint64_t session_id, const Bytes& bytes) {
  return services.output_sessions.append_pdf_enhance_chunk(session_id, bytes);
}

// Ends a session by its id through the same output_sessions object that opened it.
base::Status discard_pdf_enhance_write(services::ToolServices& services, std::uint64_t session_id) {
  return services.output_sessions.discard_pdf_enhance_write(session_id);
}

// Differs from the PDF variant in taking no expected page count.
base::Result<std::uint64_t> begin_icon_archive_write(services::ToolServices& services, const std::string& directory,
                                                     const std::string& file_name) {
  return services.output_sessions.begin_icon_archive_write(directory, file_name);
}

// Takes an id from begin_icon_archive_write. Icon archives and PDF output share the
// output_sessions object but go through separate methods, so keep each id with its own family of
// calls.
base::Status append_icon_archive_chunk(services::ToolServices& services, std::uint64_t session_id, const Bytes& bytes) {
  return services.output_sessions.append_icon_archive_chunk(session_id, bytes);
}

}  // namespace app::ipc::bodies
