// The argument road against the JSON readers it replaces or rivals, measured
// side by side on the same texts: a 64 MiB byte array (the body of a big
// write_file_bytes), 1 MiB of string-heavy records (escapes, non-ASCII), and a
// 200-byte command object read a million times. Peers: nlohmann (the parse
// tree the road used to build), RapidJSON, simdjson on-demand, and a memcpy of
// the same text. Prints each time as a ratio against its peers.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "payload/command_args.h"
#include "payload/json.h"
#include "payload/plain_bytes.h"
#include "payload/read.h"
#include "payload/write.h"

namespace {

// Builds three JSON texts and times several readers on each, with a memcpy as the floor. Apart
// from that copy, the contenders take values out into vectors, strings or structs and return a
// size, so that the work has a result to keep. main makes one text at a time, runs each contender
// through bench::best_seconds and DoNotOptimize, and hands the times to print_rows, which compares
// them with the first row. The simdjson contenders share one parser and need their text wrapped in
// Text.
struct Entry {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::vector<std::string> tags;
  bool hidden = false;
};

}  // namespace

template <>
struct payload::RecordTraits<Entry> {
  static constexpr std::string_view name = "Entry";
  // Ties each JSON key to the member it fills. The keys must match those records_text writes, and
  // the three peer readers spell the same keys by hand, so a new field has to be added in all of
  // these places.
  static constexpr auto fields = std::tuple{field("name", &Entry::name), field("path", &Entry::path),
                                            field("size", &Entry::size), field("tags", &Entry::tags),
                                            field("hidden", &Entry::hidden)};
};

namespace {

// Text with the spare bytes simdjson reads past the end.
struct Text {
  std::string text;
  // reserve raises the capacity but not the size, so the spare bytes lie behind the text and are
  // not part of it. It must run after the move. A copy of a Text need not keep them, since copying
  // a string carries over only its characters.
  explicit Text(std::string t) : text(std::move(t)) { text.reserve(text.size() + simdjson::SIMDJSON_PADDING); }
  // Passing the capacity lets simdjson see that the padding is there without making a copy. The
  // view borrows the string, so the Text has to outlive any document read from it.
  simdjson::padded_string_view padded() const { return simdjson::padded_string_view(text.data(), text.size(), text.capacity()); }
};

std::string byte_array_body(std::size_t count) {
  // A fixed seed gives the same text on each run, so times from different runs can be compared.
  std::mt19937 rng(7);
  std::string text = R"({"path":"/home/user/Documents/upload.bin","bytes":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    // The mask keeps values in 0 to 255, so an element has one to three digits, 2.57 on average,
    // plus a comma. 18,500,000 elements thus come to about 66 MB, or 63 MiB.
    text += std::to_string(rng() & 0xFF);
  }
  text += "]}";
  return text;
}

std::string records_text(std::size_t bytes) {
  std::string text = "[";
  // The size is tested before a record is added, so the text ends up to one record past the
  // target, and a record is never cut short.
  for (int i = 0; text.size() < bytes; ++i) {
    if (i) text += ',';
    // These are raw strings, so the backslashes reach the JSON as escapes that a reader must
    // decode, next to plain UTF-8 that it can copy as it stands.
    text += R"({"name":"Caf\u00e9 \"menu\" )" + std::to_string(i) +
            R"( 報告書.pdf","path":"C:\\Users\\Zoë\\文档\\archive\\2026\\)" + std::to_string(i) +
            R"(.pdf","size":)" + std::to_string(1000003 * i % 999999937) +
            R"(,"tags":["ünïcode","tab\there","línea\nnueva"],"hidden":false})";
  }
  text += "]";
  return text;
}

const std::string kSmallObject =
    R"({"path":"/home/user/Documents/Reports/2026/quarterly-report-final.pdf","sessionId":1234567890,)"
    R"("offset":987654321,"overwrite":true,"label":"Caf\u00e9 report \"Q4\" 第四季度"})";

// ---- the byte array ----

std::size_t ours_bytes_road(const std::vector<std::uint8_t>& body) {
  // index is given a temporary copy so that the caller's body is still whole for the next round.
  // The time of that copy counts as part of this row.
  auto indexed = payload::JsonBody::index(std::vector<std::uint8_t>(body));
  auto bytes = payload::read_command_arg<std::vector<std::uint8_t>>(&*indexed, "write_file_bytes", "bytes");
  return bytes->size();
}

// Takes only the array, from bracket to bracket. The gap between this and ours_bytes_road is
// therefore the cost of copying the body, indexing it and finding the argument.
std::size_t ours_bytes_reader(std::string_view array_text) {
  payload::TextSource source(array_text);
  std::vector<std::uint8_t> out;
  (void)payload::Reader<std::vector<std::uint8_t>>::read_into(source, out);
  return out.size();
}

// Builds a tree with a node for each number first, then converts the nodes to bytes, so both
// passes are in the time.
std::size_t nlohmann_bytes(const std::string& text) {
  const auto value = nlohmann::json::parse(text);
  return value["bytes"].get<std::vector<std::uint8_t>>().size();
}

std::size_t rapidjson_bytes(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  std::vector<std::uint8_t> out;
  const auto& array = document["bytes"];
  // The parsed array knows its length, so the vector is allocated once and does not grow in the
  // loop.
  out.reserve(array.Size());
  for (const auto& v : array.GetArray()) out.push_back(static_cast<std::uint8_t>(v.GetUint()));
  return out.size();
}

// One parser serves all simdjson contenders and keeps its buffers between calls, so later rounds
// do not pay for them again. Starting a new document invalidates the one before, so a caller must
// be done with its document first. The argument caps the document size at 4 GiB.
simdjson::ondemand::parser& simdjson_parser() {
  static simdjson::ondemand::parser parser(1ull << 32);
  return parser;
}

std::size_t simdjson_bytes(const Text& text) {
  auto document = simdjson_parser().iterate(text.padded());
  std::vector<std::uint8_t> out;
  // Numbers are decoded as the loop reaches them, with no tree in between. A failed conversion
  // throws, so a bad text cannot end as a short count.
  for (auto v : document["bytes"].get_array()) out.push_back(static_cast<std::uint8_t>(std::uint64_t(v.get_uint64())));
  return out.size();
}

// ---- the records ----

std::size_t ours_records(std::string_view text) { return payload::from_text<std::vector<Entry>>(text)->size(); }

std::size_t nlohmann_records(const std::string& text) {
  const auto value = nlohmann::json::parse(text);
  std::vector<Entry> out;
  for (const auto& e : value) {
    // The values follow the member order of Entry. The empty braces stand for tags, which the loop
    // below fills.
    Entry entry{e["name"].get<std::string>(), e["path"].get<std::string>(), e["size"].get<std::uint64_t>(), {},
                e["hidden"].get<bool>()};
    for (const auto& t : e["tags"]) entry.tags.push_back(t.get<std::string>());
    out.push_back(std::move(entry));
  }
  return out.size();
}

std::size_t rapidjson_records(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  std::vector<Entry> out;
  for (const auto& e : document.GetArray()) {
    // Passing the length with the pointer saves a search for the end and keeps any zero byte
    // inside the string.
    Entry entry{std::string(e["name"].GetString(), e["name"].GetStringLength()),
                std::string(e["path"].GetString(), e["path"].GetStringLength()), e["size"].GetUint64(), {},
                e["hidden"].GetBool()};
    for (const auto& t : e["tags"].GetArray()) entry.tags.emplace_back(t.GetString(), t.GetStringLength());
    out.push_back(std::move(entry));
  }
  return out.size();
}

std::size_t simdjson_records(const Text& text) {
  auto document = simdjson_parser().iterate(text.padded());
  std::vector<Entry> out;
  for (auto e : document.get_array()) {
    Entry entry;
    // On-demand reading moves forward through the text, so the fields are taken in the order they
    // come and matched by key, instead of being looked up one by one.
    for (auto field : e.get_object()) {
      const std::string_view key = field.unescaped_key();
      if (key == "name") {
        // The view points into the parser's own buffer, which the next document reuses, so the
        // characters are copied into the entry here.
        entry.name = std::string_view(field.value().get_string());
      } else if (key == "path") {
        entry.path = std::string_view(field.value().get_string());
      } else if (key == "size") {
        entry.size = field.value().get_uint64();
      } else if (key == "tags") {
        for (auto t : field.value().get_array()) entry.tags.emplace_back(std::string_view(t.get_string()));
      } else if (key == "hidden") {
        entry.hidden = field.value().get_bool();
      }
    }
    out.push_back(std::move(entry));
  }
  return out.size();
}

// ---- the small command object ----

struct Small {
  std::string path;
  std::uint64_t session_id = 0;
  std::uint64_t offset = 0;
  bool overwrite = false;
  std::string label;
};

std::size_t ours_small(std::string_view text) {
  // The text is indexed once, and the five reads below share that index.
  auto body = payload::JsonBody::index(text);
  const char* command = "write_file_chunk";
  Small s{*payload::read_command_arg<std::string>(&*body, command, "path"),
          *payload::read_command_arg<std::uint64_t>(&*body, command, "sessionId"),
          *payload::read_command_arg<std::uint64_t>(&*body, command, "offset"),
          *payload::read_command_arg<bool>(&*body, command, "overwrite"),
          *payload::read_command_arg<std::string>(&*body, command, "label")};
  // Adding up the lengths makes the result depend on the two copied strings.
  return s.path.size() + s.label.size();
}

std::size_t nlohmann_small(const std::string& text) {
  const auto v = nlohmann::json::parse(text);
  Small s{v["path"].get<std::string>(), v["sessionId"].get<std::uint64_t>(), v["offset"].get<std::uint64_t>(),
          v["overwrite"].get<bool>(), v["label"].get<std::string>()};
  return s.path.size() + s.label.size();
}

std::size_t rapidjson_small(const std::string& text) {
  rapidjson::Document v;
  v.Parse(text.data(), text.size());
  Small s{std::string(v["path"].GetString(), v["path"].GetStringLength()), v["sessionId"].GetUint64(),
          v["offset"].GetUint64(), v["overwrite"].GetBool(),
          std::string(v["label"].GetString(), v["label"].GetStringLength())};
  return s.path.size() + s.label.size();
}

std::size_t simdjson_small(const Text& text) {
  auto v = simdjson_parser().iterate(text.padded());
  Small s;
  for (auto field : v.get_object()) {
    const std::string_view key = field.unescaped_key();
    if (key == "path") {
      s.path = std::string_view(field.value().get_string());
    } else if (key == "sessionId") {
      s.session_id = field.value().get_uint64();
    } else if (key == "offset") {
      s.offset = field.value().get_uint64();
    } else if (key == "overwrite") {
      s.overwrite = field.value().get_bool();
    } else if (key == "label") {
      s.label = std::string_view(field.value().get_string());
    }
  }
  return s.path.size() + s.label.size();
}

std::size_t copy_text(const std::string& text) {
  // Kept between calls, so once it has grown to the largest text a call costs the memcpy and no
  // allocation.
  static std::vector<char> target;
  target.resize(text.size());
  std::memcpy(target.data(), text.data(), text.size());
  benchmark::ClobberMemory();
  return target.size();
}

struct Row {
  const char* name;
  double seconds;
};

void print_rows(const char* title, double megabytes, const std::vector<Row>& rows) {
  std::printf("%s (%.1f MB of text)\n", title, megabytes);
  // The first row has to be our own reader, and the list must not be empty. Ours at 50 ms against
  // a peer at 200 ms prints 0.25, so a figure below 1 means ours is faster.
  const double ours = rows.front().seconds;
  for (const auto& row : rows) {
    std::printf("  %-34s %9.3f ms %9.0f MB/s   ours / this: %.2f\n", row.name, row.seconds * 1e3,
                megabytes / row.seconds, ours / row.seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = bench::smoke_mode(argc, argv);
  const int rounds = smoke ? 1 : 5;
  // best_seconds looks at the budget only after a run, so a case slower than the budget is still
  // measured once.
  const auto budget = std::chrono::milliseconds(smoke ? 150 : 20000);
  std::printf("byte-array scanner: %s\n", std::string(payload::plain_array_scanner()).c_str());

  {
    // 64 MiB of text, 18 M elements.
    const std::string body = byte_array_body(smoke ? 100'000 : 18'500'000);
    const Text padded(body);
    const std::vector<std::uint8_t> body_bytes(body.begin(), body.end());
    // Cuts out the array with both brackets. The opening one is at index 50; if the closing one
    // were at 60, the length would be 60 - 50 + 1 = 11.
    const std::string_view array = std::string_view(body).substr(body.find('['), body.rfind(']') - body.find('[') + 1);
    const auto run = [&](auto&& f) { return bench::best_seconds([&] { benchmark::DoNotOptimize(f()); }, rounds, budget); };
    const double mb = static_cast<double>(body.size()) / 1e6;
    // Timed ahead of the table because the GB/s line below needs the same figure.
    const double reader = run([&] { return ours_bytes_reader(array); });
    print_rows("byte array", mb,
               {{"ours: index + read the argument", run([&] { return ours_bytes_road(body_bytes); })},
                {"ours: the byte-array reader alone", reader},
                {"nlohmann parse + get", run([&] { return nlohmann_bytes(body); })},
                {"RapidJSON parse + copy", run([&] { return rapidjson_bytes(body); })},
                {"simdjson on-demand", run([&] { return simdjson_bytes(padded); })},
                {"memcpy of the text", run([&] { return copy_text(body); })}});
    std::printf("  byte-array reader: %.2f GB/s of text\n", static_cast<double>(array.size()) / reader / 1e9);
  }
  {
    const std::string text = records_text(smoke ? 64 * 1024 : 1 << 20);
    const Text padded(text);
    // This text is far smaller than the byte array, so many more rounds fit into the same budget.
    const int record_rounds = smoke ? 3 : 50;
    const auto run = [&](auto&& f) {
      return bench::best_seconds([&] { benchmark::DoNotOptimize(f()); }, record_rounds, budget);
    };
    print_rows("string-heavy records", static_cast<double>(text.size()) / 1e6,
               {{"ours: the text reader", run([&] { return ours_records(text); })},
                {"nlohmann parse + copy out", run([&] { return nlohmann_records(text); })},
                {"RapidJSON parse + copy out", run([&] { return rapidjson_records(text); })},
                {"simdjson on-demand + copy out", run([&] { return simdjson_records(padded); })},
                {"memcpy of the text", run([&] { return copy_text(text); })}});
  }
  {
    const int times = smoke ? 20'000 : 1'000'000;
    const Text padded(kSmallObject);
    // One timed run is a whole batch of calls, since a single parse of so short a text would be
    // too close to the cost of reading the clock.
    const auto many = [&](auto&& f) {
      return bench::best_seconds(
          [&] {
            for (int i = 0; i < times; ++i) benchmark::DoNotOptimize(f());
          },
          smoke ? 1 : 3, budget);
    };
    std::printf("%zu-byte command object, %d times\n", kSmallObject.size(), times);
    // The times are for a whole batch, so the megabytes must be too: 200 bytes read 1,000,000
    // times count as 200 MB.
    print_rows("  small object", static_cast<double>(kSmallObject.size()) * times / 1e6,
               {{"ours: index + read 5 arguments", many([&] { return ours_small(kSmallObject); })},
                {"nlohmann parse + get", many([&] { return nlohmann_small(kSmallObject); })},
                {"RapidJSON parse + copy out", many([&] { return rapidjson_small(kSmallObject); })},
                {"simdjson on-demand + copy out", many([&] { return simdjson_small(padded); })},
                {"memcpy of the text", many([&] { return copy_text(kSmallObject); })}});
  }
}
