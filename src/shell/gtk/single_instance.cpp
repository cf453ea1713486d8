// One instance per user. GtkApplication owns the application's name on the
// session bus; a second launch finds the name taken and hands its arguments
// and working folder to the owner through a method of ours. Both sides ask
// the bus daemon (which knows every peer's uid from its socket credentials)
// who the other side is: the owner serves only callers of its own user, and a
// second launch talks only to an owner of its own user.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/log.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk::single_instance";
constexpr char kInterface[] = "com.plovarix.desktop.SingleInstance";
constexpr char kObjectSuffix[] = "/instance";
constexpr int kHandoverTimeoutMs = 10000;

constexpr char kIntrospection[] =
    "<node>"
    "  <interface name='com.plovarix.desktop.SingleInstance'>"
    "    <method name='Handover'>"
    "      <arg type='as' name='arguments' direction='in'/>"
    "      <arg type='s' name='working_dir' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// The uid the bus daemon reports for a bus name; none when it cannot tell.
std::optional<guint32> peer_uid_sync(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kHandoverTimeoutMs, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  guint32 uid = 0;
  g_variant_get(reply, "(u)", &uid);
  g_variant_unref(reply);
  return uid;
}

std::string object_path(GtkApp& app) {
  const char* base = g_application_get_dbus_object_path(G_APPLICATION(app.impl().application));
  return std::string(base ? base : "/com/plovarix/desktop") + kObjectSuffix;
}

struct Handover {
  std::weak_ptr<GtkApp> app;
  GDBusMethodInvocation* invocation;
  std::vector<std::string> arguments;
  std::string working_dir;
};

void on_peer_checked(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Handover> handover(static_cast<Handover*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  std::optional<guint32> uid;
  if (reply) {
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    uid = value;
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  if (!uid || *uid != static_cast<guint32>(getuid())) {
    base::log::warn(kLogTarget, "refused a second-instance hand-over from a process of another user");
    g_dbus_method_invocation_return_dbus_error(handover->invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "the caller belongs to another user");
    return;
  }
  g_dbus_method_invocation_return_value(handover->invocation, nullptr);
  auto app = handover->app.lock();
  if (!app || !app->impl().spec.single_instance || !*app->impl().spec.single_instance) return;
  (*app->impl().spec.single_instance)(*app, std::move(handover->arguments), std::move(handover->working_dir));
}

void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  if (std::string_view(method) != "Handover") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  auto* handover = new Handover{static_cast<GtkApp*>(data)->weak_from_this(), invocation, {}, {}};
  GVariantIter* iter = nullptr;
  const gchar* working_dir = nullptr;
  g_variant_get(parameters, "(as&s)", &iter, &working_dir);
  const gchar* argument = nullptr;
  while (g_variant_iter_next(iter, "&s", &argument)) handover->arguments.emplace_back(argument);
  g_variant_iter_free(iter);
  handover->working_dir = working_dir ? working_dir : "";
  // Asked without blocking: the answer comes back to this (main) thread.
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kHandoverTimeoutMs, nullptr, on_peer_checked, handover);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

// A launch that handed over ends without its own loop; only running the
// application takes its registration off the session bus again. Ending at
// the local options keeps the running instance from a second activation.
void leave_session_bus(GApplication* application) {
  g_signal_connect(application, "handle-local-options",
                   G_CALLBACK(+[](GApplication*, GVariantDict*, gpointer) -> gint { return 0; }), nullptr);
  (void)g_application_run(application, 0, nullptr);
}

int hand_over(GtkApp& app, GDBusConnection* bus) {
  const std::string& name = app.info().identifier;
  GError* error = nullptr;
  GVariant* owner_reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kHandoverTimeoutMs, nullptr,
      &error);
  if (!owner_reply) {
    std::fprintf(stderr, "plovarix-desktop: cannot find the running instance: %s\n",
                 error ? error->message : "no answer");
    if (error) g_error_free(error);
    return 1;
  }
  const gchar* owner = nullptr;
  g_variant_get(owner_reply, "(&s)", &owner);
  const auto uid = peer_uid_sync(bus, owner);
  if (!uid || *uid != static_cast<guint32>(getuid())) {
    g_variant_unref(owner_reply);
    std::fputs("plovarix-desktop: the running instance belongs to another user; not handing over\n", stderr);
    return 1;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("as"));
  for (const auto& a : app.impl().arguments) g_variant_builder_add(&arguments, "s", a.c_str());
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, owner, object_path(app).c_str(), kInterface, "Handover",
      g_variant_new("(ass)", &arguments, ec ? "" : cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kHandoverTimeoutMs,
      nullptr, &error);
  g_variant_unref(owner_reply);
  if (!reply) {
    std::fprintf(stderr, "plovarix-desktop: the running instance did not take the hand-over: %s\n",
                 error ? error->message : "no answer");
    if (error) g_error_free(error);
    return 1;
  }
  g_variant_unref(reply);
  return 0;
}

}  // namespace

std::optional<int> claim_single_instance(GtkApp& app) {
  auto& impl = app.impl();
  GApplication* application = G_APPLICATION(impl.application);
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    base::log::warn(kLogTarget, std::string("cannot register the application on the session bus: ") +
                                    (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return std::nullopt;  // runs on its own
  }
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  if (g_application_get_is_remote(application)) {
    const int code = bus ? hand_over(app, bus) : 1;
    leave_session_bus(application);
    return code;
  }
  if (!bus) return std::nullopt;  // no session bus: nothing to hand over to us
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  impl.handover_registration = g_dbus_connection_register_object(bus, object_path(app).c_str(), node->interfaces[0],
                                                                 &kVTable, &app, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (impl.handover_registration != 0) impl.handover_bus = G_DBUS_CONNECTION(g_object_ref(bus));
  if (impl.handover_registration == 0) {
    base::log::warn(kLogTarget, std::string("cannot offer the second-instance hand-over: ") +
                                    (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
  }
  return std::nullopt;
}

}  // namespace shell::gtk
