#pragma once
// Record and request arguments of the commands, by the names the bodies use.
// Declared records are read by their own readers. A record whose declaration
// has not landed with its tool yet is taken as the JSON value the page sent,
// checked only for a record's shape (an object, or an array in the positional
// form), with the reader's own texts; its alias becomes the declared record
// when the owner brings it, and the wrappers do not change.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "ai_provider/records.h"
#include "native_runtime/disk_space/request.h"
#include "native_runtime/system_settings/brightness/brightness.h"
#include "native_runtime/system_settings/records/records.h"
#include "native_runtime/system_settings/taskbar/taskbar.h"
#include "payload/file_tool_records.h"
#include "payload/json.h"
#include "payload/ocr_request.h"
#include "payload/office_records.h"
#include "payload/pdf_permissions.h"
#include "payload/pdf_to_image_request.h"
#include "payload/read.h"
#include "payload/translation_request.h"

namespace app::ipc {

template <std::size_t N>
struct RecordName {
  char text[N]{};
  constexpr RecordName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A record argument: "struct NAME" in the reader's texts.
template <RecordName Name>
struct PendingRecord {
  payload::Json value;
};

// An internally tagged request: "internally tagged enum NAME" in the texts.
template <RecordName Name>
struct PendingTagged {
  payload::Json value;
};

namespace detail {

template <class Src>
payload::ReadResult<void> read_record_shaped(Src& src, payload::Json& out, const std::string& expected) {
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != payload::Kind::Object && *kind != payload::Kind::Array) {
    return std::unexpected(src.invalid_type(expected));
  }
  auto value = src.take_any();
  if (!value) return std::unexpected(value.error());
  out = std::move(*value);
  return {};
}

}  // namespace detail

namespace args {

using MarkdownBundleAsset = payload::MarkdownBundleAsset;
using PdfToImageExportRequest = payload::PdfToImageExportRequest;
using PdfEncryptPermissions = payload::PdfEncryptPermissions;
using ExcelToPdfOptions = payload::ExcelToPdfOptions;
using WordArchiveInput = payload::WordArchiveInput;
using WordWatermarkInput = payload::WordWatermarkInput;
using WordEncryptionInput = payload::WordEncryptionInput;
using WordExpectedHash = payload::WordExpectedHash;
using WordHistoryRequest = payload::WordHistoryRequest;
using RenameEntry = payload::batch_rename::Entry;
using DuplicateRemoval = payload::DuplicateRemoval;
using OcrRequest = payload::OcrRequest;
using TranslationRequest = payload::TranslationRequest;
using DiskSpaceRequest = native_runtime::disk_space::Request;
using SystemSettingsRequest = native_runtime::system_settings::Request;
using BrightnessRequest = native_runtime::system_settings::brightness::Request;
using TaskbarRequest = native_runtime::system_settings::taskbar::Request;
using AiProviderNativeRequest = ai_provider::AiProviderNativeRequest;

// Not declared yet.
using ClipboardRequest = PendingTagged<"Request">;

}  // namespace args
}  // namespace app::ipc

namespace payload {

template <app::ipc::RecordName Name>
struct Reader<app::ipc::PendingRecord<Name>> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, app::ipc::PendingRecord<Name>& out) {
    return app::ipc::detail::read_record_shaped(src, out.value, "struct " + std::string(Name.view()));
  }
};

template <app::ipc::RecordName Name>
struct Reader<app::ipc::PendingTagged<Name>> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, app::ipc::PendingTagged<Name>& out) {
    return app::ipc::detail::read_record_shaped(src, out.value, "internally tagged enum " + std::string(Name.view()));
  }
};

}  // namespace payload
