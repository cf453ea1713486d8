/*
 * Checks how events of the search windows turn into reactions. The fixture replaces the reactions
 * with ones that append a line to a shared list, so a test can compare both what ran and in which
 * order. Each event goes through the same handler, which reads the state to decide whether to
 * react. Focus and drag reactions also carry a generation number, which tells later work whether
 * it is still current.
 */
#include "native_runtime/file_search/windows/search_window_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_runtime/file_search/service_state.h"

namespace native_runtime::file_search {
namespace {

class SearchWindowEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    reactions_.close_menu = [this] { calls_.push_back("close-menu"); };
    reactions_.hide_all = [this] { calls_.push_back("hide-all"); };
    reactions_.withdraw = [this] { calls_.push_back("withdraw"); };
    reactions_.check_focus_loss = [this](std::uint64_t g) { calls_.push_back("focus " + std::to_string(g)); };
    reactions_.settle_drag = [this](std::uint64_t g) { calls_.push_back("settle " + std::to_string(g)); };
    reactions_.primary_button_down = [this] { return button_down_; };
    std::lock_guard lock(state_.inner_mutex);
    state_.inner.settings.enabled = true;
    // The results page is left out, so removing the bar and the menu is enough to empty the set.
    state_.inner.ready_windows = {std::string(kBarLabel), std::string(kMenuLabel)};
  }
  bool send(std::string_view label, SearchWindowEvent event) {
    return handle_search_window_event(state_, label, event, reactions_);
  }

  FileSearchState state_;
  SearchWindowReactions reactions_;
  std::vector<std::string> calls_;
  bool button_down_ = true;
};

TEST_F(SearchWindowEvents, CloseRequestsHideInsteadOfClosing) {
  // True tells the caller that the close was handled here and the window must stay.
  EXPECT_TRUE(send(kMenuLabel, SearchWindowEvent::CloseRequested));
  EXPECT_TRUE(send(kBarLabel, SearchWindowEvent::CloseRequested));
  EXPECT_TRUE(send(kResultsLabel, SearchWindowEvent::CloseRequested));
  EXPECT_EQ(calls_, (std::vector<std::string>{"close-menu", "hide-all", "hide-all"}));
}

TEST_F(SearchWindowEvents, DestroyedLeavesReadyAndWithdrawsForBarAndCard) {
  // A destroyed menu leaves the ready set but withdraws nothing, since the bar can go on without
  // it.
  send(kMenuLabel, SearchWindowEvent::Destroyed);
  EXPECT_TRUE(calls_.empty());
  send(kBarLabel, SearchWindowEvent::Destroyed);
  EXPECT_EQ(calls_, (std::vector<std::string>{"withdraw"}));
  EXPECT_TRUE(state_.inner.ready_windows.empty());
  // With the search disabled, destroying the windows is expected, so the results window causes no
  // second withdraw.
  state_.inner.settings.enabled = false;
  send(kResultsLabel, SearchWindowEvent::Destroyed);
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(SearchWindowEvents, FocusLossCarriesTheGeneration) {
  state_.generation = 5;
  send(kResultsLabel, SearchWindowEvent::FocusLost);
  send(kResultsLabel, SearchWindowEvent::Other);
  EXPECT_EQ(calls_, (std::vector<std::string>{"focus 5"}));
}

TEST_F(SearchWindowEvents, BarMovesStartOneSettlePerMoveOnlyWhileHeld) {
  send(kBarLabel, SearchWindowEvent::Moved);
  send(kBarLabel, SearchWindowEvent::Moved);
  send(kResultsLabel, SearchWindowEvent::Moved);   // only the bar's moves count
  send(kMenuLabel, SearchWindowEvent::ScaleChanged);  // any window's scale change does
  EXPECT_EQ(calls_, (std::vector<std::string>{"settle 1", "settle 2", "settle 3"}));
  // From here each move fails one condition in turn: the button is up, a layout is placing the
  // windows itself, or the set is hidden.
  calls_.clear();
  button_down_ = false;
  send(kBarLabel, SearchWindowEvent::Moved);
  button_down_ = true;
  state_.layout_in_progress = true;
  send(kBarLabel, SearchWindowEvent::Moved);
  state_.layout_in_progress = false;
  state_.inner.hidden = true;
  send(kBarLabel, SearchWindowEvent::Moved);
  EXPECT_TRUE(calls_.empty());
  // Refused moves must not advance the counter, because a higher number would end a settle that is
  // still running.
  EXPECT_EQ(state_.drag_generation.load(), 3u);
}

}  // namespace
}  // namespace native_runtime::file_search
