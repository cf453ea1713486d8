/*
 * Maps a button set to the answer given when its box closes without a choice.
 */
#include "shell/dialogs.h"

namespace shell {

std::string dismissed_answer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok: return "Ok";
    case MessageButtons::OkCancel: return "Cancel";
    case MessageButtons::YesNo: return "No";
    case MessageButtons::YesNoCancel: return "Cancel";
  }
  // Reached only by a value outside the enum.
  return "Cancel";
}

}  // namespace shell
