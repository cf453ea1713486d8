/*
 * Runs small models through the ONNX Runtime binding and checks both results and failure texts.
 * The suite loads the library once and keeps the environment, loader and runtime in static members
 * that the tests share. A test opens its own session from the runtime, wraps a float vector as a
 * tensor, runs it by input and output name and reads the shape before the values. Errors come back
 * as values, so a test can go on after one.
 */
#include "platform/onnx_runtime/runtime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/onnx_runtime/loader.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using platform::onnx_runtime::OnnxRuntime;
using platform::onnx_runtime::SessionSettings;

const fs::path kLibrary = ONNX_RUNTIME_LIBRARY;
const fs::path kTinyModels = OCR_TINY_MODELS;

class Binding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new os::SystemEnv();
    // Going three levels up from the library file gives the root to which the loader adds its
    // library location again. The empty second setting means no variable is announced to child
    // processes.
    loader_ = new platform::onnx_runtime::OnnxRuntimeLoader(
        *env_, {kLibrary.parent_path().parent_path().parent_path(), {}});
    auto runtime = loader_->runtime();
    ASSERT_TRUE(runtime) << runtime.error();
    runtime_ = *runtime;
  }

  static SessionSettings cpu_settings() {
    SessionSettings settings;
    settings.intra_op_threads = 2;
    settings.inter_op_threads = 1;
    return settings;
  }

  static inline os::SystemEnv* env_ = nullptr;
  static inline platform::onnx_runtime::OnnxRuntimeLoader* loader_ = nullptr;
  static inline std::shared_ptr<OnnxRuntime> runtime_;
};

TEST_F(Binding, RunsAModelOnAFloatTensorOverCallerMemory) {
  auto session = runtime_->open_session(kTinyModels / "det.onnx", cpu_settings());
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->input_count(), 1u);
  EXPECT_EQ(session->input_name(0), "x");
  EXPECT_EQ(session->output_name(0), "maps");

  // A 2 × 3 picture: the first column black, the rest white.
  std::vector<float> input(3 * 2 * 3, 2.2f);
  // Values lie by channel, then row, then column: a channel holds 6 values and a row 3. Channel 1,
  // row 1, column 0 is therefore 1 * 6 + 1 * 3 = 9.
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 2; ++y) input[c * 6 + y * 3] = -2.0f;
  }
  const std::int64_t dims[] = {1, 3, 2, 3};
  // The tensor uses the vector's own memory, so the vector must stay alive and keep its size until
  // the run is over.
  auto tensor = runtime_->float_tensor(input, dims);
  ASSERT_TRUE(tensor) << tensor.error();
  auto output = session->run("x", *tensor, "maps");
  ASSERT_TRUE(output) << output.error();
  auto shape = output->shape();
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->element_type, platform::onnx_runtime::kElementFloat);
  EXPECT_EQ(shape->dimensions, (std::vector<std::int64_t>{1, 1, 2, 3}));
  auto values = output->float_data();
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 6u);
  // Black gives a value near 1 and white one near 0. Index 3 is the first column of the second
  // row, so it matches index 0.
  EXPECT_GT((*values)[0], 0.99f);
  EXPECT_LT((*values)[1], 0.01f);
  EXPECT_GT((*values)[3], 0.99f);
}

TEST_F(Binding, AnInt64OutputHasNoFloatData) {
  auto session = runtime_->open_session(kTinyModels / "det-int64.onnx", cpu_settings());
  ASSERT_TRUE(session) << session.error();
  std::vector<float> input(3 * 4, 0.0f);
  const std::int64_t dims[] = {1, 3, 2, 2};
  // The temporary tensor lives to the end of this whole expression, which is long enough for the
  // run.
  auto output = session->run("x", runtime_->float_tensor(input, dims).value(), "maps");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->shape()->element_type, platform::onnx_runtime::kElementInt64);
  // The shape can still be read, but asking for floats fails instead of reinterpreting the integer
  // bits.
  EXPECT_FALSE(output->float_data());
}

TEST_F(Binding, FailuresAreReturnedTexts) {
  test_support::TempDir dir("onnx-binding");
  test_support::write_text(dir.path() / "garbage.onnx", "this is no model");
  auto garbage = runtime_->open_session(dir.path() / "garbage.onnx", cpu_settings());
  ASSERT_FALSE(garbage);
  // The text starts with the name of the runtime call that failed, which tells apart the stages of
  // opening and running.
  EXPECT_TRUE(garbage.error().starts_with("CreateSession: ")) << garbage.error();

  auto missing = runtime_->open_session(dir.path() / "missing.onnx", cpu_settings());
  EXPECT_FALSE(missing);

  // A provider this build lacks is an error, not a quiet fallback to the CPU.
  SessionSettings with_provider = cpu_settings();
  with_provider.execution_provider = "DML";
  auto provider = runtime_->open_session(kTinyModels / "det.onnx", with_provider);
  ASSERT_FALSE(provider);
  EXPECT_TRUE(provider.error().starts_with("SessionOptionsAppendExecutionProvider: ")) << provider.error();

  auto session = runtime_->open_session(kTinyModels / "det.onnx", cpu_settings());
  ASSERT_TRUE(session);
  std::vector<float> input(3 * 4, 0.0f);
  // 3 * 4 matches the 12 values, so making the tensor succeeds and the wrong rank comes to light
  // at the run.
  const std::int64_t wrong_rank[] = {3, 4};
  auto tensor = runtime_->float_tensor(input, wrong_rank);
  ASSERT_TRUE(tensor);
  auto ran = session->run("x", *tensor, "maps");
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().starts_with("Run: ")) << ran.error();
  const std::int64_t dims[] = {1, 3, 2, 2};
  // The shape is right this time, which leaves the unknown input name as the reason for the
  // failure.
  EXPECT_FALSE(session->run("no-such-input", runtime_->float_tensor(input, dims).value(), "maps"));
}

TEST_F(Binding, AGraphWithoutInputsDeclaresNone) {
  auto session = runtime_->open_session(kTinyModels / "det-no-input.onnx", cpu_settings());
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->input_count(), 0u);
  // Asking for a name past the last input returns an error, so index 0 fails on an empty list.
  EXPECT_FALSE(session->input_name(0));
}

}  // namespace
