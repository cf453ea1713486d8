/*
 * Turns text, bytes and DOM values into compact JSON appended to the caller's buffer. write_value
 * recurses through containers and sends strings and keys alike through write_string, so escaping
 * and UTF-8 repair happen in one place. parse_written reads such text back into a DOM value.
 */
#include "payload/write.h"

#include "base/utf8.h"
#include "payload/text_source.h"

namespace payload {
namespace {

void write_escaped_run(std::string& out, std::string_view text) {
  write_escaped_pieces(text, [&](std::string_view piece) { out.append(piece); });
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  // A long plain text then lands in one step, closing quote included.
  if (text.size() >= 4096) out.reserve(out.size() + text.size() + 2);
  out += '"';
  // The escaper expects well-formed UTF-8, so malformed text is repaired first. The repaired copy
  // lives until the call ends, while the pieces still point into it.
  if (base::is_valid_utf8(text)) {
    write_escaped_run(out, text);
  } else {
    write_escaped_run(out, base::utf8_lossy(text));
  }
  out += '"';
}

void write_bytes(std::string& out, const std::uint8_t* data, std::size_t size) {
  // Each byte is at most "255," (4 characters).
  const std::size_t start = out.size();
  // Grows to the upper bound once, so p stays valid throughout, and the final resize trims the
  // rest. The bytes 7, 42, 255 get 14 characters and use 10 for [7,42,255].
  out.resize(start + 2 + size * 4);
  char* p = out.data() + start;
  *p++ = '[';
  for (std::size_t i = 0; i < size; ++i) {
    if (i) *p++ = ',';
    const unsigned v = data[i];
    if (v >= 100) {
      *p++ = static_cast<char>('0' + v / 100);
      *p++ = static_cast<char>('0' + (v / 10) % 10);
      *p++ = static_cast<char>('0' + v % 10);
    } else if (v >= 10) {
      *p++ = static_cast<char>('0' + v / 10);
      *p++ = static_cast<char>('0' + v % 10);
    } else {
      *p++ = static_cast<char>('0' + v);
    }
  }
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      append_i64(out, value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      append_u64(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double v = value.get<double>();
      // JSON has no text for NaN or infinity, so they become null.
      if (!std::isfinite(v))
        out += "null";
      else
        append_f64(out, v);
      return;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    // Comes back from parse_written as an array of numbers, not as binary.
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      write_bytes(out, bytes.data(), bytes.size());
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(out, it.key());
        out += ':';
        write_value(out, it.value());
      }
      out += '}';
      return;
    }
  }
}

Json parse_written(std::string_view text) {
  auto value = parse_json_value(text);
  // A failed parse gives null, which the caller cannot tell from a written null.
  return value ? std::move(*value) : Json();
}

}  // namespace payload
