#pragma once
// Word documents the Word suites make with python-docx: one paragraph per
// page (a page break between them), every font of the styles set to an
// installed family so Writer has nothing to substitute.
#include <filesystem>
#include <string>
#include <vector>

#include "office_fixtures.h"

namespace word_test {

inline void write_docx(const std::filesystem::path& path, const std::vector<std::string>& pages,
                       const std::filesystem::path& home) {
  static constexpr const char* kScript = R"(
import re, sys, zipfile, docx
path, pages = sys.argv[1], sys.argv[2:]
document = docx.Document()
for number, text in enumerate(pages):
    if number:
        document.add_page_break()
    document.add_paragraph(text)
document.save(path)
with zipfile.ZipFile(path) as archive:
    entries = [(info, archive.read(info)) for info in archive.infolist()]
fonts = b'<w:rFonts w:ascii="DejaVu Sans" w:hAnsi="DejaVu Sans" w:eastAsia="DejaVu Sans" w:cs="DejaVu Sans"/>'
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
    for info, data in entries:
        if info.filename == "word/styles.xml":
            data = re.sub(rb"<w:rFonts [^>]*/>", fonts, data)
        archive.writestr(info, data)
)";
  std::vector<std::string> args{"-c", kScript, path.string()};
  args.insert(args.end(), pages.begin(), pages.end());
  office_test::run_program("/usr/bin/python3", args, home);
}

}  // namespace word_test
