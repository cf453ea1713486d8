/*
 * Records tray registrations that arrive over D-Bus and drives the registered item's menu with
 * calls back to its owner. The bus thread runs on_call(), which passes sender and path to
 * registered(); a thread blocked in wait_registered() then wakes with the first item. Both threads
 * share items_ under mutex_. Given that item, menu() and click() ask menu_path() for the menu's
 * object path, then send it a blocking call.
 */
#include "tray_watcher.h"

#include <gio/gio.h>

#include "support/status_notifier_watcher.h"

namespace test_support {
namespace {

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    // The "&s" format lends a pointer into parameters, so the text is copied here.
    std::string path = item ? item : "";
    // An item may name itself by bus name instead of path.
    if (!path.starts_with("/")) path = "/StatusNotifierItem";
    // The sender is kept as the owner even if the item passed a bus name, so later calls reach the
    // connection that registered.
    static_cast<TrayWatcher*>(data)->registered(sender ? sender : "", path);
  }
  // Other methods get the same empty reply, so their callers are not left waiting for a time-out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {on_call, status_notifier_watcher_property, nullptr, {}};

constexpr int kCallTimeoutMs = 5000;

}  // namespace

base::Result<std::unique_ptr<TrayWatcher>> TrayWatcher::start(const std::string& bus_address) {
  std::unique_ptr<TrayWatcher> w(new TrayWatcher());
  // The callback data is the raw object pointer, which stays valid when the unique_ptr moves. A
  // call may arrive before name_ and bus_ are set, so registered() must use neither.
  auto name = BusName::start(bus_address, "org.kde.StatusNotifierWatcher",
                             {{"/StatusNotifierWatcher", kStatusNotifierWatcherXml, &kVTable, w.get()}});
  if (!name) return base::fail(name.error());
  w->name_ = std::move(*name);
  w->bus_ = w->name_->bus();
  return w;
}

TrayWatcher::~TrayWatcher() = default;

void TrayWatcher::registered(const std::string& owner, const std::string& path) {
  std::lock_guard lock(mutex_);
  items_.push_back({owner, path});
  changed_.notify_all();
}

std::optional<TrayWatcher::Item> TrayWatcher::wait_registered(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate also sees a registration made before the wait began.
  if (!changed_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
  return items_.front();
}

base::Result<std::string> TrayWatcher::menu_path(const Item& item) const {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item.owner.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  if (!reply) return base::fail("no Menu property: " + take_error(error));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // g_variant_get_string would take a plain string too, so the type is checked first. The text is
  // copied before value is released.
  std::string path = g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(value, nullptr)
                                                                             : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  if (path.empty()) return base::fail("the Menu property is not an object path");
  return path;
}

base::Result<std::vector<TrayMenuEntry>> TrayWatcher::menu(const Item& item) const {
  auto path = menu_path(item);
  if (!path) return base::fail(path.error());
  GError* error = nullptr;
  // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty list asks for all
  // properties.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item.owner.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return base::fail("GetLayout failed: " + take_error(error));
  std::vector<TrayMenuEntry> out;
  // The reply is (revision, layout) and the layout is (id, properties, children), hence indexes 1
  // and 2.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    TrayMenuEntry entry;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &entry.id);
    properties = g_variant_get_child_value(child, 1);
    GVariantDict dict;
    g_variant_dict_init(&dict, properties);
    const gchar* text = nullptr;
    if (g_variant_dict_lookup(&dict, "label", "&s", &text)) entry.label = text;
    if (g_variant_dict_lookup(&dict, "toggle-type", "&s", &text)) entry.toggle_type = text;
    // A lookup writes a whole gboolean, which is wider than bool, so it needs its own variable. An
    // absent property leaves the default, TRUE.
    gboolean enabled = TRUE;
    if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) entry.enabled = enabled;
    bool visible = true;
    gboolean shown = TRUE;
    if (g_variant_dict_lookup(&dict, "visible", "b", &shown)) visible = shown;
    g_variant_dict_clear(&dict);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
    // Leaving out hidden entries does not renumber the rest: their ids still fit click().
    if (visible) out.push_back(std::move(entry));
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return out;
}

base::Status TrayWatcher::click(const Item& item, int entry_id) const {
  auto path = menu_path(item);
  if (!path) return base::fail(path.error());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item.owner.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", entry_id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  if (!reply) return base::fail("Event failed: " + take_error(error));
  g_variant_unref(reply);
  return base::ok();
}

}  // namespace test_support
