#include "os/file_manager.h"

#include <gio/gio.h>

#include <memory>
#include <vector>

#include "os/env.h"

namespace os {
namespace {

constexpr char kBusName[] = "org.freedesktop.FileManager1";
constexpr char kObjectPath[] = "/org/freedesktop/FileManager1";
constexpr char kInterface[] = "org.freedesktop.FileManager1";

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};

std::string error_text(GError* error, std::string_view fallback) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  if (!error || !error->message) return std::string(fallback);
  return error->message;
}

}  // namespace

std::optional<std::string> file_uri(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(path);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(text.c_str(), nullptr, &error);
  if (!uri) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

std::optional<std::string> session_bus_address(const Env& env) {
  if (auto address = env.variable("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return address;
  if (auto runtime = env.variable("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    gchar* escaped = g_dbus_address_escape_value((*runtime + "/bus").c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
  }
  return std::nullopt;
}

base::Status file_manager_show(std::string_view bus_address, FileManagerCall call, std::span<const std::string> uris,
                               std::chrono::milliseconds timeout) {
  const std::string address(bus_address);
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!connection) return base::fail(error_text(error, "cannot connect to the session bus"));
  // The connection is ours alone: never let its end take the process down.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  std::vector<const gchar*> list;
  for (const auto& uri : uris) list.push_back(uri.c_str());
  list.push_back(nullptr);
  GVariant* arguments = g_variant_new("(^ass)", list.data(), "");
  const char* method = call == FileManagerCall::ShowItems ? "ShowItems" : "ShowFolders";
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      connection.get(), kBusName, kObjectPath, kInterface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(timeout.count()), nullptr, &error));
  const bool called = reply != nullptr;
  std::string failure = called ? std::string() : error_text(error, "the file manager call failed");
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  if (!called) return base::fail(std::move(failure));
  return {};
}

}  // namespace os
