/*
 * Checks how the three search windows are created, shown and recognised as the foreground. A table
 * of labels and handles stands in for the window system and records the calls made on it, while
 * flags make single steps fail. Creation fills in only what is absent, in the order bar, results,
 * menu, and its cleanup depends on which step failed. The foreground check combines that table
 * with a second fake that links windows to their owners.
 */
#include "native_runtime/file_search/windows/search_windows.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "native_runtime/file_search/service_state.h"

namespace native_runtime::file_search {
namespace {

// Windows by label with injectable failures; handles are 100 + creation order.
class WindowTable : public SearchWindowHost {
 public:
  bool exists(std::string_view label) override { return windows.contains(std::string(label)); }
  base::Result<std::filesystem::path> app_data_dir() override {
    if (no_data_dir) return base::fail("no data folder");
    return std::filesystem::path("/data/app");
  }
  base::Status create(const SearchWindowOptions& options) override {
    // A refused window is not recorded, so the created list holds successful builds only.
    if (options.label == fail_create) return base::fail("refused");
    created.push_back(options);
    // Zero marks a window that exists but has no native handle: exists still says yes while
    // native_handle returns nothing.
    windows[options.label] = options.label == no_handle ? 0 : 100 + next_++;
    return base::ok();
  }
  std::optional<std::uint64_t> native_handle(std::string_view label) override {
    auto it = windows.find(std::string(label));
    if (it == windows.end() || it->second == 0) return std::nullopt;
    return it->second;
  }
  void destroy(std::string_view label) override {
    destroyed.push_back(std::string(label));
    windows.erase(std::string(label));
  }
  base::Status show_and_focus(std::string_view label) override {
    // The refusal comes before the record, so a failed show leaves no trace in the list.
    if (refuse_show) return base::fail("refused");
    shown.push_back(std::string(label) + ":focus");
    return base::ok();
  }
  base::Status show_without_focus(std::string_view label) override {
    if (refuse_show) return base::fail("refused");
    shown.push_back(std::string(label) + ":quiet");
    return base::ok();
  }

  std::map<std::string, std::uint64_t> windows;
  std::vector<SearchWindowOptions> created;
  std::vector<std::string> destroyed;
  std::string fail_create;
  std::string no_handle;
  bool no_data_dir = false;
  bool refuse_show = false;
  std::vector<std::string> shown;

 private:
  std::uint64_t next_ = 0;
};

std::set<std::string> labels(const WindowTable& t) {
  std::set<std::string> out;
  for (const auto& [label, handle] : t.windows) out.insert(label);
  return out;
}

const std::set<std::string> kAll = {std::string(kBarLabel), std::string(kResultsLabel), std::string(kMenuLabel)};

TEST(SearchWindows, CreatesTheMissingOnesWithTheirPagesAndSharedData) {
  WindowTable table;
  // The menu is there beforehand, so the call has just the bar and the results to build.
  table.windows[std::string(kMenuLabel)] = 7;
  ASSERT_TRUE(create_search_windows(table));
  ASSERT_EQ(table.created.size(), 2u);
  EXPECT_EQ(table.created[0].label, kBarLabel);
  EXPECT_EQ(table.created[0].url, "file-search.html?role=bar");
  EXPECT_EQ(table.created[0].width, 148);
  EXPECT_EQ(table.created[0].height, 48);
  EXPECT_EQ(table.created[1].url, "file-search.html?role=results");
  EXPECT_EQ(table.created[1].data_folder, "/data/app/file-search-webview");
  EXPECT_EQ(labels(table), kAll);
  // All present: nothing to do.
  ASSERT_TRUE(create_search_windows(table));
  EXPECT_EQ(table.created.size(), 2u);
}

TEST(SearchWindows, FailuresCleanUpAsTheyMust) {
  {
    // A refused build takes the windows of the same call with it.
    WindowTable table;
    table.fail_create = std::string(kMenuLabel);
    // The menu comes last, so the bar and the results already exist when it is refused. Both are
    // destroyed again, in the order they were created.
    EXPECT_EQ(create_search_windows(table).error(), "file-search:window");
    EXPECT_EQ(table.destroyed, (std::vector<std::string>{std::string(kBarLabel), std::string(kResultsLabel)}));
    EXPECT_TRUE(table.windows.empty());
    // The next call starts again with the bar.
    table.fail_create.clear();
    ASSERT_TRUE(create_search_windows(table));
    // The first call recorded the bar and the results at 0 and 1; the refused menu added nothing.
    // Index 2 is therefore the first window of the second call.
    EXPECT_EQ(table.created[2].label, kBarLabel);
  }
  {
    // A window without a native handle stays, and so do the ones before it.
    WindowTable table;
    table.no_handle = std::string(kResultsLabel);
    // Creation stops at the results window, so the menu is never tried. Unlike a refused build,
    // this failure destroys nothing.
    EXPECT_EQ(create_search_windows(table).error(), "file-search:window");
    EXPECT_TRUE(table.destroyed.empty());
    EXPECT_EQ(labels(table), (std::set<std::string>{std::string(kBarLabel), std::string(kResultsLabel)}));
  }
  {
    WindowTable table;
    table.no_data_dir = true;
    EXPECT_EQ(create_search_windows(table).error(), "file-search:window");
    // The data folder is resolved before the first window is built, so nothing needs undoing.
    EXPECT_TRUE(table.created.empty());
  }
}

TEST(SearchWindows, RadiusAndPages) {
  // The second argument matters for the bar here: 28 when expanded, 24 when collapsed.
  EXPECT_EQ(search_window_radius(kBarLabel, true), 28);
  EXPECT_EQ(search_window_radius(kBarLabel, false), 24);
  EXPECT_EQ(search_window_radius(kResultsLabel, true), 24);
  EXPECT_EQ(search_window_radius(kMenuLabel, false), 16);
  EXPECT_EQ(search_window_page("menu"), "file-search.html?role=menu");
}

// Owners by handle, as WM_TRANSIENT_FOR links them.
class OwnerChain : public ForegroundQuery {
 public:
  std::optional<std::uint64_t> foreground_root() override { return active; }
  std::optional<std::uint64_t> owner_of(std::uint64_t window) override {
    auto it = owners.find(window);
    if (it == owners.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::uint64_t> active;
  std::map<std::uint64_t, std::uint64_t> owners;
};

TEST(SearchWindows, ForegroundCountsOwnersUpToEightLevels) {
  WindowTable table;
  ASSERT_TRUE(create_search_windows(table));
  const std::uint64_t menu = *table.native_handle(kMenuLabel);
  OwnerChain chain;
  // Without an active window the answer is no, even though the search windows exist.
  EXPECT_FALSE(foreground_is_search_window(table, chain));
  chain.active = menu;
  EXPECT_TRUE(foreground_is_search_window(table, chain));
  chain.active = 9999;
  EXPECT_FALSE(foreground_is_search_window(table, chain));
  // A dialog owned (through 7 more levels) by the bar is still in the set.
  for (std::uint64_t w = 1; w < 8; ++w) chain.owners[w] = w + 1;
  chain.owners[8] = *table.native_handle(kBarLabel);
  // Starting at 2, the walk sees 2 to 8, which are seven handles, and then the bar as the eighth.
  // Starting at 1, the bar would be the ninth and is out of reach.
  chain.active = 2;
  EXPECT_TRUE(foreground_is_search_window(table, chain));
  chain.active = 1;  // nine levels away
  EXPECT_FALSE(foreground_is_search_window(table, chain));
}

TEST(SearchWindows, ShowWithAndWithoutTheFocus) {
  struct Case {
    std::string label;
    bool activate;
    bool refuse;
    bool ok;
    std::vector<std::string> shown;
  };
  const std::string bar(kBarLabel);
  // The fake would show an unknown label without complaint, so the empty list for "missing" proves
  // that the existence check comes first. A window without a handle is refused only when shown
  // quietly; showing it with the focus works.
  const std::vector<Case> cases = {
      {bar, true, false, true, {bar + ":focus"}},
      {bar, false, false, true, {bar + ":quiet"}},
      {bar, true, true, false, {}},
      {"missing", true, false, false, {}},
      {"nohandle", false, false, false, {}},
      {"nohandle", true, false, true, {"nohandle:focus"}},
  };
  for (const auto& c : cases) {
    WindowTable table;
    table.windows[bar] = 5;
    table.windows["nohandle"] = 0;
    table.refuse_show = c.refuse;
    const auto status = show_search_window(table, c.label, c.activate);
    EXPECT_EQ(bool(status), c.ok) << c.label << " " << c.activate;
    if (!status) {
      EXPECT_EQ(status.error(), "file-search:window");
    }
    EXPECT_EQ(table.shown, c.shown) << c.label << " " << c.activate;
  }
}

}  // namespace
}  // namespace native_runtime::file_search
