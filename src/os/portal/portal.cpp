/*
 * Makes calls to the desktop portal and waits for answers that arrive later as signals. A request
 * subscribes to the Response on a predicted path, makes the call, then runs a private main context
 * until the answer or a timer ends the wait. The predicted path joins the connection's unique name
 * with the caller's token, so a token must not be reused while its request is open. Connections
 * and results are owned by move-only wrappers that release them on destruction.
 */
#include "os/portal/portal.h"

#include <gio/gio.h>

#include <atomic>
#include <unistd.h>

#include <utility>

#include "os/env.h"

namespace os::portal {
namespace {

// Takes over the error: the message is copied and the error freed, so the caller must not use it
// again. A null error gives the fallback.
std::string error_text(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

// Written by on_response and read by the loop in request, both on the same thread, so it needs no
// lock.
struct Waiting {
  bool answered = false;
  Response response;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  // The first well-typed answer counts. A later one is ignored, which also keeps the stored
  // results from being overwritten, and a value of another type does not end the wait.
  if (waiting->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 code = 2;
  GVariant* results = nullptr;
  // The @ format hands out a new reference, which the Response then owns and releases.
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  waiting->response.code = code;
  waiting->response.results = results;
  waiting->answered = true;
}

}  // namespace

base::Result<SessionBus> SessionBus::open(const Env& env) {
  auto address = env.variable("DBUS_SESSION_BUS_ADDRESS");
  if (!address || address->empty()) return base::fail("the session has no message bus");
  GError* error = nullptr;
  // The message bus flag makes GDBus register with the bus, which is what gives the connection the
  // unique name that sender_path_part reads.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) return base::fail(error_text(error, "the session bus does not answer"));
  // Losing the bus must not end the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return SessionBus(bus);
}

// The source is left null, so its destructor closes nothing.
SessionBus::SessionBus(SessionBus&& other) noexcept : bus_(std::exchange(other.bus_, nullptr)) {}

SessionBus& SessionBus::operator=(SessionBus&& other) noexcept {
  if (this != &other) {
    if (bus_) g_object_unref(bus_);
    bus_ = std::exchange(other.bus_, nullptr);
  }
  return *this;
}

SessionBus::~SessionBus() {
  if (!bus_) return;
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

// The result must match the portal's spelling character for character, or request would listen on
// a wrong path. It is empty when the connection has no unique name.
std::string SessionBus::sender_path_part() const {
  const gchar* unique = g_dbus_connection_get_unique_name(bus_);
  std::string part = unique ? unique : "";
  if (!part.empty() && part.front() == ':') part.erase(0, 1);
  for (char& c : part) {
    if (c == '.') c = '_';
  }
  return part;
}

std::string portal_owner(const SessionBus& bus) {
  // Asks the bus itself, not the portal. An error and the 5 second timeout both end as an empty
  // owner.
  GVariant* named = g_dbus_connection_call_sync(bus.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", std::string(kPortalName).c_str()),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!named) return {};
  const gchar* unique = nullptr;
  g_variant_get(named, "(&s)", &unique);
  std::string owner = unique ? unique : "";
  g_variant_unref(named);
  return owner;
}

std::optional<std::uint32_t> interface_version(const SessionBus& bus, std::string_view interface) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.connection(), std::string(kPortalName).c_str(), std::string(kPortalPath).c_str(),
      "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", std::string(interface).c_str(), "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // An error reply and a timeout give none as well, so a caller cannot tell them from a missing
  // interface.
  if (!reply) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  // Properties.Get wraps the value in a variant; unpacking it yields a reference of its own,
  // released separately from the reply. A version that is not a uint32 counts as none.
  g_variant_get(reply, "(v)", &value);
  std::optional<std::uint32_t> version;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

Response::Response(Response&& other) noexcept
    : code(other.code), results(std::exchange(other.results, nullptr)) {}

Response& Response::operator=(Response&& other) noexcept {
  // Without this check, assigning an object to itself would release the results it is about to
  // keep.
  if (this != &other) {
    if (results) g_variant_unref(results);
    code = other.code;
    results = std::exchange(other.results, nullptr);
  }
  return *this;
}

Response::~Response() {
  if (results) g_variant_unref(results);
}

std::string new_token() {
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the atomic counter separates calls, also across
  // threads. In process 812 the first two tokens end in 812_1 and 812_2.
  return "plovarix" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1) + 1);
}

base::Result<Response> request(const SessionBus& bus, std::string_view interface, std::string_view method,
                               const std::string& token, const std::function<GVariant*()>& make,
                               std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_new();
  // Subscriptions made from here on deliver to this context, which only the loop below runs. Each
  // way out must pop and release it.
  g_main_context_push_thread_default(context);
  Waiting waiting;
  const std::string expected =
      std::string(kPortalPath) + "/request/" + bus.sender_path_part() + "/" + token;
  // Only the portal's own connection may answer: a Response from any other
  // peer on the bus is not heard.
  GError* error = nullptr;
  const std::string owner = portal_owner(bus);
  if (owner.empty()) {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return base::fail(error_text(error, "no desktop portal runs on the session bus"));
  }
  auto subscribe = [&](const std::string& path) {
    return g_dbus_connection_signal_subscribe(bus.connection(), owner.c_str(), "org.freedesktop.portal.Request",
                                              "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                              on_response, &waiting, nullptr);
  };
  // An answer that comes while the call below is still blocking is queued on the context and
  // handled once the loop runs.
  guint subscription = subscribe(expected);
  guint other_subscription = 0;

  // This error stays in place when the timer ends the wait.
  base::Result<Response> outcome = base::fail("the desktop portal gave no answer");
  // The call consumes the floating tuple from make. Its 10 second limit is separate from the
  // timeout, which starts only after the call has returned.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.connection(), std::string(kPortalName).c_str(), std::string(kPortalPath).c_str(),
      std::string(interface).c_str(), std::string(method).c_str(), make(), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    outcome = base::fail(error_text(error, "the desktop portal refused the call"));
  } else {
    const gchar* handle = nullptr;
    // The handle points into the reply, so the second subscription is made before the reply is
    // released.
    g_variant_get(reply, "(&o)", &handle);
    // Portals before 0.9 chose their own path.
    if (handle && expected != handle) other_subscription = subscribe(handle);
    g_variant_unref(reply);
    bool timed_out = false;
    // The loop blocks in each iteration, so the timer is also what wakes it when no signal comes.
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        timer, +[](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer, context);
    while (!waiting.answered && !timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    // An answer wins even if the timer has fired as well.
    if (waiting.answered) outcome = std::move(waiting.response);
  }
  g_dbus_connection_signal_unsubscribe(bus.connection(), subscription);
  if (other_subscription) g_dbus_connection_signal_unsubscribe(bus.connection(), other_subscription);
  // Runs whatever is still queued, without blocking, while waiting still exists and before the
  // context is released.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return outcome;
}

}  // namespace os::portal
