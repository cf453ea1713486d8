#pragma once
// A presentation rendered to PDF by LibreOffice's own converter and
// published as one new folder in the chosen output folder, holding the PDF
// and its manifest.json: assembled in a dot-named staging folder and moved
// into place in one rename that never replaces anything, so the result is
// never half there and never over an existing folder. The run takes part in
// the program-wide conversion control: the office program is the tracked
// child from its start to its end, so a cancel ends it at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "native_runtime/office/libreoffice/runtime_status.h"
#include "payload/json_fwd.h"
#include "payload/record.h"

namespace os {
class Env;
}
namespace base {
class Runtime;
}

namespace native_runtime::office {

inline constexpr std::string_view kPptTool = "ppt.to-pdf";
inline constexpr std::string_view kPptBusy = "ppt-render:busy";
inline constexpr std::string_view kPptWorkerFailed = "ppt-render:worker-failed:";
inline constexpr std::string_view kPptConversionFailed = "LibreOffice conversion failed.";
inline constexpr std::string_view kDevelopmentRuntimeSource = "dev-runtime-cache";
inline constexpr std::string_view kDevelopmentRuntimeWarning = "Using local development LibreOffice runtime cache.";
inline constexpr std::string_view kPptProfileFolder = "libreoffice-profile";
inline constexpr std::string_view kPptProfileVersion = "26.2.5";

struct PptToPdfRequest {
  std::string input_path;
  std::string output_dir;
  std::optional<std::string> output_name;  // present (even empty): the stem's source
  bool temporary = false;
};

// The answer, keys in this order; paths in their display form.
struct PptConversionResult {
  std::string tool{kPptTool};
  std::string source_name;
  std::string input_path;
  std::uint64_t input_bytes = 0;
  LibreOfficeRuntimeStatus renderer;
  std::uint64_t slide_count = 0;
  std::uint64_t page_count = 0;
  bool page_count_matches_slides = false;
  std::string output_dir;
  std::string output_path;
  std::string output_file;
  std::uint64_t output_bytes = 0;
  std::string manifest_path;
  bool temporary = false;
  std::vector<std::string> warnings;
};

// Where the runtime comes from: the locator's answer as the record.
using LocateLibreOffice = std::function<LibreOfficeRuntimeStatus()>;

// The whole command: the conversion guard taken ("ppt-render:busy" while
// another conversion holds it, nothing else touched), the work on the
// blocking pool, the guard released before the answer.
base::Result<PptConversionResult> convert_ppt_to_pdf(base::Runtime& runtime, os::Env& env, PptToPdfRequest request,
                                                     LocateLibreOffice locate);

// The work under the guard: the input check, the runtime, the folders, the
// run and its publication. Every failure leaves no staging folder and no
// result folder behind.
base::Result<PptConversionResult> run_ppt_to_pdf(os::Env& env, const PptToPdfRequest& request,
                                                 const LocateLibreOffice& locate);

// The first line, trimmed of white space at both ends, that is not empty:
// standard error first, then standard output (both read as UTF-8, invalid
// sequences replaced, split at line feeds, a carriage return before one
// dropped).
std::optional<std::string> first_output_line(std::string_view stderr_bytes, std::string_view stdout_bytes);

// A failed folder creation, without the system's text.
std::string ppt_output_path_error();

// manifest.json: the result's values under sorted keys ("artifactKind" in
// place of "manifestPath"), two-space indentation, no final line feed.
std::string ppt_manifest_text(const PptConversionResult& result);

}  // namespace native_runtime::office

template <>
struct payload::RecordTraits<native_runtime::office::PptConversionResult> {
  using T = native_runtime::office::PptConversionResult;
  static constexpr std::string_view name = "PptConversionResult";
  static constexpr auto fields = std::tuple{
      payload::field("tool", &T::tool),
      payload::field("sourceName", &T::source_name),
      payload::field("inputPath", &T::input_path),
      payload::field("inputBytes", &T::input_bytes),
      payload::field("renderer", &T::renderer),
      payload::field("slideCount", &T::slide_count),
      payload::field("pageCount", &T::page_count),
      payload::field("pageCountMatchesSlides", &T::page_count_matches_slides),
      payload::field("outputDir", &T::output_dir),
      payload::field("outputPath", &T::output_path),
      payload::field("outputFile", &T::output_file),
      payload::field("outputBytes", &T::output_bytes),
      payload::field("manifestPath", &T::manifest_path),
      payload::field("temporary", &T::temporary),
      payload::field("warnings", &T::warnings)};
};
