/*
 * Builds the tray menu in one of two languages, turns menu choices and icon clicks into calls on
 * the services and the main window, and makes quitting a question to the page. request_tray_quit
 * runs a script in main's page, the page's answer comes back to complete_tray_quit, and an agreed
 * quit asks for the exit there. When no page can answer, request_tray_quit asks for the exit
 * itself. Closing main takes the same quit path if the tray can't be reached. The item ids join
 * the built menu to its handler, so a new item needs its id in both.
 */
#include "app/tray/tray.h"

#include "app/lifecycle/main_window.h"
#include "app/services/services.h"
#include "base/log.h"
#include "shell/app.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace app::tray {
namespace {

// The strings are matched to the fields of TrayTexts by position, so a change to the field order
// must be made in both tables; the compiler would not notice swapped labels.
constexpr TrayTexts kEnglish{"Show PlovArix",  "Clipboard history: recording", "Clipboard history: not recording",
                             "Start at login", "Take a screenshot",            "Quit PlovArix"};
constexpr TrayTexts kChinese{"显示主程序", "剪贴板历史：正在记录", "剪贴板历史：未开启记录", "登录时启动", "截图",
                             "退出 PlovArix"};

// Promise.resolve lets a listener put a plain value in `ready` as well; a
// rejected promise counts as "no" (main is shown), so the quit can always be
// answered.
constexpr char kTrayQuitScript[] = R"JS(
const detail = { ready: Promise.resolve(true) };
window.dispatchEvent(new CustomEvent("plovarix:tray-quit", { detail }));
const ready = detail.ready;
Promise.resolve(ready)
  .then((value) => value === true, () => false)
  .then((value) => window.__PLOVARIX_IPC__.invoke("complete_tray_quit", { ready: value }))
  .catch(() => {});
return null;
)JS";

}  // namespace

const TrayTexts& tray_texts(std::string_view lang) { return lang == "zh" ? kChinese : kEnglish; }

std::string_view clipboard_status_text(std::string_view lang, bool recording) {
  const auto& texts = tray_texts(lang);
  return recording ? texts.clipboard_recording : texts.clipboard_not_recording;
}

base::Result<std::shared_ptr<shell::Menu>> build_tray_menu(shell::AppHandle& app, std::string_view lang) {
  const auto& texts = tray_texts(lang);
  const auto& services = services::services_of(app);
  auto show = shell::make_plain_item(kShowItem, std::string(texts.show));
  auto quit = shell::make_plain_item(kQuitItem, std::string(texts.quit));

  // Read once, so that the item's label and its check mark agree.
  const bool recording = services.clipboard_recording(app);
  auto clipboard = shell::make_check_item(kClipboardItem, std::string(clipboard_status_text(lang, recording)), recording);
  services.clipboard_tray_status_text(app, clipboard, std::string(lang));

  // Starts unchecked. If the service can't read the setting, the item stays in the menu but is
  // disabled, and the menu is still built.
  auto autostart = shell::make_check_item(kAutostartItem, std::string(texts.autostart), false);
  if (!services.sync_autostart_menu_item(app, autostart)) {
    base::ignore_result(autostart->set_enabled(false),
                        "the tray item is decoration; the warning below is logged either way");
    base::log::warn(kAutostartLogTarget, kAutostartReadWarning);
  }
  auto screenshot = shell::make_plain_item(kScreenshotItem, std::string(texts.screenshot));
  return std::make_shared<shell::Menu>(
      std::vector<std::shared_ptr<shell::MenuItem>>{show, clipboard, autostart, screenshot, quit});
}

base::Status set_tray_lang(shell::AppHandle& app, std::string_view lang) {
  // Building comes before the icon is looked up, so a build failure is returned even when there is
  // no icon. It also hands new clipboard and autostart items to their services each time.
  auto menu = build_tray_menu(app, lang);
  if (!menu) return base::fail(menu.error());
  auto icon = app.tray_by_id(kTrayId);
  if (!icon) return base::ok();
  return icon->set_menu(*menu);
}

// An id that matches none of the branches is ignored.
void handle_tray_menu_event(shell::AppHandle& app, std::string_view item_id) {
  if (item_id == kShowItem) {
    base::log::info(lifecycle::kRunnerTarget, "tray: show main window");
    lifecycle::show_main_window(app);
  } else if (item_id == kQuitItem) {
    base::log::info(lifecycle::kRunnerTarget, "tray: quit");
    request_tray_quit(app);
  } else if (item_id == kClipboardItem) {
    services::services_of(app).spawn_clipboard_toggle(app);
  } else if (item_id == kAutostartItem) {
    services::services_of(app).toggle_autostart_from_tray(app);
  } else if (item_id == kScreenshotItem) {
    base::log::info(lifecycle::kRunnerTarget, "tray: take a screenshot");
    services::services_of(app).spawn_screenshot_capture(app);
  }
}

void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEventKind::Click && event.button == shell::MouseButton::Left &&
      event.button_state == shell::MouseButtonState::Up) {
    base::log::info(lifecycle::kRunnerTarget, "tray: show main window (icon click)");
    lifecycle::show_main_window(app);
  }
}

std::string_view tray_quit_script() { return kTrayQuitScript; }

void request_tray_quit(shell::AppHandle& app) {
  auto main = app.get_window(lifecycle::kMainWindow);
  // A missing window gives an empty list, so it ends in the same null page as a window without
  // webviews, and front() is not called on an empty list.
  const auto labels = main ? main->webview_labels() : std::vector<std::string>{};
  auto page = labels.empty() ? nullptr : app.get_webview(labels.front());
  // No page left to ask, or none loaded yet (a script run before the first
  // document commits dies with the blank one): nothing can answer, so the
  // quit goes ahead.
  if (!main || !page || !page->page_alive() || page->url().empty()) {
    app.request_exit(0);
    return;
  }
  // The script's result can arrive after the application has gone. The callback therefore holds a
  // weak handle and does nothing if it can't be locked.
  std::weak_ptr<shell::AppHandle> weak = app.shared_handle();
  page->call_function(std::string(kTrayQuitScript), {}, [weak](base::Result<std::string> done) {
    // Success here says only that the script ran; the page's yes or no arrives separately through
    // complete_tray_quit. On a failure the application keeps running and main is shown, so the
    // user isn't left with a quit that had no visible effect.
    if (done) return;
    auto owner = weak.lock();
    if (!owner) return;
    base::log::warn(lifecycle::kRunnerTarget, "Unable to request tray exit: " + done.error());
    lifecycle::show_main_window(*owner);
  });
}

void complete_tray_quit(shell::Window& caller, bool ready) {
  if (caller.label() != lifecycle::kMainWindow) return;
  auto app = caller.app();
  if (!app) return;
  if (ready) {
    app->request_exit(0);
  } else {
    lifecycle::show_main_window(*app);
  }
}

bool tray_reachable(shell::AppHandle& app) {
  auto icon = app.tray_by_id(kTrayId);
  return icon && icon->reachable();
}

base::Status close_main_window(shell::AppHandle& app, const std::function<base::Status()>& hide) {
  // The status of `hide` is passed on as it is. On the other path ok means only that the quit was
  // requested, because the page may still refuse it.
  if (tray_reachable(app)) return hide();
  base::log::info(lifecycle::kRunnerTarget, "main closed with no notification area showing the tray: quit");
  request_tray_quit(app);
  return base::ok();
}

}  // namespace app::tray
