// One live chunk through recognize_live_samples against a bare
// whisper_full_with_state call with the same parameters on the same samples,
// both on the build's whisper library and the header-only model (no text, so
// this measures what our side adds: the float copy, the parameter record,
// the lock and the segment pass). Prints both times, their difference and
// their ratio. "--smoke" runs one round.
#include <dlfcn.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "native_runtime/transcription/live/engine/live_engine.h"

namespace {

namespace live = native_runtime::transcription::live;
using Clock = std::chrono::steady_clock;

// Times the same second of sound on two paths through one whisper library: the live recogniser,
// and a direct call on a context and state made here. main creates the recogniser first, then
// opens the library by hand, looks up the functions it needs and sets the parameters. Both paths
// run once untimed before the measured rounds. Any step that fails stops the program with status
// 1, so the printed figures come only from calls that succeeded.
void must(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "live bench: %s\n", what);
  std::exit(1);
}

template <class F>
double best_of(int rounds, F&& work) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// The function type comes from whisper.h and the address from the library opened at run time. A
// missing name stops the program with that name as the message.
template <class F>
F symbol(void* library, const char* name) {
  void* found = dlsym(library, name);
  must(found != nullptr, name);
  return reinterpret_cast<F>(found);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const int rounds = smoke ? 1 : 7;
  constexpr std::size_t kSamples = 16000;
  std::vector<std::int16_t> samples(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) {
    // A 440 Hz tone with a peak of 8000, well inside 16 bits. Sample 0 is 0, and sample 9 is
    // already 7999.
    samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000.0));
  }

  live::EngineSlot slot;
  auto recognizer = live::create_live_recognizer(slot, WHISPER_LIBRARY, WHISPER_TEST_MODEL);
  must(recognizer.has_value(), "no recogniser on the build's library");
  std::atomic<bool> stop{false};

  // The bare side: the same library (already loaded) and a context of its own.
  void* library = dlopen(WHISPER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  must(library != nullptr, "dlopen");
  auto context_params = symbol<decltype(&whisper_context_default_params_by_ref)>(library, "whisper_context_default_params_by_ref");
  auto init = symbol<decltype(&whisper_init_from_file_with_params_no_state)>(library, "whisper_init_from_file_with_params_no_state");
  auto init_state = symbol<decltype(&whisper_init_state)>(library, "whisper_init_state");
  auto full_params = symbol<decltype(&whisper_full_default_params_by_ref)>(library, "whisper_full_default_params_by_ref");
  auto full = symbol<decltype(&whisper_full_with_state)>(library, "whisper_full_with_state");
  whisper_context_params cparams = *context_params();
  cparams.use_gpu = false;
  cparams.flash_attn = false;
  whisper_context* context = init(WHISPER_TEST_MODEL, cparams);
  must(context != nullptr, "bare context");
  // The context was created without a state, so one is made here and passed to each call.
  whisper_state* state = init_state(context);
  must(state != nullptr, "bare state");
  whisper_full_params params = *full_params(WHISPER_SAMPLING_GREEDY);
  // The thread count, token limit and audio context come from the live engine's own functions and
  // follow any change there. The other settings are written out by hand and must be kept in step
  // with the engine, or the difference would measure settings.
  params.n_threads = live::live_recognition_threads();
  params.no_context = params.no_timestamps = params.single_segment = true;
  params.translate = params.print_special = params.print_progress = params.print_realtime = params.print_timestamps = false;
  params.max_tokens = live::live_max_tokens(kSamples);
  params.audio_ctx = live::live_audio_ctx(kSamples);
  params.language = "zh";
  params.detect_language = false;
  params.suppress_blank = true;
  params.temperature_inc = 0.0f;
  params.greedy.best_of = 1;
  std::vector<float> floats(kSamples);
  // Dividing by 32768 maps 16-bit samples to -1.0 up to just under 1.0; 8000 becomes about 0.244.
  // These floats serve only the warm-up call.
  for (std::size_t i = 0; i < kSamples; ++i) floats[i] = samples[i] / 32768.0f;

  // Warm both once.
  must(live::recognize_live_samples(**recognizer, samples, "zh", "", stop).has_value(), "our chunk");
  must(full(context, state, params, floats.data(), static_cast<int>(kSamples)) == 0, "bare chunk");

  double ours = 1e9;
  double bare = 1e9;
  // The two sides take turns, so a slow drift in the machine's speed falls on both and not on
  // whichever ran last.
  for (int i = 0; i < rounds; ++i) {
    ours = std::min(ours, best_of(1, [&] {
      must(live::recognize_live_samples(**recognizer, samples, "zh", "", stop).has_value(), "our chunk");
    }));
    bare = std::min(bare, best_of(1, [&] {
      // The conversion is done again inside the timed part, so the bare time includes an
      // allocation and a float copy too.
      std::vector<float> copy(samples.size());
      for (std::size_t j = 0; j < samples.size(); ++j) copy[j] = samples[j] / 32768.0f;
      must(full(context, state, params, copy.data(), static_cast<int>(kSamples)) == 0, "bare chunk");
    }));
  }
  // The sign is printed with the difference: 12 ms against 10 ms gives +2.000 ms and a ratio of
  // 1.200, so ours was slower.
  std::printf("live chunk of %zu samples, best of %d: ours %.2f ms, bare whisper_full_with_state %.2f ms, "
              "difference %+.3f ms, ratio %.3f\n",
              kSamples, rounds, ours * 1e3, bare * 1e3, (ours - bare) * 1e3, ours / bare);
  return 0;
}
