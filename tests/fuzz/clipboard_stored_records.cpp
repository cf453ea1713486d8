// The stored texts of clipboard history from outside bytes (a changed or
// damaged database): the first byte picks the reader, the rest is the
// opened plaintext. A text that reads is written back and reads the same;
// nothing reads a text that is not one JSON value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clipboard_history/record_readers.h"
#include "clipboard_history/record_writers.h"
#include "clipboard_history/sealed_value.h"

namespace {

using namespace clipboard_history;

template <class T, class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  const std::optional<T> value = read(text);
  if (!value) return;
  const os::SecretBytes written = write(*value);
  const std::optional<T> again = read(written.view());
  if (!again || write(*again).view() != written.view()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 7) {
    case 0: round_trip<Content>(text, read_content_text, write_content_text); break;
    case 1: round_trip<Summary>(text, read_summary_text, write_summary_text); break;
    case 2: round_trip<Provenance>(text, read_provenance_text, write_provenance_text); break;
    case 3: round_trip<Settings>(text, read_settings_text, write_settings_text); break;
    case 4: round_trip<Phrase>(text, read_phrase_text, write_phrase_text); break;
    case 5:
      round_trip<std::string>(text, read_note_text, [](const std::string& note) { return write_note_text(note); });
      break;
    default: {
      // A stored value that was never sealed under this key opens never.
      static const std::uint8_t kKey[kHistoryKeyBytes] = {7};
      const auto opened = open_sealed_value(kKey, std::span(data + 1, size - 1), "settings");
      if (opened || (size - 1 < kSealOverhead) != (opened.error() == OpenFailure::Short)) std::abort();
    }
  }
  return 0;
}
