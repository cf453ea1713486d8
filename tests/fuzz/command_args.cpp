// The road of a command's arguments: the raw IPC body parsed as the shell
// parses it, then each named argument read as a wrapper reads it, for a range
// of argument types. Whatever is read must write back to text that reads
// again as the same value (the page gets our values back in answers and
// events, and settings files are read again at the next start). The body's
// text, indexed as the shell hands it over, must give the same answers as the
// parsed value, and refuse the same bodies with the same text; a bad value's
// text stays short, and a member taken out as a body holds just that member.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "payload/command_args.h"
#include "payload/file_search_query.h"
#include "payload/folder_rule.h"
#include "payload/ocr_request.h"
#include "payload/read.h"
#include "payload/screenshot_preferences.h"
#include "payload/write.h"

namespace {

constexpr std::string_view kCommand = "fuzz_arguments";

template <class T>
void read_and_write_back(const payload::Json& args, const payload::JsonBody& body, std::string_view key) {
  const auto read = payload::read_command_arg<T>(&args, kCommand, key);
  const auto from_text = payload::read_command_arg<T>(&body, kCommand, key);
  FUZZ_CHECK(read.has_value() == from_text.has_value());
  if (read && from_text) FUZZ_CHECK(payload::to_json(*read) == payload::to_json(*from_text));
  if (!read && !from_text) FUZZ_CHECK(read.error() == from_text.error());
  if (!read) {
    FUZZ_CHECK(read.error().starts_with("invalid args `"));
    // A bad value is quoted by its first bytes only: the answer stays small
    // however large the value.
    FUZZ_CHECK(read.error().size() <= 4096 + 2 * key.size());
    return;
  }
  const std::string written = payload::to_json(*read);
  const auto again = payload::from_text<T>(written);
  if (!again) std::fprintf(stderr, "written: %s\nreads back as: %s\n", written.c_str(), again.error().c_str());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(payload::to_json(*again) == written);
}

void read_every_type(const payload::Json& args, const payload::JsonBody& body, std::string_view key) {
  read_and_write_back<bool>(args, body, key);
  read_and_write_back<std::uint8_t>(args, body, key);
  read_and_write_back<std::uint32_t>(args, body, key);
  read_and_write_back<std::int32_t>(args, body, key);
  read_and_write_back<std::uint64_t>(args, body, key);
  read_and_write_back<std::int64_t>(args, body, key);
  read_and_write_back<float>(args, body, key);
  read_and_write_back<double>(args, body, key);
  read_and_write_back<std::string>(args, body, key);
  read_and_write_back<std::optional<std::uint32_t>>(args, body, key);
  read_and_write_back<std::vector<std::uint8_t>>(args, body, key);
  read_and_write_back<std::vector<std::string>>(args, body, key);
  read_and_write_back<std::vector<float>>(args, body, key);
  read_and_write_back<std::map<std::string, double>>(args, body, key);
  read_and_write_back<payload::OcrRequest>(args, body, key);
  read_and_write_back<payload::screenshot::Preferences>(args, body, key);
  read_and_write_back<payload::file_search::Query>(args, body, key);
  read_and_write_back<payload::folder_automation::Rule>(args, body, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto args = payload::parse_json(text);
  const auto body = payload::JsonBody::index(text);
  FUZZ_CHECK(args.has_value() == body.has_value());
  if (!args) {
    FUZZ_CHECK(args.error() == body.error().text);
    return 0;
  }
  read_every_type(*args, *body, "missing");
  if (!args->is_object()) return 0;
  std::size_t count = 0;
  for (const auto& [key, value] : args->items()) {
    if (++count > 4) break;
    read_every_type(*args, *body, key);
  }
  // A member taken out as a body of its own holds the member's text, and
  // indexes as that text does.
  if (!args->empty()) {
    const std::string key = args->begin().key();
    const std::string member(*body->member(key));
    auto whole = *body;
    auto taken = std::move(whole).take_member(key);
    FUZZ_CHECK(taken.has_value());
    FUZZ_CHECK(taken->text() == member);
    const auto alone = payload::JsonBody::index(member);
    FUZZ_CHECK(alone.has_value());
    FUZZ_CHECK(alone->value() == taken->value());
  }
  return 0;
}
