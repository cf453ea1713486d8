/*
 * Connects to the given bus, then starts a thread that registers the objects, requests the name
 * and runs a GLib main loop. The caller of start waits on a condition variable until the thread's
 * callbacks report the name as owned or lost. Destruction stops that loop and joins the thread
 * before it releases what the thread uses.
 */
#include "bus_name.h"

#include <gio/gio.h>

#include <condition_variable>

namespace test_support {
namespace {

struct Ownership {
  std::mutex mutex;
  std::condition_variable changed;
  bool owned = false;
  bool lost = false;
};

// Runs on the loop's thread, while start reads the flags on the caller's, hence the lock.
void settle(gpointer data, bool owned) {
  auto* state = static_cast<Ownership*>(data);
  std::lock_guard lock(state->mutex);
  (owned ? state->owned : state->lost) = true;
  state->changed.notify_all();
}

}  // namespace

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

base::Result<std::unique_ptr<BusName>> BusName::start(const std::string& bus_address, const std::string& name,
                                                      std::vector<Object> objects) {
  std::unique_ptr<BusName> b(new BusName());
  GError* error = nullptr;
  b->bus_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // Returning here destroys b with no loop and no thread; the destructor's checks allow for that.
  if (!b->bus_) return base::fail("no session bus: " + take_error(error));
  b->context_ = g_main_context_new();
  b->loop_ = g_main_loop_new(b->context_, FALSE);
  auto ownership = std::make_shared<Ownership>();
  BusName* self = b.get();
  // The closure holds a share of ownership, because the callbacks keep a raw pointer to it and can
  // still run after start has returned.
  b->thread_ = std::thread([self, name, objects = std::move(objects), ownership] {
    // Object calls and name callbacks go to the context that is the default
    // when they are set up.
    g_main_context_push_thread_default(self->context_);
    for (const auto& object : objects) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.introspection_xml, nullptr);
      g_dbus_connection_register_object(self->bus_, object.path.c_str(), node->interfaces[0], object.vtable,
                                        object.data, nullptr, nullptr);
      // Registration holds its own reference to the interface description, so the parsed node can
      // go.
      g_dbus_node_info_unref(node);
    }
    g_bus_own_name_on_connection(
        self->bus_, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { settle(data, true); },
        [](GDBusConnection*, const gchar*, gpointer data) { settle(data, false); }, ownership.get(), nullptr);
    g_main_loop_run(self->loop_);
    g_main_context_pop_thread_default(self->context_);
  });
  bool owned = false;
  {
    std::unique_lock lock(ownership->mutex);
    // The predicate also covers a callback that ran before this wait began. After ten seconds
    // without an answer, owned is still false and start fails.
    ownership->changed.wait_for(lock, std::chrono::seconds(10), [&] { return ownership->owned || ownership->lost; });
    owned = ownership->owned && !ownership->lost;
  }
  if (!owned) return base::fail("cannot own " + name);
  return b;
}

BusName::~BusName() {
  if (loop_) g_main_loop_quit(loop_);
  // The thread uses the connection, loop and context, so it must end before they are released.
  if (thread_.joinable()) thread_.join();
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
}

}  // namespace test_support
