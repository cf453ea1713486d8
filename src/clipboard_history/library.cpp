/*
 * Saves, reads, deletes and pages through phrases whose title, text and note are stored only in
 * sealed form. Since SQL cannot look inside a sealed body, duplicates are found through a keyed
 * fingerprint column, and a search opens the phrases one by one in rank order and compares them in
 * memory. save_phrase does its checks and writes in one transaction, and save_phrase_from_history
 * ends in the same path. Rank lives in phrase_order, apart from the body, so moving a phrase does
 * not require sealing it again.
 */
#include "clipboard_history/library.h"

#include <limits>

#include "base/log.h"
#include "clipboard_history/clock.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/history_queries.h"
#include "clipboard_history/record_readers.h"
#include "clipboard_history/sealed_value.h"
#include "base/strings.h"
#include "base/unicode_text.h"

namespace clipboard_history {
namespace {

constexpr std::string_view kLogTarget = "clipboard_history::library";

// The limit is in bytes, not characters, and a value of exactly max_bytes passes. An embedded NUL
// is refused.
bool within(std::string_view value, std::size_t max_bytes) {
  return value.size() <= max_bytes && value.find('\0') == std::string_view::npos;
}

bool valid_phrase(std::string_view title, std::string_view text, std::string_view note) {
  return within(title, kMaxPhraseTitleBytes) && !base::is_unicode_blank(title) && within(text, kMaxPhraseTextBytes) &&
         !base::is_unicode_blank(text) && within(note, kMaxPhraseNoteBytes);
}

}  // namespace

// Texts that differ only in CR LF against LF, or in white space at the ends, get the same
// fingerprint: both " a\r\nb " and "a\nb" are hashed as "phrase:a\nb". A CR without an LF after it
// stays, and so do letter case and inner spaces, so "Hi" and "hi" are two phrases.
base::Result<std::string> phrase_fingerprint(KeyBytes key, std::string_view text) {
  os::SecretBytes normal(std::string_view("phrase:"));
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unified += text[i];
  }
  normal.append(base::trim_unicode(unified));
  std::fill(unified.begin(), unified.end(), '\0');
  return keyed_fingerprint(key, normal.span());
}

base::Result<Phrase> read_phrase(HistoryStore& store, std::int64_t id) {
  auto statement = store.connection().prepare("SELECT body FROM phrases WHERE id=?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(kNotFound);
  // The associated data is built from the row id, so a body opens only under the id it was sealed
  // for.
  auto plain = open_stored_value(store.key(), statement->column_blob(0), phrase_associated_data(id));
  if (!plain) return std::unexpected(plain.error());
  auto phrase = read_phrase_text(plain->view());
  // Cleared before the parse result is checked, so the plain text is dropped on both paths.
  plain->clear();
  if (!phrase) return fail(kRecordDamaged);
  return std::move(*phrase);
}

base::Result<Phrase> save_phrase(HistoryStore& store, std::optional<std::int64_t> id, std::string_view title,
                                 std::string_view text, std::string_view note) {
  if (id && *id < 1) return fail(kInvalidPhrase);
  if (!valid_phrase(title, text, note)) return fail(kInvalidPhrase);
  auto fingerprint = phrase_fingerprint(store.key(), text);
  if (!fingerprint) return std::unexpected(fingerprint.error());

  SqliteConnection& db = store.connection();
  auto transaction = SqliteTransaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  {
    auto same = db.prepare("SELECT id FROM phrases WHERE fingerprint=?1");
    if (!same) return std::unexpected(same.error());
    if (auto bound = same->bind_text(1, *fingerprint); !bound) return std::unexpected(bound.error());
    auto row = same->step();
    if (!row) return std::unexpected(row.error());
    // An update may find its own row here, as when only the note changes. Asking first gives the
    // caller kPhraseDuplicate instead of a bare failure of the UNIQUE constraint.
    if (*row && (!id || same->column_int64(0) != *id)) return fail(kPhraseDuplicate);
  }
  std::int64_t others_bytes = 0;
  {
    // Leaves out the phrase being updated, whose old body is about to be replaced. For a new
    // phrase the id is 0, which no row has because AUTOINCREMENT starts at 1, so all rows count.
    // With 2000 phrases stored a new one is refused, while an update sees 1999 others and goes on.
    auto others = db.prepare("SELECT COUNT(*),COALESCE(SUM(length(body)),0) FROM phrases WHERE id<>?1");
    if (!others) return std::unexpected(others.error());
    if (auto bound = others->bind(1, id.value_or(0)); !bound) return std::unexpected(bound.error());
    auto row = others->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(kStorageFailed);
    if (others->column_int64(0) >= kMaxPhrases) return fail(kPhraseCapacity);
    others_bytes = others->column_int64(1);
  }

  const std::int64_t now = unix_time_millis(store.env());
  Phrase phrase;
  if (id) {
    // Gives the creation time to carry over, and also makes an update of an unknown id fail with
    // kNotFound.
    auto stored = read_phrase(store, *id);
    if (!stored) return std::unexpected(stored.error());
    phrase.id = *id;
    phrase.created_at = stored->created_at;
  } else {
    // The row comes first: the seal's associated data names its id.
    auto placeholder = db.prepare("INSERT INTO phrases(fingerprint,body) VALUES(?1,X'')");
    if (!placeholder) return std::unexpected(placeholder.error());
    if (auto bound = placeholder->bind_text(1, *fingerprint); !bound) return std::unexpected(bound.error());
    if (auto ran = placeholder->run(); !ran) return std::unexpected(ran.error());
    phrase.id = db.last_insert_rowid();
    phrase.created_at = now;
  }
  {
    // A new phrase gets one more than the highest rank, so ranks 3, 2, 1 give 4 and an empty table
    // gives 1. On an update the row exists already, and OR IGNORE leaves its rank alone.
    auto order = db.prepare(
        "INSERT OR IGNORE INTO phrase_order VALUES(?1,(SELECT COALESCE(MAX(rank),0)+1 FROM phrase_order))");
    if (!order) return std::unexpected(order.error());
    if (auto bound = order->bind(1, phrase.id); !bound) return std::unexpected(bound.error());
    if (auto ran = order->run(); !ran) return std::unexpected(ran.error());
  }
  // Only the title is stored trimmed. The text keeps its line ends and outer spaces, although the
  // fingerprint ignores them.
  phrase.title = std::string(base::trim_unicode(title));
  phrase.text = std::string(text);
  phrase.note = std::string(note);
  phrase.updated_at = now;
  auto sealed = seal_phrase(store.key(), phrase, phrase_associated_data(phrase.id));
  if (!sealed) return std::unexpected(sealed.error());
  // The sealed size is known only now, after the placeholder was inserted. This return comes
  // before the commit, so the empty row is not kept.
  if (others_bytes + static_cast<std::int64_t>(sealed->size()) > kMaxPhraseBodyBytes) return fail(kPhraseCapacity);
  {
    auto update = db.prepare("UPDATE phrases SET fingerprint=?1,body=?2 WHERE id=?3");
    if (!update) return std::unexpected(update.error());
    if (auto bound = update->bind_text(1, *fingerprint); !bound) return std::unexpected(bound.error());
    if (auto bound = update->bind_blob(2, *sealed); !bound) return std::unexpected(bound.error());
    if (auto bound = update->bind(3, phrase.id); !bound) return std::unexpected(bound.error());
    if (auto ran = update->run(); !ran) return std::unexpected(ran.error());
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return phrase;
}

// Goes line by line until trimming leaves something: "\r\n  Hello\nWorld" first gives a lone CR,
// which trims to nothing, and then "Hello". Sixty characters take at most 240 bytes in UTF-8, so
// the title fits the 256-byte limit that save_phrase checks.
std::string phrase_title_from_text(std::string_view text) {
  while (true) {
    const std::size_t end = text.find('\n');
    const std::string_view line = base::trim_unicode(text.substr(0, end));
    if (!line.empty()) return std::string(base::first_scalars(line, kPhraseTitleFromHistoryCharacters));
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
}

// The usual phrase rules still apply: a blank entry gives an empty title and is refused as
// invalid, and a text already in the library is a duplicate.
base::Result<Phrase> save_phrase_from_history(HistoryStore& store, std::int64_t history_id) {
  auto content = read_history_content(store, history_id);
  if (!content) return std::unexpected(content.error());
  const auto* text = std::get_if<Text>(&*content);
  if (!text) return fail(kPhraseTextOnly);
  return save_phrase(store, std::nullopt, phrase_title_from_text(text->text), text->text, "");
}

base::Status delete_phrase(HistoryStore& store, std::int64_t id) {
  if (id < 1) return fail(kInvalidQuery);
  SqliteConnection& db = store.connection();
  auto statement = db.prepare("DELETE FROM phrases WHERE id=?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return bound;
  if (auto ran = statement->run(); !ran) return ran;
  // changes() counts only rows deleted directly, not the phrase_order row that goes by cascade, so
  // 0 means the id did not exist.
  auto changed = query_int64(db, "SELECT changes()");
  if (!changed) return std::unexpected(changed.error());
  if (changed->value_or(0) == 0) return fail(kNotFound);
  return base::ok();
}

base::Result<PhrasePage> list_phrase_page(HistoryStore& store, const PhraseQuery& query,
                                          const std::atomic<std::uint64_t>& tickets, std::uint64_t ticket) {
  if (query.search.size() > kMaxSearchBytes) return fail(kInvalidQuery);
  const std::string needle = base::unicode_lower(base::trim_unicode(query.search));
  SqliteConnection& db = store.connection();

  std::int64_t cursor = std::numeric_limits<std::int64_t>::max();
  if (query.before) {
    auto rank = db.prepare("SELECT rank FROM phrase_order WHERE id=?1");
    if (!rank) return std::unexpected(rank.error());
    if (auto bound = rank->bind(1, *query.before); !bound) return std::unexpected(bound.error());
    auto row = rank->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(kOrderChanged);
    cursor = rank->column_int64(0);
  }

  auto statement = db.prepare("SELECT id FROM phrase_order WHERE rank<?1 ORDER BY rank DESC,id DESC");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, cursor); !bound) return std::unexpected(bound.error());
  PhrasePage page;
  while (true) {
    // Checked before each row because each one has to be opened to be searched. A changed ticket
    // ends the scan with kCancelled, and no partial page is returned.
    if (tickets.load() != ticket) return fail(kCancelled);
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const std::int64_t id = statement->column_int64(0);
    auto phrase = read_phrase(store, id);
    if (!phrase) {
      if (phrase.error() != kRecordDamaged) return std::unexpected(phrase.error());
      base::log::warn(kLogTarget, "skipping damaged phrase " + std::to_string(id));
      continue;
    }
    const bool hit = needle.empty() || base::unicode_lower(phrase->title).find(needle) != std::string::npos ||
                     base::unicode_lower(phrase->text).find(needle) != std::string::npos;
    if (!hit) continue;
    // The page is closed only when one more hit turns up, so next is set only if there is
    // something to show after it. With 51 hits, 50 are returned and next is the id of the 50th;
    // with exactly 50, next stays unset.
    if (page.items.size() >= kPhrasePageSize) {
      page.next = page.items.back().id;
      break;
    }
    // Cut only after the search, so a match beyond the first 240 characters still counts.
    phrase->text = std::string(base::first_scalars(phrase->text, kPhraseListCharacters));
    phrase->note = std::string(base::first_scalars(phrase->note, kPhraseListCharacters));
    page.items.push_back(std::move(*phrase));
  }
  return page;
}

}  // namespace clipboard_history
