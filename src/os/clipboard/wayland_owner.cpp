/*
 * Puts targets on a Wayland clipboard and serves them to whoever pastes, from a thread that own()
 * starts on demand. own() queues a Request, wakes the thread through an eventfd and blocks until
 * run() has handed it to take(), which makes a new source the selection. From then on on_send()
 * writes out the type asked for and on_cancelled() gives the source up, both on that thread. The
 * mutex covers the queue and the flags; the Wayland objects belong to the thread once it runs. A
 * broken connection ends the thread, and the next own() starts another.
 */
#include "os/clipboard/wayland_owner.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "os/fd.h"
#include "os/wayland/connection.h"
#include "os/wayland/protocols/wlr-data-control.h"

namespace os::clipboard::detail {

namespace {

// One copy's protocol object together with the bytes it promises: on_send() may need those bytes
// for as long as the compositor knows the handle.
struct Source {
  zwlr_data_control_source_v1* handle = nullptr;
  std::vector<OfferedTarget> targets;
  bool wipe = false;
  ~Source() {
    if (wipe) {
      for (auto& t : targets) std::memset(t.bytes.data(), 0, t.bytes.size());
    }
    if (handle) zwlr_data_control_source_v1_destroy(handle);
  }
};

struct Request {
  std::vector<OfferedTarget> targets;
  bool wipe = false;
  // Set once by run(): with the result of take(), or with a failure when the thread ends before it
  // reaches the request.
  std::promise<base::Status> done;
};

}  // namespace

struct WaylandOwner::Impl {
  // Kept by reference and read again each time a thread has to be started, so the Env must outlive
  // the owner.
  const os::Env& env;
  ClipboardOwnerOptions options;
  // Guards the thread handle, the flags and the queue. It is not recursive, and take() and
  // on_cancelled() lock it themselves, so neither may run with it held.
  std::mutex mutex;
  std::thread thread;
  UniqueFd wake;
  bool running = false;
  bool stopping = false;
  std::vector<std::shared_ptr<Request>> requests;
  bool owning = false;  // mirrored for owns() from other threads

  // Thread side.
  std::unique_ptr<os::wayland::Connection> connection;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  std::unique_ptr<Source> current;
  std::vector<zwlr_data_control_offer_v1*> announced;

  Impl(const os::Env& e, ClipboardOwnerOptions o) : env(e), options(std::move(o)) {}

  static void on_send(void* data, zwlr_data_control_source_v1* handle, const char* type, std::int32_t fd) {
    auto* self = static_cast<Impl*>(data);
    // The descriptor is ours to close, also when the request is for a stale source or an unknown
    // type; the reader then gets an end of file without data.
    UniqueFd out(fd);
    if (!self->current || self->current->handle != handle || !type) return;
    for (const auto& target : self->current->targets) {
      if (target.name != type) continue;
      // The reader's pipe: written whole, blocking, as the reader takes it.
      const int flags = ::fcntl(out.get(), F_GETFL);
      // The flags belong to the pipe end itself, as the reader created it.
      // WaylandWatcher::read_target() makes its pipes non-blocking, and a write into a full one
      // would then fail with EAGAIN instead of waiting for the reader.
      if (flags >= 0) ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK);
      base::ignore_result(write_all(out.get(), std::string_view(reinterpret_cast<const char*>(target.bytes.data()),
                                                                target.bytes.size())),
                          "a reader that went away takes nothing");
      // Runs on the owner thread, even after a failed write. It must not call own(), which would
      // wait for this very thread, nor stop(), which would join it.
      if (self->options.after_answer) self->options.after_answer(target.name);
      return;
    }
  }
  static void on_cancelled(void* data, zwlr_data_control_source_v1* handle) {
    auto* self = static_cast<Impl*>(data);
    if (!self->current || self->current->handle != handle) return;
    self->current.reset();
    std::lock_guard lock(self->mutex);
    self->owning = false;
  }
  static constexpr zwlr_data_control_source_v1_listener kSourceListener = {on_send, on_cancelled};

  // The device announces every selection, ours and others', as a new offer,
  // then names it the selection: the owner reads none of them, so each goes
  // once named instead of piling up for as long as the program runs. (Not in
  // the announcement itself: one destroyed there is never freed.)
  static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    if (offer) static_cast<Impl*>(data)->announced.push_back(offer);
  }
  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {
    static_cast<Impl*>(data)->drop_offers();
  }
  static void on_finished(void*, zwlr_data_control_device_v1*) {}
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener = {on_data_offer, on_selection, on_finished,
                                                                           on_selection};
  void drop_offers() {
    for (auto* offer : announced) zwlr_data_control_offer_v1_destroy(offer);
    announced.clear();
  }

  // Runs on the owner thread without the mutex. The types have to be offered before set_selection,
  // since the protocol forbids adding any to a source already in use.
  base::Status take(Request& request) {
    auto source = std::make_unique<Source>();
    source->handle = zwlr_data_control_manager_v1_create_data_source(manager);
    source->targets = std::move(request.targets);
    source->wipe = request.wipe;
    for (const auto& target : source->targets) zwlr_data_control_source_v1_offer(source->handle, target.name.c_str());
    zwlr_data_control_source_v1_add_listener(source->handle, &kSourceListener, this);
    zwlr_data_control_device_v1_set_selection(device, source->handle);
    // Stored before the round trip, because on_send() and on_cancelled() can arrive during it and
    // look for the source here. The previous source is destroyed only now, after the new one was
    // set.
    current = std::move(source);
    if (!connection->roundtrip()) return base::fail("clipboard:busy");
    std::lock_guard lock(mutex);
    // Another program may have copied during the round trip; on_cancelled() has then emptied
    // current, and the caller gets "clipboard:busy".
    owning = current != nullptr;
    return owning ? base::ok() : base::fail("clipboard:busy");
  }

  // The thread name is cut to 15 characters because Linux refuses longer ones; "clipboard-owner"
  // just fits.
  void run() {
    ::pthread_setname_np(::pthread_self(), options.thread_name.substr(0, 15).c_str());
    while (true) {
      std::vector<std::shared_ptr<Request>> pending;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        // Taken out in one swap so that take() runs unlocked. Requests queued meanwhile wait for
        // the next turn, and their signal stays in the eventfd until it is read.
        pending.swap(requests);
      }
      for (auto& request : pending) request->done.set_value(take(*request));
      std::uint64_t count = 0;
      const auto wait = connection->dispatch_until([] { return false; }, std::chrono::hours(1), wake.get());
      // One read clears the counter however many signals it holds. That loses nothing: a request
      // is queued before its signal, and the queue is looked at again right after this.
      if (wait == os::wayland::Wait::Stopped) (void)!::read(wake.get(), &count, sizeof(count));
      if (wait == os::wayland::Wait::Broken) break;
    }
    // The protocol objects go before the connection they were made on.
    current.reset();
    drop_offers();
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    device = nullptr;
    manager = nullptr;
    seat = nullptr;
    connection.reset();
    // Clearing running and failing the leftover requests happen under one lock. own() queues only
    // while running is true, so no request can slip in afterwards and leave its caller waiting
    // forever.
    std::lock_guard lock(mutex);
    owning = false;
    running = false;
    for (auto& request : requests) request->done.set_value(base::fail("clipboard:listener-failed"));
    requests.clear();
  }

  // Called with the mutex held. A joinable thread with running false has already released the
  // mutex for the last time, so joining it here cannot deadlock.
  bool ensure_thread() {
    if (running) return true;
    if (thread.joinable()) thread.join();
    auto opened = os::wayland::Connection::open(env);
    if (!opened) return false;
    auto manager_global = (*opened)->find(zwlr_data_control_manager_v1_interface.name);
    auto seat_global = (*opened)->find(wl_seat_interface.name);
    if (!manager_global || !seat_global) return false;
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) return false;
    wake = std::move(fd);
    connection = std::move(*opened);
    seat = static_cast<wl_seat*>(connection->bind(*seat_global, &wl_seat_interface, 1));
    manager = static_cast<zwlr_data_control_manager_v1*>(
        connection->bind(*manager_global, &zwlr_data_control_manager_v1_interface, 2));
    device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    zwlr_data_control_device_v1_add_listener(device, &kDeviceListener, this);
    stopping = false;
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    // The new thread's first step is to lock the mutex the caller still holds, so it cannot clear
    // this flag before it is set.
    running = true;
    return true;
  }

  void signal() {
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof(one));
  }
};

WaylandOwner::WaylandOwner(const os::Env& env, ClipboardOwnerOptions options)
    : impl_(std::make_unique<Impl>(env, std::move(options))) {}

WaylandOwner::~WaylandOwner() { stop(); }

base::Status WaylandOwner::own(std::vector<OfferedTarget> targets, bool wipe_on_release) {
  auto request = std::make_shared<Request>();
  request->targets = std::move(targets);
  request->wipe = wipe_on_release;
  // Fetched before the request is moved into the queue, after which the pointer here is empty.
  auto done = request->done.get_future();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->ensure_thread()) return base::fail("clipboard:listener-failed");
    impl_->requests.push_back(std::move(request));
  }
  impl_->signal();
  return done.get();
}

bool WaylandOwner::owns() {
  std::lock_guard lock(impl_->mutex);
  return impl_->running && impl_->owning;
}

void WaylandOwner::stop() {
  std::thread thread;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->running) {
      impl_->stopping = true;
      impl_->signal();
    }
    // Moved out under the lock but joined after it, since run() needs the mutex to finish. A
    // second stop() finds nothing to join.
    thread = std::move(impl_->thread);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace os::clipboard::detail
