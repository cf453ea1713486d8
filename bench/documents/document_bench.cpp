// Runs the document tools through their library entries, the code the
// commands run, and prints what happened as one JSON object: the answer of
// each call and the seconds it took. The Office kinds take their inputs in
// batches of at most 20 (the commands' own bound), one after another, after
// LibreOffice was found once, as the running program keeps it.
//
//   document_bench compress INPUT OUT_DIR LEVEL [TARGET_BYTES]
//   document_bench encrypt INPUT OUT_DIR PASSWORD
//   document_bench decrypt INPUT OUT_DIR PASSWORD
//   document_bench word|excel|ppt OUT_DIR INPUT...
//   document_bench word-first OUT_DIR WATERMARK_PDF ROUNDS INPUT...
//
// word-first sets a batch of every INPUT against one of the first INPUT
// alone, both with field refresh, the watermark and a password: the time to
// the batch's first finished document over the single document's whole run,
// best of ROUNDS each, taken in turns.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/dependencies/libreoffice_locator.h"
#include "native_runtime/office/excel/excel_to_pdf.h"
#include "native_runtime/office/libreoffice/runtime_status.h"
#include "native_runtime/office/presentation/ppt_to_pdf.h"
#include "native_runtime/office/word/batch/word_batch.h"
#include "native_runtime/pdf/compress/compress_pdf.h"
#include "native_runtime/pdf/decrypt/pdf_decrypt.h"
#include "native_runtime/pdf/encrypt/pdf_encrypt.h"
#include "os/system_env.h"
#include "payload/base64.h"
#include "payload/json.h"
#include "payload/write.h"

namespace {

namespace office = native_runtime::office;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBatchLimit = 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int usage() {
  std::cerr << "usage: document_bench compress INPUT OUT_DIR LEVEL [TARGET_BYTES]\n"
               "       document_bench encrypt|decrypt INPUT OUT_DIR PASSWORD\n"
               "       document_bench word|excel|ppt OUT_DIR INPUT...\n"
               "       document_bench word-first OUT_DIR WATERMARK_PDF ROUNDS INPUT...\n";
  return 2;
}

payload::Json answer_json(const native_runtime::pdf::PdfCompressResult& r) {
  const auto or_null = [](const auto& value) { return value ? payload::Json(*value) : payload::Json(nullptr); };
  return {{"originalSize", r.original_size},   {"compressedSize", r.compressed_size},
          {"outputPath", or_null(r.output_path)}, {"targetReached", or_null(r.target_reached)},
          {"targetBytes", or_null(r.target_bytes)}, {"status", r.status},
          {"pageCount", r.page_count},          {"candidateSize", or_null(r.candidate_size)}};
}

template <class T>
payload::Json answer_json(const T& value) {
  return payload::parse_written(payload::to_json(value));
}

// One call's answer as the command writes it, or its error.
template <class T>
payload::Json call_json(const base::Result<T>& result, double seconds) {
  payload::Json j = {{"seconds", seconds}};
  if (result) {
    j["result"] = answer_json(*result);
  } else {
    j["error"] = result.error();
  }
  return j;
}

int print(const payload::Json& report, bool ok) {
  std::cout << report.dump(2) << "\n";
  return ok ? 0 : 1;
}

int run_pdf(const std::vector<std::string>& args) {
  os::SystemEnv env;
  const std::string& kind = args[0];
  const std::string& input = args[1];
  const std::string& out_dir = args[2];
  const auto start = Clock::now();
  payload::Json call;
  if (kind == "compress") {
    std::optional<std::uint64_t> target;
    if (args.size() > 4) target = std::stoull(args[4]);
    auto done = native_runtime::pdf::compress_pdf(env, input, args[3], std::nullopt, out_dir, target);
    call = call_json(done, seconds_since(start));
  } else if (kind == "encrypt") {
    auto done = native_runtime::pdf::encrypt_pdf(env, input, args[3], {}, out_dir);
    call = call_json(done, seconds_since(start));
  } else {
    auto done = native_runtime::pdf::decrypt_pdf(env, input, args[3], out_dir);
    call = call_json(done, seconds_since(start));
  }
  const bool ok = !call.contains("error");
  return print({{"kind", kind}, {"calls", payload::Json::array({call})}}, ok);
}

int run_office(const std::vector<std::string>& args) {
  const std::string& kind = args[0];
  const std::string out_dir = args[1];
  const std::vector<std::string> inputs(args.begin() + 2, args.end());
  os::SystemEnv env;
  base::Runtime runtime(2);
  native_runtime::dependencies::LibreOfficeLocator locator(env);
  // The program finds LibreOffice once and keeps it; so does this process,
  // before its first call, and the answer tells how long the finding took.
  const auto located_at = Clock::now();
  locator.locate();
  const double locate_seconds = seconds_since(located_at);
  const auto locate = [&locator] { return office::libreoffice_runtime_status(locator.locate()); };
  const native_runtime::core::conversion::EmitEvent emit = [](std::string_view, std::string_view) {
    return base::ok();
  };

  payload::Json calls = payload::Json::array();
  bool ok = true;
  if (kind == "ppt") {
    for (const auto& input : inputs) {
      const auto start = Clock::now();
      auto done = office::convert_ppt_to_pdf(runtime, env, {input, out_dir, std::nullopt, false}, locate);
      calls.push_back(call_json(done, seconds_since(start)));
      ok = ok && done.has_value();
    }
    return print({{"kind", kind}, {"locate_seconds", locate_seconds}, {"calls", calls}}, ok);
  }
  for (std::size_t first = 0, batch = 0; first < inputs.size(); first += kBatchLimit, ++batch) {
    const std::vector<std::string> chunk(inputs.begin() + static_cast<std::ptrdiff_t>(first),
                                         inputs.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min(first + kBatchLimit, inputs.size())));
    const auto start = Clock::now();
    if (kind == "word") {
      office::word::WordToPdfRequest request;
      request.input_paths = chunk;
      request.output_dir = out_dir;
      request.job_id = "bench-" + std::to_string(batch);
      auto done = office::word::convert_word_to_pdf(runtime, env, std::move(request), locate, emit);
      calls.push_back(call_json(done, seconds_since(start)));
      ok = ok && done.has_value();
      if (done) {
        for (const auto& file : done->files) ok = ok && file.status == office::word::kStatusSuccess;
      }
    } else {
      office::excel::ExcelToPdfRequest request;
      request.input_paths = chunk;
      request.output_dir = out_dir;
      // Every sheet as the workbook lays it out, as a bare LibreOffice export does.
      request.options = {"all", "source", "auto", "original"};
      auto done = office::excel::convert_excel_to_pdf(runtime, env, std::move(request), locate, emit);
      calls.push_back(call_json(done, seconds_since(start)));
      ok = ok && done.has_value() && done->fail_count == 0;
    }
  }
  return print({{"kind", kind}, {"locate_seconds", locate_seconds}, {"calls", calls}}, ok);
}

// The Word batch's first document against a single one (see the top).
int run_word_first(const std::vector<std::string>& args) {
  const std::string out_dir = args[1];
  const int rounds = std::max(1, std::stoi(args[3]));
  const std::vector<std::string> inputs(args.begin() + 4, args.end());
  os::SystemEnv env;
  auto watermark = env.read_file(args[2], 4 * 1024 * 1024, os::Follow::Yes);
  if (!watermark) {
    std::cerr << "cannot read the watermark\n";
    return 2;
  }
  base::Runtime runtime(2);
  native_runtime::dependencies::LibreOfficeLocator locator(env);
  locator.locate();
  const auto locate = [&locator] { return office::libreoffice_runtime_status(locator.locate()); };
  int job = 0;
  // One batch: its whole time and the time to its first "done".
  const auto batch = [&](const std::vector<std::string>& paths, bool& ok) {
    std::optional<double> first;
    const auto start = Clock::now();
    const native_runtime::core::conversion::EmitEvent emit = [&](std::string_view, std::string_view body) {
      if (!first && body.find(R"("phase":"done")") != std::string_view::npos) first = seconds_since(start);
      return base::ok();
    };
    office::word::WordToPdfRequest request;
    request.input_paths = paths;
    request.output_dir = out_dir;
    request.job_id = "bench-first-" + std::to_string(job++);
    request.refresh_fields = true;
    request.watermark = payload::WordWatermarkInput{payload::encode_base64_standard(std::span(reinterpret_cast<const std::uint8_t*>(watermark->data()), watermark->size())), ""};
    request.encryption = payload::WordEncryptionInput{"bench-password", {}};
    auto done = office::word::convert_word_to_pdf(runtime, env, std::move(request), locate, emit);
    if (!done) {
      std::cerr << "the batch failed: " << done.error() << "\n";
      ok = false;
    } else {
      for (const auto& file : done->files) {
        if (file.status != office::word::kStatusSuccess) std::cerr << file.source_name << ": " << file.error.value_or("") << "\n";
        ok = ok && file.status == office::word::kStatusSuccess;
      }
    }
    return std::pair{seconds_since(start), first.value_or(seconds_since(start))};
  };
  bool ok = true;
  double single = 1e9;
  double first = 1e9;
  double whole = 1e9;
  for (int round = 0; round < rounds; ++round) {
    single = std::min(single, batch({inputs[0]}, ok).first);
    const auto [all, head] = batch(inputs, ok);
    whole = std::min(whole, all);
    first = std::min(first, head);
  }
  return print({{"kind", "word-first"},
                {"documents", inputs.size()},
                {"single_seconds", single},
                {"batch_first_seconds", first},
                {"batch_seconds", whole},
                {"first_over_single", first / single}},
               ok);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& kind = args[0];
  if (kind == "compress" && (args.size() == 4 || args.size() == 5)) return run_pdf(args);
  if ((kind == "encrypt" || kind == "decrypt") && args.size() == 4) return run_pdf(args);
  if ((kind == "word" || kind == "excel" || kind == "ppt") && args.size() >= 3) return run_office(args);
  if (kind == "word-first" && args.size() >= 5) return run_word_first(args);
  return usage();
}
