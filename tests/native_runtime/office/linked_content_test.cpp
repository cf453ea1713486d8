// Office documents whose picture is only linked, to a local secret.png or to
// a loopback web listener: a .pptx (an external image relation), a binary
// .doc (an INCLUDEPICTURE field) and an .ods (an xlink:href outside the
// package), made by the machine's LibreOffice. Through the commands, and
// through the office start alone (the private profile's settings and the
// network namespace), the secret picture reaches no PDF and the listener
// hears nothing; without either, it does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/office/excel/excel_to_pdf.h"
#include "native_runtime/office/libreoffice/office_process.h"
#include "native_runtime/office/libreoffice/profile_settings.h"
#include "native_runtime/office/presentation/ppt_to_pdf.h"
#include "native_runtime/office/word/batch/word_batch.h"
#include "office_fixtures.h"
#include "os/process.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/rerun.h"
#include "support/seams/office.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace office = native_runtime::office;
namespace excel = native_runtime::office::excel;
namespace word = native_runtime::office::word;

// Converts documents with a linked picture by several routes: the document commands, the program's
// own office start, and a plain start with or without the profile settings. Two results are
// measured: the pictures pdfimages lists in the PDF, and the connections a listener in this
// process has counted. The documents and the listener are built on first use and shared by the
// tests, so the fixture sets the count to zero before each one.
constexpr const char* kSoffice = "/usr/bin/soffice";
// Repeats per document, which gives a load that happens only on some runs more chances to show.
// Two documents make 6 conversions in a command test.
constexpr int kConversions = 3;

// A web listener on 127.0.0.1 that answers every request with `body` and
// counts the connections made to it.
class LoopbackListener {
 public:
  // The port is left at 0, so bind picks a free one and getsockname reads it back into port_. The
  // thread starts last, because serve() uses fd_ and body_ straight away and a throw before that
  // point leaves no thread to join.
  explicit LoopbackListener(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on the loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set and the thread joined before the descriptor is closed; closing first would
  // leave serve() polling a number the process may already have reused. An idle thread sees the
  // flag within about 100 ms, one waiting on a silent client after up to 2 seconds.
  ~LoopbackListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Clears only the count. A connection still waiting in the backlog is counted after the reset.
  void reset() { connections_ = 0; }

 private:
  void serve() {
    while (!stop_) {
      pollfd wait{fd_, POLLIN, 0};
      // The 100 ms limit is what brings the loop back to stop_ when nobody connects. A timeout and
      // a poll error are both simply tried again.
      if (::poll(&wait, 1, 100) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Counted before anything is read, so a client that connects and sends no request is still
      // heard. The Python connection test depends on this.
      ++connections_;
      std::string request;
      char buffer[4096];
      pollfd readable{client, POLLIN, 0};
      // Reads until the blank line that ends the HTTP headers, which may arrive in several pieces.
      // The 2 second limit applies to each wait, and a client that closes early ends the loop
      // through a read of 0. The answer is sent in each of these cases.
      while (request.find("\r\n\r\n") == std::string::npos && ::poll(&readable, 1, 2000) > 0) {
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(body_.size()) +
          "\r\nConnection: close\r\n\r\n" + body_;
      // The client may already have gone. Without MSG_NOSIGNAL the write could then raise SIGPIPE
      // and end the whole test program, and the lost answer itself does not matter.
      [[maybe_unused]] const ssize_t sent = ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  // This flag and the count are atomic because the test's thread and the listener's thread both
  // use them without a lock.
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A 37x23 red PNG, made by Python's zlib.
void write_secret_png(const fs::path& path) {
  // Each row is a filter byte of 0 and 37 pixels of 3 bytes, 112 bytes in all, so the 23 rows come
  // to 2576 bytes before compression. The header must agree with that: width 37, height 23, 8 bits
  // per channel, colour type 2 (RGB).
  static constexpr const char* kScript = R"(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + b"\xd0\x10\x20" * 37 for _ in range(23))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 37, 23, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
)";
  office_test::run_program("/usr/bin/python3", {"-c", kScript, path.string()}, path.parent_path());
}

// Starts with a space and closes no tag, so it can follow the element name directly and the caller
// can add its mimetype attribute after it.
constexpr const char* kNamespaces = R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
                                    R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
                                    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
                                    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
                                    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
                                    R"( xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.2")";

// The address goes into the attribute as it is, without XML escaping, so it must hold no quote or
// ampersand.
std::string linked_image(const std::string& url) {
  return R"(<draw:image xlink:href=")" + url + R"(" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>)";
}

// One slide only: link_deck_picture edits the relations of slide1 and expects to find a single
// picture there.
std::string flat_presentation(const std::string& url) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document)") + kNamespaces +
         R"( office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body><office:presentation>)"
         R"(<draw:page draw:name="s1"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="12cm" svg:height="3cm">)"
         R"(<draw:text-box><text:p>Slide 1</text:p></draw:text-box></draw:frame>)"
         R"(<draw:frame svg:x="2cm" svg:y="6cm" svg:width="8cm" svg:height="5cm">)" +
         linked_image(url) + "</draw:frame></draw:page></office:presentation></office:body></office:document>";
}

// The frame is anchored as a character, so the picture sits inside the paragraph's text.
std::string flat_text(const std::string& url) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document)") + kNamespaces +
         R"( office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>)"
         R"(<text:p>Linked picture:<draw:frame draw:name="p1" text:anchor-type="as-char" svg:width="4cm")"
         R"( svg:height="3cm">)" +
         linked_image(url) + "</draw:frame></text:p></office:text></office:body></office:document>";
}

// The picture belongs to the sheet and not to a cell: its frame sits in table:shapes, which
// OpenDocument places before the rows.
std::string flat_spreadsheet(const std::string& url) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document)") + kNamespaces +
         R"( office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>)"
         R"(<table:table table:name="S"><table:shapes><draw:frame draw:name="p1" svg:x="1cm" svg:y="2cm")"
         R"( svg:width="4cm" svg:height="3cm">)" +
         linked_image(url) +
         R"(</draw:frame></table:shapes><table:table-row><table:table-cell office:value-type="string">)"
         R"(<text:p>cell</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>)"
         R"(</office:body></office:document>)";
}

// The deck LibreOffice made with the picture embedded, its picture relation
// turned into an external one to `url` and the picture itself left out.
void link_deck_picture(const fs::path& embedded, const fs::path& linked, const std::string& url) {
  // Three edits have to agree. The media files are dropped, a relation such as
  // Target="../media/image1.png" becomes the address with TargetMode="External", and the slide's
  // r:embed becomes r:link. The count must be exactly 1, otherwise the script exits with an error
  // and run_program throws. The address serves as a regex replacement, so a backslash in it would
  // be interpreted.
  static constexpr const char* kScript = R"(
import re, sys, zipfile
source, target, url = sys.argv[1], sys.argv[2], sys.argv[3]
changed = 0
with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
    for info in old.infolist():
        data = old.read(info)
        if info.filename.startswith("ppt/media/"):
            continue
        if info.filename == "ppt/slides/_rels/slide1.xml.rels":
            data, changed = re.subn(rb'Target="\.\./media/[^"]+"',
                                    b'Target="' + url.encode() + b'" TargetMode="External"', data)
        if info.filename == "ppt/slides/slide1.xml":
            data = data.replace(b"r:embed=", b"r:link=")
        new.writestr(info, data)
if changed != 1:
    sys.exit("no picture relation in the deck")
)";
  office_test::run_program("/usr/bin/python3", {"-c", kScript, embedded.string(), linked.string(), url},
                           linked.parent_path());
}

// The documents, made once for the whole program: for each kind, one that
// links to the local secret and one that links to the listener.
struct LinkedDocuments {
  // The order of these members matters. secret is built from dir, and the listener's body comes
  // from the file at secret, so both must come first. On destruction the listener stops before the
  // folder goes.
  test_support::TempDir dir{"office-linked"};
  fs::path secret = dir.path() / "secret.png";
  LoopbackListener listener;
  struct Pair {
    fs::path local;
    fs::path remote;
  };
  Pair pptx, doc, ods;

  // Writes the picture and reads it back, so the listener serves the same bytes the local link
  // points to.
  static std::string png_bytes(const fs::path& secret) {
    write_secret_png(secret);
    return test_support::read_text(secret);
  }

  // By the time the body runs, the listener has its port, which the remote address needs. The
  // addresses are absolute, so the documents can later be copied elsewhere and still point to the
  // same picture.
  LinkedDocuments() : listener(png_bytes(secret)) {
    const fs::path home = dir.path() / "home";
    const std::string local = "file://" + secret.string();
    const std::string remote = "http://127.0.0.1:" + std::to_string(listener.port()) + "/secret.png";
    const fs::path made = dir.path() / "made";

    // The deck is made once, from the local picture, and both linked decks are then derived from
    // that one file. They differ only in the address.
    test_support::write_text(dir.path() / "deck.fodp", flat_presentation(local));
    const fs::path embedded = office_test::soffice_convert(dir.path() / "deck.fodp", "pptx", made, home);
    fs::create_directories(dir.path() / "docs");
    pptx = {dir.path() / "docs" / "local.pptx", dir.path() / "docs" / "remote.pptx"};
    link_deck_picture(embedded, pptx.local, local);
    link_deck_picture(embedded, pptx.remote, remote);

    doc = {make(home, "local", flat_text(local), "fodt", "doc"),
           make(home, "remote", flat_text(remote), "fodt", "doc")};
    ods = {make(home, "local", flat_spreadsheet(local), "fods", "ods"),
           make(home, "remote", flat_spreadsheet(remote), "fods", "ods")};
    // LibreOffice may have fetched the remote picture while saving these documents. Those
    // connections belong to no test.
    listener.reset();
  }

  // A flat document saved by LibreOffice as `format` beside the others.
  fs::path make(const fs::path& home, const std::string& stem, const std::string& flat, const std::string& flat_kind,
                const std::string& format) {
    const fs::path source = dir.path() / "flat" / (stem + "." + flat_kind);
    fs::create_directories(source.parent_path());
    test_support::write_text(source, flat);
    const fs::path saved = office_test::soffice_convert(source, format, dir.path() / "docs", home);
    // The text and spreadsheet documents share the stems local and remote, and the extension keeps
    // them apart: docs/local.doc beside docs/local.ods.
    fs::path named = dir.path() / "docs" / (stem + "." + format);
    if (saved != named) fs::rename(saved, named);
    return named;
  }
};

LinkedDocuments& documents() {
  // Built at the first call. If the constructor throws, the static stays unmade and the next call
  // tries again.
  static LinkedDocuments made;
  return made;
}

// The pictures in a PDF, as pdfimages lists them (one line each).
std::vector<std::string> pictures_in(const fs::path& pdf, const fs::path& home) {
  std::vector<std::string> lines =
      office_test::lines_of(office_test::run_program("pdfimages", {"-list", pdf.string()}, home));
  // Two lines of headings.
  if (lines.size() < 2) throw std::runtime_error("pdfimages listed no table for " + pdf.string());
  // What remains after the headings is one line per picture: 2 lines in total give an empty list,
  // 3 lines give one picture. Empty therefore means a listed table without pictures, not a failed
  // listing.
  return {lines.begin() + 2, lines.end()};
}

class LinkedContent : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(out_dir);
    // The first test to get here also pays for making all the documents.
    documents().listener.reset();
  }
  void TearDown() override { EXPECT_TRUE(native_runtime::core::conversion::begin_conversion()); }

  // `input` copied into the Documents folder under `name`.
  fs::path placed(const fs::path& input, const std::string& name) {
    // Works on a copy, so a command cannot change the shared document. Overwriting lets a repeated
    // run use the same name again.
    const fs::path path = home.documents() / name;
    fs::create_directories(path.parent_path());
    fs::copy_file(input, path, fs::copy_options::overwrite_existing);
    return path;
  }
  // Filled in by hand, so the commands are handed this office without a search by the locator.
  office::LibreOfficeRuntimeStatus machine_status() const {
    office::LibreOfficeRuntimeStatus status;
    status.available = true;
    status.command = kSoffice;
    status.source = "PATH";
    status.version = "LibreOffice 7.4.7.2 test";
    return status;
  }
  // A fresh profile folder, with the settings every conversion writes or
  // with none.
  fs::path profile(bool with_settings) {
    // Counting up gives each run a folder of its own, profile-1, profile-2 and so on, so nothing
    // an earlier office run stored in its profile carries over.
    const fs::path path = home.tmp() / ("profile-" + std::to_string(++profiles));
    fs::create_directories(path);
    if (with_settings) office::write_office_profile_settings(home.env(), path);
    return path;
  }
  // LibreOffice's own PDF export of `input`, started as every conversion
  // starts it; the PDF's path.
  fs::path convert_started_as_the_program_does(const fs::path& input) {
    // A new folder per run, so a PDF left by an earlier conversion cannot pass for this one's.
    const fs::path out = home.tmp() / ("pdf-" + std::to_string(++outputs));
    auto run = office::run_office_program(home.env(), kSoffice, profile(true),
                                          {"--convert-to", "pdf", "--outdir", out.string(), input.string()});
    if (!run || run->timed_out || !run->status || !run->status->success()) {
      // This records the failure but does not stop the helper, which still returns the path.
      // Callers check that the file exists before they list its pictures.
      ADD_FAILURE() << "the office run failed: " << (run ? run->stderr_bytes : run.error());
    }
    // The office names its output after the input's stem: local.pptx becomes pdf-1/local.pdf on
    // the first run.
    return out / (input.stem().string() + ".pdf");
  }
  // The same export with the office started plainly: the start flags and a
  // profile, with or without the settings, in the machine's network.
  fs::path convert_plainly(const fs::path& input, bool with_settings) {
    const fs::path out = home.tmp() / ("pdf-" + std::to_string(++outputs));
    os::SpawnOptions options;
    options.program = kSoffice;
    options.args = office::office_arguments(profile(with_settings),
                                            {"--convert-to", "pdf", "--outdir", out.string(), input.string()});
    os::apply_to_child(home.env(), options);
    // Selects LibreOffice's headless drawing backend, so the run needs no display.
    options.env_set.emplace_back("SAL_USE_VCLPLUGIN", "svp");
    options.stdin_mode = os::Stdio::Null;
    options.stdout_mode = os::Stdio::Pipe;
    options.stderr_mode = os::Stdio::Pipe;
    auto run = os::run_with_deadline(std::move(options), std::chrono::seconds(180));
    if (!run || !run->status || !run->status->success()) ADD_FAILURE() << "the plain office run failed";
    return out / (input.stem().string() + ".pdf");
  }
  int heard() const { return documents().listener.connections(); }

  test_support::TempHome home{"office-linked"};
  // Built from home, which must therefore stay declared above it.
  fs::path out_dir = home.documents() / "out";
  int profiles = 0;
  int outputs = 0;
};

TEST_F(LinkedContent, TheFixturesLoadTheirPicturesWhenNothingStopsThem) {
  // Without the settings, in the machine's network: the deck's local picture
  // is in its PDF, and the Word document calls the listener.
  const fs::path deck = convert_plainly(documents().pptx.local, false);
  // This is the control for the rest: it shows that pdfimages finds the linked picture when it is
  // loaded, so the empty lists elsewhere mean something.
  EXPECT_EQ(pictures_in(deck, home.home()).size(), 1u);
  EXPECT_EQ(heard(), 0);
  convert_plainly(documents().doc.remote, false);
  // Any count above zero will do, since the office may ask for the same picture more than once.
  EXPECT_GT(heard(), 0);
}

TEST_F(LinkedContent, ThePresentationCommandRefusesALinkedPicture) {
  for (const fs::path& source : {documents().pptx.local, documents().pptx.remote}) {
    for (int run = 0; run < kConversions; ++run) {
      const fs::path input = placed(source, "deck.pptx");
      auto result = office::convert_ppt_to_pdf(base::Runtime::global(), home.env(),
                                               {input.string(), out_dir.string(), std::nullopt, false},
                                               [this] { return machine_status(); });
      // Stops the test if a conversion succeeds, because the next line reads an error that exists
      // only after a refusal.
      ASSERT_FALSE(result) << source;
      EXPECT_EQ(result.error(), "ppt-render:external-content");
    }
  }
  // After 6 refusals the output folder holds nothing, not even a partial file.
  EXPECT_TRUE(test_support::folder_names(out_dir).empty());
  EXPECT_EQ(heard(), 0);
}

TEST_F(LinkedContent, TheSpreadsheetCommandRefusesALinkedPicture) {
  for (const fs::path& source : {documents().ods.local, documents().ods.remote}) {
    for (int run = 0; run < kConversions; ++run) {
      const fs::path input = placed(source, "book.ods");
      excel::ExcelToPdfRequest request{{input.string()}, out_dir.string(), {"visible", "source", "auto", "original"}};
      auto result = excel::convert_excel_to_pdf(
          base::Runtime::global(), home.env(), std::move(request), [this] { return machine_status(); },
          [](std::string_view, std::string_view) { return base::Status{}; });
      ASSERT_FALSE(result) << source;
      EXPECT_EQ(result.error(), "excel-render:external-content");
    }
  }
  EXPECT_TRUE(test_support::folder_names(out_dir).empty());
  EXPECT_EQ(heard(), 0);
}

TEST_F(LinkedContent, TheWordCommandConvertsALinkedDocWithoutItsPicture) {
  // Debian's python3 has the UNO bridge; the first python3 on the path is the one used.
  home.set("PATH", "/usr/bin:/bin");
  // Comes after the PATH change, so that a Python remembered from an earlier lookup is not used in
  // its place.
  office::reset_libreoffice_python_cache_for_testing();
  int job = 0;
  for (const fs::path& source : {documents().doc.local, documents().doc.remote}) {
    for (int run = 0; run < kConversions; ++run) {
      // The running number keeps the names apart, letter1.doc to letter6.doc, and gives each
      // request its own job id, Linked-1 to Linked-6.
      const fs::path input = placed(source, "letter" + std::to_string(++job) + ".doc");
      word::WordToPdfRequest request;
      request.input_paths = {input.string()};
      request.output_dir = out_dir.string();
      request.job_id = "Linked-" + std::to_string(job);
      auto result = word::convert_word_to_pdf(
          base::Runtime::global(), home.env(), std::move(request), [this] { return machine_status(); },
          [](std::string_view, std::string_view) { return base::Status{}; });
      ASSERT_TRUE(result) << result.error();
      ASSERT_EQ(result->files.size(), 1u);
      // The batch as a whole can return a result while a file in it failed, so the file's own
      // status is checked as well.
      ASSERT_EQ(result->files[0].status, "success") << source << ": " << result->files[0].error.value_or("");
      ASSERT_TRUE(result->files[0].output_path);
      // Unlike the deck and the spreadsheet, the .doc is not refused: it must convert, and only
      // the picture must be missing.
      EXPECT_TRUE(pictures_in(*result->files[0].output_path, home.home()).empty()) << source;
    }
  }
  EXPECT_EQ(heard(), 0);
}

TEST_F(LinkedContent, TheOfficeStartAloneKeepsEveryPictureOut) {
  // What the package checks do not stop, the start does: the settings keep
  // the local picture out, the namespace keeps the listener unheard. (The
  // spreadsheet's local link is left to the package check: a spreadsheet
  // loads a linked picture from the disk whatever the settings say.)
  ASSERT_TRUE(office::network_namespace_arguments(home.env())) << "this machine gives no network namespace";
  // Five documents at three runs each make 15 conversions, and each must still produce a PDF: a
  // picture that cannot be loaded must not stop the export.
  for (const fs::path& input : {documents().pptx.local, documents().pptx.remote, documents().doc.local,
                                documents().doc.remote, documents().ods.remote}) {
    for (int run = 0; run < kConversions; ++run) {
      const fs::path pdf = convert_started_as_the_program_does(input);
      ASSERT_TRUE(fs::exists(pdf)) << input;
      EXPECT_TRUE(pictures_in(pdf, home.home()).empty()) << input;
    }
  }
  EXPECT_EQ(heard(), 0);
}

TEST_F(LinkedContent, TheSettingsAloneBlockTheDecksLocalAndNetworkLoads) {
  for (const fs::path& input : {documents().pptx.local, documents().pptx.remote}) {
    for (int run = 0; run < kConversions; ++run) {
      // The plain start shares the machine's network, so here both the empty list and the silent
      // listener come from the settings. The same local deck without them yields one picture in
      // the first test.
      const fs::path pdf = convert_plainly(input, true);
      ASSERT_TRUE(fs::exists(pdf)) << input;
      EXPECT_TRUE(pictures_in(pdf, home.home()).empty()) << input;
    }
  }
  EXPECT_EQ(heard(), 0);
}

// A program that connects to the listener: started without network it
// cannot, started plainly it can.
TEST_F(LinkedContent, AProgramStartedWithoutNetworkReachesNoAddress) {
  // Only the exit status tells the outcome: create_connection raises when it fails, and Python
  // then exits with an error. A program that could not be started gives false too, so the isolated
  // false means something only beside the plain true.
  const auto connect = [&](bool isolated) {
    os::SpawnOptions options;
    options.program = "/usr/bin/python3";
    options.args = {"-c", "import socket, sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=5)",
                    std::to_string(documents().listener.port())};
    os::apply_to_child(home.env(), options);
    options.stderr_mode = os::Stdio::Pipe;
    if (isolated) office::start_without_network(home.env(), options);
    // Well above the script's own 5 second limit, so a connection that hangs is ended by the
    // script and not by this deadline.
    auto run = os::run_with_deadline(std::move(options), std::chrono::seconds(30));
    return run && run->status && run->status->success();
  };
  ASSERT_TRUE(office::network_namespace_arguments(home.env())) << "this machine gives no network namespace";
  EXPECT_FALSE(connect(true));
  EXPECT_EQ(heard(), 0);
  EXPECT_TRUE(connect(false));
  // The kernel completes the handshake before the listener's thread accepts.
  EXPECT_TRUE(test_support::eventually([&] { return heard() == 1; })) << heard();
}

// Run by the next test as uid 65534: the namespace comes with a user
// namespace of its own, and the office still converts in it.
TEST(LinkedContentAsUser, DISABLED_WithoutRootsRights) {
  // GoogleTest leaves out tests with the DISABLED_ prefix unless asked to run them. This one needs
  // another user and the two variables set by the test that starts it.
  ASSERT_NE(::geteuid(), 0u);
  const char* port = std::getenv("LINKED_PORT");
  const char* deck = std::getenv("LINKED_DECK");
  ASSERT_TRUE(port && deck);
  test_support::TempHome home{"office-linked-user"};
  const auto& way = office::network_namespace_arguments(home.env());
  if (!way) GTEST_SKIP() << "no user namespaces here";
  // Without root's rights a network namespace can be made only inside a new user namespace, hence
  // this flag among the arguments.
  EXPECT_NE(std::find(way->begin(), way->end(), "--user"), way->end());

  os::SpawnOptions options;
  options.program = "/usr/bin/python3";
  options.args = {"-c", "import socket, sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=5)",
                  port};
  os::apply_to_child(home.env(), options);
  options.stderr_mode = os::Stdio::Pipe;
  office::start_without_network(home.env(), options);
  auto connected = os::run_with_deadline(std::move(options), std::chrono::seconds(30));
  // Separates a program that could not be run from one that ran and failed to connect; only the
  // second says something about the network.
  ASSERT_TRUE(connected);
  EXPECT_FALSE(connected->status && connected->status->success());

  const fs::path profile = home.tmp() / "profile";
  const fs::path out = home.tmp() / "out";
  fs::create_directories(profile);
  office::write_office_profile_settings(home.env(), profile);
  auto run = office::run_office_program(home.env(), kSoffice, profile,
                                        {"--convert-to", "pdf", "--outdir", out.string(), deck});
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->status && run->status->success()) << run->stderr_bytes;
  const fs::path pdf = out / (fs::path(deck).stem().string() + ".pdf");
  ASSERT_TRUE(fs::exists(pdf));
  // The deck links to the listener, so a finished PDF without pictures shows that the office
  // worked while cut off from it.
  EXPECT_TRUE(pictures_in(pdf, home.home()).empty());
}

TEST_F(LinkedContent, AnOrdinaryUserIsKeptOffTheNetworkToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "already unprivileged";
  // A folder the other user can read, with the deck that calls the listener.
  const fs::path shared = fs::path("/tmp") / ("plovarix-linked-" + std::to_string(::getpid()));
  fs::create_directories(shared);
  // The folder gets mode 0755 and the deck below 0644. The execute bits matter: without them the
  // other user could not open a file inside, even a readable one.
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const fs::path deck = shared / "remote.pptx";
  fs::copy_file(documents().pptx.remote, deck, fs::copy_options::overwrite_existing);
  fs::permissions(deck,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The child receives the port of this process's listener, so whatever it manages to connect to
  // is counted here.
  const auto ran = test_support::run_test_as_nobody(
      "LinkedContentAsUser.DISABLED_WithoutRootsRights",
      {{"LINKED_PORT", std::to_string(documents().listener.port())}, {"LINKED_DECK", deck.string()}});
  // Removed before the outcome is examined, because a skip returns from the test at once and would
  // leave the folder behind.
  fs::remove_all(shared);
  // A skip inside the child is passed on as a skip here, so it has to be looked for before the run
  // is judged as passed.
  if (ran.output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << ran.output;
  EXPECT_TRUE(ran.passed) << ran.output;
  EXPECT_EQ(heard(), 0);
}

}  // namespace
