#pragma once
// Real presentations for the suites: a deck (3 slides unless asked) that
// LibreOffice makes from a flat file, and the PDF it renders from that deck. Made once (two
// LibreOffice runs) and kept in the build folder, so the test processes that
// CTest starts one by one share it; a process that loses the race to place
// it uses the one placed first.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "office_fixtures.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace office_test {

struct SharedDeck {
  fs::path pptx;  // deck.pptx
  fs::path pdf;   // deck.pdf, rendered from it
};

inline SharedDeck make_shared_deck(int slides) {
  const fs::path cache =
      fs::path(PLOVARIX_BINARY_DIR) / "test-cache" / ("office-deck-" + std::to_string(slides) + "-slides");
  const SharedDeck placed{cache / "deck.pptx", cache / "deck.pdf"};
  if (fs::exists(placed.pdf)) return placed;
  test_support::TempDir work("office-deck");
  const fs::path made = work.path() / "made";
  const fs::path flat = work.path() / "deck.fodp";
  test_support::write_text(flat, flat_presentation(slides));
  const fs::path pptx = soffice_convert(flat, "pptx", made, work.path() / "home");
  soffice_convert(pptx, "pdf", made, work.path() / "home");
  fs::create_directories(cache.parent_path());
  std::error_code error;
  fs::rename(made, cache, error);
  if (!fs::exists(placed.pdf)) throw std::runtime_error("cannot place the deck in " + cache.string());
  return placed;
}

inline const SharedDeck& shared_deck() {
  static const SharedDeck deck = make_shared_deck(3);
  return deck;
}

inline const SharedDeck& shared_two_slide_deck() {
  static const SharedDeck deck = make_shared_deck(2);
  return deck;
}

}  // namespace office_test
