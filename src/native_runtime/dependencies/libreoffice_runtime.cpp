/*
 * Downloads, installs, reports on and removes the managed runtime. A download walks through the
 * mirrors: attempt() looks at the part file, lets fetch() stream in what is missing, checks the
 * digest of the whole file, installs it and asks for the new status. Its result is either a final
 * answer, which ends the loop, or a recorded error, which lets the loop go on. The part file is
 * shared by the attempts, so one mirror can continue what another began. Download and removal hold
 * the same exclusive flag, and both drop the locator's cached knowledge.
 */
#include "native_runtime/dependencies/libreoffice_runtime.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <limits>
#include <set>
#include <span>
#include <system_error>
#include <variant>

#include "base/log.h"
#include "base/runtime.h"
#include "base/strings.h"
#include "native_runtime/dependencies/libreoffice_kernel.h"
#include "native_runtime/dependencies/libreoffice_locator.h"
#include "os/env.h"
#include "os/files.h"
#include "payload/write.h"
#include "platform/dependency_download/cancel_flags.h"
#include "platform/dependency_download/digest.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/http_client.h"
#include "platform/dependency_download/progress.h"
#include "platform/dependency_download/response_check.h"
#include "platform/dependency_download/waits.h"

namespace native_runtime::dependencies {

namespace {

namespace fs = std::filesystem;
namespace dd = platform::dependency_download;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 5> kAcceptedSources = {"auto", "china", "official", "auto-china",
                                                              "auto-official"};
constexpr std::chrono::milliseconds kProgressInterval{100};
constexpr std::string_view kInterrupted = "PPT runtime download interrupted: ";

std::string text(std::string_view code) { return std::string(code); }

constexpr std::string_view kLogTarget = "native_runtime::dependencies";
// Runtimes moved aside by a removal, deleted in the background.
constexpr std::string_view kRemovingPrefix = ".libreoffice-removing-";

// What earlier removals moved aside and could not finish deleting.
std::vector<fs::path> leftovers_of_removals(os::Env& env, const fs::path& product) {
  // The prefix is matched without the process id, so leftovers of earlier processes are found too.
  // If the folder cannot be listed there are simply no leftovers, and the removal goes on.
  std::vector<fs::path> found;
  auto names = env.list_directory(product);
  if (!names) return found;
  for (const auto& name : *names) {
    if (name.starts_with(kRemovingPrefix)) found.push_back(product / name);
  }
  return found;
}

class Events {
 public:
  // Keeps a reference to the emitter, which must therefore outlive this object. An empty emitter
  // is allowed and makes send() do nothing.
  Events(const EventEmitter& emit, std::uint64_t total) : emit_(emit), total_(total) {}
  void send(std::uint64_t downloaded, std::string_view phase) const {
    if (!emit_) return;
    emit_(kLibreOfficeProgressEvent,
          payload::to_json(dd::DependencyDownloadProgress{downloaded, total_, std::string(phase), std::nullopt}));
  }

 private:
  const EventEmitter& emit_;
  std::uint64_t total_;
};

// How one attempt ended: the command's answer, or an error recorded for the
// next attempt.
struct Recorded {
  std::string error;
};
using Attempt = std::variant<base::Result<RuntimeStatus>, Recorded>;

// Everything one attempt needs, as references to what download() holds. It is built anew for each
// pass of the loop and must not be kept beyond it, since the mirror belongs to that pass.
struct Download {
  LibreOfficeRuntime& runtime;
  LibreOfficeLocator& locator;
  std::chrono::milliseconds wait_timeout;
  const dd::DownloadMirror& mirror;
  const fs::path& runtime_dir;
  const fs::path& file;
  // The download file's folder, held open, and the file's name in it.
  os::Folder& folder;
  const std::string& file_name;
  const dd::DependencyArtifact& artifact;
  const dd::HttpClient& client;
  const Events& events;
  const EventEmitter& emit;
  const std::atomic<bool>& cancel;
};

// A sum that wrapped round would look small and slip past the size check in fetch(); this one
// stops at the maximum instead.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Requests the rest of the download file and streams it in. Nothing means the
// file now holds the expected number of bytes.
std::optional<Attempt> fetch(const Download& d, std::uint64_t offset) {
  // Failures come in two kinds. A cancel or a storage error ends the whole download, as another
  // mirror could not help; network, response and size errors are recorded and the next mirror gets
  // its turn.
  const std::uint64_t expected = d.artifact.size;
  auto per_mirror = [&](std::string_view error) { return Recorded{d.mirror.id + ": " + std::string(error)}; };
  auto transfer = d.client.send_get(d.mirror.url, offset > 0 ? std::optional<std::uint64_t>(offset) : std::nullopt);
  if (!transfer) {
    // A cancel can also show up as a failed call, so the flag is asked before the failure is
    // blamed on the mirror. Otherwise the loop would move on to the next one.
    if (d.cancel.load()) return base::fail(text(dd::kCancelled));
    return per_mirror(dd::kNetwork);
  }
  auto reply = dd::await_dependency_response(d.cancel, **transfer, d.wait_timeout);
  if (!reply) {
    if (d.cancel.load()) return base::fail(text(dd::kCancelled));
    return per_mirror(reply.error());
  }
  if (reply->status < 200 || reply->status > 299) {
    return per_mirror(std::string(dd::kHttpPrefix) + std::to_string(reply->status));
  }
  auto start = dd::check_download_response(*reply, offset, expected);
  if (!start) return Recorded{start.error()};

  // From here the start position accepted by the check counts, not the offset that was asked for.
  // The last argument is true only when the body starts at 0, since a resumed file must keep the
  // bytes it has.
  auto opened = d.folder.open_for_writing(d.file_name, 0644, *start == 0);
  if (!opened) return base::fail(text(dd::kStorage));
  os::WritableFile& file = **opened;
  // A resumed download goes on after the bytes it has.
  if (*start > 0 && !file.seek(*start)) return base::fail(text(dd::kStorage));
  std::uint64_t count = *start;
  d.events.send(count, "downloading");
  auto last_event = Clock::now();
  std::optional<std::string> pending;
  while (true) {
    // The part file stays in place after a cancel, so a later download can resume from it.
    if (d.cancel.load()) {
      base::ignore_result(file.sync(), "the cancel is the answer; unsynced bytes are checked again on resume");
      return base::fail(text(dd::kCancelled));
    }
    auto piece = dd::await_dependency_chunk(d.cancel, **transfer, d.wait_timeout);
    if (!piece) {
      pending = std::string(kInterrupted) + piece.error();
      break;
    }
    // No error and no chunk means the body has ended. Whether enough bytes came is judged below,
    // after the file is closed.
    if (!*piece) break;
    const std::span<const std::uint8_t> chunk = **piece;
    count = saturating_add(count, chunk.size());
    // Tested before the write, so surplus bytes never reach the file. With 1000 expected and 990
    // counted, a chunk of 20 gives 1010 and is dropped whole; the file stays at 990.
    if (count > expected) {
      pending = text(dd::kSize);
      break;
    }
    if (!os::write_all(file, std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()))) {
      return base::fail(text(dd::kStorage));
    }
    const auto now = Clock::now();
    // Limits the events to one per interval, except that reaching the full size is reported at
    // once, however recent the last event was.
    if (now - last_event >= kProgressInterval || count == expected) {
      d.events.send(count, "downloading");
      last_event = now;
    }
  }
  // Also done after an interrupted transfer: the next attempt takes its offset from the size of
  // this file.
  if (!file.sync() || !file.close()) return base::fail(text(dd::kStorage));
  if (pending) {
    if (d.cancel.load()) return base::fail(text(dd::kCancelled));
    return Recorded{std::move(*pending)};
  }
  if (count != expected) return Recorded{text(dd::kSize)};
  return std::nullopt;
}

// One try with one mirror. `digest_failed` tells the caller that the bytes were wrong, as opposed
// to missing, which is the one case that earns the same mirror a second try.
Attempt attempt(const Download& d, bool& digest_failed) {
  digest_failed = false;
  if (d.cancel.load()) return base::fail(text(dd::kCancelled));
  const std::uint64_t expected = d.artifact.size;
  // The state comes from the file on disk, so resuming also works after a restart. With 1000 bytes
  // expected, a file of 400 resumes at 400, one of 1000 goes straight to the digest, one of 1200
  // is removed and fetched from 0, and a missing one starts at 0.
  std::uint64_t offset = 0;
  bool complete = false;
  if (auto info = d.folder.file_info(d.file_name, os::Follow::Yes)) {
    // A folder or other non-file in its place would only fail later, after a request.
    if (info->kind != os::FileKind::Regular) return base::fail(text(dd::kStorage));
    const std::uint64_t length = info->size;
    if (length > expected) {
      base::ignore_result(d.folder.remove(d.file_name), "a part that stays is fetched again from its start");
    } else if (length == expected) {
      complete = true;
    } else {
      offset = length;
    }
  }
  if (!complete) {
    if (auto ended = fetch(d, offset)) return std::move(*ended);
  }

  d.events.send(expected, "verifying");
  // Hashes the whole file, not just the new bytes, because earlier parts may come from another run
  // or another mirror.
  auto digest = base::Runtime::global().spawn_blocking([path = d.file] { return dd::sha256_file_hex(path); }).join();
  // Two layers of failure: first the job itself, then the hashing inside it. Both end the download
  // without trying another mirror.
  if (!digest) return base::fail("Cannot verify PPT runtime: " + digest.error().text());
  if (!*digest) return base::fail(digest->error());
  if (**digest != d.artifact.sha256) {
    // A file of full length left here would count as complete in the next attempt and fail again
    // without any request.
    base::ignore_result(d.folder.remove(d.file_name), "the verification failure is returned");
    digest_failed = true;
    return Recorded{text(dd::kVerify)};
  }

  if (d.cancel.load()) return base::fail(text(dd::kCancelled));
  d.events.send(expected, "installing");
  // The job may capture `d` by reference only because join() waits for it right here.
  auto installed = base::Runtime::global()
                       .spawn_blocking([&d, expected] {
                         return install_libreoffice_archive(d.locator.env(), d.file, d.runtime_dir, d.emit, expected,
                                                            d.locator.kernel_manifest());
                       })
                       .join();
  if (!installed) return base::fail("Cannot install PPT runtime: " + installed.error().text());
  if (!*installed) return base::fail(installed->error());

  // Must come before status() below, which could otherwise answer with what was known before the
  // installation.
  d.locator.invalidate();
  base::ignore_result(d.folder.remove(d.file_name), "the runtime is installed; a download that stays is only a leftover");
  d.events.send(expected, "complete");
  return d.runtime.status();
}

}  // namespace

base::ExclusiveFlag& libreoffice_download_active() {
  static base::ExclusiveFlag flag;
  return flag;
}

base::Result<std::vector<dd::DownloadMirror>> libreoffice_download_sources(const dd::DownloadSettings& downloads,
                                                                           std::string_view source) {
  // The name is only checked against the list and does not choose among the mirrors: " Auto-China
  // " is accepted and gives the same list as "auto".
  const std::string name = base::ascii_lower(base::trim_unicode(source));
  for (std::string_view accepted : kAcceptedSources) {
    if (name == accepted) return downloads.mirrors(downloads.libreoffice.relative_path);
  }
  return base::fail("Unknown PPT runtime download source");
}

// The name is fixed, which is how a later run finds the part to resume and remove() finds the file
// to delete.
fs::path libreoffice_download_path(const fs::path& runtime_dir) {
  return runtime_dir.parent_path() / (std::string(kLibreOfficeKernelId) + ".zip.part");
}

base::Result<RuntimeStatus> LibreOfficeRuntime::download(const EventEmitter& emit,
                                                         const std::optional<std::string>& source) {
  // Held until the function returns, so the final status query also runs under it.
  const auto active = libreoffice_download_active().try_acquire();
  if (!active) return base::fail(std::string(kLibreOfficeBusy));
  std::atomic<bool>& cancel = dd::libreoffice_download_cancel();
  // Reset only once the flag is held. A second caller, turned away above, thus cannot wipe out a
  // cancel meant for the running download.
  cancel.store(false);
  locator_.invalidate();

  auto runtime_dir = locator_.managed_dir();
  if (!runtime_dir) return base::fail(runtime_dir.error());
  const fs::path parent = runtime_dir->parent_path();
  // A relative path of a single component has an empty parent, which leaves no folder to put the
  // download in.
  if (parent.empty()) return base::fail("Invalid PPT runtime directory");
  os::Env& env = locator_.env();
  if (auto made = env.create_directories(parent); !made) {
    return base::fail("Cannot create PPT runtime directory: " + made.error().text());
  }
  const fs::path file = libreoffice_download_path(*runtime_dir);
  const std::string file_name = file.filename().native();

  auto mirrors = libreoffice_download_sources(downloads_, source.value_or("auto"));
  if (!mirrors) return base::fail(mirrors.error());
  const dd::DependencyArtifact artifact = downloads_.libreoffice;
  // Without a real expected digest nothing could be verified: refuse before any request.
  if (!dd::is_usable_sha256(artifact.sha256)) return base::fail(text(dd::kVerify));

  auto client = dd::HttpClient::create({artifact.user_agent, artifact.connect_timeout, downloads_.proxy});
  if (!client) return base::fail("Cannot initialize PPT runtime download: " + client.error());
  const Events events(emit, artifact.size);
  auto folder = env.open_folder(parent, {.follow = os::Follow::Yes});
  if (!folder) return base::fail(text(dd::kStorage));

  std::optional<std::string> last_error;
  std::optional<dd::DownloadMirror> retry_slot;
  std::set<std::string> retried;
  std::size_t next = 0;
  // A mirror waiting for its second try goes before the next one in the list. With A and B both
  // giving wrong digests the order is A, A, B, B, after which the loop ends.
  while (true) {
    dd::DownloadMirror mirror;
    if (retry_slot) {
      mirror = std::move(*retry_slot);
      retry_slot.reset();
    } else if (next < mirrors->size()) {
      mirror = (*mirrors)[next++];
    } else {
      break;
    }
    const Download d{*this,    locator_, downloads_.wait_timeout, mirror, *runtime_dir, file, **folder,
                     file_name, artifact, *client, events, emit, cancel};
    bool digest_failed = false;
    Attempt outcome = attempt(d, digest_failed);
    // A final answer may be a success or an error; either way no further mirror is tried.
    if (auto* answer = std::get_if<base::Result<RuntimeStatus>>(&outcome)) return std::move(*answer);
    last_error = std::move(std::get<Recorded>(outcome).error);
    // Each mirror gets one more try from zero after a wrong digest.
    if (digest_failed && retried.insert(mirror.id).second) retry_slot = std::move(mirror);
  }
  // Only the error of the last attempt is reported; "unknown error" appears when the list of
  // mirrors was empty.
  return base::fail("Cannot download PPT runtime: " + last_error.value_or("unknown error"));
}

base::Result<RuntimeStatus> LibreOfficeRuntime::status() {
  auto status = base::Runtime::global().spawn_blocking([this] { return locator_.runtime_status(); }).join();
  if (!status) return base::fail("libreoffice-runtime:probe");
  return std::move(*status);
}

base::Result<bool> LibreOfficeRuntime::available() {
  auto found = base::Runtime::global().spawn_blocking([this] { return locator_.locate().installed; }).join();
  // A job that faulted counts as "not found", so callers get false and no error.
  return found && *found;
}

base::Status LibreOfficeRuntime::remove() {
  const auto active = libreoffice_download_active().try_acquire();
  if (!active) return base::fail(std::string(kLibreOfficeBusy));
  dd::libreoffice_download_cancel().store(false);
  auto managed = locator_.managed_dir();
  if (!managed) return base::fail(managed.error());
  auto legacy = locator_.legacy_dir();
  if (!legacy) return base::fail(legacy.error());
  // Whatever happens below, what the locator knew may be stale now.
  locator_.invalidate();

  // Whatever the locator would find first, only the program's own folders go.
  // Each is moved aside at once (a rename in the product folder) and deleted
  // in the background, so the caller never waits on the deletion itself.
  const fs::path product = managed->parent_path().parent_path();
  const std::vector<fs::path> targets = {*managed, *legacy, libreoffice_download_path(*managed)};
  os::Env& env = locator_.env();
  std::vector<fs::path> aside = leftovers_of_removals(env, product);
  std::optional<std::string> failure;
  static std::atomic<unsigned> counter{0};
  for (const auto& path : targets) {
    // Links are not followed, so a link whose target is gone still counts as present, and it is
    // the link itself that gets moved.
    if (!env.file_info(path, os::Follow::No)) continue;
    // The counter lives as long as the process, so a second removal does not reuse the names of
    // the first while those may still be being deleted.
    const fs::path moved = product / (std::string(kRemovingPrefix) + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter.fetch_add(1)));
    if (auto renamed = env.rename(path, moved); !renamed) {
      failure = "Cannot delete PPT runtime: " + renamed.error().text();
      break;
    }
    aside.push_back(moved);
  }
  // The job gets its own copy of the list because nobody waits for it and this function may have
  // returned by then. What it cannot delete keeps its prefix and is picked up by the next removal.
  if (!aside.empty()) {
    (void)base::Runtime::global().spawn_blocking([aside] {
      for (const auto& path : aside) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) base::log::warn(kLogTarget, "cannot delete a removed PPT runtime: " + base::os_error_text(ec.value()));
      }
    });
  }
  // Reported only now, so that whatever was moved before the failure is deleted all the same.
  if (failure) return base::fail(std::move(*failure));
  return {};
}

}  // namespace native_runtime::dependencies
