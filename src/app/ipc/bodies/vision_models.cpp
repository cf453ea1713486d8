// Bodies of text recognition and background matting, and their managed states, created empty.
#include "app/ipc/bodies/vision_models.h"

#include "app/ipc/bodies/quick_screenshot.h"
#include "app/lifecycle/main_window.h"
#include "app/services/services.h"
#include "app/services/tool_services.h"
#include "base/runtime.h"
#include "native_runtime/image/image_input.h"
#include "native_runtime/quick_screenshot/text_recognition.h"
#include "onnx_segmenter/download.h"
#include "os/env.h"
#include "shell/app.h"
#include "shell/window.h"

namespace app::ipc::bodies {

namespace {

namespace ocr = ::native_runtime::local_ocr::runtime;

// The application as text recognition sees it.
class AppOcrHost final : public ocr::OcrHost {
 public:
  // The host borrows both objects and is built on the stack for one recognition. It must not
  // outlive that call, nor the application and services it refers to.
  AppOcrHost(shell::AppHandle& app, services::ToolServices& tools) : app_(app), tools_(tools) {}

  os::Env& env() override { return app_.env(); }
  base::Runtime& runtime() override { return app_.runtime(); }
  // Loader and download settings come from the shared ToolServices, so the short-lived hosts all
  // work with the same ones instead of setting up their own.
  platform::onnx_runtime::OnnxRuntimeLoader& loader() override { return tools_.onnx_runtime; }
  const platform::dependency_download::DownloadSettings& downloads() override { return tools_.downloads; }
  // Capture checks are handed to the screenshot code with the probe untouched, so the rules for a
  // valid session stay in one place.
  base::Status verify_capture_session(const payload::Json& probe) override {
    return verify_screenshot_session(app_, probe);
  }
  void finish_capture() override { finish_open_screenshot_capture(app_); }
  // False means there is no main window and nothing was shown. True means the window was found and
  // the request to show it was made, not that its outcome was checked.
  bool show_main_window() override {
    if (!app_.get_window(lifecycle::kMainWindow)) return false;
    lifecycle::show_main_window(app_);
    return true;
  }
  // A failed send is dropped on purpose, so a recognition does not fail because the window it
  // reports to has closed.
  void emit_to(std::string_view label, std::string_view event, const std::string& payload) override {
    base::ignore_result(app_.emit_to(label, event, payload), "a notice only; a closed window needs none");
  }
  void emit_all(std::string_view event, const std::string& payload) override {
    base::ignore_result(app_.emit(event, payload), "a notice only; a closed window needs none");
  }

 private:
  shell::AppHandle& app_;
  services::ToolServices& tools_;
};

// Error text for a recognition that cannot start: the tool services are missing or, on the
// overlay's path, the application or its OCR state is.
constexpr std::string_view kNoServices = "ocr:worker";

// The capture overlay's "ocr": the same recognitions as the main window's,
// under the overlay's label.
class OcrTextRecognition final : public ::native_runtime::quick_screenshot::TextRecognition {
 public:
  // Keeps a weak handle, so this object does not hold the application alive; each call has to lock
  // it again.
  explicit OcrTextRecognition(shell::AppHandle& app) : app_(app.shared_handle()) {}

  base::Result<payload::Json> run(const std::vector<std::uint8_t>& png, std::string_view caller,
                                  const std::string& source) override {
    // The locked handle must stay in this local until the end: the state comes from the
    // application and the host borrows it. If the application is gone, both lookups are skipped
    // and give null, which the check below turns into one error.
    auto app = app_.lock();
    auto* state = app ? app->states().get<ocr::OcrState>() : nullptr;
    auto* tools = app ? services::tool_services_of(*app) : nullptr;
    if (!state || !tools) return base::fail(std::string(kNoServices));
    AppOcrHost host(*app, *tools);
    auto result = ocr::run_ocr_with_state(*state, host, caller, source, png);
    if (!result) return base::fail(result.error());
    // The recognition answers with JSON text, but this interface returns a Json value, so the text
    // is parsed here. local_ocr passes its answer on unparsed.
    return payload::parse_written(result->text);
  }
  // Cancels by window label, so it has to be the same label that was given to run as the caller.
  // Without an application or a state there is nothing to cancel and the call does nothing.
  void cancel_window_requests(std::string_view label) override {
    auto app = app_.lock();
    if (auto* state = app ? app->states().get<ocr::OcrState>() : nullptr) {
      ocr::cancel_ocr_requests_for_window(*state, label);
    }
  }

 private:
  std::weak_ptr<shell::AppHandle> app_;
};

// The segmenter's tools over the application's services: pictures open
// upright through the image input layer.
::onnx_segmenter::MattingTools matting_tools(services::ToolServices& services) {
  // The picture opener captures env by reference, so the services must outlive the returned tools.
  // The values are matched to the MattingTools members by position; keep their order. With no
  // application handle at hand, the runtime is the global one.
  os::Env& env = services.env();
  return {env, base::Runtime::global(), services.onnx_runtime,
          [&env](const std::filesystem::path& path) { return ::native_runtime::image::open_image_file(env, path); }};
}

}  // namespace

// The clock callback keeps a reference to env, which must therefore outlive the state. A monotonic
// clock never runs backwards, so a change of the system time cannot upset the ages.
std::shared_ptr<ocr::OcrState> make_ocr_state(os::Env& env) {
  return std::make_shared<ocr::OcrState>([&env] { return env.monotonic_millis(); });
}

std::unique_ptr<::native_runtime::quick_screenshot::TextRecognition> make_text_recognition(shell::AppHandle& app) {
  return std::make_unique<OcrTextRecognition>(app);
}

// The hook captures nothing and looks the state up when it is called, so it can be installed
// before the state exists. A missing state means nothing to stop.
void install_vision_model_services(services::DesktopServices& services) {
  services.stop_text_recognition = [](shell::AppHandle& app) {
    if (auto* state = app.states().get<ocr::OcrState>()) ocr::stop_local_ocr(*state);
  };
}

// The window label goes along as the caller's identity, as it does for the overlay. The state is
// passed in already resolved, so just the tool services can be missing here.
base::Result<ocr::OcrAnswer> local_ocr(shell::AppHandle& app, const CallingWindow& window, ocr::OcrState& state,
                                       const args::OcrRequest& request) {
  auto* tools = services::tool_services_of(app);
  if (!tools) return base::fail(std::string(kNoServices));
  AppOcrHost host(app, *tools);
  return ocr::local_ocr(state, host, window.label(), request);
}

std::shared_ptr<::onnx_segmenter::MattingState> make_matting_state() {
  return std::make_shared<::onnx_segmenter::MattingState>();
}

// Success means the cancel was passed on; it does not tell whether a download was running.
base::Status cancel_matting_model_download() {
  ::onnx_segmenter::cancel_matting_model_download();
  return base::ok();
}

// The id is the request_id that was given to segment_image. The answer is ok even if no running
// request has that id.
base::Status cancel_matting_segmentation(std::uint64_t request_id) {
  ::onnx_segmenter::cancel_matting_segmentation(request_id);
  return base::ok();
}

// The window check comes first, so a refused caller touches no model files.
base::Status delete_matting_model(os::Env& env, const CallingWindow& window, const std::string& model_id) {
  if (!is_main_window(window)) return forbidden();
  return ::onnx_segmenter::delete_matting_model(env, model_id);
}

base::Status discard_matting_preview(os::Env& env, const std::string& path) {
  return ::onnx_segmenter::discard_matting_preview(env, path);
}

// Refusal comes before the lookup of the services, so another window gets "forbidden" even when
// they are missing. The event callback borrows app and must not be kept beyond its life.
base::Result<payload::ModelDownloadResult> download_matting_model(shell::AppHandle& app, const CallingWindow& window,
                                                                  const std::string& model_id,
                                                                  const std::optional<std::string>& source) {
  if (!is_main_window(window)) return forbidden();
  auto* services = services::tool_services_of(app);
  if (!services) return base::fail("matting:download-init-failed:no download settings");
  ::onnx_segmenter::MattingDownloadTools tools{
      app.env(), app.runtime(), services->downloads, services->model_packages,
      [&app](std::string_view event, const std::string& payload) {
        base::ignore_result(app.emit(event, payload), "a notice only; a closed window needs none");
      }};
  return ::onnx_segmenter::manage_matting_model_download(tools, model_id, source);
}

base::Result<SegmentedImage> export_segmented_image(services::ToolServices& services, const std::string& input_path,
                                                    const std::string& output_dir, const std::string& file_name,
                                                    const Bytes& mask_bytes) {
  auto tools = matting_tools(services);
  return ::onnx_segmenter::export_segmented_image(tools, input_path, output_dir, file_name, mask_bytes);
}

base::Result<std::vector<MattingModel>> list_matting_models(services::ToolServices& services) {
  auto models = ::onnx_segmenter::list_matting_models(services.env());
  // A failed listing is returned as it is; no partial list is made up.
  if (!models) return models;
  // The listing works from env alone and cannot know the download settings, so the flag is filled
  // in here. The loop variable must be a reference, or the flag would be set on a copy and lost.
  for (auto& model : *models) {
    model.downloadable =
        ::onnx_segmenter::matting_model_downloadable(services.downloads, services.model_packages, model.id);
  }
  return models;
}

// An absent force_cpu becomes false, so leaving it out and sending false are the same. model_id
// and preview_max_size stay optional: a missing preview size reaches the segmenter as absent, not
// as 0.
base::Result<SegmentImageResult> segment_image(services::ToolServices& services, const std::string& input_path,
                                               const std::optional<std::string>& model_id,
                                               const std::optional<std::uint32_t>& preview_max_size,
                                               std::uint64_t request_id, const std::optional<bool>& force_cpu) {
  auto tools = matting_tools(services);
  return ::onnx_segmenter::segment_image(
      tools, {input_path, model_id, preview_max_size, request_id, force_cpu.value_or(false)});
}

// The choice applies to the whole program, so it is guarded in the same way as deleting and
// downloading.
base::Status set_current_matting_model(os::Env& env, const CallingWindow& window, const std::string& model_id) {
  if (!is_main_window(window)) return forbidden();
  return ::onnx_segmenter::set_current_matting_model(env, model_id);
}

}  // namespace app::ipc::bodies
