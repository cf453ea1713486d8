/*
 * Creates the state objects that command bodies share and hands each one to the registry together
 * with a fixed name. Factories come from the headers of the individual subsystems, so this is the
 * one place that ties them together. The calls run in sequence, which makes the registration order
 * the order of the lines.
 */
#include "app/ipc/managed_states.h"

#include "app/ipc/bodies/clipboard_history.h"
#include "app/ipc/bodies/desktop_services.h"
#include "app/ipc/bodies/file_maintenance.h"
#include "app/ipc/bodies/file_search.h"
#include "app/ipc/bodies/quick_screenshot.h"
#include "app/ipc/bodies/translation_transcription.h"
#include "app/ipc/bodies/vision_models.h"
#include "app/ipc/bodies/workbench.h"
#include "shell/state_registry.h"

namespace app::ipc {

// The environment is passed on by reference to five of the factories; the other ten states are
// created without it. A new state needs its factory declared in a bodies header and a line here,
// placed with the fixed order in mind.
void register_managed_states(shell::StateRegistry& registry, os::Env& env) {
  using namespace bodies;
  registry.manage(make_window_corner_radius_state(), "WindowCornerRadiusState");
  registry.manage(make_autostart_state(), "AutostartState");
  registry.manage(make_screen_picker_shortcut_state(), "ScreenPickerShortcutState");
  registry.manage(make_folder_state(), "FolderState");
  registry.manage(make_launcher_state(), "LauncherState");
  registry.manage(make_screenshot_state(), "ScreenshotState");
  registry.manage(make_file_search_state(env), "FileSearchState");
  registry.manage(make_auxiliary_window_registry(), "Registry");
  registry.manage(make_translation_state(env), "TranslationState");
  registry.manage(make_ocr_state(env), "OcrState");
  registry.manage(make_disk_space_state(env), "DiskSpaceState");
  registry.manage(make_clipboard_history_state(env), "ClipboardHistoryState");
  registry.manage(make_matting_state(), "MattingState");
  registry.manage(make_teleprompter_recognition_state(), "TeleprompterRecognitionState");
  registry.manage(make_meeting_recognition_state(), "MeetingRecognitionState");
}

}  // namespace app::ipc
