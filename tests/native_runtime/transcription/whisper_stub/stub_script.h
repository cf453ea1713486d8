/* What the stub whisper and ggml libraries do, read from the file named by
 * PLOVARIX_WHISPER_STUB_SCRIPT at each call (one instruction a line):
 *   version TEXT          whisper_version answers TEXT (to the line's end)
 *   version-null          whisper_version answers NULL
 *   context-params-null   whisper_context_default_params_by_ref answers NULL
 *   full-params-null      whisper_full_default_params_by_ref answers NULL
 *   context-null          no context from the model file
 *   state-null            no state for the context
 *   result N              whisper_full_with_state answers N
 *   segment P TEXT        a result segment (P may be nan)
 *   segment-null-text P   a segment without text
 *   pause-init DIR        the context load writes DIR/init-entered and waits
 *                         for DIR/init-release
 *   pause-full DIR        the run writes DIR/full-entered and polls the abort
 *                         callback until it answers true
 *   record DIR            calls go to DIR/calls.txt, the parameters to
 *                         DIR/context.json and DIR/full.json
 * Without a script: version 1.9.1, no segments, result 0. */
#ifndef PLOVARIX_WHISPER_STUB_SCRIPT_H
#define PLOVARIX_WHISPER_STUB_SCRIPT_H

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define STUB_MAX_SEGMENTS 16
#define STUB_TEXT 512
#define STUB_PATH 1024

struct stub_segment {
  float probability;
  int has_text;
  char text[STUB_TEXT];
};

struct stub_script {
  char version[STUB_TEXT];
  int version_null;
  int context_params_null;
  int full_params_null;
  int context_null;
  int state_null;
  int result;
  int segment_count;
  struct stub_segment segments[STUB_MAX_SEGMENTS];
  char pause_init[STUB_PATH];
  char pause_full[STUB_PATH];
  char record[STUB_PATH];
};

static void stub_read_script(struct stub_script* script) {
  memset(script, 0, sizeof *script);
  strcpy(script->version, "1.9.1");
  const char* path = getenv("PLOVARIX_WHISPER_STUB_SCRIPT");
  if (path == NULL) return;
  FILE* file = fopen(path, "r");
  if (file == NULL) return;
  char line[STUB_PATH + 64];
  while (fgets(line, sizeof line, file)) {
    line[strcspn(line, "\n")] = '\0';
    char* rest = strchr(line, ' ');
    if (rest) *rest++ = '\0';
    if (strcmp(line, "version") == 0 && rest) {
      snprintf(script->version, sizeof script->version, "%s", rest);
    } else if (strcmp(line, "version-null") == 0) {
      script->version_null = 1;
    } else if (strcmp(line, "context-params-null") == 0) {
      script->context_params_null = 1;
    } else if (strcmp(line, "full-params-null") == 0) {
      script->full_params_null = 1;
    } else if (strcmp(line, "context-null") == 0) {
      script->context_null = 1;
    } else if (strcmp(line, "state-null") == 0) {
      script->state_null = 1;
    } else if (strcmp(line, "result") == 0 && rest) {
      script->result = atoi(rest);
    } else if ((strcmp(line, "segment") == 0 || strcmp(line, "segment-null-text") == 0) && rest &&
               script->segment_count < STUB_MAX_SEGMENTS) {
      struct stub_segment* segment = &script->segments[script->segment_count++];
      char* text = strchr(rest, ' ');
      if (text) *text++ = '\0';
      segment->probability = strcmp(rest, "nan") == 0 ? NAN : strtof(rest, NULL);
      segment->has_text = strcmp(line, "segment") == 0;
      if (segment->has_text) snprintf(segment->text, sizeof segment->text, "%s", text ? text : "");
    } else if (strcmp(line, "pause-init") == 0 && rest) {
      snprintf(script->pause_init, sizeof script->pause_init, "%s", rest);
    } else if (strcmp(line, "pause-full") == 0 && rest) {
      snprintf(script->pause_full, sizeof script->pause_full, "%s", rest);
    } else if (strcmp(line, "record") == 0 && rest) {
      snprintf(script->record, sizeof script->record, "%s", rest);
    }
  }
  fclose(file);
}

static FILE* stub_open_in(const char* dir, const char* name, const char* mode) {
  if (dir[0] == '\0') return NULL;
  char path[STUB_PATH + 64];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  return fopen(path, mode);
}

static void stub_touch(const char* dir, const char* name) {
  FILE* file = stub_open_in(dir, name, "w");
  if (file) fclose(file);
}

static int stub_exists(const char* dir, const char* name) {
  char path[STUB_PATH + 64];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  return access(path, F_OK) == 0;
}

static void stub_sleep_millis(long millis) {
  struct timespec pause = {millis / 1000, (millis % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

static void stub_call(const struct stub_script* script, const char* what) {
  FILE* file = stub_open_in(script->record, "calls.txt", "a");
  if (file == NULL) return;
  fprintf(file, "%s\n", what);
  fclose(file);
}

static void stub_json_text(FILE* file, const char* text) {
  if (text == NULL) {
    fputs("null", file);
    return;
  }
  fputc('"', file);
  for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
    if (*c == '"' || *c == '\\') {
      fprintf(file, "\\%c", *c);
    } else if (*c < 0x20) {
      fprintf(file, "\\u%04x", *c);
    } else {
      fputc(*c, file);
    }
  }
  fputc('"', file);
}

#endif
