/*
 * Fills the server's two handler slots: a scan is passed on with its scope alone, while a journal
 * request also hands over its id and usn, the point from which the catch-up starts reading.
 */
#include "native_runtime/file_search/accelerator/volume_handlers.h"

#include "native_runtime/file_search/accelerator/volume_journal.h"
#include "native_runtime/file_search/accelerator/volume_scan.h"

namespace native_runtime::file_search::accelerator {

ServerHandlers volume_handlers() {
  ServerHandlers handlers;
  handlers.scan = [](ServerConnection& connection, const ServerScope& scope, const request::Scan&) {
    return accelerator_scan_volume(connection, scope);
  };
  handlers.journal = [](ServerConnection& connection, const ServerScope& scope, const request::Journal& journal) {
    return accelerator_read_journal(connection, scope, journal.id, journal.usn);
  };
  return handlers;
}

}  // namespace native_runtime::file_search::accelerator
