#pragma once
// Who an accelerator installation belongs to. A user is named by a SID text:
// a Linux user is "S-1-22-1-" + uid, root "S-1-5-18". The identity derived
// from it names the service and its socket; the socket lives in a root-owned
// run folder (0755) so nobody else can put a listener where the client looks.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
struct PeerCredentials;
}

namespace native_runtime::file_search::accelerator {

inline constexpr std::string_view kIdentityError = "file-search:identity";
inline constexpr std::string_view kRootSid = "S-1-5-18";
inline constexpr std::string_view kUserSidPrefix = "S-1-22-1-";
inline constexpr std::string_view kDefaultRunFolder = "/run/plovarix-search";

// At most 184 bytes; "S-1-" + authority (up to 2^48-1) + 1 to 15 decimal
// sub-authorities of 32 bits. Never normalised: leading zeros stay.
bool is_valid_sid(std::string_view sid);

// "PlovArixSearch_" + the first 16 hex digits of SHA-256 of the SID text.
base::Result<std::string> accelerator_identity(std::string_view sid);

// run folder + "/" + identity + "_v1.sock".
base::Result<std::filesystem::path> accelerator_pipe_name(const std::filesystem::path& run_folder,
                                                          std::string_view sid);

std::string sid_of_uid(std::uint32_t uid);
// The uid a SID text names: S-1-5-18 is 0, S-1-22-1-N is N (exactly as
// sid_of_uid writes it); anything else is "file-search:identity".
base::Result<std::uint32_t> uid_of_sid(std::string_view sid);

// The SID of this process's real user.
base::Result<std::string> process_user_sid();
// The SID of a connected peer's user, as the kernel recorded it.
base::Result<std::string> current_user_sid(const os::PeerCredentials& credentials);

}  // namespace native_runtime::file_search::accelerator
