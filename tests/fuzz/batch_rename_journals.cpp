// The batch renamer's journals, as a crash may leave them: the first byte
// picks the pending journal or the undo journal. An accepted pending journal
// passes every check, and either journal written back reads as the same.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/batch_rename/journal.h"
#include "native_runtime/batch_rename/plan.h"
#include "payload/read.h"
#include "payload/write.h"

using namespace native_runtime::batch_rename;

// Feeds one input to one of two journal readers and aborts on a broken rule, while input that is
// refused just ends the run. Undo journals are only checked for a stable round trip; pending ones
// must also pass journal_is_sound, whose promises are then tested again move by move.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no selector, and size - 1 would wrap around.
  if (size == 0) return 0;
  const auto text = fuzz::text_of(data + 1, size - 1);
  // The low bit decides: 0x31 reads an undo journal, 0x30 a pending one.
  if (data[0] & 1) {
    const auto journal = payload::from_text<UndoJournal>(text);
    if (!journal) return 0;
    const std::string written = payload::to_json(*journal);
    const auto again = payload::from_text<UndoJournal>(written);
    // Two written forms are compared, since the input may be spaced differently.
    FUZZ_CHECK(again && payload::to_json(*again) == written);
    return 0;
  }
  const auto journal = payload::from_text<Journal>(text);
  if (!journal || !journal_is_sound(*journal)) return 0;
  FUZZ_CHECK(journal->version == 1 && !journal->moves.empty() && journal->moves.size() <= 500);
  std::set<std::string> sources, temporaries, targets;
  for (const auto& move : journal->moves) {
    FUZZ_CHECK(move.source.native().starts_with('/'));
    FUZZ_CHECK(move.temporary.filename().native().starts_with(kTemporaryPrefix));
    FUZZ_CHECK(move.temporary.parent_path() == move.source.parent_path());
    FUZZ_CHECK(move.target.parent_path() == move.source.parent_path());
    for (const auto* path : {&move.source, &move.temporary, &move.target}) {
      FUZZ_CHECK(is_safe_file_name(path->filename().native()));
      // Whole path components are compared, so a name such as "a..b" passes.
      for (const auto& part : *path) FUZZ_CHECK(part != "..");
    }
    // insert reports false for a key already present, so two moves sharing one fail here.
    FUZZ_CHECK(sources.insert(rename_key(move.source.native())).second);
    FUZZ_CHECK(temporaries.insert(rename_key(move.temporary.native())).second);
    FUZZ_CHECK(targets.insert(rename_key(move.target.native())).second);
  }
  // Sources and targets may overlap, as when a and b swap names; only temporaries must stay apart
  // from both.
  for (const auto& temporary : temporaries) FUZZ_CHECK(!sources.contains(temporary) && !targets.contains(temporary));
  const std::string written = payload::to_json(*journal);
  const auto again = payload::from_text<Journal>(written);
  FUZZ_CHECK(again && journal_is_sound(*again) && payload::to_json(*again) == written);
  return 0;
}
