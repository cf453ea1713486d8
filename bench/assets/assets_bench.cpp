// Asset lookup through the perfect-hash table against std::unordered_map over
// the same keys (hits and misses), and the decompression rate of the largest
// embedded asset and of a font-sized stream. Prints the lookup ratios at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/context/assets.h"
#include "tools/asset-table/builder.h"

namespace {

using app::context::AssetEntry;

// Key names shaped like a front-end build: hashed chunks, character maps, fonts.
std::vector<std::string> synthetic_keys() {
  std::vector<std::string> keys = {"/index.html", "/screenshot.html", "/file-search.html", "/logo.png",
                                   "/contributors.json"};
  // The fixed seed gives the same key set on each run, so figures from different runs can be
  // compared.
  std::mt19937_64 random(42);
  // Exactly 64 characters (26 + 26 + 10 + 2), matching the modulus below, so each index is in
  // range and equally likely.
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  auto code = [&] {
    std::string c;
    for (int i = 0; i < 8; ++i) c += alphabet[random() % 64];
    return c;
  };
  for (int i = 0; i < 381; ++i) {
    keys.push_back("/assets/chunk" + std::to_string(i) + "-" + code() + (i % 5 == 0 ? ".css" : ".js"));
  }
  // 5 named pages, 381 chunks and 168 maps make 554 keys; the loop after this adds 48 fonts,
  // Font-554 to Font-601, to reach 602.
  for (int i = 0; i < 168; ++i) keys.push_back("/assets/pdfjs/cmaps/Map-" + std::to_string(i) + "-UTF16-H.bcmap");
  while (keys.size() < 602) keys.push_back("/assets/fonts/Font-" + std::to_string(keys.size()) + ".ttf");
  return keys;
}

// Both lookup structures over one set of entries. The map keeps pointers into slots, so slots must
// not be resized once the constructor has run, and a copied Fixture would still point at the first
// one's entries.
struct Fixture {
  std::vector<std::string> keys;
  std::vector<AssetEntry> slots;
  asset_table::PerfectHashLayout layout;
  app::context::AssetTable table;
  std::unordered_map<std::string, const AssetEntry*> peer;
  std::vector<std::string> hits;    // every key, shuffled
  std::vector<std::string> misses;  // same lengths, one letter's case changed or a suffix added

  Fixture() {
    keys = synthetic_keys();
    layout = asset_table::build_perfect_hash(keys).value();
    slots.resize(keys.size());
    // slot_keys goes from slot to key index, so this puts each key in the slot the layout chose
    // for it. The table can find a key only in that arrangement.
    for (std::size_t s = 0; s < keys.size(); ++s) slots[s].key = keys[layout.slot_keys[s]];
    table = app::context::AssetTable{layout.hash_key, layout.displacements, slots};
    for (const auto& slot : slots) peer.emplace(std::string(slot.key), &slot);
    hits = keys;
    // Looking keys up in shuffled order keeps either structure from gaining by a walk in the order
    // it was filled.
    std::shuffle(hits.begin(), hits.end(), std::mt19937_64(7));
    for (const auto& key : hits) {
      std::string miss = key;
      // The last lowercase letter is raised, so "/index.html" becomes "/index.htmL". The length
      // and nearly all of the text stay the same, and a miss can't be told early by its size. No
      // generated key ends in a capital, so a changed key never matches another one.
      const auto at = miss.find_last_of("abcdefghijklmnopqrstuvwxyz");
      if (at != std::string::npos) {
        miss[at] = static_cast<char>(miss[at] - 'a' + 'A');
      } else {
        miss += "~";
      }
      misses.push_back(std::move(miss));
    }
  }
};

// Built on the first call and shared by the lookup benchmarks. They fetch it before their timed
// loop, so building it is not part of the measured time.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_PerfectHashHit(benchmark::State& state) {
  const auto& f = fixture();
  // One iteration looks up the whole key set, 602 lookups. The item count is scaled to match, so
  // items per second means lookups per second, which the reporter later inverts.
  for (auto _ : state) {
    for (const auto& key : f.hits) benchmark::DoNotOptimize(f.table.find(key));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.hits.size()));
}

void BM_UnorderedMapHit(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    // The key is already a std::string, so the map's side pays for no conversion.
    for (const auto& key : f.hits) benchmark::DoNotOptimize(f.peer.find(key));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.hits.size()));
}

void BM_PerfectHashMiss(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    for (const auto& key : f.misses) benchmark::DoNotOptimize(f.table.find(key));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.misses.size()));
}

void BM_UnorderedMapMiss(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    for (const auto& key : f.misses) benchmark::DoNotOptimize(f.peer.find(key));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.misses.size()));
}

// The rate counts decompressed bytes, not stored ones. A failed decompression sets the count to 0,
// which shows up as a zero rate and a zero output_bytes counter.
void decompress_loop(benchmark::State& state, std::string_view stream) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = app::context::decompress_asset(stream);
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

// The largest file of the embedded front end, as the program stores it.
void BM_DecompressLargestEmbeddedAsset(benchmark::State& state) {
  const auto front_end = app::context::generated::embedded_front_end();
  const AssetEntry* largest = nullptr;
  std::size_t largest_size = 0;
  for (const auto& slot : front_end.assets.slots) {
    // The stored data is compressed, so the output size is known only by decompressing each entry
    // once. This happens before the timed loop. On a tie the first entry is kept, and there must
    // be at least one entry for largest to be set.
    const auto size = app::context::decompress_asset(slot.data).value().size();
    if (largest == nullptr || size > largest_size) {
      largest = &slot;
      largest_size = size;
    }
  }
  state.SetLabel(std::string(largest->key));
  decompress_loop(state, largest->data);
}

// A 10 MiB stream of font-like data (repeating glyph records with noise).
void BM_DecompressTenMebibytes(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count, and compressing 10 MiB each time would be slow.
  static const std::string stream = [] {
    std::mt19937_64 random(3);
    std::string data;
    data.reserve(10u << 20);
    while (data.size() < (10u << 20)) {
      const auto r = random();
      // Each record is 12 bytes, 28 bits of them random. The loop stops at the first whole record
      // past the limit: 873814 records, 10485768 bytes, 8 over 10 MiB.
      const char record[] = {'g', 'l', 'y', 'f', static_cast<char>(r), static_cast<char>(r >> 8), 0, 0,
                             static_cast<char>((r >> 16) & 0x0F), 1, 0, static_cast<char>(r >> 24)};
      data.append(record, sizeof record);
    }
    return asset_table::brotli_compress(data, asset_table::kDefaultQuality).value();
  }();
  decompress_loop(state, stream);
}

// The function names double as the keys main passes to print_ratio, so a rename here must be made
// there too.
BENCHMARK(BM_PerfectHashHit);
BENCHMARK(BM_UnorderedMapHit);
BENCHMARK(BM_PerfectHashMiss);
BENCHMARK(BM_UnorderedMapMiss);
BENCHMARK(BM_DecompressLargestEmbeddedAsset)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecompressTenMebibytes)->Unit(benchmark::kMillisecond);

// Keeps each run's time per item so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end() && items->second.value > 0) {
        // 50 million items per second is stored as 2e-8, or 20 ns per lookup. A later run under
        // the same name replaces the earlier figure.
        seconds_per_item_[run.benchmark_name()] = 1.0 / items->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratio(const char* what, const std::string& ours, const std::string& peer) const {
    const auto a = seconds_per_item_.find(ours);
    const auto b = seconds_per_item_.find(peer);
    // A filter on the command line can leave either benchmark out; then no ratio is printed.
    if (a == seconds_per_item_.end() || b == seconds_per_item_.end()) return;
    std::printf("%s: perfect hash %.1f ns, unordered_map %.1f ns per lookup; ratio %.2f (below 1 is faster)\n", what,
                a->second * 1e9, b->second * 1e9, a->second / b->second);
  }

 private:
  std::map<std::string, double> seconds_per_item_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows, so whatever is left is a mistake and ends the
  // program before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // If a filter skipped the lookup benchmarks, this call is the one that builds the fixture.
  std::printf("\n%zu keys, %zu displacement pairs\n", fixture().keys.size(), fixture().layout.displacements.size());
  reporter.print_ratio("lookup hits", "BM_PerfectHashHit", "BM_UnorderedMapHit");
  reporter.print_ratio("lookup misses", "BM_PerfectHashMiss", "BM_UnorderedMapMiss");
  benchmark::Shutdown();
  return 0;
}
