// Shortcut texts from settings files and pages: the grammar and the
// acceptance rule on top of it. An accepted text parses the same under the
// grammar alone, stays within its size limit, and names a key the table has.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "native_runtime/shortcuts/shortcut.h"

namespace shortcuts = native_runtime::shortcuts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto grammar = shortcuts::parse_shortcut_grammar(text);
  if (!grammar) FUZZ_CHECK(grammar.error() == shortcuts::kInvalid);
  if (grammar) {
    FUZZ_CHECK(!shortcuts::key_code(*grammar).empty());
    FUZZ_CHECK(shortcuts::key_symbol(*grammar) != 0);
    (void)shortcuts::is_system_input_shortcut(*grammar);
  }
  const auto accepted = shortcuts::parse_shortcut(text);
  if (!accepted) {
    FUZZ_CHECK(accepted.error() == shortcuts::kInvalid);
    return 0;
  }
  FUZZ_CHECK(grammar && *grammar == *accepted);
  FUZZ_CHECK(text.size() <= shortcuts::kMaxShortcutBytes);
  FUZZ_CHECK((accepted->modifiers & (shortcuts::kControl | shortcuts::kAlt | shortcuts::kSuper)) != 0 ||
             shortcuts::is_system_input_shortcut(*accepted));
  return 0;
}
