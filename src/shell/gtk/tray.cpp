// Tray icons as status-notifier items (libayatana-appindicator3). The menu
// model stays the truth: the native menu mirrors every change of its items,
// and a click on a check item is undone natively until the model changes.
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <atomic>

#include "base/log.h"
#include "os/env.h"
#include "os/files.h"
#include "shell/gtk/internal.h"

#include <gdk/gdkx.h>
// Xlib's macros would rewrite our names.
#undef Status

namespace shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk::tray";

std::filesystem::path runtime_base(const os::Env& env) {
  if (auto runtime = env.variable("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) return *runtime;
  return env.temp_dir();
}

// Icons of runs that ended without removing theirs (killed, crashed): each
// file name carries the process that wrote it.
void remove_stale_icons(const std::filesystem::path& folder, const std::string& tray_id) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(tray_id + "-") || !name.ends_with(".png")) continue;
    const std::string rest = name.substr(tray_id.size() + 1);
    const auto dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || dash > 9) continue;
    const std::string pid_text = rest.substr(0, dash);
    if (!std::all_of(pid_text.begin(), pid_text.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const auto pid = static_cast<pid_t>(std::stol(pid_text));
    if (pid == getpid() || (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
    ::unlink(entry.path().c_str());
  }
}

// The icon goes to a private folder of ours: the indicator takes a file.
base::Result<std::pair<std::filesystem::path, std::string>> write_icon(const os::Env& env, const std::string& identifier,
                                                                       const std::string& tray_id, const Image& icon) {
  static std::atomic<unsigned> counter{0};
  const auto folder = runtime_base(env) / (identifier + "-" + std::to_string(getuid()) + "-tray");
  if (auto made = os::create_private_dir(folder); !made) {
    // An existing folder must be ours alone (it may sit in a shared temp folder).
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0) {
      return base::fail(made.error());
    }
  }
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return base::fail("the tray icon image is malformed");
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  remove_stale_icons(folder, tray_id);
  const std::string name = tray_id + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  const auto file = folder / (name + ".png");
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return base::fail("cannot write the tray icon: " + text);
  }
  return std::pair{folder, name};
}

// The indicator looks for its theme folder in the default icon theme's search
// path and, when the folder is not there, reads past the end of that list.
// With the folder already in the list its search always ends on it.
void add_to_icon_search_path(const std::filesystem::path& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = folder == paths[i];
  g_strfreev(paths);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

class GtkTray;

struct ItemBinding {
  GtkTray* tray;
  std::shared_ptr<MenuItem> item;
  GtkWidget* widget = nullptr;
  gulong handler = 0;
  std::uint64_t token = 0;
};

void apply_state(ItemBinding& binding, const MenuItemState& state) {
  if (!binding.widget) return;
  g_signal_handler_block(binding.widget, binding.handler);
  gtk_menu_item_set_label(GTK_MENU_ITEM(binding.widget), state.text.c_str());
  gtk_widget_set_sensitive(binding.widget, state.enabled ? TRUE : FALSE);
  if (GTK_IS_CHECK_MENU_ITEM(binding.widget)) {
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(binding.widget), state.checked ? TRUE : FALSE);
  }
  g_signal_handler_unblock(binding.widget, binding.handler);
}

// A watcher can take the icon's registration while no panel shows it. Only
// a watcher that answers "no host" counts: one too busy to answer in time is
// taken to have its panel, so a slow bus never turns a close into a quit.
bool status_notifier_host_registered() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    const bool gone = error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
                                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS));
    if (error) g_error_free(error);
    return !gone;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// Without a watcher the indicator falls back to an icon in an XEmbed tray,
// which shows only when such a tray runs.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  return XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, name.c_str())) != None;
}

class GtkTray final : public TrayIcon, public std::enable_shared_from_this<GtkTray> {
 public:
  GtkTray(std::weak_ptr<GtkApp> app, TrayIconOptions options) : app_(std::move(app)), options_(std::move(options)) {}
  ~GtkTray() override {
    // The panel reads the file while the icon shows; nothing needs it after.
    if (!icon_file_.empty()) ::unlink(icon_file_.c_str());
    unbind();
    if (menu_widget_) g_object_unref(menu_widget_);
    if (indicator_) g_object_unref(indicator_);
  }

  const std::string& id() const override { return options_.id; }

  base::Status build(GtkApp& app) {
    const std::string indicator_id = app.info().identifier + "." + options_.id;
    indicator_ = app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return base::fail("cannot create the tray icon");
    // The indicator's fallback without a watcher is an XEmbed icon, which a
    // Wayland compositor cannot show (GTK complains trying): there the icon
    // waits for a watcher instead.
    if (GdkDisplay* display = gdk_display_get_default(); display && !GDK_IS_X11_DISPLAY(display)) {
      APP_INDICATOR_GET_CLASS(indicator_)->fallback = [](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
    }
    if (options_.icon) {
      auto written = write_icon(app.env(), app.info().identifier, options_.id, *options_.icon);
      if (!written) return base::fail(written.error());
      icon_file_ = written->first / (written->second + ".png");
      add_to_icon_search_path(written->first);
      app_indicator_set_icon_theme_path(indicator_, written->first.c_str());
      app_indicator_set_icon_full(indicator_, written->second.c_str(), app.info().product_name.c_str());
    }
    if (options_.tooltip) app_indicator_set_title(indicator_, options_.tooltip->c_str());
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection_changed), this);
    show_menu(options_.menu);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return base::ok();
  }

  base::Status set_menu(std::shared_ptr<Menu> menu) override {
    return on_main(app_, [this, menu]() -> base::Status {
      {
        std::lock_guard lock(mutex_);
        options_.menu = menu;
      }
      show_menu(menu);
      return base::ok();
    });
  }

  std::shared_ptr<Menu> menu() const override {
    std::lock_guard lock(mutex_);
    return options_.menu;
  }

  base::Status set_tooltip(std::optional<std::string> tooltip) override {
    return on_main(app_, [this, tooltip]() -> base::Status {
      options_.tooltip = tooltip;
      app_indicator_set_title(indicator_, tooltip ? tooltip->c_str() : "");
      return base::ok();
    });
  }

  bool reachable() const override {
    auto answer = on_main(app_, [this]() -> base::Result<bool> {
      // A watcher with its panel counts even before the icon's connection
      // is reported, which can come late on a busy bus.
      return status_notifier_host_registered() || (!connected_ && xembed_tray_present());
    });
    return answer && *answer;
  }

  // Whether a panel shows the icon, for the log a user sends.
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    static_cast<GtkTray*>(data)->connected_ = connected != FALSE;
    base::log::info(kLogTarget, connected ? "tray icon registered with the notification area"
                                          : "tray icon not registered: no notification area");
  }

  void chosen(ItemBinding& binding) {
    // The model decides the check mark; undo the toggle the widget made itself.
    apply_state(binding, binding.item->state());
    auto app = app_.lock();
    if (app && options_.on_menu_event) options_.on_menu_event(*app, binding.item->id());
  }

 private:
  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* binding = static_cast<ItemBinding*>(data);
    binding->tray->chosen(*binding);
  }

  void unbind() {
    for (auto& binding : bindings_) binding->item->unsubscribe(binding->token);
    bindings_.clear();
  }

  void show_menu(const std::shared_ptr<Menu>& menu) {
    unbind();
    GtkWidget* widget = gtk_menu_new();
    g_object_ref_sink(widget);
    if (menu) {
      for (const auto& item : menu->items()) {
        const auto state = item->state();
        auto binding = std::make_unique<ItemBinding>();
        binding->tray = this;
        binding->item = item;
        binding->widget = item->kind() == MenuItemKind::Check ? gtk_check_menu_item_new_with_label(state.text.c_str())
                                                              : gtk_menu_item_new_with_label(state.text.c_str());
        binding->handler = g_signal_connect(binding->widget, "activate", G_CALLBACK(on_activate), binding.get());
        apply_state(*binding, state);
        gtk_menu_shell_append(GTK_MENU_SHELL(widget), binding->widget);
        gtk_widget_show(binding->widget);
        std::weak_ptr<GtkTray> weak = weak_from_this();
        ItemBinding* raw = binding.get();
        binding->token = item->subscribe([weak, raw](const MenuItemState&) {
          auto tray = weak.lock();
          if (!tray) return;
          auto app = tray->app_.lock();
          if (!app) return;
          app->post_to_main_thread([weak, raw] {
            auto owner = weak.lock();
            if (!owner) return;
            for (auto& b : owner->bindings_) {
              if (b.get() == raw) apply_state(*b, b->item->state());
            }
          });
        });
        bindings_.push_back(std::move(binding));
      }
    }
    app_indicator_set_menu(indicator_, GTK_MENU(widget));
    if (menu_widget_) g_object_unref(menu_widget_);
    menu_widget_ = widget;
  }

  std::weak_ptr<GtkApp> app_;
  mutable std::mutex mutex_;
  TrayIconOptions options_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_widget_ = nullptr;
  std::filesystem::path icon_file_;
  std::vector<std::unique_ptr<ItemBinding>> bindings_;
  // Main thread only.
  bool connected_ = false;
};

}  // namespace

std::shared_ptr<TrayIcon> make_tray_icon(GtkApp& app, TrayIconOptions options, std::string& error) {
  auto tray = std::make_shared<GtkTray>(app.weak_from_this(), std::move(options));
  if (auto built = tray->build(app); !built) {
    error = built.error();
    base::log::debug(kLogTarget, "tray icon not created: " + error);
    return nullptr;
  }
  return tray;
}

}  // namespace shell::gtk
