/*
 * Shows items, folders or the trash in the desktop's file manager, either by a D-Bus call or by
 * launching the application registered for folders. show_trash joins the two ways: it finds a bus
 * address and asks for the trash by URI, and if that fails in any way it turns the trash folder's
 * path into a file URI for the default handler. Nothing is kept between calls, and each bus call
 * opens and closes a connection of its own.
 */
#include "os/file_manager.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "os/env.h"
#include "os/trash.h"

namespace os {
namespace {

constexpr char kBusName[] = "org.freedesktop.FileManager1";
constexpr char kObjectPath[] = "/org/freedesktop/FileManager1";
constexpr char kInterface[] = "org.freedesktop.FileManager1";
constexpr char kFolderType[] = "inode/directory";

// Deleters that let unique_ptr own GLib values; unique_ptr does not call them for null.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};

// Takes ownership of `error` and frees it on return, so a caller must finish inspecting it first.
// A null error, or one without a message, gives `fallback`.
std::string error_text(GError* error, std::string_view fallback) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  if (!error || !error->message) return std::string(fallback);
  return error->message;
}

// Runs in the started handler before its program.
void new_session(gpointer) { (void)::setsid(); }

// Errors of the bus itself, not of a file manager that took the call.
bool nobody_answered(const GError* error) {
  // A failure without details counts as unanswered. A local time-out does too, while other errors
  // raised on this side of the bus do not.
  if (!error) return true;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return true;
  if (!g_dbus_error_is_remote_error(error)) return false;
  gchar* name = g_dbus_error_get_remote_error(error);
  const std::string_view remote = name ? name : "";
  // Decided before g_free, because `remote` only views the characters of `name`.
  const bool unanswered = remote == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                          remote == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                          remote == "org.freedesktop.DBus.Error.NoReply" ||
                          remote == "org.freedesktop.DBus.Error.TimedOut" ||
                          remote == "org.freedesktop.DBus.Error.UnknownMethod" ||
                          remote == "org.freedesktop.DBus.Error.UnknownObject" ||
                          remote == "org.freedesktop.DBus.Error.UnknownInterface" ||
                          remote.starts_with("org.freedesktop.DBus.Error.Spawn.");
  g_free(name);
  return unanswered;
}

}  // namespace

std::optional<std::string> file_uri(std::string_view path) {
  // An embedded NUL would cut the path short at c_str(), so that "/a\0b" would name "/a".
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
  // Without an explicit address, the socket named "bus" in the runtime folder is assumed:
  // /run/user/1000 gives unix:path=/run/user/1000/bus. Whether it exists shows only on connecting.
  if (auto runtime = env.variable("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    // Escaped because characters such as a comma or semicolon separate parts of a D-Bus address.
    gchar* escaped = g_dbus_address_escape_value((*runtime + "/bus").c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
  }
  return std::nullopt;
}

FileManagerStatus file_manager_show(std::string_view bus_address, FileManagerCall call,
                                    std::span<const std::string> uris, std::chrono::milliseconds timeout) {
  const std::string address(bus_address);
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  // With no connection no file manager can have taken the call, hence unanswered is true.
  if (!connection) return std::unexpected(FileManagerError{true, error_text(error, "cannot connect to the session bus")});
  // The connection is ours alone: never let its end take the process down.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  std::vector<const gchar*> list;
  for (const auto& uri : uris) list.push_back(uri.c_str());
  // The ^as format reads strings up to a null pointer, so the list must end with one.
  list.push_back(nullptr);
  GVariant* arguments = g_variant_new("(^ass)", list.data(), "");
  const char* method = call == FileManagerCall::ShowItems ? "ShowItems" : "ShowFolders";
  // The call consumes the floating `arguments`, which therefore needs no unref here.
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      connection.get(), kBusName, kObjectPath, kInterface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(timeout.count()), nullptr, &error));
  const bool called = reply != nullptr;
  FileManagerError failure;
  if (!called) {
    // Classified before error_text, which frees the error.
    failure.unanswered = nobody_answered(error);
    failure.text = error_text(error, "the file manager call failed");
  }
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  if (!called) return std::unexpected(std::move(failure));
  return {};
}

base::Status open_folder_with_default_handler(std::string_view uri) {
  const std::string text(uri);
  // Only a folder: the handler of a file would be that file's own program.
  gchar* path = text.starts_with("file:///") ? g_filename_from_uri(text.c_str(), nullptr, nullptr) : nullptr;
  // stat follows links, so a link to a folder passes as a folder. A URI that gave no path stops at
  // the null test.
  struct stat info {};
  const bool folder = path && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
  g_free(path);
  if (!folder) return base::fail("not a folder");
  std::unique_ptr<GAppInfo, ObjectUnref> handler(g_app_info_get_default_for_type(kFolderType, FALSE));
  if (!handler) return base::fail("no application opens folders");
  // The list borrows the characters of `text`, which must outlive the launch; g_list_free releases
  // only the nodes.
  GList* uris = g_list_append(nullptr, const_cast<gchar*>(text.c_str()));
  GError* error = nullptr;
  gboolean launched = FALSE;
  if (G_IS_DESKTOP_APP_INFO(handler.get())) {
    // In a session of its own, so that ending the caller's process group
    // (a worker child's) does not end the file manager it started.
    launched = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler.get()), uris, nullptr,
                                                         G_SPAWN_SEARCH_PATH, new_session, nullptr, nullptr, nullptr,
                                                         &error);
  } else {
    launched = g_app_info_launch_uris(handler.get(), uris, nullptr, &error);
  }
  g_list_free(uris);
  if (!launched) return base::fail(error_text(error, "the folder handler cannot start"));
  return {};
}

base::Status show_trash(Env& env) {
  if (const auto bus = session_bus_address(env)) {
    const std::string trash[] = {"trash:///"};
    // A file manager that refuses trash: still has a folder to show.
    if (file_manager_show(*bus, FileManagerCall::ShowFolders, trash)) return {};
  }
  // Reached without a bus address or after any failed call, whether or not a file manager
  // answered. The causes are dropped: the caller gets one fixed message if this way fails too.
  auto files = home_trash_files(env);
  const auto uri = files ? file_uri(files->string()) : std::nullopt;
  if (!uri || !open_folder_with_default_handler(*uri)) return base::fail(std::string(kCannotOpenTrash));
  return {};
}

}  // namespace os
