/*
 * Checks how the engine's dictionary is read and how opening an engine fails. Dictionaries are
 * built as JSON text in memory and accepted or refused against a table of cases. The OpenEngine
 * tests then fill a temporary folder step by step and look at the error open_ocr_engine gives at
 * each stage, so the order of copies and writes inside a test matters. The last test pins the
 * session settings.
 */
#include <gtest/gtest.h>

#include "native_runtime/local_ocr/engine/engine.h"
#include "native_runtime/local_ocr/ocr_fixtures.h"
#include "payload/json.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "support/fake_env.h"

namespace {

namespace engine = native_runtime::local_ocr::engine;
namespace fs = std::filesystem;

// Entry 0 gets `first` and the others `other`, so a case can break one rule at a time; the
// defaults give a list that is accepted whenever its length is within bounds.
std::string dictionary_of(std::size_t entries, std::string first = "", std::string other = "x") {
  std::vector<std::string> list(entries, other);
  if (!list.empty()) list[0] = first;
  return payload::Json(list).dump();
}

// The bad byte goes in after the dump, so the JSON writer never meets it. It replaces the last
// entry's x, three bytes for three, and the array keeps its 100 entries.
std::string not_utf8() {
  std::string text = dictionary_of(100);
  text.replace(text.rfind("\"x\""), 3, "\"\xff\"");
  return text;
}

// Two starting entries and 98 more make 100, an accepted length, so the number at entry 1 is the
// reason for the refusal.
std::string with_number() {
  payload::Json list = payload::Json::array({"", 1});
  for (int i = 0; i < 98; ++i) list.push_back("x");
  return list.dump();
}

TEST(Dictionary, TheEntryRules) {
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;
  };
  // Bounds are tried from both sides: 99 and 100, 40000 and 40001 entries, 32 and 33 bytes. The
  // Chinese entry has 11 characters of 3 bytes each, 33 in UTF-8, and is refused: the bound counts
  // bytes, not characters.
  const Case cases[] = {
      {"99 entries", dictionary_of(99), false},
      {"100 entries", dictionary_of(100), true},
      {"40000 entries", dictionary_of(40000), true},
      {"40001 entries", dictionary_of(40001), false},
      {"entry 0 a space", dictionary_of(100, " "), false},
      {"an entry of 32 bytes", dictionary_of(100, "", std::string(32, 'a')), true},
      {"an entry of 33 bytes", dictionary_of(100, "", std::string(33, 'a')), false},
      {"32 bytes of Chinese and more", dictionary_of(100, "", "一二三四五六七八九十一"), false},
      {"white space around", " \n\t" + dictionary_of(100) + "\r\n ", true},
      {"something after the array", dictionary_of(100) + " x", false},
      {"a byte-order mark", "\xEF\xBB\xBF" + dictionary_of(100), false},
      {"an object", "{\"a\":1}", false},
      {"a number among the strings", with_number(), false},
      {"not UTF-8", not_utf8(), false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    auto read = engine::read_ocr_dictionary(c.bytes);
    EXPECT_EQ(bool(read), c.opens) << c.what;
    if (!c.opens) {
      EXPECT_EQ(read.error(), "ocr:model-dictionary") << c.what;
    }
  }
  // A space is refused as entry 0 but accepted further on, and has to come back untrimmed.
  auto single_space = engine::read_ocr_dictionary(dictionary_of(100, "", " "));
  ASSERT_TRUE(single_space);
  EXPECT_EQ((*single_space)[1], " ");
}

class OpenEngine : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"ocr-open"};
  os::SystemEnv env_;
};

TEST_F(OpenEngine, TheTinyModelsOpen) {
  auto opened = engine::open_ocr_engine(ocr_test::loader(), env_, ocr_test::kTinyModels);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->dictionary.size(), 100u);
  EXPECT_EQ(opened->dictionary[1], "a");
  EXPECT_TRUE(opened->det);
  EXPECT_TRUE(opened->rec);
}

TEST_F(OpenEngine, NoDictionaryIsNotInstalled) {
  fs::copy_file(ocr_test::kTinyModels / "det.onnx", dir_.path() / "det.onnx");
  fs::copy_file(ocr_test::kTinyModels / "rec.onnx", dir_.path() / "rec.onnx");
  EXPECT_EQ(engine::open_ocr_engine(ocr_test::loader(), env_, dir_.path()).error(), "ocr:not-installed");
  fs::create_directory(dir_.path() / "dictionary.json");
  EXPECT_EQ(engine::open_ocr_engine(ocr_test::loader(), env_, dir_.path()).error(), "ocr:not-installed");
}

TEST_F(OpenEngine, ABrokenDictionaryOrModelIsReportedAsSuch) {
  fs::copy_file(ocr_test::kTinyModels / "det.onnx", dir_.path() / "det.onnx");
  // rec.onnx is absent at this point too, yet the dictionary is what gets reported.
  test_support::write_text(dir_.path() / "dictionary.json", dictionary_of(99));
  EXPECT_EQ(engine::open_ocr_engine(ocr_test::loader(), env_, dir_.path()).error(), "ocr:model-dictionary");

  test_support::write_text(dir_.path() / "dictionary.json", dictionary_of(100));
  // No recognition model: the detection session already built is dropped.
  EXPECT_EQ(engine::open_ocr_engine(ocr_test::loader(), env_, dir_.path()).error(), "ocr:model-load");
  test_support::write_text(dir_.path() / "rec.onnx", "not a model");
  EXPECT_EQ(engine::open_ocr_engine(ocr_test::loader(), env_, dir_.path()).error(), "ocr:model-load");
  // The text written above is still there, and copy_file without overwrite_existing would fail on
  // it. With rec.onnx good again, the empty det.onnx is the cause of the error.
  fs::copy_file(ocr_test::kTinyModels / "rec.onnx", dir_.path() / "rec.onnx", fs::copy_options::overwrite_existing);
  test_support::write_text(dir_.path() / "det.onnx", "");
  EXPECT_EQ(engine::open_ocr_engine(ocr_test::loader(), env_, dir_.path()).error(), "ocr:model-load");
}

TEST_F(OpenEngine, AnyLoaderFailureIsRuntimeUnavailable) {
  // No runtime beside the executable and no development root.
  test_support::FakeEnv fake;
  // The loader searches the fake environment while the models are the good ones, so the runtime
  // alone can be at fault.
  platform::onnx_runtime::OnnxRuntimeLoader missing(fake, {fs::path(), {}});
  EXPECT_EQ(engine::open_ocr_engine(missing, env_, ocr_test::kTinyModels).error(), "ocr:runtime-unavailable");

  fake.write("/opt/plovarix/resources/onnxruntime/libonnxruntime.so.1", "not a library");
  // A library that is present but cannot be loaded gives the same error as one not found. A new
  // loader is built, so nothing carries over from the first.
  platform::onnx_runtime::OnnxRuntimeLoader broken(fake, {fs::path(), {}});
  EXPECT_EQ(engine::open_ocr_engine(broken, env_, ocr_test::kTinyModels).error(), "ocr:runtime-unavailable");
}

TEST(SessionSettings, AllOptimisationsTwoIntraOneInterNoArenaCpuOnly) {
  const auto settings = engine::ocr_session_settings();
  // 99 is ORT_ENABLE_ALL in ONNX Runtime.
  EXPECT_EQ(settings.graph_optimization_level, 99);
  EXPECT_EQ(settings.intra_op_threads, 2);
  EXPECT_EQ(settings.inter_op_threads, 1);
  EXPECT_FALSE(settings.cpu_arena);
  EXPECT_FALSE(settings.intra_op_spinning);
  EXPECT_TRUE(settings.disable_memory_pattern);
  EXPECT_EQ(settings.execution_provider, "");
}

}  // namespace
