/*
 * Decides which window may send which request, parses requests and runs them.
 * run_clipboard_request serves a restart itself, otherwise obtains the service, draws a ticket for
 * list requests and passes on to handle_clipboard_request, which picks the code for the action at
 * compile time. Store work runs under the store mutex and is finished before the answer is built.
 * Changes to phrases, notes, order, favorites and deleted records are published once the store
 * call has succeeded. Changing settings and clearing also hold the lifecycle mutex, always taken
 * before the store mutex.
 */
#include "clipboard_history/request_handler.h"

#include <mutex>
#include <type_traits>

#include "clipboard_history/drag.h"
#include "clipboard_history/entry_points.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/history_limits.h"
#include "clipboard_history/history_queries.h"
#include "clipboard_history/library.h"
#include "clipboard_history/ordering.h"
#include "clipboard_history/payloads.h"
#include "clipboard_history/settings_storage.h"
#include "payload/json.h"

namespace clipboard_history {
namespace {

using payload::Json;

// The callers here have released both the store and the lifecycle mutex before they ask for the
// status.
base::Result<Json> status_answer(ClipboardHistoryService& service) {
  auto status = clipboard_status_snapshot(service);
  if (!status) return std::unexpected(status.error());
  return clipboard_status_value(*status);
}

// Runs `work` with the store under its lock.
template <class F>
auto with_store(ClipboardHistoryService& service, F&& work) {
  // Held until `work` has returned. The plain auto return type yields a value, so no reference
  // into the store is handed out past the lock.
  std::lock_guard lock(service.store_mutex());
  return work(service.store());
}

// The action has already run when this is entered, since it is the argument. Its value is dropped;
// only its error matters, and a failure skips the status.
template <class T>
base::Result<Json> status_after(ClipboardHistoryService& service, const base::Result<T>& done) {
  if (!done) return std::unexpected(done.error());
  return status_answer(service);
}

// Order matters here: validate, save, replace the settings in use, trim by the new limits, then
// persist the recording state. An error in the first two leaves the service's current settings
// untouched.
base::Result<Json> apply_settings(ClipboardHistoryService& service, Settings settings) {
  if (auto valid = validate_clipboard_settings(settings); !valid) return std::unexpected(valid.error());
  {
    // Keeps the whole sequence under one lifecycle lock. The store lock is taken inside it, as in
    // clear_all; code taking the two the other way round could deadlock with this.
    std::lock_guard lifecycle(service.lifecycle_mutex());
    // The request's own value is ignored: a request with true while nothing is recording is saved
    // as false.
    settings.resume_on_launch = service.recording();
    if (auto saved = with_store(service, [&](HistoryStore& store) { return save_clipboard_settings(store, settings); });
        !saved)
      return std::unexpected(saved.error());
    service.replace_settings(settings);
    auto trimmed = with_store(service, [&](HistoryStore& store) { return trim_clipboard_history(store, settings); });
    // A failed trim does not fail the request, because the new settings are already saved and in
    // use. It stops the listener and shows up as the last error; a successful trim clears an older
    // error.
    if (!trimmed) {
      stop_clipboard_listener(service);
      service.set_last_error(trimmed.error());
    } else {
      service.set_last_error(std::nullopt);
    }
    // Comes after the trim because a failed trim stops the listener, so the state can differ from
    // the one saved with the settings above.
    if (auto persisted = persist_clipboard_recording_state(service); !persisted)
      return std::unexpected(persisted.error());
  }
  return status_answer(service);
}

// Stops the listener, clears, persists the state and starts recording again if it was on. After a
// failed clear, recording stays stopped and the error is returned.
base::Result<Json> clear_all(ClipboardHistoryService& service, bool include_favorites) {
  bool was_recording = false;
  {
    std::lock_guard lifecycle(service.lifecycle_mutex());
    // Must be read before the listener is stopped, or the restart below would not know that
    // recording was on.
    was_recording = service.recording();
    stop_clipboard_listener(service);
    auto cleared = with_store(service, [&](HistoryStore& store) {
      auto done = clear_history(store, include_favorites);
      // Runs under the same store lock as the clearing and whatever its result, so it works from
      // what the store holds at that moment.
      purge_drag_files_of_deleted(service.state(), store);
      return done;
    });
    if (!cleared) service.set_last_error(cleared.error());
    // Done before the clear error is returned, so the stopped state is persisted in that case too.
    // If both fail, the caller gets this error and the clear error remains as the last error.
    if (auto persisted = persist_clipboard_recording_state(service); !persisted)
      return std::unexpected(persisted.error());
    if (!cleared) return std::unexpected(cleared.error());
  }
  // Starts with the lifecycle lock released, just as the Start action calls it without that lock.
  if (was_recording) {
    if (auto started = start_clipboard_recording(service); !started) return std::unexpected(started.error());
  }
  return status_answer(service);
}

// The note has three cases: one given is used, even if empty; none with an id keeps the stored
// note; none without an id leaves it empty.
base::Result<Json> save_phrase_request(ClipboardHistoryService& service, const request::PhraseSave& save) {
  auto saved = with_store(service, [&](HistoryStore& store) -> base::Result<Phrase> {
    std::string note;
    if (save.note) {
      note = *save.note;
    } else if (save.id) {
      // Reading the old note and saving happen under one store lock, so no other store user can
      // change the note in between. An unknown id ends here with the read's error.
      auto stored = read_phrase(store, *save.id);
      if (!stored) return std::unexpected(stored.error());
      note = std::move(stored->note);
    }
    return save_phrase(store, save.id, save.title, save.text, note);
  });
  if (!saved) return std::unexpected(saved.error());
  // Phrase changes pass true as the last argument and history changes pass false.
  publish_clipboard_history_change(service, std::nullopt, true);
  return phrase_value(*saved);
}

base::Result<Json> pin_request(ClipboardHistoryService& service, std::int64_t id) {
  auto content = with_store(service, [&](HistoryStore& store) { return read_history_content(store, id); });
  if (!content) return std::unexpected(content.error());
  auto* image = std::get_if<Image>(&*content);
  if (!image) return fail(kImageInvalid);
  // The content is this function's own copy, so the PNG can be moved out of it, which saves
  // copying up to 20 MiB. The store lock is already released.
  if (auto pinned = service.state().pin_image(std::move(image->png)); !pinned) return std::unexpected(pinned.error());
  return status_answer(service);
}

// Takes the store lock twice, once to read and once to mark the record, and does not hold it while
// the clipboard is written.
base::Result<Json> copy_request(ClipboardHistoryService& service, const request::Copy& copy) {
  auto content = with_store(service, [&](HistoryStore& store) { return read_history_content(store, copy.id); });
  if (!content) return std::unexpected(content.error());
  ClipboardWriteOptions options;
  options.paths_as_text = copy.paths;
  options.mark_own = true;
  if (auto written = write_clipboard_content(service.state().writer(), *content, options); !written)
    return std::unexpected(written.error());
  // Only reached after a successful write, so a failed copy does not count as a use. An error here
  // is returned although the clipboard already has the content.
  if (auto used = with_store(service, [&](HistoryStore& store) { return mark_history_used(store, copy.id); }); !used)
    return std::unexpected(used.error());
  publish_clipboard_history_change(service, std::nullopt, false);
  return status_answer(service);
}

// Unlike copy_request, this marks nothing as used and publishes no change. The phrase goes out as
// plain text, with the rich flag false.
base::Result<Json> phrase_copy_request(ClipboardHistoryService& service, std::int64_t id) {
  auto phrase = with_store(service, [&](HistoryStore& store) { return read_phrase(store, id); });
  if (!phrase) return std::unexpected(phrase.error());
  ClipboardWriteOptions options;
  options.mark_own = true;
  if (auto written = write_clipboard_content(service.state().writer(), Text{std::move(phrase->text), false}, options);
      !written)
    return std::unexpected(written.error());
  return status_answer(service);
}

}  // namespace

// The main window may send everything except a drag. The screenshot history window is judged
// action by action, and any other label is refused.
base::Result<WindowKind> admit_clipboard_request(std::string_view caller_label, const Request& request) {
  if (caller_label == kMainWindowLabel) {
    if (std::holds_alternative<request::Drag>(request)) return fail(kWindowDenied);
    return WindowKind::Main;
  }
  if (caller_label != kScreenshotHistoryWindowLabel) return fail(kWindowDenied);
  const bool admitted = std::visit(
      [](const auto& action) {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, request::Restart> || std::is_same_v<A, request::Settings> ||
                      std::is_same_v<A, request::Favorite> || std::is_same_v<A, request::Clear>) {
          return false;
        } else if constexpr (std::is_same_v<A, request::Drag>) {
          return action.id >= 1;
        } else if constexpr (std::is_same_v<A, request::Delete>) {
          // The size test comes first, so front() is not called on an empty list. {5} is admitted;
          // {}, {0} and {5, 6} are refused.
          return action.ids.size() == 1 && action.ids.front() >= 1;
        } else {
          // Admission is the default: an action added to Request is open to this window unless it
          // is listed above.
          return true;
        }
      },
      request);
  if (!admitted) return fail(kWindowDenied);
  return WindowKind::ScreenshotHistory;
}

base::Result<Request> parse_clipboard_request(const Json& value) {
  auto request = deserialize_clipboard_request(value);
  if (!request) return base::fail(std::string(kRequestArgumentPrefix) + request.error());
  return request;
}

base::Result<Json> run_clipboard_request(ClipboardHistoryState& state, const Request& request, WindowKind window) {
  // Handled before ensure_clipboard_service, so a service that cannot be brought up does not keep
  // the restart from being tried.
  if (std::holds_alternative<request::Restart>(request)) {
    auto status = restart_clipboard_service(state);
    if (!status) return std::unexpected(status.error());
    return clipboard_status_value(*status);
  }
  auto service = ensure_clipboard_service(state);
  if (!service) return std::unexpected(service.error());
  // Each window has its own counter, so a new list in one window does not end a scan made for the
  // other.
  std::atomic<std::uint64_t>& tickets =
      window == WindowKind::ScreenshotHistory ? (*service)->screenshot_history_ticket() : (*service)->main_ticket();
  // Stays 0 for actions that list nothing. fetch_add returns the old value, so with the counter at
  // 7 the request gets ticket 8; the next list draws 9 and makes 8 outdated. History and phrase
  // lists of a window share the counter.
  std::uint64_t ticket = 0;
  // Drawn before the store lock is awaited, so an older scan of the same
  // window gives the lock up at its next row.
  if (std::holds_alternative<request::List>(request) || std::holds_alternative<request::PhraseList>(request))
    ticket = tickets.fetch_add(1) + 1;
  return handle_clipboard_request(**service, request, ticket, tickets);
}

base::Result<Json> handle_clipboard_request(ClipboardHistoryService& service, const Request& request,
                                            std::uint64_t ticket, std::atomic<std::uint64_t>& tickets) {
  return std::visit(
      [&](const auto& action) -> base::Result<Json> {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, request::Status>) {
          return status_answer(service);
        } else if constexpr (std::is_same_v<A, request::Restart>) {
          // run_clipboard_request deals with a restart earlier, so only a direct caller of this
          // function gets this refusal.
          return fail(kRestartUnavailable);
        } else if constexpr (std::is_same_v<A, request::Start>) {
          return status_after(service, start_clipboard_recording(service));
        } else if constexpr (std::is_same_v<A, request::Stop>) {
          return status_after(service, stop_clipboard_recording(service));
        } else if constexpr (std::is_same_v<A, request::Settings>) {
          return apply_settings(service, action.settings);
        } else if constexpr (std::is_same_v<A, request::List>) {
          // with_store does not fit here: the callback needs the lock object itself, so that
          // let_captures_in can work with it during a long scan.
          std::unique_lock store_lock(service.store_mutex());
          auto page = list_history_page(service.store(), action.query, tickets, ticket,
                                        [&] { service.let_captures_in(store_lock); });
          // Released before the page is turned into JSON, so that work does not hold up other
          // users of the store.
          store_lock.unlock();
          if (!page) return std::unexpected(page.error());
          return clipboard_history_page_value(*page);
        } else if constexpr (std::is_same_v<A, request::Detail>) {
          auto detail = with_store(service, [&](HistoryStore& store) { return read_history_detail(store, action.id); });
          if (!detail) return std::unexpected(detail.error());
          return clipboard_record_detail_value(*detail);
        } else if constexpr (std::is_same_v<A, request::Entry>) {
          auto record = with_store(service, [&](HistoryStore& store) { return read_history_record(store, action.id); });
          if (!record) return std::unexpected(record.error());
          return clipboard_record_view_value(*record);
        } else if constexpr (std::is_same_v<A, request::Note>) {
          auto saved = with_store(service, [&](HistoryStore& store) {
            return save_history_note(store, action.id, action.note);
          });
          if (!saved) return std::unexpected(saved.error());
          // The only change in this file published with a record id; the others pass nullopt.
          publish_clipboard_history_change(service, action.id, false);
          return status_answer(service);
        } else if constexpr (std::is_same_v<A, request::PhraseList>) {
          // Passes the ticket like the history list, but keeps the store locked for the whole
          // call, with no callback to let captures in.
          auto page = with_store(service, [&](HistoryStore& store) {
            return list_phrase_page(store, action.query, tickets, ticket);
          });
          if (!page) return std::unexpected(page.error());
          return phrase_page_value(*page);
        } else if constexpr (std::is_same_v<A, request::PhraseDetail>) {
          auto phrase = with_store(service, [&](HistoryStore& store) { return read_phrase(store, action.id); });
          if (!phrase) return std::unexpected(phrase.error());
          return phrase_value(*phrase);
        } else if constexpr (std::is_same_v<A, request::PhraseSave>) {
          return save_phrase_request(service, action);
        } else if constexpr (std::is_same_v<A, request::PhraseFromHistory>) {
          auto phrase =
              with_store(service, [&](HistoryStore& store) { return save_phrase_from_history(store, action.id); });
          if (!phrase) return std::unexpected(phrase.error());
          publish_clipboard_history_change(service, std::nullopt, true);
          return phrase_value(*phrase);
        } else if constexpr (std::is_same_v<A, request::PhraseDelete>) {
          auto deleted = with_store(service, [&](HistoryStore& store) { return delete_phrase(store, action.id); });
          if (!deleted) return std::unexpected(deleted.error());
          publish_clipboard_history_change(service, std::nullopt, true);
          return status_answer(service);
        } else if constexpr (std::is_same_v<A, request::PhraseCopy>) {
          return phrase_copy_request(service, action.id);
        } else if constexpr (std::is_same_v<A, request::Reorder>) {
          auto moved = with_store(service, [&](HistoryStore& store) {
            return reorder_collection(store, action.collection, action.id, action.target_id, action.after);
          });
          if (!moved) return std::unexpected(moved.error());
          // The history window's list shows the order too, whichever window moved it.
          service.screenshot_history_ticket().fetch_add(1);
          // The flag follows the collection moved: Phrases gives true, History false.
          publish_clipboard_history_change(service, std::nullopt, action.collection == Collection::Phrases);
          return status_answer(service);
        } else if constexpr (std::is_same_v<A, request::Drag>) {
          // Drags are not served on this path. Even one that admit_clipboard_request lets through
          // ends here with a refusal.
          return fail(kWindowDenied);
        } else if constexpr (std::is_same_v<A, request::Pin>) {
          return pin_request(service, action.id);
        } else if constexpr (std::is_same_v<A, request::Favorite>) {
          auto set = with_store(service, [&](HistoryStore& store) {
            return set_history_favorite(store, action.id, action.favorite);
          });
          if (!set) return std::unexpected(set.error());
          publish_clipboard_history_change(service, std::nullopt, false);
          return status_answer(service);
        } else if constexpr (std::is_same_v<A, request::Delete>) {
          auto deleted = with_store(service, [&](HistoryStore& store) {
            auto done = delete_history_records(store, action.ids);
            // Purges under the same store lock and only after a successful delete, whereas
            // clear_all purges in either case.
            if (done) purge_drag_files_of_deleted(service.state(), store);
            return done;
          });
          if (!deleted) return std::unexpected(deleted.error());
          publish_clipboard_history_change(service, std::nullopt, false);
          return status_answer(service);
        } else if constexpr (std::is_same_v<A, request::Clear>) {
          return clear_all(service, action.include_favorites);
        } else {
          // Makes the last branch explicit: a new action without a branch of its own fails to
          // compile instead of being run as a copy.
          static_assert(std::is_same_v<A, request::Copy>);
          return copy_request(service, action);
        }
      },
      request);
}

}  // namespace clipboard_history
