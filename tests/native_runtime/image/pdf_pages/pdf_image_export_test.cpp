// The export run's own refusals, past the request's value rules: the output
// name, the session, the output folder and the page files themselves.
#include "native_runtime/image/pdf_pages/pdf_image_export.h"

#include <gtest/gtest.h>

#include <functional>

#include "native_runtime/image/page_session_fixtures.h"
#include "native_runtime/image/pdf_pages/pdf_to_image_session.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace image = native_runtime::image;

// Runs whole exports against a real session folder in a temporary home. The setup opens a session
// and stores page 1; `request()` then builds a request that succeeds as it stands, and each test
// alters a copy before `run()` passes it on. A good run is checked by its mode and file name, a
// refused one by its error code. The session must exist before `request()` is called, since the
// request carries its id.
class PdfImageExportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.tmp());
    session = image::create_pdf_to_image_session(home.env())->session_id;
    folder = fs::canonical(home.tmp() / "plovarix-pdf-to-image" / session);
    ASSERT_TRUE(image::write_pdf_to_image_page(home.env(), session, "page_00001.png", image_test::small_png()));
  }
  payload::PdfToImageExportRequest request() const {
    payload::PdfToImageExportRequest r;
    r.session_id = session;
    r.pages = {1};
    // The count is 2 although just page 1 is stored, so a case can select page 2 without breaking
    // the page range.
    r.page_count = 2;
    r.output_dir = (home.documents() / "out").string();
    r.format = "png";
    // Blanks and capitals are deliberate: the result must come back as "long-horizontal".
    r.mode = " Long-Horizontal ";
    return r;
  }
  base::Result<image::PdfToImageExportResult> run(const payload::PdfToImageExportRequest& r) {
    return image::run_pdf_to_image_export(host, r, nullptr, "job");
  }

  test_support::TempHome home{"pdf-image-export"};
  // The callback answers a fixed number, so the run gets the same value on any machine.
  image::PdfToImageExportHost host{home.env(), nullptr, [] { return std::uint64_t{60'000'000}; }};
  std::string session;
  fs::path folder;
};

TEST_F(PdfImageExportRun, ALongHorizontalRunWithABlankAfterTheMode) {
  auto result = run(request());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->export_mode, "long-horizontal");
  ASSERT_EQ(result->outputs.size(), 1u);
  EXPECT_EQ(fs::path(result->outputs[0].output_path).filename(), "document_horizontal_01_pages_01.png");
}

TEST_F(PdfImageExportRun, RefusalsInTheirOrder) {
  // The link points at a valid page, so the refusal can come from the link alone and not from the
  // picture behind it.
  fs::create_symlink(folder / "page_00001.png", folder / "page_00002.png");
  test_support::write_text(home.documents() / "file", "x");
  const struct {
    const char* what;
    std::function<void(payload::PdfToImageExportRequest&)> change;
    const char* error;
  } cases[] = {
      {"a device name", [](auto& r) { r.output_name = "CON"; }, "pdf-to-image:invalid-output-name"},
      {"a name over 96 characters", [](auto& r) { r.output_name = std::string(97, 'a'); },
       "pdf-to-image:invalid-output-name"},
      {"a session id with a dot", [](auto& r) { r.session_id += "."; }, "pdf-to-image:invalid-session"},
      {"an output folder that is a file", [&](auto& r) { r.output_dir = (home.documents() / "file").string(); },
       "pdf-to-image:output-path"},
      {"a page never written", [](auto& r) { r.pages = {1, 3}; r.page_count = 3; }, "pdf-to-image:missing-page"},
      {"a page that is a link", [](auto& r) { r.pages = {2}; }, "pdf-to-image:invalid-page"},
  };
  for (const auto& c : cases) {
    // A fresh request for each case keeps one change from leaking into the next.
    auto r = request();
    c.change(r);
    auto result = run(r);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST_F(PdfImageExportRun, ACancelledJobStopsBeforeAnyCheck) {
  auto r = request();
  // This mode would be refused by itself, so getting the cancelled code shows that the flag is
  // read before the mode.
  r.mode = "nonsense";
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(image::run_pdf_to_image_export(host, r, cancel, "job").error(), "pdf-to-image:cancelled");
  EXPECT_FALSE(fs::exists(home.documents() / "out"));
}

}  // namespace
