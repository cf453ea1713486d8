/* A stand-in libggml.so.0: the one entry point the whisper loader calls. */
#include <ggml-backend.h>

#include "stub_script.h"

void ggml_backend_load_all_from_path(const char* dir_path) {
  struct stub_script script;
  stub_read_script(&script);
  char line[STUB_PATH + 64];
  snprintf(line, sizeof line, "ggml_backend_load_all_from_path %s", dir_path ? dir_path : "(null)");
  stub_call(&script, line);
}
