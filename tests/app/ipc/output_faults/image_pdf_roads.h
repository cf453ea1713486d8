#pragma once
// What the image and PDF roads of the fault matrix need beyond one call: the
// calls a page makes in order (a session filled, then published; a viewer's
// picture saved), and inputs of their own.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "native_runtime/pdf/docx_support/docx_support.h"
#include "native_runtime/quick_screenshot/state.h"
#include "os/process.h"
#include "payload/base64.h"
#include "payload/json.h"
#include "probe.h"
#include "support/file_text.h"

namespace output_fault_roads {

namespace fs = std::filesystem;
using payload::Json;

// Every file below `folder`, not the folders: the work folder of a tool's
// sessions stays once its last session is gone.
inline std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (!it->is_directory(error)) files.push_back(fs::relative(it->path(), folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

// "$session" in a step's arguments, at any depth, becomes the session the
// steps before it opened.
inline Json with_session(const Json& value, const Json& session) {
  if (value.is_string() && value.get<std::string>() == "$session") return session;
  if (!value.is_object() && !value.is_array()) return value;
  Json copy = value;
  for (auto& [key, item] : copy.items()) item = with_session(item, session);
  return copy;
}

// Runs `plan` = {"steps": [...], "discard": step or null} as the page does:
// each step {"command", "args", "window"?, "rawFile"?, "headers"?,
// "seedViewer"?, "folderMayGo"?} in order, stopping at the first failure,
// after which the discard step ends an opened session as the page's own
// failure path does. Answers the last answer. A step marked "folderMayGo"
// writes a line that tells the sink's hook the output folder may go now,
// as a batch's event of a finished file does.
inline std::string run_steps(ipc_probe::Probe& probe, std::ostream& sink, const Json& plan) {
  Json session;
  std::string answer;
  for (const Json& step : plan["steps"]) {
    if (step.contains("seedViewer")) {
      // The picture a viewer window shows, as a capture leaves it there.
      auto& state = *probe.app().states().get<native_runtime::quick_screenshot::ScreenshotState>();
      const std::string png = test_support::read_text(step["png"].get<std::string>());
      native_runtime::quick_screenshot::ShotRecord record;
      record.png = std::make_shared<const std::vector<std::uint8_t>>(png.begin(), png.end());
      record.number = 1;
      std::lock_guard lock(state.mutex);
      state.record.viewers[step["seedViewer"].get<std::string>()] = std::move(record);
      continue;
    }
    const std::string window = step.value("window", "main");
    const std::string command = step["command"];
    if (step.contains("rawFile")) {
      const std::string bytes = test_support::read_text(step["rawFile"].get<std::string>());
      shell::Headers headers;
      for (const auto& [name, value] : step["headers"].items()) headers.set(name, value.get<std::string>());
      answer = ipc_probe::answer_line(
          probe.app().invoke(window, command, shell::Bytes(bytes.begin(), bytes.end()), std::move(headers)));
    } else {
      answer = ipc_probe::answer_line(probe.app().invoke(window, command, with_session(step["args"], session)));
    }
    const Json parsed = Json::parse(answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("ok")) {
      if (!session.is_null() && plan.contains("discard") && !plan["discard"].is_null()) {
        const Json& discard = plan["discard"];
        base::ignore_result(probe.app().invoke("main", discard["command"], with_session(discard["args"], session)),
                            "the page's own clean-up; its answer is not the road's");
      }
      return answer;
    }
    const Json& ok = parsed["ok"];
    if (session.is_null()) {
      if (ok.is_number_unsigned() || (ok.is_string() && step.value("opens", false))) session = ok;
      if (ok.is_object() && ok.contains("sessionId")) session = ok["sessionId"];
      if (ok.is_object() && ok.contains("session_id")) session = ok["session_id"];
    }
    if (step.value("folderMayGo", false)) sink << R"({"event":"between-calls","payload":"done"})" << std::endl;
  }
  return answer;
}

// Steps of a chunked write session: begin, the file's bytes in one chunk,
// finalize; the discard on the way out of a failure.
inline Json chunked_write(const std::string& area, Json begin_args, const std::string& bytes_file, bool offsets) {
  const std::string bytes = test_support::read_text(bytes_file);
  Json append{{"sessionId", "$session"}, {"bytes", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}};
  if (offsets) append["offset"] = 0;
  return Json{{"steps",
               {Json{{"command", "begin_" + area + "_write"}, {"args", std::move(begin_args)}, {"opens", true},
                     {"folderMayGo", true}},
                Json{{"command", "append_" + area + "_chunk"}, {"args", std::move(append)}},
                Json{{"command", "finalize_" + area + "_write"}, {"args", {{"sessionId", "$session"}}}}}},
              {"discard", {{"command", "discard_" + area + "_write"}, {"args", {{"sessionId", "$session"}}}}}};
}

// The header of a raw unique-file write: its folder and name, as the page
// encodes them.
inline std::string raw_output_header(const fs::path& directory, const std::string& name) {
  const std::string json = Json{{"directory", directory.string()}, {"fileName", name}}.dump();
  return payload::encode_base64_standard(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// A one-page PDF whose picture is random pixels over its upper half and one
// colour below, stored raw: it shrinks to about half when compressed, which
// is still more than a small disk holds. `rows` sets its size (about
// rows x 450 bytes).
inline std::string write_half_noise_pdf(const fs::path& path, std::uint32_t rows) {
  constexpr std::uint32_t kWidth = 150;
  std::string pixels(std::size_t(kWidth) * rows * 3, '\0');
  std::uint32_t seed = 4242;
  for (std::size_t i = 0; i < pixels.size() / 2; ++i) {
    seed = seed * 1664525u + 1013904223u;
    pixels[i] = static_cast<char>(seed >> 24);
  }
  const std::string content = "q 400 0 0 400 100 150 cm /Im1 Do Q";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) + " /Height " + std::to_string(rows) +
          " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " + std::to_string(pixels.size()) + " >>\nstream\n" +
          pixels + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  for (std::size_t i = 0; i < objects.size(); ++i) pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\n%%EOF\n";
  const fs::path raw = path.string() + ".raw";
  test_support::write_text(raw, pdf);
  // qpdf rebuilds the cross-reference it lacks (and says so, exit code 3).
  os::SpawnOptions options;
  options.program = "qpdf";
  options.args = {"--stream-data=preserve", raw.string(), path.string()};
  auto ran = os::run_with_deadline(options, std::chrono::seconds(120));
  fs::remove(raw);
  if (!ran || !fs::exists(path)) return "qpdf could not write " + path.string();
  return {};
}

// A Word package that passes the checks, its picture replaced by `png`
// stored as it is: larger than a small disk holds.
inline std::string write_large_docx(const fs::path& path, const fs::path& png) {
  docx_test::Package package = docx_test::minimal_package();
  package.at("word/media/image1.png") = test_support::read_text(png);
  package.stored = true;
  test_support::write_text(path, docx_test::zip_bytes(package));
  return {};
}

}  // namespace output_fault_roads
