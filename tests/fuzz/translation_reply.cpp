// What comes back from the translation server: its reply body, read as the
// batch reads it; and the kernel's socket table, read by the check of whose
// socket the server's port is. The input up to its first 0xFF byte is the
// reply; the rest is the table.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/local_translation/process/batch.h"
#include "native_runtime/local_translation/process/peer_check.h"
#include "payload/read.h"
#include "payload/write.h"

namespace process = native_runtime::local_translation::process;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const auto split = input.find('\xff');
  const std::string_view reply = input.substr(0, split);
  const std::string_view table = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  if (auto results = process::read_translate_response(reply)) {
    // The results sent back as a request body read again as the same texts.
    const std::string body = process::translate_batch_body("en", "zh-Hans", *results);
    auto sent = payload::parse_json(body);
    FUZZ_CHECK(sent.has_value());
    FUZZ_CHECK((*sent)["texts"].size() == results->size());
    for (std::size_t i = 0; i < results->size(); ++i) FUZZ_CHECK((*sent)["texts"][i] == (*results)[i]);
    // And the same texts as a reply read back as themselves.
    const std::string texts = body.substr(body.find('['), body.rfind(']') - body.find('[') + 1);
    auto again = process::read_translate_response("{\"results\":" + texts + "}");
    FUZZ_CHECK(again.has_value() && *again == *results);
  }

  for (const bool ipv6 : {false, true}) {
    const auto inodes = process::listening_socket_inodes(table, 8080, ipv6);
    FUZZ_CHECK(inodes.size() <= table.size());
  }
  return 0;
}
