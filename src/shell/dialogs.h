#pragma once
// Native message and file dialogs. Each answers through a callback on the
// main thread once the user has closed the dialog.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class Window;

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

struct OpenDialogOptions {
  std::string title;
  std::optional<std::filesystem::path> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

struct SaveDialogOptions {
  std::string title;
  std::optional<std::filesystem::path> default_path;
  std::vector<FileFilter> filters;
};

// "Ok", "Cancel", "Yes" or "No".
using MessageAnswer = std::function<void(std::string button)>;
// None when the user cancelled.
using OpenAnswer = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;
using SaveAnswer = std::function<void(std::optional<std::filesystem::path>)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `parent` may be null.
  virtual void show_message(std::shared_ptr<Window> parent, MessageDialogOptions options, MessageAnswer answer) = 0;
  virtual void open_files(std::shared_ptr<Window> parent, OpenDialogOptions options, OpenAnswer answer) = 0;
  virtual void save_file(std::shared_ptr<Window> parent, SaveDialogOptions options, SaveAnswer answer) = 0;
};

// The button that cancels a box of this kind: "Cancel" or "No"; "Ok" for Ok.
std::string dismissed_answer(MessageButtons buttons);

}  // namespace shell
