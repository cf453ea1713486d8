#pragma once
// One batch of texts to the running translation server and their
// translations back, in order: the only request the program makes to it.
// The request doubles as the wait for a server that has just started: a
// refused connection is tried again every 100 ms until the request's 30 s
// deadline. It wakes every 50 ms to notice the cancel flag and the deadline.
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::local_translation::process {

struct TranslationServer;

inline constexpr std::string_view kCancelled = "translation:cancelled";
inline constexpr std::string_view kTimeout = "translation:timeout";
inline constexpr std::string_view kEngine = "translation:engine";
inline constexpr std::size_t kMaxReplyBytes = 256000;
inline constexpr std::size_t kMaxResultBytes = 16000;

struct BatchOptions {
  // From the first attempt; shorter in tests.
  std::chrono::milliseconds deadline{30000};
};

// {"from":...,"to":...,"texts":[...],"html":false}
std::string translate_batch_body(std::string_view from, std::string_view to, const std::vector<std::string>& texts);

// The reply: an object with one "results" array of strings (other keys are
// ignored), or an array holding just that array.
struct TranslateResponse {
  std::vector<std::string> results;
};
base::Result<std::vector<std::string>> read_translate_response(std::string_view body);

// The translations of `texts`, one per text; refreshes the server's last use
// on success and changes nothing of it otherwise. Before its first request
// to a server it checks that the port is the server's own; when someone
// else's, the server is stopped and the answer is "translation:start".
base::Result<std::vector<std::string>> post_translate_batch(os::Env& env, TranslationServer& server,
                                                            std::string_view from, std::string_view to,
                                                            const std::vector<std::string>& texts,
                                                            const std::atomic<bool>& cancel,
                                                            const BatchOptions& options = {});

}  // namespace native_runtime::local_translation::process

template <>
struct payload::RecordTraits<native_runtime::local_translation::process::TranslateResponse> {
  using R = native_runtime::local_translation::process::TranslateResponse;
  static constexpr std::string_view name = "Response";
  static constexpr auto fields = std::tuple{payload::field("results", &R::results)};
};
