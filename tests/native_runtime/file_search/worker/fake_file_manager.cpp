// A file manager for the reveal tests: owns org.freedesktop.FileManager1 on
// the bus given as its argument, prints "ready" once it does, then one line
// per call it is given ("ShowItems <uri>..."), and runs until it is killed.
// With "refuse" after the bus it answers every call with an error.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Set once in main before the object is registered, then only read in on_call.
bool refusing = false;

// GDBus checks the arguments of a call against these signatures before on_call runs. The three
// methods share the signature (as, s), which is why on_call can unpack them with one format
// string.
constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowFolders'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "<method name='ShowItemProperties'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  // "as" allocates an iterator that must be freed below, while "&s" only borrows from parameters.
  // The startup id is read because the format has to cover the whole tuple.
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  std::string line = method;
  // Also borrowed, so it is not freed. Two URIs give "ShowItems a b"; an empty array prints the
  // method name alone.
  const gchar* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) line += std::string(" ") + uri;
  g_variant_iter_free(uris);
  std::printf("%s\n", line.c_str());
  // Standard output is fully buffered on a pipe, so without the flush a waiting test would time
  // out. Printing before the reply means the line is already there when the caller gets its
  // answer.
  std::fflush(stdout);
  if (refusing) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
    return;
  }
  // A null value is an empty reply, which fits methods without out arguments.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Also called when the name cannot be had at all, so the process then ends instead of waiting
// without a "ready".
void on_lost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "refuse")) return 2;
  refusing = argc == 3;
  GError* error = nullptr;
  // The message bus flag makes GDBus say hello to the bus and get a unique name, without which no
  // well-known name can be owned.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      argv[1],
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    std::fprintf(stderr, "fake-file-manager: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so a caller that waited for "ready" finds the object
  // in place.
  g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(connection, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired,
                               on_lost, loop, nullptr);
  g_main_loop_run(loop);
  return 0;
}
