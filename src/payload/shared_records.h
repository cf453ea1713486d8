/*
 * Declares the shared types together with the traits that map them to JSON. The generic reader and
 * writer take keys and variant names from those traits, not from the C++ identifiers, so a member
 * can be renamed without changing the JSON, but a changed string alters what both sides exchange.
 */
#pragma once
// Records that several tools exchange with the front end.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "payload/json.h"
#include "payload/record.h"

namespace payload {

enum class DownloadSource { Auto, Official, Accelerated };

template <>
struct EnumTraits<DownloadSource> {
  static constexpr std::string_view name = "DownloadSource";
  static constexpr std::array<std::string_view, 3> names{"auto", "official", "accelerated"};
  // Paired with `names` by index, so both arrays must keep the same order and length: "official"
  // at index 1 stands for DownloadSource::Official.
  static constexpr std::array<DownloadSource, 3> values{DownloadSource::Auto, DownloadSource::Official,
                                                        DownloadSource::Accelerated};
};

// Null is none; otherwise a variant, or the reader's failure text.
base::Result<std::optional<DownloadSource>> read_download_source(const Json& value);

struct ModelDownloadResult {
  std::string model_id;
  std::string path;
  // The initial value serves only objects built in C++; the key is declared with field(), so
  // reading requires it.
  bool current = false;
};

template <>
struct RecordTraits<ModelDownloadResult> {
  static constexpr std::string_view name = "ModelDownloadResult";
  static constexpr auto fields = std::tuple{field("model_id", &ModelDownloadResult::model_id),
                                            field("path", &ModelDownloadResult::path),
                                            field("current", &ModelDownloadResult::current)};
};

struct PdfToImagePageResult {
  std::uint32_t page_number = 0;
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t byte_length = 0;
};

template <>
struct RecordTraits<PdfToImagePageResult> {
  static constexpr std::string_view name = "PdfToImagePageResult";
  // These keys are camelCase, unlike the snake_case "model_id" above. Tuple order also matters
  // wherever the positional form is read.
  static constexpr auto fields = std::tuple{field("pageNumber", &PdfToImagePageResult::page_number),
                                            field("path", &PdfToImagePageResult::path),
                                            field("width", &PdfToImagePageResult::width),
                                            field("height", &PdfToImagePageResult::height),
                                            field("byteLength", &PdfToImagePageResult::byte_length)};
};

std::string model_download_result_to_json(const ModelDownloadResult& result);
std::string pdf_to_image_page_result_to_json(const PdfToImagePageResult& result);

}  // namespace payload
