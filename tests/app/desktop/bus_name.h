#pragma once
// The desktop's side of a protocol on a private session bus, for the display
// tests: a connection of its own whose calls run on a thread of its own, with
// objects registered and one well-known name owned.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusInterfaceVTable GDBusInterfaceVTable;
typedef struct _GError GError;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace test_support {

// The error's message (freeing it), or a stand-in text.
std::string take_error(GError* error);

class BusName {
 public:
  struct Object {
    std::string path;
    const char* introspection_xml;  // one interface
    const GDBusInterfaceVTable* vtable;
    void* data;  // handed to the vtable's calls
  };
  // Ready once `name` is owned; the objects are registered before that.
  static base::Result<std::unique_ptr<BusName>> start(const std::string& bus_address, const std::string& name,
                                                      std::vector<Object> objects);
  // Stops the thread, then closes the connection.
  ~BusName();

  GDBusConnection* bus() const { return bus_; }

 private:
  BusName() = default;

  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace test_support
