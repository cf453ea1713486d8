#pragma once
// The document content index behind `document_content_index`: one request,
// named by its "action", against the `documents` table of the workbench
// database. The texts come in the requests (the page extracts them); a text
// is stored only with the size and last-write time discovery reported, so a
// file changed since then is refused. Every value reaches SQL as a bound
// parameter.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "os/env.h"
#include "payload/json.h"

namespace native_runtime::workbench::documents {

inline constexpr std::size_t kMaxIndexedDocuments = 5'000;
inline constexpr std::size_t kMaxTextBytes = 1'000'000;
inline constexpr std::size_t kMinQueryCharacters = 2;
inline constexpr std::size_t kMaxQueryCharacters = 200;
inline constexpr std::size_t kShownResults = 100;

inline constexpr std::string_view kInvalidAction = "Invalid action";
inline constexpr std::string_view kUnknownAction = "Unknown document index action";
inline constexpr std::string_view kOutsideFolder = "Document is outside the selected folder";
inline constexpr std::string_view kDocumentChanged = "Document changed during indexing; scan again";
inline constexpr std::string_view kInvalidText = "Invalid document text";
inline constexpr std::string_view kTextOverBudget = "Extracted document text exceeds index budget";
inline constexpr std::string_view kIndexFull = "Index limit reached (5000 documents); clear the index first";
inline constexpr std::string_view kQueryLength = "Search needs 2\u2013200 characters";
inline constexpr std::string_view kInvalidPaths = "Invalid paths";

// The member `key` as a non-empty text without NUL, else "Invalid <key>".
base::Result<std::string> json_string_member(const payload::Json& request, std::string_view key);

// One request, for the application data folder `app_data` (made already).
base::Result<payload::Json> handle_document_index_request(os::Env& env, const std::filesystem::path& app_data,
                                                          const payload::Json& request);

}  // namespace native_runtime::workbench::documents
