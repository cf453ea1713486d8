/*
 * Builds the wording of reader failures in two steps. The describe functions turn a found value
 * into a phrase, and the other functions place such a phrase, or a name, in a full sentence.
 * Everything returns a plain string without a position, which the caller can hand to read_fail.
 * Found strings and unknown names are cut by quoted_end, while expected and declared names are
 * copied whole.
 */
#include "payload/read_error.h"

#include "base/text_checks.h"
#include "base/utf8.h"
#include "payload/number_text.h"

namespace payload::messages {

namespace {

// The end of the longest prefix of `text` that holds whole characters and at
// most kQuotedValueBytes bytes; text.size() when nothing is cut.
std::size_t quoted_end(std::string_view text) {
  if (text.size() <= kQuotedValueBytes) return text.size();
  std::size_t end = 0;
  while (end < text.size()) {
    // Decoding advances a copy, so `end` stays on the last boundary that fits. With 62 ASCII bytes
    // and then a three-byte character, `next` becomes 65, the loop breaks and 62 is returned.
    std::size_t next = end;
    base::next_code_point(text, next);
    if (next > kQuotedValueBytes) break;
    end = next;
  }
  return end;
}

// A page's name inside an error text: cut to its quoted prefix, "…" after a cut.
std::string quoted_name(std::string_view name) {
  const std::size_t end = quoted_end(name);
  std::string out(name.substr(0, end));
  if (end < name.size()) out += kQuotedValueCut;
  return out;
}

}  // namespace

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_number(const Number& n) {
  std::string out;
  // The tag decides which one of the three members is read; the others are ignored.
  switch (n.tag) {
    case Number::Tag::Unsigned:
      out = "integer `";
      append_u64(out, n.u);
      break;
    case Number::Tag::Signed:
      out = "integer `";
      append_i64(out, n.i);
      break;
    case Number::Tag::Float:
      out = "floating point `";
      append_f64(out, n.f);
      break;
  }
  out += '`';
  return out;
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  // The cut is made before escaping, so the limit counts raw bytes and the escaped text can come
  // out longer than 64.
  const std::size_t end = quoted_end(text);
  base::append_escaped(out, text.substr(0, end));
  if (end < text.size()) out += kQuotedValueCut;
  out += '"';
  return out;
}

// An empty list would fall into the last branch and give a bare "one of ", so unknown_variant and
// unknown_field test for that before calling.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  const auto quoted = [&](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

// `unexpected` is inserted as it stands, already quoted by its describe function:
// describe_bool(true) with "a string" gives "invalid type: boolean `true`, expected a string".
std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  std::string out = "invalid type: ";
  out += unexpected;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  std::string out = "invalid value: ";
  out += unexpected;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string out = "unknown variant `" + quoted_name(name) + "`, ";
  if (variants.empty()) return out + "there are no variants";
  return out + "expected " + one_of(variants);
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  std::string out = "unknown field `" + quoted_name(name) + "`, ";
  if (fields.empty()) return out + "there are no fields";
  return out + "expected " + one_of(fields);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string untagged_mismatch(std::string_view enum_name) {
  return "data did not match any variant of untagged enum " + std::string(enum_name);
}

// Only a count of 1 takes the singular; 0 gives "0 elements".
std::string struct_with_elements(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

}  // namespace payload::messages
