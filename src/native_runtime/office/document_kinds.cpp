/*
 * Checks requested file kinds against the fixed table and collects them in lower case.
 */
#include "native_runtime/office/document_kinds.h"

#include <algorithm>

#include "base/strings.h"

namespace native_runtime::office {

base::Status supported_document_kind(const std::vector<std::string>& requested,
                                     std::unordered_set<std::string>& kinds) {
  for (const std::string& kind : requested) {
    std::string lower = base::ascii_lower(kind);
    // The lower-cased form is looked up, so "PDF" matches "pdf". A failure leaves the kinds
    // inserted before it.
    if (std::find(kSupportedDocumentKinds.begin(), kSupportedDocumentKinds.end(), lower) ==
        kSupportedDocumentKinds.end())
      return base::fail(std::string(kUnsupportedFileType));
    kinds.insert(std::move(lower));
  }
  return {};
}

}  // namespace native_runtime::office
