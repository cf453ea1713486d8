#pragma once
// What the PDF tool tests share: the handwritten one-page fixture, PDFs of
// any page count and encrypted ones made by the real qpdf, and fake qpdf
// programs placed where the locator looks first (an executable folder of the
// test's own), so a test decides what "qpdf" does and sees what it was given.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "native_runtime/core/pdf_engine/qpdf_engine.h"
#include "os/process.h"
#include "support/file_text.h"
#include "support/seams/pdf.h"
#include "support/temp_home.h"

namespace pdf_test {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) { return fs::path(PLOVARIX_SOURCE_DIR) / "tests/fixtures/pdf" / name; }
inline fs::path one_page_pdf() { return fixture("one_page.pdf"); }

// Runs a program to its end; fails the test when it does not exit with 0.
inline std::string run_tool(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input = {}) {
  auto ran = os::run_with_deadline({.program = program, .args = args}, std::chrono::seconds(60), input);
  EXPECT_TRUE(ran && ran->status && ran->status->success())
      << program << ": " << (ran ? ran->stderr_bytes : ran.error());
  return ran ? ran->stdout_bytes : std::string();
}

// A PDF of `pages` pages (copies of the fixture's page) at `path`.
inline void make_pdf(const fs::path& path, unsigned pages) {
  std::string ranges;
  for (unsigned i = 0; i < pages; ++i) ranges += i ? ",1" : "1";
  fs::create_directories(path.parent_path());
  run_tool("qpdf", {"--empty", "--pages", one_page_pdf().string(), ranges, "--", path.string()});
}

// `plain` encrypted with the user password `password`.
inline void make_encrypted(const fs::path& plain, const fs::path& out, const std::string& password) {
  run_tool("qpdf", {"--encrypt", password, "owner-of-test", "256", "--", plain.string(), out.string()});
}

// A one-page PDF whose content stream holds about `content_bytes` of plain,
// uncompressed drawing operators, written with an exact cross-reference table.
inline void make_uncompressed_pdf(const fs::path& path, std::size_t content_bytes) {
  std::string content;
  content.reserve(content_bytes + 32);
  while (content.size() < content_bytes) content += "0 0 m 100 100 l S\n";
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>"};
  for (std::size_t i = 0; i < 3; ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  offsets.push_back(out.size());
  out += "4 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n";
  const std::size_t xref = out.size();
  out += "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  fs::create_directories(path.parent_path());
  test_support::write_text(path, out);
}

inline std::string page_count(const fs::path& pdf) {
  std::string out = run_tool("qpdf", {"--show-npages", pdf.string()});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The names in `folder` that start with `prefix`, sorted.
inline std::vector<std::string> names_starting(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& name : test_support::folder_names(folder))
    if (name.starts_with(prefix)) found.push_back(name);
  return found;
}

// The processes whose command line mentions `marker`.
inline int processes_mentioning(const std::string& marker) {
  int found = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  while (dirent* entry = ::readdir(proc.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string cmdline = test_support::read_text(fs::path("/proc") / entry->d_name / "cmdline");
    if (cmdline.find(marker) != std::string::npos) ++found;
  }
  return found;
}

// An executable folder of the test's own: fake qpdf programs are written
// at "resources/qpdf/qpdf" below it, and env() reports it as the running
// program's folder. The development folder is switched off meanwhile, so
// only what the test placed is found.
class FakeQpdf {
 public:
  explicit FakeQpdf(test_support::TempHome& home)
      : folder_(home.tmp() / "fake-exe"), env_(home.env_with_executable(folder_ / "plovarix-desktop")) {
    fs::create_directories(folder_);
    native_runtime::pdf::set_qpdf_development_dir_for_testing(std::nullopt);
  }
  ~FakeQpdf() {
    native_runtime::pdf::reset_qpdf_development_dir_for_testing();
    native_runtime::pdf::set_qpdf_time_limit_for_testing(native_runtime::core::pdf_engine::kQpdfTimeLimit);
  }

  os::SystemEnv& env() { return *env_; }
  fs::path program() const { return folder_ / "resources/qpdf/qpdf"; }
  fs::path log_dir() const { return folder_ / "log"; }

  // A shell script as qpdf.
  void install(const std::string& body) {
    fs::create_directories(program().parent_path());
    fs::create_directories(log_dir());
    test_support::write_text(program(), "#!/bin/sh\n" + body + "\n");
    fs::permissions(program(), fs::perms::owner_all);
  }
  // The real qpdf behind a wrapper that logs each run's arguments (one a
  // line, the run closed by "--end--") and its standard input ("stdin.N").
  void install_logging_wrapper() {
    install("n=$(ls '" + log_dir().string() + "' | wc -l)\n"
            "printf '%s\\n' \"$@\" >> '" + log_dir().string() + "/../argv.log'\n"
            "echo --end-- >> '" + log_dir().string() + "/../argv.log'\n"
            "cat > '" + log_dir().string() + "/stdin.'$n\n"
            "exec /usr/bin/qpdf \"$@\" < '" + log_dir().string() + "/stdin.'$n");
  }
  // The arguments of every run so far, one list per run.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> all(1);
    std::string text = test_support::read_text(folder_ / "argv.log");
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      if (line == "--end--") {
        all.emplace_back();
      } else {
        all.back().push_back(line);
      }
    }
    all.pop_back();
    return all;
  }
  std::string stdin_of(int run) const { return test_support::read_text(log_dir() / ("stdin." + std::to_string(run))); }

 private:
  fs::path folder_;
  std::unique_ptr<os::SystemEnv> env_;
};

}  // namespace pdf_test
