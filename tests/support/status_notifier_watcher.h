#pragma once

// The interface a panel's status-notifier watcher offers on the session bus,
// for the stand-in watchers of the display tests.

#include <gio/gio.h>

#include <string_view>

namespace test_support {

inline constexpr char kStatusNotifierWatcherXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' "
    "direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' "
    "direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

// A host is always there and no item is listed yet.
inline GVariant* status_notifier_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                  const gchar* name, GError**, gpointer) {
  const std::string_view property = name;
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

}  // namespace test_support
