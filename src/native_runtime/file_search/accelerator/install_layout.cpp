/*
 * Works out where one user's installation lives and decides whether the files on disk and the
 * registered service still belong to the running executable and this build. The folder is the root
 * joined with an identity derived from the SID, and the same identity is the service's name.
 * Verification is a chain in which the first failure ends it: service, owner record, folder
 * ancestry, host record, file digest, registered command line. Listing goes the other way, from
 * folders to SIDs, and accepts a folder only if its own records lead back to it. Nothing is cached
 * between calls.
 */
#include "native_runtime/file_search/accelerator/install_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "native_runtime/file_search/accelerator/identity.h"
#include "os/digest.h"
#include "os/env.h"
#include "os/fd.h"
#include "os/path_codec.h"

#ifndef PLOVARIX_BUILD_REVISION
#error "PLOVARIX_BUILD_REVISION is set by the build"
#endif

namespace native_runtime::file_search::accelerator {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A regular file opened without following a link: its content up to
// `max_bytes`; nothing for anything else or a longer file.
std::optional<std::string> read_plain_file(const fs::path& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps the open from hanging when the name turns out to be a FIFO without a writer;
  // the type check below then refuses it. O_NOFOLLOW covers the last component only.
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info {};
  // Type and size come from the open descriptor, not from the path, so they describe the very file
  // that is read even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &info) < 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return std::nullopt;
  }
  auto text = os::read_all(fd.get());
  // Checked again after reading, since the file may have grown after fstat.
  if (!text || text->size() > max_bytes) return std::nullopt;
  return std::move(*text);
}

// Component by component, so "a//b" and "a/b" compare equal but names do not
// fold.
bool same_components(const fs::path& left, const fs::path& right) {
  auto a = left.begin();
  auto b = right.begin();
  for (; a != left.end() && b != right.end(); ++a, ++b) {
    if (a->empty() && b->empty()) continue;
    if (*a != *b) return false;
  }
  // A trailing slash yields one last empty element: "/r/x/" runs as "/", "r", "x", "" against "/",
  // "r", "x". Left-over empty elements therefore still count as equal, while a left-over name does
  // not.
  auto rest_empty = [](fs::path::iterator it, fs::path::iterator end) {
    for (; it != end; ++it)
      if (!it->empty()) return false;
    return true;
  };
  return rest_empty(a, left.end()) && rest_empty(b, right.end());
}

}  // namespace

std::string_view build_revision() {
  // sizeof counts the literal's terminating null, so 64 digits give 65; a revision of another
  // length stops the build.
  static_assert(sizeof(PLOVARIX_BUILD_REVISION) == 65, "the build revision is 64 hex digits");
  return PLOVARIX_BUILD_REVISION;
}

// One pass both builds the value and counts its keys. With "revision" given twice beside
// "protocol" and "hash", the parsed object would show three members, but the callback has counted
// four keys and the record is refused.
base::Result<HostRecord> parse_host_record(std::string_view text) {
  // Repeated keys must be refused, which a DOM parser hides: count them.
  int depth = 0;
  std::size_t revision_keys = 0;
  std::size_t protocol_keys = 0;
  std::size_t hash_keys = 0;
  std::size_t keys = 0;
  auto callback = [&](int current_depth, Json::parse_event_t event, Json& parsed) {
    (void)current_depth;
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) ++depth;
    if (event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end) --depth;
    // Depth 1 is inside the outermost object. Keys of nested objects are not counted; a nested
    // value under one of the three names fails the type checks further down instead.
    if (event == Json::parse_event_t::key && depth == 1) {
      ++keys;
      const auto key = parsed.get<std::string>();
      if (key == "revision") ++revision_keys;
      if (key == "protocol") ++protocol_keys;
      if (key == "hash") ++hash_keys;
    }
    return true;
  };
  // The last argument turns exceptions off: a syntax error gives a discarded value, tested on the
  // next line.
  const auto value = Json::parse(text.begin(), text.end(), callback, false);
  if (value.is_discarded() || !value.is_object()) return base::fail(std::string(kServiceInstallError));
  // The total refuses unknown names and the three single counts refuse repeated or missing ones,
  // so the at() calls below cannot throw for a missing key.
  if (keys != 3 || revision_keys != 1 || protocol_keys != 1 || hash_keys != 1) return base::fail(std::string(kServiceInstallError));
  const auto& revision = value.at("revision");
  const auto& protocol = value.at("protocol");
  const auto& hash = value.at("hash");
  // The parser stores -1 as signed and 4.0 as floating point, so both are refused. The range is
  // tested in 64 bits because narrowing first would turn 4294967296 into 0.
  if (!revision.is_string() || !hash.is_string() || !protocol.is_number_unsigned() ||
      protocol.get<std::uint64_t>() > 0xFFFFFFFFu) {
    return base::fail(std::string(kServiceInstallError));
  }
  return HostRecord{revision.get<std::string>(), protocol.get<std::uint32_t>(), hash.get<std::string>()};
}

std::string host_record_text(const HostRecord& record) {
  // Written by hand: the record keeps its own key order.
  return "{\"revision\":" + Json(record.revision).dump() + ",\"protocol\":" + std::to_string(record.protocol) +
         ",\"hash\":" + Json(record.hash).dump() + "}";
}

// The hash is checked for its form only, which makes it fit to become part of a file name; whether
// it matches the executable is settled in verify_accelerator_install.
bool host_record_current(const HostRecord& record) {
  return record.revision.size() == 64 && record.revision == build_revision() && record.protocol == kHostProtocol &&
         record.hash.size() == 64 && std::ranges::all_of(record.hash, base::is_hex_digit);
}

base::Result<fs::path> accelerator_root(const InstallSettings& settings) {
  // A relative root would mean a different folder for each working directory.
  if (!settings.accelerator_root.is_absolute()) return base::fail(std::string(kServiceInstallError));
  return settings.accelerator_root;
}

base::Result<fs::path> installation_folder(const InstallSettings& settings, std::string_view sid) {
  auto root = accelerator_root(settings);
  if (!root) return root;
  auto identity = accelerator_identity(sid);
  if (!identity) return base::fail(identity.error());
  return *root / *identity;
}

std::string installed_executable_name(std::string_view digest) {
  // Only a prefix of the digest is in the name, so a matching name does not prove matching
  // content; the full digest has to be compared as well.
  return "search-host-" + std::string(digest.substr(0, 20)) + ".exe";
}

// verify_accelerator_install compares the registered command line with this text as a whole.
// Changing so much as a space here makes services registered with the old text fail verification.
std::string service_command_line(const fs::path& executable, std::string_view sid) {
  return "\"" + executable.string() + "\" --file-search-service " + std::string(sid);
}

base::Result<std::string> owner_source_bytes(os::Env& env) {
  auto path = env.executable_path();
  if (!path) return base::fail(std::string(kServiceInstallError));
  char resolved[PATH_MAX];
  // Links are resolved so that a start through a link and a direct start give the same bytes, and
  // so the same owner.
  if (::realpath(path->c_str(), resolved) == nullptr) return base::fail(std::string(kServiceInstallError));
  const auto bytes = os::encode_path_bytes(resolved);
  return std::string(bytes.begin(), bytes.end());
}

// A record that is missing, a link or too long counts as no match, just like different content.
bool owner_source_matches(const fs::path& folder, std::string_view bytes) {
  const auto content = read_plain_file(folder / kOwnerSourceName, kMaxOwnerSourceBytes);
  return content && *content == bytes;
}

// Opening, reading and finishing the digest all fail with the same install error, so callers
// cannot tell a missing file from an unreadable one.
base::Result<std::string> file_sha256_hex(const fs::path& path) {
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::fail(std::string(kServiceInstallError));
  os::Sha256 digest;
  if (!digest.update_from_fd(fd.get(), kDigestReadBytes)) return base::fail(std::string(kServiceInstallError));
  auto text = digest.finish_hex();
  if (!text) return base::fail(std::string(kServiceInstallError));
  return std::move(*text);
}

bool ancestors_are_plain_folders(const fs::path& path) {
  for (fs::path at = path; ; at = at.parent_path()) {
    struct stat info {};
    // lstat looks at the entry itself; stat would report a link to a folder as a folder and let it
    // pass.
    if (::lstat(at.c_str(), &info) == 0 && (!S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode))) return false;
    // For "/opt/a" the loop visits "/opt/a", "/opt" and "/". The parent of "/" is "/" again, so
    // without this exit the walk would not end.
    if (!at.has_relative_path()) return true;
  }
}

base::Result<std::vector<std::string>> list_owned_accelerators(os::Env& env, const InstallSettings& settings) {
  auto root = accelerator_root(settings);
  if (!root) return base::fail(root.error());
  auto source = owner_source_bytes(env);
  if (!source) return base::fail(source.error());
  std::error_code error;
  fs::directory_iterator listing(*root, error);
  if (error) {
    // Only a missing root means nothing installed; any other failure would
    // let a cleanup report success having removed nothing.
    if (error == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
    return base::fail(std::string(kServiceInstallError));
  }
  std::vector<std::string> owned;
  std::size_t examined = 0;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return base::fail(std::string(kServiceInstallError));
    // Every entry counts towards the bound, whether or not it is a folder.
    if (++examined > kMaxListedEntries) break;
    const fs::path entry = it->path();
    struct stat info {};
    if (::lstat(entry.c_str(), &info) < 0 || !S_ISDIR(info.st_mode)) continue;
    const auto sid = read_plain_file(entry / kOwnerSidName, 184);
    if (!sid || !is_valid_sid(*sid)) continue;
    const auto identity = accelerator_identity(*sid);
    // The folder must be the one its recorded SID leads to, so a copied or renamed installation is
    // not listed under that SID.
    if (!identity || !same_components(entry, *root / *identity)) continue;
    // Installations made by an executable at another path are passed over.
    if (!owner_source_matches(entry, *source)) continue;
    owned.push_back(*sid);
  }
  return owned;
}

// False covers everything from "not installed" to "outdated" to "could not be checked"; callers
// get no reason. The service is opened first, with the right to read its configuration only, and
// the handle is kept for the last step.
bool verify_accelerator_install(os::Env& env, const InstallSettings& settings, std::string_view sid) {
  const auto source = owner_source_bytes(env);
  if (!source) return false;
  const auto service = open_accelerator_service(settings, sid, os::services::kServiceQueryConfig);
  if (!service) return false;
  const auto folder = installation_folder(settings, sid);
  if (!folder || !owner_source_matches(*folder, *source) || !ancestors_are_plain_folders(*folder)) return false;
  const auto text = read_plain_file(*folder / kHostRecordName, kMaxHostRecordBytes);
  if (!text) return false;
  const auto record = parse_host_record(*text);
  if (!record || !host_record_current(*record)) return false;
  // The record may hold upper-case digits, while the file name and the computed digest are
  // compared in lower case.
  std::string hash = record->hash;
  for (char& c : hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const fs::path executable = *folder / installed_executable_name(hash);
  struct stat info {};
  if (::lstat(executable.c_str(), &info) < 0 || !S_ISREG(info.st_mode)) return false;
  // The whole executable is read and hashed on each call that gets this far, so verification is
  // not a cheap test to repeat often.
  const auto digest = file_sha256_hex(executable);
  if (!digest || *digest != hash) return false;
  const auto config = os::services::query_service_config(*service);
  if (!config || config->bytes_needed < 1 || config->bytes_needed > 65536) return false;
  // Ties the service to the file just hashed and to this SID: a service registered for another
  // path or user fails here although the files are whole.
  return config->config.command_line == service_command_line(executable, sid);
}

bool accelerator_install_current(os::Env& env, const InstallSettings& settings) {
  const auto sid = process_user_sid();
  return sid && verify_accelerator_install(env, settings, *sid);
}

// Only asks whether the service can be opened for a status query. It can be true while
// accelerator_install_current is false, for instance after an update of the program.
bool accelerator_service_installed(const InstallSettings& settings) {
  const auto sid = process_user_sid();
  return sid && open_accelerator_service(settings, *sid, os::services::kServiceQueryStatus).has_value();
}

base::Result<os::services::ServiceManager> open_service_manager(const InstallSettings& settings,
                                                               std::uint32_t access) {
  auto manager = os::services::open_service_manager(settings.service_socket, access);
  if (!manager) return base::fail(std::string(kServiceAccessError));
  return std::move(*manager);
}

// The error tells which stage failed: kServiceAccessError for the manager, the identity's own
// error for the SID, kServiceMissingError for whatever makes open_service fail.
base::Result<os::services::ServiceHandle> open_accelerator_service(const InstallSettings& settings,
                                                                  std::string_view sid, std::uint32_t access) {
  auto manager = open_service_manager(settings, os::services::kManagerConnect);
  if (!manager) return base::fail(manager.error());
  auto identity = accelerator_identity(sid);
  if (!identity) return base::fail(identity.error());
  auto service = os::services::open_service(*manager, *identity, access);
  if (!service) return base::fail(std::string(kServiceMissingError));
  return std::move(*service);
}

base::Result<os::services::ServiceStatus> query_service_status(const os::services::ServiceHandle& service) {
  // The qualified name is needed: it selects the os::services function rather than this one of the
  // same name.
  auto status = os::services::query_service_status(service);
  if (!status) return base::fail(std::string(kServiceAccessError));
  return *status;
}

bool token_is_elevated() { return ::geteuid() == 0; }

}  // namespace native_runtime::file_search::accelerator
