/*
 * Keeps a process-wide list of live seams behind one mutex. Entries add themselves on construction
 * and leave on destruction, and find scans the list. A reset takes the same route and calls
 * replace, whose argument ResetSeam ignores.
 */
#include "base/seams.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace base {

namespace seam_detail {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<Entry*> entries;
};

// Made by the first seam's constructor, so it outlives every seam.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

Entry::Entry(std::string_view name, std::type_index type) : name_(name), type_(type) {
  auto& all = registry();
  std::lock_guard lock(all.mutex);
  all.entries.push_back(this);
}

Entry::~Entry() {
  auto& all = registry();
  std::lock_guard lock(all.mutex);
  std::erase(all.entries, this);
}

Entry& find(std::string_view name, std::type_index type) {
  auto& all = registry();
  std::lock_guard lock(all.mutex);
  for (Entry* entry : all.entries) {
    // If name and type both repeat, the seam registered first answers.
    if (entry->name() == name && entry->type() == type) return *entry;
  }
  // A string_view need not end in NUL, so its length goes in as the precision.
  std::fprintf(stderr, "no seam \"%.*s\" of that type is linked into this program\n", static_cast<int>(name.size()),
               name.data());
  std::abort();
}

}  // namespace seam_detail

void reset_seam(std::string_view name) { seam_detail::find(name, typeid(ResetSeam)).replace(nullptr); }

}  // namespace base
