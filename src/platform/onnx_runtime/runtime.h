#pragma once
// A thin binding over the C API (version 29) of the loaded library: the one
// environment of the process, sessions from model files, float tensors over
// the caller's memory, runs, and the outputs' type, shape and data. Every
// status the library reports becomes a returned error text ("<call>: <the
// library's message>"); nothing here throws. Callers turn those texts into
// their own codes and never show them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

struct OrtApi;
struct OrtEnv;
struct OrtSession;
struct OrtValue;
struct OrtSessionOptions;
struct OrtStatus;

namespace platform::onnx_runtime {

// The C API version the binding is written against; an older library is
// refused when it is loaded.
inline constexpr std::uint32_t kApiVersion = 29;

// Element types of tensors, as the ONNX format numbers them.
inline constexpr int kElementFloat = 1;
inline constexpr int kElementInt64 = 7;

struct SessionSettings {
  int graph_optimization_level = 99;  // all optimisations
  int intra_op_threads = 0;           // 0: the library chooses
  int inter_op_threads = 0;
  bool cpu_arena = false;  // the CPU provider's memory arena
  // Whether idle intra-op threads busy-wait for the next piece of work. It
  // saves a little wall time per operator and costs a core per thread while
  // a run waits on its other half.
  bool intra_op_spinning = true;
  // For providers that want them (DirectML): no memory pattern, sequential
  // execution.
  bool disable_memory_pattern = false;
  bool sequential_execution = false;
  // Registered before the CPU provider when not empty; a failure to
  // register it fails the session (the caller decides on a fallback).
  std::string execution_provider;
};

struct TensorShape {
  int element_type = 0;
  std::vector<std::int64_t> dimensions;
};

class OnnxRuntime;

// An input or an output of a run.
class Value {
 public:
  Value() = default;
  ~Value();
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  // Its element type and dimensions; an error when it is no tensor.
  base::Result<TensorShape> shape() const;
  // Its elements; an error unless it is a float32 tensor.
  base::Result<std::span<const float>> float_data() const;

 private:
  friend class OnnxRuntime;
  friend class Session;
  Value(std::shared_ptr<const OnnxRuntime> runtime, OrtValue* value) : runtime_(std::move(runtime)), value_(value) {}

  std::shared_ptr<const OnnxRuntime> runtime_;
  OrtValue* value_ = nullptr;
};

class Session {
 public:
  Session() = default;
  ~Session();
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  explicit operator bool() const { return session_ != nullptr; }

  base::Result<std::size_t> input_count() const;
  base::Result<std::size_t> output_count() const;
  base::Result<std::string> input_name(std::size_t index) const;
  base::Result<std::string> output_name(std::size_t index) const;

  // One input bound to one name; the one output asked for.
  base::Result<Value> run(const std::string& input_name, const Value& input, const std::string& output_name) const;

 private:
  friend class OnnxRuntime;
  Session(std::shared_ptr<const OnnxRuntime> runtime, OrtSession* session)
      : runtime_(std::move(runtime)), session_(session) {}

  std::shared_ptr<const OnnxRuntime> runtime_;
  OrtSession* session_ = nullptr;
};

// The library's API and the process's environment. Made by the loader.
class OnnxRuntime : public std::enable_shared_from_this<OnnxRuntime> {
 public:
  using AppendCpuProvider = OrtStatus* (*)(OrtSessionOptions* options, int use_arena);

  // Binds the library's API base; an error when it lacks the entry points or
  // the API version, or its environment cannot be made.
  static base::Result<std::shared_ptr<OnnxRuntime>> bind(void* library);
  ~OnnxRuntime();
  OnnxRuntime(const OnnxRuntime&) = delete;
  OnnxRuntime& operator=(const OnnxRuntime&) = delete;

  // The library's own version ("1.31.1").
  std::string version() const;

  base::Result<Session> open_session(const std::filesystem::path& model, const SessionSettings& settings) const;

  // A float tensor over `data`, which must outlive the value and its runs.
  base::Result<Value> float_tensor(std::span<float> data, std::span<const std::int64_t> dimensions) const;

  // "<call>: <message>" for a failed status, which is released; success
  // for none.
  base::Status check(OrtStatus* status, const char* call) const;
  const OrtApi& api() const { return *api_; }

 private:
  OnnxRuntime(const OrtApi* api, const char* version, AppendCpuProvider append_cpu)
      : api_(api), version_(version ? version : ""), append_cpu_(append_cpu) {}

  const OrtApi* api_;
  std::string version_;
  AppendCpuProvider append_cpu_;
  OrtEnv* env_ = nullptr;
};

}  // namespace platform::onnx_runtime
