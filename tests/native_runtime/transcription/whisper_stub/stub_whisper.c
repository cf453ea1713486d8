/* A stand-in libwhisper.so.1 with the entry points live recognition uses,
 * built against the bundled whisper.h; what it answers comes from the test's
 * script (stub_script.h). */
#include <whisper.h>

#include "stub_script.h"

/* whisper.h only declares this type, and calloc needs its size. Callers see no more than a null or
   non-null pointer. */
struct whisper_context {
  int unused;
};

/* Keeps its own copy of the segments from the last run, so the getters answer without reading the
   script again. */
struct whisper_state {
  int segment_count;
  struct stub_segment segments[STUB_MAX_SEGMENTS];
};

const char* whisper_version(void) {
  /* Static because the answer points into it; a local would be gone on return. The next call
     overwrites the text. */
  static struct stub_script script;
  stub_read_script(&script);
  return script.version_null ? NULL : script.version;
}

struct whisper_context_params* whisper_context_default_params_by_ref(void) {
  struct stub_script script;
  stub_read_script(&script);
  if (script.context_params_null) return NULL;
  /* Zeroed, so a field not set below reads as 0 or false. The caller owns the block and gives it
     back through whisper_free_context_params. */
  struct whisper_context_params* params = calloc(1, sizeof *params);
  /* Defaults the caller must override or keep. */
  params->use_gpu = true;
  params->flash_attn = true;
  /* Differs from the zero of calloc, so context.json shows whether the caller kept or changed it. */
  params->gpu_device = 3;
  return params;
}

void whisper_free_context_params(struct whisper_context_params* params) { free(params); }

/* The call and its parameters are on disk before the pause starts, so a test can read them while
   the load is still waiting. The null answer is decided after the pause, which lets a script
   combine both. */
struct whisper_context* whisper_init_from_file_with_params_no_state(const char* path_model,
                                                                    struct whisper_context_params params) {
  struct stub_script script;
  stub_read_script(&script);
  stub_call(&script, "whisper_init_from_file_with_params_no_state");
  FILE* record = stub_open_in(script.record, "context.json", "w");
  if (record) {
    fprintf(record, "{\"model\":");
    stub_json_text(record, path_model);
    fprintf(record, ",\"use_gpu\":%s,\"flash_attn\":%s,\"gpu_device\":%d}", params.use_gpu ? "true" : "false",
            params.flash_attn ? "true" : "false", params.gpu_device);
    fclose(record);
  }
  if (script.pause_init[0]) {
    stub_touch(script.pause_init, "init-entered");
    /* At most 30000 waits of one millisecond, about half a minute; then the load goes on as if
       released, so a forgotten release cannot hang the run. */
    for (int waited = 0; waited < 30000 && !stub_exists(script.pause_init, "init-release"); ++waited) {
      stub_sleep_millis(1);
    }
  }
  if (script.context_null) return NULL;
  return calloc(1, sizeof(struct whisper_context));
}

#ifndef STUB_WITHOUT_INIT_STATE
/* Built with STUB_WITHOUT_INIT_STATE, the library lacks this symbol, which gives a loader a
   missing entry point to deal with. */
struct whisper_state* whisper_init_state(struct whisper_context* ctx) {
  (void)ctx;
  struct stub_script script;
  stub_read_script(&script);
  stub_call(&script, "whisper_init_state");
  if (script.state_null) return NULL;
  /* The zeroed state reports no segments until a run has filled it. */
  return calloc(1, sizeof(struct whisper_state));
}
#endif

struct whisper_full_params* whisper_full_default_params_by_ref(enum whisper_sampling_strategy strategy) {
  struct stub_script script;
  stub_read_script(&script);
  if (script.full_params_null) return NULL;
  struct whisper_full_params* params = calloc(1, sizeof *params);
  /* Defaults unlike the ones the caller sets, and one it must keep. */
  params->strategy = strategy;
  params->n_threads = 99;
  params->translate = true;
  params->print_special = true;
  params->print_progress = true;
  params->print_realtime = true;
  params->print_timestamps = true;
  params->detect_language = true;
  params->temperature_inc = 0.2f;
  params->entropy_thold = 2.4f;
  params->greedy.best_of = 5;
  return params;
}

void whisper_free_params(struct whisper_full_params* params) { free(params); }

/* Flags are written as 0 or 1 here, unlike the true and false of context.json. Of the callback and
   its user data only the presence is recorded, since an address would mean nothing to a test. */
static void record_full_params(const struct stub_script* script, const struct whisper_full_params* params,
                               const float* samples, int n_samples) {
  FILE* record = stub_open_in(script->record, "full.json", "w");
  if (record == NULL) return;
  fprintf(record,
          "{\"strategy\":%d,\"n_threads\":%d,\"translate\":%d,\"no_context\":%d,\"no_timestamps\":%d,"
          "\"single_segment\":%d,\"print_special\":%d,\"print_progress\":%d,\"print_realtime\":%d,"
          "\"print_timestamps\":%d,\"max_tokens\":%d,\"audio_ctx\":%d,\"initial_prompt\":",
          (int)params->strategy, params->n_threads, params->translate, params->no_context, params->no_timestamps,
          params->single_segment, params->print_special, params->print_progress, params->print_realtime,
          params->print_timestamps, params->max_tokens, params->audio_ctx);
  stub_json_text(record, params->initial_prompt);
  fputs(",\"language\":", record);
  stub_json_text(record, params->language);
  fprintf(record,
          ",\"detect_language\":%d,\"suppress_blank\":%d,\"temperature_inc\":%g,\"entropy_thold\":%g,"
          "\"best_of\":%d,\"abort_callback\":%d,\"abort_user_data\":%d,\"n_samples\":%d,\"first_samples\":[",
          params->detect_language, params->suppress_blank, params->temperature_inc, params->entropy_thold,
          params->greedy.best_of, params->abort_callback != NULL, params->abort_callback_user_data != NULL,
          n_samples);
  /* Two samples at most, and none gives an empty list. 17 digits are enough to get the float back
     exactly. */
  for (int i = 0; i < n_samples && i < 2; ++i) fprintf(record, "%s%.17g", i ? "," : "", (double)samples[i]);
  fputs("]}", record);
  fclose(record);
}

int whisper_full_with_state(struct whisper_context* ctx, struct whisper_state* state,
                            struct whisper_full_params params, const float* samples, int n_samples) {
  (void)ctx;
  struct stub_script script;
  stub_read_script(&script);
  stub_call(&script, "whisper_full_with_state");
  record_full_params(&script, &params, samples, n_samples);
  /* Reset before the pause, so an aborted run does not leave the segments of an earlier one. */
  state->segment_count = 0;
  if (script.pause_full[0]) {
    stub_touch(script.pause_full, "full-entered");
    for (int waited = 0; waited < 30000; ++waited) {
      /* A true answer ends the run with -1, whatever result the script names. Without a callback,
         or if it stays false, the loop runs out after 30000 rounds and the scripted answer
         follows. */
      if (params.abort_callback && params.abort_callback(params.abort_callback_user_data)) {
        stub_call(&script, "aborted");
        return -1;
      }
      stub_sleep_millis(1);
    }
  }
  state->segment_count = script.segment_count;
  /* Both arrays have STUB_MAX_SEGMENTS entries, so the whole block fits. The segments are filled
     in even when the scripted result is an error. */
  memcpy(state->segments, script.segments, sizeof script.segments);
  return script.result;
}

int whisper_full_n_segments_from_state(struct whisper_state* state) { return state->segment_count; }

/* The text lies inside the state: it is valid until the next run on that state or
   whisper_free_state. */
const char* whisper_full_get_segment_text_from_state(struct whisper_state* state, int i_segment) {
  return state->segments[i_segment].has_text ? state->segments[i_segment].text : NULL;
}

float whisper_full_get_segment_no_speech_prob_from_state(struct whisper_state* state, int i_segment) {
  return state->segments[i_segment].probability;
}

/* Logged like whisper_free, so calls.txt shows in which order state and context were released. */
void whisper_free_state(struct whisper_state* state) {
  struct stub_script script;
  stub_read_script(&script);
  stub_call(&script, "whisper_free_state");
  free(state);
}

void whisper_free(struct whisper_context* ctx) {
  struct stub_script script;
  stub_read_script(&script);
  stub_call(&script, "whisper_free");
  free(ctx);
}
