/*
 * Judges one clipboard change and copies its data out through a single content target. The checks
 * run from markers to owner to kind, so a refused content is never read, apart from small marker
 * values. The sequence number is compared before the markers and again after a successful read,
 * which ties the markers, the source and the data to the same change. The helpers for each kind
 * leave the source empty, and the entry point fills it in last.
 */
#include "clipboard_history/clipboard_reader.h"

#include "clipboard_history/clipboard_targets.h"
#include "clipboard_history/errors.h"
#include "os/clipboard/watcher.h"

namespace clipboard_history {
namespace {

using os::clipboard::ClipboardOffer;
using os::clipboard::ClipboardWatcher;

ReadOutcome failed(std::string_view code) { return ReadFailed{std::string(code)}; }

// Borrows the bytes, so the vector has to outlive the view.
std::string_view text_view(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether the markers let the content be recorded.
bool markers_allow(ClipboardWatcher& watcher, const ClipboardOffer& offer) {
  // The mere presence of one of these markers refuses the content; their values are not read.
  if (offer.has(kMarkerOwnWrite) || offer.has(kMarkerExclude) || offer.has(kMarkerViewerIgnore)) return false;
  if (offer.has(kMarkerPasswordHint)) {
    auto hint = watcher.read_target(kMarkerPasswordHint, kMaxMarkerBytes);
    // A hint that cannot be read counts as secret. Any other value lets the content go on to the
    // next check.
    if (!hint || text_view(*hint) == kPasswordHintSecret) return false;
  }
  if (offer.has(kMarkerCanIncludeInHistory)) {
    auto value = watcher.read_target(kMarkerCanIncludeInHistory, kMaxMarkerBytes);
    // An absent marker allows recording, but one that is unreadable or shorter than 4 bytes
    // refuses it.
    if (!value || value->size() < 4) return false;
    // Only zero means no, so the byte order does not matter: 01 00 00 00 allows recording, 00 00
    // 00 00 refuses it.
    if (((*value)[0] | (*value)[1] | (*value)[2] | (*value)[3]) == 0) return false;
  }
  return true;
}

bool excluded(const std::optional<std::string>& source, const Settings& settings) {
  // An unknown owner matches no excluded program, so its content is still recorded.
  if (!source) return false;
  for (const auto& app : settings.excluded_apps) {
    if (ascii_case_equal(*source, app)) return true;
  }
  return false;
}

ReadOutcome read_files(ClipboardWatcher& watcher, const ClipboardOffer& offer) {
  const bool uri_list = offer.has(kTargetUriList);
  // The URI list wins when both are offered. The two formats need different readers, because the
  // other one starts with an action line.
  const std::string_view target = uri_list ? kTargetUriList : kTargetGnomeCopiedFiles;
  auto bytes = watcher.read_target(target, kMaxFileListBytes);
  if (!bytes) return failed(bytes.error());
  auto paths = uri_list ? read_uri_list(text_view(*bytes)) : read_gnome_copied_files(text_view(*bytes));
  if (!paths) return failed(paths.error());
  return ReadCaptured{Files{std::move(*paths)}, std::nullopt};
}

ReadOutcome read_text(ClipboardWatcher& watcher, const ClipboardOffer& offer) {
  // Latin-1 is the last resort, taken when neither UTF-8 target is offered. This relies on
  // read_kind having seen at least one of the three.
  std::string_view target = kTargetLatin1String;
  if (offer.has(kTargetUtf8String)) {
    target = kTargetUtf8String;
  } else if (offer.has(kTargetPlainUtf8)) {
    target = kTargetPlainUtf8;
  }
  auto bytes = watcher.read_target(target, kMaxClipboardTextBytes);
  if (!bytes) return failed(bytes.error());
  std::string text = clipboard_text_of(target, *bytes);
  if (text.empty()) return ReadSkipped{};
  // The read limit applies to the raw bytes, this one to the UTF-8 text, which can be longer: each
  // Latin-1 byte from 0x80 up becomes two.
  if (text.size() > kMaxTextBytes) return failed(kTooLarge);
  // Only notes that a formatted version was offered; that version is not read.
  const bool rich = offer.has(kTargetHtml) || offer.has(kTargetRtf) || offer.has(kTargetApplicationRtf);
  return ReadCaptured{Text{std::move(text), rich}, std::nullopt};
}

ReadOutcome read_kind(ClipboardWatcher& watcher, const ClipboardOffer& offer, const Settings& settings) {
  if (offer.has(kTargetUriList) || offer.has(kTargetGnomeCopiedFiles)) {
    // Stops here instead of falling through, so a file copy is not recorded as text or a picture
    // that is offered along with it.
    if (!settings.files) return ReadSkipped{};
    return read_files(watcher, offer);
  }
  // With images off, a picture that also offers text is recorded as text. A failed PNG read ends
  // the attempt and does not fall back to the bitmap.
  if (settings.images && offer.has(kTargetPng)) {
    auto bytes = watcher.read_target(kTargetPng, kMaxClipboardPngBytes);
    if (!bytes) return failed(bytes.error());
    return ReadCaptured{Png{std::move(*bytes)}, std::nullopt};
  }
  if (settings.images && offer.has(kTargetBmp)) {
    // The 14 bytes of the file header are added so that the limit applies to the block that is
    // kept.
    auto bytes = watcher.read_target(kTargetBmp, kMaxClipboardDibBytes + kBmpFileHeaderBytes);
    if (!bytes) return failed(bytes.error());
    return ReadCaptured{Dib{dib_of_bmp_file(*bytes)}, std::nullopt};
  }
  const bool has_text =
      offer.has(kTargetUtf8String) || offer.has(kTargetPlainUtf8) || offer.has(kTargetLatin1String);
  if (settings.text && has_text) return read_text(watcher, offer);
  return ReadSkipped{};
}

}  // namespace

ReadOutcome read_clipboard_snapshot(ClipboardWatcher& watcher, std::uint32_t accepted_sequence,
                                    const Settings& settings) {
  auto offer = watcher.open_with_retry();
  if (!offer) return failed(kBusy);
  if (watcher.sequence_now() != accepted_sequence) return failed(kChanged);
  if (!markers_allow(watcher, *offer)) return ReadSkipped{};
  auto source = watcher.owner_executable();
  if (excluded(source, settings)) return ReadSkipped{};
  ReadOutcome outcome = read_kind(watcher, *offer, settings);
  if (auto* captured = std::get_if<ReadCaptured>(&outcome)) {
    // The owner can change during the read, and the data or the source might then belong to
    // different contents.
    if (watcher.sequence_now() != accepted_sequence) return failed(kChanged);
    captured->source = std::move(source);
  }
  return outcome;
}

}  // namespace clipboard_history
