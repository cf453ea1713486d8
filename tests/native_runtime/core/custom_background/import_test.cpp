// Importing images and videos: events, published names, checks, clean-up,
// and the conversion through Debian's ffmpeg (fake ones only for failures).
#include "native_runtime/core/custom_background/background_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "test_support.h"
#include "native_runtime/core/custom_background/video_conversion.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "support/fault_env.h"

namespace {

using namespace background_test;
namespace cb = native_runtime::core::custom_background;

// Runs import_custom_background on real files with a recording host, then compares the published
// folder with the order of the progress events. An import copies an image or converts a video into
// the recorder's folder, passing through phases from prepare to verify and complete. Image tests
// need no ffmpeg; video tests choose a real or scripted one first, because without it the import
// stops after prepare. The last test repeats an image import with one disk fault injected per run.
std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// ftruncate sets the length without writing data, so files of hundreds of megabytes cost next to
// nothing and read back as zeros. The function returns void because the ASSERT macros need that.
void make_sized(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

class BackgroundImport : public HomeTest {
 protected:
  base::Result<cb::ImportedBackground> import(const fs::path& source,
                                              const std::optional<std::string>& job_id = std::nullopt) {
    return cb::import_custom_background(recorder_->host(), env_, ffmpeg_, source.string(), job_id);
  }
  std::vector<std::string> phases() const { return recorder_->phases(); }
};

TEST_F(BackgroundImport, ImageIsCopiedAndPublishedWithItsEvents) {
  // Eight signature bytes and 3000 fillers give 3008 bytes, well under one MiB, so the copy sends
  // just a start and an end event.
  const std::string bytes = "\x89PNG\r\n\x1a\n" + std::string(3000, 'x');
  write_file(src("Wall.PNG"), bytes);
  auto imported = import(src("Wall.PNG"));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->media_type, "image");
  const fs::path published = imported->path;
  EXPECT_EQ(published.parent_path(), recorder_->folder());
  // The source was called Wall.PNG: the published name keeps none of its stem and has the
  // extension in lower case.
  EXPECT_TRUE(std::regex_match(published.filename().string(), std::regex("background-[1-9][0-9]*\\.png")))
      << published;
  EXPECT_EQ(read_file(published), bytes);
  // A single name in the folder shows that the temporary copy became the published file and was
  // not left beside it.
  EXPECT_EQ(names_in(recorder_->folder()), std::vector<std::string>{published.filename().string()});

  const auto size = std::to_string(bytes.size());
  // The raw text is compared because parsed JSON would hide the key order, the form of 0.0 and
  // 1.0, and whether an absent count is null or left out.
  const auto raw = recorder_->raw();
  ASSERT_EQ(raw.size(), 5u);
  EXPECT_EQ(raw[0], R"({"jobId":"desktop","phase":"prepare","percent":0.0,"mediaType":"image","bytesCopied":null,)"
                    R"("totalBytes":)" + size + "}");
  EXPECT_EQ(raw[1], R"({"jobId":"desktop","phase":"copying","percent":0.0,"mediaType":"image","bytesCopied":0,)"
                    R"("totalBytes":)" + size + "}");
  EXPECT_EQ(raw[2], R"({"jobId":"desktop","phase":"copying","percent":0.96,"mediaType":"image","bytesCopied":)" +
                        size + R"(,"totalBytes":)" + size + "}");
  EXPECT_EQ(raw[3], R"({"jobId":"desktop","phase":"verify","percent":0.98,"mediaType":"image","bytesCopied":null,)"
                    R"("totalBytes":)" + size + "}");
  EXPECT_EQ(raw[4], R"({"jobId":"desktop","phase":"complete","percent":1.0,"mediaType":"image","bytesCopied":)" +
                        size + R"(,"totalBytes":)" + size + "}");
  for (const auto& event : recorder_->events()) EXPECT_EQ(event.name, "custom-background-import-progress");
}

TEST_F(BackgroundImport, JobIdentifiers) {
  write_file(src("a.jpg"), "jpeg");
  const std::string long_id(200, 'j');
  // Blank identifiers fall back to "desktop", others are trimmed, with the ideographic space
  // U+3000 counted as blank, and then cut to 128 characters.
  const struct {
    std::optional<std::string> given;
    std::string expected;
  } cases[] = {
      {std::nullopt, "desktop"},
      {"   ", "desktop"},
      {"", "desktop"},
      {"\u3000 job-7 \t", "job-7"},
      {long_id, std::string(128, 'j')},
      {repeat("\xE4\xB8\xAD", 130), repeat("\xE4\xB8\xAD", 128)},  // 中: characters, not bytes
  };
  for (const auto& c : cases) {
    // Without this the events of the previous case would still be in the list and carry its
    // identifier.
    recorder_->clear();
    ASSERT_TRUE(import(src("a.jpg"), c.given));
    for (const auto& event : recorder_->events()) EXPECT_EQ(event.payload.at("jobId"), c.expected);
    EXPECT_EQ(recorder_->events().back().payload.at("phase"), "complete");
  }
}

TEST_F(BackgroundImport, LargeImageProgressIsThrottledAndCapped) {
  // The 17 extra bytes make 5,242,897, which is no whole number of MiB, so the last count has to
  // come from the end of the copy and not from a regular step.
  make_sized(src("big.webp"), 5 * 1024 * 1024 + 17);
  auto imported = import(src("big.webp"));
  ASSERT_TRUE(imported) << imported.error();
  std::vector<cb::BackgroundImportProgress> copying;
  for (const auto& event : recorder_->events()) {
    if (event.payload.at("phase") != "copying") continue;
    // Just the percentage and the byte count are compared below; the other fields are fillers.
    copying.push_back({"", "copying", event.payload.at("percent").get<double>(), "",
                       event.payload.at("bytesCopied").get<std::uint64_t>(), std::nullopt});
  }
  // One event before the first chunk, then at most one per MiB (time may add a few).
  ASSERT_GE(copying.size(), 6u);
  EXPECT_LE(copying.size(), 12u);
  EXPECT_EQ(copying.front().percent, 0.0);
  EXPECT_EQ(copying.back().bytes_copied, 5u * 1024 * 1024 + 17);
  // Copying ends at 0.96 to leave room for verify at 0.98 and complete at 1.0, so the bar does not
  // run backwards.
  EXPECT_EQ(copying.back().percent, 0.96);
  for (std::size_t i = 1; i < copying.size(); ++i) {
    // Strictly greater, so the closing event may not repeat a count that was already reported.
    EXPECT_GT(*copying[i].bytes_copied, *copying[i - 1].bytes_copied);
    EXPECT_LE(copying[i].percent, 0.96);
  }
  EXPECT_EQ(fs::file_size(imported->path), 5u * 1024 * 1024 + 17);
}

TEST_F(BackgroundImport, ChecksBeforeAnyEvent) {
  // The name would pass as an image, so this case reaches the check that the source is a regular
  // file.
  fs::create_directories(src("folder.png"));
  write_file(src("x.png.txt"), "x");
  write_file(src("noextension"), "x");
  // A leading dot starts a hidden name, not an extension, so this counts as having none, like the
  // file above. A trailing dot is different: it gives an empty extension, reported as an
  // unsupported format.
  write_file(src(".png"), "x");
  write_file(src("trailing."), "x");
  // One byte over 250 * 1024 * 1024 = 262,144,000. The video below is one over 500 * 1024 * 1024 =
  // 524,288,000, so the MB of the messages means 1024 * 1024 bytes.
  make_sized(src("huge.gif"), 262'144'001);
  make_sized(src("huge.ogv"), 524'288'001);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {src("x.png.txt"), "Unsupported background format"},
      {src("trailing."), "Unsupported background format"},
      {src("noextension"), "Unsupported background file"},
      {src(".png"), "Unsupported background file"},
      {src("folder.png"), "Background must be a file"},
      {src("huge.gif"), "Background image must be no larger than 250MB"},
      {src("huge.ogv"), "Background video must be no larger than 500MB"},
      {src("missing.png").string() + std::string(1, '\0') + "x", "Invalid background file"},
      {src("missing.png"), "Cannot access background file: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // One path has a NUL after "missing.png", and the string is passed with its full length. Its
    // ending is no known format either, so the text "Invalid background file" shows that the NUL
    // is looked for before the extension.
    auto result = cb::import_custom_background(recorder_->host(), env_, ffmpeg_, c.path, std::nullopt);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.error) << c.path;
  }
  EXPECT_TRUE(recorder_->events().empty());
  // A refused source must not even create the media folder.
  EXPECT_FALSE(fs::exists(recorder_->folder()));
}

TEST_F(BackgroundImport, ImageOfExactlyTheLimitPasses) {
  // The limit itself is allowed; the case one byte larger is refused in the test above.
  make_sized(src("edge.bmp"), 262'144'000);
  auto imported = import(src("edge.bmp"));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(fs::file_size(imported->path), 262'144'000u);
}

TEST_F(BackgroundImport, EmptyImageFailsAfterVerifyAndLeavesNoTemporary) {
  // Copying zero bytes succeeds, so the emptiness is noticed by the verify step and not by the
  // copy.
  write_file(src("empty.png"), "");
  auto result = import(src("empty.png"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Imported background image must be a non-empty file no larger than 250MB");
  EXPECT_EQ(phases(), (std::vector<std::string>{"prepare", "copying", "verify"}));
  const auto events = recorder_->events();
  // Zero of zero bytes has to be reported as 0.0; a plain division would give NaN.
  EXPECT_EQ(events[1].payload.at("percent"), 0.0);
  EXPECT_EQ(events[1].payload.at("bytesCopied"), 0);
  EXPECT_TRUE(names_in(recorder_->folder()).empty());
}

TEST_F(BackgroundImport, ApplicationFolderFailureComesAfterPrepare) {
  write_file(src("a.png"), "png");
  cb::BackgroundHost host = recorder_->host();
  // The lookup fails only when the import asks for the folder, which is after the prepare event
  // has gone out, hence the single phase expected below.
  host.app_data_dir = []() -> base::Result<fs::path> { return base::fail("no identifier"); };
  auto result = cb::import_custom_background(host, env_, ffmpeg_, src("a.png").string(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot find application data folder: no identifier");
  EXPECT_EQ(phases(), std::vector<std::string>{"prepare"});
}

TEST_F(BackgroundImport, FolderThatCannotBeMade) {
  write_file(src("a.png"), "png");
  fs::remove_all(root() / "app");
  // With a regular file in its place, creating a folder below "app" gives ENOTDIR, error 20 on
  // Linux.
  write_file(root() / "app", "a file where the folder should be");
  auto result = import(src("a.png"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot prepare background folder: Not a directory (os error 20)");
}

TEST_F(BackgroundImport, SecondImportRemovesTheFirstButKeepsPartFiles) {
  write_file(src("one.png"), "first");
  write_file(src("two.JPG"), "second");
  auto first = import(src("one.png"));
  ASSERT_TRUE(first) << first.error();
  // Part files are spared by the clean-up after a successful import, even when an earlier run left
  // them behind.
  write_file(recorder_->folder() / "background-5.part.mp4", "left by an interrupted import");
  write_file(recorder_->folder() / "notes.txt", "not ours");
  // The prefix fits, but this is a folder, and it has to outlive the clean-up.
  fs::create_directories(recorder_->folder() / "background-dir");
  auto second = import(src("two.JPG"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(fs::exists(first->path));
  EXPECT_TRUE(fs::path(second->path).filename().string().ends_with(".jpg"));
  EXPECT_EQ(read_file(second->path), "second");
  std::vector<std::string> expected = {"background-5.part.mp4", "background-dir",
                                       fs::path(second->path).filename().string(), "notes.txt"};
  // Where the new name sorts among the others depends on its number, which is not known
  // beforehand.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(recorder_->folder()), expected);
}

TEST_F(BackgroundImport, ConcurrentImportsRunOneAfterTheOther) {
  // Three MiB give each job several copying events, so overlapping imports would have a chance to
  // mix them.
  make_sized(src("a.png"), 3 * 1024 * 1024);
  make_sized(src("b.png"), 3 * 1024 * 1024);
  // Each result is written by one thread and read after both joins, so no lock is needed.
  base::Result<cb::ImportedBackground> a, b;
  std::thread first([&] { a = import(src("a.png"), "job-a"); });
  std::thread second([&] { b = import(src("b.png"), "job-b"); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  // The events of one job never interleave with the other's.
  std::vector<std::string> order;
  for (const auto& event : recorder_->events()) {
    const std::string job = event.payload.at("jobId");
    // Runs of the same job collapse into one entry: a, a, b, b gives two, while an interleaved a,
    // b, a gives three and fails the check below.
    if (order.empty() || order.back() != job) order.push_back(job);
  }
  EXPECT_EQ(order.size(), 2u);
  // The later import removes the file of the earlier one, so what remains belongs to the job whose
  // events came last.
  const std::string survivor = order.back() == "job-a" ? a->path : b->path;
  EXPECT_EQ(names_in(recorder_->folder()), std::vector<std::string>{fs::path(survivor).filename().string()});
}

TEST(BackgroundNames, TemporaryPathsAndStaleNames) {
  // ".part" goes in front of the extension and not after it, because ffmpeg picks the output
  // container from the last extension.
  EXPECT_EQ(cb::temporary_background_path("/x/custom-background/background-12.png").value(),
            fs::path("/x/custom-background/background-12.part.png"));
  // In turn: no extension, nothing but an extension, an empty extension, and no parent folder.
  for (const char* bad : {"background-12", "/x/.png", "/x/background-1.", "relative.png"}) {
    auto result = cb::temporary_background_path(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "Cannot prepare temporary background path");
  }
  EXPECT_TRUE(cb::is_stale_background_file("background-1"));
  EXPECT_TRUE(cb::is_stale_background_file("background-12.mp4"));
  // The prefix is enough; what follows it need not be a number.
  EXPECT_TRUE(cb::is_stale_background_file("background-"));
  EXPECT_FALSE(cb::is_stale_background_file("background"));
  EXPECT_FALSE(cb::is_stale_background_file("background-12.part.mp4"));
  EXPECT_FALSE(cb::is_stale_background_file("Background-12.png"));
  // The byte FF cannot occur in UTF-8, and a name that is not valid text is left alone in spite of
  // its prefix.
  EXPECT_FALSE(cb::is_stale_background_file("background-\xFF.png"));
  EXPECT_FALSE(cb::is_stale_background_file("notes.txt"));
}

// --- videos -----------------------------------------------------------------

TEST_F(BackgroundImport, VideoIsConvertedToH264WithoutSound) {
  make_clip(src("clip.MOV"), "1");
  use_ffmpeg("/usr/bin/ffmpeg");
  auto imported = import(src("clip.MOV"), "video-1");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->media_type, "video");
  EXPECT_TRUE(std::regex_match(fs::path(imported->path).filename().string(),
                               std::regex("background-[0-9]+\\.mp4")));
  EXPECT_EQ(ffprobe(imported->path, {"-select_streams", "v", "-show_entries", "stream=codec_name,pix_fmt", "-of",
                                     "csv=p=0"}),
            "h264,yuv420p");
  // An empty answer means that ffprobe found no audio stream, which is the effect of -an among the
  // arguments.
  EXPECT_EQ(ffprobe(imported->path, {"-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
            "");
  EXPECT_EQ(names_in(recorder_->folder()), std::vector<std::string>{fs::path(imported->path).filename().string()});

  const auto events = recorder_->events();
  const auto ph = phases();
  // prepare, probing, the opening converting event, verify and complete make five, so six asks for
  // at least one more during the work. Their number varies, which is why the last two are looked
  // up from the end.
  ASSERT_GE(ph.size(), 6u);
  EXPECT_EQ(ph[0], "prepare");
  EXPECT_EQ(ph[1], "probing");
  EXPECT_EQ(events[1].payload.at("percent"), 0.01);
  EXPECT_EQ(events[1].payload.at("totalBytes"), nullptr);
  EXPECT_EQ(ph[2], "converting");
  EXPECT_EQ(events[2].payload.at("percent"), 0.02);
  EXPECT_EQ(ph[ph.size() - 2], "verify");
  EXPECT_EQ(ph.back(), "complete");
  EXPECT_EQ(events.back().payload.at("bytesCopied"), fs::file_size(imported->path));
  for (const auto& e : events) EXPECT_EQ(e.payload.at("mediaType"), "video");
}

TEST_F(BackgroundImport, ConvertingValuesRiseInStepsAndStayBelowTheCap) {
  // Long enough in media time for several progress blocks, cheap to encode.
  make_clip(src("long.mp4"), "40", false, "25");
  use_ffmpeg("/usr/bin/ffmpeg");
  auto imported = import(src("long.mp4"));
  ASSERT_TRUE(imported) << imported.error();
  std::vector<double> values;
  for (const auto& e : recorder_->events()) {
    if (e.payload.at("phase") == "converting") values.push_back(e.payload.at("percent").get<double>());
  }
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values.front(), 0.02);
  for (std::size_t i = 1; i < values.size(); ++i) {
    // The smallest step sent is 0.003; the 1e-12 allows for rounding when two doubles are
    // subtracted.
    EXPECT_GE(values[i] - values[i - 1], 0.003 - 1e-12) << i;
    // 0.9224 is 0.02 + 0.94 * 0.96, the value at which converting_percent stops rising.
    EXPECT_LE(values[i], 0.9224);
  }
}

TEST(BackgroundConversion, ProgressFormulaAndArguments) {
  EXPECT_DOUBLE_EQ(cb::converting_percent(0, 100), 0.02);
  // Half of the clip gives 0.02 + 0.94 * 0.5 = 0.49. The share done is held between 0 and 0.96, so
  // -5 seconds gives 0.02 and 1000 of 100 seconds gives 0.9224.
  EXPECT_DOUBLE_EQ(cb::converting_percent(50, 100), 0.02 + 0.94 * 0.5);
  EXPECT_DOUBLE_EQ(cb::converting_percent(-5, 100), 0.02);
  EXPECT_LE(cb::converting_percent(1000, 100), 0.9224);
  EXPECT_DOUBLE_EQ(cb::converting_percent(1000, 100), 0.02 + 0.94 * 0.96);
  // One second into a 100-second clip is the first step that may be sent.
  EXPECT_GE(cb::converting_percent(0.33, 100), 0.023);
  // The order matters because ffmpeg applies options to the next file named: those before -i
  // govern the input, those after it the output. With -progress pipe:1 the progress arrives on
  // standard output, apart from the error text on standard error.
  EXPECT_EQ(cb::background_conversion_args("/in/a.mov", "/out/background-1.part.mp4"),
            (std::vector<std::string>{"-hide_banner",
                                      "-nostdin",
                                      "-loglevel",
                                      "error",
                                      "-y",
                                      "-protocol_whitelist",
                                      "file",
                                      "-format_whitelist",
                                      "mov,matroska,ogg",
                                      "-i",
                                      "/in/a.mov",
                                      "-map",
                                      "0:v:0",
                                      "-an",
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "veryfast",
                                      "-crf",
                                      "22",
                                      "-pix_fmt",
                                      "yuv420p",
                                      "-movflags",
                                      "+faststart",
                                      "-progress",
                                      "pipe:1",
                                      "-nostats",
                                      "/out/background-1.part.mp4"}));
}

TEST_F(BackgroundImport, NoFfmpegFailsAfterPrepareWithoutErrorEvent) {
  write_file(src("clip.mp4"), "not really a video");
  auto result = import(src("clip.mp4"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ffmpeg not installed. Open Settings > FFmpeg Runtime to download it.");
  // A missing ffmpeg is found before probing, and unlike a failed conversion it sends no error
  // event.
  EXPECT_EQ(phases(), std::vector<std::string>{"prepare"});
  EXPECT_TRUE(names_in(recorder_->folder()).empty());
}

TEST_F(BackgroundImport, FfmpegFailuresGiveTheirTextsAfterAnErrorEvent) {
  write_file(src("clip.ogg"), "not really a video");
  const struct {
    // The scripts cover a silent failure, a failure that leaves half an output file and a message,
    // death by a signal, and progress output that is not valid UTF-8.
    const char* script;
    std::string error;
  } cases[] = {
      {"exit 1", "Cannot convert background video to H.264: FFmpeg could not convert this video."},
      {"for a in \"$@\"; do last=\"$a\"; done; case \"$last\" in *.mp4) echo partial > \"$last\";; esac\n"
       "printf 'first problem\\n  clip.ogg: Invalid data found when processing input  \\n\\n' >&2; exit 1",
       "Cannot convert background video to H.264: clip.ogg: Invalid data found when processing input"},
      {"kill -9 $$", "Cannot convert background video to H.264: FFmpeg could not convert this video."},
      {"printf 'out_time=00:00:01\\n\\377\\376\\n'; sleep 30",
       "Cannot read background video conversion progress: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    recorder_->clear();
    use_fake_ffmpeg(c.script);
    const auto started = std::chrono::steady_clock::now();
    auto result = import(src("clip.ogg"));
    ASSERT_FALSE(result) << c.script;
    EXPECT_EQ(result.error(), c.error);
    // The last script sleeps for 30 seconds after its bad bytes, so finishing within 10 requires
    // the import to kill it and not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "ffmpeg was not killed";
    const auto ph = phases();
    EXPECT_EQ(ph, (std::vector<std::string>{"prepare", "probing", "converting", "error"})) << c.script;
    const auto events = recorder_->events();
    EXPECT_EQ(events.back().payload.at("percent"), 1.0);
    // The source text "not really a video" is 18 bytes long; the error event reports the size of
    // the source.
    EXPECT_EQ(events.back().payload.at("totalBytes"), 18);
    // The second script wrote "partial" to the output path, so this also proves that a failed
    // conversion removes its temporary file.
    EXPECT_TRUE(names_in(recorder_->folder()).empty()) << c.script;
  }
}

TEST_F(BackgroundImport, ConversionThatLeavesNothingFailsTheSizeCheck) {
  write_file(src("clip.mp4"), "not really a video");
  // Exit code 0 counts as a finished conversion, so the absent output is noticed only at verify,
  // and no error event follows.
  use_fake_ffmpeg("exit 0");
  auto result = import(src("clip.mp4"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot read imported background: No such file or directory (os error 2)");
  EXPECT_EQ(phases(), (std::vector<std::string>{"prepare", "probing", "converting", "verify"}));
}

}  // namespace

namespace {

// Every disk step of an image import failed in turn: the earlier background
// stays and no partial copy is left, or the new one is published whole.
TEST_F(BackgroundImport, AFaultAtAnyStepPublishesWholeOrLeavesTheFolderAsItWas) {
  using test_support::FaultEnv;
  const std::string bytes = "\x89PNG\r\n\x1a\n" + std::string(3000, 'y');
  write_file(src("a.png"), bytes);
  auto earlier = import(src("a.png"));
  ASSERT_TRUE(earlier) << earlier.error();
  int runs = 0;
  for (auto op : {FaultEnv::Op::OpenFolder, FaultEnv::Op::Create, FaultEnv::Op::Write, FaultEnv::Op::Sync,
                  FaultEnv::Op::Close, FaultEnv::Op::RenameNoReplace}) {
    for (auto fault : {FaultEnv::Fault::NoSpace, FaultEnv::Fault::Io, FaultEnv::Fault::ShortWrite, FaultEnv::Fault::Taken}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(op) << " fault " << static_cast<int>(fault));
      // Taken anew for each run, because a run that succeeded has replaced the published file and
      // its name.
      const auto before = names_in(recorder_->folder());
      FaultEnv env(env_);
      env.inject(op, 1, fault);
      auto imported = cb::import_custom_background(recorder_->host(), env, ffmpeg_, src("a.png").string(), std::nullopt);
      // Some pairs never come about, such as a fault that does not apply to the step. Those runs
      // are plain imports and prove nothing here.
      if (!env.fired()) continue;
      ++runs;
      // The file that took a name is not the import's; it goes before the next run.
      auto now = names_in(recorder_->folder());
      // The Taken fault puts a foreign file under the wanted name. It is recognised by its content
      // and deleted, both from the list and from the disk, so that it neither upsets this
      // comparison nor stays for the next run.
      std::erase_if(now, [&](const std::string& name) {
        const fs::path path = recorder_->folder() / name;
        if (read_file(path) != FaultEnv::kTakenContent) return false;
        fs::remove(path);
        return true;
      });
      // Both outcomes are allowed, but nothing between them: success means one complete file,
      // failure means the same names as before.
      if (imported) {
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(read_file(imported->path), bytes);
      } else {
        EXPECT_EQ(now, before) << imported.error();
      }
    }
  }
  // Six steps times four faults give 24 pairs. This guards against a loop that skips nearly all of
  // them and passes without having tested much.
  EXPECT_GT(runs, 8);
}

}  // namespace
