// Behaviour of the wrappers and of the bodies built in the command layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "app/ipc/answers.h"
#include "app/ipc/batch_rename.h"
#include "app/ipc/blocking.h"
#include "app/ipc/bodies/translation_transcription.h"
#include "app/ipc/body_types.h"
#include "base/log.h"
#include "catalogue.h"
#include "harness.h"

namespace {

using ipc_test::error_of;
using ipc_test::Harness;
using ipc_test::json_of;
using payload::Json;
namespace fs = std::filesystem;

// The folder is emptied on every call, so leftovers of an earlier run cannot affect a test. Two
// tests must not share a name while one still needs its files.
fs::path temp_folder(const std::string& name) {
  auto dir = ipc_test::suite_home().tmp() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when a command reads it. The view carries its length, which lets NUL bytes through.
void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// An answer of another type is recorded as a failure and read as no bytes, so the test goes on. A
// comparison with an empty result still fails through that record.
shell::Bytes bytes_of(const shell::InvokeResponse& r) {
  if (const auto* b = std::get_if<shell::BytesAnswer>(&r)) return b->bytes;
  ADD_FAILURE() << "not a binary answer: " << json_of(r);
  return {};
}

TEST(FileCommands, ExistsPath) {
  Harness h;
  auto dir = temp_folder("exists");
  write_file(dir / "f", "x");
  // The first argument is the target, which is not created: the link exists but leads nowhere. The
  // answer for it is false because the command follows links.
  fs::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_EQ(json_of(h.call("exists_path", {{"path", (dir / "f").string()}}).response), "true");
  EXPECT_EQ(json_of(h.call("exists_path", {{"path", dir.string()}}).response), "true");
  EXPECT_EQ(json_of(h.call("exists_path", {{"path", (dir / "nope").string()}}).response), "false");
  EXPECT_EQ(json_of(h.call("exists_path", {{"path", (dir / "dangling").string()}}).response), "false");
  EXPECT_EQ(json_of(h.call("exists_path", {{"path", ""}}).response), "false");
  // The explicit length keeps the NUL inside the string. Such a path is an error, while an empty
  // path above is merely one that does not exist.
  EXPECT_EQ(error_of(h.call("exists_path", {{"path", std::string("a\0b", 3)}}).response), "Invalid path");
}

TEST(FileCommands, GetFileSize) {
  Harness h;
  auto dir = temp_folder("size");
  write_file(dir / "f", "hello");
  EXPECT_EQ(json_of(h.call("get_file_size", {{"path", (dir / "f").string()}}).response), "5");
  EXPECT_EQ(error_of(h.call("get_file_size", {{"path", (dir / "nope").string()}}).response),
            "Failed to read file metadata: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(h.call("get_file_size", {{"path", std::string("\0", 1)}}).response), "Invalid path");
}

TEST(FileCommands, ReadFileBytesAnswersRawBytes) {
  Harness h;
  auto dir = temp_folder("read");
  // The length is given because the data starts with NUL, where a plain C string would end. The
  // byte 255 cannot occur in UTF-8, so a passage through text would show.
  write_file(dir / "f", std::string("\x00\x01\xff", 3));
  write_file(dir / "empty", "");
  EXPECT_EQ(bytes_of(h.call("read_file_bytes", {{"path", (dir / "f").string()}}).response), (shell::Bytes{0, 1, 255}));
  EXPECT_EQ(bytes_of(h.call("read_file_bytes", {{"path", (dir / "empty").string()}}).response), shell::Bytes{});
  EXPECT_EQ(error_of(h.call("read_file_bytes", {{"path", (dir / "nope").string()}}).response),
            "Failed to read file metadata: No such file or directory (os error 2)");
  // A directory has metadata, so the call gets past the first step and fails in the second; the
  // two texts tell the steps apart.
  EXPECT_EQ(error_of(h.call("read_file_bytes", {{"path", dir.string()}}).response),
            "Failed to read file: Is a directory (os error 21)");
  EXPECT_EQ(error_of(h.call("read_file_bytes", {{"path", std::string("x\0", 2)}}).response), "Invalid path");
  // A FIFO without a writer does not hold the calling thread, and is no file.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of(h.call("read_file_bytes", {{"path", (dir / "fifo").string()}}).response),
            "Failed to read file: Invalid argument (os error 22)");
  // This device has no end, so reading it to the end would not return. It gets the same refusal as
  // the FIFO.
  EXPECT_EQ(error_of(h.call("read_file_bytes", {{"path", "/dev/zero"}}).response),
            "Failed to read file: Invalid argument (os error 22)");
}

TEST(FileCommands, ReadFileBytesLimited) {
  Harness h;
  auto dir = temp_folder("limited");
  write_file(dir / "f", "abcdef");
  fs::create_symlink(dir / "f", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The limit is passed as Json rather than as a number so that a value of the wrong kind can be
  // sent too.
  auto call = [&](const fs::path& p, Json max) {
    return h.call("read_file_bytes_limited", {{"path", p.string()}, {"maxBytes", max}}).response;
  };
  // The limit is inclusive: six bytes pass with a limit of 6 and fail with 5. The refusal gives
  // the size in megabytes, which for six bytes is 0.
  EXPECT_EQ(bytes_of(call(dir / "f", 6)), (shell::Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(error_of(call(dir / "f", 5)), "File too large (0MB)");
  EXPECT_EQ(error_of(call(dir / "f", 0)), "Invalid file read request");
  // The largest limit accepted is 500 * 1024 * 1024 = 524288000. One more is refused although the
  // file has only six bytes, so the limit is judged by itself and not against the file.
  EXPECT_EQ(error_of(call(dir / "f", 524288001)), "Invalid file read request");
  EXPECT_EQ(bytes_of(call(dir / "f", 524288000)).size(), 6u);
  // The NUL survives the way through the path object, and a bad path gets the same text as a bad
  // limit.
  EXPECT_EQ(error_of(call(std::string("f\0", 2), 6)), "Invalid file read request");
  EXPECT_EQ(error_of(call(dir, 6)), "Input path must be a file");
  // A link to a regular file is followed and read like the file. The directory and the FIFO are
  // refused by their type.
  EXPECT_EQ(bytes_of(call(dir / "link", 6)).size(), 6u);
  EXPECT_EQ(error_of(call(dir / "fifo", 6)), "Input path must be a file");
  EXPECT_EQ(error_of(call(dir / "nope", 6)), "Failed to read file metadata: No such file or directory (os error 2)");
  // This failure comes from the argument reader, before the body can judge the limit, hence the
  // different form of the text.
  EXPECT_EQ(error_of(call(dir / "f", 1.5)),
            "invalid args `maxBytes` for command `read_file_bytes_limited`: invalid type: floating point `1.5`, "
            "expected u64");
}

TEST(InlineCommands, CancelConvertAcceptsAnyPayload) {
  Harness h;
  EXPECT_EQ(json_of(h.call("main", "cancel_convert", Json::object()).response), "null");
  EXPECT_EQ(json_of(h.call("main", "cancel_convert", Json{{"zzz", 1}}).response), "null");
  // The command has no named arguments, so nothing looks into the payload: an array or raw bytes
  // do as well as an object.
  EXPECT_EQ(json_of(h.call("main", "cancel_convert", Json::array()).response), "null");
  EXPECT_EQ(json_of(h.call("main", "cancel_convert", shell::Bytes{1, 2}).response), "null");
}

TEST(InlineCommands, LogCustomBackgroundEventLogsOnlyTheFixedWord) {
  auto dir = temp_folder("log");
  base::log::Options options;
  // The log goes to a folder of this test's own, so the searches below see only lines written
  // during it.
  options.folder = dir;
  options.to_stdout = false;
  ASSERT_TRUE(base::log::init(options));
  {
    Harness h;
    // Only a known word before the colon is logged; what follows it is dropped. The first event
    // becomes `media-error`, the third `unknown` because `other` is not a known word, and the last
    // `unknown` because the whole word has to match. The caller gets null in each case.
    for (const char* event : {"media-error:/home/secret/a.mp4", "resolve-failed", "other:secret-two", "media-errorx"}) {
      EXPECT_EQ(json_of(h.call("log_custom_background_event", {{"event", event}}).response), "null");
    }
  }
  base::log::shutdown();
  // The file is read only after the shutdown, when no more lines can be added to it.
  std::ifstream in(dir / "plovarix-desktop.log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Custom background event: media-error"), std::string::npos) << log;
  EXPECT_NE(log.find("Custom background event: resolve-failed"), std::string::npos);
  EXPECT_NE(log.find("Custom background event: unknown"), std::string::npos);
  // The name under which the lines are logged is part of what is expected here, so renaming it
  // breaks the test.
  EXPECT_NE(log.find("plovarix_desktop_lib::native_runtime::core_runtime::background"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  // Needed besides the first search, which a line ending in `media-errorx` would satisfy as well.
  EXPECT_EQ(log.find("media-errorx"), std::string::npos);
}

TEST(RawBodies, WriteUniqueFileBinaryChecksThePayloadBeforeTheHeader) {
  Harness h;
  shell::Headers good;
  // This name is in mixed case and the others are in lower case. The last call gets past the
  // missing-header check with it, so header names are matched without regard to case.
  good.set("X-Plovarix-Output", "eyJkaXJlY3RvcnkiOiIvdG1wIn0=");
  shell::Headers control;
  // A control character in the value makes the header count as missing, not as malformed.
  control.set("x-plovarix-output", "abc\x01");
  shell::Headers tab;
  // Tab, space and tilde are allowed in a header value, so this one passes the wrapper and is
  // refused only by the body.
  tab.set("x-plovarix-output", "a\tb c~");
  EXPECT_EQ(error_of(h.call("main", "write_unique_file_binary", Json::object(), good).response),
            "Binary output requires a raw byte body");
  EXPECT_EQ(error_of(h.call("main", "write_unique_file_binary", shell::Bytes{1}).response), "Missing output metadata");
  EXPECT_EQ(error_of(h.call("main", "write_unique_file_binary", shell::Bytes{1}, control).response),
            "Missing output metadata");
  // Past the wrapper's checks the body decides: neither is Base64 of a whole destination.
  EXPECT_EQ(error_of(h.call("main", "write_unique_file_binary", shell::Bytes{1}, tab).response),
            "Invalid output metadata");
  EXPECT_EQ(error_of(h.call("main", "write_unique_file_binary", shell::Bytes{1}, good).response),
            "Invalid output metadata");
}

TEST(RawBodies, WritePdfToImagePageChecksBothHeadersBeforeThePayload) {
  Harness h;
  shell::Headers none;
  shell::Headers session;
  session.set("session-id", "s1");
  // The header sets are built from copies, so each differs from the full set in one place, which
  // decides the expected error.
  shell::Headers both = session;
  both.set("file-name", "page-1.png");
  shell::Headers bad_session;
  // The line feed makes the session unusable while the name is good, so the error can only be
  // about the session. The name with byte 0x7f below is the opposite case.
  bad_session.set("session-id", "s\n1");
  bad_session.set("file-name", "page-1.png");
  shell::Headers bad_name = session;
  bad_name.set("file-name", "p\x7f");
  const std::string command = "write_pdf_to_image_page";
  // Everything is wrong here, session, name and payload, and the session is reported. The next
  // cases repair one thing at a time, which shows the order session, name, payload.
  EXPECT_EQ(error_of(h.call("main", command, Json::object(), none).response), "pdf-to-image:invalid-session");
  EXPECT_EQ(error_of(h.call("main", command, shell::Bytes{1}, none).response), "pdf-to-image:invalid-session");
  EXPECT_EQ(error_of(h.call("main", command, shell::Bytes{1}, bad_session).response), "pdf-to-image:invalid-session");
  EXPECT_EQ(error_of(h.call("main", command, Json::object(), session).response), "pdf-to-image:invalid-page-name");
  EXPECT_EQ(error_of(h.call("main", command, shell::Bytes{1}, bad_name).response), "pdf-to-image:invalid-page-name");
  // With both headers good, the JSON payload is the only thing left to refuse.
  EXPECT_EQ(error_of(h.call("main", command, Json::object(), both).response), "pdf-to-image:raw-body-required");
  // Past the wrapper's checks the body decides: the name comes first.
  EXPECT_EQ(error_of(h.call("main", command, shell::Bytes{1}, both).response), "pdf-to-image:invalid-page-name");
}

TEST(Arguments, ReaderTextsOnRealCommands) {
  Harness h;
  EXPECT_EQ(error_of(h.call("read_file_bytes", Json::object()).response),
            "invalid args `path` for command `read_file_bytes`: command read_file_bytes missing required key path");
  // Null for a required argument is a value of the wrong type; it is not treated as a missing key.
  EXPECT_EQ(error_of(h.call("read_file_bytes", {{"path", nullptr}}).response),
            "invalid args `path` for command `read_file_bytes`: invalid type: null, expected a string");
  // Keys are matched with their exact case, so `Path` leaves `path` missing.
  EXPECT_EQ(error_of(h.call("read_file_bytes", {{"Path", "/x"}}).response),
            "invalid args `path` for command `read_file_bytes`: command read_file_bytes missing required key path");
  // A payload that is an array or a plain string has no keys, so it fails like an empty object
  // rather than with a text about its type.
  EXPECT_EQ(error_of(h.call("main", "read_file_bytes", Json::array({"/x"})).response),
            "invalid args `path` for command `read_file_bytes`: command read_file_bytes missing required key path");
  EXPECT_EQ(error_of(h.call("main", "read_file_bytes", Json("/x")).response),
            "invalid args `path` for command `read_file_bytes`: command read_file_bytes missing required key path");
  // A negative integer is the right type with a value out of range, hence `invalid value`. The
  // fraction in the next case is `invalid type`.
  EXPECT_EQ(error_of(h.call("discard_pdf_compress_write", {{"sessionId", -1}}).response),
            "invalid args `sessionId` for command `discard_pdf_compress_write`: invalid value: integer `-1`, "
            "expected u64");
  EXPECT_EQ(error_of(h.call("discard_pdf_compress_write", {{"sessionId", 1.5}}).response),
            "invalid args `sessionId` for command `discard_pdf_compress_write`: invalid type: floating point `1.5`, "
            "expected u64");
  // Zero is a valid u64, and discarding a session that this test has not opened is no error.
  EXPECT_EQ(json_of(h.call("discard_pdf_compress_write", {{"sessionId", 0}}).response), "null");
  EXPECT_EQ(error_of(h.call("discard_pdf_compress_write", {{"SessionId", 0}}).response),
            "invalid args `sessionId` for command `discard_pdf_compress_write`: command discard_pdf_compress_write "
            "missing required key sessionId");
  EXPECT_EQ(error_of(h.call("main", "set_current_matting_model", shell::Bytes{1}).response),
            "invalid args `modelId` for command `set_current_matting_model`: command set_current_matting_model "
            "expected a value for key modelId but the IPC call used a bytes payload");
  // Only the first bad argument in reading order is reported.
  EXPECT_EQ(error_of(h.call("segment_image", {{"inputPath", 1}, {"requestId", -1}}).response),
            "invalid args `inputPath` for command `segment_image`: invalid type: integer `1`, expected a string");
  // With the first argument put right, the same bad second one now comes to light.
  EXPECT_EQ(error_of(h.call("segment_image", {{"inputPath", "a"}, {"requestId", -1}}).response),
            "invalid args `requestId` for command `segment_image`: invalid value: integer `-1`, expected u64");
  // The element 1 is fine and 256 is one above the largest u8; the text names the element, not the
  // array or its position.
  EXPECT_EQ(error_of(h.call("write_file_bytes", {{"path", "a"}, {"bytes", {1, 256}}}).response),
            "invalid args `bytes` for command `write_file_bytes`: invalid value: integer `256`, expected u8");
  // The largest i16 is 32767, so 32768 is the first value refused.
  EXPECT_EQ(error_of(h.call("transcribe_teleprompter_audio", {{"sessionId", "s"}, {"samples", {32768}}}).response),
            "invalid args `samples` for command `transcribe_teleprompter_audio`: invalid value: integer `32768`, "
            "expected i16");
}

TEST(Arguments, RecordArgumentsUseTheirRecordsReaders) {
  Harness h;
  // This record refuses fields it does not know and lists those it does, even when the rest of the
  // request is valid.
  EXPECT_EQ(error_of(h.call("local_ocr", {{"request", {{"action", "status"}, {"extra", 1}}}}).response),
            "invalid args `request` for command `local_ocr`: unknown field `extra`, expected one of `action`, "
            "`requestId`, `session`, `image`");
  // Fields inside this record are spelled with an underscore, unlike the command's own arguments.
  // `newName` therefore does not fill `new_name`, and the error is about the missing field.
  EXPECT_EQ(error_of(h.call("batch_rename_files", {{"entries", {{{"path", "a"}, {"newName", "b"}}}}}).response),
            "invalid args `entries` for command `batch_rename_files`: missing field `new_name`");
  // A record given as an array of its fields in declared order.
  Json asset = Json::array({"a.png", Json::array({1, 2})});
  // The error about the path comes from the body, which shows that the array form of the asset
  // passed the reader.
  EXPECT_EQ(error_of(h.call("export_markdown_bundle", {{"outputRoot", "/o"},
                                                       {"baseName", "b"},
                                                       {"markdownBytes", Json::array()},
                                                       {"assets", Json::array({asset})}})
                         .response),
            "Path outside allowed directories");
  // The outer array is the list of assets and the inner one a single asset. It has one element
  // where the record has two fields, so its length is refused.
  EXPECT_EQ(error_of(h.call("export_markdown_bundle", {{"outputRoot", "/o"},
                                                       {"baseName", "b"},
                                                       {"markdownBytes", Json::array()},
                                                       {"assets", Json::array({Json::array({"a.png"})})}})
                         .response),
            "invalid args `assets` for command `export_markdown_bundle`: invalid length 1, expected struct "
            "MarkdownBundleAsset with 2 elements");
}

TEST(AiProvider, RequestReadingAndPolicyAnswers) {
  Harness h;
  const std::string prefix = "invalid args `request` for command `request_private_ai_completion`: ";
  EXPECT_EQ(error_of(h.call("request_private_ai_completion", {{"request", "x"}}).response),
            prefix + "invalid type: string \"x\", expected struct AiProviderNativeRequest");
  // Given as an array, the request needs all eleven fields. Given as an object, as below, four are
  // enough to get past the reader.
  EXPECT_EQ(error_of(h.call("request_private_ai_completion", {{"request", Json::array({"u", "k", "m"})}}).response),
            prefix + "invalid length 3, expected struct AiProviderNativeRequest with 11 elements");
  const Json local = {{"url", "http://192.168.1.20/v1/chat/completions"},
                      {"apiKey", "k"},
                      {"model", "m"},
                      {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})}};
  // The missing argument prefix shows that the request was read completely; it is the provider's
  // policy that refuses the plain HTTP address in a private network.
  EXPECT_EQ(error_of(h.call("request_private_ai_completion", {{"request", local}}).response),
            "ai-provider:invalid_config");
  EXPECT_EQ(error_of(h.call("cancel_private_ai_completion", {{"requestId", "a_b"}}).response),
            "ai-provider:invalid_request");
  // A hyphen is allowed in a request id, while the underscore above is not. Cancelling a request
  // that this test has not started answers null.
  EXPECT_EQ(json_of(h.call("cancel_private_ai_completion", {{"requestId", "r-1"}}).response), "null");
  EXPECT_EQ(error_of(h.call("list_ai_provider_models", {{"url", "https://example.test/v1/models/"},
                                                        {"apiKey", "k"},
                                                        {"allowPrivateHttp", false}})
                         .response),
            "ai-provider:invalid_config");
}

TEST(AsyncCommands, ReadTheirArgumentsOnlyWhenTheTaskRuns) {
  Harness h;
  // With the tasks held, the gap between accepting the call and running it can be observed.
  h.hold();
  auto pending = h.start("main", "compress_pdf", Json::object());
  EXPECT_FALSE(pending.answered_at_return);
  // Had the arguments been read when the call was made, the missing key would already have been
  // answered. The short wait gives a stray answer time to arrive.
  EXPECT_EQ(pending.answer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  h.release();
  EXPECT_EQ(error_of(pending.answer.get()),
            "invalid args `inputPath` for command `compress_pdf`: command compress_pdf missing required key inputPath");
}

TEST(AsyncCommands, TwoCompressPdfCallsAreAcceptedAtOnceAndAnswerIndependently) {
  Harness h;
  h.hold();
  auto first = h.start("main", "compress_pdf", Json{{"inputPath", "a.pdf"}, {"level", "high"}});
  // The second call has a level of the wrong kind, so the two calls must end with different texts,
  // and a mix-up between them would show.
  auto second = h.start("main", "compress_pdf", Json{{"inputPath", "b.pdf"}, {"level", 5}});
  EXPECT_FALSE(first.answered_at_return);
  EXPECT_FALSE(second.answered_at_return);
  h.release();
  // The later call's answer is fetched first, so the test does not rely on the calls finishing in
  // the order they were made.
  EXPECT_EQ(error_of(second.answer.get()),
            "invalid args `level` for command `compress_pdf`: invalid type: integer `5`, expected a string");
  // This call's arguments are read without complaint, and the error is the body's own.
  EXPECT_EQ(error_of(first.answer.get()), "pdf-compress:invalid-pdf");
}

// Stands for a result that cannot be turned into text; its writer below throws each time.
struct Unwritable {};

}  // namespace

// A specialization has to stand in a namespace that encloses the template's own. The unnamed
// namespace does not enclose `payload`, so it is closed here and opened again afterwards.
template <>
struct payload::Writer<Unwritable> {
  static void write(std::string&, const Unwritable&) { throw std::runtime_error("value cannot be written"); }
};

namespace {

// Sends a result through the real answer path and returns what the caller would get. The prefix
// `error ` keeps an error apart from a JSON text. The result is moved from, so callers pass
// temporaries.
std::string answered(auto&& result) {
  // Declared before the slot so that it outlives it: the callback writes to this string and may
  // still run when an unanswered slot is destroyed.
  std::string out;
  auto slot = std::make_shared<shell::AnswerSlot>(
      [&](shell::InvokeResponse r) {
        out = std::holds_alternative<shell::ErrorAnswer>(r) ? "error " + error_of(r) : json_of(r);
      },
      "test");
  shell::InvokeResolver resolver(slot);
  app::ipc::answer(resolver, std::move(result));
  return out;
}

TEST(Answers, RecordsInDeclaredOrderValuesWithSortedKeysShortestFloats) {
  using app::ipc::bodies::TeleprompterTranscript;
  // The fields come in declared order; sorted, `confidence` would be first. The number is written
  // as the shortest text of a float: widened to double, 0.35f would come out as
  // 0.3499999940395355.
  EXPECT_EQ(answered(base::Result<TeleprompterTranscript>(TeleprompterTranscript{"hi", 0.35f, "m"})),
            R"({"text":"hi","confidence":0.35,"model_id":"m"})");
  // An absent confidence is written as null and its key is kept, so readers find the same keys in
  // every answer of this record.
  EXPECT_EQ(answered(base::Result<TeleprompterTranscript>(TeleprompterTranscript{"", std::nullopt, ""})),
            R"({"text":"","confidence":null,"model_id":""})");
  Json value = Json::object();
  // The keys are inserted out of order on purpose; the answer has them sorted, unlike the fields
  // of a record.
  value["phase"] = 1;
  value["jobId"] = "j";
  value["current"] = 2;
  EXPECT_EQ(answered(base::Result<Json>(value)), R"({"current":2,"jobId":"j","phase":1})");
  // A status carries no value, so its success is null, the same text as an empty optional below.
  EXPECT_EQ(answered(base::Status{}), "null");
  EXPECT_EQ(answered(base::Result<std::optional<std::string>>(std::nullopt)), "null");
  // This is 2^64 - 1, too large for a signed 64-bit integer and not exact as a double, so a detour
  // through either would change the digits.
  EXPECT_EQ(answered(base::Result<std::uint64_t>(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(answered(base::Result<bool>(base::fail("pdf-to-word:permission"))), "error pdf-to-word:permission");
}

TEST(Answers, AWriterFailureAnswersJsonError) {
  // The exception does not leave the answer path: the caller gets its message as an error and is
  // not left waiting.
  EXPECT_EQ(answered(base::Result<Unwritable>(Unwritable{})), "error JSON error: value cannot be written");
}

TEST(Answers, ADroppedResolverRejectsTheCall) {
  // Declared outside the block because the callback writes it while the block is being left.
  std::string out;
  {
    // Neither the slot nor the resolver is used to answer. When the last of them goes, the call is
    // rejected with the name given here, so a body that forgets its answer does not leave the
    // caller waiting.
    auto slot = std::make_shared<shell::AnswerSlot>([&](shell::InvokeResponse r) { out = error_of(r); }, "hash_file");
    shell::InvokeResolver resolver(slot);
  }
  EXPECT_EQ(out, "internal error: command `hash_file` ended without an answer");
}

TEST(BlockingJobs, FaultsBecomeTaskErrorTexts) {
  base::Runtime runtime(1);
  auto ok = app::ipc::run_on_blocking_pool(runtime, [] { return 7; });
  EXPECT_EQ(ok.value(), 7);
  auto with_message =
      app::ipc::run_on_blocking_pool(runtime, []() -> int { throw std::runtime_error("bad \"disk\""); });
  ASSERT_FALSE(with_message);
  // The part between `task ` and the ending is not fixed, so only the two ends are compared.
  EXPECT_TRUE(with_message.error().starts_with("task ")) << with_message.error();
  EXPECT_TRUE(with_message.error().ends_with(" panicked with message \"bad \\\"disk\\\"\"")) << with_message.error();
  // An int is not a std::exception and has no message to show, so the text ends at `panicked`.
  auto without = app::ipc::run_on_blocking_pool(runtime, []() -> int { throw 3; });
  ASSERT_FALSE(without);
  EXPECT_TRUE(without.error().ends_with(" panicked")) << without.error();
  runtime.shutdown();
  // After the shutdown the job is not run; the caller gets an error at once instead of waiting for
  // a pool that has stopped.
  auto cancelled = app::ipc::run_on_blocking_pool(runtime, [] { return 1; });
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().ends_with(" was cancelled")) << cancelled.error();
}

TEST(BatchRename, StageRunsTheBodyWithTheDataFolderOneAtATime) {
  Harness h(true, "/data/of/the/app");
  app::ipc::PoisonableMutex lock;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto body = [&](const fs::path& folder) -> base::Result<std::uint64_t> {
    // The counter goes up on entry and down after the pause, so a value above 1 means that another
    // call is inside. Overlaps are counted and checked at the end, after all threads have
    // finished.
    if (++inside > 1) ++overlaps;
    // Long enough for the other callers to arrive while this one is inside.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --inside;
    // A wrong folder is returned as an error, which then shows in that call's result.
    if (folder != "/data/of/the/app") return base::fail("wrong folder " + folder.string());
    return 3;
  };
  std::vector<std::thread> threads;
  // The results are made in full size first, so each thread writes its own element and the vector
  // never moves. The initial error stays visible if a stage did not run.
  std::vector<base::Result<std::uint64_t>> results(4, base::fail("not run"));
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run. The rest
    // is captured by reference and lives until they are joined.
    threads.emplace_back([&, i] { results[i] = app::ipc::run_batch_rename_stage(h.app(), lock, body); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  for (auto& r : results) EXPECT_EQ(r.value(), 3u);
}

TEST(BatchRename, AFailedBodyPoisonsTheLock) {
  Harness h;
  app::ipc::PoisonableMutex lock;
  auto failed = app::ipc::run_batch_rename_stage(
      h.app(), lock, [](const fs::path&) -> base::Result<std::uint64_t> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed);
  // The stage puts its own words before the text of the blocking pool, so both are checked,
  // leaving out the varying part between them.
  EXPECT_TRUE(failed.error().starts_with("Batch rename worker failed: task ")) << failed.error();
  EXPECT_TRUE(failed.error().ends_with(" panicked with message \"boom\"")) << failed.error();
  // This body would succeed with 1, but the same lock is still marked, so the error comes in place
  // of its result.
  auto after =
      app::ipc::run_batch_rename_stage(h.app(), lock, [](const fs::path&) -> base::Result<std::uint64_t> { return 1; });
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
}

TEST(BatchRename, CommandsGoThroughTheStage) {
  Harness h;
  // Without journals there is nothing to undo or recover.
  EXPECT_EQ(json_of(h.call("undo_batch_rename", {{"preview", true}}).response), "0");
  EXPECT_EQ(json_of(h.call("recover_batch_rename", {{"preview", false}}).response), "0");
  // The empty list is below the lower bound of 1 and is refused even for a preview. The escape is
  // the dash in the message.
  EXPECT_EQ(error_of(h.call("batch_rename_files", {{"entries", Json::array()}, {"preview", true}}).response),
            "Select 1\u2013500 regular files");
}

TEST(ManagedStates, RegisteredInTheApplicationOrder) {
  Harness h;
  // The whole list is compared in order, so adding, removing or moving a state must be repeated
  // here.
  EXPECT_EQ(h.app().states().names(),
            (std::vector<std::string>{"WindowCornerRadiusState", "AutostartState", "ScreenPickerShortcutState",
                                      "FolderState", "LauncherState", "ScreenshotState", "FileSearchState", "Registry",
                                      "TranslationState", "OcrState", "DiskSpaceState", "ClipboardHistoryState",
                                      "MattingState", "TeleprompterRecognitionState", "MeetingRecognitionState"}));
}

// A value each record's reader accepts ({} where every field has a default).
Json valid_record(std::string_view name) {
  if (name == "Request") return Json{{"action", "status"}};
  if (name == "ExcelToPdfOptions") return Json{{"sheetRange", ""}, {"orientation", ""}, {"paper", ""}, {"scale", ""}};
  if (name == "PdfToImageExportRequest") {
    return Json{{"sessionId", "s"}, {"pages", Json::array()}, {"pageCount", 0},
                {"outputDir", ""},  {"format", "png"},        {"mode", "pages"}};
  }
  // A record with required fields needs a branch above. Otherwise a waiting command that takes it
  // would fail in the reader and not with the text for a missing body.
  return Json::object();
}

// A full and valid call of a command whose body has not landed.
Json valid_call(const catalogue::Command& c) {
  Json args = Json::object();
  for (const auto& a : c.args) {
    const auto k = a.kind;
    // Injected arguments have no key in the payload, and optional ones may be left out.
    if (k == "app" || k == "window" || k == "raw" || k.starts_with("state:") || k.starts_with("opt<")) continue;
    // Number kinds keep this zero; every other kind is replaced by one of the lines below.
    Json v = 0;
    if (k == "string") v = "";
    if (k == "bool") v = false;
    if (k == "bytes" || k.starts_with("list<")) v = Json::array();
    if (k == "json") v = nullptr;
    if (k.starts_with("record:")) v = valid_record(k.substr(7));
    if (k.starts_with("tagged:")) v = Json{{"action", "read"}};
    args[std::string(a.key)] = v;
  }
  return args;
}

TEST(NotBuilt, CommandsStillWaitingForTheirBodies) {
  // Taken from the dispatcher's own list, so a command drops out of this test as soon as its body
  // is registered. With an empty list the loop does nothing and the test passes.
  const auto waiting = app::ipc::not_built_commands();
  std::string listing;
  for (const auto& name : waiting) listing += name + " ";
  std::cout << waiting.size() << " commands are not built yet: " << listing << "\n";
  // Also puts the list into the test report, where it can be read without the console output.
  RecordProperty("not_built", listing);
  Harness h;
  for (const auto& name : waiting) {
    auto it = std::find_if(catalogue::commands().begin(), catalogue::commands().end(),
                           [&](const auto& c) { return c.name == name; });
    // The assertion ends the test here, because the lines below read through the iterator.
    ASSERT_NE(it, catalogue::commands().end()) << name << " is not a command";
    SCOPED_TRACE(name);
    shell::Headers headers;
    // These headers get a raw call past the checks that its wrapper makes before the body; calls
    // with JSON do not send them.
    headers.set("x-plovarix-output", "e30=");
    headers.set("session-id", "s");
    headers.set("file-name", "f.png");
    const bool raw = it->args.size() == 1 && it->args[0].kind == "raw";
    auto out = raw ? h.call("main", name, shell::Bytes{1}, headers) : h.call("main", name, valid_call(*it));
    // Arguments are read before the body is reached, so this text appears only if the whole call
    // was valid. An argument error here means that the values built above no longer fit the
    // command.
    EXPECT_EQ(error_of(out.response), "Command " + name + " is not built yet");
  }
  // At least one command must have a body, so a list that wrongly names them all fails.
  EXPECT_LT(waiting.size(), catalogue::commands().size());
}

}  // namespace
