#pragma once
// Which page handlers listen to which events: each webview registers handler
// ids per event name through "plugin:event|listen" and drops them through
// "plugin:event|unlisten" (or by going away).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct ListenerTarget {
  std::string webview_label;
  std::vector<std::uint64_t> ids;  // in registration order
};

class ListenerRegistry {
 public:
  void listen(std::string_view webview_label, std::string_view event, std::uint64_t id);
  // False when no such registration existed.
  bool unlisten(std::string_view webview_label, std::string_view event, std::uint64_t id);
  void forget_webview(std::string_view webview_label);

  // The webviews listening to `event` that `include` accepts, in the order
  // of their first registration.
  std::vector<ListenerTarget> targets(std::string_view event,
                                      const std::function<bool(const std::string& webview_label)>& include) const;

 private:
  struct Entry {
    std::string webview;
    std::string event;
    std::uint64_t id;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace shell
