// The file maintenance and system tool pages in the real program: the disk
// map clicked through, duplicates moved to the Trash and thousands of groups
// in a windowed list, a batch rename with its undo, the banner of an
// interrupted rename, clean-up runs on a fixture system with other users'
// files, a large file moved to the Trash, the Trash and folders opened
// without a file manager, and the graphics view on Xvfb. Screenshots of the
// pages, in both themes and languages, go to <build>/artifacts/.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "gui_fixture.h"
#include "os/fd.h"
#include "support/rerun.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

// Compares breadcrumb text without its layout: "root › big" with line breaks around the arrow
// becomes "root›big". Only ASCII blanks are removed, so the bytes of the arrow, all above 127 in
// UTF-8, are never touched. The text is taken by value, and the caller's string stays as it was.
std::string without_blanks(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\t'; });
  return text;
}

// The tree builders only write files below the home's documents folder, so they can run before or
// after start(). The scan, rename and graphics helpers act on the program's window and need
// start() first. The scan helpers also wait for fixed counts (three tiles, two groups), so they
// fit only trees shaped like disk_tree() and duplicate_tree().
class FileMaintenanceGui : public FrontendGui {
 protected:
  // Asking twice for the same name gives the same folder with whatever it already holds, because
  // create_directories accepts an existing one. Trees that must not mix therefore need different
  // names.
  fs::path folder(const std::string& name) {
    const fs::path dir = home_.documents() / name;
    fs::create_directories(dir);
    return dir;
  }

  // Takes the name of the dialog, not of its button: "dup-confirm" clicks "dup-confirm-ok". What
  // is waited for is an absence, so the wait hangs on the body and the predicate looks up the
  // dialog by itself. A closed dialog does not mean that the work is finished; callers wait for
  // the result separately.
  void confirm(const std::string& probe) {
    click("[data-probe=" + probe + "-ok]");
    wait_dom("body", [&](const Json&) { return dom("main", "[data-probe=" + probe + "]").is_null(); });
  }

  // What trash-list reports of the home's Trash: the original paths.
  std::vector<std::string> trashed() {
    os::SpawnOptions options;
    options.program = "trash-list";
    options.stdout_mode = os::Stdio::Pipe;
    options.env_set = env();
    // A fixed UTF-8 locale makes the listing independent of the locale the tests are run in, and
    // paths with other than ASCII characters stay readable.
    options.env_set.push_back({"LC_ALL", "C.UTF-8"});
    auto listed = os::run_with_deadline(std::move(options), 60s);
    // A gtest ASSERT cannot be used in a function that returns a value. The failure is therefore
    // recorded here and an empty list is returned, which the callers then compare like any other.
    EXPECT_TRUE(listed) << (listed ? "" : listed.error());
    std::vector<std::string> out;
    if (!listed) return out;
    std::istringstream lines(listed->stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
      // "2026-12-17 12:00:00 /path"
      const auto at = line.find(' ', 11);
      // The date fills positions 0 to 9 and the time 11 to 18, so the search from 11 finds the
      // blank at 19 and the path starts at 20. Searching from 0 would stop between date and time.
      // Lines without such a blank, and lines that do not name this test's home, are dropped, so
      // Trash folders elsewhere on the machine do not count.
      if (at != std::string::npos && line.find(home_.root().string(), at) != std::string::npos)
        out.push_back(line.substr(at + 1));
    }
    // Sorted so that tests can compare with a fixed list, whatever order the tool prints in.
    std::sort(out.begin(), out.end());
    return out;
  }

  // A disk tree whose largest folder, "big", holds three files.
  fs::path disk_tree() {
    // The sizes fix the order the tests expect: "big" adds up to 600,000 bytes, "mid" to 50,000
    // and small.txt to 20,000. Both the root and "big" have three entries, so a count of three
    // tiles holds on either level, and one.bin is the largest inside "big".
    const fs::path root = folder("root");
    fs::create_directories(root / "big");
    fs::create_directories(root / "mid");
    test_support::write_text(root / "big" / "one.bin", std::string(300000, 'a'));
    test_support::write_text(root / "big" / "two.bin", std::string(200000, 'b'));
    test_support::write_text(root / "big" / "three.bin", std::string(100000, 'c'));
    test_support::write_text(root / "mid" / "half.bin", std::string(50000, 'd'));
    test_support::write_text(root / "small.txt", std::string(20000, 'e'));
    return root;
  }

  // Two groups of two identical files.
  fs::path duplicate_tree() {
    // The first text has 21 bytes and the second 25. As the page lists the smallest groups first,
    // the a.txt pair is the first group and the b.pdf pair the second, and tests that pick
    // :first-of-type depend on that. Changing a text so that the sizes swap would change which
    // files those tests move.
    const fs::path dups = folder("dups");
    fs::create_directories(dups / "sub");
    test_support::write_text(dups / "a.txt", "the first text, twice");
    test_support::write_text(dups / "sub" / "a.txt", "the first text, twice");
    test_support::write_text(dups / "b.pdf", "a second file, also twice");
    test_support::write_text(dups / "sub" / "b.pdf", "a second file, also twice");
    test_support::write_text(dups / "c.pdf", "only once");
    return dups;
  }

  // Each file holds its own original name. After a rename the content therefore still tells which
  // file it was, and a swap of two files would be noticed.
  std::vector<fs::path> photos() {
    const fs::path dir = folder("photos");
    std::vector<fs::path> out;
    for (const char* name : {"DSC_0001.jpg", "DSC_0002.jpg", "DSC_0003.jpg"}) {
      test_support::write_text(dir / name, name);
      out.push_back(dir / name);
    }
    return out;
  }

  // Expects a folder with exactly three entries at its top level, as disk_tree() makes; another
  // count would let the wait run out.
  void scan_disk(const fs::path& root) {
    open_tool("disk-space");
    drop_paths({root}, "[data-probe=disk-folder-path]");
    click("[data-probe=disk-start]");
    wait_dom("[data-probe=disk-tile]", [](const Json& v) { return v["count"] == 3; }, 100);
  }

  // Expects exactly two groups, as duplicate_tree() makes. Tests with other trees drop the folder
  // and click the scan button themselves, then wait for the totals instead.
  void scan_duplicates(const fs::path& dups) {
    open_tool("duplicate-files");
    drop_paths({dups}, "[data-probe=dup-folder-path]");
    click("[data-probe=dup-scan]");
    wait_dom("[data-probe=dup-group]", [](const Json& v) { return v["count"] == 2; }, 100);
  }

  // The graphics view on Xvfb: no adapter nor monitor, and why; the one
  // screen of the display.
  void check_graphics_view() {
    open_tool("hardware");
    click("[data-probe=hardware-views] [data-value=gpu]");
    Json found = Json();
    // The return value is not used: when neither element shows up in time, the assertions below
    // report what was found last. Both are asked for in one probe call, the screen first and the
    // error second, and the size is checked before either is read.
    test_support::eventually(
        [&] {
          found =
              probe("main", Json::array({{{"dom", "[data-probe=gpu-screen]"}}, {{"dom", "[data-probe=gpu-error]"}}}));
          return found.size() == 2 && (found[0]["value"].is_object() || found[1]["value"].is_object());
        },
        20s);
    ASSERT_EQ(found.size(), 2u);
    // This ends only the helper, so the calling test passes without a look at the screens. Any
    // other error text goes on, and without a screen it fails at the next assertion, with both
    // answers printed.
    if (found[1]["value"].is_object() &&
        found[1]["value"]["text"].get<std::string>().find("not built yet") != std::string::npos)
      return;  // the graphics command is not built in this tree
    ASSERT_TRUE(found[0]["value"].is_object()) << found.dump();
    EXPECT_NE(found[0]["value"]["text"].get<std::string>().find("1920"), std::string::npos) << found.dump();
    // The words mean "no graphics driver found". The page is expected in Chinese here, as no test
    // step has changed the language before.
    EXPECT_NE(dom("main", "[data-probe=gpu-no-adapters]")["text"].get<std::string>().find("未找到显卡驱动"),
              std::string::npos);
    EXPECT_TRUE(dom("main", "[data-probe=gpu-no-monitors]").is_object());
  }

  // Typed keys are lost now and then on a busy display: the field is read
  // back and typed again, at most three times.
  void type_pattern(const std::string& text) {
    // The loop ends as soon as the field reads exactly the wanted text, and each attempt has three
    // seconds for that. After the third miss the failure is recorded but does not stop the test,
    // so later checks still show what the page did with the wrong pattern.
    for (int attempt = 0; attempt < 3; ++attempt) {
      type_into("[data-probe=rename-pattern]", text);
      if (test_support::eventually([&] { return dom("main", "[data-probe=rename-pattern]")["value"] == text; }, 3s)) return;
    }
    ADD_FAILURE() << "the pattern field reads " << dom("main", "[data-probe=rename-pattern]").dump();
  }

  // The three photos numbered "trip_01" to "trip_03" in the preview.
  void number_photos(const std::vector<fs::path>& files) {
    // The screenshot test calls this once for each language and theme with the same three files,
    // so the list must still count three rows when they are dropped again.
    open_tool("batch-rename");
    drop_paths(files, "[data-probe=rename-row]", [](const Json& v) { return v["count"] == 3; });
    // The page keeps its rules while the program runs: numbering may be on.
    if (dom("main", "[data-probe=rename-pattern]")["disabled"] == true) click("[data-probe=rename-numbering]");
    // The field is disabled while numbering is off, and text typed then would go nowhere. The box
    // is clicked only when the field is found disabled, since a click on every call would switch
    // numbering off again the second time.
    wait_dom("[data-probe=rename-pattern]", [](const Json& v) { return v["disabled"] == false; });
    // "{n:02}" is the running number padded to two digits, so the first file gets "trip_01" and
    // the third "trip_03". The extension is not part of the pattern and is expected to stay:
    // "trip_01.jpg".
    type_pattern("trip_{n:02}");
    // With "replace" the pattern takes the place of the old name. Any remainder of "DSC_0001" in
    // the result would keep the wait below from ending.
    click("[data-probe=rename-position] [data-value=replace]");
    wait_dom("[data-probe=rename-new]", [](const Json& v) { return v["text"] == "trip_01.jpg"; });
  }
};

// Goes down one level by a click, up again by the keyboard, leaves the page and comes back, then
// scans anew. The graphics view is checked at the end of the same run, so it needs no start of its
// own.
TEST_F(FileMaintenanceGui, TheDiskMapOpensTheBiggestFolderAndGoesBackAndTheGraphicsViewShowsXvfb) {
  const fs::path root = disk_tree();
  start();
  scan_disk(root);
  // The first tile in the page is that of the largest entry, so its text shows that the tiles come
  // in order of size.
  EXPECT_TRUE(dom("main", "[data-probe=disk-tile]")["text"].get<std::string>().starts_with("big"));
  EXPECT_EQ(without_blanks(dom("main", "[data-probe=disk-crumbs]")["text"]), "root");
  click("[data-probe=disk-tile]");
  wait_dom("[data-probe=disk-crumbs]", [](const Json& v) { return without_blanks(v["text"]) == "root›big"; });
  // The level below also has three tiles, so the count alone would not prove the change. The
  // breadcrumbs are waited for first, and the first tile's name is checked after.
  const Json tile = wait_dom("[data-probe=disk-tile]", [](const Json& v) { return v["count"] == 3; });
  EXPECT_TRUE(tile["text"].get<std::string>().starts_with("one.bin")) << tile.dump();
  EXPECT_EQ(dom("main", "[data-probe=disk-item]")["count"], 3);
  keys({"key", "BackSpace"});
  wait_dom("[data-probe=disk-crumbs]", [](const Json& v) { return without_blanks(v["text"]) == "root"; });
  EXPECT_TRUE(wait_dom("[data-probe=disk-tile]",
                       [](const Json& v) { return v["text"].get<std::string>().starts_with("big"); })["text"]
                  .is_string());
  // Left and opened again, the page shows the same map; its scan is
  // released by the next one.
  clear_calls();
  click("[data-probe=nav-home]");
  open_tool("disk-space");
  EXPECT_TRUE(wait_dom("[data-probe=disk-tile]", [](const Json& v) { return v["count"] == 3; })["text"].get<std::string>().starts_with("big"));
  // The call log was emptied before the page was left, so only a release sent since then can be
  // found here. Coming back must not send one, because the map shown still belongs to that scan;
  // the next start must.
  const auto released = [&] {
    for (const auto& c : calls())
      if (c["command"] == "disk_space" && c["args"]["request"]["action"] == "release") return true;
    return false;
  };
  EXPECT_FALSE(released()) << calls().dump();
  click("[data-probe=disk-start]");
  EXPECT_TRUE(test_support::eventually(released, 10s)) << calls().dump();
  // Waits for the new map, so the scan started above has delivered its tiles before the test moves
  // to another page.
  wait_dom("[data-probe=disk-tile]", [](const Json& v) { return v["count"] == 3; }, 100);
  check_graphics_view();
}

// `groups` groups of two files each: group i holds "<i>" padded to
// 20 + i % 500 bytes, so many groups share a size but never a content.
fs::path many_duplicates(const fs::path& root, int groups) {
  for (int i = 0; i < groups; ++i) {
    // Group 1234 goes to "d1/1234", so no folder gets more than a thousand group folders. The two
    // files of a group share a folder and differ in name only.
    const fs::path dir = root / ("d" + std::to_string(i / 1000)) / std::to_string(i);
    fs::create_directories(dir);
    std::string text = std::to_string(i);
    // Group 7 becomes "7" and 26 dots, group 507 becomes "507" and 24 dots: both 27 bytes, but
    // different content. A search that compared sizes only would join them. The shortest length,
    // 20, is longer than any number used here, so resize only pads and never cuts a number. From
    // 500 groups up the sizes run from 20 to 519 bytes.
    text.resize(20 + i % 500, '.');
    test_support::write_text(dir / "a.txt", text);
    test_support::write_text(dir / "b.txt", text);
  }
  return root;
}

// Follows one large result from the scan to the Trash: the totals cover all groups while the page
// holds a few, one copy is left out at the far end, and the rest is moved. With 2,500 groups each
// size from 20 to 519 bytes occurs five times.
TEST_F(FileMaintenanceGui, ThousandsOfDuplicateGroupsAreDrawnOnlyWhereTheListIsInView) {
  constexpr int kGroups = 2500;
  const fs::path root = many_duplicates(folder("many"), kGroups);
  start();
  open_tool("duplicate-files");
  drop_paths({root}, "[data-probe=dup-folder-path]");
  click("[data-probe=dup-scan]");
  const Json totals = wait_dom("[data-probe=dup-totals]", [](const Json& v) { return v.is_object(); }, 300);
  // The text says that 2,500 copies are selected in 2,500 groups: of each pair one file is kept
  // and the other is ticked from the start.
  EXPECT_TRUE(totals["text"].get<std::string>().starts_with("已在 2,500 组中选择 2,500 个副本（")) << totals.dump();
  // A few groups drawn of thousands; the smallest first.
  const Json shown = dom("main", "[data-probe=dup-group]");
  // The limit of 60 is only an upper bound, well above what fits the window and far below 2,500.
  // It proves that groups outside the view are not in the page, without fixing how many are drawn.
  EXPECT_LT(shown["count"].get<int>(), 60) << shown.dump();
  EXPECT_TRUE(shown["text"].get<std::string>().starts_with("20 B")) << shown.dump();
  // The sentence looked for says that the groups are ordered by file size, from small to large.
  EXPECT_NE(dom("main", "[data-probe=dup-tool]")["text"].get<std::string>().find("各组按文件大小从小到大排列。"), std::string::npos);

  // At the end of the list: the largest, and still only a few drawn.
  probe("main", Json::array({{{"scroll", "[data-probe=dup-list-end]"}}, {{"quiet", 150}}}));
  Json last;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        // The drawn groups change after the scroll, so the last one is read again until it is
        // right. 519 B is the largest size: 20 + 499. The selector means the last group drawn,
        // which is the last of the whole list only once its end is reached.
        last = dom("main", "[data-probe=dup-group]:last-of-type header");
        return last.is_object() && last["text"].get<std::string>().starts_with("519 B");
      },
      10s))
      << last.dump();
  EXPECT_LT(dom("main", "[data-probe=dup-group]")["count"].get<int>(), 60);

  // A copy left out down there counts at once.
  click("[data-probe=dup-group]:last-of-type [data-probe=dup-file]:last-child [data-probe=dup-check]");
  // The click unticked the copy in the last group, so 2,500 becomes 2,499 while the number of
  // groups stays. The totals therefore have to follow a choice made in a part of the list that was
  // not drawn at first.
  wait_dom("[data-probe=dup-totals]", [](const Json& v) {
    return v["text"].get<std::string>().starts_with("已在 2,500 组中选择 2,499 个副本");
  });

  // The 2,499 copies go in calls of at most 2,000 files, whole groups each,
  // and the page answers for them as for one move.
  probe("main", Json::array({{{"calls", "clear"}}}));
  click("[data-probe=dup-recycle]");
  confirm("dup-confirm");
  const Json result = wait_dom("[data-probe=dup-result]", [](const Json& v) { return v.is_object(); }, 1200);
  // The text says that 2,499 files were moved to the Trash. It names the sum over both calls, not
  // the count of the last one.
  EXPECT_TRUE(result["text"].get<std::string>().starts_with("已将 2,499 个文件移入回收站，释放 ")) << result.dump();
  // This element tells of moves that ended early. The border between the two calls must not look
  // like one.
  EXPECT_TRUE(dom("main", "[data-probe=dup-stopped]").is_null());
  std::vector<std::size_t> files_per_call;
  const Json log = probe("main", Json::array({{{"calls", "read"}}}));
  for (const Json& logged : log[0]["value"]) {
    if (logged["command"] != "recycle_duplicate_files") continue;
    std::size_t files = 0;
    // A selection stands for one group and lists the files to move from it, here one each. Adding
    // up the paths gives the files in a call, which is what the limit of 2,000 is about.
    for (const Json& selection : logged["args"]["selections"]) files += selection["paths"].size();
    files_per_call.push_back(files);
  }
  // 2,499 is split into a full call of 2,000 and the remaining 499. The comparison also fixes the
  // order and rules out a third call.
  EXPECT_EQ(files_per_call, (std::vector<std::size_t>{2000, 499}));
  // Left: the one group whose copy stayed unticked.
  const Json left = wait_dom("[data-probe=dup-totals]", [](const Json& v) {
    // The text says that no copies are selected in one group: moved groups leave the list, and the
    // group with the unticked copy stays with both its files.
    return v["text"].get<std::string>().starts_with("已在 1 组中选择 0 个副本");
  });
  EXPECT_EQ(dom("main", "[data-probe=dup-group]")["count"], 1) << left.dump();
}

// The program's web processes: children, at any depth, named so.
std::vector<int> web_processes(int pid) {
  std::vector<int> out;
  // A list of processes still to visit replaces recursion. The process asked about is only the
  // starting point and is never part of the answer.
  std::vector<int> todo{pid};
  while (!todo.empty()) {
    const int at = todo.back();
    todo.pop_back();
    std::error_code ec;
    // Each thread has its own "children" file with the processes it started, so all tasks are read
    // and not only the main one. With the error code, a process that has ended in the meantime
    // yields no entries instead of throwing.
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(at) / "task", ec)) {
      std::istringstream children(test_support::read_text(task.path() / "children"));
      for (int child = 0; children >> child;) {
        // A child is queued whatever its name, so web processes below a helper process are found
        // too.
        todo.push_back(child);
        const std::string comm = test_support::read_text(fs::path("/proc") / std::to_string(child) / "comm");
        // The kernel keeps at most 15 characters of a process name, so "WebKitWebProcess", which
        // has 16, reads as "WebKitWebProces". With the full name nothing would ever match.
        if (comm.starts_with("WebKitWebProces")) out.push_back(child);
      }
    }
  }
  return out;
}

// "VmRSS" or "VmHWM" of a process, in MiB.
double memory_mib(int pid, const std::string& field) {
  std::istringstream status(test_support::read_text(fs::path("/proc") / std::to_string(pid) / "status"));
  for (std::string line; std::getline(status, line);) {
    // A line looks like "VmRSS:   204800 kB". stod skips the blanks and stops at the unit, and
    // 204800 / 1024 gives 200 MiB. The colon belongs to the comparison, so a longer field name
    // with the same beginning does not match. Without a matching line the answer is 0.
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// Run by hand (--gtest_also_run_disabled_tests): the figures of a result of
// 50,000 groups of two files, printed rather than asserted.
TEST_F(FileMaintenanceGui, DISABLED_FiftyThousandGroupsFigures) {
  // Each measured stretch starts with a "stall" step of its own and ends with longest_stall(), so
  // a figure belongs to the actions between the two. The stretches are: at rest, scan and cancel,
  // whole scan, scrolling with a tick, and moves with cancel.
  const fs::path root = many_duplicates(folder("fifty-thousand"), 50000);
  start();
  open_tool("duplicate-files");
  drop_paths({root}, "[data-probe=dup-folder-path]");
  const auto longest_stall = [&] {
    const Json out = probe("main", Json::array({{{"stall", "read"}}}));
    // -1 marks a probe without an answer, so that it cannot be taken for a measured time in the
    // printed figures. The helpers below do the same.
    return out.empty() ? -1 : out[0]["value"]["longestMs"].get<int>();
  };
  // In one probe call: a click, then how long until the page showed its
  // answer (the page's own time, no round trip in it).
  const auto click_answered = [&](const std::string& target, const std::string& answer) {
    const Json out = probe("main", Json::array({{{"click", target}}, {{"answered", answer}}}));
    return out.size() == 2 ? out[1]["value"].get<int>() : -1;
  };
  // The page at rest, for comparison: what this machine alone costs.
  probe("main", Json::array({{{"stall", "start"}}, {{"wait", 3000}}}));
  const int idle_stall = longest_stall();
  // Cancel in the middle of a scan.
  probe("main", Json::array({{{"stall", "start"}}}));
  click("[data-probe=dup-scan]");
  // The progress must be visible before Cancel is clicked, or the figure would be that of a scan
  // that had not begun.
  wait_dom("[data-probe=dup-progress]", [](const Json& v) { return v.is_object(); }, 100);
  // The answer has two forms: Cancel shown as disabled while the scan winds down, or the scan
  // button back already. Whichever comes first ends the measurement, so a very fast cancel is not
  // missed.
  const int scan_cancel = click_answered("[data-probe=dup-cancel]", "[data-probe=dup-cancel][disabled], [data-probe=dup-scan]");
  // The scan button has to be back before the next stretch, which begins by clicking it.
  wait_dom("[data-probe=dup-scan]", [](const Json& v) { return v.is_object(); }, 300);
  const int scan_stall = longest_stall();

  // The whole result: scanned, taken in, drawn, scrolled to the end and back.
  probe("main", Json::array({{{"stall", "start"}}}));
  const auto scan_started = std::chrono::steady_clock::now();
  click("[data-probe=dup-scan]");
  const Json totals = wait_dom("[data-probe=dup-totals]", [](const Json& v) { return v.is_object(); }, 3000);
  // Taken on the test's side, so unlike the click figures it includes the waiting and the round
  // trips. It is cut to whole seconds, which is enough for a scan of 100,000 files.
  const auto scan_time = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - scan_started);
  const int answer_stall = longest_stall();
  probe("main", Json::array({{{"stall", "start"}}}));
  // Goes to the end, back to the top and to the end again. The last stop matters: the click below
  // needs the final group drawn.
  for (const char* at : {"[data-probe=dup-list-end]", "[data-probe=dup-totals]", "[data-probe=dup-list-end]"}) {
    probe("main", Json::array({{{"scroll", at}}, {{"quiet", 100}}}));
  }
  // The copy is ticked at first and its row carries the class "removing". The click unticks it, so
  // the answer to wait for is the same row without that class.
  const int tick = click_answered("[data-probe=dup-group]:last-of-type [data-probe=dup-file]:last-child [data-probe=dup-check]",
                                  "[data-probe=dup-group]:last-of-type [data-probe=dup-file]:last-child:not(.removing)");
  const int scroll_stall = longest_stall();
  const Json drawn = dom("main", "[data-probe=dup-group]");

  // In one probe call: a click, then how long until the first frame that
  // drew the answer was painted (performance marks in the page), and the
  // page as that frame showed it.
  const auto click_painted = [&](const std::string& target, const std::string& answer, const std::vector<std::string>& then) {
    // The answers come in the order of the steps: 0 is the click, 1 the time until the painted
    // frame, and from 2 on one entry for each selector in `then`. They travel in one call, so that
    // the page is read as that frame showed it and not a round trip later.
    Json steps = Json::array({{{"click", target}}, {{"painted", answer}}});
    for (const auto& selector : then) steps.push_back({{"dom", selector}});
    return probe("main", std::move(steps));
  };
  // Cancel while the copies go to the Trash.
  const Json asked = click_painted("[data-probe=dup-recycle]", "[data-probe=dup-confirm-ok]", {});
  const int question = asked.size() == 2 ? asked[1]["value"].get<int>() : -1;
  wait_dom("[data-probe=dup-confirm-ok]", [](const Json& v) { return v.is_object(); });
  probe("main", Json::array({{{"stall", "start"}}}));
  const Json confirmed = click_painted("[data-probe=dup-confirm-ok]", "[data-probe=dup-cancel]",
                                       {"[data-probe=dup-confirm]", "[data-probe=dup-result]", "[data-probe=dup-cancel]"});
  // Five answers are expected: the click, the time and three selectors. The checks below read
  // indexes 1 to 4, so a shorter answer has to end the test here.
  ASSERT_EQ(confirmed.size(), 5u) << confirmed.dump();
  const int shown = confirmed[1]["value"].get<int>();
  // The frame with Cancel has the question gone and no result yet: the
  // moves are under way, and Cancel can stop them.
  EXPECT_TRUE(confirmed[2]["value"].is_null()) << confirmed.dump();
  EXPECT_TRUE(confirmed[3]["value"].is_null()) << confirmed.dump();
  EXPECT_EQ(confirmed[4]["value"]["disabled"], false) << confirmed.dump();
  wait_dom("[data-probe=dup-progress]", [](const Json& v) { return v.is_object(); }, 100);
  // As with the scan, the answer is either a disabled Cancel or a result that is there already.
  const int moves_cancel = click_answered("[data-probe=dup-cancel]", "[data-probe=dup-cancel][disabled], [data-probe=dup-result]");
  wait_dom("[data-probe=dup-result]", [](const Json& v) { return v.is_object(); }, 3000);
  wait_dom("[data-probe=dup-scan]", [](const Json& v) { return v.is_object(); }, 300);
  const int recycle_stall = longest_stall();
  const Json stopped = dom("main", "[data-probe=dup-stopped]");

  std::ostringstream processes;
  // Read at the end of the run, so the "at most" figure (VmHWM, the peak since the process began)
  // covers the scans, the scrolling and the moves together.
  for (const int pid : web_processes(app_->pid()))
    processes << " [" << pid << ": " << memory_mib(pid, "VmRSS") << " MiB now, " << memory_mib(pid, "VmHWM")
              << " MiB at most]";
  std::cout << "totals: " << totals["text"].get<std::string>() << "\n"
            << "groups drawn: " << drawn["count"] << "\n"
            << "scan of 100,000 files: " << scan_time.count() << " s\n"
            << "the page's answer to a click: Cancel during the scan " << scan_cancel << " ms, a tick " << tick
            << " ms, Cancel during the moves " << moves_cancel << " ms\n"
            << "click to the first painted frame: the question " << question << " ms, Cancel after the question " << shown
            << " ms\n"
            << "longest main-thread stall: at rest " << idle_stall << " ms, scan and cancel " << scan_stall << " ms, whole scan and taking in "
            << answer_stall << " ms, scrolling and a tick " << scroll_stall << " ms, moves and cancel " << recycle_stall << " ms\n"
            << "moves stopped: " << (stopped.is_object() ? stopped["text"].get<std::string>() : "no") << "\n"
            << "web processes:" << processes.str() << "\n";
}

// Two ways of leaving something out must be told to the user and not be taken for an error: links
// the disk map does not follow, and large files that fit no kind in the list.
TEST_F(FileMaintenanceGui, ALinkIsListedAsALinkAndLargeFilesSaysWhatItLeftOut) {
  const fs::path root = folder("linked");
  fs::create_directories(root / "real" / "deep");
  test_support::write_text(root / "real" / "deep" / "data.bin", std::string(200000, 'r'));
  // This link points back to a folder above itself. A scan that followed it would go round through
  // real/deep/back/deep/back and count data.bin again each time.
  fs::create_directory_symlink(root / "real", root / "real" / "deep" / "back");
  fs::create_symlink(root / "real" / "deep" / "data.bin", root / "data-link.bin");
  start();
  open_tool("disk-space");
  drop_paths({root}, "[data-probe=disk-folder-path]");
  click("[data-probe=disk-start]");
  wait_dom("[data-probe=disk-links]", [](const Json& v) { return v.is_object(); }, 100);
  // The text says that two links were not followed and that what they point to is not in the
  // sizes: "back" deep in the tree and "data-link.bin" at the top. The number thus covers the
  // whole tree, not only the level shown.
  EXPECT_EQ(dom("main", "[data-probe=disk-links]")["text"],
            "2 个链接未跟随：链接本身列在这里，它指向的内容不计入这里的大小。");
  // Nothing was left unmeasured: no red marks up the tree.
  EXPECT_TRUE(dom("main", "[data-probe=disk-partial]").is_null());
  EXPECT_TRUE(dom("main", ".marks .pv-badge.danger").is_null());
  // The map shows the top level, where data-link.bin is the only link; "back" lies two folders
  // further down.
  const Json link = wait_dom("[data-probe=disk-link]", [](const Json& v) { return v.is_object(); });
  EXPECT_EQ(link["text"], "data-link.bin");
  const std::string page = dom("main", "[data-probe=page-tool-disk-space]")["text"];
  // The words stand for "could not be measured". Not following a link is a choice of the scan and
  // must not be reported as a failure; the next check wants the wording "points elsewhere, not
  // followed" instead.
  EXPECT_EQ(page.find("无法统计"), std::string::npos) << page;
  EXPECT_NE(page.find("指向别处，未跟随"), std::string::npos) << page;

  // A 60 MiB library and a folder of the system's own words in a user's path.
  const fs::path large = folder("Backup") / "boot" / "windows";
  fs::create_directories(large);
  for (const char* name : {"libbig.so.1", "film.mp4"}) {
    std::ofstream out(large / name, std::ios::binary);
    // Writing a single byte at the last position gives the file its length of 62,914,560 bytes.
    // The part before it is a hole, so on file systems that support holes it takes hardly any
    // space and no time to write.
    out.seekp(60 * 1048576 - 1);
    out.put('\0');
  }
  open_tool("large-files");
  drop_paths({large}, "[data-probe=large-folder-path]");
  click("[data-probe=large-scan]");
  // Of the two files only film.mp4 gets a row. The library is as large, but is only counted in the
  // note below the list, which says that one file belongs to no kind.
  wait_dom("[data-probe=large-row]", [](const Json& v) { return v["count"] == 1; }, 100);
  const Json unlisted = wait_dom("[data-probe=large-unlisted]", [](const Json& v) { return v.is_object(); });
  EXPECT_NE(unlisted["text"].get<std::string>().find("1 个不属于任何种类（例如程序库、没有扩展名的数据文件）"),
            std::string::npos)
      << unlisted.dump();
}

// The system's own folders are refused in the page's language; a user's
// folder that shares a word with one is not.
TEST_F(FileMaintenanceGui, OnlyTheSystemsOwnFoldersAreRefusedInThePagesLanguage) {
  // "Recovery", "var" and "opt" are also names of system folders. The scan has to work here, which
  // shows that a folder is judged by where it is and not by a word in its path.
  const fs::path dups = folder("Recovery") / "var" / "opt";
  fs::create_directories(dups);
  test_support::write_text(dups / "a.txt", "twice");
  test_support::write_text(dups / "b.txt", "twice");
  start();
  open_tool("duplicate-files");
  drop_paths({dups}, "[data-probe=dup-folder-path]");
  click("[data-probe=dup-scan]");
  EXPECT_EQ(wait_dom("[data-probe=dup-group]", [](const Json& v) { return v.is_object(); }, 100)["count"], 1);
  // The wait compares the path shown, so the scan is not started while the page still has the
  // folder dropped before.
  drop_paths({"/usr/share"}, "[data-probe=dup-folder-path]", [](const Json& v) { return v["text"] == "/usr/share"; });
  click("[data-probe=dup-scan]");
  const Json refused = wait_dom("[data-probe=dup-error]", [](const Json& v) { return v.is_object(); }, 100);
  // The message says that this is a folder of the system's own, not searched here, and asks for
  // one of the user's folders. The large-files page is compared with this same text further down,
  // so the two pages must agree word for word.
  EXPECT_EQ(refused["text"],
            "这是系统自己的文件夹（或整个系统盘），不在这里查找。请选择你自己的文件夹，例如下载、桌面、视频或项目导出文件夹。");
  drop_paths({dups}, "[data-probe=dup-folder-path]", [](const Json& v) { return v["text"] != "/usr/share"; });
  EXPECT_TRUE(dom("main", "[data-probe=dup-error]").is_null());
  open_tool("large-files");
  drop_paths({"/var/lib"}, "[data-probe=large-folder-path]", [](const Json& v) { return v["text"] == "/var/lib"; });
  click("[data-probe=large-scan]");
  const Json large = wait_dom("[data-probe=large-error]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_EQ(large["text"], refused["text"]);
  // A new folder takes the refusal of the last one away.
  drop_paths({dups}, "[data-probe=large-folder-path]", [](const Json& v) { return v["text"] != "/var/lib"; });
  EXPECT_TRUE(dom("main", "[data-probe=large-error]").is_null());
  // The same on the disk page, after a folder that went away once dropped.
  const fs::path gone = folder("gone");
  open_tool("disk-space");
  const auto shows = [](const std::string& part) {
    // The returned predicate holds its own copy of the text, so it does not depend on how long the
    // argument lives.
    return [part](const Json& v) { return v["text"].get<std::string>().find(part) != std::string::npos; };
  };
  drop_paths({gone}, "[data-probe=disk-folder-path]", shows("gone"));
  // The folder is removed after the drop and before the start: the page must accept the path first
  // and meet the error only when it scans. Plain remove is enough because nothing was put into it.
  fs::remove(gone);
  click("[data-probe=disk-start]");
  wait_dom("[data-probe=disk-error]", [](const Json& v) { return v.is_object(); }, 100);
  drop_paths({dups}, "[data-probe=disk-folder-path]", shows("opt"));
  EXPECT_TRUE(dom("main", "[data-probe=disk-error]").is_null());
}

// Checks that the groups, the choices and the link to the scan outlive a visit to another page.
// The choice is made different from the default first, since a page that merely rebuilt its
// defaults would otherwise pass.
TEST_F(FileMaintenanceGui, LeftAndOpenedAgainTheDuplicatePageKeepsItsGroupsAndChoices) {
  const fs::path dups = duplicate_tree();
  start();
  scan_duplicates(dups);
  // The first group keeps its second file and moves its first instead: the
  // choice to keep.
  const std::string group = "[data-probe=dup-group]:first-of-type ";
  const std::string second = group + "[data-probe=dup-file]:last-child";
  click(second + " [data-probe=dup-keep]");
  wait_dom(second + " [data-probe=dup-keep]", [](const Json& v) { return v["checked"] == true; });
  // The first file was the one kept, and the box of a kept file cannot be ticked. That is why the
  // second file is made the keeper first; only then can this click take effect.
  click(group + "[data-probe=dup-file]:first-child [data-probe=dup-check]");
  wait_dom(group + "[data-probe=dup-file]:first-child [data-probe=dup-check]", [](const Json& v) { return v["checked"] == true; });
  const Json totals = dom("main", "[data-probe=dup-totals]");
  open_tool("disk-space");
  open_tool("duplicate-files");
  EXPECT_EQ(wait_dom("[data-probe=dup-group]", [](const Json& v) { return v.is_object(); })["count"], 2);
  EXPECT_EQ(dom("main", "[data-probe=dup-totals]")["text"], totals["text"]);
  EXPECT_EQ(dom("main", second + " [data-probe=dup-keep]")["checked"], true);
  EXPECT_NE(dom("main", "[data-probe=dup-folder-path]")["text"].get<std::string>().find("dups"), std::string::npos);
  // The scan behind the groups still answers: the kept choice is what moves.
  click("[data-probe=dup-recycle]");
  wait_dom("[data-probe=dup-confirm-ok]", [](const Json& v) { return v.is_object(); });
  confirm("dup-confirm");
  wait_dom("[data-probe=dup-result]", [](const Json& v) { return v.is_object(); }, 100);
  // In the first group the choice was turned round, so a.txt goes and sub/a.txt stays. The second
  // group was left alone and follows the default: b.pdf stays and sub/b.pdf goes. The pair of
  // results shows that a choice applies to its own group only.
  EXPECT_FALSE(fs::exists(dups / "a.txt"));
  EXPECT_TRUE(fs::exists(dups / "sub" / "a.txt"));
  EXPECT_TRUE(fs::exists(dups / "b.pdf"));
  EXPECT_FALSE(fs::exists(dups / "sub" / "b.pdf"));
}

TEST_F(FileMaintenanceGui, ChosenDuplicatesAndALargeVideoGoToTheTrash) {
  const fs::path dups = duplicate_tree();
  start();
  scan_duplicates(dups);
  // The first file of each group is kept; its box, the last one unticked,
  // cannot be ticked.
  Json keeper = dom("main", "[data-probe=dup-file] [data-probe=dup-check]");
  EXPECT_EQ(keeper["disabled"], true);
  EXPECT_EQ(keeper["checked"], false);
  // Clicking the disabled box must change nothing. Otherwise every file of a group could be marked
  // for the Trash with none left.
  click("[data-probe=dup-file] [data-probe=dup-check]");
  EXPECT_EQ(dom("main", "[data-probe=dup-file] [data-probe=dup-check]")["checked"], false);
  click("[data-probe=dup-recycle]");
  const Json question = wait_dom("[data-probe=dup-confirm-message]", [](const Json& v) { return v.is_object(); });
  // Looks for "2 files": one copy from each of the two groups.
  EXPECT_NE(question["text"].get<std::string>().find("2 个文件"), std::string::npos) << question.dump();
  confirm("dup-confirm");
  wait_dom("[data-probe=dup-result]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_TRUE(dom("main", "[data-probe=dup-group]").is_null());
  EXPECT_TRUE(fs::exists(dups / "a.txt"));
  EXPECT_TRUE(fs::exists(dups / "b.pdf"));
  EXPECT_FALSE(fs::exists(dups / "sub" / "a.txt"));
  EXPECT_FALSE(fs::exists(dups / "sub" / "b.pdf"));
  // The comparison uses resolved paths, in case the temporary home is reached through a link. The
  // folder itself still exists after its files have gone, so canonical() can resolve it.
  const std::string sub = fs::canonical(dups / "sub").string();
  // The whole list is compared, so a kept file that had been moved as well would show up here.
  EXPECT_EQ(trashed(), (std::vector<std::string>{sub + "/a.txt", sub + "/b.pdf"}));

  // A 60 MiB sparse video, found and moved as well.

  const fs::path videos = folder("Videos");
  const fs::path video = videos / "holiday.mp4";
  {
    // The stream lives in its own block, so the file is written and closed before the page scans
    // the folder.
    std::ofstream out(video, std::ios::binary);
    out.seekp(60 * 1048576 - 1);
    out.put('\0');
  }
  open_tool("large-files");
  drop_paths({videos}, "[data-probe=large-folder-path]");
  click("[data-probe=large-scan]");
  const Json row = wait_dom("[data-probe=large-row]", [](const Json& v) { return v["count"] == 1; }, 100);
  EXPECT_NE(row["text"].get<std::string>().find("holiday.mp4"), std::string::npos) << row.dump();
  click("[data-probe=large-check]");
  click("[data-probe=large-move]");
  confirm("large-confirm");
  const Json state = wait_dom("[data-probe=large-state]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_EQ(state["text"], "已移入回收站");
  EXPECT_FALSE(fs::exists(video));
  const auto in_trash = trashed();
  // Searches the list instead of comparing it as a whole, because the two duplicates moved earlier
  // are still in the Trash.
  EXPECT_NE(std::find(in_trash.begin(), in_trash.end(), fs::canonical(videos).string() + "/holiday.mp4"),
            in_trash.end());
}

// The suite's session bus has no file manager. A stand-in program for
// folders, made the desktop's default in the home's XDG folders, writes
// down what it was given.
class FolderProgram {
 public:
  // Construct it before the program starts, as the test does between its two runs, so that the
  // default application is in place from the beginning.
  explicit FolderProgram(const test_support::TempHome& home) : record_(home.outside() / "opened-folder") {
    const fs::path script = home.outside() / "folder-program";
    fs::create_directories(home.outside());
    // The script writes its arguments to a second file and then renames it. The rename happens in
    // one step, so once the record exists it is complete and opened() never reads half a path. The
    // arguments are written one to a line.
    test_support::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record_.string() + ".tmp' && mv '" +
                                         record_.string() + ".tmp' '" + record_.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(home.data_home() / "applications");
    test_support::write_text(home.data_home() / "applications" / "folder-program.desktop",
                             "[Desktop Entry]\nType=Application\nName=Folders\nExec=" + script.string() +
                                 " %u\nMimeType=inode/directory;\n");
    // The desktop file only offers the program for folders; this entry makes it the default one.
    test_support::write_text(home.config_home() / "mimeapps.list",
                             "[Default Applications]\ninode/directory=folder-program.desktop\n");
  }
  // The folder it was given (a path or a file: URI), once it ran.
  std::optional<std::string> opened() const {
    std::optional<std::string> given;
    test_support::eventually(
        [&] {
          if (!fs::exists(record_)) return false;
          given = test_support::read_text(record_);
          return true;
        },
        20s);
    if (!given) return given;
    while (!given->empty() && given->back() == '\n') given->pop_back();
    if (given->starts_with("file://")) given->erase(0, 7);
    return given;
  }
  // Call it between two uses. Otherwise the next opened() would find the old record at once and
  // return the earlier folder.
  void forget() const { fs::remove(record_); }

 private:
  fs::path record_;
};

TEST_F(FileMaintenanceGui, WithoutAFileManagerTheTrashAndFoldersOpenWithTheFolderProgramOrSayWhyNot) {
  const fs::path root = disk_tree();
  const fs::path dups = duplicate_tree();
  const auto toast = [&](const std::string& text) {
    // Waits for the exact text and not just for some message, so another error still on the screen
    // does not end the wait.
    const Json shown = wait_dom(".toast.error span", [&](const Json& v) { return v["text"] == text; }, 20);
    EXPECT_EQ(shown["text"], text);
  };
  // Nothing can open a folder: the page says so in its own language.
  start();
  scan_duplicates(dups);
  click("[data-probe=dup-recycle]");
  confirm("dup-confirm");
  wait_dom("[data-probe=dup-result]", [](const Json& v) { return v.is_object(); }, 100);
  click("[data-probe=dup-open-trash]");
  toast("无法打开回收站：没有文件管理器，也没有能打开文件夹的程序。");
  scan_disk(root);
  click("[data-probe=disk-reveal]");
  toast("文件管理器无法打开该文件夹。");
  // The first run has to be over before the default application is set up, so that the second
  // begins with it.
  ASSERT_TRUE(finish_program());

  // With a program for folders: the Trash's own folder of files, and the
  // folder of the file shown.
  const FolderProgram program(home_);
  start();
  scan_disk(root);
  click("[data-probe=disk-reveal]");
  // The largest entry is itself a folder, and it is that folder which is opened here, not the one
  // containing it.
  EXPECT_EQ(program.opened(), fs::canonical(root / "big").string());
  program.forget();
  // The first run moved these two copies to the Trash. Without them there would be no pairs left,
  // and scan_duplicates() would wait for two groups in vain.
  test_support::write_text(dups / "sub" / "a.txt", "the first text, twice");
  test_support::write_text(dups / "sub" / "b.pdf", "a second file, also twice");
  scan_duplicates(dups);
  click("[data-probe=dup-recycle]");
  confirm("dup-confirm");
  wait_dom("[data-probe=dup-result]", [](const Json& v) { return v.is_object(); }, 100);
  click("[data-probe=dup-open-trash]");
  // By the freedesktop.org Trash layout the files themselves lie in "files", beside a folder with
  // their records.
  EXPECT_EQ(program.opened(), (home_.data_home() / "Trash" / "files").string());
  EXPECT_TRUE(dom("main", ".toast.error").is_null());
}

TEST_F(FileMaintenanceGui, ARenameIsPreviewedSentTwiceAndUndone) {
  const auto files = photos();
  start();
  clear_calls();
  number_photos(files);
  Json rows = probe("main", Json::array({{{"dom",
                                           "[data-probe=rename-row]:nth-child(3)"
                                           " [data-probe=rename-new]"}}}));
  EXPECT_EQ(rows[0]["value"]["text"], "trip_03.jpg");
  // Showing new names while the user types is the page's own work. The rename command may be sent
  // only after the click.
  for (const auto& c : calls()) EXPECT_NE(c["command"], "batch_rename_files") << "sent before the click";
  click("[data-probe=rename-run]");
  wait_dom("[data-probe=rename-confirm]", [](const Json& v) { return v.is_object(); });
  confirm("rename-confirm");
  const fs::path dir = files[0].parent_path();
  // Waits for the last of the three names, then looks at the first: its content must be that of
  // the first photo, which shows that the numbers follow the order of the rows.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir / "trip_03.jpg"); }, 10s));
  EXPECT_EQ(test_support::read_text(dir / "trip_01.jpg"), "DSC_0001.jpg");
  EXPECT_FALSE(fs::exists(files[0]));
  std::vector<bool> previews;
  for (const auto& c : calls())
    if (c["command"] == "batch_rename_files") previews.push_back(c["args"]["preview"].get<bool>());
  // The command is sent twice: once with preview set, and after the question once more without it.
  // The order matters, as it is the second call that changes the names.
  EXPECT_EQ(previews, (std::vector<bool>{true, false}));

  click("[data-probe=rename-undo]");
  confirm("rename-confirm");
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(files[2]); }, 10s));
  // Each file must again hold its own name. Checking only that the names exist would miss two
  // files that came back swapped.
  for (const auto& f : files) EXPECT_EQ(test_support::read_text(f), f.filename().string());
  EXPECT_FALSE(fs::exists(dir / "trip_01.jpg"));
}

TEST_F(FileMaintenanceGui, AfterARenameThePreviewShowsTheNewNamesWithNothingLeftToDo) {
  const auto files = photos();
  const fs::path dir = files[0].parent_path();
  start();
  open_tool("batch-rename");
  drop_paths(files, "[data-probe=rename-row]", [](const Json& v) { return v["count"] == 3; });
  // Types again when keys are lost, like type_pattern(), but records no failure: the wait for the
  // new name below depends on the complete prefix.
  for (int attempt = 0; attempt < 3; ++attempt) {
    type_into("[data-probe=rename-prefix]", "gnome_");
    if (test_support::eventually([&] { return dom("main", "[data-probe=rename-prefix]")["value"] == "gnome_"; }, 3s))
      break;
  }
  wait_dom("[data-probe=rename-new]", [](const Json& v) { return v["text"] == "gnome_DSC_0001.jpg"; });
  click("[data-probe=rename-run]");
  confirm("rename-confirm");
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir / "gnome_DSC_0003.jpg"); }, 10s));
  // The rows name the files as they are now, unchanged; nothing is left to send.
  wait_dom("[data-probe=rename-run]", [](const Json& v) { return v["disabled"] == true; });
  const Json rows = probe("main", Json::array({{{"texts", true}}}))[0]["value"];
  // The doubled prefix is what the preview would show if the rule were applied once more to the
  // names just given.
  EXPECT_EQ(rows.dump().find("gnome_gnome_"), std::string::npos) << rows.dump();
  for (int i = 1; i <= 3; ++i) {
    const std::string row = "[data-probe=rename-row]:nth-child(" + std::to_string(i) + ")";
    EXPECT_EQ(dom("main", row + " [data-probe=rename-new]")["text"], "gnome_DSC_000" + std::to_string(i) + ".jpg");
    EXPECT_EQ(dom("main", row + " [data-probe=rename-mark]")["text"], "未改变");
  }
  // The rule field is emptied after the rename. Left filled, it would offer a second round of the
  // same change. The button then reads "rename 0 files", and each row is marked "unchanged".
  EXPECT_EQ(dom("main", "[data-probe=rename-prefix]")["value"], "");
  EXPECT_EQ(dom("main", "[data-probe=rename-run]")["text"], "重命名 0 个文件");
  // A second click on the page changes nothing on disk.
  press({"[data-probe=rename-run]"});
  EXPECT_TRUE(dom("main", "[data-probe=rename-confirm]").is_null());
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(fs::exists(dir / ("gnome_DSC_000" + std::to_string(i) + ".jpg")));
}

TEST_F(FileMaintenanceGui, AnInterruptedRenameShowsItsBannerAndIsTakenBack) {
  const fs::path dir = folder("killed");
  // The most one batch takes: its 1,000 moves, each written through, are
  // far from done when the driver is killed after the first 20.
  constexpr int kFiles = 500;
  Json entries = Json::array();
  for (int i = 0; i < kFiles; ++i) {
    // Starting at 100 gives every number three digits, from 100 to 599. Each file again holds its
    // first name, so recovery can be checked file by file.
    const std::string name = "start-" + std::to_string(100 + i) + ".txt";
    test_support::write_text(dir / name, name);
    entries.push_back(
        {{"path", (fs::canonical(dir) / name).string()}, {"new_name", "next-" + std::to_string(100 + i) + ".txt"}});
  }
  // The command-line driver, killed in the middle of the batch.
  os::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
  // The watch is set up before the driver is started. Started the other way round, the first moves
  // could pass unseen.
  ASSERT_TRUE(watch.valid());
  // IN_MOVE reports both the old and the new name, so one rename inside this folder gives two
  // events.
  ASSERT_GE(::inotify_add_watch(watch.get(), dir.c_str(), IN_MOVE), 0);
  os::SpawnOptions options;
  options.program = (fs::path(PLOVARIX_BINARY_DIR) / "ipc-probe").string();
  options.env_set = env();
  options.stdin_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  ASSERT_TRUE(child) << child.error();
  const Json line{
      {"window", "main"}, {"command", "batch_rename_files"}, {"args", {{"preview", false}, {"entries", entries}}}};
  ASSERT_TRUE(child->write_stdin(line.dump() + "\n"));
  // The one command is the whole input; closing the pipe tells the driver that no more will come.
  child->close_stdin();
  int seen = 0;
  // The kernel fills the buffer with event structures that are read in place, so it needs their
  // alignment.
  alignas(inotify_event) char buffer[16 * 1024];
  while (seen < 20) {
    // A read on the watch blocks until something happens. Polling first, for at most 60 seconds,
    // turns a driver that moves nothing into a failure instead of a hang.
    pollfd fds[1] = {{watch.get(), POLLIN, 0}};
    ASSERT_GT(::poll(fds, 1, 60'000), 0) << "the driver moved nothing";
    const ssize_t got = ::read(watch.get(), buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    // An event is followed by a name of `len` bytes, so the step to the next one is the size of
    // the structure plus that length. One read can bring many events, so `seen` may end well above
    // 20.
    for (ssize_t at = 0; at < got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len)
      ++seen;
  }
  ASSERT_TRUE(child->kill());
  // Waits until the driver is really gone, so that it cannot move files any more while the program
  // looks at what it left.
  ASSERT_TRUE(child->wait());
  // This file is the record of the unfinished batch and the premise of the rest of the test. Its
  // absence here would mean the driver was not stopped in the middle.
  ASSERT_TRUE(fs::exists(home_.data_home() / "com.plovarix.desktop" / "batch-rename-pending.json"));

  start();
  open_tool("batch-rename");
  const Json banner = wait_dom("[data-probe=rename-recovery-text]", [](const Json& v) { return v.is_object(); });
  // What Recover does, not only that something is pending.
  EXPECT_EQ(banner["text"], "一次重命名在完成之前被中断了（涉及 " + std::to_string(kFiles) +
                                " 个文件）。“恢复”会让这些文件改回那次重命名之前的名称；如果那次重命名已经移动了所有文件，它们就保留新名称。");
  click("[data-probe=rename-recover]");
  confirm("rename-confirm");
  wait_dom("body", [&](const Json&) { return dom("main", "[data-probe=rename-recovery]").is_null(); });
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "start-" + std::to_string(100 + i) + ".txt";
    // All 500 files are read, both those the driver had moved and those it never reached: recovery
    // must leave each under its old name with its own content.
    EXPECT_EQ(test_support::read_text(dir / name), name);
  }
  EXPECT_FALSE(fs::exists(home_.data_home() / "com.plovarix.desktop" / "batch-rename-pending.json"));
}

TEST_F(FileMaintenanceGui, TheLightCleanUpFreesAnAgedTemporaryFile) {
  const fs::path system = home_.outside() / "system";
  const fs::path aged = system / "var" / "tmp" / "aged.tmp";
  fs::create_directories(aged.parent_path());
  test_support::write_text(aged, std::string(40960, 't'));
  // The time is set after the writing, since writing would make the file new again. The second
  // file keeps the present time and must survive.
  fs::last_write_time(aged, fs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
  const fs::path fresh = system / "var" / "tmp" / "fresh.tmp";
  test_support::write_text(fresh, "new");
  // The fixture stands for the system folders; the user is one without folders.
  program_env_.emplace_back("PLOVARIX_TEST_CLEANUP_ROOT", system.string());
  // pkexec passes the calling user's id in this variable, so the program takes 65534 as the user
  // it works for. Both variables have to be in place before start().
  program_env_.emplace_back("PKEXEC_UID", "65534");
  const bool root = ::geteuid() == 0;
  // The clean-up is for that user, so the file is theirs.
  if (root) {
    ASSERT_EQ(::chown(aged.c_str(), 65534, 65534), 0);
  }
  start();
  open_tool("system-cleanup");
  const Json admin = wait_dom("[data-probe=cleanup-admin]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_EQ(admin["text"], root ? "以管理员身份运行" : "非管理员");
  // Without root only the offer to restart can be seen and the run button must be missing. The
  // test checks that much and then counts as skipped.
  if (!root) {
    EXPECT_TRUE(dom("main", "[data-probe=cleanup-relaunch]").is_object());
    EXPECT_TRUE(dom("main", "[data-probe=cleanup-run-low]").is_null());
    GTEST_SKIP() << "a clean-up run needs root";
  }
  EXPECT_TRUE(dom("main", "[data-probe=cleanup-relaunch]").is_null());
  click("[data-probe=cleanup-run-low]");
  confirm("cleanup-confirm");
  const Json freed = wait_dom("[data-probe=cleanup-freed]", [](const Json& v) { return v.is_object(); }, 100);
  // 40,960 bytes are 40 KB. The fresh file is not part of the figure.
  EXPECT_NE(freed["text"].get<std::string>().find("40 KB"), std::string::npos) << freed.dump();
  EXPECT_FALSE(fs::exists(aged));
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(FileMaintenanceGui, AsRootTheLightCleanUpLeavesOtherUsersFilesAndFreesWhatItShowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  const fs::path system = home_.outside() / "system";
  // The order of the steps matters: writing and resizing both change the time, so the time is set
  // after them. A size of 0 leaves the file as written; a larger one extends it with a hole. An
  // assertion that fails in here ends only this function, not the test.
  const auto old_file = [](const fs::path& path, const std::string& text, std::uint64_t size, unsigned uid) {
    fs::create_directories(path.parent_path());
    test_support::write_text(path, text);
    if (size > text.size()) fs::resize_file(path, size);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
  };
  // The user cleaned for (65534): a sparse gigabyte with three blocks
  // written, and an ordinary file. Another user's old files beside them.
  const fs::path sparse = system / "var" / "tmp" / "disk.img";
  const fs::path plain = system / "var" / "tmp" / "build.log";
  old_file(sparse, std::string(3 * 4096, 's'), 1ull << 30, 65534);
  old_file(plain, std::string(40960, 'p'), 0, 65534);
  const std::vector<fs::path> theirs = {system / "var" / "tmp" / "theirs.tmp", system / "tmp" / "theirs.log",
                                        system / "tmp" / "session" / "cache.bin"};
  // Were these three files counted, the figure on the page would be 24 KB too high, so the check
  // of the shown text covers them as well as the check that they still exist.
  for (const auto& path : theirs) old_file(path, std::string(8192, 'o'), 0, 4243);
  std::uint64_t occupied = 0;
  for (const auto& path : {sparse, plain}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. For the
    // sparse file this gives the space really in use, not its length of one gigabyte.
    occupied += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  // Fails at once where the file system has no holes, as the gigabyte would then really be
  // occupied. It also keeps the figure in the range written in KB, which the text below assumes.
  ASSERT_LT(occupied, 1000u * 1024);
  // Rounds to the nearest KB. With blocks of 4 KiB the two files take 12,288 + 40,960 = 53,248
  // bytes, which is shown as "52 KB".
  const std::string shown = std::to_string((occupied + 512) / 1024) + " KB";
  program_env_.emplace_back("PLOVARIX_TEST_CLEANUP_ROOT", system.string());
  program_env_.emplace_back("PKEXEC_UID", "65534");
  start();
  open_tool("system-cleanup");
  const Json bytes = wait_dom("[data-probe=cleanup-tier-low] [data-probe=cleanup-tier-bytes]",
                              [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_EQ(bytes["text"], shown);
  click("[data-probe=cleanup-run-low]");
  const Json asked = dom("main", "[data-probe=cleanup-confirm]");
  // The same figure must appear three times: on the page, in the question and, after the run, as
  // the space freed.
  EXPECT_NE(asked["text"].get<std::string>().find(shown), std::string::npos) << asked.dump();
  confirm("cleanup-confirm");
  const Json freed = wait_dom("[data-probe=cleanup-freed]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_NE(freed["text"].get<std::string>().find("已释放 " + shown), std::string::npos) << freed.dump();
  EXPECT_FALSE(fs::exists(sparse));
  EXPECT_FALSE(fs::exists(plain));
  for (const auto& path : theirs) EXPECT_TRUE(fs::exists(path)) << path;
}

// Run by the test below as a user without root's rights.
TEST_F(FileMaintenanceGui, DISABLED_WithoutRootTheCleanUpOffersTheRestart) {
  start();
  open_tool("system-cleanup");
  const Json admin = wait_dom("[data-probe=cleanup-admin]", [](const Json& v) { return v.is_object(); }, 100);
  // Expects the text "not an administrator". As root this would fail, which is why the test is
  // disabled in a normal run and started by the one below. The sizes are still shown, but there is
  // no button to run anything.
  EXPECT_EQ(admin["text"], "非管理员");
  EXPECT_TRUE(dom("main", "[data-probe=cleanup-relaunch]").is_object());
  EXPECT_TRUE(dom("main", "[data-probe=cleanup-tier-low]").is_object());
  EXPECT_TRUE(dom("main", "[data-probe=cleanup-run-low]").is_null());
}

// Without the fixture, as the window belongs to the test started here. The name is passed as a
// string, so renaming that test or its fixture needs a change here too. Its output is printed on
// failure, since its own messages do not appear otherwise.
TEST(FileMaintenanceAsUser, WithoutRootTheCleanUpOffersTheRestart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const auto ran = test_support::run_test_as_nobody("FileMaintenanceGui.DISABLED_WithoutRootTheCleanUpOffersTheRestart");
  EXPECT_TRUE(ran.passed) << ran.output;
}

TEST_F(FileMaintenanceGui, ScreenshotsInBothLanguagesAndThemes) {
  const fs::path root = disk_tree();
  const fs::path dups = duplicate_tree();
  const auto files = photos();
  const fs::path many = many_duplicates(folder("many"), 400);
  // A tree with links in it, and large files the list leaves out.
  const fs::path linked = folder("linked");
  fs::create_directories(linked / "real");
  test_support::write_text(linked / "real" / "data.bin", std::string(200000, 'r'));
  test_support::write_text(linked / "notes.txt", std::string(30000, 'n'));
  fs::create_directory_symlink(linked / "real", linked / "shortcut");
  fs::create_symlink(linked / "notes.txt", linked / "notes-link.txt");
  const fs::path large = folder("large");
  // Only the film belongs to a kind the page lists; the other two are there for the note about
  // files left out.
  for (const char* name : {"film.mp4", "libbig.so.1", "weights.bin"}) {
    std::ofstream out(large / name, std::ios::binary);
    out.seekp(60 * 1048576 - 1);
    out.put('\0');
  }
  start();
  fs::create_directories(kArtifacts);
  // The settings by the page's own clicks, several to one request: the
  // pictures, not the input, are what this test is about.
  auto steps = [&](Json list) {
    Json out = probe("main", list);
    // Ends only this function when answers are missing, and keeps the loop below from reading past
    // the end of a shorter list.
    ASSERT_EQ(out.size(), list.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i]["ok"], true) << list[i].dump();
  };
  const Json quiet = {{"quiet", 60}};
  for (const std::string lang : {"zh", "en"}) {
    for (const std::string theme : {"light", "dark"}) {
      // Gives names such as "disk-space-map-zh-light.png". Each round writes nine pictures, so the
      // four rounds do not overwrite one another.
      const std::string tail = "-" + lang + "-" + theme + ".png";
      steps(Json::array({{{"click", "[data-probe=nav-settings]"}},
                         quiet,
                         {{"click", "[data-probe=settings-general]"}},
                         quiet,
                         {{"click", "[data-probe=language] [data-value=" + lang + "]"}},
                         quiet,
                         {{"click", "[data-probe=theme] [data-value=" + theme + "]"}},
                         quiet}));
      scan_disk(root);
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("disk-space-map" + tail)));
      scan_duplicates(dups);
      steps(Json::array({{{"scroll", "[data-probe=dup-groups]"}}}));
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("duplicate-groups" + tail)));
      number_photos(files);
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("batch-rename-preview" + tail)));
      open_tool("disk-space");
      // The page still has the folder of the first map. Only when the path ends in "/linked" does
      // the start button scan the new one.
      drop_paths({linked}, "[data-probe=disk-folder-path]",
                 [&](const Json& v) { return v["text"].get<std::string>().ends_with("/linked"); });
      click("[data-probe=disk-start]");
      wait_dom("[data-probe=disk-links]", [](const Json& v) { return v.is_object(); }, 100);
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("disk-space-links" + tail)));
      open_tool("duplicate-files");
      // The same care as above: the small tree was scanned on this page before.
      drop_paths({many}, "[data-probe=dup-folder-path]",
                 [&](const Json& v) { return v["text"].get<std::string>().ends_with("/many"); });
      click("[data-probe=dup-scan]");
      wait_dom("[data-probe=dup-totals]", [](const Json& v) { return v.is_object(); }, 300);
      steps(Json::array({{{"scroll", "[data-probe=dup-groups]"}}}));
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("duplicate-many-groups" + tail)));
      open_tool("large-files");
      drop_paths({large}, "[data-probe=large-folder-path]",
                 [&](const Json& v) { return v["text"].get<std::string>().ends_with("/large"); });
      click("[data-probe=large-scan]");
      wait_dom("[data-probe=large-unlisted]", [](const Json& v) { return v.is_object(); }, 100);
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("large-files-unlisted" + tail)));
      open_tool("system-cleanup");
      // This test sets no PLOVARIX_TEST_CLEANUP_ROOT and only looks at the page. No step here may
      // press a run button.
      wait_dom("[data-probe=cleanup-tier-low]", [](const Json& v) { return v.is_object(); }, 100);
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("system-cleanup" + tail)));
      open_tool("hardware");
      click("[data-probe=hardware-views] [data-value=storage]");
      wait_dom("[data-probe=hw-storage] section", [](const Json& v) { return v.is_object(); }, 100);
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("hardware-storage" + tail)));
      click("[data-probe=hardware-views] [data-value=mainboard]");
      wait_dom("[data-probe=hw-mainboard] section", [](const Json& v) { return v.is_object(); }, 100);
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("hardware-mainboard" + tail)));
    }
  }
}

// The hardware views on this machine: the overview names the running system
// and kernel, the CPU view asks for a live sample after five seconds and
// shows the load; the overview in both languages and themes.
TEST_F(FileMaintenanceGui, TheHardwareOverviewNamesThisSystemAndTheCpuViewRefreshesItsLoad) {
  std::string pretty;
  std::istringstream release(test_support::read_text("/etc/os-release"));
  for (std::string line; std::getline(release, line);) {
    // "PRETTY_NAME=" has 12 characters. The value is usually in quotes, which are taken off below;
    // the length check keeps a lone quote from being cut as if it were a pair.
    if (line.starts_with("PRETTY_NAME=")) pretty = line.substr(12);
  }
  if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
  std::string kernel = test_support::read_text("/proc/sys/kernel/osrelease");
  while (!kernel.empty() && kernel.back() == '\n') kernel.pop_back();
  start();
  open_tool("hardware");
  // The fields can be empty until the hardware data arrives, so the wait is for any text and the
  // comparison comes after it. A wrong name then shows up in the message.
  EXPECT_EQ(wait_dom("[data-probe=hw-system-os]", [](const Json& v) { return v["text"] != ""; }, 100)["text"], pretty);
  EXPECT_EQ(dom("main", "[data-probe=hw-system-kernel]")["text"], kernel);
  // Expects "none", so the test needs a machine without a battery.
  EXPECT_EQ(dom("main", "[data-probe=hw-device-battery]")["text"], "无");

  clear_calls();
  click("[data-probe=hardware-views] [data-value=cpu]");
  const Json load = wait_dom("[data-probe=hw-load-cpuUsage]", [](const Json& v) { return v["text"] != ""; }, 100);
  EXPECT_TRUE(load["text"].get<std::string>().ends_with("%")) << load.dump();
  // Kept outside the function so that the value remains when the wait ends; the check after it
  // prints the calls if no sample was asked for. The 20 seconds leave room for several of the
  // five-second intervals.
  bool sampled = false;
  test_support::eventually(
      [&] {
        for (const auto& c : calls()) sampled = sampled || c["command"] == "get_cpu_memory_live_stats";
        return sampled;
      },
      20s);
  EXPECT_TRUE(sampled) << calls().dump();

  // The page keeps the view chosen last: back to the overview for its shots.
  click("[data-probe=hardware-views] [data-value=overview]");
  wait_dom("[data-probe=hw-system-os]", [](const Json& v) { return v["text"] != ""; }, 100);
  fs::create_directories(kArtifacts);
  for (const std::string lang : {"zh", "en"}) {
    for (const std::string theme : {"light", "dark"}) {
      Json out = probe("main", Json::array({{{"click", "[data-probe=nav-settings]"}}, {{"quiet", 60}},
                                            {{"click", "[data-probe=settings-general]"}}, {{"quiet", 60}},
                                            {{"click", "[data-probe=language] [data-value=" + lang + "]"}}, {{"quiet", 60}},
                                            {{"click", "[data-probe=theme] [data-value=" + theme + "]"}}, {{"quiet", 60}},
                                            {{"click", "[data-probe=nav-tool-hardware]"}}}));
      // Four clicks, each followed by a pause, and the last click back to the hardware page make
      // nine steps. A shorter answer means that the settings were not all made, and the picture
      // would show the wrong language or theme.
      ASSERT_EQ(out.size(), 9u);
      wait_dom("[data-probe=hw-system-os]", [](const Json& v) { return v["text"] != ""; }, 100);
      settle("main", 150ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("hardware-overview-" + lang + "-" + theme + ".png")));
    }
  }
}

}  // namespace
