/*
 * Checks the JSON readers on small sample types, together with the exact wording of their errors.
 * There are two routes: parse_json followed by from_value, and from_text, which reads a type
 * straight from text. A parsed object has already merged equal keys and is visited in key order,
 * while the text route sees keys as written and adds line and column, so one input can fail
 * differently on each. Traits specialisations describe the sample types to both routes and have to
 * precede the first read of their type. The last test covers the messages wrapped around command
 * arguments.
 */
#include <gtest/gtest.h>

#include "payload/command_args.h"
#include "payload/read.h"
#include "payload/read_error.h"
#include "payload/shared_records.h"

namespace {

using payload::Json;

// Shows the three kinds of field side by side: required, optional and defaulted. The 3 in retries
// is the value expected when the key is absent.
struct Limits {
  std::uint64_t max_bytes = 0;
  std::optional<std::string> label;
  std::uint32_t retries = 3;
};

// A record whose traits refuse unknown keys.
struct Strict {
  std::string directory;
  std::string file_name;
};

struct Pair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

// A single field, so that the length message has to use the singular "1 element".
struct Single {
  std::uint8_t value = 0;
};

// Bytes travel as a JSON array of numbers from 0 to 255.
struct Blob {
  std::vector<std::uint8_t> bytes;
};

enum class Printing { None, Low, Full };

struct Volume {
  std::uint32_t level = 0;
};
// Mute and Read carry no data, but only the traits of Read refuse unknown keys. That lets the
// tests show that a tagged variant without data ignores extra keys either way.
struct Mute {};
using Request = std::variant<Volume, Mute>;
struct Read {};
struct Closed {};
using Strict2 = std::variant<Volume, Read>;

}  // namespace

// A specialisation of a payload template cannot be declared inside the unnamed namespace, so that
// namespace is closed above and opened again after the traits.
template <>
struct payload::RecordTraits<Limits> {
  static constexpr std::string_view name = "Limits";
  // The tuple order is the position of each field in the array form and the order of names in
  // error messages. Reordering it changes which arrays are accepted.
  static constexpr auto fields = std::tuple{field("maxBytes", &Limits::max_bytes), field("label", &Limits::label),
                                            defaulted("retries", &Limits::retries)};
};
template <>
struct payload::RecordTraits<Strict> {
  static constexpr std::string_view name = "BinaryOutputMetadata";
  // With this set, a key outside the list is an error instead of being skipped.
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{field("directory", &Strict::directory), field("fileName", &Strict::file_name)};
};
template <>
struct payload::RecordTraits<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields = std::tuple{field("a", &Pair::a), field("b", &Pair::b)};
};
template <>
struct payload::RecordTraits<Single> {
  static constexpr std::string_view name = "Single";
  static constexpr auto fields = std::tuple{field("value", &Single::value)};
};
template <>
struct payload::RecordTraits<Blob> {
  static constexpr std::string_view name = "Blob";
  static constexpr auto fields = std::tuple{field("bytes", &Blob::bytes)};
};
template <>
struct payload::EnumTraits<Printing> {
  static constexpr std::string_view name = "Printing";
  // names and values are matched by index, so "low" at index 1 means Printing::Low. The two arrays
  // must keep the same length and order.
  static constexpr std::array<std::string_view, 3> names{"none", "low", "full"};
  static constexpr std::array<Printing, 3> values{Printing::None, Printing::Low, Printing::Full};
};
template <>
struct payload::UntaggedTraits<std::variant<bool, Printing>> {
  static constexpr std::string_view name = "PdfEncryptPrintingPermission";
  // The alternatives are tried in turn, boolean first. Their own errors are dropped, so a value
  // that fits neither gets one general message with no detail about the cause.
  static std::optional<std::variant<bool, Printing>> try_read(const Json& v) {
    if (auto b = payload::from_value<bool>(v)) return *b;
    if (auto p = payload::from_value<Printing>(v)) return *p;
    return std::nullopt;
  }
};
template <>
struct payload::RecordTraits<Volume> {
  // This name is separate from the "volume" tag that selects the variant in the input.
  static constexpr std::string_view name = "variant Request::Volume";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("level", &Volume::level)};
};
template <>
struct payload::RecordTraits<Mute> {
  static constexpr std::string_view name = "variant Request::Mute";
  static constexpr auto fields = std::tuple{};
};
template <>
struct payload::RecordTraits<Read> {
  static constexpr std::string_view name = "variant Request::Read";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{};
};
template <>
struct payload::RecordTraits<Closed> {
  static constexpr std::string_view name = "Closed";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{};
};
template <>
struct payload::TaggedTraits<Strict2> {
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view tag = "action";
  // Tag names follow the order of the variant's alternatives: index 1, "read", selects Read.
  // Adding an alternative means adding its name at the same position.
  static constexpr std::array<std::string_view, 2> names{"volume", "read"};
};
template <>
struct payload::TaggedTraits<Request> {
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view tag = "action";
  static constexpr std::array<std::string_view, 2> names{"volume", "mute"};
};

namespace {

// For inputs that are valid JSON; syntax errors are tested through parse_json itself.
Json parse(std::string_view text) { return payload::parse_json(text).value(); }

// Reads by way of a parsed value and gives the error message. An unexpected success is recorded as
// a failure and gives an empty string.
template <class T>
std::string value_error(std::string_view text) {
  auto r = payload::from_value<T>(parse(text));
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

// The same check on the direct text route, whose messages end with a line and column.
template <class T>
std::string text_error(std::string_view text) {
  auto r = payload::from_text<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

struct Case {
  const char* input;
  const char* message;
};

TEST(ValueReader, NumbersAndScalars) {
  // An integer outside the range is an "invalid value", while a number written with a fraction or
  // exponent is an "invalid type", even when it is whole like 1e3. 18446744073709551616 is one
  // past the largest u64 and is therefore held, and reported, as floating point.
  const Case u64_cases[] = {
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"\"5\"", "invalid type: string \"5\", expected u64"},
      {"null", "invalid type: null, expected u64"},
      {"true", "invalid type: boolean `true`, expected u64"},
      {"[]", "invalid type: sequence, expected u64"},
      {"{}", "invalid type: map, expected u64"},
  };
  for (const auto& c : u64_cases) EXPECT_EQ(value_error<std::uint64_t>(c.input), c.message) << c.input;
  EXPECT_EQ(value_error<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(value_error<std::uint32_t>("3.0"), "invalid type: floating point `3.0`, expected u32");
  EXPECT_EQ(value_error<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(value_error<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(value_error<std::string>("null"), "invalid type: null, expected a string");
  EXPECT_EQ(value_error<std::string>("1"), "invalid type: integer `1`, expected a string");
  // Strings are quoted in messages with their quotes and line breaks escaped, so the message stays
  // on one line.
  EXPECT_EQ(value_error<bool>("\"a\\\"b\\n\""), "invalid type: string \"a\\\"b\\n\", expected a boolean");
  // An integer is accepted where floating point is expected, but 3.0 was refused as an integer
  // above.
  EXPECT_EQ(payload::from_value<double>(parse("7")).value(), 7.0);
  EXPECT_EQ(payload::from_value<std::int64_t>(parse("-9223372036854775808")).value(), INT64_MIN);
  EXPECT_EQ(payload::from_value<std::uint64_t>(parse("18446744073709551615")).value(), UINT64_MAX);
}

TEST(ValueReader, SinglePrecisionRange) {
  // Past the largest single-precision value (rounded) a number would become
  // infinity, which is written as null and never reads back.
  const Case refused[] = {
      {"3.5e38", "invalid value: floating point `3.5e38`, expected f32"},
      {"-3.5e38", "invalid value: floating point `-3.5e38`, expected f32"},
      {"1e300", "invalid value: floating point `1e300`, expected f32"},
      {"3.4028236e38", "invalid value: floating point `3.4028236e38`, expected f32"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(value_error<float>(c.input), c.message) << c.input;
    // A bare number is reported at its last character, so the column equals the length of the
    // input.
    EXPECT_EQ(text_error<float>(c.input),
              std::string(c.message) + " at line 1 column " + std::to_string(std::string_view(c.input).size()))
        << c.input;
  }
  // The largest value itself, as the writer spells it, and what rounds to it.
  for (const std::string text : {"3.4028235e38", "-3.4028235e38", "3.40282356e38", "1e-50"}) {
    const auto value = payload::from_value<float>(parse(text));
    ASSERT_TRUE(value.has_value()) << text;
    // 1e-50 is too small for single precision, but it rounds to a finite value and is accepted;
    // only overflow is refused.
    EXPECT_TRUE(std::isfinite(*value)) << text;
  }
  EXPECT_EQ(payload::from_value<float>(parse("3.4028235e38")).value(), std::numeric_limits<float>::max());
  // The same number fits in double precision, so the limit belongs to the target type and not to
  // the parser.
  EXPECT_EQ(payload::from_value<double>(parse("3.5e38")).value(), 3.5e38);
  const Json args = parse(R"({"scale":3.5e38})");
  EXPECT_EQ(payload::read_command_arg<float>(&args, "set_scale", "scale").error(),
            "invalid args `scale` for command `set_scale`: invalid value: floating point `3.5e38`, expected f32");
}

TEST(ValueReader, DownloadSource) {
  using payload::DownloadSource;
  using payload::read_download_source;
  // A choice without data can be written as a plain string or as an object with the name as its
  // one key and null as the value. The reader also takes null, meaning that no source was chosen.
  EXPECT_EQ(read_download_source(parse("\"auto\"")).value(), DownloadSource::Auto);
  EXPECT_EQ(read_download_source(parse("{\"auto\":null}")).value(), DownloadSource::Auto);
  EXPECT_EQ(read_download_source(parse("{\"accelerated\":null}")).value(), DownloadSource::Accelerated);
  EXPECT_EQ(read_download_source(parse("null")).value(), std::nullopt);
  // The object form must have exactly one key, and anything but null as its value is refused.
  // Names are case-sensitive in both forms.
  const Case failures[] = {
      {"{}", "invalid value: map, expected map with a single key"},
      {"{\"auto\":null,\"official\":null}", "invalid value: map, expected map with a single key"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"[1]", "invalid type: sequence, expected string or map"},
      {"{\"auto\":1}", "invalid type: integer `1`, expected unit"},
      {"\"Auto\"", "unknown variant `Auto`, expected one of `auto`, `official`, `accelerated`"},
      {"{\"Auto\":null}", "unknown variant `Auto`, expected one of `auto`, `official`, `accelerated`"},
  };
  for (const auto& c : failures) EXPECT_EQ(read_download_source(parse(c.input)).error(), c.message) << c.input;
}

TEST(ValueReader, RecordsFromObjects) {
  // The unknown key is skipped together with its nested value, since Limits does not refuse
  // unknown keys.
  auto r = payload::from_value<Limits>(parse(R"({"maxBytes":5,"extra":[1,{"x":2}]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->max_bytes, 5u);
  EXPECT_EQ(r->label, std::nullopt);
  EXPECT_EQ(r->retries, 3u);
  // For an optional field, null and an absent key mean the same.
  EXPECT_EQ(payload::from_value<Limits>(parse(R"({"maxBytes":5,"label":null})"))->label, std::nullopt);
  EXPECT_EQ(value_error<Limits>(R"({"label":"x"})"), "missing field `maxBytes`");
  // A defaulted field is not optional: leaving the key out gives 3, but null is an error.
  EXPECT_EQ(value_error<Limits>(R"({"maxBytes":1,"retries":null})"), "invalid type: null, expected u32");
  EXPECT_EQ(value_error<Limits>("5"), "invalid type: integer `5`, expected struct Limits");
  EXPECT_EQ(value_error<Strict>(R"({"directory":"d","fileName":"f","zzz":1})"),
            "unknown field `zzz`, expected `directory` or `fileName`");
  // Keys are visited in ascending byte order: the unknown key "aaa" is met first.
  EXPECT_EQ(value_error<Strict>(R"({"zzz":1,"aaa":2})"),
            "unknown field `aaa`, expected `directory` or `fileName`");
  // The last of two equal keys wins in an argument object.
  EXPECT_EQ(payload::from_value<Pair>(parse(R"({"a":1,"b":2,"a":7})"))->a, 7u);
}

TEST(ValueReader, RecordsFromArrays) {
  // Array elements are assigned in the declared field order.
  auto r = payload::from_value<Pair>(parse("[1,2]"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->b, 2u);
  // An extra element gets a different message from a missing one. Both report the actual length of
  // the array.
  EXPECT_EQ(value_error<Pair>("[1,2,3]"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(value_error<Pair>("[1]"), "invalid length 1, expected struct Pair with 2 elements");
  EXPECT_EQ(value_error<Single>("[]"), "invalid length 0, expected struct Single with 1 element");
  // A trailing defaulted field may be left out.
  EXPECT_EQ(payload::from_value<Limits>(parse("[9,null]"))->retries, 3u);
  // Label has no default, so an array must hold it at least as null, even though an object may
  // omit it. Only retries, the trailing defaulted field, can be dropped.
  EXPECT_EQ(value_error<Limits>("[9]"), "invalid length 1, expected struct Limits with 3 elements");
}

TEST(ValueReader, UntaggedAndTagged) {
  using Perm = std::variant<bool, Printing>;
  // A string does not read as a boolean, so the second alternative is used.
  EXPECT_EQ(std::get<Printing>(payload::from_value<Perm>(parse("\"low\"")).value()), Printing::Low);
  EXPECT_EQ(std::get<bool>(payload::from_value<Perm>(parse("false")).value()), false);
  EXPECT_EQ(value_error<Perm>("null"), "data did not match any variant of untagged enum PdfEncryptPrintingPermission");

  // The tag need not come first: level precedes action here and still reaches the Volume reader.
  auto v = payload::from_value<Request>(parse(R"({"level":4,"action":"volume"})"));
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(std::get<Volume>(*v).level, 4u);
  EXPECT_EQ(payload::from_value<Request>(parse(R"({"action":"mute","zzz":1})"))->index(), 1u);
  // A variant without data ignores the other keys even where the variants refuse unknown ones.
  EXPECT_EQ(payload::from_value<Strict2>(parse(R"({"action":"read","zzz":1,"level":"x"})"))->index(), 1u);
  // The text route also accepts a tag that comes after other keys.
  EXPECT_EQ(payload::from_text<Strict2>(R"({"zzz":1,"action":"read"})")->index(), 1u);
  // The variant's own rule on unknown keys applies to its data, and the tag itself does not count
  // as unknown.
  EXPECT_EQ(value_error<Strict2>(R"({"action":"volume","zzz":1,"level":1})"), "unknown field `zzz`, expected `level`");
  EXPECT_EQ(value_error<Request>("[]"), "missing field `action`");
  // In the array form the tag is the first element and the fields of the variant follow it.
  EXPECT_EQ(std::get<Volume>(payload::from_value<Request>(parse(R"(["volume",9])")).value()).level, 9u);
  EXPECT_EQ(value_error<Request>(R"({"level":4})"), "missing field `action`");
  EXPECT_EQ(value_error<Request>(R"({"action":"loud"})"), "unknown variant `loud`, expected `volume` or `mute`");
  // Two things are wrong here, an unknown key and a missing level; the unknown key is reported,
  // because missing fields are noticed after the keys have been visited.
  EXPECT_EQ(value_error<Request>(R"({"action":"volume","zzz":1})"), "unknown field `zzz`, expected `level`");
  EXPECT_EQ(value_error<Request>(R"({"action":"volume"})"), "missing field `level`");
  EXPECT_EQ(value_error<Request>("5"), "invalid type: integer `5`, expected internally tagged enum Request");
  // The position is the closing brace, column 33, although the second "action" ends at column 25.
  EXPECT_EQ(text_error<Request>(R"({"action":"mute","action":"mute"})"),
            "duplicate field `action` at line 1 column 33");
}

// The enum forms of wrong values, read from text and from a parsed value:
// the same message from both, the text one with its position.
TEST(EnumReaders, WrongValuesGiveTheSameMessageFromTextAndValue) {
  // The column applies to the text route alone, since a parsed value has no positions left.
  struct EnumCase {
    const char* input;
    const char* message;
    int column;
  };
  // The number of keys is checked before the name: with two keys, the unknown "loud" is not
  // mentioned. Errors in the object form point at the closing brace, so {"low":1} gives column 9.
  // An array is refused before its bracket is consumed, hence column 0.
  const EnumCase external[] = {
      {"true", "invalid type: boolean `true`, expected string or map", 4},
      {"7", "invalid type: integer `7`, expected string or map", 1},
      {"null", "invalid type: null, expected string or map", 4},
      {"[\"low\"]", "invalid type: sequence, expected string or map", 0},
      {"{}", "invalid value: map, expected map with a single key", 2},
      {R"({"low":null,"full":null})", "invalid value: map, expected map with a single key", 24},
      {R"({"loud":null,"full":null})", "invalid value: map, expected map with a single key", 25},
      {R"({"loud":null})", "unknown variant `loud`, expected one of `none`, `low`, `full`", 13},
      {R"("Low")", "unknown variant `Low`, expected one of `none`, `low`, `full`", 5},
      {R"({"low":1})", "invalid type: integer `1`, expected unit", 9},
      {R"({"low":{}})", "invalid type: map, expected unit", 10},
  };
  for (const auto& c : external) {
    EXPECT_EQ(value_error<Printing>(c.input), c.message) << c.input;
    EXPECT_EQ(text_error<Printing>(c.input), std::string(c.message) + " at line 1 column " + std::to_string(c.column))
        << c.input;
  }
  // Spaces around the value and around the colon make no difference.
  EXPECT_EQ(payload::from_text<Printing>(R"( {"full" : null} )").value(), Printing::Full);
  EXPECT_EQ(payload::from_value<Printing>(parse(R"({"full":null})")).value(), Printing::Full);

  // Errors inside a tagged object are also placed at its end: the unknown "zzz" gives column 37,
  // the closing brace. A plain record reports such a key at the key itself.
  const EnumCase internal[] = {
      {"true", "invalid type: boolean `true`, expected internally tagged enum Request", 4},
      {"\"volume\"", "invalid type: string \"volume\", expected internally tagged enum Request", 8},
      {"{}", "missing field `action`", 2},
      {R"({"action":"loud"})", "unknown variant `loud`, expected `volume` or `mute`", 17},
      {R"({"action":true})", "invalid type: boolean `true`, expected variant identifier", 15},
      {R"({"action":"volume","level":4,"zzz":1})", "unknown field `zzz`, expected `level`", 37},
  };
  for (const auto& c : internal) {
    EXPECT_EQ(value_error<Request>(c.input), c.message) << c.input;
    EXPECT_EQ(text_error<Request>(c.input), std::string(c.message) + " at line 1 column " + std::to_string(c.column))
        << c.input;
  }
}

TEST(Messages, NameListsInDeclaredOrder) {
  using payload::messages::unknown_field;
  using payload::messages::unknown_variant;
  // Taking the first 0 to 3 names exercises each form of the list: none, a single name, two joined
  // by "or", and "one of" with commas.
  const std::array<std::string_view, 3> three{"a", "b", "c"};
  const std::span<const std::string_view> names(three);
  const struct {
    std::size_t count;
    const char* field;
    const char* variant;
  } cases[] = {
      {0, "unknown field `x`, there are no fields", "unknown variant `x`, there are no variants"},
      {1, "unknown field `x`, expected `a`", "unknown variant `x`, expected `a`"},
      {2, "unknown field `x`, expected `a` or `b`", "unknown variant `x`, expected `a` or `b`"},
      {3, "unknown field `x`, expected one of `a`, `b`, `c`", "unknown variant `x`, expected one of `a`, `b`, `c`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unknown_field("x", names.first(c.count)), c.field);
    EXPECT_EQ(unknown_variant("x", names.first(c.count)), c.variant);
  }
  // Through a reader: a record without fields that refuses unknown keys.
  EXPECT_EQ(value_error<Closed>(R"({"x":1})"), "unknown field `x`, there are no fields");
  // Refusing unknown keys does not stop an empty object from being read as a record without
  // fields.
  EXPECT_TRUE(payload::from_value<Closed>(parse("{}")));
}

TEST(TextReader, PositionsAndDuplicates) {
  // Column 10 is the closing quote of the second "a". Through a parsed value the same text would
  // be accepted, with the later value winning.
  EXPECT_EQ(text_error<Pair>(R"({"a":1,"a":1,"b":2})"), "duplicate field `a` at line 1 column 10");
  // A missing field can be known only when the object ends, so the position is the closing brace.
  EXPECT_EQ(text_error<Pair>(R"({"a":1})"), "missing field `b` at line 1 column 7");
  // Columns start again on each line: the string ends at column 8 of the second line.
  EXPECT_EQ(text_error<Pair>("{\"a\":1,\n \"b\":\"x\"}"), "invalid type: string \"x\", expected u32 at line 2 column 8");
  // The text route stops at the third element, column 6, without knowing how many follow. That is
  // why it speaks of trailing characters where the value route reports length 3.
  EXPECT_EQ(text_error<Pair>("[1,2,3]"), "trailing characters at line 1 column 6");
  EXPECT_EQ(text_error<Pair>("[1]"), "invalid length 1, expected struct Pair with 2 elements at line 1 column 3");
  EXPECT_EQ(text_error<Strict>(R"({"zzz":1})"), "unknown field `zzz`, expected `directory` or `fileName` at line 1 column 6");
  // The space after the object is allowed; column 15 is the "x".
  EXPECT_EQ(text_error<Pair>(R"({"a":1,"b":2} x)"), "trailing characters at line 1 column 15");
  EXPECT_EQ(text_error<payload::DownloadSource>("\"Auto\""),
            "unknown variant `Auto`, expected one of `auto`, `official`, `accelerated` at line 1 column 6");
  EXPECT_EQ(payload::from_text<payload::DownloadSource>(R"({"official":null})").value(),
            payload::DownloadSource::Official);
}

TEST(TextReader, SyntaxErrors) {
  // Input that ends too early is reported at its last character, or at column 0 when it is empty.
  // "nul" is such an early end, while "nulx" has a wrong character at column 4. A number too large
  // for floating point is an error and does not become infinity. Surrogate escapes must come in
  // pairs, and a raw byte that is not UTF-8 is refused inside a string.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = payload::parse_json(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.message) << c.input;
  }
}

TEST(TextReader, NestingLimit) {
  // 127 nested arrays are the deepest accepted; one more fails. Column 129 below is the first
  // character after the 128 opening brackets.
  EXPECT_TRUE(payload::parse_json(std::string(127, '[') + std::string(127, ']')));
  auto r = payload::parse_json(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(TextReader, ParsedValues) {
  auto v = payload::parse_json(R"({"b":-0,"a":[1,-2,2.5,"\u00e9\ud83d\ude00"],"b":true})").value();
  // "b" occurs twice and the later value, true, replaces the number.
  EXPECT_TRUE(v["b"].is_boolean());
  // is_number_integer also holds for unsigned numbers, so the check on 1 is the narrower one: it
  // must be stored as unsigned.
  EXPECT_TRUE(v["a"][0].is_number_unsigned());
  EXPECT_TRUE(v["a"][1].is_number_integer());
  // The first escape becomes the two bytes C3 A9, and the surrogate pair combines into one
  // character of four bytes, F0 9F 98 80.
  EXPECT_EQ(v["a"][3].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
  // Minus zero is kept as floating point, because an integer has no way to hold its sign.
  EXPECT_TRUE(payload::parse_json("-0").value().is_number_float());
}

TEST(TextReader, ByteArrays) {
  // Covers values of one, two and three digits, both ends of the byte range, and a space between
  // elements.
  auto r = payload::from_text<Blob>(R"({"bytes":[0, 9,10,99,100,255]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->bytes, (std::vector<std::uint8_t>{0, 9, 10, 99, 100, 255}));
  // Column 15 is the last digit of 256, so the range is judged once the whole number has been
  // read.
  EXPECT_EQ(text_error<Blob>(R"({"bytes":[1,256]})"), "invalid value: integer `256`, expected u8 at line 1 column 15");
  EXPECT_EQ(text_error<Blob>(R"({"bytes":[1,2.0]})"), "invalid type: floating point `2.0`, expected u8 at line 1 column 15");
  // Text in base64 is not decoded; a string is refused where the array is expected.
  EXPECT_EQ(text_error<Blob>(R"({"bytes":"aGk="})"),
            "invalid type: string \"aGk=\", expected a sequence at line 1 column 15");
  EXPECT_EQ(value_error<Blob>(R"({"bytes":[1,-1]})"), "invalid value: integer `-1`, expected u8");
}

TEST(CommandArgs, Texts) {
  // Holds a wrong type, a null and a negative number, so one object serves several failures.
  const Json args = parse(R"({"maxBytes":1.5,"path":null,"n":-1})");
  using payload::read_command_arg;
  // The outer text names the argument and the command, and the reader's message follows it
  // unchanged.
  EXPECT_EQ(read_command_arg<std::uint64_t>(&args, "read_file_bytes_limited", "maxBytes").error(),
            "invalid args `maxBytes` for command `read_file_bytes_limited`: invalid type: floating point `1.5`, "
            "expected u64");
  EXPECT_EQ(read_command_arg<std::uint64_t>(&args, "read_file_bytes_limited", "n").error(),
            "invalid args `n` for command `read_file_bytes_limited`: invalid value: integer `-1`, expected u64");
  const Json empty = Json::object();
  // An absent required key has its own text, which tells it apart from the null in the next check.
  EXPECT_EQ(read_command_arg<std::uint64_t>(&empty, "read_file_bytes_limited", "maxBytes").error(),
            "invalid args `maxBytes` for command `read_file_bytes_limited`: command read_file_bytes_limited missing "
            "required key maxBytes");
  EXPECT_EQ(read_command_arg<std::string>(&args, "read_file_bytes", "path").error(),
            "invalid args `path` for command `read_file_bytes`: invalid type: null, expected a string");
  // For an optional argument, a null value and an absent key both succeed and give no value.
  EXPECT_EQ(read_command_arg<std::optional<std::string>>(&args, "x_command", "path").value(), std::nullopt);
  EXPECT_EQ(read_command_arg<std::optional<std::string>>(&empty, "x_command", "path").value(), std::nullopt);
  // A null pointer means that the call carried no JSON arguments at all. That is an error even for
  // an optional argument, unlike the empty object above.
  EXPECT_EQ(read_command_arg<std::optional<std::string>>(nullptr, "set_current_matting_model", "modelId").error(),
            "invalid args `modelId` for command `set_current_matting_model`: command set_current_matting_model "
            "expected a value for key modelId but the IPC call used a bytes payload");
}

}  // namespace
