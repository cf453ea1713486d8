// The floor of the text-recognition benchmark: the two models run bare on the
// ONNX Runtime C API, loaded from the same library file the program loads,
// with the engine's session settings (all graph optimisations, 2 intra-op
// threads, 1 inter-op thread, the CPU provider with its arena off, idle
// threads asleep, no memory pattern) and its allocator setting, over the
// very tensors the engine gave its models (recorded by `ocr_bench --record`):
// per page its detector inputs, then its line inputs in the engine's box
// order, one run after another (with --lines N, N at a time on the one
// recognition session, taken in box order).
//   ocr_bare LIBRARY MODEL-FOLDER LIST-FILE [--lines N] [--profile PREFIX]
//            [--spinning] [--memory-pattern] [--default-allocator]
// LIST-FILE names one recorded page a line. Prints one JSON line per page
// (its wall seconds and the process's CPU seconds over its runs, the runs'
// count and the recogniser's columns), then one with the sessions' load.
// --profile writes the runtime's own per-operator profile of both sessions
// (PREFIX-det_*.json, PREFIX-rec_*.json); the last three switches each take
// back one of the engine's settings beyond the arena, to measure it.
#include <dlfcn.h>
#include <sys/resource.h>

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_runtime/local_ocr/engine/engine.h"
#include "os/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

const OrtApi* api = nullptr;
// The CPU provider's registration is an entry point of its own, outside the API table.
OrtStatus* (*append_cpu)(OrtSessionOptions* options, int use_arena) = nullptr;

[[noreturn]] void die(const std::string& what) {
  std::cerr << "ocr_bare: " << what << "\n";
  std::exit(1);
}

void check(OrtStatus* status, const char* call) {
  if (status == nullptr) return;
  const std::string message = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  die(std::string(call) + ": " + message);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Options {
  std::size_t lines = 1;
  std::string profile;
  bool spinning = false;
  bool memory_pattern = false;
  bool default_allocator = false;
};

struct Model {
  OrtSession* session = nullptr;
  std::string input;
  std::string output;
};

Model open_model(OrtEnv* env, const std::string& path, const Options& options, const char* name) {
  const auto settings = native_runtime::local_ocr::engine::ocr_session_settings();
  if (!settings.execution_provider.empty() || settings.sequential_execution) die("settings this driver does not set");
  OrtSessionOptions* so = nullptr;
  check(api->CreateSessionOptions(&so), "CreateSessionOptions");
  check(api->SetSessionGraphOptimizationLevel(so, static_cast<GraphOptimizationLevel>(settings.graph_optimization_level)),
        "SetSessionGraphOptimizationLevel");
  check(api->SetIntraOpNumThreads(so, settings.intra_op_threads), "SetIntraOpNumThreads");
  check(api->SetInterOpNumThreads(so, settings.inter_op_threads), "SetInterOpNumThreads");
  if (!settings.cpu_arena) check(api->DisableCpuMemArena(so), "DisableCpuMemArena");
  if (settings.disable_memory_pattern && !options.memory_pattern) check(api->DisableMemPattern(so), "DisableMemPattern");
  if (!settings.intra_op_spinning && !options.spinning) {
    check(api->AddSessionConfigEntry(so, "session.intra_op.allow_spinning", "0"), "AddSessionConfigEntry");
  }
  if (!options.profile.empty()) {
    check(api->EnableProfiling(so, (options.profile + "-" + name).c_str()), "EnableProfiling");
  }
  check(append_cpu(so, settings.cpu_arena ? 1 : 0), "OrtSessionOptionsAppendExecutionProvider_CPU");
  Model model;
  check(api->CreateSession(env, path.c_str(), so, &model.session), "CreateSession");
  api->ReleaseSessionOptions(so);
  OrtAllocator* allocator = nullptr;
  check(api->GetAllocatorWithDefaultOptions(&allocator), "GetAllocatorWithDefaultOptions");
  char* text = nullptr;
  check(api->SessionGetInputName(model.session, 0, allocator, &text), "SessionGetInputName");
  model.input = text;
  check(api->AllocatorFree(allocator, text), "AllocatorFree");
  check(api->SessionGetOutputName(model.session, 0, allocator, &text), "SessionGetOutputName");
  model.output = text;
  check(api->AllocatorFree(allocator, text), "AllocatorFree");
  return model;
}

// One recorded model input: "d" (detector) or "r" (recogniser), its four
// dimensions and its values.
struct Tensor {
  char model = 0;
  std::int64_t dims[4] = {};
  std::vector<float> values;
};

std::vector<Tensor> read_page(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::vector<Tensor> page;
  for (char model; in.get(model);) {
    Tensor t;
    t.model = model;
    in.read(reinterpret_cast<char*>(t.dims), sizeof t.dims);
    std::size_t count = 1;
    for (std::int64_t d : t.dims) count *= static_cast<std::size_t>(d);
    t.values.resize(count);
    in.read(reinterpret_cast<char*>(t.values.data()), static_cast<std::streamsize>(count * sizeof(float)));
    if (!in || (model != 'd' && model != 'r')) die("a damaged record in " + path);
    page.push_back(std::move(t));
  }
  return page;
}

// Runs one input; the output's first value is read so the run is not idle work.
float run(const Model& model, Tensor& tensor, OrtMemoryInfo* memory) {
  OrtValue* input = nullptr;
  check(api->CreateTensorWithDataAsOrtValue(memory, tensor.values.data(), tensor.values.size() * sizeof(float),
                                            tensor.dims, 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input),
        "CreateTensorWithDataAsOrtValue");
  const char* input_names[] = {model.input.c_str()};
  const char* output_names[] = {model.output.c_str()};
  OrtValue* output = nullptr;
  check(api->Run(model.session, nullptr, input_names, &input, 1, output_names, 1, &output), "Run");
  float* data = nullptr;
  check(api->GetTensorMutableData(output, reinterpret_cast<void**>(&data)), "GetTensorMutableData");
  const float first = data[0];
  api->ReleaseValue(output);
  api->ReleaseValue(input);
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: ocr_bare LIBRARY MODEL-FOLDER LIST-FILE [--lines N] [--profile PREFIX] [--spinning] "
                 "[--memory-pattern] [--default-allocator]\n";
    return 2;
  }
  Options options;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lines" && i + 1 < argc) {
      options.lines = std::max<std::size_t>(1, std::stoul(argv[++i]));
    } else if (arg == "--profile" && i + 1 < argc) {
      options.profile = argv[++i];
    } else if (arg == "--spinning") {
      options.spinning = true;
    } else if (arg == "--memory-pattern") {
      options.memory_pattern = true;
    } else if (arg == "--default-allocator") {
      options.default_allocator = true;
    } else {
      die("unknown option " + arg);
    }
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) die(std::string("dlopen: ") + dlerror());
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
  append_cpu = reinterpret_cast<decltype(append_cpu)>(dlsym(library, "OrtSessionOptionsAppendExecutionProvider_CPU"));
  if (get_base == nullptr || append_cpu == nullptr) die("the library lacks the API entry points");
  api = get_base()->GetApi(ORT_API_VERSION);
  if (api == nullptr) die("the library lacks the headers' API version");

  // As the engine does when it opens.
  if (!options.default_allocator) os::keep_freed_memory();
  OrtEnv* env = nullptr;
  check(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "ocr-bare", &env), "CreateEnv");
  const std::string folder = argv[2];
  const auto load_start = Clock::now();
  const double load_cpu_start = cpu_seconds();
  const Model det = open_model(env, folder + "/det.onnx", options, "det");
  const Model rec = open_model(env, folder + "/rec.onnx", options, "rec");
  const double load_wall = std::chrono::duration<double>(Clock::now() - load_start).count();
  const double load_cpu = cpu_seconds() - load_cpu_start;
  OrtMemoryInfo* memory = nullptr;
  check(api->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory), "CreateCpuMemoryInfo");

  std::ifstream list(argv[3]);
  double checksum = 0;
  for (std::string path; std::getline(list, path);) {
    if (path.empty()) continue;
    std::vector<Tensor> page = read_page(path);
    std::int64_t columns = 0;
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    std::vector<Tensor*> lines;
    for (Tensor& tensor : page) {
      if (tensor.model == 'd') {
        checksum += run(det, tensor, memory);
      } else {
        lines.push_back(&tensor);
        columns += tensor.dims[3];
      }
    }
    if (options.lines == 1) {
      for (Tensor* line : lines) checksum += run(rec, *line, memory);
    } else {
      std::atomic<std::size_t> next{0};
      std::vector<std::thread> readers;
      for (std::size_t n = 0; n < std::min(options.lines, lines.size()); ++n) {
        readers.emplace_back([&] {
          for (std::size_t i; (i = next++) < lines.size();) run(rec, *lines[i], memory);
        });
      }
      for (std::thread& reader : readers) reader.join();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    std::cout << nlohmann::json{{"page", path}, {"wall", wall}, {"cpu", cpu}, {"runs", page.size()},
                                {"columns", columns}}
                     .dump()
              << "\n"
              << std::flush;
  }
  if (!options.profile.empty()) {
    OrtAllocator* allocator = nullptr;
    check(api->GetAllocatorWithDefaultOptions(&allocator), "GetAllocatorWithDefaultOptions");
    for (const Model* model : {&det, &rec}) {
      char* file = nullptr;
      check(api->SessionEndProfiling(model->session, allocator, &file), "SessionEndProfiling");
      std::cerr << "ocr_bare: profile " << file << "\n";
      check(api->AllocatorFree(allocator, file), "AllocatorFree");
    }
  }
  std::cout << nlohmann::json{{"load_wall", load_wall}, {"load_cpu", load_cpu}, {"checksum", checksum}}.dump() << "\n";
  api->ReleaseMemoryInfo(memory);
  api->ReleaseSession(det.session);
  api->ReleaseSession(rec.session);
  api->ReleaseEnv(env);
  return 0;
}
