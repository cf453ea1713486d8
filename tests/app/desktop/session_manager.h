#pragma once
// The desktop session's side of a logout on a private session bus: owns
// org.gnome.SessionManager, takes the program's client registration and its
// inhibitions, and asks the client whether the session may end, the way a
// session manager does at logout.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "bus_name.h"

namespace test_support {

class SessionManager {
 public:
  // Ready once the manager's name is owned on the bus; the client that
  // registers as `app_id` is the one asked.
  static base::Result<std::unique_ptr<SessionManager>> start(const std::string& bus_address, std::string app_id);
  ~SessionManager();

  // Waits for the program's RegisterClient call.
  bool wait_registered(std::chrono::milliseconds timeout);
  // Sends the registered client QueryEndSession.
  base::Status query_end_session();
  // The flags of every Inhibit call so far, once at least `count` came.
  std::vector<unsigned> wait_inhibits(std::size_t count, std::chrono::milliseconds timeout);

  // Called on the manager's thread.
  void on_call(const std::string& sender, const std::string& method, const std::string& app_id, unsigned flags);

 private:
  SessionManager() = default;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string app_id_;
  std::string client_;  // the registered client's unique bus name
  std::vector<unsigned> inhibits_;
  // Last: its thread, which calls on_call(), stops first.
  std::unique_ptr<BusName> name_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace test_support
