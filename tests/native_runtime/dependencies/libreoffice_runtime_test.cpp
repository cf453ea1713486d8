// The LibreOffice runtime commands against the scripted download server: the
// download road, the install it hands over to, status and removal.
#include "native_runtime/dependencies/libreoffice_runtime.h"

#include <future>
#include <mutex>
#include <thread>

#include "libreoffice_support.h"
#include "native_runtime/dependencies/cancel.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/dependency_download/cancel_flags.h"

namespace {

namespace nd = native_runtime::dependencies;
namespace fs = std::filesystem;
namespace dd = platform::dependency_download;
using lo_test::Kernel;
using lo_test::make_kernel;
using lo_test::read_file;
using lo_test::write_file;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Used both as the place where the server offers the archive and as the path in the artifact row,
// so the request can be checked against it.
constexpr const char* kRelative = "runtime/libreoffice/test-kernel.zip";
// Statuses are compared as text, so the order of the fields counts here as much as their values.
constexpr const char* kNothing = R"({"installed":false,"path":null,"bytes":0,"source":null,"version":null})";

// A test runs against a local scripted server that offers a zip of a small made-up kernel. serve()
// keeps the server, the artifact row and archive_ in step, download() runs the whole command and
// returns its status or error as text, and the emitter records the progress events for later
// checks. Server scripts are lists with one entry per coming request.
class LibreOfficeRuntime : public lo_test::LibreOfficeHome {
 protected:
  // The manifest and the archive come from the same kernel, so an unaltered download passes the
  // kernel check; tests break that match on purpose.
  void SetUp() override {
    LibreOfficeHome::SetUp();
    set_server({server_.base_url(), "loopback"});
    kernel_ = make_kernel();
    expect_kernel(kernel_.manifest);
    serve(lo_test::zip_bytes(lo_test::kernel_entries(kernel_)));
  }
  void TearDown() override {
    reset_artifacts();
    dd::libreoffice_download_cancel().store(false);
    LibreOfficeHome::TearDown();
  }

  // Without a digest the real one of the archive is used, so a test that serves a damaged kernel
  // still gets past the download check. A digest passed in makes the row disagree with the bytes.
  void serve(const std::string& archive, std::optional<std::string> digest = std::nullopt) {
    archive_ = archive;
    server_.put(kRelative, archive);
    set_artifact(dd::ArtifactKind::LibreOffice,
                                   {kRelative, archive.size(), digest.value_or(lo_test::sha256_of(archive)),
                                    "PlovArix/3.4.0 libreoffice-runtime-manager", std::chrono::milliseconds(15000)});
  }

  // The callback may run on another thread than the test body, hence the lock. A payload and its
  // time are added together, so the same index in both lists means the same event.
  nd::EventEmitter emitter() {
    return [this](std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(event, "libreoffice-runtime-download-progress");
      payloads_.emplace_back(payload);
      times_.push_back(Clock::now());
    };
  }
  std::string download(const std::optional<std::string>& source = std::nullopt) {
    {
      // Old events are dropped so that the lists describe the latest run. The inner block releases
      // the lock before the download starts; the emitter takes the same mutex and would otherwise
      // block.
      std::lock_guard lock(mutex_);
      payloads_.clear();
      times_.clear();
    }
    auto status = lo_runtime().download(emitter(), source);
    return status ? nd::serialize_runtime_status(*status) : status.error();
  }
  // Shortens each event to its phase and adds "+x" when it carries extraction details, which tells
  // the two verifying steps and the two installing steps apart.
  std::vector<std::string> phases() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& p : payloads_) {
      auto value = json::parse(p);
      out.push_back(value["phase"].get<std::string>() + (value.contains("extraction") ? "+x" : ""));
    }
    return out;
  }

  fs::path download_file() const { return libreoffice_dir() / "plovarix-lo-26.2.5.2-cjk.7-dev.zip.part"; }
  // The size defaults to 0 because the status returned right after an install comes before the
  // folder has been measured.
  std::string installed_status(std::uint64_t bytes = 0) const {
    return R"({"installed":true,"path":")" + nd::managed_soffice_path(runtime_dir()).string() + R"(","bytes":)" +
           std::to_string(bytes) + R"(,"source":"managed","version":"LibreOffice 26.2.5.2 plovarix-cjk.7"})";
  }
  std::string status() {
    auto s = lo_runtime().status();
    return s ? nd::serialize_runtime_status(*s) : s.error();
  }

  download_test::DownloadServer server_;
  Kernel kernel_;
  std::string archive_;
  // Guards the two lists below.
  std::mutex mutex_;
  std::vector<std::string> payloads_;
  std::vector<Clock::time_point> times_;
};

TEST_F(LibreOfficeRuntime, DownloadInstallsAndReports) {
  EXPECT_EQ(download(), installed_status());
  EXPECT_FALSE(fs::exists(download_file()));
  EXPECT_EQ(names_in(libreoffice_dir()), std::vector<std::string>{"plovarix-lo-26.2.5.2-cjk.7-dev"});

  const auto seen = phases();
  // At least two downloading events, at 0 and at the full size, and the five later ones checked
  // below.
  ASSERT_GE(seen.size(), 7u);
  EXPECT_EQ(seen.front(), "downloading");
  const std::vector<std::string> tail(seen.end() - 5, seen.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"verifying", "installing", "installing+x", "verifying+x", "complete"}));
  const std::string total = std::to_string(archive_.size());
  EXPECT_EQ(payloads_.front(), R"({"downloaded_bytes":0,"total_bytes":)" + total + R"(,"phase":"downloading"})");
  // Counted from the end, the tail takes the last five places, so size - 6 is the final
  // downloading event and size - 4 the first installing one.
  EXPECT_EQ(payloads_[seen.size() - 6],
            R"({"downloaded_bytes":)" + total + R"(,"total_bytes":)" + total + R"(,"phase":"downloading"})");
  EXPECT_EQ(payloads_[seen.size() - 4],
            R"({"downloaded_bytes":)" + total + R"(,"total_bytes":)" + total + R"(,"phase":"installing"})");
  // The total stays the archive size even in the extraction phases; unpacked sizes must not
  // replace it.
  for (const auto& p : payloads_) EXPECT_EQ(json::parse(p)["total_bytes"], archive_.size());

  const json requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], std::string("/") + kRelative);
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "PlovArix/3.4.0 libreoffice-runtime-manager");
  EXPECT_FALSE(requests[0]["headers"].contains("range"));

  // The folder size arrives once measured.
  const std::uint64_t size = nd::directory_size_bytes(env_, runtime_dir());
  // Polled because the measurement runs in the background: the size is 0 until it is stored.
  EXPECT_TRUE(test_support::eventually([&] { return status() == installed_status(size); })) << status();
  EXPECT_TRUE(lo_runtime().available().value());
}

TEST_F(LibreOfficeRuntime, DownloadEventsAreSpacedOut) {
  auto entries = lo_test::kernel_entries(kernel_);
  // The filler makes the download long enough to watch. Its 60000 bytes, if stored as they are,
  // make 30 pieces 0.02 s apart, about 0.6 s. It is not in the expected manifest, and the install
  // accepts it.
  entries.push_back({"filler.bin", download_test::pattern_bytes(60000)});
  serve(lo_test::zip_bytes(entries));
  server_.script(json::array({{{"piece_size", 2000}, {"piece_delay", 0.02}}}));
  ASSERT_EQ(download(), installed_status());
  std::vector<Clock::time_point> downloading;
  std::vector<std::uint64_t> bytes;
  for (std::size_t i = 0; i < payloads_.size(); ++i) {
    const auto value = json::parse(payloads_[i]);
    if (value["phase"] != "downloading") continue;
    downloading.push_back(times_[i]);
    bytes.push_back(value["downloaded_bytes"]);
  }
  ASSERT_GE(downloading.size(), 4u);
  EXPECT_EQ(bytes.front(), 0u);
  EXPECT_EQ(bytes.back(), archive_.size());
  // The last event is left out: it reports the full size when the download ends, however soon
  // after the one before.
  for (std::size_t i = 1; i + 1 < downloading.size(); ++i) {
    EXPECT_GE(downloading[i] - downloading[i - 1], 100ms) << i;
  }
}

TEST_F(LibreOfficeRuntime, DownloadFileStates) {
  // Complete from an earlier run: verified and installed without a request.
  fs::create_directories(libreoffice_dir());
  write_file(download_file(), archive_);
  EXPECT_EQ(download(), installed_status());
  // A file of the full length needs no network at all, but it still has to pass the digest, as the
  // first phase shows.
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_EQ(phases().front(), "verifying");

  // One byte too long: deleted, fetched whole.
  fs::remove_all(runtime_dir());
  write_file(download_file(), archive_ + "x");
  EXPECT_EQ(download(), installed_status());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(server_.requests()[0]["headers"].contains("range"));

  // Partial: resumed from its length.
  write_file(download_file(), archive_.substr(0, 1000));
  // The earlier runtime is still in place here, so this run also shows that an install replaces a
  // published one.
  EXPECT_EQ(download(), installed_status());
  EXPECT_EQ(server_.requests().back()["headers"]["range"], "bytes=1000-");
  // Progress starts at the 1000 bytes already on disk, not at 0.
  EXPECT_EQ(json::parse(payloads_.front())["downloaded_bytes"], 1000);

  // Something other than a file in its place: refused before any request.
  fs::create_directories(download_file());
  EXPECT_EQ(download(), "dependency-download:storage");
  // One request came from the overlong file and one from the partial file; this last run added
  // none.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(LibreOfficeRuntime, MirrorFailures) {
  server_.script(json::array({{{"status", 302}}}));
  // The redirect is not followed, and its error names the server as set in SetUp; the 204 below is
  // reported without the name.
  EXPECT_EQ(download(), "Cannot download PPT runtime: loopback: dependency-download:http:302");
  server_.script(json::array({{{"status", 204}}}));
  EXPECT_EQ(download(), "Cannot download PPT runtime: dependency-download:http:204");
  // With no announced length, the early end shows up as a size mismatch. The 700 bytes received
  // are kept, and the next run goes on from them.
  server_.script(json::array({{{"content_length", "omit"}, {"truncate_after", 700}}}));
  EXPECT_EQ(download(), "Cannot download PPT runtime: dependency-download:size");
  EXPECT_EQ(read_file(download_file()), archive_.substr(0, 700));
  // The surplus chunk is not written: the file ends complete.
  server_.script(json::array({{{"surplus", 10}, {"content_length", "omit"}}}));
  EXPECT_EQ(download(), "Cannot download PPT runtime: dependency-download:size");
  EXPECT_EQ(read_file(download_file()), archive_);
  // The file is complete now and would be installed without a request, so it has to go before the
  // next scripted answer can be used.
  fs::remove(download_file());
  // The range in this answer does not fit what was asked for, so the answer is refused before the
  // runtime folder is created.
  server_.script(json::array({{{"content_range", "bytes 0-10/20"}}}));
  EXPECT_EQ(download(), "Cannot download PPT runtime: dependency-download:range");
  EXPECT_FALSE(fs::exists(runtime_dir()));
}

TEST_F(LibreOfficeRuntime, WrongDigestIsRetriedOnceFromZero) {
  // Two damaged answers are needed: the first uses up the one retry, and the second makes the
  // failure final and removes the file.
  server_.script(json::array({{{"corrupt", true}}, {{"corrupt", true}}}));
  EXPECT_EQ(download(), "Cannot download PPT runtime: dependency-download:verify");
  EXPECT_FALSE(fs::exists(download_file()));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1]["headers"].contains("range"));

  // A resumed file that fails the digest is fetched again whole.
  write_file(download_file(), std::string(1000, 'z'));
  // The wrong first 1000 bytes fit the length, so the request resumes and the damage is noticed at
  // the digest. With the two requests above, that makes four.
  EXPECT_EQ(download(), installed_status());
  requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2]["headers"]["range"], "bytes=1000-");
  EXPECT_FALSE(requests[3]["headers"].contains("range"));
}

TEST_F(LibreOfficeRuntime, SourceNames) {
  // The name is accepted with blanks around it and in any case.
  EXPECT_EQ(download(" Auto-China "), installed_status());
  for (const char* accepted : {"auto", "CHINA", "official", "auto-official"}) {
    EXPECT_TRUE(nd::libreoffice_download_sources(downloads_, accepted)) << accepted;
  }
  const auto requests = server_.requests().size();
  EXPECT_EQ(download("accelerated"), "Unknown PPT runtime download source");
  // An empty name is not the same as none: without a source the download works, with an empty one
  // it is refused.
  EXPECT_EQ(download(""), "Unknown PPT runtime download source");
  EXPECT_EQ(server_.requests().size(), requests);
  // download() clears the list first, so an empty list means the refused run sent no event.
  EXPECT_TRUE(payloads_.empty());
}

TEST_F(LibreOfficeRuntime, PlaceholderDigestFailsClosedBeforeAnyRequest) {
  serve(archive_, "");
  EXPECT_EQ(download(), "dependency-download:verify");
  serve(archive_, std::string(64, '0'));
  EXPECT_EQ(download(), "dependency-download:verify");
  reset_artifacts();
  EXPECT_EQ(download(), "dependency-download:verify");
  // The server was ready throughout and would have counted a request, so the refusals came before
  // the network was used.
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(LibreOfficeRuntime, OneDownloadOrRemovalAtATime) {
  // The server stays silent for a second, which keeps the first download busy while the other
  // calls are tried.
  server_.script(json::array({{{"stall_before_headers", 1.0}}}));
  auto first = std::async(std::launch::async, [&] { return download(); });
  // Without this wait the second call could arrive first and become the one that runs.
  ASSERT_TRUE(test_support::eventually([] { return nd::libreoffice_download_active().load(); }));
  const auto start = Clock::now();
  // Called directly and not through download(), which would clear the events of the run in
  // progress.
  EXPECT_EQ(lo_runtime().download(nullptr, std::nullopt).error(),
            "A PPT runtime download is already in progress");
  EXPECT_EQ(lo_runtime().remove().error(), "A PPT runtime download is already in progress");
  // Far less than the one-second stall, so the second download and the removal are refused at once
  // and do not queue behind the first.
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_EQ(first.get(), installed_status());
  EXPECT_FALSE(nd::libreoffice_download_active().load());
}

TEST_F(LibreOfficeRuntime, CancelKeepsTheDownloadFileForTheNextRun) {
  server_.script(json::array({{{"stall_after", 500}, {"stall_seconds", 5}}}));
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    // The bytes before the stall have arrived.
    EXPECT_TRUE(test_support::eventually([&] {
      std::error_code ec;
      // On failure file_size returns the largest possible value, which is above 500, so the error
      // code must be tested as well.
      return fs::file_size(download_file(), ec) >= 500 && !ec;
    }));
    cancelled_at = Clock::now();
    nd::cancel_dependency_downloads();
  });
  EXPECT_EQ(download(), "dependency-download:cancelled");
  const auto ended_at = Clock::now();
  canceller.join();
  // The server would stall for 5 s, so the cancel has to break into a waiting read. The time is
  // read after the join, when the other thread has finished writing it.
  EXPECT_LT(ended_at - cancelled_at, 300ms);
  EXPECT_EQ(read_file(download_file()), archive_.substr(0, 500));
  // The test does not clear the cancel flag itself; a new run must not be stopped by the earlier
  // cancel.
  EXPECT_EQ(download(), installed_status());
  EXPECT_EQ(server_.requests().back()["headers"]["range"], "bytes=500-");
}

TEST_F(LibreOfficeRuntime, FailedInstallKeepsThePublishedRuntimeAndTheDownload) {
  ASSERT_EQ(download(), installed_status());
  const std::string before = read_file(nd::managed_soffice_path(runtime_dir()));
  auto entries = lo_test::kernel_entries(kernel_);
  for (auto& e : entries) {
    // The archive is built and hashed after this change, so its digest is right and the fault
    // first shows in the kernel check.
    if (e.name == "runtime/program/soffice.bin") e.data += "tampered";
  }
  serve(lo_test::zip_bytes(entries));
  EXPECT_EQ(download(), "libreoffice-runtime:kernel-integrity");
  EXPECT_EQ(read_file(nd::managed_soffice_path(runtime_dir())), before);
  EXPECT_EQ(read_file(download_file()), archive_);
  // No half-installed folder may remain beside the published runtime and the kept download.
  EXPECT_EQ(names_in(libreoffice_dir()),
            (std::vector<std::string>{"plovarix-lo-26.2.5.2-cjk.7-dev", "plovarix-lo-26.2.5.2-cjk.7-dev.zip.part"}));
  // The next run installs the kept file again without a request.
  const auto requests = server_.requests().size();
  EXPECT_EQ(download(), "libreoffice-runtime:kernel-integrity");
  EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(LibreOfficeRuntime, RuntimeFolderProblems) {
  write_file(home() / "data" / "PlovArix", "a file where the product folder belongs");
  // Error 20 is "not a directory": a file stands where a parent folder is needed.
  EXPECT_EQ(download(), "Cannot create PPT runtime directory: Not a directory (os error 20)");
  fs::remove(home() / "data" / "PlovArix");
  env_.set_variable("XDG_DATA_HOME", std::nullopt);
  env_.set_variable("HOME", std::nullopt);
  EXPECT_EQ(download(), "Cannot find AppData folder");
  EXPECT_EQ(lo_runtime().remove().error(), "Cannot find AppData folder");
  // Without a data folder the two commands above fail, while the status simply reports that
  // nothing is installed.
  EXPECT_EQ(status(), kNothing);
}

TEST_F(LibreOfficeRuntime, RemovalTakesOnlyTheProgramsOwnFolders) {
  // Only an outside LibreOffice: null, nothing removed.
  const auto outside = home() / "outside" / "soffice";
  lo_test::write_executable(outside, lo_test::soffice_printing("LibreOffice 7.4 outside"));
  set_libreoffice_system_rows(std::vector<nd::Candidate>{{outside, "system:linux-install"}});
  EXPECT_EQ(status(), R"({"installed":true,"path":")" + outside.string() +
                          R"(","bytes":0,"source":"system:linux-install","version":"LibreOffice 7.4 outside"})");
  // Finding nothing of its own to remove counts as success, and the outside copy is left alone.
  EXPECT_TRUE(lo_runtime().remove());
  EXPECT_TRUE(fs::exists(outside));

  // The managed runtime, the older layout and a download file all go, even
  // when the locator would answer with the outside copy first.
  set_libreoffice_system_rows(std::vector<nd::Candidate>{});
  ASSERT_EQ(download(), installed_status());
  write_file(legacy_dir() / "program" / "soffice", "old");
  write_file(download_file(), "partial");
  env_.set_variable("PLOVARIX_LIBREOFFICE_PATH", outside.string());
  // The status read at the end of the download is cached; it must be dropped before the new
  // variable can win.
  locator().invalidate();
  EXPECT_EQ(json::parse(status())["source"], "env:PLOVARIX_LIBREOFFICE_PATH");
  EXPECT_TRUE(lo_runtime().remove());
  EXPECT_EQ(names_in(libreoffice_dir()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(outside));
  env_.set_variable("PLOVARIX_LIBREOFFICE_PATH", std::nullopt);
  // No invalidate() is needed here, because the removal has already dropped the answer that came
  // from the variable.
  EXPECT_EQ(status(), kNothing);
  // Nothing left: still null.
  EXPECT_TRUE(lo_runtime().remove());
  EXPECT_FALSE(dd::libreoffice_download_cancel().load());
}

TEST_F(LibreOfficeRuntime, ARemovalThatFindsNothingStillForgetsTheStatus) {
  ASSERT_EQ(download(), installed_status());
  const std::uint64_t size = nd::directory_size_bytes(env_, runtime_dir());
  ASSERT_TRUE(test_support::eventually([&] { return status() == installed_status(size); })) << status();
  // Gone behind the program's back: the removal finds nothing to take, and
  // what it knew of the runtime is forgotten all the same.
  const fs::path kept = home() / "kept-runtime";
  fs::copy(runtime_dir(), kept, fs::copy_options::recursive);
  fs::remove_all(runtime_dir());
  EXPECT_TRUE(lo_runtime().remove());
  // A cached status or size that outlived the removal would show here or in the size below.
  EXPECT_EQ(status(), kNothing);
  // Put back by hand with one more file: measured afresh.
  fs::copy(kept, runtime_dir(), fs::copy_options::recursive);
  write_file(runtime_dir() / "extra.bin", std::string(1000, 'x'));
  // The one extra file adds exactly 1000 bytes; the old total would mean that the earlier
  // measurement was still in use.
  EXPECT_TRUE(test_support::eventually([&] { return status() == installed_status(size + 1000); })) << status();
}

TEST_F(LibreOfficeRuntime, MeasurementDuringRemovalNeverStores) {
  std::promise<void> entered;
  std::promise<void> go;
  auto go_future = go.get_future().share();
  // Holds the measurement so that the removal falls in the middle of it. The promise allows one
  // run of the hook, so a second measurement would fail the test.
  set_before_measure([&, go_future](const fs::path&) {
    entered.set_value();
    go_future.wait();
  });
  // The status read at the end of the install starts the measurement.
  ASSERT_EQ(download(), installed_status());
  entered.get_future().wait();
  EXPECT_EQ(status(), installed_status(0));
  // The measurement is still held at this point, so the removal must return without waiting for
  // it.
  EXPECT_TRUE(lo_runtime().remove());
  const auto ended = locator().measurements_ended();
  go.set_value();
  ASSERT_TRUE(test_support::eventually([&] { return locator().measurements_ended() > ended; }));
  // The late result belongs to a folder that has been removed, so it has to be dropped and not
  // stored.
  EXPECT_EQ(locator().measured_size(), std::nullopt);
  // The hook refers to locals of this test, so it goes before the next status, which might start
  // another measurement.
  set_before_measure(nullptr);
  EXPECT_EQ(status(), kNothing);
}

}  // namespace
