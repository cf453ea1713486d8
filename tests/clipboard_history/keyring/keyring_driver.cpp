// One start of the program's protection layer and clipboard history, run by
// the keyring suite as a child process of its own (libsecret takes the
// session bus from the process). One command per run; the answer is one line
// on standard output: "ok" and a value, or "error" and the failure.
//
//   protect TEXT        protects TEXT into the file "blob" of the home
//   unprotect           the text of that blob
//   state               where the master key stands
//   reach               whether a running keyring takes new secrets
//   history-add TEXT    opens the history and stores TEXT as a copy
//   history-texts       opens the history and lists its texts, one a line
//   history-restart     sets an unreadable history aside
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clipboard_history/capture_storage.h"
#include "clipboard_history/history_queries.h"
#include "clipboard_history/history_store.h"
#include "clipboard_history/key_protection_support.h"
#include "os/keyring.h"
#include "os/protect.h"
#include "os/system_env.h"
#include "support/driver_line.h"

namespace {

using namespace clipboard_history;

std::string_view state_name(os::ProtectionKeyState state) {
  switch (state) {
    case os::ProtectionKeyState::Ready: return "ready";
    case os::ProtectionKeyState::Absent: return "absent";
    case os::ProtectionKeyState::Refused: return "refused";
    case os::ProtectionKeyState::Locked: return "locked";
    case os::ProtectionKeyState::Unreachable: return "unreachable";
    case os::ProtectionKeyState::Failed: return "failed";
  }
  return "?";
}

int answer(const base::Result<std::string>& result) {
  if (result) {
    test_support::driver_line::result("ok", *result);
    test_support::driver_line::done();
    return 0;
  }
  test_support::driver_line::result("error", result.error());
  test_support::driver_line::done("failed");
  return 1;
}

base::Result<std::string> run(os::SystemEnv& env, const std::string& command, const std::string& argument) {
  auto folder = clipboard_history_folder(env, "com.plovarix.desktop");
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path blob_file = *env.home_dir() / "blob";
  if (command == "protect") {
    const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(argument.data()), argument.size());
    auto blob = os::protect_data(env, text);
    if (!blob) return std::unexpected(blob.error());
    std::ofstream(blob_file, std::ios::binary).write(reinterpret_cast<const char*>(blob->data()),
                                                     static_cast<std::streamsize>(blob->size()));
    return std::string("protected");
  }
  if (command == "unprotect") {
    std::ifstream in(blob_file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto text = os::unprotect_data(
        env, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!text) return std::unexpected(text.error());
    return std::string(text->view());
  }
  if (command == "state") return std::string(state_name(os::protection_key_state(env)));
  if (command == "reach") {
    switch (os::keyring_reach(env)) {
      case os::KeyringReach::Absent: return std::string("absent");
      case os::KeyringReach::Locked: return std::string("locked");
      case os::KeyringReach::Ready: return std::string("ready");
    }
  }
  if (command == "history-add") {
    auto store = open_clipboard_store(env, *clipboard_test::user_key_protection(), *folder);
    if (!store) return std::unexpected(store.error());
    auto id = insert_clipboard_record(*store, Text{argument, false}, Provenance{}, 1, 0, Settings{});
    if (!id) return std::unexpected(id.error());
    return std::to_string(*id);
  }
  if (command == "history-texts") {
    auto store = open_clipboard_store(env, *clipboard_test::user_key_protection(), *folder);
    if (!store) return std::unexpected(store.error());
    std::string texts;
    for (std::int64_t id = 1; id <= 100; ++id) {
      auto content = read_history_content(*store, id);
      if (!content) continue;
      if (const auto* text = std::get_if<Text>(&*content)) texts += "|" + text->text;
    }
    return texts;
  }
  if (command == "history-restart") {
    auto preserved = preserve_unreadable_history(env, *clipboard_test::user_key_protection(), *folder);
    if (!preserved) return std::unexpected(preserved.error());
    return preserved->filename().string();
  }
  return base::fail("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  os::SystemEnv env;
  return answer(run(env, argv[1], argc > 2 ? argv[2] : ""));
}
