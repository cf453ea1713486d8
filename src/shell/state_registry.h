#pragma once
// The application's managed state objects: one instance per type, registered
// once at start-up and shared by reference afterwards. Lookups work with a
// type that is only declared, so command code can name a state without seeing
// its definition.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace shell {

template <class T>
const void* state_type_key() {
  static const char key = 0;
  return &key;
}

class StateRegistry {
 public:
  // Registering a type twice is a programming error: the process stops.
  template <class T>
  void manage(std::shared_ptr<T> state, std::string_view type_name) {
    manage_erased(state_type_key<std::remove_cv_t<T>>(), std::shared_ptr<void>(std::move(state)),
                  std::string(type_name));
  }

  // Nothing when the type was never registered.
  template <class T>
  T* get() const {
    return static_cast<T*>(find(state_type_key<std::remove_cv_t<T>>()));
  }

  // The registered type names, in registration order.
  std::vector<std::string> names() const;

 private:
  struct Entry {
    const void* key;
    std::shared_ptr<void> state;
    std::string name;
  };
  void manage_erased(const void* key, std::shared_ptr<void> state, std::string name);
  void* find(const void* key) const;

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace shell
