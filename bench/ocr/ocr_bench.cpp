// The text-recognition driver bench/ocr/run times: the engine opened once,
// as the program keeps it, then each picture recognised in turn.
//   ocr_bench MODEL-FOLDER LIST-FILE            one JSON line per picture
//   ocr_bench MODEL-FOLDER --repeat N PICTURE   one JSON line per recognition, with the resident set
//   ocr_bench MODEL-FOLDER LIST-FILE --lines N
//       N lines read at once instead of one per core the process may use
//   ocr_bench MODEL-FOLDER LIST-FILE --record DIR
//       also writes each picture's model inputs to DIR/NNN.tensors (NNN its
//       place in the list), detector tiles first, then the lines in box
//       order, for ocr_bare; the times of a recording run are not the engine's
// Each line holds the picture, its wall seconds, the process's CPU seconds
// spent on it (getrusage) and the text read; the last line the totals.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_runtime/local_ocr/engine/engine.h"
#include "native_runtime/local_ocr/engine/line_reader.h"
#include "native_runtime/local_ocr/engine/recognize.h"
#include "os/system_env.h"

namespace {

namespace engine = native_runtime::local_ocr::engine;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One picture's model inputs, kept by model and index until they are written
// in order: per record the model ('d' or 'r'), four dimensions, the values.
class InputRecorder {
 public:
  void see(engine::OcrModel model, std::size_t index, std::span<const std::int64_t> dims, std::span<const float> values) {
    std::string record(1, model == engine::OcrModel::Detection ? 'd' : 'r');
    std::int64_t four[4] = {};
    std::copy_n(dims.begin(), std::min<std::size_t>(dims.size(), 4), four);
    record.append(reinterpret_cast<const char*>(four), sizeof four);
    record.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
    std::lock_guard lock(mutex_);
    records_[{model == engine::OcrModel::Detection ? 0 : 1, index}] = std::move(record);
  }

  void write(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [key, record] : records_) out.write(record.data(), static_cast<std::streamsize>(record.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
    records_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<int, std::size_t>, std::string> records_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pictures;
  bool report_memory = false;
  std::string record_folder;
  std::size_t line_threads = 0;
  if (argc == 5 && std::string(argv[3]) == "--record") {
    record_folder = argv[4];
    argc = 3;
  } else if (argc == 5 && std::string(argv[3]) == "--lines") {
    line_threads = std::stoul(argv[4]);
    argc = 3;
  }
  if (argc == 3) {
    std::ifstream list(argv[2]);
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) pictures.push_back(line);
  } else if (argc == 5 && std::string(argv[2]) == "--repeat") {
    const int count = std::stoi(argv[3]);
    pictures.assign(static_cast<std::size_t>(count), argv[4]);
    report_memory = true;
  } else {
    std::cerr << "usage: ocr_bench MODEL-FOLDER LIST-FILE [--record DIR | --lines N] | ocr_bench MODEL-FOLDER --repeat N PICTURE\n";
    return 2;
  }

  os::SystemEnv env;
  platform::onnx_runtime::OnnxRuntimeLoader loader(env, {});
  const auto load_start = Clock::now();
  const double load_cpu_start = cpu_seconds();
  auto opened = engine::open_ocr_engine(loader, env, argv[1]);
  if (!opened) {
    std::cerr << "ocr_bench: " << opened.error() << "\n";
    return 1;
  }
  const double load_wall = since(load_start);
  const double load_cpu = cpu_seconds() - load_cpu_start;

  static std::atomic<bool> cancel{false};
  InputRecorder recorder;
  engine::RecognitionHooks hooks;
  hooks.line_threads = line_threads;
  if (!record_folder.empty()) {
    hooks.model_input = [&recorder](engine::OcrModel model, std::size_t index, std::span<const std::int64_t> dims,
                                    std::span<const float> values) { recorder.see(model, index, dims, values); };
  }
  for (std::size_t n = 0; n < pictures.size(); ++n) {
    const std::string& picture = pictures[n];
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    auto result = engine::recognize_text(*opened, data, cancel, env, hooks);
    const double wall = since(start);
    const double cpu = cpu_seconds() - cpu_start;
    if (!result) {
      std::cerr << "ocr_bench: " << picture << ": " << result.error() << "\n";
      return 1;
    }
    if (!record_folder.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "/%03zu.tensors", n);
      recorder.write(record_folder + name);
    }
    nlohmann::json line{{"picture", picture}, {"wall", wall}, {"cpu", cpu}, {"text", result->text}};
    if (report_memory) line["rss_kib"] = resident_kib();
    std::cout << line.dump() << "\n" << std::flush;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << nlohmann::json{{"load_wall", load_wall}, {"load_cpu", load_cpu}, {"cpu_total", cpu_seconds()},
                              {"lines_at_once", line_threads ? line_threads : engine::line_readers()},
                              {"max_rss_kib", usage.ru_maxrss}}
                   .dump()
            << "\n";
  return 0;
}
