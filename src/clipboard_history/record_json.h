/*
 * Gives the payload layer the key tables for three record types, each pairing a JSON key with the
 * member it fills. The readers in record_readers.cpp parse through these tables, while
 * record_writers.cpp spells the same keys by hand, so a renamed key has to change in both places.
 */
#pragma once
// Payload-layer declarations of the stored records Summary, Provenance and
// Phrase (keys in declared order; readers ignore unknown keys).
#include <tuple>

#include "clipboard_history/payloads.h"
#include "clipboard_history/records.h"
#include "payload/record.h"

template <>
struct payload::RecordTraits<clipboard_history::Summary> {
  using S = clipboard_history::Summary;
  static constexpr std::string_view name = "Summary";
  static constexpr auto fields = std::tuple{
      payload::field("preview", &S::preview), payload::field("bytes", &S::bytes),
      payload::field("width", &S::width),     payload::field("height", &S::height),
      payload::field("count", &S::count),     payload::field("rich", &S::rich),
      payload::field("thumbnail", &S::thumbnail)};
};

template <>
struct payload::RecordTraits<clipboard_history::Provenance> {
  using P = clipboard_history::Provenance;
  static constexpr std::string_view name = "Provenance";
  static constexpr auto fields = std::tuple{payload::field("source", &P::source)};
};

// One table serves two uses: phrase_value answers with it and read_phrase_text parses stored
// phrases with it, so changing a key here changes the answer and the reading of stored data
// together.
template <>
struct payload::RecordTraits<clipboard_history::Phrase> {
  using P = clipboard_history::Phrase;
  static constexpr std::string_view name = "Phrase";
  static constexpr auto fields = std::tuple{
      payload::field("id", &P::id),     payload::field("title", &P::title),
      payload::field("text", &P::text), payload::field("note", &P::note),
      payload::field("createdAt", &P::created_at), payload::field("updatedAt", &P::updated_at)};
};
