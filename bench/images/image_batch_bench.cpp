// Runs the image batch compression or conversion through its library entry
// on the given files and writes what happened to each as JSON: input and
// output sizes, the time the call took. By default every file is a batch of
// its own in a fresh subfolder, so its output is the one file there;
// --batch runs all inputs as one batch on a pool of the machine's cores.
//
//   image_batch_bench compress low|medium|high OUT_DIR RESULT_JSON [--batch] INPUT...
//   image_batch_bench convert PNG|JPEG|WEBP|... OUT_DIR RESULT_JSON [--batch] INPUT...
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/image/batch_host.h"
#include "native_runtime/image/batch_pool.h"
#include "native_runtime/image/image_compression.h"
#include "native_runtime/image/image_conversion.h"
#include "os/system_env.h"
#include "payload/json.h"

namespace {

namespace fs = std::filesystem;
using native_runtime::core::conversion::ImageBatchResult;

struct Run {
  base::Result<ImageBatchResult> result;
  double seconds = 0;
};

Run run_batch(const native_runtime::image::ImageBatchHost& host, bool compress, const std::string& setting,
              const std::vector<std::string>& inputs, const fs::path& out_dir) {
  const auto start = std::chrono::steady_clock::now();
  auto result = compress ? native_runtime::image::compress_images(host, inputs, out_dir.string(), setting)
                         : native_runtime::image::convert_images(host, inputs, out_dir.string(), setting);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {std::move(result), took.count()};
}

// Regular files of a folder that a batch published (not hidden temporaries).
std::vector<fs::path> outputs_in(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

payload::Json result_json(const ImageBatchResult& result) {
  payload::Json j = {{"success_count", result.success_count},
                     {"fail_count", result.fail_count},
                     {"errors", result.errors}};
  if (result.original_size) j["original_size"] = *result.original_size;
  if (result.compressed_size) j["compressed_size"] = *result.compressed_size;
  return j;
}

int usage() {
  std::cerr << "usage: image_batch_bench compress|convert SETTING OUT_DIR RESULT_JSON [--batch] INPUT...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 5 || (args[0] != "compress" && args[0] != "convert")) return usage();
  const bool compress = args[0] == "compress";
  const std::string setting = args[1];
  const fs::path out_dir = args[2];
  const fs::path json_path = args[3];
  std::size_t first = 4;
  const bool whole_batch = args[first] == "--batch";
  if (whole_batch) ++first;
  std::vector<std::string> inputs(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
  if (inputs.empty()) return usage();

  os::SystemEnv env;
  const native_runtime::image::ImageBatchHost host{
      env, [](std::string_view, std::string_view) -> base::Status { return base::ok(); }};

  payload::Json report = {{"operation", args[0]},
                          {"setting", setting},
                          {"mode", whole_batch ? "batch" : "per-file"},
                          {"files", payload::Json::array()}};
  bool failed = false;
  std::error_code ec;
  fs::create_directories(out_dir, ec);

  auto record = [&](const std::string& input, const fs::path& output, bool has_output, double seconds) {
    payload::Json f = {{"input", input}, {"input_bytes", fs::file_size(input, ec)}};
    f["output"] = has_output ? payload::Json(output.string()) : payload::Json(nullptr);
    f["output_bytes"] = has_output ? payload::Json(fs::file_size(output, ec)) : payload::Json(nullptr);
    if (seconds >= 0) f["seconds"] = seconds;
    report["files"].push_back(std::move(f));
  };

  if (whole_batch) {
    // The whole batch as the program runs it: a pool of the machine's cores.
    native_runtime::image::ImageBatchHost pool_host = host;
    pool_host.workers = native_runtime::image::batch_pool_width(inputs.size());
    Run run = run_batch(pool_host, compress, setting, inputs, out_dir);
    if (!run.result) {
      std::cerr << "image_batch_bench: " << run.result.error() << "\n";
      return 1;
    }
    report["batch_seconds"] = run.seconds;
    report["result"] = result_json(*run.result);
    failed = run.result->fail_count != 0;
    // One batch gives no per-file times; outputs are told apart by the order
    // they were published in, which is the inputs' order with skips.
    for (const auto& input : inputs) record(input, {}, false, -1);
    report["outputs"] = payload::Json::array();
    for (const auto& output : outputs_in(out_dir)) report["outputs"].push_back(output.string());
  } else {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const fs::path folder = out_dir / std::to_string(i);
      fs::remove_all(folder, ec);
      Run run = run_batch(host, compress, setting, {inputs[i]}, folder);
      if (!run.result) {
        std::cerr << "image_batch_bench: " << run.result.error() << "\n";
        return 1;
      }
      for (const auto& error : run.result->errors) std::cerr << "image_batch_bench: " << error << "\n";
      failed = failed || run.result->fail_count != 0;
      const auto outputs = outputs_in(folder);
      if (outputs.size() > 1) {
        std::cerr << "image_batch_bench: more than one output for " << inputs[i] << "\n";
        return 1;
      }
      record(inputs[i], outputs.empty() ? fs::path{} : outputs[0], !outputs.empty(), run.seconds);
    }
  }

  rusage usage_now{};
  getrusage(RUSAGE_SELF, &usage_now);
  report["max_rss_kib"] = usage_now.ru_maxrss;
  std::ofstream(json_path) << report.dump(2) << "\n";
  return failed ? 1 : 0;
}
