// The text-recognition driver bench/ocr/run times: the engine opened once,
// as the program keeps it, then each picture recognised in turn.
//   ocr_bench MODEL-FOLDER LIST-FILE            one JSON line per picture
//   ocr_bench MODEL-FOLDER --repeat N PICTURE   one JSON line per recognition, with the resident set
// Each line holds the picture, its wall seconds, the process's CPU seconds
// spent on it (getrusage) and the text read; the last line the totals.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_runtime/local_ocr/engine/engine.h"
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pictures;
  bool report_memory = false;
  if (argc == 3) {
    std::ifstream list(argv[2]);
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) pictures.push_back(line);
  } else if (argc == 5 && std::string(argv[2]) == "--repeat") {
    const int count = std::stoi(argv[3]);
    pictures.assign(static_cast<std::size_t>(count), argv[4]);
    report_memory = true;
  } else {
    std::cerr << "usage: ocr_bench MODEL-FOLDER LIST-FILE | ocr_bench MODEL-FOLDER --repeat N PICTURE\n";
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
  for (const auto& picture : pictures) {
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    auto result = engine::recognize_text(*opened, data, cancel, env);
    const double wall = since(start);
    const double cpu = cpu_seconds() - cpu_start;
    if (!result) {
      std::cerr << "ocr_bench: " << picture << ": " << result.error() << "\n";
      return 1;
    }
    nlohmann::json line{{"picture", picture}, {"wall", wall}, {"cpu", cpu}, {"text", result->text}};
    if (report_memory) line["rss_kib"] = resident_kib();
    std::cout << line.dump() << "\n" << std::flush;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << nlohmann::json{{"load_wall", load_wall}, {"load_cpu", load_cpu}, {"cpu_total", cpu_seconds()},
                              {"max_rss_kib", usage.ru_maxrss}}
                   .dump()
            << "\n";
  return 0;
}
