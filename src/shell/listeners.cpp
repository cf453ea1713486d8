/*
 * Keeps a flat list of registrations in arrival order under one mutex, and groups the matching
 * ones by webview when an event needs its receivers.
 */
#include "shell/listeners.h"

#include <algorithm>

namespace shell {

void ListenerRegistry::listen(std::string_view webview_label, std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    // A repeated registration is ignored, so an id is listed once per event and webview.
    if (e.webview == webview_label && e.event == event && e.id == id) return;
  }
  entries_.push_back({std::string(webview_label), std::string(event), id});
}

bool ListenerRegistry::unlisten(std::string_view webview_label, std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto before = entries_.size();
  std::erase_if(entries_, [&](const Entry& e) { return e.webview == webview_label && e.event == event && e.id == id; });
  return entries_.size() != before;
}

void ListenerRegistry::forget_webview(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.webview == webview_label; });
}

std::vector<ListenerTarget> ListenerRegistry::targets(
    std::string_view event, const std::function<bool(const std::string& webview_label)>& include) const {
  // Matches are copied so that `include` runs without the lock and may use the registry.
  // Registrations (a, 1), (b, 2), (a, 3) give a with 1 and 3, then b with 2.
  std::vector<Entry> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (e.event == event) matching.push_back(e);
    }
  }
  std::vector<ListenerTarget> out;
  for (const auto& e : matching) {
    auto it = std::find_if(out.begin(), out.end(), [&](const ListenerTarget& t) { return t.webview_label == e.webview; });
    if (it == out.end()) {
      if (include && !include(e.webview)) continue;
      out.push_back({e.webview, {}});
      // push_back may move the elements, so the iterator is taken afresh.
      it = out.end() - 1;
    }
    it->ids.push_back(e.id);
  }
  return out;
}

}  // namespace shell
