// The PDF-to-Word commands through the probe's command layer: uploads from
// the main window, refusals from any other, the expiry task on the test
// clock, and the opening of a published document by the desktop opener.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/services/tool_services.h"
#include "native_runtime/pdf/docx_support/docx_support.h"
#include "payload/json.h"
#include "probe.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;
using test_support::folder_names;

// Drives the PDF-to-Word upload commands by invoking the probe's app directly, without going
// through its JSON line reader. An upload begins with a folder, a name and a size, takes chunks at
// given offsets under a session id, and ends by being finalized, discarded or expired. Every test
// has its own home and a clock that moves only when told to, and judges the result by the answer
// text, the files in the folder and the number of live sessions.
class PdfToWordProbe : public ::testing::Test {
 protected:
  // The environment holds the address of the clock and the probe that of the environment, so they
  // are built in this order.
  PdfToWordProbe() {
    auto options = home.env_options();
    options.clock = &clock;
    env = std::make_unique<os::SystemEnv>(std::move(options));
    probe = std::make_unique<ipc_probe::Probe>(sink, ipc_probe::ProbeOptions{nullptr, env.get(), nullptr});
  }

  // Returns the answer as the text the probe would print, so tests can compare it directly with
  // ok() or error().
  std::string call(const std::string& command, const Json& args, const std::string& window = "main") {
    return ipc_probe::answer_line(probe->app().invoke(window, command, args));
  }
  static std::string error(std::string_view text) { return Json{{"error", text}}.dump(); }
  static std::string ok(const Json& value) { return Json{{"ok", value}}.dump(); }
  // Gives the bare session id on success and otherwise the whole answer in angle brackets, such as
  // <{"error":"pdf-to-word:busy"}>. A test that expects 48 characters then fails with the reason
  // in view.
  std::string begin(std::uint64_t size, const std::string& name = "report.docx") {
    const Json answer = Json::parse(
        call("begin_pdf_to_word_write", Json{{"directory", folder.string()}, {"fileName", name}, {"expectedBytes", size}}));
    return answer.contains("ok") ? answer["ok"].get<std::string>() : "<" + answer.dump() + ">";
  }
  // The bytes travel as a JSON array of numbers, so "PK" is sent as [80,75]. Going through uint8_t
  // keeps bytes above 127 from turning negative.
  std::string append(const std::string& id, std::uint64_t offset, std::string_view bytes) {
    return call("append_pdf_to_word_chunk", Json{{"sessionId", id}, {"offset", offset},
                                                 {"bytes", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
  }
  // Lists unfinished uploads, which lie in the target folder itself and are told from published
  // documents by their name prefix.
  std::vector<std::string> partials() const {
    std::vector<std::string> out;
    for (const auto& name : folder_names(folder)) {
      if (name.starts_with(".plovarix-docx-")) out.push_back(name);
    }
    return out;
  }
  std::size_t live_sessions() {
    return app::services::tool_services_of(probe->app())->pdf_to_word_sessions.size();
  }

  // Members are destroyed in reverse order, so the probe goes before the sink, environment, clock
  // and home it works with. Keep this order when adding fields.
  test_support::TempHome home{"pdf-to-word-probe"};
  test_support::ManualClock clock;
  std::unique_ptr<os::SystemEnv> env;
  std::ostringstream sink;
  std::unique_ptr<ipc_probe::Probe> probe;
  // Only the path is set here; the folder is not created, which lets a test check that refused
  // commands leave none behind.
  const fs::path folder = home.documents() / "T";
  const std::string package = docx_test::zip_bytes(docx_test::minimal_package());
};

TEST_F(PdfToWordProbe, UploadsFromTheMainWindowArePublished) {
  // Both rounds ask for report.docx. The second finds the name taken and must be published as
  // report_1.docx instead of overwriting the first.
  for (const std::string expected : {"report.docx", "report_1.docx"}) {
    const std::string id = begin(package.size());
    ASSERT_EQ(id.size(), 48u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // The second chunk's offset equals the bytes already sent: a package of 1000 bytes would go as
    // 333 at offset 0, then 667 at offset 333.
    const std::size_t first = package.size() / 3;
    EXPECT_EQ(append(id, 0, std::string_view(package).substr(0, first)), ok(nullptr));
    EXPECT_EQ(append(id, first, std::string_view(package).substr(first)), ok(nullptr));
    EXPECT_EQ(call("finalize_pdf_to_word_write", Json{{"sessionId", id}}), ok((folder / expected).string()));
  }
  EXPECT_TRUE(partials().empty());
  EXPECT_EQ(test_support::read_text(folder / "report_1.docx"), package);
}

TEST_F(PdfToWordProbe, EveryCommandRefusesOtherWindows) {
  const std::string id = begin(package.size());
  ASSERT_EQ(id.size(), 48u) << id;
  const std::string permission = error("pdf-to-word:permission");
  // Carries the whole package at offset 0. The same chunk is accepted from the main window later,
  // which shows that the refused call had not moved the session's offset.
  const Json chunk{{"sessionId", id}, {"offset", 0}, {"bytes", std::vector<std::uint8_t>(package.begin(), package.end())}};
  // A session is already open, so the main window would be told busy here; the permission answer
  // shows that the window is judged first.
  EXPECT_EQ(call("begin_pdf_to_word_write",
                 Json{{"directory", folder.string()}, {"fileName", "x.docx"}, {"expectedBytes", 1000}}, "screenshot"),
            permission);
  EXPECT_EQ(call("append_pdf_to_word_chunk", chunk, "screenshot"), permission);
  EXPECT_EQ(call("finalize_pdf_to_word_write", Json{{"sessionId", id}}, "screenshot"), permission);
  EXPECT_EQ(call("discard_pdf_to_word_write", Json{{"sessionId", id}}, "screenshot"), permission);
  EXPECT_EQ(call("open_pdf_to_word_result", Json{{"path", (folder / "report.docx").string()}}, "screenshot"),
            permission);
  // The session is as it was: its upload goes on from the start.
  EXPECT_EQ(live_sessions(), 1u);
  EXPECT_EQ(call("append_pdf_to_word_chunk", chunk), ok(nullptr));
  EXPECT_EQ(call("finalize_pdf_to_word_write", Json{{"sessionId", id}}), ok((folder / "report.docx").string()));
}

TEST_F(PdfToWordProbe, AnAbandonedSessionExpires) {
  const std::string id = begin(package.size());
  ASSERT_EQ(partials().size(), 1u);
  // While one session is open a second begin is refused, even for the same folder and name.
  EXPECT_EQ(begin(package.size()), "<" + error("pdf-to-word:busy") + ">");
  // The expiry runs as a task on this clock, so after the jump the test waits for the clock to
  // settle before it looks at files and sessions.
  clock.advance(std::chrono::seconds(600));
  ASSERT_TRUE(clock.settle());
  EXPECT_TRUE(partials().empty());
  EXPECT_EQ(live_sessions(), 0u);
  // An expired id gets the same answer as one that was never issued.
  EXPECT_EQ(append(id, 0, package), error("pdf-to-word:session"));
  EXPECT_EQ(call("finalize_pdf_to_word_write", Json{{"sessionId", id}}), error("pdf-to-word:session"));
  // Expiry also frees the place for a new session, so begin no longer answers busy.
  EXPECT_EQ(begin(package.size()).size(), 48u);
}

TEST_F(PdfToWordProbe, DiscardAnswersNullForAnyId) {
  // Covers an unknown id, a live one and one already discarded; a caller can therefore discard
  // twice without handling an error.
  EXPECT_EQ(call("discard_pdf_to_word_write", Json{{"sessionId", "never-issued"}}), ok(nullptr));
  const std::string id = begin(package.size());
  EXPECT_EQ(call("discard_pdf_to_word_write", Json{{"sessionId", id}}), ok(nullptr));
  EXPECT_TRUE(partials().empty());
  EXPECT_EQ(call("discard_pdf_to_word_write", Json{{"sessionId", id}}), ok(nullptr));
}

TEST_F(PdfToWordProbe, RefusalsCarryTheToolsCodes) {
  // "T" is a relative folder, which is refused before the name or size matters.
  EXPECT_EQ(call("begin_pdf_to_word_write", Json{{"directory", "T"}, {"fileName", "report.docx"}, {"expectedBytes", 1000}}),
            error("pdf-to-word:output-path"));
  // LPT9 is a reserved device name on Windows, even in lower case and with extensions after it.
  EXPECT_EQ(call("begin_pdf_to_word_write",
                 Json{{"directory", folder.string()}, {"fileName", "lpt9.report.docx"}, {"expectedBytes", 1000}}),
            error("pdf-to-word:output-name"));
  // The code says large, but a size that is too small, here 99 bytes, is refused with it as well.
  EXPECT_EQ(call("begin_pdf_to_word_write",
                 Json{{"directory", folder.string()}, {"fileName", "report.docx"}, {"expectedBytes", 99}}),
            error("pdf-to-word:output-large"));
  // The last two refusals named this folder, so its absence shows that they came before anything
  // was created.
  EXPECT_FALSE(fs::exists(folder));
  // The id has the right length and digits but was never issued, so it is the lookup that fails,
  // not the format.
  EXPECT_EQ(append(std::string(48, '0'), 0, "x"), error("pdf-to-word:session"));
  EXPECT_EQ(call("open_pdf_to_word_result", Json{{"path", "x.DOCX"}}), error("pdf-to-word:output-path"));
}

TEST_F(PdfToWordProbe, OpeningAPublishedDocument) {
  const fs::path bin = home.outside() / "bin";
  const fs::path log = home.outside() / "opener.log";
  fs::create_directories(bin);
  test_support::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + log.string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  env->set_variable("PATH", bin.string() + ":/usr/bin:/bin");
  const std::string id = begin(package.size());
  ASSERT_EQ(append(id, 0, package), ok(nullptr));
  const Json published = Json::parse(call("finalize_pdf_to_word_write", Json{{"sessionId", id}}));
  ASSERT_TRUE(published.contains("ok")) << published.dump();
  const std::string path = published["ok"];
  EXPECT_EQ(call("open_pdf_to_word_result", Json{{"path", path}}), ok(nullptr));
  // The command can answer before the opener has written its log, so the test polls instead of
  // reading once.
  ASSERT_TRUE(test_support::eventually([&] { return !test_support::read_text(log).empty(); }));
  EXPECT_EQ(test_support::read_text(log), path + "\n");
}

}  // namespace
