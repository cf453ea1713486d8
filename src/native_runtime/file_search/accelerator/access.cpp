/*
 * Answers whether a client may read a path by walking from the path up to "/" and then asking the
 * helper on the way back down. One refused folder settles everything below it without further
 * questions. Answers, including those caused by a failing helper, stay in the cache.
 */
#include "native_runtime/file_search/accelerator/access.h"

#include <algorithm>

#include "os/path_codec.h"

namespace native_runtime::file_search::accelerator {

ClientAccessChecker::ClientAccessChecker(ClientToken token) : token_(std::move(token)) {}

bool ClientAccessChecker::ask(const std::string& path) {
  // The helper starts with the first question; a failed start is remembered, not retried, and
  // refuses each later question.
  if (!probe_ && !probe_failed_) {
    auto started = os::AccessProbe::start(
        os::ProcessCredentials{token_.credentials.uid, token_.credentials.gid, token_.groups});
    if (started)
      probe_.emplace(std::move(*started));
    else
      probe_failed_ = true;
  }
  if (!probe_) return false;
  ++queries_;
  auto answer = probe_->may_read(path);
  return answer && *answer;
}

bool ClientAccessChecker::can_read(std::string_view path) {
  // The root "/" is where the walk up ends, as the drive root does elsewhere.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
  // Each "/" costs one level of recursion in can_read, so this also bounds the stack.
  if (static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) > kMaxAccessSeparators) return false;
  // UTF-8 never takes fewer bytes than UTF-16 units, so short paths skip the conversion.
  if (path.size() > kMaxAccessPathUnits && os::encode_path_bytes(path).size() / 2 > kMaxAccessPathUnits) return false;
  const std::string key(path);
  if (auto cached = cache_.find(key); cached != cache_.end()) return cached->second;
  if (path.size() > 1) {
    const auto slash = path.find_last_of('/');
    // "/a/b" leads to "/a", then to "/"; an empty parent would be refused.
    const auto parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    if (!can_read(parent)) {
      cache_.emplace(key, false);
      return false;
    }
  }
  const bool answer = ask(key);
  if (cache_.size() <= kMaxAccessCacheEntries) cache_.emplace(key, answer);
  return answer;
}

}  // namespace native_runtime::file_search::accelerator
