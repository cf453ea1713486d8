/*
 * Runs a daemon that keeps service records on disk and starts, controls and watches their
 * processes for local callers. The accept loop in run gives an admitted connection its own thread,
 * which reads one request, lets answer check it against the peer's uid and the service's access
 * list, and sends one reply. A start adds a supervisor thread that spawns the process and feeds
 * its reports into the shared entry until the process ends. Those threads meet in entries_ and the
 * counters, guarded by lock_, with changed_ waking the ones that wait. Shutdown stops accepting
 * first, then waits until both connection and supervisor threads are gone.
 */
#include "os/services/service_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "os/fd.h"
#include "os/process.h"
#include "os/services/service_access.h"
#include "os/services/service_request.h"
#include "os/services/service_wire.h"
#include "os/unix_socket.h"

namespace os::services {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kPollStep{200};
constexpr std::chrono::milliseconds kControlWait{30000};
// A connection that sends nothing for this long is dropped: a caller sends
// its request right after connecting, so only an idle one is ever cut.
constexpr std::chrono::milliseconds kRequestDeadline{500};
// Connections are served at the same time, each on a thread of its own: at
// most this many per user id, by the peer credentials...
constexpr int kConnectionsPerUser = 4;
// ...and this many for all other users together. Root and the users an
// installed service's access list names are held to their own cap only, so
// no other local user can crowd them out of installing, starting or removing
// their service.
constexpr int kSharedConnections = 16;

// What is kept on disk as NAME.json. A changed copy is saved first and replaces the one in memory
// only when that worked.
struct Record {
  std::string name;
  ServiceConfig config;
  std::string dacl;
};

// A record plus the state of its current or last process. Only the record survives a restart of
// the host.
struct Entry {
  Record record;
  ServiceStatus status;
  // The record file is gone but a process may still run. Until the supervisor erases the entry,
  // create, open, start and change_config on this name answer "marked for delete".
  bool deleted = false;
  // Set when the process has registered under this very name. Until then its status reports are
  // dropped and no control is sent to it.
  bool registered = false;
  // Tells an orderly end from a crash when the process exits.
  bool reported_stopped = false;
  int dispatcher = -1;  // the host end while a process runs
  // Numbers the controls handed over. Together with controls_done it lets several callers wait at
  // once: the sender of control 3 waits until three are done.
  std::uint64_t controls_sent = 0;
  std::uint64_t controls_done = 0;
};

Json error_answer(std::uint32_t code) { return Json{{"error", code}}; }
Json ok_answer() { return Json{{"error", 0}}; }

// The quoted program path, then blank-separated arguments: what a command
// line text means without any shell.
std::optional<std::vector<std::string>> split_command_line(std::string_view text) {
  // The line "/opt/my app/svc" -v  1, with the path quoted, gives three words: /opt/my app/svc, -v
  // and 1.
  std::vector<std::string> words;
  std::size_t at = 0;
  if (text.starts_with('"')) {
    const auto close = text.find('"', 1);
    // A quote that is never closed and an empty pair of quotes are both refused.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    words.emplace_back(text.substr(1, close - 1));
    at = close + 1;
    // The closing quote must end the word, so text glued to it is refused rather than joined on.
    if (at < text.size() && text[at] != ' ') return std::nullopt;
  }
  // Quotes have no meaning from here on, so an argument cannot contain a blank. Runs of blanks
  // produce no empty words.
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    const auto end = text.find(' ', at);
    words.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? text.size() : end;
  }
  // The program must be an absolute path, so neither a search path nor the working directory has a
  // say in what runs.
  if (words.empty() || words.front().empty() || words.front().front() != '/') return std::nullopt;
  return words;
}

// A folder of ours: created with `mode` when missing, never a link, owned
// by this process's user, and given exactly `mode`.
base::Status own_folder(const fs::path& folder, mode_t mode) {
  // An existing folder is fine at this point; whether it is acceptable is decided on the opened
  // descriptor below.
  if (::mkdir(folder.c_str(), mode) < 0 && errno != EEXIST) {
    return base::fail("cannot create " + folder.string() + ": " + base::last_os_error_text());
  }
  // The owner check and the mode change both go through this descriptor, so they concern the same
  // folder even if the path is swapped in between.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::fail("cannot open " + folder.string() + ": " + base::last_os_error_text());
  struct stat info {};
  if (::fstat(fd.get(), &info) < 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return base::fail(folder.string() + " is not a folder of this user");
  }
  // Needed for new folders too, because mkdir's mode is cut by the umask, and an existing folder
  // keeps whatever mode it had.
  if (::fchmod(fd.get(), mode) < 0) return base::fail("cannot protect " + folder.string());
  return base::ok();
}

// Threads started here are detached and use this object, so it must live until run returns, which
// happens only after both thread counts have dropped to zero. The stop flag is held by reference
// and must outlive the host as well.
class Host {
 public:
  Host(HostFolders folders, const std::atomic<bool>& stop) : folders_(std::move(folders)), stop_(stop) {}

  base::Status run() {
    if (auto s = own_folder(folders_.registry_folder, 0700); !s) return s;
    if (auto s = own_folder(folders_.socket.parent_path(), 0755); !s) return s;
    // Loaded before the socket exists, so the first caller already finds the stored services. No
    // other thread runs yet, which is why this works without the lock.
    load_records();
    auto listener = listen();
    if (!listener) return base::fail(listener.error());
    while (!stop_.load()) {
      pollfd watch{listener->get(), POLLIN, 0};
      const int ready = ::poll(&watch, 1, static_cast<int>(kPollStep.count()));
      // Covers the timeout and a poll interrupted by a signal alike; both lead back to the test of
      // stop_, which is therefore looked at about every 200 ms on an idle socket.
      if (ready <= 0) continue;
      UniqueFd connection(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      ucred peer{};
      socklen_t length = sizeof peer;
      // The uid comes from the kernel, not from the packet, and all later access decisions rest on
      // it.
      if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) < 0) continue;
      std::lock_guard guard(lock_);
      // Any local user may connect: beyond the caps a connection is closed at
      // once, so idle ones cannot pile up threads in this process.
      const bool reserved = peer.uid == 0 || names_a_service_user(peer.uid);
      if (!admit(peer.uid, reserved)) continue;
      try {
        // The value of reserved is captured at admission and handed back to release, since the
        // access lists may change while the connection is served; testing again could leave
        // shared_ off by one. The descriptor is closed before the slot is given back, so the caps
        // also bound the open connections.
        std::thread([this, fd = std::move(connection), uid = peer.uid, reserved]() mutable {
          serve_connection(fd.get(), uid);
          fd.reset();
          std::lock_guard inner(lock_);
          release(uid, reserved);
          changed_.notify_all();
        }).detach();
      } catch (const std::system_error&) {
        // No thread was made, so nobody else would give the slot back. The connection closes with
        // the discarded closure.
        release(peer.uid, reserved);
      }
    }
    ::unlink(folders_.socket.c_str());
    std::unique_lock guard(lock_);
    // Supervisors see stop_ themselves, kill their child and finish. Their last update also
    // releases callers still waiting for a control, so the connection count can reach zero.
    changed_.wait(guard, [&] { return connections_ == 0 && supervisors_ == 0; });
    return base::ok();
  }

 private:
  // Under lock_.
  bool admit(std::uint32_t uid, bool reserved) {
    // The lookup creates a zero count for a new uid. It is erased again on refusal, so refused
    // users leave nothing behind in the map. As an example, four ordinary users with 4 connections
    // each fill the 16 shared places; a fifth ordinary user is refused, while root still gets its
    // own 4.
    int& own = per_user_[uid];
    if (own >= kConnectionsPerUser || (!reserved && shared_ >= kSharedConnections)) {
      if (own == 0) per_user_.erase(uid);
      return false;
    }
    ++own;
    if (!reserved) ++shared_;
    ++connections_;
    return true;
  }
  // Must be called once per successful admit, under lock_ and with the same reserved value. A uid
  // whose count falls to zero leaves the map.
  void release(std::uint32_t uid, bool reserved) {
    if (const auto found = per_user_.find(uid); found != per_user_.end() && --found->second == 0) per_user_.erase(found);
    if (!reserved) --shared_;
    --connections_;
  }
  // Whether some record's access list names the user itself (not a group
  // every user belongs to): the owner of an installed service. Under lock_.
  bool names_a_service_user(std::uint32_t uid) const {
    for (const auto& [name, entry] : entries_) {
      // A service marked for deletion no longer gives its user a reserve.
      if (!entry.deleted && service_dacl_names_user(entry.record.dacl, uid)) return true;
    }
    return false;
  }

  fs::path record_path(std::string_view name) const { return folders_.registry_folder / (std::string(name) + ".json"); }

  void load_records() {
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folders_.registry_folder, error)) {
      // A leftover NAME.json.tmp from an interrupted save has the extension .tmp and is passed
      // over here.
      if (!item.is_regular_file(error) || item.is_symlink(error) || item.path().extension() != ".json") continue;
      UniqueFd fd(::open(item.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) continue;
      auto text = read_all(fd.get());
      if (!text) continue;
      // With exceptions turned off, a text that does not parse yields a discarded value, which the
      // object test below rejects.
      const auto value = Json::parse(*text, nullptr, false);
      if (!value.is_object()) continue;
      auto config = config_from_json(value.value("config", Json()));
      const auto name = value.value("name", std::string());
      const auto dacl = value.value("dacl", std::string());
      // The name inside must match the file name: a.json holding the name b is skipped, because
      // later saves and deletions build the path from the name.
      if (!config || !is_valid_service_name(name) || item.path().stem() != name || !parse_service_dacl(dacl)) continue;
      entries_[name].record = Record{name, std::move(*config), dacl};
    }
  }

  // Replaces the record file through a temporary sibling.
  bool save_record(const Record& record) {
    const Json value{{"name", record.name}, {"config", config_to_json(record.config)}, {"dacl", record.dacl}};
    const fs::path target = record_path(record.name);
    // The name is fixed per service. Savers hold lock_, so two of them never write the same
    // temporary file.
    fs::path temporary = target;
    temporary += ".tmp";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    // The data must reach the disk before the rename. Otherwise a crash could leave the record's
    // name pointing at an incomplete file.
    const bool written = write_all(fd.get(), value.dump()).has_value() && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written || ::rename(temporary.c_str(), target.c_str()) < 0) {
      ::unlink(temporary.c_str());
      return false;
    }
    return true;
  }

  base::Result<UniqueFd> listen() {
    struct stat info {};
    // bind fails on an existing path, so a socket left by an earlier run is removed. Anything else
    // at that path, a link included, stays untouched and the host does not start.
    if (::lstat(folders_.socket.c_str(), &info) == 0) {
      if (!S_ISSOCK(info.st_mode)) return base::fail(folders_.socket.string() + " is not a socket");
      ::unlink(folders_.socket.c_str());
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return base::fail(base::last_os_error_text());
    const std::string text = folders_.socket.string();
    auto address = unix_socket_address(folders_.socket);
    if (!address) {
      if (address.error().code == ENAMETOOLONG) {
        return base::fail("socket path " + text + ": its file name does not fit the " +
                          std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes of a socket address");
      }
      return base::fail("bad socket path " + text + ": " + address.error().text());
    }
    if (::bind(fd.get(), address->sockaddr_pointer(), address->length) < 0) {
      return base::fail("cannot bind " + text + ": " + base::last_os_error_text());
    }
    // Every local user may ask; the access lists decide what they get.
    if (::chmod(text.c_str(), 0666) < 0 || ::listen(fd.get(), 64) < 0) return base::fail(base::last_os_error_text());
    return fd;
  }

  // One request, one answer. Whatever goes wrong inside is this
  // connection's alone: the caller gets "invalid parameter" when an answer
  // can still be sent, and the host serves on.
  void serve_connection(int fd, std::uint32_t uid) {
    try {
      const auto packet = receive_packet_bytes(fd, kRequestDeadline);
      if (!packet) return;
      auto request = read_host_request(*packet);
      base::ignore_result(send_packet(fd, request ? answer(*request, uid) : error_answer(request.error().code)),
                          "a caller that left takes no answer; the host serves on");
    } catch (...) {
      // An exception leaving a thread's function would end the whole process. Building or sending
      // this answer may throw as well, hence the second try.
      try {
        base::ignore_result(send_packet(fd, error_answer(kInvalidParameter)),
                            "a caller that left takes no answer; the host serves on");
      } catch (...) {
      }
    }
  }

  // Decides and carries out one request. The lock is held from the lookup to the answer, except
  // while start waits for its supervisor and while a control waits to be handled; both let go of
  // it so that the supervisor can update the entry.
  Json answer(const HostRequest& request, std::uint32_t uid) {
    const std::string& op = request.op;
    const std::uint32_t access = request.access;
    if (op == "open_manager") {
      constexpr std::uint32_t kEveryone = kManagerConnect | 0x0004 | 0x0010;  // connect, enumerate, lock status
      // One bit outside the mask refuses the whole request; the access is not trimmed to what is
      // allowed. Nothing is kept for an opened manager.
      if (uid != 0 && (access & ~kEveryone) != 0) return error_answer(kAccessDenied);
      return ok_answer();
    }
    const std::string& name = request.name;
    if (!is_valid_service_name(name)) return error_answer(kInvalidName);
    std::unique_lock guard(lock_);
    // Comes before the lookup because this is the one operation that needs the name to be absent.
    if (op == "create") return create(request, name, uid);
    const auto found = entries_.find(name);
    if (found == entries_.end()) return error_answer(kServiceDoesNotExist);
    Entry& entry = found->second;
    if (op == "open") {
      if (entry.deleted) return error_answer(kServiceMarkedForDelete);
      if (!service_access_allowed(entry.record.dacl, uid, access)) return error_answer(kAccessDenied);
      return ok_answer();
    }
    // A handle may do what it was opened for and what the list still grants.
    auto allowed = [&](std::uint32_t right) {
      // The access bits arrive from the caller with the request, so they can only narrow what the
      // list grants. A bit claimed without a matching grant gains nothing.
      return (access & right) == right && service_access_allowed(entry.record.dacl, uid, right);
    };
    if (op == "query_status") {
      if (!allowed(kServiceQueryStatus)) return error_answer(kAccessDenied);
      return Json{{"error", 0}, {"status", status_to_json(entry.status)}};
    }
    if (op == "query_config") {
      if (!allowed(kServiceQueryConfig)) return error_answer(kAccessDenied);
      const auto config = config_to_json(entry.record.config);
      // The size is the length of the configuration's JSON text.
      return Json{{"error", 0}, {"config", config}, {"bytes_needed", config.dump().size()}};
    }
    if (op == "change_config") {
      if (!allowed(kServiceChangeConfig)) return error_answer(kAccessDenied);
      if (entry.deleted) return error_answer(kServiceMarkedForDelete);
      const auto& config = request.config;
      if (!config || !split_command_line(config->command_line)) return error_answer(kInvalidParameter);
      Record changed = entry.record;
      changed.config = *config;
      // Disk first, memory second: when the save fails, the old configuration stays in force.
      if (!save_record(changed)) return error_answer(kInvalidParameter);
      // A running process is not affected; the command line is read again at the next start.
      entry.record = std::move(changed);
      return ok_answer();
    }
    if (op == "set_dacl") {
      if (!allowed(kWriteDac)) return error_answer(kAccessDenied);
      const std::string& dacl = request.dacl;
      if (!parse_service_dacl(dacl)) return error_answer(kInvalidSecurityDescriptor);
      Record changed = entry.record;
      changed.dacl = dacl;
      if (!save_record(changed)) return error_answer(kInvalidParameter);
      // Later requests are checked against the new list at once, also those from handles opened
      // earlier.
      entry.record = std::move(changed);
      return ok_answer();
    }
    if (op == "delete") {
      if (!allowed(kDelete)) return error_answer(kAccessDenied);
      if (entry.deleted) return error_answer(kServiceMarkedForDelete);
      ::unlink(record_path(name).c_str());
      // Both conditions are needed. A service can report itself stopped while its process is still
      // ending, and one that is just starting has no dispatcher yet; in either case the supervisor
      // still uses the entry, so it is only marked.
      if (entry.status.current_state == kStopped && entry.dispatcher < 0) {
        entries_.erase(found);
      } else {
        entry.deleted = true;  // goes when its process has ended
      }
      return ok_answer();
    }
    if (op == "start") {
      if (!allowed(kServiceStart)) return error_answer(kAccessDenied);
      if (entry.deleted) return error_answer(kServiceMarkedForDelete);
      if (entry.status.current_state != kStopped) return error_answer(kServiceAlreadyRunning);
      return start(entry, guard);
    }
    if (op == "control") {
      const auto& control = request.control;
      if (!control) return error_answer(kInvalidParameter);
      // Stop and shutdown need the same right from the caller. They differ below in which accept
      // bit the service must have reported.
      if (*control == kControlStop || *control == kControlShutdown) {
        if (!allowed(kServiceStop)) return error_answer(kAccessDenied);
      } else if (*control == kControlInterrogate) {
        if (!allowed(kServiceInterrogate)) return error_answer(kAccessDenied);
      } else {
        return error_answer(kInvalidParameter);
      }
      // Interrogate sends nothing to the process; it is answered from the last stored status.
      if (entry.status.current_state == kStopped) return error_answer(kServiceNotActive);
      const std::uint32_t accepts = *control == kControlStop ? std::uint32_t{kAcceptStop} : std::uint32_t{kAcceptShutdown};
      if (*control != kControlInterrogate) {
        if (!entry.registered || (entry.status.controls_accepted & accepts) == 0) {
          return error_answer(kServiceCannotAcceptControl);
        }
        // Sending under lock_ keeps the packets in the order of their numbers. It also keeps the
        // descriptor open, since the supervisor closes it under the same lock.
        if (!send_packet(entry.dispatcher, {{"control", *control}})) return error_answer(kServiceCannotAcceptControl);
        const auto sent = ++entry.controls_sent;
        // Answered once the service's handler has run (its reports come first).
        const bool handled = changed_.wait_for(guard, kControlWait, [&] {
          // If an earlier control is still pending when this one gets number 2, the first
          // completion brings the count to 1 and the wait goes on; the second ends it. A process
          // that ends without answering releases the wait through the stopped state.
          return entry.controls_done >= sent || entry.status.current_state == kStopped;
        });
        // The control is not taken back: the service may still handle it later, and its completion
        // is then counted as usual.
        if (!handled) return error_answer(kServiceRequestTimeout);
      }
      return Json{{"error", 0}, {"status", status_to_json(entry.status)}};
    }
    return error_answer(kInvalidParameter);
  }

  // Only root may create. A new service starts with the default access list, whatever the request
  // carries in its dacl member. Runs under the lock taken by answer.
  Json create(const HostRequest& request, const std::string& name, std::uint32_t uid) {
    if (uid != 0) return error_answer(kAccessDenied);
    const auto found = entries_.find(name);
    if (found != entries_.end()) {
      return error_answer(found->second.deleted ? kServiceMarkedForDelete : kServiceExists);
    }
    const auto& config = request.config;
    if (!config || !split_command_line(config->command_line)) return error_answer(kInvalidParameter);
    Record record{name, *config, std::string(kDefaultServiceDacl)};
    // A failed save leaves no entry behind, so the name stays free.
    if (!save_record(record)) return error_answer(kInvalidParameter);
    entries_[name].record = std::move(record);
    return ok_answer();
  }

  // The supervisor thread starts the process and stays with it: a child
  // started from a thread is ended when that thread ends.
  Json start(Entry& entry, std::unique_lock<std::mutex>& guard) {
    auto words = split_command_line(entry.record.config.command_line);
    if (!words) return error_answer(kInvalidParameter);
    entry.status = ServiceStatus{};
    // Set before the lock is released, so a second start arriving meanwhile is told that the
    // service already runs.
    entry.status.current_state = kStartPending;
    entry.registered = false;
    entry.reported_stopped = false;
    auto started = std::make_shared<std::promise<std::uint32_t>>();
    auto result = started->get_future();
    // Counted before the thread exists; otherwise run could see zero and return while a supervisor
    // is about to start.
    ++supervisors_;
    try {
      std::thread([this, name = entry.record.name, words = std::move(*words), started] {
        try {
          supervise(name, words, *started);
        } catch (...) {
          // The child (if any) went with the failed supervisor.
          finish_start_failure(name);
        }
        std::lock_guard inner(lock_);
        --supervisors_;
        changed_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      --supervisors_;
      entry.status = ServiceStatus{};
      return error_answer(kServiceNoThread);
    }
    // The supervisor takes lock_ before it reports its result, so waiting with the lock held would
    // block both threads for good.
    guard.unlock();
    const auto code = result.get();
    guard.lock();
    // The entry must not be touched here, as the supervisor may already have erased it. A zero
    // code means the process was spawned, not that the service has registered or reports itself
    // running.
    return code == 0 ? ok_answer() : error_answer(code);
  }

  // Owns the child and the host's end of the socket pair for the whole life of the process: spawn,
  // publish the pid and descriptor, relay reports, then reap and settle the entry. Code 0 goes to
  // start once the process exists, and an error code when the socket pair or the spawn fails.
  void supervise(const std::string& name, const std::vector<std::string>& words, std::promise<std::uint32_t>& started) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0) {
      finish_start_failure(name);
      started.set_value(kServiceNoThread);
      return;
    }
    UniqueFd host_end(pair[0]);
    UniqueFd service_end(pair[1]);
    SpawnOptions options;
    options.program = words.front();
    options.args.assign(words.begin() + 1, words.end());
    // The child learns from this variable which descriptor leads back to the host.
    options.env_set.emplace_back(std::string(kDispatcherVariable), std::to_string(kDispatcherDescriptor));
    options.descriptor_3 = service_end.get();
    auto child = spawn(options);
    // The host must drop its copy of the child's end; while it is open, the closing of the child's
    // copy would never show up on host_end.
    service_end.reset();
    if (!child) {
      finish_start_failure(name);
      started.set_value(kServiceRequestTimeout);
      return;
    }
    {
      std::lock_guard guard(lock_);
      // The entry still exists: its state is start-pending, and in that state delete only marks
      // it.
      auto& entry = entries_[name];
      entry.status.process_id = static_cast<std::uint32_t>(child->pid());
      entry.dispatcher = host_end.get();
    }
    started.set_value(0);

    bool host_end_open = true;
    bool stopping = false;
    while (true) {
      // poll skips a negative descriptor, which is how a closed channel is left out while the
      // process itself is still watched.
      pollfd watch[2] = {{child->pidfd(), POLLIN, 0}, {host_end_open ? host_end.get() : -1, POLLIN, 0}};
      const int ready = ::poll(watch, 2, static_cast<int>(kPollStep.count()));
      // Tested after each poll, so the child is killed within about 200 ms of the stop. The flag
      // keeps the kill to a single attempt, and the loop still leaves through the pidfd.
      if (stop_.load() && !stopping) {
        stopping = true;
        base::ignore_result(child->kill(), "the loop below waits for the exit either way");
      }
      if (ready <= 0) continue;
      // A readable pidfd means the process has ended. Reports that arrived with the exit are read
      // by the loop below.
      if (watch[0].revents != 0) break;
      if (watch[1].revents == 0) continue;
      const auto packet = receive_packet(host_end.get());
      if (!packet) {
        // A channel that has hung up stays ready, so polling it further would make this loop spin
        // until the process exits.
        host_end_open = false;
        continue;
      }
      take_report(name, *packet);
    }
    // The process has ended: what it sent before is all still queued.
    while (host_end_open) {
      const auto packet = receive_packet(host_end.get(), std::chrono::milliseconds(0));
      if (!packet) break;
      take_report(name, *packet);
    }
    base::ignore_result(child->wait(), "only reaps the child; its exit status is not needed");
    std::lock_guard guard(lock_);
    auto& entry = entries_[name];
    entry.dispatcher = -1;
    // An exit code sent with a stopped report is kept. A process that ends without such a report
    // gets kProcessAborted, which is why the queued packets had to be read first.
    if (!entry.reported_stopped) entry.status.win32_exit_code = kProcessAborted;
    entry.status.current_state = kStopped;
    entry.status.controls_accepted = 0;
    entry.status.process_id = 0;
    entry.status.check_point = 0;
    entry.status.wait_hint = 0;
    // Controls the process never answered count as done, so their senders stop waiting.
    entry.controls_done = entry.controls_sent;
    changed_.notify_all();
    if (entry.deleted) entries_.erase(name);
    // Closed while the lock is still held and after dispatcher became -1, so no control can be
    // sent to a descriptor number that has since been reused.
    host_end.reset();
  }

  // Puts the entry back to a default status after a start that failed, releases waiting controls,
  // and completes a deletion that was requested during the start.
  void finish_start_failure(const std::string& name) {
    std::lock_guard guard(lock_);
    auto& entry = entries_[name];
    entry.status = ServiceStatus{};
    entry.dispatcher = -1;
    entry.controls_done = entry.controls_sent;
    changed_.notify_all();
    if (entry.deleted) entries_.erase(name);
  }

  // Applies one packet from the service: a finished control, a registration or a status, tested in
  // that order. Statuses sent before a valid registration are ignored.
  void take_report(const std::string& name, const Json& packet) {
    std::lock_guard guard(lock_);
    auto& entry = entries_[name];
    if (packet.contains("control_done")) {
      ++entry.controls_done;
      changed_.notify_all();
      return;
    }
    if (const auto registered = packet.find("register"); registered != packet.end()) {
      // Registering under a different name clears the flag, even after an earlier valid
      // registration.
      entry.registered = registered->is_string() && registered->get<std::string>() == name;
      return;
    }
    if (!entry.registered) return;
    const auto reported = status_from_json(packet.value("status", Json()));
    // States outside the range from kStopped to 7 are dropped and the previous status stays.
    if (!reported || reported->current_state < kStopped || reported->current_state > 7) return;
    // The pid is the one the host got from spawning; whatever pid the service reports is replaced
    // by it, or by 0 once stopped.
    const auto process_id = entry.status.process_id;
    entry.status = *reported;
    entry.status.process_id = reported->current_state == kStopped ? 0 : process_id;
    entry.reported_stopped = reported->current_state == kStopped;
  }

  HostFolders folders_;
  const std::atomic<bool>& stop_;
  // Guards the counters and both maps below. The folders and the stop flag's reference do not
  // change after construction.
  std::mutex lock_;
  // Signals finished connections, ended supervisors and completed controls. The waiters differ, so
  // it is notified with notify_all and each wait tests its own condition.
  std::condition_variable changed_;
  int connections_ = 0;
  int shared_ = 0;  // connections of users without a reserve
  std::map<std::uint32_t, int> per_user_;
  std::map<std::string, Entry> entries_;
  // Running supervisor threads, counted from before the thread starts until its entry is settled.
  int supervisors_ = 0;
};

// At namespace scope because a signal handler receives no context. The handler does nothing but
// set it; the polling loops react.
std::atomic<bool> host_stop{false};

void request_host_stop(int) { host_stop.store(true); }

}  // namespace

// The name becomes a file name in the registry folder. Without slashes and a leading dot it can
// neither leave that folder nor mean "..".
bool is_valid_service_name(std::string_view name) {
  if (name.empty() || name.size() > 256 || name.front() == '.') return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

base::Status run_service_host(const HostFolders& folders, const std::atomic<bool>& stop) {
  // Checked first because own_folder compares folder owners with the effective uid, which makes
  // root the required owner.
  if (::geteuid() != 0) return base::fail("the service host must run as root");
  Host host(folders, stop);
  return host.run();
}

std::optional<int> service_host_main(std::span<const std::string> arguments) {
  if (arguments.size() < 2 || arguments[1] != kServiceHostSwitch) return std::nullopt;
  HostFolders folders;
  // Options come in pairs of switch and value. With --socket as the last of three arguments, i is
  // 2 and i + 1 equals the size, so the result is 2. An option left out keeps the default of
  // HostFolders.
  for (std::size_t i = 2; i < arguments.size(); i += 2) {
    if (i + 1 >= arguments.size()) return 2;
    if (arguments[i] == "--registry") {
      folders.registry_folder = arguments[i + 1];
    } else if (arguments[i] == "--socket") {
      folders.socket = arguments[i + 1];
    } else {
      return 2;
    }
  }
  if (!folders.registry_folder.is_absolute() || !folders.socket.is_absolute()) return 2;
  // Handlers are installed only after the arguments passed, so the earlier returns leave the
  // process's signal handling alone. With SIGPIPE ignored, writing to a peer that left gives an
  // error instead of ending the host.
  struct sigaction action {};
  action.sa_handler = request_host_stop;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const auto served = run_service_host(folders, host_stop);
  if (!served) {
    std::fprintf(stderr, "plovarix-desktop service host: %s\n", served.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace os::services
