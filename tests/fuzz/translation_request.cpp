// The local_translation request from outside bytes (a page's argument), read
// as the command reads it from the call's text. A refusal has a message; an
// accepted request, given back as the six-value array form, reads as the
// same request.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "payload/json.h"
#include "payload/read.h"
#include "payload/translation_request.h"

namespace {

payload::Json array_form(const payload::TranslationRequest& request) {
  payload::Json out = payload::Json::array();
  out.push_back(request.action);
  out.push_back(request.request_id);
  out.push_back(request.session ? payload::Json(*request.session) : payload::Json(nullptr));
  out.push_back(request.target ? payload::Json(*request.target) : payload::Json(nullptr));
  out.push_back(request.texts ? payload::Json(*request.texts) : payload::Json(nullptr));
  constexpr const char* kSources[] = {"auto", "official", "accelerated"};
  out.push_back(request.source ? payload::Json(kSources[static_cast<int>(*request.source)]) : payload::Json(nullptr));
  return out;
}

bool same(const payload::TranslationRequest& a, const payload::TranslationRequest& b) {
  return a.action == b.action && a.request_id == b.request_id && a.session == b.session && a.target == b.target &&
         a.texts == b.texts && a.source == b.source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto request = payload::from_text<payload::TranslationRequest>(fuzz::text_of(data, size));
  if (!request) {
    FUZZ_CHECK(!request.error().empty());
    return 0;
  }
  auto again = payload::from_value<payload::TranslationRequest>(array_form(*request));
  FUZZ_CHECK(again.has_value() && same(*again, *request));
  return 0;
}
