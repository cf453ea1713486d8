// Native message boxes and file choosers. None blocks the main loop: each
// answers from its response signal.
#include <memory>
#include <set>

#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

constexpr int kResponseOk = 1;
constexpr int kResponseCancel = 2;
constexpr int kResponseYes = 3;
constexpr int kResponseNo = 4;

// GTK's own button texts, in the language its translations are read in.
const char* gtk_text(const char* text) { return g_dgettext("gtk30", text); }

GtkWindow* parent_of(const std::shared_ptr<Window>& parent) {
  auto* window = dynamic_cast<GtkShellWindow*>(parent.get());
  return window ? window->gtk_window() : nullptr;
}

// The message boxes still open, so that the shell's end can close them.
using OpenMessages = std::set<GtkWidget*>;

struct MessageCall {
  MessageButtons buttons;
  MessageAnswer answer;
  GtkWidget* dialog = nullptr;
  std::shared_ptr<OpenMessages> open;
};

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
  auto* call = static_cast<MessageCall*>(data);
  std::string button;
  switch (response) {
    case kResponseOk: button = "Ok"; break;
    case kResponseCancel: button = "Cancel"; break;
    case kResponseYes: button = "Yes"; break;
    case kResponseNo: button = "No"; break;
    default: button = dismissed_answer(call->buttons); break;  // closed without a choice
  }
  MessageAnswer answer = std::move(call->answer);
  call->answer = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `call` through release_message_call
  if (answer) answer(std::move(button));
}

// Runs when the dialog goes, whatever destroyed it: a box destroyed without a
// response (with its parent, or at the shell's end) still answers, as dismissed.
void release_message_call(gpointer data, GClosure*) {
  std::unique_ptr<MessageCall> call(static_cast<MessageCall*>(data));
  call->open->erase(call->dialog);
  if (call->answer) call->answer(dismissed_answer(call->buttons));
}

struct FileCall {
  OpenAnswer open;
  SaveAnswer save;
  bool answered = false;
};

// Ctrl+L, or a typed "/", makes the chooser's location entry and focuses it
// at once, but GTK realizes the entry only with its next frame: the release
// of that key, and keys typed fast after it, would reach a widget without a
// window. It is realized first, so they land in it.
gboolean on_file_key(GtkWidget* dialog, GdkEventKey*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  if (focus && gtk_widget_get_realized(dialog) && !gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
  return FALSE;
}

// Runs when the chooser goes: one destroyed without an answer (with its
// parent) answers as cancelled.
void release_file_call(gpointer data, GClosure*) {
  std::unique_ptr<FileCall> call(static_cast<FileCall*>(data));
  if (call->answered) return;
  if (call->open) call->open(std::nullopt);
  if (call->save) call->save(std::nullopt);
}

void on_file_response(GtkDialog* dialog, int response, gpointer data) {
  auto* call = static_cast<FileCall*>(data);
  if (call->answered) return;
  call->answered = true;
  std::vector<std::filesystem::path> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      picked.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  OpenAnswer open = std::move(call->open);
  SaveAnswer save = std::move(call->save);
  gtk_widget_hide(GTK_WIDGET(dialog));
  // A double click answers on its press: destroyed now, the chooser's
  // widgets would be gone before GTK hands them the release of that click.
  g_idle_add(
      [](gpointer chooser) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(chooser));
        g_object_unref(chooser);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(dialog));
  if (open) {
    if (picked.empty()) return open(std::nullopt);
    return open(std::move(picked));
  }
  if (save) {
    if (picked.empty()) return save(std::nullopt);
    save(picked.front());
  }
}

// A chooser of GTK's own, with the buttons in the interface language. Enter
// accepts.
GtkWidget* new_chooser(const std::string& title, GtkWindow* parent, GtkFileChooserAction action, FileCall* call) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? gtk_text("_Save")
                       : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? gtk_text("_Select")
                                                                         : gtk_text("_Open");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), parent, action,
                                                  gtk_text("_Cancel"), GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), parent ? TRUE : FALSE);
  if (parent) gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_file_response), call, release_file_call, GConnectFlags{});
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_file_key), nullptr);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(on_file_key), nullptr);
  return dialog;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& extension : f.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void apply_default_path(GtkFileChooser* chooser, const std::optional<std::filesystem::path>& path, bool saving) {
  if (!path) return;
  std::error_code ec;
  if (std::filesystem::is_directory(*path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  if (path->has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path->parent_path().c_str());
  if (saving && path->has_filename()) gtk_file_chooser_set_current_name(chooser, path->filename().c_str());
}

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(std::weak_ptr<GtkApp> app) : app_(std::move(app)) {}
  // On the main thread, at the shell's end: boxes still open answer as dismissed.
  ~GtkDialogs() override {
    const OpenMessages still_open = *open_;
    for (GtkWidget* dialog : still_open) {
      if (open_->contains(dialog)) gtk_widget_destroy(dialog);
    }
  }

  void show_message(std::shared_ptr<Window> parent, MessageDialogOptions options, MessageAnswer answer) override {
    run([parent, options = std::move(options), answer = std::move(answer), open = open_]() mutable {
      GtkMessageType type = GTK_MESSAGE_INFO;
      if (options.kind == MessageKind::Warning) type = GTK_MESSAGE_WARNING;
      if (options.kind == MessageKind::Error) type = GTK_MESSAGE_ERROR;
      GtkWidget* dialog = gtk_message_dialog_new(parent_of(parent), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                                 GTK_BUTTONS_NONE, "%s", options.message.c_str());
      if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
      switch (options.buttons) {
        case MessageButtons::Ok:
          gtk_dialog_add_button(GTK_DIALOG(dialog), gtk_text("_OK"), kResponseOk);
          break;
        case MessageButtons::OkCancel:
          gtk_dialog_add_buttons(GTK_DIALOG(dialog), gtk_text("_Cancel"), kResponseCancel, gtk_text("_OK"), kResponseOk,
                                 nullptr);
          break;
        case MessageButtons::YesNo:
          gtk_dialog_add_buttons(GTK_DIALOG(dialog), gtk_text("_No"), kResponseNo, gtk_text("_Yes"), kResponseYes, nullptr);
          break;
        case MessageButtons::YesNoCancel:
          gtk_dialog_add_buttons(GTK_DIALOG(dialog), gtk_text("_Cancel"), kResponseCancel, gtk_text("_No"), kResponseNo,
                                 gtk_text("_Yes"), kResponseYes, nullptr);
          break;
      }
      // Enter agrees, as in the system's own boxes.
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), options.buttons == MessageButtons::Ok ||
                                                                  options.buttons == MessageButtons::OkCancel
                                                              ? kResponseOk
                                                              : kResponseYes);
      gtk_window_set_modal(GTK_WINDOW(dialog), parent_of(parent) ? TRUE : FALSE);
      auto* call = new MessageCall{options.buttons, std::move(answer), dialog, open};
      open->insert(dialog);
      g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), call, release_message_call,
                            GConnectFlags{});
      gtk_widget_show(dialog);
    });
  }

  void open_files(std::shared_ptr<Window> parent, OpenDialogOptions options, OpenAnswer answer) override {
    run([parent, options = std::move(options), answer = std::move(answer)]() mutable {
      const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkWidget* dialog = new_chooser(options.title, parent_of(parent), action, new FileCall{std::move(answer), nullptr});
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple ? TRUE : FALSE);
      add_filters(GTK_FILE_CHOOSER(dialog), options.filters);
      apply_default_path(GTK_FILE_CHOOSER(dialog), options.default_path, false);
      gtk_window_present(GTK_WINDOW(dialog));
    });
  }

  void save_file(std::shared_ptr<Window> parent, SaveDialogOptions options, SaveAnswer answer) override {
    run([parent, options = std::move(options), answer = std::move(answer)]() mutable {
      GtkWidget* dialog = new_chooser(options.title, parent_of(parent), GTK_FILE_CHOOSER_ACTION_SAVE,
                                      new FileCall{nullptr, std::move(answer)});
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
      add_filters(GTK_FILE_CHOOSER(dialog), options.filters);
      apply_default_path(GTK_FILE_CHOOSER(dialog), options.default_path, true);
      gtk_window_present(GTK_WINDOW(dialog));
    });
  }

 private:
  template <class F>
  void run(F work) {
    auto app = app_.lock();
    if (!app) return;
    if (app->is_main_thread()) {
      work();
    } else {
      app->post_to_main_thread(std::move(work));
    }
  }

  std::weak_ptr<GtkApp> app_;
  std::shared_ptr<OpenMessages> open_ = std::make_shared<OpenMessages>();
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs(std::weak_ptr<GtkApp> app) { return std::make_unique<GtkDialogs>(std::move(app)); }

}  // namespace shell::gtk
