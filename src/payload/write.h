/*
 * Appends values of many types to one output string as compact JSON, with the Writer
 * specialisation picked from the static type at compile time. Containers, records and tagged
 * variants write their own punctuation and call the Writer of each part, down to the scalar
 * writers and write_string. Records, enums and tagged types are driven by their traits tables, so
 * the order of those tables decides field order and which name goes with which value. to_value
 * takes the same text and parses it into a DOM value.
 */
#pragma once
// Compact JSON writing: records in declared order, run-time objects with keys
// in ascending byte order, shortest round-trip floats, the program's escapes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/hex.h"
#include "payload/json.h"
#include "payload/number_text.h"
#include "payload/record.h"

namespace payload {

void write_string(std::string& out, std::string_view text);

// Whether any of the eight bytes in `word` is '"', '\\' or below 0x20.
inline bool word_needs_escape(std::uint64_t word) {
  // Subtracting 0x20 from a byte below it sets the byte's high bit: 0x1f gives 0xff, while 0x7f
  // gives 0x5f. Masking with ~word drops bytes that had the bit already, so UTF-8 text beyond
  // ASCII is no hit. For the two characters, the xor turns a match into zero and has_zero finds
  // it. A borrow can start only at a real hit, so it may mark a neighbour but does not change the
  // answer for the word.
  constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  const auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & high; };
  return ((((word - ones * 0x20) & ~word) | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) & high) != 0;
}

// The escaped inside of a JSON string (no quotes) for well-formed UTF-8
// `text`, handed to `append` piece by piece: for writers whose buffer is not
// a std::string (a zeroing one for secrets). write_string uses the same
// escapes.
template <class Append>
void write_escaped_pieces(std::string_view text, Append&& append) {
  // Start of the plain text not yet handed over. For ab"c the quote at index 2 hands over ab, then
  // its escape, sets run to 3, and c follows after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Long plain stretches are passed over eight bytes at a time.
    while (text.size() - i >= 8) {
      std::uint64_t word;
      // Copied because the text may not be aligned for a 64-bit read.
      std::memcpy(&word, text.data() + i, sizeof word);
      if (word_needs_escape(word)) break;
      i += 8;
    }
    // The skip can land exactly on the end, where text[i] would be out of range.
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view escape;
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\f': escape = "\\f"; break;
      case '\r': escape = "\\r"; break;
      default:
        // Bytes from 0x80 up stay in the run too, so UTF-8 sequences pass unchanged.
        if (c >= 0x20) continue;
    }
    if (i > run) append(text.substr(run, i - run));
    run = i + 1;
    if (!escape.empty()) {
      append(escape);
    } else {
      const char unicode[] = {'\\', 'u', '0', '0', base::hex_digit(c >> 4), base::hex_digit(c)};
      append(std::string_view(unicode, sizeof unicode));
    }
  }
  if (text.size() > run) append(text.substr(run));
}

void write_value(std::string& out, const Json& value);
void write_bytes(std::string& out, const std::uint8_t* data, std::size_t size);

template <class T, class Enable = void>
struct Writer;

template <class T>
void write_json(std::string& out, const T& value) {
  Writer<T>::write(out, value);
}

// The text of one value, built in a buffer that starts with room for 128 bytes.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  out.reserve(128);
  Writer<T>::write(out, value);
  return out;
}

template <>
struct Writer<bool> {
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Writer<I> {
  // Widens by signedness, so a large unsigned 64-bit value does not turn negative.
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>)
      append_i64(out, v);
    else
      append_u64(out, v);
  }
};

template <>
struct Writer<double> {
  static void write(std::string& out, double v) {
    if (!std::isfinite(v))
      out += "null";
    else
      append_f64(out, v);
  }
};

template <>
struct Writer<float> {
  // Kept as a float: widened to double first, 0.1f would need the digits 0.10000000149011612.
  static void write(std::string& out, float v) {
    if (!std::isfinite(v))
      out += "null";
    else
      append_f32(out, v);
  }
};

template <>
struct Writer<std::string> {
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
};
template <>
struct Writer<std::string_view> {
  static void write(std::string& out, std::string_view v) { write_string(out, v); }
};
template <>
struct Writer<const char*> {
  static void write(std::string& out, const char* v) { write_string(out, v); }
};
template <std::size_t N>
struct Writer<char[N]> {
  // N counts the closing NUL, which is dropped: the literal "ab" has N = 3.
  static void write(std::string& out, const char (&v)[N]) { write_string(out, std::string_view(v, N - 1)); }
};
template <>
struct Writer<std::filesystem::path> {
  static void write(std::string& out, const std::filesystem::path& v) { write_string(out, v.native()); }
};
template <>
struct Writer<std::nullptr_t> {
  static void write(std::string& out, std::nullptr_t) { out += "null"; }
};
template <>
struct Writer<std::monostate> {
  static void write(std::string& out, std::monostate) { out += "null"; }
};

template <>
struct Writer<Json> {
  static void write(std::string& out, const Json& v) { write_value(out, v); }
};

template <class T>
struct Writer<std::optional<T>> {
  static void write(std::string& out, const std::optional<T>& v) {
    if (v)
      Writer<T>::write(out, *v);
    else
      out += "null";
  }
};

template <class T>
struct Writer<std::vector<T>> {
  static void write(std::string& out, const std::vector<T>& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      write_bytes(out, v.data(), v.size());
    } else {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        Writer<T>::write(out, e);
      }
      out += ']';
    }
  }
};

template <class T>
struct Writer<std::map<std::string, T>> {
  static void write(std::string& out, const std::map<std::string, T>& v) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      write_string(out, k);
      out += ':';
      Writer<T>::write(out, e);
    }
    out += '}';
  }
};

template <Record T>
struct Writer<T> {
  static void write(std::string& out, const T& v) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          [[maybe_unused]] const auto one = [&](const auto& each) {
            const auto& member = v.*(each.member);
            // The test sits in a constexpr branch because !member need not compile for other
            // types.
            if constexpr (is_optional_v<decltype(member)>) {
              if (each.omit_when_none && !member) return;
            }
            // first follows what was written, not the position, so an omitted leading field leaves
            // no stray comma.
            if (!first) out += ',';
            first = false;
            write_string(out, each.key);
            out += ':';
            using M = typename std::remove_cvref_t<decltype(each)>::member_type;
            Writer<M>::write(out, member);
          };
          (one(f), ...);
        },
        RecordTraits<T>::fields);
    out += '}';
  }
};

template <NamedEnum T>
struct Writer<T> {
  static void write(std::string& out, const T& v) {
    const auto& values = EnumTraits<T>::values;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] == v) {
        write_string(out, EnumTraits<T>::names[i]);
        return;
      }
    }
    // A value not listed in the traits table has no name to write.
    out += "null";
  }
};

// Internally tagged: the tag first, then the variant's fields.
template <Tagged T>
struct Writer<T> {
  static void write(std::string& out, const T& v) {
    std::visit(
        [&](const auto& alternative) {
          // The fields are written as a whole object first, then copied without its braces: from
          // {"x":1} the middle five characters go in after the tag, and {} adds no comma. Each
          // alternative must therefore write an object.
          std::string body;
          using A = std::remove_cvref_t<decltype(alternative)>;
          Writer<A>::write(body, alternative);
          out += '{';
          write_string(out, TaggedTraits<T>::tag);
          out += ':';
          write_string(out, TaggedTraits<T>::names[v.index()]);
          if (body.size() > 2) {
            out += ',';
            out.append(body, 1, body.size() - 2);
          }
          out += '}';
        },
        v);
  }
};

// Reads text this writer produced back into a value.
Json parse_written(std::string_view text);

// A value as a DOM value (run-time objects, event payloads built piecewise).
template <class T>
Json to_value(const T& value) {
  // Goes through text, so the result holds only what JSON can hold: a NaN becomes null.
  return parse_written(to_json(value));
}

}  // namespace payload
