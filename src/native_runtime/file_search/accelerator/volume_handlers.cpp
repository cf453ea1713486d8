#include "native_runtime/file_search/accelerator/volume_handlers.h"

#include "native_runtime/file_search/accelerator/volume_scan.h"

namespace native_runtime::file_search::accelerator {

ServerHandlers volume_handlers() {
  ServerHandlers handlers;
  handlers.scan = [](ServerConnection& connection, const ServerScope& scope, const request::Scan&) {
    return accelerator_scan_volume(connection, scope);
  };
  return handlers;
}

}  // namespace native_runtime::file_search::accelerator
