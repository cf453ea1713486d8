#pragma once
// Which office program did the work: the record the conversions copy into
// their results and manifests under "renderer". It has two shapes only, a
// located runtime (available, command, source and version, no message) and
// the not-found record with its fixed message.
#include <optional>
#include <string>
#include <tuple>

#include "native_runtime/dependencies/libreoffice_probe.h"
#include "payload/json_fwd.h"
#include "payload/record.h"

namespace native_runtime::office {

struct LibreOfficeRuntimeStatus {
  bool available = false;
  std::optional<std::string> command;
  std::optional<std::string> source;
  std::optional<std::string> version;
  std::optional<std::string> message;
};

// The record for the locator's answer. An answer that lacks any of path,
// source and version reads as not found, so a half-filled answer never
// reaches a result.
LibreOfficeRuntimeStatus libreoffice_runtime_status(const dependencies::LibreOfficeLocation& location);
LibreOfficeRuntimeStatus libreoffice_not_found_status();

// {"available":…,"command":…,"source":…,"version":…,"message":…} in that
// order, absent texts as null, appended to `out`.
void write_libreoffice_status_json(std::string& out, const LibreOfficeRuntimeStatus& status);
// The same as a value, for manifests built as a value tree.
payload::Json libreoffice_status_to_json_value(const LibreOfficeRuntimeStatus& status);
// "renderer": followed by the object, appended to `out` inside an object
// being written.
void serialize_field_renderer(std::string& out, const LibreOfficeRuntimeStatus& status);

}  // namespace native_runtime::office

template <>
struct payload::RecordTraits<native_runtime::office::LibreOfficeRuntimeStatus> {
  using T = native_runtime::office::LibreOfficeRuntimeStatus;
  static constexpr std::string_view name = "LibreOfficeRuntimeStatus";
  static constexpr auto fields = std::tuple{payload::field("available", &T::available),
                                            payload::field("command", &T::command),
                                            payload::field("source", &T::source),
                                            payload::field("version", &T::version),
                                            payload::field("message", &T::message)};
};
