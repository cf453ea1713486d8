/*
 * Stands in for the GNOME session manager on a given bus so that tests can watch how an
 * application registers, inhibits and reacts to the end of a session. Method calls on both
 * exported objects arrive in one GDBus callback, which unpacks the arguments, records them through
 * on_call and then sends a fixed reply. The recorded sender and inhibit flags are shared with the
 * test under a mutex, and a condition variable wakes the waiting methods. A test has to see the
 * client registered before query_end_session can succeed, because the signal is addressed to the
 * recorded sender.
 */
#include "session_manager.h"

#include <gio/gio.h>

namespace test_support {
namespace {

constexpr char kClientPath[] = "/org/gnome/SessionManager/Client1";

constexpr char kManagerXml[] =
    "<node>"
    "  <interface name='org.gnome.SessionManager'>"
    "    <method name='RegisterClient'>"
    "      <arg type='s' name='app_id' direction='in'/>"
    "      <arg type='s' name='client_startup_id' direction='in'/>"
    "      <arg type='o' name='client_id' direction='out'/>"
    "    </method>"
    "    <method name='UnregisterClient'><arg type='o' name='client_id' direction='in'/></method>"
    "    <method name='Inhibit'>"
    "      <arg type='s' name='app_id' direction='in'/>"
    "      <arg type='u' name='toplevel_xid' direction='in'/>"
    "      <arg type='s' name='reason' direction='in'/>"
    "      <arg type='u' name='flags' direction='in'/>"
    "      <arg type='u' name='inhibit_cookie' direction='out'/>"
    "    </method>"
    "    <method name='Uninhibit'><arg type='u' name='inhibit_cookie' direction='in'/></method>"
    "    <method name='IsInhibited'>"
    "      <arg type='u' name='flags' direction='in'/>"
    "      <arg type='b' name='is_inhibited' direction='out'/>"
    "    </method>"
    "  </interface>"
    "</node>";

constexpr char kClientXml[] =
    "<node>"
    "  <interface name='org.gnome.SessionManager.ClientPrivate'>"
    "    <method name='EndSessionResponse'>"
    "      <arg type='b' name='is_ok' direction='in'/>"
    "      <arg type='s' name='reason' direction='in'/>"
    "    </method>"
    "    <signal name='Stop'/>"
    "    <signal name='QueryEndSession'><arg type='u' name='flags'/></signal>"
    "    <signal name='EndSession'><arg type='u' name='flags'/></signal>"
    "    <signal name='CancelEndSession'/>"
    "  </interface>"
    "</node>";

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* manager = static_cast<SessionManager*>(data);
  const std::string name = method;
  unsigned flags = 0;
  std::string app_id;
  if (name == "RegisterClient") {
    const gchar* id = nullptr;
    const gchar* startup = nullptr;
    // The & formats borrow the strings from parameters instead of copying them, so the id is
    // copied into app_id and nothing here is freed.
    g_variant_get(parameters, "(&s&s)", &id, &startup);
    app_id = id ? id : "";
  }
  if (name == "Inhibit") {
    const gchar* ignored = nullptr;
    guint32 xid = 0;
    const gchar* reason = nullptr;
    g_variant_get(parameters, "(&su&su)", &ignored, &xid, &reason, &flags);
  }
  // Recording comes before the reply, so once the client sees its answer the test can already see
  // the call.
  manager->on_call(sender ? sender : "", name, app_id, flags);
  if (name == "RegisterClient") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
  } else if (name == "Inhibit") {
    // Each Inhibit gets the same cookie, and the argument of Uninhibit is not read, so cookies
    // cannot tell two inhibitors apart.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  } else if (name == "IsInhibited") {
    // The answer is fixed and does not depend on the flags recorded so far.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else {
    // A null value sends an empty reply, which fits the remaining declared methods because none
    // has an out argument.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// The property handlers can stay null because neither interface declares properties.
const GDBusInterfaceVTable kVTable = {on_method, nullptr, nullptr, {}};

}  // namespace

base::Result<std::unique_ptr<SessionManager>> SessionManager::start(const std::string& bus_address,
                                                                    std::string app_id) {
  std::unique_ptr<SessionManager> m(new SessionManager());
  // Set before the objects are exported, since on_call compares against it as soon as a
  // RegisterClient call arrives.
  m->app_id_ = std::move(app_id);
  auto name = BusName::start(bus_address, "org.gnome.SessionManager",
                             {{"/org/gnome/SessionManager", kManagerXml, &kVTable, m.get()},
                              {kClientPath, kClientXml, &kVTable, m.get()}});
  if (!name) return base::fail(name.error());
  // Moving the unique_ptr out later leaves the object at the same address, so the raw pointer
  // given to the callbacks stays valid.
  m->name_ = std::move(*name);
  m->bus_ = m->name_->bus();
  return m;
}

SessionManager::~SessionManager() = default;

void SessionManager::on_call(const std::string& sender, const std::string& method, const std::string& app_id,
                             unsigned flags) {
  std::lock_guard lock(mutex_);
  // Other clients of the session (the accessibility bus) register too.
  if (method == "RegisterClient" && app_id == app_id_) client_ = sender;
  // Entries are only appended here, and Uninhibit removes none: Inhibit, Uninhibit, Inhibit leaves
  // two entries.
  if (method == "Inhibit") inhibits_.push_back(flags);
  changed_.notify_all();
}

// Returns at once if the client has already registered, and false if the timeout passes first.
// UnregisterClient does not reset this state.
bool SessionManager::wait_registered(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return !client_.empty(); });
}

base::Status SessionManager::query_end_session() {
  std::string client;
  {
    // The name is copied so that the mutex is not held during the bus calls below, which would
    // block on_call.
    std::lock_guard lock(mutex_);
    client = client_;
  }
  if (client.empty()) return base::fail("no client registered");
  GError* error = nullptr;
  // Naming a destination makes this a unicast signal, so other connections that registered do not
  // receive it.
  if (!g_dbus_connection_emit_signal(bus_, client.c_str(), kClientPath, "org.gnome.SessionManager.ClientPrivate",
                                     "QueryEndSession", g_variant_new("(u)", 0u), &error))
    return base::fail(take_error(error));
  // Emitting only queues the message; the flush blocks until it is written out, though the client
  // may not have handled it yet.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  return base::ok();
}

std::vector<unsigned> SessionManager::wait_inhibits(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The result of the wait is dropped, so callers must check the size: asking for 2 when 1 arrived
  // returns 1 entry after the timeout, and if 3 are there all 3 come back.
  changed_.wait_for(lock, timeout, [&] { return inhibits_.size() >= count; });
  return inhibits_;
}

}  // namespace test_support
