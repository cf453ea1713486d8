#pragma once
// The `local_translation` request record: an object with the six keys below
// (any other key is refused), or an array of all six values in this order.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "payload/record.h"
#include "payload/shared_records.h"

namespace payload {

struct TranslationRequest {
  std::string action;
  std::string request_id;  // absent: empty; null is refused
  std::optional<std::uint64_t> session;
  std::optional<std::string> target;
  std::optional<std::vector<std::string>> texts;
  std::optional<DownloadSource> source;  // none means "auto"
};

template <>
struct RecordTraits<TranslationRequest> {
  static constexpr std::string_view name = "Request";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{field("action", &TranslationRequest::action), defaulted("requestId", &TranslationRequest::request_id),
                 field("session", &TranslationRequest::session), field("target", &TranslationRequest::target),
                 field("texts", &TranslationRequest::texts), field("source", &TranslationRequest::source)};
};

}  // namespace payload
