// Pins itself to two of the cores it may use (one when it may use one),
// then does what sizes a pool by the cores: a bulk load of a large cache,
// a query over it split into chunks, the width of an image batch. Prints
// the cores it counts, the batch width and its threads by name, one
// "name count" line each, for query_cores_test.cpp.
#include <sched.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "base/cores.h"
#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/query/query_execution.h"
#include "native_runtime/image/batch_pool.h"

namespace fsearch = native_runtime::file_search;

int main() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 2;
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &pinned);
      ++taken;
    }
  if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) return 2;

  fsearch::EntryCache cache;
  cache.reserve(200'000);
  cache.begin_bulk_load();
  for (int i = 0; i < 200'000; ++i) {
    const std::string path = "/data/folder" + std::to_string(i / 50) + "/report " + std::to_string(i) + ".txt";
    fsearch::cache_upsert(cache, fsearch::make_index_entry(path, 10, 20, i + 1, true).value());
  }
  cache.end_bulk_load();
  const auto page = fsearch::execute_query(cache.entries(), {"report 1", "", {}}, 50, cache.extension_counts(), {});
  if (!page || page->total == 0) return 3;

  // Threads name themselves as they start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::map<std::string, int> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    ++threads[name];
  }
  std::cout << "pinned " << taken << "\n";
  std::cout << "cores " << base::usable_cores() << "\n";
  std::cout << "batch " << native_runtime::image::batch_pool_width(1000) << "\n";
  for (const auto& [name, count] : threads) std::cout << "thread:" << name << " " << count << "\n";
  return 0;
}
