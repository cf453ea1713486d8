// The same bodies read as arguments from the body text and from a parsed
// value of the whole body: identical values and identical failure texts.
#include <gtest/gtest.h>

#include <functional>

#include "payload/command_args.h"
#include "payload/plain_bytes.h"
#include "payload/write.h"

namespace {

using payload::Json;

// A record with a required text, a byte array and an optional number. The bodies give it both as
// an object and as an array such as ["b",[7]].
struct Entry {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint32_t> size;
};

enum class Shade { Light, Dark };

}  // namespace

template <>
struct payload::RecordTraits<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields =
      std::tuple{field("name", &Entry::name), field("bytes", &Entry::bytes), field("size", &Entry::size)};
};
template <>
struct payload::EnumTraits<Shade> {
  static constexpr std::string_view name = "Shade";
  // Paired with `values` by position, so both lists must keep the same order. It is also the order
  // in which the error for an unknown variant lists the names.
  static constexpr std::array<std::string_view, 2> names{"light", "dark"};
  static constexpr std::array<Shade, 2> values{Shade::Light, Shade::Dark};
};

namespace {

constexpr std::string_view kCommand = "write_file_bytes";

// One argument read both ways; the answer is the value written back or the failure text.
using Road = std::function<std::string(payload::CommandArgs, std::string_view key)>;

// Hides the type T behind one signature: the argument is read as T and the outcome turned into
// text. Reads of quite different types can then share one table and be compared as strings.
template <class T>
Road road() {
  return [](payload::CommandArgs args, std::string_view key) {
    auto read = payload::read_command_arg<T>(args, kCommand, key);
    if (!read) return "error: " + read.error();
    // A shade that was read answers just "read", so the comparison covers success and failure
    // texts but not which shade it was.
    if constexpr (std::is_same_v<T, Shade> || std::is_same_v<T, std::optional<Shade>>) {
      return std::string("read");
    } else {
      return "value: " + payload::to_json(*read);
    }
  };
}

// The same key appears under several types, because each type has its own range and failure texts.
// The anchors below pick answers by position (2 is `bytes`, 4 is `offset` as u64, 8 is `scale` as
// double), so a new road belongs at the end.
const std::vector<std::pair<std::string, Road>>& roads() {
  static const std::vector<std::pair<std::string, Road>> all = {
      {"path", road<std::string>()},
      {"path", road<std::optional<std::string>>()},
      {"bytes", road<std::vector<std::uint8_t>>()},
      {"bytes", road<std::optional<std::vector<std::uint8_t>>>()},
      {"offset", road<std::uint64_t>()},
      {"offset", road<std::uint32_t>()},
      {"offset", road<std::int16_t>()},
      {"offset", road<std::optional<std::uint64_t>>()},
      {"scale", road<double>()},
      {"scale", road<float>()},
      {"flag", road<bool>()},
      {"entry", road<Entry>()},
      {"entries", road<std::vector<Entry>>()},
      {"shade", road<Shade>()},
      {"request", road<Json>()},
      {"names", road<std::vector<std::string>>()},
  };
  return all;
}

// Every road over one body; the parse failure when the body is not JSON.
std::vector<std::string> answers_from_text(std::string_view text) {
  auto body = payload::JsonBody::index(text);
  // A body that does not parse gives a single text in place of one per road.
  if (!body) return {"invalid JSON: " + body.error().text};
  std::vector<std::string> out;
  for (const auto& [key, read] : roads()) out.push_back(read(&*body, key));
  return out;
}

// The reference side: the whole body is parsed into a value first, then the same roads run over it
// in the same order.
std::vector<std::string> answers_from_value(std::string_view text) {
  auto value = payload::parse_json(text);
  if (!value) return {"invalid JSON: " + value.error()};
  std::vector<std::string> out;
  for (const auto& [key, read] : roads()) out.push_back(read(&*value, key));
  return out;
}

// Runs one body through both sources and then through the scalar scanner. It checks only that the
// answers agree, not what they are.
void expect_same(std::string_view text) {
  const auto from_value = answers_from_value(text);
  const auto from_text = answers_from_text(text);
  // If just one side rejects the body, the sizes are 1 and 16. Stopping here keeps the loop within
  // both lists, and happens before the scanner is switched.
  ASSERT_EQ(from_text.size(), from_value.size()) << text;
  for (std::size_t i = 0; i < from_text.size(); ++i) {
    EXPECT_EQ(from_text[i], from_value[i]) << "body " << text << " road " << i;
  }
  // The switch outlives this call, so it is set back below. The check between is an EXPECT, which
  // does not return early and so cannot leave the scalar scanner on.
  payload::use_scalar_plain_array_scanner(true);
  EXPECT_EQ(answers_from_text(text), from_text) << "scalar scanner, body " << text;
  payload::use_scalar_plain_array_scanner(false);
}

// No expected answers here, only bodies on which the two sources could differ: repeated keys,
// nulls, wrong types, broken arrays, bad escapes and text after the end. Several numbers sit just
// past a limit: 256 for u8, 18446744073709551616 for u64, -32769 for i16, while 3.5e38 is too
// large for a float and 1e400 for a double.
const std::vector<std::string> kBodies = {
    R"({"path":"/tmp/a","bytes":[1,2,255],"offset":7})",
    R"({"bytes":[],"path":"x"})",
    R"({ "path" : "a\"b\\c\u00e9\ud83d\ude00" , "bytes" : [ 1 , 2 ] })",
    R"({"path":"first","path":"second","offset":1,"offset":-1})",
    R"({"path":null,"bytes":null,"offset":null,"scale":null,"flag":null,"entry":null,"shade":null})",
    R"({"path":5,"bytes":"abc","offset":"7","scale":"1","flag":1,"names":{}})",
    R"({"bytes":[1,256,3],"offset":18446744073709551615})",
    R"({"bytes":[1,-1],"offset":18446744073709551616})",
    R"({"bytes":[1,1.5],"offset":1.5,"scale":1e400})",
    R"({"bytes":[1,1e2],"offset":-32769,"scale":3.5e38})",
    R"({"bytes":[00]})",
    R"({"bytes":[0,10,100,200,255,0]})",
    R"({"bytes":[1000]})",
    R"({"bytes":[1,,2]})",
    R"({"bytes":[1,2,]})",
    R"({"bytes":[,1]})",
    R"({"bytes":[1 ,2]})",
    R"({"bytes":[[1],2]})",
    R"({"bytes":[1,2],"bytes":[3]})",
    R"({"bytes":[1,true]})",
    R"({"bytes":[1,"2"]})",
    R"({"bytes":[1,null]})",
    R"({"bytes":{"0":1}})",
    R"({"entry":{"name":"a","bytes":[1,2],"size":3}})",
    R"({"entry":{"size":3,"name":"a","bytes":[1,2],"name":"b"}})",
    R"({"entry":{"bytes":[1,999],"name":5}})",
    R"({"entry":["a",[1,2]]})",
    R"({"entry":["a",[1,2],4,5]})",
    R"({"entries":[{"name":"a","bytes":[]},["b",[7]]]})",
    R"({"entries":[{"name":"a"}]})",
    R"({"shade":"dark"})",
    R"({"shade":"grey"})",
    R"({"shade":{"light":null}})",
    R"({"shade":7})",
    R"({"request":{"b":1,"a":[1,2,{"z":null}],"a":2}})",
    R"({"names":["a","b",3]})",
    R"({"flag":true,"scale":-0,"offset":0})",
    R"({"scale":-0.0,"offset":-0})",
    R"({"Path":"x","PATH":"y"})",
    R"([1,2,3])",
    R"("path")",
    R"(null)",
    R"({})",
    R"({"path":"\ud800"})",
    R"({"path":"a\x"})",
    R"({"path":"tab	in"})",
    "{\"path\":\"\xff\"}",
    R"({"bytes":[1,2]} x)",
    R"({"bytes":[1,2]}   )",
    "\n{\n\"bytes\" :\n[1,\n2]\n}\n",
    R"({"a":[[[[[[[[1]]]]]]]],"bytes":[2]})",
};

TEST(ArgumentRoad, SameAnswersAsTheParsedValue) {
  for (const auto& body : kBodies) expect_same(body);
  // Anchors: the shared answers are the texts of the parsed value, without positions.
  const auto answers = answers_from_text(R"({"bytes":[1,256,3],"offset":-1,"path":null})");
  // Literal texts are needed because expect_same would also pass if both sources were wrong in the
  // same way.
  EXPECT_EQ(answers[0], "error: invalid args `path` for command `write_file_bytes`: invalid type: null, expected a string");
  EXPECT_EQ(answers[1], "value: null");
  // The fault is reported for the element 256, not for the array as a whole.
  EXPECT_EQ(answers[2],
            "error: invalid args `bytes` for command `write_file_bytes`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(answers[4], "error: invalid args `offset` for command `write_file_bytes`: invalid value: integer `-1`, expected u64");
  // The body has no `scale`, and a required argument that is missing has a text of its own.
  EXPECT_EQ(answers[8], "error: invalid args `scale` for command `write_file_bytes`: command write_file_bytes missing "
                        "required key scale");
  // The raw string ends at its first `)"`, so the body is {"bytes":[1,2 with 13 characters, and
  // the end is reported at column 13.
  EXPECT_EQ(answers_from_text(R"({"bytes":[1,2)").front(), "invalid JSON: EOF while parsing a list at line 1 column 13");
}

TEST(ArgumentRoad, ABadValueIsQuotedByItsFirst64BytesOnly) {
  const std::string prefix = "invalid args `offset` for command `write_file_bytes`: invalid type: string \"";
  const std::string suffix = "\", expected u64";
  const std::string e_acute = "\xC3\xA9";         // two bytes
  const std::string grinning = "\xF0\x9F\x98\x80";  // four bytes
  const std::string cut = "\xE2\x80\xA6";          // …
  const struct {
    std::string value;   // as JSON string text
    std::string quoted;  // as the error quotes it
  } cases[] = {
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::string(64, 'a') + cut},
      {std::string(10'000'000, 'a'), std::string(64, 'a') + cut},
      // A character across the 64th byte is left out whole.
      {std::string(63, 'a') + e_acute + "b", std::string(63, 'a') + cut},
      {std::string(62, 'a') + e_acute + "b", std::string(62, 'a') + e_acute + cut},
      {std::string(61, 'a') + grinning + "b", std::string(61, 'a') + cut},
      {std::string(60, 'a') + grinning, std::string(60, 'a') + grinning},
      // Bytes of the value count, not of its escapes.
      {std::string(32, 'x') + "\\u00e9" + std::string(31, 'y'), std::string(32, 'x') + e_acute + std::string(30, 'y') + cut},
      {std::string(128, '\\') + "z", std::string(128, '\\') + cut},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"offset":")" + c.value + "\"}";
    auto parsed = payload::JsonBody::index(body);
    // Only the start of the value is printed, as one of them is ten million characters long.
    ASSERT_TRUE(parsed) << c.value.substr(0, 80);
    auto from_text = payload::read_command_arg<std::uint64_t>(&*parsed, kCommand, "offset");
    ASSERT_FALSE(from_text);
    EXPECT_EQ(from_text.error(), prefix + c.quoted + suffix) << c.value.substr(0, 80);
    auto value = payload::parse_json(body);
    ASSERT_TRUE(value);
    auto from_value = payload::read_command_arg<std::uint64_t>(&*value, kCommand, "offset");
    ASSERT_FALSE(from_value);
    // The parsed value must cut at the same byte as the body text.
    EXPECT_EQ(from_value.error(), from_text.error()) << c.value.substr(0, 80);
  }
  // Names the page made up are cut the same way.
  const std::string long_name(1'000'000, 'n');
  auto variant = payload::JsonBody::index(R"({"shade":")" + long_name + "\"}");
  ASSERT_TRUE(variant);
  EXPECT_EQ(payload::read_command_arg<Shade>(&*variant, kCommand, "shade").error(),
            "invalid args `shade` for command `write_file_bytes`: unknown variant `" + std::string(64, 'n') + cut +
                "`, expected `light` or `dark`");
  const std::array<std::string_view, 1> fields{"name"};
  // The message is built directly here, with no body read, to show that it shortens the name too.
  EXPECT_EQ(payload::messages::unknown_field(long_name, fields),
            "unknown field `" + std::string(64, 'n') + cut + "`, expected `name`");
}

TEST(ArgumentRoad, SameAnswersForEveryCutOfAValidBody) {
  const std::string body =
      R"({"path":"/tmp/\u00e9 a\"b","bytes":[0,1,12,123,255],"offset":42,"scale":-1.5e3,"flag":false,)"
      R"("entry":{"name":"n","bytes":[9],"size":null},"entries":[["m",[1,2]]],"shade":"light",)"
      R"("request":{"k":[true,null]},"names":["x","y"]})";
  // Runs from the empty text to the whole body, so cuts fall inside escapes, numbers, literals and
  // nested arrays. Each piece is a view with the rest of the body right behind it, so a reader
  // that ran past the end would find more JSON and could answer differently.
  for (std::size_t cut = 0; cut <= body.size(); ++cut) expect_same(std::string_view(body).substr(0, cut));
}

TEST(ArgumentRoad, ByteArraysFaultedAtEveryPlace) {
  // Long enough to cross several vector blocks of the scanner.
  std::string array = "[";
  // The step of 37 mixes numbers of one, two and three digits (0, 37, 74, 111), so commas fall at
  // uneven distances.
  for (int i = 0; i < 90; ++i) array += (i ? "," : "") + std::to_string((i * 37) % 256);
  array += "]";
  expect_same(R"({"bytes":)" + array + "}");
  // The outer brackets stay; each byte between them is replaced in turn.
  for (std::size_t at = 1; at + 1 < array.size(); ++at) {
    // Depending on the place, a fault splits a number, gives it a leading zero, takes it over 255,
    // joins two numbers by replacing their comma, or closes the array early. Where it equals the
    // byte already there, the body stays valid. The last one is two bytes long and shifts what
    // follows.
    for (const char* fault : {" ", "0", "9", ",", "-", "x", "]", "\xc3\xa9"}) {
      std::string faulted = array;
      faulted.replace(at, 1, fault);
      expect_same(R"({"bytes":)" + faulted + "}");
    }
  }
}

TEST(ArgumentRoad, LongByteArraysFaultedAroundThePiecesTheyAreReadIn) {
  // Long arrays are scanned in pieces of 32 KiB; faults on either side of a
  // piece's end must still give the element road's answer.
  std::string array = "[";
  // Gives about 107,000 characters, enough to reach well past both edges tested below.
  for (int i = 0; i < 30000; ++i) array += (i ? "," : "") + std::to_string((i * 101) % 256);
  array += "]";
  expect_same(R"({"bytes":)" + array + "}");
  for (std::size_t edge : {std::size_t{32 * 1024}, std::size_t{64 * 1024}}) {
    // Thirteen places around each edge, so a number or comma can end before it, start after it or
    // lie across it.
    for (std::size_t at = edge - 6; at <= edge + 6; ++at) {
      for (const char* fault : {" ", "0", "7", ",", "x", "]"}) {
        std::string faulted = array;
        faulted.replace(at, 1, fault);
        expect_same(R"({"bytes":)" + faulted + "}");
      }
    }
  }
  // Four digits straddling the end of a piece.
  std::string four = array;
  // Puts the ones at offsets 32,767 to 32,770 of the array text, so the first is on one side of
  // the 32 KiB mark and the rest on the other. A number checked only within its piece would look
  // short enough.
  four.replace(32 * 1024 - 1, 1, "1111");
  expect_same(R"({"bytes":)" + four + "}");
}

TEST(ArgumentRoad, RawBytesAnswerTheBytesPayloadText) {
  // A null pointer as the arguments stands for a call that carried raw bytes. Even an optional
  // argument fails then and does not read as absent.
  EXPECT_EQ(payload::read_command_arg<std::optional<std::string>>(nullptr, kCommand, "path").error(),
            "invalid args `path` for command `write_file_bytes`: command write_file_bytes expected a value for key "
            "path but the IPC call used a bytes payload");
}

TEST(ArgumentRoad, DeepByteArrayAtTheDepthLimitKeepsTheLimitText) {
  // The object around `request` adds a level, so 127 brackets there nest as deep as 128 on their
  // own. Trying both forms at each depth shows whether the two readers count levels alike.
  for (int depth : {126, 127, 128, 129}) {
    std::string text = std::string(depth, '[') + "1" + std::string(depth, ']');
    expect_same("{\"request\":" + text + "}");
    expect_same(text);
  }
}

}  // namespace
