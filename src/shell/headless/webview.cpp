// Webviews of the headless backend: pages that answer scripts through the
// test's handler and can be made to die or to stay unloaded.
#include "shell/headless/internal.h"

namespace shell::headless_detail {

std::string HeadlessWebview::url() const {
  std::lock_guard lock(mutex_);
  // The address is empty until the page counts as loaded, and becomes empty again after
  // set_loaded(false).
  return loaded_ ? "plovarix://localhost/index.html" : "";
}

bool HeadlessWebview::page_alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void HeadlessWebview::set_alive(bool alive) {
  std::lock_guard lock(mutex_);
  alive_ = alive;
}

void HeadlessWebview::set_loaded(bool loaded) {
  std::lock_guard lock(mutex_);
  loaded_ = loaded;
}

void HeadlessWebview::call_function(std::string body, ScriptArguments arguments, ScriptDone done) {
  // With the application gone there is no loop to post to, so `done` runs at once on the calling
  // thread. Otherwise it runs later, inside the posted task.
  auto app = app_.lock();
  if (!app) {
    if (done) done(std::unexpected(std::string("the application is gone")));
    return;
  }
  // `alive` is sampled now, not when the task runs: a page marked dead afterwards still answers
  // scripts already queued. The captured `app` keeps the application in existence until the task
  // is finished with it.
  app->post_to_main_thread([app, label = label_, body = std::move(body), arguments = std::move(arguments),
                            done = std::move(done), alive = page_alive()]() mutable {
    HeadlessApp::ScriptHandler handler;
    {
      std::lock_guard lock(app->impl_->mutex);
      // The script is recorded before the liveness check, so scripts() also lists calls that fail
      // because the page is dead.
      app->impl_->scripts.push_back({label, body, arguments});
      // The handler is copied out and called after the lock is released, which lets it use
      // scripts() or set_script_handler() itself.
      handler = app->impl_->script_handler;
    }
    // This is the answer of a live page when no handler is set: the JSON text null.
    base::Result<std::string> result = std::string("null");
    if (!alive) {
      result = std::unexpected(std::string("the web process is gone"));
    } else if (handler) {
      result = handler(label, body, arguments);
    }
    if (done) done(std::move(result));
  });
}

}  // namespace shell::headless_detail

namespace shell {

using headless_detail::HeadlessWebview;

void HeadlessApp::set_script_handler(ScriptHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->script_handler = std::move(handler);
}

std::vector<RecordedScript> HeadlessApp::scripts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->scripts;
}

void HeadlessApp::set_page_alive(const std::string& webview, bool alive) {
  auto view = std::static_pointer_cast<HeadlessWebview>(get_webview(webview));
  if (view) view->set_alive(alive);
}

void HeadlessApp::set_page_loaded(const std::string& webview, bool loaded) {
  auto view = std::static_pointer_cast<HeadlessWebview>(get_webview(webview));
  if (view) view->set_loaded(loaded);
}

}  // namespace shell
