#pragma once
// What the byte-array benchmarks share: a throwaway home with a real Env
// over it, and the body of a write_file_bytes call of random bytes.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "os/system_env.h"

namespace ipc_bench {

struct BenchHome {
  std::filesystem::path root;
  std::unique_ptr<os::SystemEnv> env;
};

// A fresh folder under /tmp laid out as a home; none when it cannot be made.
inline std::optional<BenchHome> make_bench_home(const std::string& purpose) {
  std::string pattern = "/tmp/plovarix-" + purpose + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  const std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / "Documents");
  auto env = std::make_unique<os::SystemEnv>(os::SystemEnv::Options{{{"HOME", root.string()},
                                                                     {"XDG_DATA_HOME", (root / "data").string()},
                                                                     {"XDG_STATE_HOME", (root / "state").string()},
                                                                     {"XDG_CONFIG_HOME", (root / "config").string()},
                                                                     {"XDG_CACHE_HOME", (root / "cache").string()},
                                                                     {"TMPDIR", (root / "tmp").string()}}});
  return BenchHome{root, std::move(env)};
}

// {"path":target,"bytes":[...]} with `elements` random bytes from `seed`.
inline std::string write_bytes_body(const std::filesystem::path& target, std::size_t elements, unsigned seed) {
  std::mt19937 rng(seed);
  std::ostringstream text;
  text << R"({"path":")" << target.string() << R"(","bytes":[)";
  for (std::size_t k = 0; k < elements; ++k) {
    if (k) text << ',';
    text << (rng() & 0xFF);
  }
  text << "]}";
  return text.str();
}

}  // namespace ipc_bench
