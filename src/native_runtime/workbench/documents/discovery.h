#pragma once
// Which files the document index takes, and the two ways of finding them:
// every document under a folder (a bounded walk that never follows a link),
// or a selection of files checked one by one. Neither opens a file; both
// report each file's size and last-write time, which the caller sends back
// with the text it extracted.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/env.h"
#include "payload/json.h"

namespace native_runtime::workbench::documents {

inline constexpr std::uint64_t kMaxDocumentBytes = 67'108'864;
inline constexpr std::size_t kMaxScanEntries = 20'000;
inline constexpr std::size_t kMaxScanFiles = 2'000;
inline constexpr std::size_t kMaxScanDepth = 16;
inline constexpr std::size_t kMaxSelection = 2'000;

inline constexpr std::string_view kInvalidFileSelection = "Invalid file selection";
inline constexpr std::string_view kMaximumDocuments = "Maximum 2000 documents";
inline constexpr std::string_view kInvalidDocumentPath = "Invalid document path";
inline constexpr std::string_view kUnsupportedDocument = "Unsupported document or file exceeds 64 MB";
inline constexpr std::string_view kInvalidDocumentParent = "Invalid document parent";

// By the extension after the last dot of the file name, ASCII letters
// lower-cased: md, markdown, txt, csv, tsv, json, htm, html, pdf, docx.
bool is_indexable_document(std::string_view path);

// {"root", "files": [{"path","name","bytes","modified"}...] sorted by path
// bytes, "skipped", "limited"} for a root canonicalize_folder accepted.
payload::Json scan_document_folder(const std::string& root);

// The request's "paths": one descriptor with "root" (the parent folder) per
// element, in order, or the first element's failure.
base::Result<payload::Json> inspect_document_selection(os::Env& env, const payload::Json* paths);

}  // namespace native_runtime::workbench::documents
