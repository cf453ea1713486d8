#pragma once
// Blocking GDBus calls on the system bus for the services of this folder,
// each bounded by kCallTimeout.
#include <gio/gio.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace os::power::bus {

inline constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct CallError {
  bool absent = false;  // nobody there to answer: no bus, no owner, no such object
  std::string text;
};

CallError call_error(GError* error);
std::optional<Connection> connect(const std::string& address);
std::expected<Variant, CallError> call(GDBusConnection* bus, const char* name, const char* path,
                                       const char* interface, const char* method, GVariant* args,
                                       const char* reply_type, GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE);
// A property's value (the variant unwrapped).
std::expected<Variant, CallError> property(GDBusConnection* bus, const char* name, const char* path,
                                           const char* interface, const char* key);

}  // namespace os::power::bus
