#pragma once
// A collector under a time limit: the work runs on a thread of its own while
// the caller waits on the Env's clock. A source that hangs (a sysfs read a
// driver never answers, a bus peer that keeps the call) then fails the one
// view instead of holding the page's call for ever; the late outcome is
// dropped when it comes.
#include <chrono>
#include <functional>
#include <string>

#include "native_runtime/system/scripts/script_host.h"

namespace os {
class Env;
}

namespace native_runtime::system::hardware {

// "no answer within <n> ms"
std::string time_limit_error(std::chrono::milliseconds limit);

// The work's outcome; past `limit` a failed outcome with time_limit_error.
// An exception of the work is thrown again on the caller's thread.
scripts::ScriptOutcome run_within(os::Env& env, std::chrono::milliseconds limit,
                                  std::function<scripts::ScriptOutcome()> work);

}  // namespace native_runtime::system::hardware
