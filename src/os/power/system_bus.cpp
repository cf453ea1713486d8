/*
 * Wraps blocking GDBus calls so that results and errors have clear owners: replies come back as
 * Variant, failures as CallError. property() is built on call(), and both turn a GError into text
 * plus an absent flag through call_error(). The connections are private ones, closed with their
 * last reference, and not the shared bus connection of the process.
 */
#include "os/power/system_bus.h"

#include "os/env.h"
#include "os/power/power.h"

namespace os::power {
namespace {

constexpr char kStandardSystemBus[] = "unix:path=/run/dbus/system_bus_socket";

}  // namespace

namespace bus {

// Takes ownership of error and frees it, so the caller must not touch it afterwards; null is
// accepted and gives a general text. Only errors sent by the bus or a peer can set absent: a local
// timeout leaves it false.
CallError call_error(GError* error) {
  CallError out;
  out.text = error && error->message ? error->message : "D-Bus call failed";
  if (error && g_dbus_error_is_remote_error(error)) {
    gchar* name = g_dbus_error_get_remote_error(error);
    const std::string_view remote = name ? name : "";
    out.absent = remote == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                 remote == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                 remote == "org.freedesktop.DBus.Error.UnknownObject" ||
                 remote == "org.freedesktop.DBus.Error.UnknownInterface" ||
                 remote == "org.freedesktop.DBus.Error.UnknownMethod" ||
                 remote == "org.freedesktop.DBus.Error.UnknownProperty" || remote.starts_with("org.freedesktop.DBus.Error.Spawn.");
    // remote is a view into name, so the comparisons have to come before this.
    g_free(name);
  }
  if (error) g_error_free(error);
  return out;
}

// MESSAGE_BUS_CONNECTION makes GDBus send the Hello a bus expects before other calls. The reason
// for a failure is dropped; callers learn only that there is no bus.
std::optional<Connection> connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) g_error_free(error);
  if (!c) return std::nullopt;
  return Connection(c);
}

// A floating args is consumed by the call, so callers pass g_variant_new() results directly. With
// a reply_type, a reply of another type becomes an error.
std::expected<Variant, CallError> call(GDBusConnection* bus, const char* name, const char* path,
                                       const char* interface, const char* method, GVariant* args,
                                       const char* reply_type, GDBusCallFlags flags) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, flags,
                                                static_cast<int>(kCallTimeout.count()), nullptr, &error);
  if (!reply) return std::unexpected(call_error(error));
  if (error) g_error_free(error);
  return Variant(reply);
}

std::expected<Variant, CallError> property(GDBusConnection* bus, const char* name, const char* path,
                                           const char* interface, const char* key) {
  auto reply = call(bus, name, path, kProperties, "Get", g_variant_new("(ss)", interface, key), "(v)");
  if (!reply) return std::unexpected(reply.error());
  GVariant* inner = nullptr;
  // "v" yields a new reference to the inner value, which therefore outlives reply.
  g_variant_get(reply->get(), "(v)", &inner);
  return Variant(inner);
}


}  // namespace bus

// A variable that is set but empty counts as unset.
std::string system_bus_address(const Env& env) {
  if (auto address = env.variable("DBUS_SYSTEM_BUS_ADDRESS"); address && !address->empty()) return *address;
  return kStandardSystemBus;
}

}  // namespace os::power
