/*
 * Turns one screenshot into a file, recognized text, or a clipboard image with an optional history
 * entry and pinned viewer. A request first proves its capture session if it comes from the capture
 * window, then takes the shared output flag, then gets its PNG bytes and their size, and only then
 * branches by action. Slow work runs on blocking workers that are joined at once, so each step
 * sees the previous one finished. Because a session can end during such work, the branches verify
 * it again before acting on it.
 */
#include "native_runtime/quick_screenshot/output.h"

#include <memory>
#include <mutex>

#include "base/runtime.h"
#include "image_codec/encode.h"
#include "native_runtime/core/file_commands/unique_output.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/pictures.h"
#include "native_runtime/quick_screenshot/preferences.h"
#include "native_runtime/quick_screenshot/toast.h"
#include "native_runtime/quick_screenshot/viewers.h"
#include "native_runtime/quick_screenshot/windows.h"
#include "payload/json.h"

namespace native_runtime::quick_screenshot {
namespace {

using payload::Json;

constexpr int kJpegQuality = 75;
constexpr std::string_view kScreenshotErrorEvent = "screenshot-error";

struct Picture {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Clears the flag on every path out.
base::Result<Picture> picture_of(ScreenshotState& state, std::string_view caller, bool from_capture,
                                 const Json& request) {
  Picture picture;
  if (from_capture) {
    auto it = request.is_object() ? request.find("image") : request.end();
    // A request that is no object, or has no "image", is passed on as JSON null, which
    // parse_png_data_url refuses as an invalid image.
    auto png = parse_png_data_url(request.is_object() && it != request.end() ? *it : Json());
    if (!png) return base::fail(png.error());
    picture.png = std::move(*png);
  } else {
    // The bytes are copied under the lock, so the slow work that follows uses its own copy and
    // holds up nobody who needs the record. An unknown caller and a viewer without a picture both
    // answer kExpired.
    std::lock_guard lock(state.mutex);
    auto it = state.record.viewers.find(std::string(caller));
    if (it == state.record.viewers.end() || !it->second.png) return fail(kExpired);
    picture.png = *it->second.png;
  }
  // Width and height come from the header of the bytes themselves, never from numbers in the
  // request.
  auto size = check_image_dimensions(picture.png);
  if (!size) return base::fail(size.error());
  picture.width = size->first;
  picture.height = size->second;
  return picture;
}

// Even a PNG is decoded and encoded again, so bytes with a good header but a broken body fail
// here, before a file is written.
base::Result<std::vector<std::uint8_t>> encode_saved(const std::vector<std::uint8_t>& png, bool jpeg) {
  auto decoded = decode_screenshot_image(png);
  if (!decoded) return base::fail(decoded.error());
  // Alpha is dropped, not flattened: transparent pixels keep their colour.
  auto rgb = image_codec::to_rgb8(std::move(*decoded));
  image_codec::EncodeOptions options;
  options.png_compression = image_codec::PngCompression::Fast;
  options.jpeg_quality = kJpegQuality;
  auto encoded = image_codec::encode_image(rgb, jpeg ? image_codec::ImageFormat::Jpeg : image_codec::ImageFormat::Png,
                                           options);
  if (!encoded) return fail(kSaveFailed);
  return std::move(*encoded);
}

// Returns the path text of the new file. The directory is checked before the worker starts, so a
// request without one costs no encoding.
base::Result<Json> save(ScreenshotState& state, ScreenshotHost& host, bool from_capture, const Json& request,
                        Picture picture) {
  auto directory = request_string(request, "directory");
  if (!directory) return fail(kInvalidRequest);
  // A missing or different format, "jpeg" included, gives PNG.
  const bool jpeg = request_string(request, "format") == "jpg";
  const std::string name = saved_file_name(now_millis(host), jpeg);
  os::Env& env = host.env();
  // The lambda holds references to locals of this call; that works only because join() waits here.
  // Without the join they would have to be captured by value.
  auto job = host.runtime()
                 .spawn_blocking([&env, &picture, &directory, &name, jpeg]() -> base::Result<std::string> {
                   auto bytes = encode_saved(picture.png, jpeg);
                   if (!bytes) return base::fail(bytes.error());
                   return core::file_commands::write_unique_file_bytes(env, *directory, name, *bytes);
                 })
                 .join();
  // The outer result tells whether the worker delivered anything, the inner one whether encoding
  // and writing succeeded; only the inner one carries a specific error text.
  if (!job) return fail(kSaveFailed);
  if (!*job) return base::fail(job->error());
  if (from_capture && request_bool(request, "finish") == true) {
    // The session may have ended while the file was written. Then the capture is not finished and
    // no toast appears, but the path is still returned, since the file exists.
    if (verify_screenshot_session(state, request)) {
      finish_screenshot_capture(state, host, request_integer(request, "session"));
      base::ignore_result(show_feedback_toast(state, host, "saved"), "the toast only confirms; the save has succeeded");
    }
  }
  return Json(**job);
}

// Takes the picture by reference and keeps the capture open: the result goes back to the page. A
// missing language is accepted, one other than "zh" or "en" is not.
base::Result<Json> recognize(ScreenshotState& state, ScreenshotHost& host, std::string_view caller,
                             const Json& request, const Picture& picture) {
  if (auto language = request_string(request, "language"); language && *language != "zh" && *language != "en") {
    return fail(kInvalidRequest);
  }
  auto session = request_integer(request, "session");
  if (!session) return fail(kInvalidRequest);
  // The third argument ties the job to the session: session 7 gives "capture-7".
  auto result = host.recognize_text(picture.png, caller, "capture-" + std::to_string(*session));
  if (!result) return base::fail(result.error());
  // Text that arrives after its session has ended is dropped and the session error returned
  // instead.
  if (auto verified = verify_screenshot_session(state, request); !verified) return base::fail(verified.error());
  return std::move(*result);
}

// Copy ends after the clipboard write; Pin and Confirm go on to the history, the end of the
// capture and the toast, and Pin also opens a viewer. The clipboard comes first, so an error from
// a later step leaves the picture on it.
base::Result<Json> copy_pin_confirm(ScreenshotState& state, ScreenshotHost& host, bool from_capture,
                                    ShotAction action, const Json& request, Picture picture) {
  // A viewer has no capture session to prove, so for it the check passes at every call.
  auto check = [&]() -> base::Status {
    if (!from_capture) return base::ok();
    return verify_screenshot_session(state, request);
  };
  if (auto verified = check(); !verified) return base::fail(verified.error());
  auto copied = host.runtime()
                    .spawn_blocking([&host, &picture] {
                      return host.write_clipboard_image(picture.png, picture.width, picture.height);
                    })
                    .join();
  if (!copied) return fail(kCopyFailed);
  if (!*copied) return base::fail(copied->error());
  if (action == ShotAction::Copy) return Json(nullptr);

  if (auto verified = check(); !verified) return base::fail(verified.error());
  // Read once and reused below, so recording and opening the history window follow the same answer
  // even if the preference changes in between.
  const bool history = load_screenshot_preferences(host.env()).history;
  if (history) {
    auto recorded =
        host.runtime()
            .spawn_blocking([&host, &picture] { return host.record_in_history(picture.png, picture.width, picture.height); })
            .join();
    // A history failure does not stop the action, as the clipboard already has the picture. It is
    // only reported, to the history window and to the main window.
    std::optional<std::string> failure;
    if (!recorded) {
      failure = std::string(kHistoryWorkerFailed);
    } else if (!*recorded) {
      failure = recorded->error();
    }
    if (failure) {
      base::ignore_result(host.emit(kHistoryLabel, kClipboardHistoryChanged, "0"),
                          "a notice only; a closed window needs none");
      base::ignore_result(host.emit(kMainLabel, kScreenshotErrorEvent, Json(*failure).dump()),
                          "a notice only; a closed window needs none");
    }
  }
  // Last check before lasting effects: recording may have taken long enough for the session to
  // end.
  if (auto verified = check(); !verified) return base::fail(verified.error());

  ShotRecord shot;
  // Shots draw their numbers from the same counter as capture sessions.
  shot.number = state.next_number();
  shot.time = now_millis(host);
  shot.width = picture.width;
  shot.height = picture.height;
  // Empties picture.png, so everything that needs the bytes, clipboard and history included, must
  // come before this line.
  shot.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(picture.png));
  const std::string viewer = std::string(kViewerPrefix) + std::to_string(shot.number);
  // The viewer opens before the capture is finished, so a failure here returns while the session
  // still stands.
  if (action == ShotAction::Pin) {
    if (auto opened = open_screenshot_viewer(state, host, shot); !opened) return base::fail(opened.error());
  }
  finish_screenshot_capture(state, host, std::nullopt);
  base::ignore_result(show_feedback_toast(state, host, "copied"), "the toast only confirms; the copy has succeeded");
  if (history) {
    if (auto ensured = ensure_history_window(state, host); !ensured) return base::fail(ensured.error());
  }
  if (action == ShotAction::Pin) {
    if (auto window = host.window(viewer))
      base::ignore_result(window->set_focus(), "best-effort window chrome; the window may be gone");
  }
  return Json(nullptr);
}

}  // namespace

// For 1500 and true the name ends in "_1500.jpg". Two calls within one millisecond give the same
// name, so it does not keep files apart by itself.
std::string saved_file_name(std::uint64_t millis, bool jpeg) {
  return "PlovArix_" + std::to_string(millis) + (jpeg ? ".jpg" : ".png");
}

base::Result<payload::Json> run_shot_output(ScreenshotState& state, ScreenshotHost& host, std::string_view caller,
                                            bool from_capture, ShotAction action, const payload::Json& request) {
  if (from_capture) {
    if (auto verified = verify_screenshot_session(state, request); !verified) return base::fail(verified.error());
  }
  // A second output is refused at once with kBusy instead of waiting. The lease lives until this
  // function returns, so it covers the whole action, errors included.
  const auto output = state.output_busy.try_acquire();
  if (!output) return fail(kBusy);
  auto picture = picture_of(state, caller, from_capture, request);
  if (!picture) return base::fail(picture.error());
  switch (action) {
    case ShotAction::Save:
      return save(state, host, from_capture, request, std::move(*picture));
    case ShotAction::Ocr:
      return recognize(state, host, caller, request, *picture);
    // Copy, Pin and Confirm share this path and are told apart inside it.
    default:
      return copy_pin_confirm(state, host, from_capture, action, request, std::move(*picture));
  }
}

}  // namespace native_runtime::quick_screenshot
