#pragma once
// The bar's morph between its pill and its wide form: the window keeps one
// size while its outline moves and grows from the old bar to the new one,
// one frame every 16 ms over 0.32 s; and the card's hide shortly after a
// collapse. Newer generations stop older frames and hides.
#include <cstdint>

#include "base/result.h"
#include "native_runtime/file_search/windows/search_layout.h"

namespace native_runtime::file_search {

struct FileSearchState;
class SearchWindowHost;

inline constexpr std::string_view kSettledEvent = "file-search-settled";

// "reducedMotion" of the context is the JSON true; under the state lock.
bool reduced_motion(FileSearchState& state);

// Main thread. The rectangle the bar shows now, read back from its outline;
// `fallback` without the window or an outline.
Rect bar_visible_rect(SearchWindowHost& host, const Rect& fallback);

// Main thread. Clips the bar to the pill of `rect` in a window placed at
// `origin`'s corner. "file-search:window".
base::Status set_bar_region(SearchWindowHost& host, const Rect& rect, const Rect& origin);

// The frame between `from` and `to` at progress `g`: positions and sizes
// rounded, sizes at least 1.
Rect morph_frame_rect(const Rect& from, const Rect& to, double g);

// Main thread. Sets the first outline (the target at once with reduced
// motion) and starts the frames.
base::Status start_bar_morph(FileSearchState& state, std::uint64_t generation, const Rect& from, const Rect& to,
                             const Rect& origin);

// Main thread. Hides the card 140 ms later (at once with reduced motion)
// unless a newer generation came or the bar expanded again.
void schedule_results_hide(FileSearchState& state, std::uint64_t generation);

}  // namespace native_runtime::file_search
