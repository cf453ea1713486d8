/*
 * Owns the CLIPBOARD selection and answers other programs' requests for it. On X11 a thread with
 * its own connection does the work: public calls queue a Command, wake the thread through an
 * eventfd and wait for the command's promise, while serve_until alternates between commands, X
 * events and expired transfers. The mutex covers the queue and the thread's state; the content,
 * the transfers and the connection belong to the thread once it runs. The first own starts it, and
 * stop ends and joins it. In a Wayland session the calls go to WaylandOwner or to the focused
 * clipboard instead.
 */
#include "os/clipboard/owner.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "os/clipboard/connection.h"
#include "os/clipboard/focused.h"
#include "os/clipboard/wayland_watcher.h"
#include "os/clipboard/watcher.h"
#include "os/clipboard/wayland_owner.h"
#include "os/env.h"
#include "os/session.h"
#include "os/fd.h"
#include "os/protect.h"

namespace os::clipboard {
namespace {

using detail::Connection;
using detail::Deadline;
using Bytes = std::vector<std::uint8_t>;

// Server times are 32-bit milliseconds that wrap.
bool not_before(Time time, Time reference) {
  // The unsigned difference survives the wrap: time 5 against reference 0xFFFFFFF0 gives 21, which
  // is later, while the reverse gives 0xFFFFFFEB, which is earlier. Equal times count as not
  // before.
  return static_cast<std::uint32_t>(static_cast<std::uint32_t>(time) - static_cast<std::uint32_t>(reference)) <
         0x8000'0000u;
}

// The bytes of one offered target. Those of a content that must not outlive
// its ownership are held in memory that is zeroed when released.
struct TargetBytes {
  // Owns the memory `view` points into; the pointer also serves as the identity of the bytes when
  // drop_content looks for transfers that use them.
  std::shared_ptr<const void> keep;
  std::span<const std::uint8_t> view;
};

TargetBytes target_bytes(Bytes bytes, bool wipe) {
  if (!wipe) {
    auto kept = std::make_shared<const Bytes>(std::move(bytes));
    return {kept, std::span<const std::uint8_t>(*kept)};
  }
  auto kept = std::make_shared<const os::SecretBytes>(std::span<const std::uint8_t>(bytes));
  // The plain vector is zeroed by hand, since freeing it would leave its bytes in the heap.
  os::cleanse(bytes.data(), bytes.size());
  return {kept, kept->span()};
}

struct Content {
  struct Target {
    Atom atom = None;
    TargetBytes bytes;
  };
  std::vector<Target> targets;
  bool hand_over_at_exit = true;
  bool wipe = false;
};

// One INCR transfer to one requestor's property.
struct Transfer {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  // A share of the bytes, so that a transfer can go on after its content is gone, unless
  // drop_content removes it.
  TargetBytes bytes;
  std::size_t offset = 0;
  Deadline idle_until;
};

struct Command {
  enum class Kind { Own, Owns, HandOver, Stop } kind = Kind::Own;
  std::vector<OfferedTarget> targets;
  bool hand_over_at_exit = true;
  bool wipe = false;
  std::chrono::milliseconds timeout{0};
  // Fulfilled on the clipboard thread, or by run with a failure when the thread ends first; submit
  // blocks until then.
  std::promise<base::Status> done;
};

}  // namespace

struct ClipboardOwner::Impl {
  // Kept by reference and read again at each start of the thread, so the Env must outlive the
  // owner.
  const os::Env& env;
  ClipboardOwnerOptions options;

  std::mutex mutex;  // over the fields below
  std::deque<std::shared_ptr<Command>> commands;
  std::thread thread;
  UniqueFd wake;
  bool running = false;

  // Thread side only.
  std::unique_ptr<Connection> connection;
  std::shared_ptr<Content> content;
  Time acquired = CurrentTime;
  std::vector<Transfer> transfers;
  bool stopping = false;
  Atom clipboard = None, targets_atom = None, timestamp_atom = None, multiple_atom = None, incr_atom = None,
       atom_pair = None, manager_atom = None, save_targets_atom = None;

  Impl(const os::Env& e, ClipboardOwnerOptions o) : env(e), options(std::move(o)) {}

  // Starts the thread when it is not running; false when it cannot.
  bool ensure_thread(std::unique_lock<std::mutex>& lock) {
    if (running) return true;
    if (thread.joinable()) {
      lock.unlock();
      thread.join();
      lock.lock();
      if (running) return true;
    }
    // The connection is opened and the atoms are interned before the thread exists, so the caller
    // learns of a failure directly and the two never use the connection at once.
    auto opened = Connection::open(env.variable("DISPLAY"));
    if (!opened) return false;
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) return false;
    wake = std::move(fd);
    connection = std::move(*opened);
    intern_atoms();
    stopping = false;
    content.reset();
    transfers.clear();
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      connection.reset();
      return false;
    }
    // The caller still holds the lock, so even a thread that ends at once can clear this flag only
    // after it was set.
    running = true;
    return true;
  }

  base::Status submit(std::shared_ptr<Command> command) {
    auto result = command->done.get_future();
    {
      std::unique_lock lock(mutex);
      if (!ensure_thread(lock)) return base::fail("clipboard:listener-failed");
      commands.push_back(command);
      const std::uint64_t one = 1;
      (void)!::write(wake.get(), &one, sizeof(one));
    }
    // Waits without the lock, which the thread needs to fetch the command. Called on the clipboard
    // thread itself, for instance from options.after_answer, this would wait forever.
    return result.get();
  }

  void intern_atoms() {
    Connection& c = *connection;
    clipboard = c.atom("CLIPBOARD");
    targets_atom = c.atom("TARGETS");
    timestamp_atom = c.atom("TIMESTAMP");
    multiple_atom = c.atom("MULTIPLE");
    incr_atom = c.atom("INCR");
    atom_pair = c.atom("ATOM_PAIR");
    manager_atom = c.atom("CLIPBOARD_MANAGER");
    save_targets_atom = c.atom(kSaveTargetsName);
  }

  void run() {
    // Linux limits a thread name to 15 characters and refuses a longer one outright.
    const std::string name = options.thread_name.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), name.c_str());
    while (!stopping) serve_until(Deadline::max(), nullptr);
    std::deque<std::shared_ptr<Command>> left;
    {
      std::lock_guard lock(mutex);
      // Emptying the queue and clearing `running` under one lock leaves no gap: a command is
      // either in `left` and fails below, or its sender sees that nothing runs and starts a new
      // thread.
      left.swap(commands);
      running = false;
    }
    for (auto& command : left) command->done.set_value(base::fail("clipboard:listener-failed"));
    content.reset();
    transfers.clear();
    connection.reset();
  }

  // Serves requests and commands until `deadline`, a stop, or an event that
  // `until` accepts.
  void serve_until(Deadline deadline, const std::function<bool(const XEvent&)>& until) {
    while (!stopping) {
      // Wakes for the nearest idle transfer too, so a requestor that went silent is dropped even
      // when no event comes.
      const Deadline wait = std::min(deadline, next_expiry());
      bool woken = false;
      auto event = connection->next_event(wait, wake.get(), &woken);
      if (woken) {
        std::uint64_t count = 0;
        (void)!::read(wake.get(), &count, sizeof(count));
        run_commands();
        continue;
      }
      // Done before the event is handled, so a deletion that comes too late no longer finds its
      // transfer.
      expire_transfers();
      if (!event) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        continue;
      }
      // The accepted event ends the wait and is not handled any further.
      if (until && until(*event)) return;
      handle(*event);
    }
  }

  void run_commands() {
    while (true) {
      std::shared_ptr<Command> command;
      {
        std::lock_guard lock(mutex);
        if (commands.empty()) return;
        // Taken off the queue and unlocked before it runs: take may sleep, and hand_over_now comes
        // back into this method through serve_until, so a command can run while a hand-over is
        // still waiting.
        command = commands.front();
        commands.pop_front();
      }
      switch (command->kind) {
        case Command::Kind::Own:
          command->done.set_value(take(std::move(command->targets), command->hand_over_at_exit, command->wipe));
          break;
        case Command::Kind::Owns:
          command->done.set_value(still_owner() ? base::ok() : base::fail("not owner"));
          break;
        case Command::Kind::HandOver:
          hand_over_now(command->timeout);
          command->done.set_value(base::ok());
          break;
        case Command::Kind::Stop:
          // Only sets the flag; commands already queued behind this one still run before the loop
          // in run sees it.
          stopping = true;
          command->done.set_value(base::ok());
          break;
      }
    }
  }

  bool still_owner() {
    // Asks the server as well, because the selection may be lost while its SelectionClear still
    // waits in the queue.
    return content && XGetSelectionOwner(connection->display(), clipboard) == connection->window();
  }

  base::Status take(std::vector<OfferedTarget> offered, bool hand_over_at_exit, bool wipe) {
    // Built in full beside the current content, which stays in place until the selection is really
    // taken; a busy clipboard therefore leaves it untouched.
    auto next = std::make_shared<Content>();
    next->hand_over_at_exit = hand_over_at_exit;
    next->wipe = wipe;
    for (auto& target : offered) {
      next->targets.push_back({connection->atom(target.name), target_bytes(std::move(target.bytes), wipe)});
    }
    Display* display = connection->display();
    for (std::size_t attempt = 0;; ++attempt) {
      Time time = connection->server_time();
      // Listeners tell owner changes apart by window and time: taken again
      // by this window in the same millisecond, the clipboard would look to
      // them like the change they already saw, and the new copy be lost.
      for (int tick = 0; time != CurrentTime && time == acquired && tick < 50; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        time = connection->server_time();
      }
      XSetSelectionOwner(display, clipboard, connection->window(), time);
      // XSetSelectionOwner reports no result, and the server ignores it when the time is older
      // than the last change, so the owner is read back.
      if (XGetSelectionOwner(display, clipboard) == connection->window()) {
        content = std::move(next);
        acquired = time;
        return base::ok();
      }
      // One attempt more than there are waits: the last wait is followed by a final try before
      // giving up.
      if (attempt == std::size(kOpenRetryWaitsMillis)) return base::fail("clipboard:busy");
      std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryWaitsMillis[attempt]));
    }
  }

  // The content goes with the selection; a content to be wiped takes its
  // unfinished transfers along, so its bytes are zeroed now.
  void drop_content() {
    if (content && content->wipe) {
      std::erase_if(transfers, [&](const Transfer& t) {
        return std::any_of(content->targets.begin(), content->targets.end(),
                           [&](const Content::Target& target) { return target.bytes.keep == t.bytes.keep; });
      });
    }
    content.reset();
  }

  const Content::Target* find(Atom atom) const {
    if (!content) return nullptr;
    for (const auto& target : content->targets) {
      if (target.atom == atom) return &target;
    }
    return nullptr;
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        answer(event.xselectionrequest);
        return;
      case SelectionClear:
        // A clear older than the current ownership speaks of an earlier one, lost before take won
        // the selection back: with `acquired` at 5000, a clear of 4990 must not drop the new
        // content.
        if (event.xselectionclear.selection == clipboard && not_before(event.xselectionclear.time, acquired)) {
          drop_content();
        }
        return;
      case PropertyNotify:
        // A requestor deletes the property once it has read it, which asks for the next chunk.
        if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty.window, event.xproperty.atom);
        return;
      default:
        return;
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    // Holds up the whole thread, so other requests and commands wait as well.
    if (options.reply_delay.count() > 0) std::this_thread::sleep_for(options.reply_delay);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None tells the requestor that it was refused. The reply goes out in either case, as the
    // requestor would otherwise wait for it.
    reply.property = None;
    // Older clients send no property; the convention is to use the target's atom in its place.
    const Atom property = request.property != None ? request.property : request.target;
    // A request from before the selection was taken was meant for the previous owner and is
    // refused. One without a time is accepted.
    const bool in_time = request.time == CurrentTime || not_before(request.time, acquired);
    if (request.selection == clipboard && content && in_time) {
      const bool converted = request.target == multiple_atom ? convert_multiple(request.requestor, property)
                                                             : convert(request.requestor, request.target, property);
      if (converted) reply.property = property;
    }
    XEvent out{};
    out.xselection = reply;
    XSendEvent(connection->display(), request.requestor, False, NoEventMask, &out);
    (void)connection->sync_had_error();  // a requestor that is gone
    if (options.after_answer) {
      char* name = XGetAtomName(connection->display(), request.target);
      options.after_answer(name ? name : "");
      if (name) XFree(name);
    }
  }

  bool convert(Window requestor, Atom target, Atom property) {
    Display* display = connection->display();
    if (target == targets_atom) {
      // Xlib takes format-32 data as an array of longs, whatever their size, so the atoms are not
      // stored as 32-bit integers.
      std::vector<long> atoms{static_cast<long>(targets_atom), static_cast<long>(timestamp_atom),
                              static_cast<long>(multiple_atom)};
      for (const auto& offered : content->targets) atoms.push_back(static_cast<long>(offered.atom));
      XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      return true;
    }
    if (target == timestamp_atom) {
      const long time = static_cast<long>(acquired);
      XChangeProperty(display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      return true;
    }
    const auto* offered = find(target);
    if (!offered) return false;
    const std::span<const std::uint8_t> bytes = offered->bytes.view;
    // With a limit of 262040 bytes, a value of exactly that size still goes in one request. One of
    // 600000 goes as chunks of 262040, 262040 and 75920, then an empty one that marks the end.
    if (bytes.size() > connection->max_request_bytes()) {
      // Larger than one request: announce the size, then one chunk per delete.
      XSelectInput(display, requestor, PropertyChangeMask);
      const long size = static_cast<long>(bytes.size());
      XChangeProperty(display, requestor, property, incr_atom, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      // A requestor that reuses its property starts over; an old entry would be found first by
      // continue_transfer and mix its bytes into the new transfer.
      drop_transfer(requestor, property);
      transfers.push_back({requestor, property, target, offered->bytes, 0, detail::deadline_after(options.transfer_idle)});
      return true;
    }
    XChangeProperty(display, requestor, property, target, 8, PropModeReplace, bytes.data(),
                    static_cast<int>(bytes.size()));
    return true;
  }

  // MULTIPLE: a list of (target, property) pairs on the requestor; a pair
  // that cannot be converted gets None as its target.
  bool convert_multiple(Window requestor, Atom property) {
    // Room for 4096 pairs of two 4-byte atoms. The property is left in place because the answer
    // overwrites it below.
    auto pairs = detail::read_property(*connection, requestor, property, false, 4096 * 8);
    if (!pairs || pairs->too_large || pairs->format != 32) return false;
    auto items = detail::items32(pairs->bytes);
    std::vector<long> written;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      const Atom target = items[i];
      const Atom into = items[i + 1];
      // MULTIPLE inside MULTIPLE is refused, which also rules out recursion. With target 10
      // offered and 11 not, the pairs (10, 20) and (11, 21) come back as (10, 20) and (0, 21).
      const bool done = target != multiple_atom && into != None && convert(requestor, target, into);
      written.push_back(done ? static_cast<long>(target) : static_cast<long>(None));
      written.push_back(static_cast<long>(into));
    }
    XChangeProperty(connection->display(), requestor, property, atom_pair, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(written.data()), static_cast<int>(written.size()));
    return true;
  }

  void continue_transfer(Window requestor, Atom property) {
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
      if (it->requestor != requestor || it->property != property) continue;
      const std::span<const std::uint8_t> bytes = it->bytes.view;
      // The offset never passes the size, so the subtraction cannot wrap. Once all bytes are sent
      // the chunk is 0, and writing it tells the requestor that the value is complete.
      const std::size_t chunk = std::min(connection->max_request_bytes(), bytes.size() - it->offset);
      XChangeProperty(connection->display(), requestor, property, it->type, 8, PropModeReplace,
                      bytes.data() + it->offset, static_cast<int>(chunk));
      it->offset += chunk;
      // Each chunk renews the time allowed, so a large value may take long as long as the
      // requestor keeps reading.
      it->idle_until = detail::deadline_after(options.transfer_idle);
      // The zero-length chunk that ends the transfer has just been written.
      if (chunk == 0) finish_transfer(it);
      (void)connection->sync_had_error();
      return;
    }
  }

  void finish_transfer(std::vector<Transfer>::iterator it) {
    // Copied first, since erasing invalidates the iterator. Property events of this window are
    // switched off only when no other transfer to it is left, as that one would otherwise stall.
    const Window requestor = it->requestor;
    transfers.erase(it);
    for (const auto& other : transfers) {
      if (other.requestor == requestor) return;
    }
    XSelectInput(connection->display(), requestor, NoEventMask);
  }

  void drop_transfer(Window requestor, Atom property) {
    std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  }

  Deadline next_expiry() const {
    Deadline next = Deadline::max();
    for (const auto& t : transfers) next = std::min(next, t.idle_until);
    return next;
  }

  void expire_transfers() {
    const auto now = std::chrono::steady_clock::now();
    while (true) {
      // Searches from the start each time because finish_transfer erases from the vector.
      auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) { return t.idle_until <= now; });
      if (it == transfers.end()) return;
      finish_transfer(it);
      (void)connection->sync_had_error();
    }
  }

  void hand_over_now(std::chrono::milliseconds timeout) {
    // still_owner also makes sure that `content` is set before it is read here and below.
    if (!still_owner() || !content->hand_over_at_exit) return;
    Display* display = connection->display();
    if (XGetSelectionOwner(display, manager_atom) == None) return;
    // The targets worth keeping: everything offered.
    std::vector<long> atoms;
    for (const auto& offered : content->targets) atoms.push_back(static_cast<long>(offered.atom));
    const Atom property = connection->atom("PLOVARIX_SAVE_TARGETS");
    // The list on the own window tells the clipboard manager which targets to save; the request
    // below names this property.
    XChangeProperty(display, connection->window(), property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XConvertSelection(display, manager_atom, save_targets_atom, property, connection->window(),
                      connection->server_time());
    XFlush(display);
    // The manager fetches the content through ordinary SelectionRequest events, so this thread has
    // to keep answering until the manager's SelectionNotify or the timeout. A Stop command ends
    // the wait early too.
    serve_until(detail::deadline_after(timeout), [&](const XEvent& event) {
      return event.type == SelectionNotify && event.xselection.selection == manager_atom &&
             event.xselection.target == save_targets_atom;
    });
  }
};

ClipboardOwner::ClipboardOwner(const os::Env& env, ClipboardOwnerOptions options) {
  if (os::session_kind(env) == os::SessionKind::Wayland) {
    // Gets a copy of the options, which are moved away only in the last line.
    wayland_ = std::make_unique<detail::WaylandOwner>(env, options);
    data_control_ = detail::wayland_data_control_offered(env);
  }
  // Opens no X connection yet; that waits for the first command.
  impl_ = std::make_unique<Impl>(env, std::move(options));
}

ClipboardOwner::~ClipboardOwner() { stop(); }

base::Status ClipboardOwner::own(std::vector<OfferedTarget> targets, bool hand_over_at_exit, bool wipe_on_release) {
  // Wayland has no clipboard managers to hand a content to. Without data
  // control the shell's focused window sets the clipboard.
  if (wayland_) {
    if (auto focused = focused_clipboard(); focused && !data_control_) return focused->own(std::move(targets));
    return wayland_->own(std::move(targets), wipe_on_release);
  }
  auto command = std::make_shared<Command>();
  command->kind = Command::Kind::Own;
  command->targets = std::move(targets);
  command->hand_over_at_exit = hand_over_at_exit;
  command->wipe = wipe_on_release;
  return impl_->submit(std::move(command));
}

bool ClipboardOwner::owns() {
  if (wayland_) {
    if (auto focused = focused_clipboard(); focused && !data_control_) return focused->owns();
    return wayland_->owns();
  }
  {
    std::lock_guard lock(impl_->mutex);
    // Nothing is owned without the thread, and submit would start one just to ask.
    if (!impl_->running) return false;
  }
  auto command = std::make_shared<Command>();
  command->kind = Command::Kind::Owns;
  return impl_->submit(std::move(command)).has_value();
}

void ClipboardOwner::hand_over(std::chrono::milliseconds timeout) {
  if (wayland_) return;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->running) return;
  }
  // The call blocks until the manager is done or `timeout` has passed. It has to come before stop,
  // which drops the content without offering it to the manager.
  auto command = std::make_shared<Command>();
  command->kind = Command::Kind::HandOver;
  command->timeout = timeout;
  base::ignore_result(impl_->submit(std::move(command)), "handing over at exit is a courtesy; nobody is left to tell");
}

void ClipboardOwner::stop() {
  if (wayland_) wayland_->stop();
  std::future<base::Status> stopped;
  std::thread thread;
  {
    std::lock_guard lock(impl_->mutex);
    // Queued directly and not through submit, which would start a thread only to stop it. A second
    // call, such as the destructor's after an explicit stop, finds nothing to do.
    if (impl_->running) {
      auto command = std::make_shared<Command>();
      command->kind = Command::Kind::Stop;
      stopped = command->done.get_future();
      impl_->commands.push_back(std::move(command));
      const std::uint64_t one = 1;
      (void)!::write(impl_->wake.get(), &one, sizeof(one));
    }
  }
  if (stopped.valid()) base::ignore_result(stopped.get(), "the thread is joined below whatever it reports");
  {
    std::lock_guard lock(impl_->mutex);
    // Moved out under the lock but joined without it, because the thread takes the same mutex on
    // its way out.
    thread = std::move(impl_->thread);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace os::clipboard
