/*
 * Supplies a HistoryActions whose run ignores its arguments and answers kNotBuiltYet.
 */
#include "native_runtime/quick_screenshot/history_actions.h"

#include "native_runtime/quick_screenshot/errors.h"
#include "payload/json.h"

namespace native_runtime::quick_screenshot {
namespace {

class NotBuilt final : public HistoryActions {
 public:
  base::Result<payload::Json> run(std::string_view, ScreenshotState&, ScreenshotHost&, std::string_view,
                                  const payload::Json&) override {
    return fail(kNotBuiltYet);
  }
};

}  // namespace

// Callers share one static instance, built on first use; they hold a reference and must not delete
// it.
HistoryActions& history_actions_not_built() {
  static NotBuilt actions;
  return actions;
}

}  // namespace native_runtime::quick_screenshot
