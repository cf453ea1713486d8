#pragma once
// The desktop portal's calls that answer later: a method returns a request
// object, and the answer comes as that object's Response signal (0 granted,
// 1 cancelled by the user, 2 ended otherwise). The signal is watched on the
// request path the portal will use before the call is made, so an early
// answer is never missed. Blocking; any thread (the wait runs on a main
// context of the calling thread's own).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;

namespace os {
class Env;
}

namespace os::portal {

inline constexpr std::string_view kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kPortalPath = "/org/freedesktop/portal/desktop";

// A private connection to the session bus the Env's DBUS_SESSION_BUS_ADDRESS
// names; closed with the object.
class SessionBus {
 public:
  static base::Result<SessionBus> open(const Env& env);
  SessionBus(SessionBus&& other) noexcept;
  SessionBus& operator=(SessionBus&& other) noexcept;
  ~SessionBus();
  GDBusConnection* connection() const { return bus_; }
  // The unique name's form inside request paths (":1.42" -> "1_42").
  std::string sender_path_part() const;

 private:
  explicit SessionBus(GDBusConnection* bus) : bus_(bus) {}
  GDBusConnection* bus_ = nullptr;
};

// The unique bus name of the portal's connection; empty when none runs.
// Signals are heard from it only, never from another peer of the bus.
std::string portal_owner(const SessionBus& bus);

// The interface's "version" property; none when the portal lacks the interface.
std::optional<std::uint32_t> interface_version(const SessionBus& bus, std::string_view interface);

struct Response {
  std::uint32_t code = 2;
  GVariant* results = nullptr;  // a{sv}, owned
  Response() = default;
  Response(Response&& other) noexcept;
  Response& operator=(Response&& other) noexcept;
  ~Response();
};

// A fresh token for handle_token and session_handle_token options.
std::string new_token();

// Calls `method` of `interface` on the portal with the parameters `make`
// builds around `token` (a floating GVariant tuple), and waits up to
// `timeout` for the Response. Errors: the bus's refusal, or "no answer".
base::Result<Response> request(const SessionBus& bus, std::string_view interface, std::string_view method,
                               const std::string& token, const std::function<GVariant*()>& make,
                               std::chrono::milliseconds timeout);

}  // namespace os::portal
