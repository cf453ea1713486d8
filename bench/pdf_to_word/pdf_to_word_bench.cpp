// The Word package check and a whole PDF-to-Word upload on a 60 MiB package
// of 2,000 parts, against the unzip that tests the same archive: the check
// against `unzip -tqq`, and begin, 30 appends of 2 MiB and finalize against
// `cp` of the file followed by `unzip -tqq` of the copy. Each is the best of
// a few runs, printed as a ratio. "--smoke": 200 parts, about 2 MiB.
#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "native_runtime/pdf/docx_write/docx_package.h"
#include "native_runtime/pdf/docx_write/pdf_to_word_sessions.h"
#include "os/process.h"
#include "os/system_env.h"

namespace {

namespace fs = std::filesystem;
namespace docx = native_runtime::pdf::docx_write;

// Writes a Word package with libzip into a fresh temporary folder, then times two pairs of jobs on
// it. The first pair is check_docx_package against unzip; the second is a full upload session, fed
// from memory in chunks, against a shell copy that is then tested. The package must be complete on
// disk before it is read back for the upload. A step that fails ends the program through die, so
// no ratio is printed from a broken run.
constexpr std::string_view kWord = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kImage = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "pdf_to_word_bench: %s\n", what);
  std::exit(1);
}

// Adds one part to the archive. libzip does not copy the data here but reads it when the archive
// is closed, so the string is moved into keep, which must live until then.
void add(zip_t* zip, const std::string& name, std::string data, bool store, std::vector<std::string>& keep) {
  keep.push_back(std::move(data));
  zip_source_t* source = zip_source_buffer(zip, keep.back().data(), keep.back().size(), 0);
  // A null source turns into -1 as well, so one test covers both failures.
  const zip_int64_t index = source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
  if (index < 0) die("cannot add an entry");
  if (store) zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
}

// A document whose body refers to `images` pictures of `image_bytes` each
// (PNG signature, then random bytes: stored, as pictures are).
void make_package(const fs::path& path, int images, std::size_t image_bytes) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) die("cannot create the package");
  std::vector<std::string> keep;
  // The vector must not grow while parts are added: a short string holds its characters inside
  // itself, so moving it would leave libzip with a dead pointer. There are images + 5 parts, which
  // fits into images + 8.
  keep.reserve(static_cast<std::size_t>(images) + 8);
  add(zip, "[Content_Types].xml",
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
      "PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>",
      false, keep);
  add(zip, "_rels/.rels",
      "<Relationships xmlns=\"" + std::string(kRelationships) + "\"><Relationship Id=\"rId1\" Type=\"t\" "
      "Target=\"word/document.xml\"/></Relationships>", false, keep);
  add(zip, "word/styles.xml", "<w:styles xmlns:w=\"" + std::string(kWord) + "\"/>", false, keep);
  std::string body = "<w:document xmlns:w=\"" + std::string(kWord) + "\"><w:body>";
  std::string links = "<Relationships xmlns=\"" + std::string(kRelationships) + "\">";
  std::mt19937 random(7);
  for (int i = 1; i <= images; ++i) {
    const std::string n = std::to_string(i);
    body += "<w:p><w:r><w:t>Page " + n + "</w:t></w:r></w:p>";
    // Targets are relative to the word folder, so rId3 leads to word/media/image3.png.
    links += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(kImage) + "\" Target=\"media/image" + n +
             ".png\"/>";
    std::string png = "\x89PNG\r\n\x1a\n";
    png.resize(image_bytes);
    // Starts at 8 to leave the signature in place. Random bytes hardly compress, much like real
    // picture data.
    for (std::size_t k = 8; k < png.size(); ++k) png[k] = static_cast<char>(random());
    add(zip, "word/media/image" + n + ".png", std::move(png), true, keep);
  }
  add(zip, "word/document.xml", body + "</w:body></w:document>", false, keep);
  add(zip, "word/_rels/document.xml.rels", links + "</Relationships>", false, keep);
  // The parts are read from keep and written out here, so this is also where a full disk would
  // show.
  if (zip_close(zip) != 0) die("cannot write the package");
}

template <class F>
double best_seconds(F&& f, int runs = 3) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void shell_line(const std::string& script, const fs::path& a, const fs::path& b = {}) {
  os::SpawnOptions options;
  options.program = "/bin/sh";
  // The word after the script becomes $0, so a is $1 and b is $2. Passing the paths as arguments
  // keeps them out of the script text, and a space in one does no harm once the script quotes it.
  options.args = {"-c", script, "sh", a.string(), b.string()};
  auto run = os::run_with_deadline(options, std::chrono::seconds(120));
  // The peer must have started, left a status and ended well; otherwise its time would mean
  // nothing.
  if (!run || !run->status || !run->status->success()) die("the peer failed");
}

std::string read_whole(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) die("cannot read the package");
  std::fclose(f);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string_view(argv[1]) == "--smoke";
  const int parts = smoke ? 200 : 2000;
  // 1,995 pictures of 31,400 bytes make about 62.6 MB, or 59.7 MiB. With --smoke it is 195 of
  // 10,000 bytes, about 1.9 MiB.
  const std::size_t image_bytes = smoke ? 10000 : 31400;

  std::string dir = (fs::temp_directory_path() / "plovarix-docx-bench-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
  if (!::mkdtemp(dir.data())) die("cannot make a folder");
  // Resolves symbolic links in the temporary path, which works only once the folder exists.
  const fs::path root = fs::canonical(dir);
  const fs::path package = root / "package.docx";
  // Five parts are not pictures: the content types, the two relationship parts, the styles and the
  // document.
  make_package(package, parts - 5, image_bytes);
  const std::string bytes = read_whole(package);
  const double mib = static_cast<double>(bytes.size()) / (1 << 20);

  os::SystemEnv env;
  const double check = best_seconds([&] {
    if (!docx::check_docx_package(env, package)) die("the package was refused");
  });
  const double unzip = best_seconds([&] { shell_line("unzip -tqq \"$1\" >/dev/null", package); });

  docx::PdfToWordSessions sessions(env);
  const fs::path out = root / "out";
  const double upload = best_seconds([&] {
    auto id = sessions.begin_pdf_to_word_session(out.native(), "bench.docx", bytes.size());
    if (!id) die("begin failed");
    const auto all = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Chunks go in order, each with its offset, and the last may be shorter. With 2 MiB chunks, 5
    // MiB goes as 2, 2 and 1 at offsets 0, 2 and 4 MiB.
    for (std::size_t at = 0; at < all.size(); at += docx::kMaxChunkBytes) {
      const auto chunk = all.subspan(at, std::min(docx::kMaxChunkBytes, all.size() - at));
      if (!sessions.append_pdf_to_word_session(*id, at, chunk)) die("append failed");
    }
    auto published = sessions.finalize_pdf_to_word_session(*id);
    if (!published) die("finalize failed");
    // Each round removes what it published, inside the timed part, just as the shell line below
    // removes its copy.
    fs::remove(*published);
  });
  const double copy_and_test = best_seconds([&] {
    shell_line("cp \"$1\" \"$2\" && unzip -tqq \"$2\" >/dev/null && rm \"$2\"", package, root / "copy.docx");
  });

  std::printf("%.0f MiB package of %d parts: check_docx_package %.3f s, %.2fx the time of unzip -tqq\n", mib, parts,
              check, check / unzip);
  std::printf("%.0f MiB upload (begin, %zu appends, finalize) %.3f s, %.2fx the time of cp + unzip -tqq\n", mib,
              (bytes.size() + docx::kMaxChunkBytes - 1) / docx::kMaxChunkBytes, upload, upload / copy_and_test);
  // With an error code, a failed cleanup neither throws nor changes the exit status.
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
