#pragma once
// What the index jobs and actions need beyond the search service itself: the
// accelerator's installation settings (and the elevation helper), and the
// wiring that plugs the start-up decision and the index actions into the
// service.
#include <chrono>
#include <memory>

#include "native_runtime/file_search/accelerator/switches.h"

namespace native_runtime::file_search {

struct FileSearchState;

inline constexpr std::chrono::milliseconds kAutomaticWatchInterval{30000};

struct IndexControl {
  accelerator::SwitchSettings accelerator;
  std::chrono::milliseconds watch_interval = kAutomaticWatchInterval;
};

// Sets the service's start-up and index-action ports to these jobs.
void install_index_control(FileSearchState& state, std::shared_ptr<const IndexControl> control);

}  // namespace native_runtime::file_search
