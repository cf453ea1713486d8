/*
 * Turns the locator's answer into the record of the office program used and serialises that record
 * as JSON. Both shapes of the record are built here, and the text and value writers take their
 * fields from the same record description, so the two forms stay alike.
 */
#include "native_runtime/office/libreoffice/runtime_status.h"

#include "native_runtime/dependencies/libreoffice_locator.h"
#include "payload/json.h"
#include "payload/write.h"

namespace native_runtime::office {

LibreOfficeRuntimeStatus libreoffice_not_found_status() {
  LibreOfficeRuntimeStatus status;
  status.message = std::string(dependencies::kLibreOfficeNotFound);
  return status;
}

LibreOfficeRuntimeStatus libreoffice_runtime_status(const dependencies::LibreOfficeLocation& location) {
  // This test comes first because the fields copied below are optional too.
  if (!location.installed || !location.path || !location.source || !location.version) {
    return libreoffice_not_found_status();
  }
  LibreOfficeRuntimeStatus status;
  status.available = true;
  status.command = location.path;
  status.source = location.source;
  status.version = location.version;
  return status;
}

void write_libreoffice_status_json(std::string& out, const LibreOfficeRuntimeStatus& status) {
  payload::write_json(out, status);
}

payload::Json libreoffice_status_to_json_value(const LibreOfficeRuntimeStatus& status) {
  return payload::to_value(status);
}

// Adds no comma, so the caller writes the separator between members.
void serialize_field_renderer(std::string& out, const LibreOfficeRuntimeStatus& status) {
  payload::write_string(out, "renderer");
  out += ':';
  write_libreoffice_status_json(out, status);
}

}  // namespace native_runtime::office
