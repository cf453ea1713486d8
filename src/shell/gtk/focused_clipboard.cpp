// The clipboard through GTK's own, on a Wayland desktop that offers programs
// no data control (os/clipboard/focused.h): GTK hears and reads the selection
// while one of the program's windows has the keyboard focus.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "os/clipboard/focused.h"
#include "os/clipboard/watcher.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

// How long a reader waits for GTK's answer; GTK gives up on the selection's
// owner after about as long itself.
constexpr auto kAnswerWait = std::chrono::seconds(2);

// What one own() put on the clipboard, served to readers on the main thread.
struct OwnedContent {
  // A target's position matters: it is the number GTK hands back when a reader asks for that
  // target.
  std::vector<os::clipboard::OfferedTarget> targets;
  // Counted from 1, so that 0 can stand for owning nothing.
  std::uint64_t generation = 0;
};

// Lets callers on other threads use a clipboard that is touched on the main thread. Reads go
// through ask(), which posts a request and blocks until GTK answers; own() sets its content
// directly or by a posted task. Those tasks hold a shared_ptr to the object, so it must be owned
// by one, while content on the clipboard keeps only a weak reference and does not prolong its
// life.
class GtkFocusedClipboard final : public os::clipboard::FocusedClipboard,
                                  public std::enable_shared_from_this<GtkFocusedClipboard> {
 public:
  explicit GtkFocusedClipboard(std::weak_ptr<GtkApp> app) : app_(std::move(app)) {}

  // Main thread.
  void watch() {
    // GTK keeps ownership of the clipboard, so nothing here releases it. Until this has run,
    // clipboard_ is null and set_on_main refuses.
    clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    handler_ = g_signal_connect(clipboard_, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer) {
                                  os::clipboard::note_focused_clipboard_change();
                                }),
                                nullptr);
  }
  // Zeroing the handler makes a second call do nothing.
  void unwatch() {
    if (clipboard_ && handler_ != 0) g_signal_handler_disconnect(clipboard_, handler_);
    handler_ = 0;
  }

  // The outer optional is empty when ask() got no answer. An answer without targets becomes an
  // empty list instead, so callers can tell "nothing offered" from "not known".
  std::optional<std::vector<std::string>> types() override {
    auto answer = ask<std::optional<std::vector<std::string>>>([](GtkClipboard* clipboard, auto* promise) {
      gtk_clipboard_request_targets(
          clipboard,
          +[](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
            auto* reply = static_cast<std::promise<std::optional<std::vector<std::string>>>*>(data);
            std::vector<std::string> names;
            for (gint i = 0; atoms && i < count; ++i) {
              gchar* name = gdk_atom_name(atoms[i]);
              if (name) names.emplace_back(name);
              g_free(name);
            }
            reply->set_value(atoms ? std::optional(std::move(names)) : std::optional(std::vector<std::string>{}));
            delete reply;
          },
          promise);
    });
    if (!answer) return std::nullopt;
    return std::move(*answer);
  }

  base::Result<std::vector<std::uint8_t>> read(std::string_view type, std::size_t max_bytes) override {
    // Copied, because the posted task may run after the wait has timed out and the caller's view
    // is gone.
    const std::string name(type);
    auto answer = ask<std::optional<std::vector<std::uint8_t>>>([name](GtkClipboard* clipboard, auto* promise) {
      gtk_clipboard_request_contents(
          clipboard, gdk_atom_intern(name.c_str(), FALSE),
          +[](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
            auto* reply = static_cast<std::promise<std::optional<std::vector<std::uint8_t>>>*>(data);
            // GTK marks a failed retrieval with a negative length; zero is a valid answer and
            // gives an empty vector.
            const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
            if (length < 0) {
              reply->set_value(std::nullopt);
            } else {
              const guchar* bytes = gtk_selection_data_get_data(selection);
              reply->set_value(std::vector<std::uint8_t>(bytes, bytes + length));
            }
            delete reply;
          },
          promise);
    });
    if (!answer || !*answer) return base::fail("clipboard:read-failed");
    // The limit is checked once the content has arrived, so it bounds what the caller receives,
    // not what is transferred.
    if ((*answer)->size() > max_bytes) return base::fail("clipboard:too-large");
    return std::move(**answer);
  }

  base::Status own(std::vector<os::clipboard::OfferedTarget> targets) override {
    auto app = app_.lock();
    if (!app) return base::fail("clipboard:busy");
    auto content = std::make_shared<OwnedContent>();
    content->targets = std::move(targets);
    // Counted up before the content is set, so owns() is false from here until set_on_main has
    // stored this same number.
    content->generation = ++generation_;
    // Setting needs no answer from anyone: on the main thread it is done here.
    if (app->is_main_thread()) return set_on_main(content) ? base::ok() : base::fail("clipboard:busy");
    auto self = shared_from_this();
    // Shared with the task, so that one running after the wait has ended still has a promise to
    // set.
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    app->post_to_main_thread([self, content, done] { done->set_value(self->set_on_main(content)); });
    if (result.wait_for(kAnswerWait) != std::future_status::ready || !result.get()) return base::fail("clipboard:busy");
    return base::ok();
  }

  bool owns() override { return owned_generation_.load() != 0 && owned_generation_.load() == generation_.load(); }

 private:
  // Runs `start(clipboard, promise)` on the main thread, where it hands the
  // promise to a GTK request whose answer deletes it, and waits for that.
  template <class T, class Start>
  std::optional<T> ask(Start start) {
    auto app = app_.lock();
    if (!app || app->is_main_thread()) return std::nullopt;  // the answer would come on this very thread
    // Freed by the request's callback and not here, so an answer that comes after the wait still
    // finds a live promise. The callback must cast to a promise of exactly this T.
    auto* promise = new std::promise<T>();
    auto future = promise->get_future();
    auto self = shared_from_this();
    app->post_to_main_thread([self, promise, start] { start(self->clipboard_, promise); });
    // A dropped task leaks the promise rather than answering into a freed one.
    if (future.wait_for(kAnswerWait) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  // Held by GTK while the content is on the clipboard, and deleted by the clear callback.
  struct Serving {
    std::shared_ptr<OwnedContent> content;
    std::weak_ptr<GtkFocusedClipboard> owner;
  };

  bool set_on_main(const std::shared_ptr<OwnedContent>& content) {
    if (!clipboard_) return false;
    std::vector<GtkTargetEntry> entries;
    entries.reserve(content->targets.size());
    for (std::size_t i = 0; i < content->targets.size(); ++i) {
      entries.push_back({const_cast<gchar*>(content->targets[i].name.c_str()), 0, static_cast<guint>(i)});
    }
    auto* serving = new Serving{content, weak_from_this()};
    const gboolean set = gtk_clipboard_set_with_data(
        clipboard_, entries.data(), static_cast<guint>(entries.size()),
        +[](GtkClipboard*, GtkSelectionData* selection, guint index, gpointer data) {
          const auto& targets = static_cast<Serving*>(data)->content->targets;
          if (index >= targets.size()) return;
          const auto& target = targets[index];
          gtk_selection_data_set(selection, gdk_atom_intern(target.name.c_str(), FALSE), 8, target.bytes.data(),
                                 static_cast<gint>(target.bytes.size()));
        },
        +[](GtkClipboard*, gpointer data) {
          auto* serving = static_cast<Serving*>(data);
          if (auto owner = serving->owner.lock()) {
            // Gives up ownership only if this content is still the current one: a clear for
            // generation 1 that finds 2 stored leaves the 2 alone.
            std::uint64_t expected = serving->content->generation;
            owner->owned_generation_.compare_exchange_strong(expected, 0);
          }
          delete serving;
        },
        serving);
    // When setting fails GTK calls neither callback, so the block has to be freed here.
    if (!set) {
      delete serving;
      return false;
    }
    // Stored after the call because replacing our own earlier content can run its clear callback
    // inside it: 1 becomes 0 there, then 2 is written here.
    owned_generation_.store(content->generation);
    return true;
  }

  std::weak_ptr<GtkApp> app_;
  GtkClipboard* clipboard_ = nullptr;  // main thread
  gulong handler_ = 0;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> owned_generation_{0};
};

}  // namespace

// Does nothing unless the display is Wayland and the watch road is FocusedOnly. watch() comes
// before the installation, so clipboard_ is set by the time others can reach the object.
void install_focused_clipboard_if_needed(GtkApp& app) {
  if (!is_wayland_display(gdk_display_get_default())) return;
  if (os::clipboard::clipboard_watch_road(app.env()) != os::clipboard::WatchRoad::FocusedOnly) return;
  auto clipboard = std::make_shared<GtkFocusedClipboard>(app.weak_from_this());
  clipboard->watch();
  os::clipboard::install_focused_clipboard(std::move(clipboard));
}

// The cast skips unwatch() when nothing, or another implementation, is installed.
void remove_focused_clipboard() {
  if (auto installed = std::dynamic_pointer_cast<GtkFocusedClipboard>(os::clipboard::focused_clipboard())) {
    installed->unwatch();
  }
  os::clipboard::install_focused_clipboard(nullptr);
}

}  // namespace shell::gtk
