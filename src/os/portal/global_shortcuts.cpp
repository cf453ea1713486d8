/*
 * Holds one portal session of global shortcuts and turns the portal's press and release signals
 * into calls of a single callback. Opening subscribes to the signals on a private main context,
 * which a thread of the client then runs. Binding happens on the caller's thread in two portal
 * requests, first for a session and then for its shortcuts. Both threads share the current
 * session's path under a mutex, and a signal that names another session is dropped.
 */
#include "os/portal/global_shortcuts.h"

#include <gio/gio.h>

#include <mutex>
#include <thread>

#include "os/portal/portal.h"

namespace os::portal {
namespace {

constexpr std::string_view kInterface = "org.freedesktop.portal.GlobalShortcuts";

}  // namespace

// Once open has returned, session is the only field that changes, so the mutex guards it alone.
// The pointers and subscription ids start as null and 0, and the destructor skips whatever was not
// set up.
struct GlobalShortcutsClient::Impl {
  std::unique_ptr<SessionBus> bus;
  Activation activation;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  guint activated = 0;
  guint deactivated = 0;
  std::mutex mutex;
  std::string session;  // the current session's object path

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // g_variant_get needs a value of exactly the type its format names, so anything else is
    // dropped first. The last two fields of the tuple are not read.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    {
      // The lock covers the comparison only, so a slow callback does not hold up bind at the
      // mutex. After close_session the stored path is empty, and late signals of the closed
      // session end here.
      std::lock_guard lock(self->mutex);
      if (!session || self->session != session) return;
    }
    self->activation(id ? id : "", std::string_view(member) == "Activated");
  }

  void close_session() {
    std::string path;
    {
      // Taking the path out first stops its signals from reaching the callback before the portal
      // is told, and makes a second call do nothing. The outcome of Close is ignored, and the wait
      // for it ends after 5 seconds.
      std::lock_guard lock(mutex);
      path.swap(session);
    }
    if (path.empty()) return;
    GVariant* reply = g_dbus_connection_call_sync(bus->connection(), std::string(kPortalName).c_str(), path.c_str(),
                                                  "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }

  ~Impl() {
    // The session is closed while the connection is still usable. The loop's thread is joined
    // before the subscriptions and the context go, so on_signal is no longer running when the
    // fields it reads are destroyed.
    if (bus) close_session();
    if (loop) {
      g_main_loop_quit(loop);
      if (thread.joinable()) thread.join();
      g_main_loop_unref(loop);
    }
    if (bus) {
      if (activated) g_dbus_connection_signal_unsubscribe(bus->connection(), activated);
      if (deactivated) g_dbus_connection_signal_unsubscribe(bus->connection(), deactivated);
    }
    if (context) g_main_context_unref(context);
  }
};

base::Result<std::unique_ptr<GlobalShortcutsClient>> GlobalShortcutsClient::open(const Env& env,
                                                                                  Activation activation) {
  auto bus = SessionBus::open(env);
  if (!bus) return base::fail(bus.error());
  if (!interface_version(*bus, kInterface)) return base::fail("no global shortcuts portal");
  std::unique_ptr<GlobalShortcutsClient> client(new GlobalShortcutsClient());
  client->impl_ = std::make_unique<Impl>();
  Impl& impl = *client->impl_;
  impl.bus = std::make_unique<SessionBus>(std::move(*bus));
  impl.activation = std::move(activation);
  impl.context = g_main_context_new();
  impl.loop = g_main_loop_new(impl.context, FALSE);
  // The signals are delivered to the client's own loop.
  const std::string owner = portal_owner(*impl.bus);
  // GDBus delivers a signal on the context that was the thread's default when it was subscribed.
  // The push must therefore come before the subscriptions, and the pop gives the calling thread
  // its own default back.
  g_main_context_push_thread_default(impl.context);
  for (const char* member : {"Activated", "Deactivated"}) {
    // The handler keeps a bare pointer to the Impl, which stays valid when the client's unique_ptr
    // is moved because the Impl lives on the heap.
    const guint id = g_dbus_connection_signal_subscribe(
        impl.bus->connection(), owner.c_str(), std::string(kInterface).c_str(), member, std::string(kPortalPath).c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, Impl::on_signal, &impl, nullptr);
    (std::string_view(member) == "Activated" ? impl.activated : impl.deactivated) = id;
  }
  g_main_context_pop_thread_default(impl.context);
  impl.thread = std::thread([loop = impl.loop, context = impl.context] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  return client;
}

GlobalShortcutsClient::~GlobalShortcutsClient() = default;

base::Status GlobalShortcutsClient::bind(const std::vector<ShortcutBinding>& bindings,
                                         std::chrono::milliseconds timeout) {
  Impl& impl = *impl_;
  // The earlier session goes first, so when a later step fails the old shortcuts are gone too.
  impl.close_session();
  if (bindings.empty()) return base::ok();
  // Each request gets its own token, since the token is part of the path its answer arrives on.
  // The session token is separate and names the session.
  const std::string token = new_token();
  const std::string session_token = new_token();
  auto created = request(
      *impl.bus, kInterface, "CreateSession", token,
      [&] {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
        return g_variant_new("(a{sv})", &options);
      },
      timeout);
  if (!created) return base::fail(created.error());
  if (created->code != 0) return base::fail("the desktop refused a shortcut session");
  const gchar* session = nullptr;
  // The looked-up string points into the results that created owns, so it is copied before further
  // use.
  if (!created->results || !g_variant_lookup(created->results, "session_handle", "&s", &session) || !session) {
    return base::fail("the desktop gave no shortcut session");
  }
  const std::string session_path = session;
  {
    // Stored before the shortcuts are bound, so that a press right after binding already matches.
    // If binding then fails, the path stays here and the next bind or the destructor closes the
    // session.
    std::lock_guard lock(impl.mutex);
    impl.session = session_path;
  }
  const std::string bind_token = new_token();
  // The timeout applies anew to this request, so a whole bind can wait for it twice.
  auto bound = request(
      *impl.bus, kInterface, "BindShortcuts", bind_token,
      [&] {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& binding : bindings) {
          GVariantBuilder details;
          g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(binding.description.c_str()));
          g_variant_builder_add(&details, "{sv}", "preferred_trigger", g_variant_new_string(binding.trigger.c_str()));
          g_variant_builder_add(&list, "(sa{sv})", binding.id.c_str(), &details);
        }
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(bind_token.c_str()));
        return g_variant_new("(oa(sa{sv})sa{sv})", session_path.c_str(), &list, "", &options);
      },
      timeout);
  if (!bound) return base::fail(bound.error());
  if (bound->code != 0) return base::fail("the desktop did not bind the shortcuts");
  return base::ok();
}

}  // namespace os::portal
