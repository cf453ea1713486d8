/*
 * Converts between Linux uids and SID texts, and derives from a SID the names of the accelerator's
 * service and socket. A text is hashed only after it has passed the syntax check, and the socket
 * name is built on the hashed identity, so neither name can come from a malformed SID. Errors
 * raised here carry the single code kIdentityError.
 */
#include "native_runtime/file_search/accelerator/identity.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <vector>

#include "base/hex.h"
#include "os/digest.h"
#include "os/unix_socket.h"

namespace native_runtime::file_search::accelerator {

namespace {

// Empty pieces are kept, so "S-1--5" yields an empty third part, which decimal_at_most then
// refuses. The views point into `text` and must not outlive it.
std::vector<std::string_view> split_dashes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) return parts;
    start = dash + 1;
  }
}

// Digits only, no sign, no more than `max`.
bool decimal_at_most(std::string_view text, std::uint64_t max) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Cannot wrap: the limit is checked after each digit and is at most 2^48-1 here, so ten times
    // the value still fits in 64 bits.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return false;
  }
  return true;
}

}  // namespace

bool is_valid_sid(std::string_view sid) {
  if (sid.size() > 184) return false;
  const auto parts = split_dashes(sid);
  // "S", "1" and the authority, then 1 to 15 sub-authorities: "S-1-22-1-1000" splits into five
  // parts.
  if (parts.size() < 4 || parts.size() > 18) return false;
  if (parts[0] != "S" || parts[1] != "1") return false;
  if (!decimal_at_most(parts[2], (std::uint64_t{1} << 48) - 1)) return false;
  for (std::size_t i = 3; i < parts.size(); ++i)
    if (!decimal_at_most(parts[i], 0xFFFFFFFFu)) return false;
  return true;
}

base::Result<std::string> accelerator_identity(std::string_view sid) {
  if (!is_valid_sid(sid)) return base::fail(std::string(kIdentityError));
  const auto digest = os::sha256(sid);
  if (!digest) return base::fail(std::string(kIdentityError));
  return "PlovArixSearch_" + base::hex_encode(std::span(digest->data(), 8));
}

base::Result<std::filesystem::path> accelerator_pipe_name(const std::filesystem::path& run_folder,
                                                          std::string_view sid) {
  auto identity = accelerator_identity(sid);
  if (!identity) return base::fail(std::move(identity.error()));
  return run_folder / (*identity + "_v1.sock");
}

std::string sid_of_uid(std::uint32_t uid) {
  if (uid == 0) return std::string(kRootSid);
  return std::string(kUserSidPrefix) + std::to_string(uid);
}

base::Result<std::uint32_t> uid_of_sid(std::string_view sid) {
  if (sid == kRootSid) return 0u;
  if (!sid.starts_with(kUserSidPrefix)) return base::fail(std::string(kIdentityError));
  const auto digits = sid.substr(kUserSidPrefix.size());
  std::uint32_t uid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  // Writing the uid back refuses spellings that from_chars accepts: "S-1-22-1-007" parses as 7 but
  // is written "S-1-22-1-7", and "S-1-22-1-0" is written as the root SID.
  if (error != std::errc() || end != digits.data() + digits.size() || sid_of_uid(uid) != sid)
    return base::fail(std::string(kIdentityError));
  return uid;
}

base::Result<std::string> process_user_sid() { return sid_of_uid(static_cast<std::uint32_t>(::getuid())); }

base::Result<std::string> current_user_sid(const os::PeerCredentials& credentials) {
  auto sid = sid_of_uid(credentials.uid);
  if (!is_valid_sid(sid)) return base::fail(std::string(kIdentityError));
  return sid;
}

}  // namespace native_runtime::file_search::accelerator
