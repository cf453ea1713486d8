// What a page in a secondary window may change: the commands that change the
// user's files or the program's settings answer "forbidden" to the toast,
// the file-search results, a screenshot viewer and the colour-picker overlay
// and leave the disk as it was; what those pages call stays open to them.
#include <map>

#include "app/ipc/file_commands/probe_home.h"

namespace {

using namespace probe_test;

// These labels fill the "window" field of a request line; call_line without a window argument
// sends "main" instead. The two tests that loop over this list expect the same answers for each
// label, so a label added here is checked both for the refusals and for the calls that stay open.
const char* const kSecondaryWindows[] = {"screenshot-toast", "file-search-results", "screenshot-viewer-1",
                                         "color-picker-overlay"};

// Every file and link below `root` with its content (or target).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The map is sorted by relative path, so two snapshots compare equal whatever order the disk
  // lists its entries in. Permissions and times are not recorded; a change of mode alone would
  // pass unnoticed.
  std::map<std::string, std::string> files;
  // A default-constructed iterator is the end marker. With default options the walk does not enter
  // folders through symbolic links, so a link that points back up cannot make it loop.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const std::string key = fs::relative(path, root).string();
    // Links have to be tested first, because is_regular_file and is_directory follow them.
    // Otherwise a link to a file would be stored as that file's content, and a dangling link would
    // not be stored at all.
    if (it->is_symlink()) {
      files[key] = "-> " + fs::read_symlink(path).string();
    } else if (it->is_regular_file()) {
      files[key] = read_text(path);
    } else if (it->is_directory()) {
      // Recording folders makes a newly created empty one show up. The trailing slash keeps the
      // kinds apart: an empty file "out" has the key "out", an empty folder "out" has the key
      // "out/", and both have the value "".
      files[key + "/"] = "";
    }
  }
  return files;
}

TEST(SecondaryWindows, CommandsThatChangeFilesOrSettingsAreRefusedAndChangeNothing) {
  ProbeHome h;
  fs::create_directories(h.home / ".ssh");
  // The key, the report and the trashed file give the calls below real targets, so a command that
  // got through would have something to rename, move or delete and the snapshot would show it.
  write_text(h.home / ".ssh" / "id_ed25519", "private key");
  const fs::path document = fs::canonical(h.documents) / "report.txt";
  write_text(document, "the user's text");
  fs::create_directories(h.data / "Trash" / "files");
  fs::create_directories(h.data / "Trash" / "info");
  write_text(h.data / "Trash" / "files" / "old.txt", "trashed");
  write_text(h.data / "Trash" / "info" / "old.txt.trashinfo", "[Trash Info]\nPath=/old.txt\n");
  fs::create_directories(h.documents / "out");
  fs::create_directories(h.data / "applications");
  // canonical throws for a path that does not exist, so this has to come after the key file is
  // written.
  const std::string ssh_key = fs::canonical(h.home / ".ssh" / "id_ed25519").string();
  // The rule reads from .ssh and writes to the applications folder, which the main window may not
  // use either (see the last test). There the answer names the folder problem; here it must be
  // "forbidden", so the window has to be judged before the rule's content.
  const Json rule{{"id", "keys"}, {"name", "Keys"}, {"input", (h.home / ".ssh").string()},
                  {"output", (h.data / "applications").string()}, {"action", "archive-copy"},
                  {"format", "PNG"}, {"quality", "low"}, {"enabled", true}};
  // A list of pairs rather than a map, because batch_rename_files, folder_automation and
  // system_cleanup_run appear several times with different arguments, and because calls[i] must
  // line up with answers[i]. Some arguments name things this test never made, such as "scan-1" or
  // the history id 1; the expected answer is still "forbidden", not an error about the missing
  // item.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"system_cleanup_run", {{"tier", "high"}}},
      {"system_cleanup_run", {{"tier", "low"}}},
      {"system_cleanup_relaunch_as_admin", Json::object()},
      {"batch_rename_files",
       {{"preview", false}, {"entries", Json::array({Json{{"path", ssh_key}, {"new_name", "gone"}}})}}},
      {"batch_rename_files",
       {{"preview", false}, {"entries", Json::array({Json{{"path", document.string()}, {"new_name", "x.txt"}}})}}},
      {"undo_batch_rename", {{"preview", false}}},
      {"recover_batch_rename", {{"preview", false}}},
      {"set_autostart", {{"enabled", true}}},
      {"store_ai_api_key", {{"apiKey", "a key of the page's own"}}},
      {"clear_ai_api_key", Json::object()},
      {"launcher_settings", {{"request", {{"action", "save"}, {"shortcut", "Ctrl+Alt+K"}}}}},
      {"folder_automation", {{"request", {{"action", "save"}, {"rule", rule}}}}},
      {"folder_automation", {{"request", {{"action", "delete"}, {"id", "keys"}}}}},
      {"folder_automation", {{"request", {{"action", "retry"}, {"id", 1}}}}},
      {"move_files_to_recycle_bin", {{"paths", Json::array({document.string()})}, {"scanId", "scan-1"}}},
      {"recycle_duplicate_files", {{"scanId", "scan-1"}, {"selections", Json::array()}}},
      {"import_custom_font", {{"slot", "ui"}, {"sourcePath", document.string()}}},
      {"reset_custom_font", {{"slot", "ui"}}},
      {"import_custom_background", {{"sourcePath", document.string()}}},
      {"clear_custom_background", Json::object()},
      {"set_current_matting_model", {{"modelId", "u2netp"}}},
      {"set_current_transcription_model", {{"modelId", "base"}}},
      {"download_ffmpeg_runtime", Json::object()},
      {"delete_ffmpeg_runtime", Json::object()},
      {"download_libreoffice_runtime", Json::object()},
      {"delete_libreoffice_runtime", Json::object()},
      {"download_matting_model", {{"modelId", "u2netp"}}},
      {"delete_matting_model", {{"modelId", "u2netp"}}},
      {"download_transcription_model", {{"modelId", "base"}}},
      {"delete_transcription_model", {{"modelId", "base"}}},
      {"set_tray_lang", {{"lang", "en"}}},
  };
  // A first run lays down what every start of the program leaves.
  h.run({call_line("exists_path", {{"path", "/"}})});
  // The snapshot has to follow the first run, or the files a start creates would count as changes.
  // It covers the whole root, with bin, tmp and outside as well as the home folder.
  const auto before = snapshot(h.root);
  for (const char* window : kSecondaryWindows) {
    // All calls for one window go to a single probe process, and the files stay in place for the
    // next window's process.
    std::vector<std::string> lines;
    for (const auto& [command, args] : calls) lines.push_back(call_line(window, command, args));
    const auto answers = h.run(lines);
    // A missing or additional output line would shift the pairing or make the loop below read past
    // the end, so the count must match before any answer is looked at.
    ASSERT_EQ(answers.size(), calls.size()) << window;
    for (std::size_t i = 0; i < calls.size(); ++i)
      EXPECT_EQ(answers[i], error_line("forbidden")) << window << " " << calls[i].first << " " << calls[i].second;
  }
  // One comparison after all the windows: a difference shows that something was changed, while the
  // window and the command have to be found through the answers above.
  EXPECT_EQ(snapshot(h.root), before);
}

// What those pages read, and the actions that change nothing, stay open to them.
TEST(SecondaryWindows, ReadingCallsStayOpen) {
  ProbeHome h;
  write_text(h.documents / "note.txt", "hi");
  for (const char* window : kSecondaryWindows) {
    const auto answers = h.run({
        call_line(window, "read_file_bytes_limited", {{"path", (h.documents / "note.txt").string()}, {"maxBytes", 10}}),
        call_line(window, "folder_automation", {{"request", {{"action", "list"}}}}),
        call_line(window, "launcher_settings", {{"request", {{"action", "status"}}}}),
        call_line(window, "get_output_root", Json::object()),
    });
    ASSERT_EQ(answers.size(), 4u) << window;
    // "hi" is two bytes, under the limit of 10, so it comes back whole. Its bytes 0x68 0x69 split
    // into the six-bit values 26, 6 and 36, which are "a", "G" and "k" in Base64, plus one "=" of
    // padding.
    EXPECT_EQ(answers[0], R"({"bytes":"aGk="})") << window;
    // Both sides are parsed, so the order of the keys does not matter. The lists are empty because
    // no rule has been saved in this home.
    EXPECT_EQ(Json::parse(answers[1]), Json::parse(R"({"ok":{"rules":[],"history":[],"statuses":{}}})")) << window;
    // Just the presence of "ok" is checked, which keeps this test independent of the fields of the
    // launcher status.
    EXPECT_TRUE(Json::parse(answers[2]).contains("ok")) << window << " " << answers[2];
    // In this fresh home the output root is null, so the expected line is {"ok":null}.
    EXPECT_EQ(answers[3], ok_line(nullptr)) << window;
  }
}

// The main window keeps every command; the rename and the folder rules still
// refuse the places a rule or a rename may never reach.
TEST(SecondaryWindows, TheMainWindowRenamesItsOwnFilesButNoKeys) {
  ProbeHome h;
  fs::create_directories(h.home / ".ssh");
  write_text(h.home / ".ssh" / "id_ed25519", "private key");
  const fs::path document = fs::canonical(h.documents) / "report.txt";
  write_text(document, "text");
  fs::create_directories(h.documents / "out");
  fs::create_directories(h.documents / "in");
  // The folders named as rule inputs and outputs exist, so the refusals below cannot come from a
  // missing folder.
  fs::create_directories(h.data / "applications");
  // Builds rules that differ in their two folders alone. The first save pairs a refused input with
  // a plain output and the second a plain input with a refused output, so each error can be traced
  // to one folder.
  const auto rule = [&](const fs::path& input, const fs::path& output) {
    return Json{{"id", "r"},       {"name", "R"},      {"input", input.string()}, {"output", output.string()},
                {"action", "archive-copy"}, {"format", "PNG"}, {"quality", "low"},    {"enabled", true}};
  };
  const std::string ssh_key = fs::canonical(h.home / ".ssh" / "id_ed25519").string();
  // The four lines run in one process. The refused rename comes before the permitted one, so the
  // test also shows that a refusal does not stop the lines after it.
  const auto answers = h.run({
      call_line("batch_rename_files",
                {{"preview", false}, {"entries", Json::array({Json{{"path", ssh_key}, {"new_name", "gone"}}})}}),
      call_line("batch_rename_files",
                {{"preview", false}, {"entries", Json::array({Json{{"path", document.string()}, {"new_name", "x.txt"}}})}}),
      call_line("folder_automation", {{"request", {{"action", "save"}, {"rule", rule(h.home / ".ssh", h.documents / "out")}}}}),
      call_line("folder_automation",
                {{"request", {{"action", "save"}, {"rule", rule(h.documents / "in", h.data / "applications")}}}}),
  });
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], error_line("Files in protected folders cannot be renamed"));
  EXPECT_EQ(answers[1], ok_line(1));
  EXPECT_EQ(answers[2], error_line("Hidden folders of the home folder cannot be watched"));
  EXPECT_EQ(answers[3], error_line("Path outside allowed directories"));
  // The error text alone would not prove that the key stayed in place, so the disk is checked too.
  // The next line finds the old text under the new name, which shows that the other rename was
  // really carried out.
  EXPECT_TRUE(fs::exists(h.home / ".ssh" / "id_ed25519"));
  EXPECT_EQ(read_text(fs::canonical(h.documents) / "x.txt"), "text");
}

}  // namespace
