// The workbook checks against real files: sparse files at the size limit,
// links, signatures, and WPS-made packages written by Python's zipfile.
#include "native_runtime/office/excel/excel_input.h"

#include <gtest/gtest.h>

#include <cstdint>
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

// Builds files in a temporary home's documents folder and compares what the workbook checks answer
// for them. Files come in two kinds: raw bytes that carry a signature and nothing else, and real
// zip packages written by a Python helper. The fixture folds a validation result into one string,
// "ok:" plus the reported name or the error code, so a row of a table can state the full outcome.
// Tests of the maker check skip that step and read a plain yes or no.
const std::string kZip = std::string("PK\x03\x04", 4) + "rest of a package";
// Eight signature bytes and some text. The space after \xE1 ends the hex escape, which would
// otherwise take in a following hex digit. The short.xls row below cuts the signature to seven
// bytes.
const std::string kCompound = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest";

// A package of `size` bytes: its first part is a stored run of zeros left as a
// hole in the file, so the file is large and costs no room.
void write_sparse_package(const fs::path& path, std::uint64_t size) {
  // The total is exact because all but the padding is counted first. Names of 19 and 7 bytes give
  // 2 * 76 + 2 * 26 = 204 for the headers, plus 8 bytes of content and 22 for the end record: 234,
  // so pad = size - 234. The checksum of the zeros is taken in 1 MiB steps to keep memory small.
  // The seek leaves the hole, and the directory written after it gives the file its length. Sizes
  // must fit the 32-bit zip fields.
  static constexpr const char* kScript = R"(
import struct, sys, zlib
path, size = sys.argv[1], int(sys.argv[2])
parts = [(b"[Content_Types].xml", b"<Types/>"), (b"pad.bin", None)]
fixed = sum(30 + 46 + 2 * len(name) for name, _ in parts) + len(parts[0][1]) + 22
pad = size - fixed
crc = 0
left = pad
zeros = bytes(1 << 20)
while left:
    step = min(left, len(zeros))
    crc = zlib.crc32(zeros[:step], crc)
    left -= step
central = b""
with open(path, "wb") as out:
    for name, data in parts:
        length = pad if data is None else len(data)
        part_crc = crc if data is None else zlib.crc32(data)
        offset = out.tell()
        out.write(struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 0, 0, 0x21, part_crc, length, length,
                              len(name), 0) + name)
        if data is None:
            out.seek(pad, 1)
        else:
            out.write(data)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 0, 0, 0x21, part_crc, length, length,
                               len(name), 0, 0, 0, 0, 0, offset) + name
    start = out.tell()
    out.write(central)
    out.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(parts), len(parts), len(central), start, 0))
)";
  // With -c, Python puts "-c" in argv[0], so the path and the decimal size arrive as argv[1] and
  // argv[2].
  office_test::run_program("/usr/bin/python3", {"-c", kScript, path.string(), std::to_string(size)},
                           path.parent_path());
}

class ExcelInput : public ::testing::Test {
 protected:
  // Passes the path on as given, so blanks, zero bytes and bytes that are not UTF-8 reach the
  // check unchanged.
  std::string check(const std::string& path) {
    auto input = excel::validate_excel_input(home.env(), path);
    return input ? "ok:" + input->name : input.error();
  }
  // Returns the path so that a table row can create its file while the table is being initialised.
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    write_text(path, bytes);
    return path;
  }
  test_support::TempHome home{"excel-input"};
  // Must stay below home: members are initialised in declaration order, and this one asks home for
  // its folder.
  fs::path dir = home.documents();
};

// Several rows would fail more than one check, and the code they expect shows which check answers
// first. "Trail.xlsx " is never created, yet the answer is the extension and not the missing file.
TEST_F(ExcelInput, TheChecksInTheirOrder) {
  const fs::path sparse = dir / "big.xlsx";
  write_sparse_package(sparse, excel::kMaxWorkbookBytes);
  // Confirms the script's arithmetic. Without it, the row expecting "ok:big.xlsx" might pass on a
  // smaller file and say nothing about the limit itself, which is still accepted.
  ASSERT_EQ(fs::file_size(sparse), excel::kMaxWorkbookBytes);
  // A package is read to its links; only the signature says nothing.
  const auto package = [&](const std::string& name) {
    office_test::write_zip(dir / name, {{"[Content_Types].xml", "<Types/>"}});
    return dir / name;
  };
  // One byte over the limit, grown from a bare signature. Such content alone answers
  // invalid-workbook, so input-too-large shows that the size is judged before the package is read.
  const fs::path too_big = dir / "bigger.xlsx";
  write_text(too_big, kZip);
  fs::resize_file(too_big, excel::kMaxWorkbookBytes + 1);
  // The target is itself just a signature. The link row expects invalid-input and not
  // invalid-workbook, so the link is refused before what it points to is judged.
  const fs::path target = file("target.xlsx", kZip);
  fs::create_symlink(target, dir / "link.xlsx");
  fs::create_directories(dir / "folder.xlsx");

  // The files are written as the array is initialised, before the loop starts. The name with a
  // zero byte needs its length of 8, since a plain literal would end after "a". A file called
  // "xlsx" has no dot and so no extension.
  const struct {
    std::string path;
    std::string answer;
  } rows[] = {
      {"   ", "excel-render:invalid-input"},
      {"", "excel-render:invalid-input"},
      {std::string("a\0b.xlsx", 8), "excel-render:invalid-input"},
      {package("Book.XLSX").string(), "ok:Book.XLSX"},
      {file("old.xls", kCompound).string(), "ok:old.xls"},
      {package("open.ods").string(), "ok:open.ods"},
      {file("signature.xlsx", kZip).string(), "excel-render:invalid-workbook"},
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
      {package(" Lead.xlsx").string(), "ok: Lead.xlsx"},
      {(dir / "Trail.xlsx ").string(), "excel-render:invalid-extension"},
  };
  for (const auto& row : rows) EXPECT_EQ(check(row.path), row.answer) << row.path;

  // The table compares names and codes; this looks at the rest of the record, a canonical path and
  // the size on disk.
  auto record = excel::validate_excel_input(home.env(), (dir / "Book.XLSX").string());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, fs::canonical(dir / "Book.XLSX"));
  EXPECT_EQ(record->size, fs::file_size(dir / "Book.XLSX"));
}

// The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. The file is still accepted, but a fixed
// name is reported in place of its own.
TEST_F(ExcelInput, AWorkbookWhoseNameIsNotUtf8) {
  const fs::path path = dir / "\xff\xfe.xlsx";
  office_test::write_zip(path, {{"[Content_Types].xml", "<Types/>"}});
  EXPECT_EQ(check(path.string()), "ok:workbook.xlsx");
}

// Both package formats go through the same three outcomes: a picture inside the package passes,
// one outside it is external-content, and XML that breaks off is invalid-workbook.
TEST_F(ExcelInput, AWorkbookThatLinksOutsideItselfIsRefused) {
  // Left open on purpose: the helper below appends one relation and the closing tag, so a cut-off
  // relation makes the whole part malformed.
  const std::string rels_head =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  const auto xlsx = [&](const std::string& name, const std::string& relation) {
    office_test::write_zip(dir / name,
                           {{"[Content_Types].xml", "<Types/>"},
                            {"xl/worksheets/_rels/sheet1.xml.rels", rels_head + relation + "</Relationships>"}},
                           true);
    return (dir / name).string();
  };
  const std::string image = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
  // Targets are relative to the sheet's folder, so "../media/a.png" from xl/worksheets means
  // xl/media/a.png, still within the package.
  EXPECT_EQ(check(xlsx("inside.xlsx", "<Relationship Id=\"rId1\" Type=\"" + image + "\" Target=\"../media/a.png\"/>")),
            "ok:inside.xlsx");
  EXPECT_EQ(check(xlsx("linked.xlsx", "<Relationship Id=\"rId1\" Type=\"" + image +
                                          "\" Target=\"file:///tmp/secret.png\" TargetMode=\"External\"/>")),
            "excel-render:external-content");
  EXPECT_EQ(check(xlsx("broken.xlsx", "<Relationship Id=\"rId1\"")), "excel-render:invalid-workbook");

  const auto ods = [&](const std::string& name, const std::string& body) {
    office_test::write_zip(dir / name,
                           {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                            {"content.xml", R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content)"
                                            R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
                                            R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
                                            R"( xmlns:xlink="http://www.w3.org/1999/xlink"><office:body>)" +
                                                body + "</office:body></office:document-content>"}});
    return (dir / name).string();
  };
  EXPECT_EQ(check(ods("inside.ods", R"(<draw:image xlink:href="Pictures/a.png"/>)")), "ok:inside.ods");
  // No scheme is needed to leave the package: content.xml lies at its root, so "../../" climbs
  // above it.
  EXPECT_EQ(check(ods("linked.ods", R"(<draw:image xlink:href="../../secret.png"/>)")),
            "excel-render:external-content");
  EXPECT_EQ(check(ods("remote.ods", R"(<draw:image xlink:href="http://127.0.0.1:9/a.png"/>)")),
            "excel-render:external-content");
  EXPECT_EQ(check(ods("broken.ods", "<draw:image")), "excel-render:invalid-workbook");
}

// The mark is looked for in three parts: the application name, a custom property and a link in the
// workbook. Rows b and d show that letter case does not matter in the text or the extension.
TEST_F(ExcelInput, WorkbooksSavedByWps) {
  const auto package = [&](const std::string& name, const std::string& part, const std::string& text) {
    const fs::path path = dir / name;
    office_test::write_zip(path, {{"[Content_Types].xml", "<Types/>"}, {part, text}}, true);
    return path;
  };
  // The rows for f, g and h reuse this text, so their refusal comes from size or extension alone.
  // In f the mark stands at the very start of about 614,400 bytes, which shows that an oversized
  // part is skipped whole and not read up to the limit.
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
