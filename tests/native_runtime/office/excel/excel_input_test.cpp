// The workbook checks against real files: sparse files at the size limit,
// links, signatures, and WPS-made packages written by Python's zipfile.
#include "native_runtime/office/excel/excel_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "excel_fixture.h"
#include "office_fixtures.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace excel = native_runtime::office::excel;
using test_support::write_text;

const std::string kZip = std::string("PK\x03\x04", 4) + "rest of a package";
const std::string kCompound = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest";

class ExcelInput : public ::testing::Test {
 protected:
  std::string check(const std::string& path) {
    auto input = excel::validate_excel_input(home.env(), path);
    return input ? "ok:" + input->name : input.error();
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    write_text(path, bytes);
    return path;
  }
  test_support::TempHome home{"excel-input"};
  fs::path dir = home.documents();
};

TEST_F(ExcelInput, TheChecksInTheirOrder) {
  const fs::path sparse = dir / "big.xlsx";
  write_text(sparse, kZip);
  fs::resize_file(sparse, excel::kMaxWorkbookBytes);
  const fs::path too_big = dir / "bigger.xlsx";
  write_text(too_big, kZip);
  fs::resize_file(too_big, excel::kMaxWorkbookBytes + 1);
  const fs::path target = file("target.xlsx", kZip);
  fs::create_symlink(target, dir / "link.xlsx");
  fs::create_directories(dir / "folder.xlsx");

  const struct {
    std::string path;
    std::string answer;
  } rows[] = {
      {"   ", "excel-render:invalid-input"},
      {"", "excel-render:invalid-input"},
      {std::string("a\0b.xlsx", 8), "excel-render:invalid-input"},
      {file("Book.XLSX", kZip).string(), "ok:Book.XLSX"},
      {file("old.xls", kCompound).string(), "ok:old.xls"},
      {file("open.ods", kZip).string(), "ok:open.ods"},
      {file("book.csv", kZip).string(), "excel-render:invalid-extension"},
      {file("xlsx", kZip).string(), "excel-render:invalid-extension"},
      {(dir / "missing.xlsx").string(), "excel-render:input-not-found"},
      {(dir / "link.xlsx").string(), "excel-render:invalid-input"},
      {(dir / "folder.xlsx").string(), "excel-render:invalid-input"},
      {file("empty.xlsx", "").string(), "excel-render:invalid-input"},
      {sparse.string(), "ok:big.xlsx"},
      {too_big.string(), "excel-render:input-too-large"},
      {file("zip.xls", kZip).string(), "excel-render:invalid-workbook"},
      {file("compound.xlsx", kCompound).string(), "excel-render:invalid-workbook"},
      {file("short.xlsx", "PK\x03").string(), "excel-render:invalid-workbook"},
      {file("short.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A").string(), "excel-render:invalid-workbook"},
      // Blanks count only for the blank test: the name keeps its own.
      {file(" Lead.xlsx", kZip).string(), "ok: Lead.xlsx"},
      {(dir / "Trail.xlsx ").string(), "excel-render:invalid-extension"},
  };
  for (const auto& row : rows) EXPECT_EQ(check(row.path), row.answer) << row.path;

  auto record = excel::validate_excel_input(home.env(), (dir / "Book.XLSX").string());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, fs::canonical(dir / "Book.XLSX"));
  EXPECT_EQ(record->size, kZip.size());
}

TEST_F(ExcelInput, AWorkbookWhoseNameIsNotUtf8) {
  const fs::path path = file("\xff\xfe.xlsx", kZip);
  EXPECT_EQ(check(path.string()), "ok:workbook.xlsx");
}

TEST_F(ExcelInput, WorkbooksSavedByWps) {
  const auto package = [&](const std::string& name, const std::string& part, const std::string& text) {
    const fs::path path = dir / name;
    office_test::write_zip(path, {{"[Content_Types].xml", "<Types/>"}, {part, text}}, true);
    return path;
  };
  const std::string wps_app = "<Properties><Application>WPS Office</Application></Properties>";
  EXPECT_TRUE(excel::is_wps_workbook(home.env(), package("a.xlsx", "docProps/app.xml", wps_app)));
  EXPECT_TRUE(excel::is_wps_workbook(home.env(), package("b.XLSX", "docProps/app.xml", "<A>wPs oFFice</A>")));
  EXPECT_TRUE(excel::is_wps_workbook(
      home.env(), package("c.xlsx", "docProps/custom.xml", "<property name=\"KSOProductBuildVer\"/>")));
  EXPECT_TRUE(excel::is_wps_workbook(home.env(), package("d.xlsx", "xl/workbook.xml", "<a href='https://www.WPS.cn/'/>")));
  EXPECT_FALSE(excel::is_wps_workbook(
      home.env(), package("e.xlsx", "docProps/app.xml", "<Application>Microsoft Excel</Application>")));
  // A part past 512 KiB is not looked at.
  EXPECT_FALSE(excel::is_wps_workbook(
      home.env(), package("f.xlsx", "docProps/app.xml", wps_app + std::string(600 * 1024, ' '))));
  // Only .xlsx packages can be WPS-made.
  EXPECT_FALSE(excel::is_wps_workbook(home.env(), package("g.ods", "docProps/app.xml", wps_app)));
  EXPECT_FALSE(excel::is_wps_workbook(home.env(), package("h.xls", "docProps/app.xml", wps_app)));
  // Nothing readable is an answer too.
  EXPECT_FALSE(excel::is_wps_workbook(home.env(), file("junk.xlsx", kZip)));
  EXPECT_FALSE(excel::is_wps_workbook(home.env(), dir / "missing.xlsx"));
}

}  // namespace
