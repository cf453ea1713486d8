// Wrappers of the commands of the desktop services: files and folders, output sessions, fonts, backgrounds, the colour
// picker, shortcuts, autostart, the output folder and the protected AI key: argument keys in reading order, injected
// values included.
#include "app/ipc/bodies/desktop_services.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

// Each line defines one wrapper, and its keys pair with the body's parameters by position. The
// compiler checks only that the counts agree, so swapping two keys whose parameters share a type,
// such as "directory" and "fileName", still builds and hands the body the wrong values. Reading
// follows the same order, so the leftmost bad argument decides the error text. Synchronous
// commands finish on the calling thread before the dispatcher returns; the five asynchronous ones
// here run as runtime tasks. Such a task refers to the key array by reference after the wrapper
// has returned, which works because the macro makes the array static.
PLOVARIX_SYNC_COMMAND(append_icon_archive_chunk, "services", "sessionId", "bytes")
PLOVARIX_SYNC_COMMAND(append_pdf_enhance_chunk, "services", "sessionId", "bytes")
PLOVARIX_SYNC_COMMAND(begin_icon_archive_write, "services", "directory", "fileName")
PLOVARIX_SYNC_COMMAND(begin_pdf_enhance_write, "services", "directory", "fileName", "expectedPages")
PLOVARIX_SYNC_COMMAND(check_global_shortcut, "app", "webview", "shortcut")
PLOVARIX_SYNC_COMMAND(clear_ai_api_key, "env")
PLOVARIX_SYNC_COMMAND(clear_custom_background, "app")
PLOVARIX_SYNC_COMMAND(close_screen_color_picker, "app")
PLOVARIX_SYNC_COMMAND(discard_pdf_enhance_write, "services", "sessionId")
PLOVARIX_SYNC_COMMAND(exists_path, "env", "path")
PLOVARIX_SYNC_COMMAND(export_markdown_bundle, "env", "outputRoot", "baseName", "markdownBytes", "assets")
PLOVARIX_SYNC_COMMAND(get_autostart, "app")
PLOVARIX_SYNC_COMMAND(get_custom_background_media_url, "app", "services", "path")
PLOVARIX_SYNC_COMMAND(get_default_output_root, "env")
PLOVARIX_SYNC_COMMAND(get_documents_dir, "env")
PLOVARIX_SYNC_COMMAND(get_download_dir, "env")
PLOVARIX_SYNC_COMMAND(get_file_size, "env", "path")
PLOVARIX_SYNC_COMMAND(get_output_root, "env")
PLOVARIX_SYNC_COMMAND(get_screen_picker_shortcut, "app")
PLOVARIX_ASYNC_COMMAND(hide_main_window, "window")
PLOVARIX_ASYNC_COMMAND(import_custom_background, "app", "services", "sourcePath", "jobId")
PLOVARIX_SYNC_COMMAND(import_custom_font, "env", "slot", "sourcePath")
PLOVARIX_SYNC_COMMAND(list_custom_fonts, "env")
PLOVARIX_SYNC_COMMAND(load_ai_api_key, "env", "window")
PLOVARIX_SYNC_COMMAND(log_custom_background_event, "event")
PLOVARIX_ASYNC_COMMAND(open_screen_color_picker, "app")
PLOVARIX_SYNC_COMMAND(open_url, "env", "url")
PLOVARIX_SYNC_COMMAND(read_file_bytes, "env", "path")
PLOVARIX_SYNC_COMMAND(read_file_bytes_limited, "env", "path", "maxBytes")
PLOVARIX_SYNC_COMMAND(reset_custom_font, "env", "slot")
PLOVARIX_ASYNC_COMMAND(rsa_legacy_operation, "operation", "input", "key")
PLOVARIX_SYNC_COMMAND(screen_color_sample, "env", "x", "y")
PLOVARIX_SYNC_COMMAND(screen_picker_bounds, "env")
PLOVARIX_SYNC_COMMAND(set_autostart, "app", "enabled")
PLOVARIX_SYNC_COMMAND(set_global_shortcuts_enabled, "app", "webview", "value")
PLOVARIX_SYNC_COMMAND(set_output_root, "env", "window", "outputDir")
PLOVARIX_SYNC_COMMAND(set_screen_picker_shortcut, "app", "webview", "shortcut", "allowConflict")
PLOVARIX_ASYNC_COMMAND(set_window_corner_radius, "window", "radius", "shadow", "state")
PLOVARIX_SYNC_COMMAND(shortcut_registration_status, "env")
PLOVARIX_SYNC_COMMAND(store_ai_api_key, "env", "apiKey")
PLOVARIX_SYNC_COMMAND(write_file_bytes, "env", "path", "bytes")
PLOVARIX_SYNC_COMMAND(write_file_chunk, "env", "path", "offset", "bytes")
PLOVARIX_SYNC_COMMAND(write_unique_file_bytes, "env", "directory", "fileName", "bytes")
PLOVARIX_SYNC_COMMAND(write_unique_file_pair, "env", "directory", "firstFileName", "firstBytes", "secondFileName",
                      "secondBytes")

}  // namespace app::ipc::wrappers
