/*
 * Wraps the C API table of an already loaded ONNX Runtime library in owning C++ objects. Binding
 * looks up the entry points, asks for the API table and creates the environment; sessions and
 * tensors are then made from that object, and a run turns one input tensor into one output tensor.
 * Each Session or Value made here shares ownership of the runtime, so the environment is released
 * only after them. Library statuses pass through one function, which frees them and turns failures
 * into texts.
 */
#include "platform/onnx_runtime/runtime.h"

#include <dlfcn.h>

#include <onnxruntime_c_api.h>

#include <string_view>

#include "base/log.h"

namespace platform::onnx_runtime {

namespace {

constexpr std::string_view kLogTarget = "platform::onnx_runtime";

// The library's own log lines go to ours; below warnings it stays silent.
void log_line(void*, OrtLoggingLevel severity, const char* category, const char*, const char*,
              const char* message) {
  // Either pointer may be null, and building a std::string from a null pointer is undefined, hence
  // the empty fallbacks.
  const std::string text = std::string(category ? category : "") + ": " + (message ? message : "");
  base::log::write(severity >= ORT_LOGGING_LEVEL_ERROR ? base::log::Level::Error : base::log::Level::Warn,
                   kLogTarget, text);
}

}  // namespace

// Takes over the status, so a caller must not touch it afterwards. A null status is the C API's
// form of success. The message belongs to the status and is copied into the text before the
// release.
base::Status OnnxRuntime::check(OrtStatus* status, const char* call) const {
  if (status == nullptr) return base::ok();
  const char* message = api_->GetErrorMessage(status);
  std::string text = std::string(call) + ": " + (message ? message : "unknown error");
  api_->ReleaseStatus(status);
  return base::fail(std::move(text));
}

// Does not take over the library handle: on failure the caller still has to close it, as the
// loader does.
base::Result<std::shared_ptr<OnnxRuntime>> OnnxRuntime::bind(void* library) {
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
  auto append_cpu = reinterpret_cast<AppendCpuProvider>(dlsym(library, "OrtSessionOptionsAppendExecutionProvider_CPU"));
  if (get_base == nullptr || append_cpu == nullptr) return base::fail("the library lacks the API entry points");
  const OrtApiBase* api_base = get_base();
  if (api_base == nullptr) return base::fail("the library gave no API base");
  const char* version = api_base->GetVersionString ? api_base->GetVersionString() : nullptr;
  const OrtApi* api = api_base->GetApi(kApiVersion);
  if (api == nullptr) {
    return base::fail("the library (version " + std::string(version ? version : "?") + ") lacks API version " +
                      std::to_string(kApiVersion));
  }
  // The object is made before the environment so that its check() can be used on the creation
  // call. If that call fails, env_ is still null and the destructor releases nothing. The
  // constructor is private, which rules out std::make_shared.
  std::shared_ptr<OnnxRuntime> runtime(new OnnxRuntime(api, version, append_cpu));
  OrtEnv* env = nullptr;
  if (auto made = runtime->check(api->CreateEnvWithCustomLogger(log_line, nullptr, ORT_LOGGING_LEVEL_WARNING,
                                                                 "plovarix", &env),
                                 "CreateEnvWithCustomLogger");
      !made) {
    return base::fail(made.error());
  }
  runtime->env_ = env;
  return runtime;
}

// The API table lies inside the loaded library, so this has to run before the library is closed;
// the loader resets its runtime before dlclose for that reason.
OnnxRuntime::~OnnxRuntime() {
  if (env_ != nullptr) api_->ReleaseEnv(env_);
}

std::string OnnxRuntime::version() const { return version_; }

base::Result<Session> OnnxRuntime::open_session(const std::filesystem::path& model,
                                                const SessionSettings& settings) const {
  OrtSessionOptions* options = nullptr;
  if (auto made = check(api_->CreateSessionOptions(&options), "CreateSessionOptions"); !made) {
    return base::fail(made.error());
  }
  // Frees the options on each of the early returns below and also after success, since a created
  // session no longer needs them.
  struct ReleaseOptions {
    const OrtApi* api;
    OrtSessionOptions* options;
    ~ReleaseOptions() { api->ReleaseSessionOptions(options); }
  } release{api_, options};

  auto level = static_cast<GraphOptimizationLevel>(settings.graph_optimization_level);
  if (auto set = check(api_->SetSessionGraphOptimizationLevel(options, level), "SetSessionGraphOptimizationLevel");
      !set) {
    return base::fail(set.error());
  }
  if (settings.intra_op_threads > 0) {
    if (auto set = check(api_->SetIntraOpNumThreads(options, settings.intra_op_threads), "SetIntraOpNumThreads");
        !set) {
      return base::fail(set.error());
    }
  }
  if (settings.inter_op_threads > 0) {
    if (auto set = check(api_->SetInterOpNumThreads(options, settings.inter_op_threads), "SetInterOpNumThreads");
        !set) {
      return base::fail(set.error());
    }
  }
  if (!settings.intra_op_spinning) {
    // Only switching off is written; when spinning is wanted the entry is left out and the
    // library's default holds.
    if (auto set = check(api_->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"),
                         "AddSessionConfigEntry");
        !set) {
      return base::fail(set.error());
    }
  }
  if (!settings.cpu_arena) {
    if (auto set = check(api_->DisableCpuMemArena(options), "DisableCpuMemArena"); !set) {
      return base::fail(set.error());
    }
  }
  if (settings.disable_memory_pattern) {
    if (auto set = check(api_->DisableMemPattern(options), "DisableMemPattern"); !set) return base::fail(set.error());
  }
  if (settings.sequential_execution) {
    if (auto set = check(api_->SetSessionExecutionMode(options, ORT_SEQUENTIAL), "SetSessionExecutionMode"); !set) {
      return base::fail(set.error());
    }
  }
  // Registration order is priority order: this provider gets first choice of the graph's nodes and
  // the CPU provider takes those it leaves.
  if (!settings.execution_provider.empty()) {
    if (auto set = check(api_->SessionOptionsAppendExecutionProvider(options, settings.execution_provider.c_str(),
                                                                     nullptr, nullptr, 0),
                         "SessionOptionsAppendExecutionProvider");
        !set) {
      return base::fail(set.error());
    }
  }
  // The arena choice is stated twice, in the session options above and in this flag, and the two
  // must agree: with cpu_arena false the arena is disabled there and 0 is passed here.
  if (auto set = check(append_cpu_(options, settings.cpu_arena ? 1 : 0), "OrtSessionOptionsAppendExecutionProvider_CPU");
      !set) {
    return base::fail(set.error());
  }

  OrtSession* session = nullptr;
  if (auto made = check(api_->CreateSession(env_, model.c_str(), options, &session), "CreateSession"); !made) {
    return base::fail(made.error());
  }
  // shared_from_this() needs an object already held by a shared_ptr, which bind() guarantees.
  return Session(shared_from_this(), session);
}

base::Result<Value> OnnxRuntime::float_tensor(std::span<float> data, std::span<const std::int64_t> dimensions) const {
  OrtMemoryInfo* memory = nullptr;
  if (auto made = check(api_->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory),
                        "CreateCpuMemoryInfo");
      !made) {
    return base::fail(made.error());
  }
  OrtValue* value = nullptr;
  // The tensor refers to the caller's floats without copying them. The length goes in bytes, so a
  // 1x3x2x2 tensor of 12 floats passes 48.
  auto made = check(api_->CreateTensorWithDataAsOrtValue(memory, data.data(), data.size_bytes(), dimensions.data(),
                                                         dimensions.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                                         &value),
                    "CreateTensorWithDataAsOrtValue");
  // Released before the outcome is looked at, so that success and failure both free it.
  api_->ReleaseMemoryInfo(memory);
  if (!made) return base::fail(made.error());
  return Value(shared_from_this(), value);
}

// --- Value

Value::~Value() {
  // A default-built or moved-from value has no runtime, so the null test also guards the
  // dereference.
  if (value_ != nullptr) runtime_->api().ReleaseValue(value_);
}

Value::Value(Value&& other) noexcept : runtime_(std::move(other.runtime_)), value_(other.value_) {
  // Only the shared_ptr empties itself on a move; without this the raw pointer would be released
  // twice.
  other.value_ = nullptr;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // The old value goes first, through the runtime that made it; replacing runtime_ earlier could
    // drop the last hold on that runtime's environment.
    if (value_ != nullptr) runtime_->api().ReleaseValue(value_);
    runtime_ = std::move(other.runtime_);
    value_ = other.value_;
    other.value_ = nullptr;
  }
  return *this;
}

base::Result<TensorShape> Value::shape() const {
  if (value_ == nullptr) return base::fail("no value");
  const OrtApi& api = runtime_->api();
  int is_tensor = 0;
  if (auto checked = runtime_->check(api.IsTensor(value_, &is_tensor), "IsTensor"); !checked) {
    return base::fail(checked.error());
  }
  if (!is_tensor) return base::fail("the value is no tensor");
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto got = runtime_->check(api.GetTensorTypeAndShape(value_, &info), "GetTensorTypeAndShape"); !got) {
    return base::fail(got.error());
  }
  TensorShape shape;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t count = 0;
  // From here to the release a failure is carried in `read` instead of returned, so that `info` is
  // freed exactly once on either path.
  base::Status read = runtime_->check(api.GetTensorElementType(info, &type), "GetTensorElementType");
  if (read) read = runtime_->check(api.GetDimensionsCount(info, &count), "GetDimensionsCount");
  if (read) {
    // The library writes into this buffer, so it must have its full size beforehand. A scalar has
    // a count of 0 and keeps an empty list.
    shape.dimensions.resize(count);
    read = runtime_->check(api.GetDimensions(info, shape.dimensions.data(), count), "GetDimensions");
  }
  api.ReleaseTensorTypeAndShapeInfo(info);
  if (!read) return base::fail(read.error());
  shape.element_type = static_cast<int>(type);
  return shape;
}

base::Result<std::span<const float>> Value::float_data() const {
  // Going through shape() first also turns away an empty value or a non-tensor before value_ and
  // runtime_ are used below.
  auto shape = this->shape();
  if (!shape) return base::fail(shape.error());
  if (shape->element_type != kElementFloat) return base::fail("the tensor does not hold float32 elements");
  // Starting at 1 gives a scalar its single element; 1x3x4 gives 12, and a zero dimension gives 0.
  std::size_t count = 1;
  for (std::int64_t d : shape->dimensions) {
    // Cast to an unsigned size, a negative dimension would become an enormous count.
    if (d < 0) return base::fail("the tensor has an unknown dimension");
    count *= static_cast<std::size_t>(d);
  }
  void* data = nullptr;
  if (auto got = runtime_->check(runtime_->api().GetTensorMutableData(value_, &data), "GetTensorMutableData"); !got) {
    return base::fail(got.error());
  }
  // A null pointer is accepted for a tensor without elements, where the span is empty.
  if (data == nullptr && count != 0) return base::fail("the tensor has no data");
  // The span is a view of the tensor's own memory, so the Value must be kept while it is read.
  return std::span<const float>(static_cast<const float*>(data), count);
}

// --- Session

Session::~Session() {
  // Runs before the runtime_ member is destroyed, so the environment still exists when the session
  // is released.
  if (session_ != nullptr) runtime_->api().ReleaseSession(session_);
}

Session::Session(Session&& other) noexcept : runtime_(std::move(other.runtime_)), session_(other.session_) {
  other.session_ = nullptr;
}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    if (session_ != nullptr) runtime_->api().ReleaseSession(session_);
    runtime_ = std::move(other.runtime_);
    session_ = other.session_;
    other.session_ = nullptr;
  }
  return *this;
}

base::Result<std::size_t> Session::input_count() const {
  if (session_ == nullptr) return base::fail("no session");
  std::size_t count = 0;
  if (auto got = runtime_->check(runtime_->api().SessionGetInputCount(session_, &count), "SessionGetInputCount");
      !got) {
    return base::fail(got.error());
  }
  return count;
}

base::Result<std::size_t> Session::output_count() const {
  if (session_ == nullptr) return base::fail("no session");
  std::size_t count = 0;
  if (auto got = runtime_->check(runtime_->api().SessionGetOutputCount(session_, &count), "SessionGetOutputCount");
      !got) {
    return base::fail(got.error());
  }
  return count;
}

namespace {

// Shared by the input and output name getters, which differ only in the API function they pass in.
// The library allocates the name with the allocator it is handed, so the text is copied out first
// and the original then returned to that same allocator. The default allocator belongs to the
// library and is not released.
template <class GetName>
base::Result<std::string> read_name(const OnnxRuntime& runtime, GetName&& get_name, const char* call) {
  const OrtApi& api = runtime.api();
  OrtAllocator* allocator = nullptr;
  if (auto got = runtime.check(api.GetAllocatorWithDefaultOptions(&allocator), "GetAllocatorWithDefaultOptions");
      !got) {
    return base::fail(got.error());
  }
  char* name = nullptr;
  if (auto got = runtime.check(get_name(allocator, &name), call); !got) return base::fail(got.error());
  std::string text = name ? name : "";
  base::ignore_result(runtime.check(api.AllocatorFree(allocator, name), "AllocatorFree"),
                      "a name the allocator cannot take back is only a small leak");
  return text;
}

}  // namespace

// The index is not compared with input_count() here; it goes to the library as given, and a status
// it reports comes back as the error.
base::Result<std::string> Session::input_name(std::size_t index) const {
  if (session_ == nullptr) return base::fail("no session");
  return read_name(
      *runtime_,
      [&](OrtAllocator* allocator, char** name) {
        return runtime_->api().SessionGetInputName(session_, index, allocator, name);
      },
      "SessionGetInputName");
}

base::Result<std::string> Session::output_name(std::size_t index) const {
  if (session_ == nullptr) return base::fail("no session");
  return read_name(
      *runtime_,
      [&](OrtAllocator* allocator, char** name) {
        return runtime_->api().SessionGetOutputName(session_, index, allocator, name);
      },
      "SessionGetOutputName");
}

base::Result<Value> Session::run(const std::string& input_name, const Value& input,
                                 const std::string& output_name) const {
  if (session_ == nullptr || input.value_ == nullptr) return base::fail("no session or no input");
  // These arrays only borrow the callers' strings and tensor, which is enough because Run returns
  // after the work is done.
  const char* input_names[] = {input_name.c_str()};
  const char* output_names[] = {output_name.c_str()};
  const OrtValue* inputs[] = {input.value_};
  // A null output slot asks the library to allocate the result itself; the Value returned below
  // then owns it.
  OrtValue* output = nullptr;
  if (auto ran = runtime_->check(
          runtime_->api().Run(session_, nullptr, input_names, inputs, 1, output_names, 1, &output), "Run");
      !ran) {
    return base::fail(ran.error());
  }
  // The result holds on to the runtime but not to this session.
  return Value(runtime_, output);
}

}  // namespace platform::onnx_runtime
