#pragma once
// The three measurements of the benchmark driver. Each fills `out` with one
// JSON line and returns the exit code; failures are told on standard error.
#include <chrono>
#include <cstdint>
#include <string>

namespace bench_file_search {

struct IndexOptions {
  std::string root;
  std::string db;
};
int run_index(const IndexOptions& options, std::string& out);

struct FloorOptions {
  std::string rows;  // a database whose rows are written again, in id order
  std::string db;    // the database they are written into, made fresh
  bool sorted = false;  // in the order of the path index instead
};
// The row statement alone in 256-row transactions over the rows of an index
// build: the floor of that build.
int run_floor(const FloorOptions& options, std::string& out);

struct LoadOptions {
  std::string root;
  std::string db;
  int runs = 5;
};
int run_load(const LoadOptions& options, std::string& out);

struct ServeOptions {
  std::string root;
  std::string queries;
  std::string plocate_db;
  int runs = 200;
  std::string break_count;  // the class whose count the gate sees one too high
};
// Exit code 3 when the gate finds a count that differs from plocate's.
int run_serve(const ServeOptions& options, std::string& out);

struct ScaleOptions {
  std::string names;   // one path per line, relative to `prefix`
  std::string prefix;  // the folder the names are under
  std::string db;
  std::string queries;
  std::string plocate_db;
  std::size_t limit = 0;  // entries the cache may hold
  int runs = 20;
  bool reuse = false;  // a database already written is loaded as it is
};
// Exit code 3 when the gate finds a count that differs from plocate's.
int run_scale(const ScaleOptions& options, std::string& out);

// The resident set of this process in bytes.
std::uint64_t resident_bytes();

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench_file_search
