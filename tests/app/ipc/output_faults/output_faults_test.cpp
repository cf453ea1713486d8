// Every road that writes a user's file, through the command layer, against
// the faults of its output folder: a disk full from the start, a disk that
// fills during the write (a tmpfs smaller than the output), a read-only
// folder, and the folder removed while a batch runs; and, for the roads that
// stage a file for ffmpeg, the program killed during the write. Each cell
// holds that nothing partial or hidden stays, the inputs are untouched, the
// answer names the cause, and the same call succeeds once the fault is gone.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "file_commands/probe_home.h"
#include "native_runtime/office/presentation/deck_fixture.h"
#include "output_faults/image_pdf_roads.h"
#include "os/process.h"
#include "payload/json.h"
#include "probe.h"
#include "support/eventually.h"
#include "support/ffmpeg_tools.h"
#include "support/file_text.h"
#include "support/noise_pdf.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

// Runs a program to its end; its output when it failed.
std::string run_program(const std::string& program, const std::vector<std::string>& args) {
  // A deadline of 60 seconds bounds the run, so a tool that hangs fails the input instead of the
  // whole test program. stderr is joined to stdout because the captured text is what explains a
  // failure.
  os::SpawnOptions options;
  options.program = program;
  options.args = args;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_to_stdout = true;
  auto ran = os::run_with_deadline(options, std::chrono::seconds(60));
  // Two ways to fail give two texts: no result at all gives the runner's own error, and a run that
  // ended badly gives the program's name with what it printed. An empty string means success,
  // which is the contract made_once expects from its makers.
  if (!ran) return ran.error();
  if (!ran->status || !ran->status->success()) return program + " failed: " + ran->stdout_bytes;
  return {};
}

// Puts the common flags in front of the caller's arguments: -nostdin keeps ffmpeg from reading the
// test's own input, and -y lets it write without asking. The result follows the same rule as
// run_program, with text for a failure and an empty string for success.
std::string ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"});
  return test_support::run_real_ffmpeg(std::move(args));
}

std::string file_bytes(const fs::path& path) { return test_support::read_text(path); }

// The inputs of the roads, each made once per test program when first used.
const fs::path& input_folder() {
  // A function static, so the folder is made at the first call and lasts until the program ends.
  // The paths that made_once remembers point into it and stay valid for as long as tests run.
  static test_support::TempDir dir("output-fault-inputs");
  return dir.path();
}

// Makes the input under its name in input_folder at the first request and hands back the
// remembered path afterwards. The name is the whole key, so a second caller with the same name
// gets the first file and its own `make` is not run. `make` returns an empty string on success.
fs::path made_once(const std::string& name, const std::function<std::string(const fs::path&)>& make) {
  // One input may be made from another.
  static std::recursive_mutex mutex;
  // An entry is added after `make` has succeeded, so a failed input leaves nothing here and the
  // next request tries again.
  static std::map<std::string, fs::path> made;
  // Held while `make` runs, so a second thread asking for the same input waits for the finished
  // file. The mutex has to be recursive because makers nest: the PdfToWord source calls
  // noise_png() from inside its own maker, on the same thread.
  std::lock_guard lock(mutex);
  if (auto it = made.find(name); it != made.end()) return it->second;
  const fs::path path = input_folder() / name;
  if (const std::string failure = make(path); !failure.empty()) throw std::runtime_error(failure);
  return made[name] = path;
}

// Random noise hardly compresses, which keeps lossless outputs far above the 16 KiB disk of the
// FullMidWrite cells: 200 x 200 pixels at 3 bytes are 120,000 bytes before any header.
fs::path noise_png() {
  return made_once("noise.png", [](const fs::path& p) {
    return run_program("convert", {"-size", "200x200", "xc:", "+noise", "Random", p.string()});
  });
}
fs::path report_pdf() {
  return made_once("report.pdf", test_support::write_noise_pdf);
}
// Two seconds at 25 frames a second, so 50 frames and no sound. The GIF road's 0 to 1500 ms and
// the frame road's 500 ms both lie inside it.
fs::path clip_mp4() {
  return made_once("clip.mp4", [](const fs::path& p) {
    return ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", p.string()});
  });
}
// The same picture as clip_mp4 with a sine tone as an AAC track, since the audio extraction road
// needs a track to take out. -shortest ends the file with the shorter of the two streams.
fs::path talk_mp4() {
  return made_once("talk.mp4", [](const fs::path& p) {
    return ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                   "-c:a", "aac", "-shortest", p.string()});
  });
}
// Three seconds of stereo tone, longer than the trim road's end time of 2.5 seconds, so that the
// trim has something to cut off.
fs::path tone_wav() {
  return made_once("tone.wav", [](const fs::path& p) {
    return ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "2", p.string()});
  });
}
// Thirty seconds, or 750 frames, for the test that kills a conversion midway: the conversion has
// to last long enough to be caught while its work file is still growing.
fs::path long_mp4() {
  return made_once("long.mp4", [](const fs::path& p) {
    return ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=30", "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", p.string()});
  });
}

// An office document LibreOffice makes from a plain `source` text, kept in
// the build's test cache so the cells' processes make it once between them.
fs::path office_document(const std::string& name, const std::string& source_name, const std::string& text,
                         const std::string& format) {
  // The cache is keyed by the document's name alone. A changed `text` or `format` takes effect
  // once the cached file is deleted or the name is changed.
  const fs::path cache = fs::path(PLOVARIX_BINARY_DIR) / "test-cache" / "output-faults" / name;
  if (fs::exists(cache)) return cache;
  // LibreOffice works in a private folder with its own home, and the finished document is moved
  // into the cache afterwards, so another process does not find a half-written one there.
  test_support::TempDir work("output-fault-office");
  const fs::path source = work.path() / source_name;
  test_support::write_text(source, text);
  const fs::path made = office_test::soffice_convert(source, format, work.path() / "made", work.path() / "home");
  fs::create_directories(cache.parent_path());
  // A process that loses the race to place it uses the one placed first.
  std::error_code error;
  fs::rename(made, cache, error);
  // The error of the rename is not what decides. A process that lost the race has a usable file
  // all the same, so the test is whether the document is there now.
  if (!fs::exists(cache)) throw std::runtime_error("cannot place " + cache.string());
  return cache;
}
fs::path report_docx() {
  return made_once("report.docx", [](const fs::path& p) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "Line " + std::to_string(i) + " of the quarterly report.\n";
    // Copied out of the shared cache, so the roads work from this program's own file. copy_file
    // throws on failure, so reaching the empty string below means the input was made.
    fs::copy_file(office_document("report.docx", "report.txt", text, "docx"), p);
    return std::string();
  });
}
fs::path budget_xlsx() {
  return made_once("budget.xlsx", [](const fs::path& p) {
    std::string text = "item,amount\n";
    // A header and 40 rows whose amounts are multiples of 17, from 0 in row 0 to 663 in row 39,
    // written as CSV for LibreOffice to turn into a workbook.
    for (int i = 0; i < 40; ++i) text += "row " + std::to_string(i) + "," + std::to_string(i * 17) + "\n";
    fs::copy_file(office_document("budget.xlsx", "budget.csv", text, "xlsx"), p);
    return std::string();
  });
}
fs::path deck_pptx() {
  return made_once("deck.pptx", [](const fs::path& p) {
    // Slides enough that the PDF outgrows the small disk.
    fs::copy_file(office_test::make_shared_deck(12).pptx, p);
    return std::string();
  });
}
// Black at half opacity, 64 x 64 pixels, handed to the matting export as the bytes of its mask. It
// is smaller than the 200 x 200 picture it goes with.
fs::path half_mask_png() {
  return made_once("mask.png", [](const fs::path& p) {
    return run_program("convert", {"-size", "64x64", "xc:rgba(0,0,0,0.5)", p.string()});
  });
}

Json byte_list(const std::string& bytes) {
  Json list = Json::array();
  // Walked as unsigned char: a plain char may be signed, and a byte such as 0xFF would then go out
  // as -1 instead of 255.
  for (unsigned char c : bytes) list.push_back(static_cast<int>(c));
  return list;
}

Json list_of(const std::vector<fs::path>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p.string());
  return list;
}

// One road: the command, its arguments over inputs copied into the test's
// home and an output folder, and how its answer tells success.
struct Road {
  // Becomes the first half of the test's name, so it has to be unique among the roads and made of
  // letters and digits. The entries in roads() are filled by position: a new field belongs at the
  // end, with a default, or the existing entries shift.
  std::string name;
  // Empty when the road takes several calls. `args` then returns a list of steps for run_steps
  // instead of the arguments of one command.
  std::string command;
  // Several inputs, each answered on its own: the folder can vanish between them.
  bool batch = false;
  // Its failure texts are fixed with the system's own error text, whose
  // number the page reads (no cause is added to them).
  bool system_text = false;
  // A function rather than a list, so that naming the roads for the test cells makes no input. The
  // files come into being when the SetUp of a cell asks for them.
  std::function<std::vector<fs::path>()> sources;
  // Receives the copies in the test's home and the output folder, and is called anew for each
  // call, so the call after the fault is built from the same paths as the failed one.
  std::function<Json(const std::vector<fs::path>&, const fs::path&)> args;
  // What the event line holds once the folder of a batch may go (the first
  // file done; Excel's batch says "publishing" then).
  std::string folder_goes_on = "\"done\"";
};

// The cells refer to a road by its index in this list, and the list is built once. Each entry
// gives the name, the command, the batch and system_text flags, the sources and the arguments,
// then the event text where "done" does not fit.
const std::vector<Road>& roads() {
  static const std::vector<Road> all = {
      // Office, trim, exports
      {"WordToPdf", "convert_word_to_pdf", true, false, [] { return std::vector{report_docx()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPaths", list_of(in)}, {"outputDir", out.string()}, {"jobId", "faults-1"}};
       }},
      {"ExcelToPdf", "convert_excel_to_pdf", true, false, [] { return std::vector{budget_xlsx()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPaths", list_of(in)}, {"outputDir", out.string()},
                     {"options", {{"orientation", "source"}, {"paper", "a4"}, {"scale", "fit"}, {"sheetRange", "all"}}}};
       },
       "\"publishing\""},
      {"PptToPdf", "convert_ppt_to_pdf", false, false, [] { return std::vector{deck_pptx()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPath", in.front().string()}, {"outputDir", out.string()}};
       }},
      {"AudioTrim", "trim_audio", false, false, [] { return std::vector{tone_wav()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPath", in.front().string()}, {"outputDir", out.string()}, {"startTime", 0.0},
                     {"endTime", 2.5}};
       }},
      {"MattingExport", "export_segmented_image", false, false, [] { return std::vector{noise_png()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         // The mask travels inside the call as a list of byte values, while the picture itself is
         // named by its path.
         return Json{{"inputPath", in.front().string()}, {"outputDir", out.string()}, {"fileName", "noise.png"},
                     {"maskBytes", byte_list(file_bytes(half_mask_png()))}};
       }},
      {"OcrTextSave", "write_unique_file_bytes", false, true, [] { return std::vector{noise_png()}; },
       [](const std::vector<fs::path>&, const fs::path& out) {
         std::string text;
         // The numbers make the text long enough for the small disk: 2000 lines of 17 fixed
         // characters and 6,890 digits give 40,890 bytes, against 16,384 on the FullMidWrite
         // mount.
         for (int i = 0; i < 2000; ++i) text += "recognised line " + std::to_string(i) + "\n";
         return Json{{"directory", out.string()}, {"fileName", "noise.txt"}, {"bytes", byte_list(text)}};
       }},
      {"ImageConvert", "convert_image_batch", true, false, [] { return std::vector{noise_png()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPaths", list_of(in)}, {"outputDir", out.string()}, {"targetFormat", "BMP"}};
       }},
      {"ImageCompress", "compress_image_batch", true, false, [] { return std::vector{noise_png()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPaths", list_of(in)}, {"outputDir", out.string()}, {"quality", "high"}};
       }},
      {"PdfEncrypt", "encrypt_pdf", false, false, [] { return std::vector{report_pdf()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPath", in.front().string()}, {"password", "correct horse"},
                     {"permissions", {{"printing", "lowResolution"}, {"copying", false}}}, {"outputDir", out.string()}};
       }},
      {"VideoConvert", "convert_video_batch", true, false, [] { return std::vector{clip_mp4()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPaths", list_of(in)}, {"outputDir", out.string()}, {"targetFormat", "mkv"}};
       }},
      {"AudioConvertWav", "convert_audio_batch", true, false, [] { return std::vector{tone_wav()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPaths", list_of(in)}, {"outputDir", out.string()}, {"targetFormat", "WAV"},
                     {"quality", nullptr}};
       }},
      {"AudioConvertFlac", "convert_audio_batch", true, false, [] { return std::vector{tone_wav()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPaths", list_of(in)}, {"outputDir", out.string()}, {"targetFormat", "FLAC"},
                     {"quality", nullptr}};
       }},
      {"VideoFrame", "extract_video_frame", false, false, [] { return std::vector{clip_mp4()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPath", in.front().string()}, {"outputDir", out.string()}, {"timestampMs", 500},
                     {"format", "PNG"}};
       }},
      {"VideoGif", "extract_video_gif", false, false, [] { return std::vector{clip_mp4()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPath", in.front().string()}, {"outputDir", out.string()}, {"startMs", 0}, {"endMs", 1500},
                     {"frameRate", nullptr}, {"width", nullptr}};
       }},
      {"AudioExtract", "extract_audio", false, false, [] { return std::vector{talk_mp4()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPath", in.front().string()}, {"outputDir", out.string()}, {"targetFormat", "WAV"},
                     {"trackIndex", nullptr}};
       }},
      {"UniqueFileSave", "write_unique_file_bytes", false, true, [] { return std::vector{noise_png()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         const std::string bytes = file_bytes(in.front());
         Json list = Json::array();
         // Written from the copy of the input, so the saved file is the noise picture byte for
         // byte and has its size.
         for (unsigned char c : bytes) list.push_back(static_cast<int>(c));
         return Json{{"directory", out.string()}, {"fileName", "shot.png"}, {"bytes", std::move(list)}};
       }},
      // Images and PDF
      {"ImageCrop", "crop_image", false, false, [] { return std::vector{noise_png()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         // The crop covers the whole 200 x 200 picture and is saved as BMP, so the output does not
         // shrink to something the small disk could hold.
         return Json{{"inputPath", in.front().string()}, {"outputDir", out.string()}, {"outputName", nullptr},
                     {"cropX", 0}, {"cropY", 0}, {"cropWidth", 200}, {"cropHeight", 200}, {"rotation", 0},
                     {"flipHorizontal", false}, {"flipVertical", false}, {"format", "bmp"}, {"jpegQuality", 90},
                     {"backgroundRgba", "#000000ff"}};
       }},
      // One output each, but the folder can go while it is made (at the
      // event named last).
      {"ImageStitch", "stitch_images", true, false,
       [] {
         // A second picture with noise of its own. Its name must differ from those SetUp gives its
         // extra copies: in a FolderRemoved cell the inputs are noise.png, noise-b.png and
         // noise-1.png to noise-3.png, five in all.
         return std::vector{noise_png(), made_once("noise-b.png", [](const fs::path& p) {
                              return run_program("convert", {"-size", "200x200", "xc:", "+noise", "Random", p.string()});
                            })};
       },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPaths", list_of(in)}, {"outputDir", out.string()}, {"outputName", nullptr},
                     {"mode", "vertical"}, {"reference", "first"}, {"spacingPx", 0}, {"scalePercent", 100},
                     {"format", "png"}, {"jpegQuality", 90}, {"backgroundRgba", "ffffffff"}};
       },
       "\"phase\":\"encode\""},
      {"ColourReplace", "export_replaced_image", true, false, [] { return std::vector{noise_png()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         // Takes the first input and leaves the extra copies of a FolderRemoved cell unused. The
         // road counts as a batch because its events give a moment at which the folder can go,
         // here the "write" phase.
         return Json{{"inputPath", in.front().string()}, {"outputDir", out.string()}, {"outputName", "replaced"},
                     {"sourceRgb", {255, 0, 0}}, {"targetRgb", {0, 255, 0}}, {"threshold", 30.0}, {"seedX", 0},
                     {"seedY", 0}, {"smart", false}, {"softness", 0.0}, {"preserveLuminance", false},
                     {"format", "bmp"}, {"jpegQuality", 50}, {"operationId", "colour-fault"}};
       },
       "\"phase\":\"write\""},
      {"IconArchive", "", true, true, [] { return std::vector{noise_png()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return output_fault_roads::chunked_write(
             "icon_archive", {{"directory", out.string()}, {"fileName", "icons.zip"}}, in.front(), false);
       }},
      {"ImageToPdf", "", false, true, [] { return std::vector{report_pdf()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         // The body comes from a file on disk, named under "rawFile", and the target folder and
         // file name go in a header rather than in the arguments.
         const Json write{{"command", "write_unique_file_binary"},
                          {"rawFile", in.front().string()},
                          {"headers", {{"x-plovarix-output", output_fault_roads::raw_output_header(out, "photos.pdf")}}}};
         return Json{{"steps", Json::array({write})}};
       }},
      {"PdfToImage", "", true, false, [] { return std::vector{noise_png()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         // The road in order: open a session, hand in one picture per page, then export the pages.
         // The session's id is not known while this list is built, so the later steps write
         // "$session" in its place.
         Json steps = Json::array({{{"command", "create_pdf_to_image_session"}, {"args", Json::object()}}});
         Json pages = Json::array();
         for (std::size_t i = 0; i < in.size(); ++i) {
           const std::string bytes = file_bytes(in[i]);
           steps.push_back({{"command", "write_pdf_to_image_page_json"},
                            {"args",
                             {{"sessionId", "$session"},
                              {"fileName", "page_0000" + std::to_string(i + 1) + ".png"},
                              {"bytes", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}}}});
           pages.push_back(i + 1);
         }
         // Taken before the list is moved into the request below. Read after the move, the size
         // could be that of an emptied list.
         const auto count = pages.size();
         steps.push_back({{"command", "export_pdf_to_images"},
                          {"args",
                           {{"request",
                             {{"sessionId", "$session"}, {"pages", std::move(pages)}, {"pageCount", count},
                              {"outputDir", out.string()}, {"format", "png"}, {"mode", "images"},
                              {"backgroundRgba", "#FFFFFFFF"}}}}}});
         // The discard call is kept apart from the steps, under a key of its own, because it
         // belongs to the session and not to the sequence being tested.
         return Json{{"steps", std::move(steps)},
                     {"discard", {{"command", "discard_pdf_to_image_session"}, {"args", {{"sessionId", "$session"}}}}}};
       },
       "\"phase\":\"encode\""},
      {"PdfCompress", "compress_pdf", false, false,
       [] {
         return std::vector{made_once("scan.pdf", [](const fs::path& p) {
           return output_fault_roads::write_half_noise_pdf(p, 300);
         })};
       },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return Json{{"inputPath", in.front().string()}, {"level", "high"}, {"targetSizeMb", nullptr},
                     {"outputDir", out.string()}, {"targetBytes", nullptr}};
       }},
      {"PdfEnhance", "", true, false, [] { return std::vector{report_pdf()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         return output_fault_roads::chunked_write(
             "pdf_enhance", {{"directory", out.string()}, {"fileName", "report_enhanced.pdf"}, {"expectedPages", 1}},
             in.front(), false);
       }},
      {"PdfToWord", "", true, false,
       [] {
         return std::vector{made_once("report.docx", [](const fs::path& p) {
           return output_fault_roads::write_large_docx(p, noise_png());
         })};
       },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         // The size announced up front is read from the copied input itself, so it matches the
         // bytes that are then sent.
         return output_fault_roads::chunked_write("pdf_to_word",
                                                  {{"directory", out.string()},
                                                   {"fileName", "report.docx"},
                                                   {"expectedBytes", fs::file_size(in.front())}},
                                                  in.front(), true);
       }},
      {"ScreenshotSave", "", false, true, [] { return std::vector{noise_png()}; },
       [](const std::vector<fs::path>& in, const fs::path& out) {
         // Seeding comes first: the save names no picture, just the viewer window, so both steps
         // have to use the same window label.
         const Json seed{{"seedViewer", "screenshot-viewer-1"}, {"png", in.front().string()}};
         const Json save{{"window", "screenshot-viewer-1"},
                         {"command", "quick_screenshot"},
                         {"args", {{"request", {{"action", "save"}, {"directory", out.string()}, {"format", "png"}}}}}};
         return Json{{"steps", Json::array({seed, save})}};
       }},
  };
  return all;
}

enum class Fault { FullFromStart, FullMidWrite, ReadOnly, FolderRemoved };

// The second half of a cell's name, as in WordToPdf_ReadOnly. Two faults with the same text would
// give two tests one name, which GoogleTest refuses.
std::string fault_name(Fault fault) {
  switch (fault) {
    case Fault::FullFromStart: return "FullFromStart";
    case Fault::FullMidWrite: return "FullMidWrite";
    case Fault::ReadOnly: return "ReadOnly";
    case Fault::FolderRemoved: return "FolderRemoved";
  }
  return "?";
}

// The part of an answer that names the cause.
std::string cause_of(Fault fault, bool system_text) {
  // These are Linux error numbers: 2 is ENOENT for the missing folder, 30 is EROFS for a read-only
  // file system, and 28 is ENOSPC for both kinds of full disk.
  if (system_text && fault == Fault::FolderRemoved) return "(os error 2)";
  if (system_text) return fault == Fault::ReadOnly ? "(os error 30)" : "(os error 28)";
  // Fragments to search for, not whole answers. The colon belongs to each of them: it follows
  // "no-space" and stands before the other two.
  switch (fault) {
    case Fault::FullFromStart:
    case Fault::FullMidWrite: return "no-space:";
    case Fault::ReadOnly: return ":read-only";
    case Fault::FolderRemoved: return ":folder-missing";
  }
  return "?";
}

// Whether an answer line reports the work done (a batch: every file).
bool succeeded(const std::string& line) {
  // Parsed without exceptions: a line that is not JSON comes back as discarded and counts as a
  // failure, as does an answer without "ok".
  const Json answer = Json::parse(line, nullptr, false);
  if (answer.is_discarded() || !answer.contains("ok")) return false;
  const Json& ok = answer["ok"];
  // A plain value under "ok", such as a path or null, carries no further detail to check, so its
  // presence is enough.
  if (!ok.is_object()) return true;
  if (ok.contains("success")) return ok["success"] == true;
  if (ok.contains("files")) {
    for (const Json& file : ok["files"])
      if (file["status"] != "success") return false;
    // With no files listed the loop finds nothing wrong, so an empty list has to be turned down
    // here.
    return !ok["files"].empty();
  }
  if (ok.contains("fail_count")) return ok["fail_count"] == 0 && ok["success_count"].get<int>() > 0;
  // Looked at before "output_paths", so a batch that made some files and reports errors for others
  // does not pass as done.
  if (ok.contains("errors") && !ok["errors"].empty()) return false;
  if (ok.contains("output_paths")) return !ok["output_paths"].empty();
  return true;
}

// The probe's lines as they are written, with a hook that sees each one on
// the writer's thread (an event is written on its worker's thread).
class Lines : public std::streambuf {
 public:
  // Replaces the hook, and an empty function removes it. The call waits for a hook that is
  // running, so once on_line({}) returns, the old one and whatever it captured by reference are no
  // longer used.
  void on_line(std::function<void(const std::string&)> seen) {
    std::lock_guard lock(mutex_);
    seen_ = std::move(seen);
  }

 protected:
  // The class sets up no buffer, so the stream hands over each character here. They collect in
  // partial_ until a newline completes the line, even when a line arrives in several writes.
  int overflow(int c) override {
    // The end-of-file value carries no character. Returning something other than eof tells the
    // stream that nothing went wrong.
    if (c == traits_type::eof()) return 0;
    std::lock_guard lock(mutex_);
    if (c != '\n') {
      partial_ += static_cast<char>(c);
      return c;
    }
    // Runs under the lock and on the thread that wrote the line, so the writer goes on once the
    // hook is finished. A hook must not write to this stream or call on_line, as the mutex is not
    // recursive and the thread would wait for itself.
    if (seen_) seen_(partial_);
    partial_.clear();
    return c;
  }

 private:
  std::mutex mutex_;
  std::string partial_;
  std::function<void(const std::string&)> seen_;
};

// A tmpfs over a folder for one cell, taken down when the cell ends.
class TmpfsMount {
 public:
  // The reason when the mount is not allowed here.
  std::string mount(const fs::path& at, const std::string& options) {
    fs::create_directories(at);
    if (::mount("plovarix-output-faults", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      return std::string("tmpfs mount not allowed here: ") + std::strerror(errno);
    // Set after the mount has succeeded. An empty at_ tells the destructor that there is nothing
    // to take down, as when the mount was refused.
    at_ = at;
    return {};
  }
  // Changes the mounted disk in place and keeps its files. The flags given replace the old ones,
  // so nosuid and nodev are repeated, and a call without MS_RDONLY makes a read-only mount
  // writable again. It needs a successful mount() first, which sets at_.
  std::string remount(unsigned long flags, const std::string& options) {
    if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | flags, options.c_str()) != 0)
      return std::string("remount failed: ") + std::strerror(errno);
    return {};
  }
  ~TmpfsMount() {
    // MNT_DETACH takes the mount out of the tree at once even if a file on it is still open, where
    // a plain unmount would be refused as busy.
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }

 private:
  fs::path at_;
};

// Fills the file system of `folder` with one file until nothing more goes in.
void fill(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(4096, 'x');
  // Flushing after each block makes a full disk show at once: the failed flush marks the stream,
  // and the next write ends the loop. A 2 MiB disk takes at most 512 blocks of 4096 bytes. The
  // bound of 65,536 blocks stops at 256 MiB should the folder turn out not to be the small mount.
  for (int i = 0; i < 1 << 16 && out.write(block.data(), block.size()); ++i) out.flush();
}

// Lists one level of the folder, hidden names included, which is what makes a stray work file
// visible. A folder that is missing or cannot be read gives an empty list instead of an exception.
// `except` leaves out one name, such as the test's own filler.
std::vector<std::string> names_in(const fs::path& folder, const std::string& except = {}) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name != except) names.push_back(name);
  }
  // Directory order is unspecified, so the names are sorted to let the tests compare whole lists.
  // A leading dot sorts before letters.
  std::sort(names.begin(), names.end());
  return names;
}

// The program's temporary folder less the office program's registration,
// which is kept there on purpose across runs once one went well.
// The files under the temporary folder, less the office program's extension
// cache, which is kept there on purpose.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> files = output_fault_roads::files_under(folder);
  std::erase_if(files, [](const std::string& file) { return file.starts_with("plovarix-word-extensions-"); });
  return files;
}

using Cell = std::tuple<std::size_t, Fault>;

// One cell is a road and a fault. SetUp prepares the inputs and records the state before the call,
// `call` drives the road, and the two expect functions compare what is left with that record. The
// probe runs in this process and writes its lines through `sink` into `lines`, where a test can
// hook in.
class OutputFolderFaults : public ::testing::TestWithParam<Cell> {
 protected:
  void SetUp() override {
    home.set("PLOVARIX_FFMPEG_PATH", "/usr/bin/ffmpeg");
    fs::create_directories(in);
    // The roads get copies in the test's own home, so a command that damaged its input would not
    // spoil the shared one for the next cell. The output folder is not made here:
    // TmpfsMount::mount makes it for the faults that need a mount.
    for (const auto& source : road().sources()) {
      const fs::path copy = in / source.filename();
      fs::copy_file(source, copy);
      copies.push_back(copy);
    }
    // The folder has to vanish with work still to do, so the first input is copied three more
    // times. From noise.png come noise-1.png, noise-2.png and noise-3.png, and a road with one
    // source then has four inputs.
    if (road().batch && fault() == Fault::FolderRemoved) {
      for (int i = 1; i < 4; ++i) {
        const fs::path copy = in / (copies.front().stem().string() + "-" + std::to_string(i) +
                                    copies.front().extension().string());
        fs::copy_file(copies.front(), copy);
        copies.push_back(copy);
      }
    }
    // The record comes last, once the inputs and the temporary folder are in place, so a
    // difference found later was made by the call.
    for (const auto& copy : copies) before[copy] = file_bytes(copy);
    fs::create_directories(home.tmp());
    tmp_before = temporaries_in(home.tmp());
  }

  const Road& road() const { return roads()[std::get<0>(GetParam())]; }
  Fault fault() const { return std::get<1>(GetParam()); }

  std::string call() {
    // A road without a command is several calls (see run_steps).
    if (road().command.empty()) return output_fault_roads::run_steps(probe, sink, road().args(copies, out));
    return ipc_probe::answer_line(probe.app().invoke("main", road().command, road().args(copies, out)));
  }

  // What every failed cell holds: nothing left but what the test put there,
  // the inputs as they were, and the cause in the answer.
  void expect_failed_cleanly(const std::string& answer, const std::string& filler = {}) {
    // The reverse of success is not enough for these cells: the answer must also contain the text
    // cause_of gives for this fault, so a failure for some other reason does not pass.
    EXPECT_FALSE(succeeded(answer)) << answer;
    EXPECT_NE(answer.find(cause_of(fault(), road().system_text)), std::string::npos) << answer;
    // The list must be empty but for the test's own filler. As names_in shows hidden names too, a
    // staged work file left behind fails here just like a partial output.
    EXPECT_EQ(names_in(out, filler), std::vector<std::string>{});
    EXPECT_EQ(temporaries_in(home.tmp()), tmp_before);
    for (const auto& [path, bytes] : before) EXPECT_EQ(file_bytes(path), bytes) << path;
  }
  // Repeats the very same call after the fault is gone. It fails if the first attempt left
  // something that blocks a second one, if a hidden file remains in the folder, or if an input has
  // changed by now.
  void expect_succeeds_again() {
    const std::string again = call();
    EXPECT_TRUE(succeeded(again)) << again;
    for (const auto& name : names_in(out)) EXPECT_FALSE(name.starts_with(".")) << name;
    for (const auto& [path, bytes] : before) EXPECT_EQ(file_bytes(path), bytes) << path;
  }

  // The order of these members matters: the paths are derived from home, and the probe holds
  // references to sink and to home's environment. Members are destroyed in reverse, so the probe
  // goes before what it uses.
  test_support::TempHome home{"output-faults"};
  fs::path in = home.documents() / "in";
  fs::path out = home.documents() / "out";
  std::vector<fs::path> copies;
  std::map<fs::path, std::string> before;
  std::vector<std::string> tmp_before;
  Lines lines;
  std::ostream sink{&lines};
  ipc_probe::Probe probe{sink, ipc_probe::ProbeOptions{nullptr, &home.env(), nullptr, {}}};
};

TEST_P(OutputFolderFaults, NamesTheCauseLeavesNothingAndRecovers) {
  // Declared outside the switch so that the mount is still there for the second call at the end.
  // It is taken down when the body returns, before the fixture's home is destroyed.
  TmpfsMount mount;
  switch (fault()) {
    case Fault::FullFromStart: {
      // Mounting needs rights that a plain user or a container often lacks, so a refusal skips the
      // cell instead of failing it. Once the filler is gone the second call runs on this same 2
      // MiB disk, so a road's output has to fit into it.
      if (auto refused = mount.mount(out, "size=2m,mode=0755"); !refused.empty()) GTEST_SKIP() << refused;
      fill(out / "filler");
      expect_failed_cleanly(call(), "filler");
      fs::remove(out / "filler");
      break;
    }
    case Fault::FullMidWrite: {
      // Smaller than any of the outputs, which the write then runs into.
      if (auto refused = mount.mount(out, "size=16k,mode=0755"); !refused.empty()) GTEST_SKIP() << refused;
      expect_failed_cleanly(call());
      // Grows the same disk from 16 KiB to 64 MiB, so the second call meets the folder exactly as
      // the failed one left it.
      ASSERT_EQ(mount.remount(0, "size=64m"), "");
      break;
    }
    case Fault::ReadOnly: {
      if (auto refused = mount.mount(out, "size=64m,mode=0755"); !refused.empty()) GTEST_SKIP() << refused;
      // The empty options leave the size at 64 MiB, so the one thing that changes is the read-only
      // flag. The remount after the call omits the flag and thereby clears it.
      ASSERT_EQ(mount.remount(MS_RDONLY, ""), "");
      expect_failed_cleanly(call());
      ASSERT_EQ(mount.remount(0, ""), "");
      break;
    }
    case Fault::FolderRemoved: {
      if (!road().batch) GTEST_SKIP() << "one file per call: no moment between two files";
      // Once the first file is done the folder goes, with what was in it.
      bool removed = false;
      lines.on_line([&](const std::string& line) {
        // Only event lines count, since the final answer may hold the same words after the work is
        // over. The flag lets the folder go once: later events of the batch match too, and must
        // not delete what a road might have put there again.
        if (removed || line.find("\"event\"") == std::string::npos ||
            line.find(road().folder_goes_on) == std::string::npos)
          return;
        removed = true;
        // Done inside the hook, so the thread that wrote the event waits until the folder is gone.
        fs::remove_all(out);
      });
      const std::string answer = call();
      // Taken off before the second call, which would otherwise run the hook again. This also
      // passes through the mutex the hook ran under, so `removed` is read after its last change.
      lines.on_line({});
      // If the event text in folder_goes_on did not turn up, the folder was not removed and the
      // checks below would say nothing about the fault, so the test stops here.
      ASSERT_TRUE(removed) << answer;
      EXPECT_NE(answer.find(cause_of(fault(), road().system_text)), std::string::npos) << answer;
        // The folder must stay gone: a road that quietly made it again for the remaining files
        // would fail here.
        EXPECT_FALSE(fs::exists(out));
      EXPECT_EQ(temporaries_in(home.tmp()), tmp_before);
      for (const auto& [path, bytes] : before) EXPECT_EQ(file_bytes(path), bytes) << path;
      break;
    }
  }
  // After a removed folder nothing is put back by the test, so in that cell the second call has to
  // create the output folder itself.
  expect_succeeds_again();
}

// Crosses each road with the four faults. Pairs that cannot apply, such as FolderRemoved for a
// road that is no batch, are kept and skip themselves in the test, so they show up in the results.
std::vector<Cell> every_cell() {
  std::vector<Cell> cells;
  for (std::size_t road = 0; road < roads().size(); ++road)
    for (Fault fault : {Fault::FullFromStart, Fault::FullMidWrite, Fault::ReadOnly, Fault::FolderRemoved})
      cells.emplace_back(road, fault);
  return cells;
}

INSTANTIATE_TEST_SUITE_P(Roads, OutputFolderFaults, ::testing::ValuesIn(every_cell()),
                         [](const ::testing::TestParamInfo<Cell>& info) {
                           // Gives names such as AudioTrim_FullMidWrite, so one cell can be picked
                           // with a test filter instead of by its index.
                           return roads()[std::get<0>(info.param)].name + "_" + fault_name(std::get<1>(info.param));
                         });

// The program killed while ffmpeg writes into the hidden work file: the file
// stays until the next run writes into that folder, which removes it (its
// process is gone) and succeeds beside nothing.
TEST(OutputFolderFaultsKilled, AVideoConversionKilledMidWriteLeavesNothingOnceTheNextRunWrites) {
  // The program runs here as a process of its own, unlike in the cells above, because the test has
  // to kill it.
  probe_test::ProbeHome h;
  h.extra_env.emplace_back("PLOVARIX_FFMPEG_PATH", "/usr/bin/ffmpeg");
  const fs::path in = h.documents / "in";
  const fs::path out = h.documents / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  const fs::path video = in / "long.mp4";
  fs::copy_file(long_mp4(), video);
  const std::string original = file_bytes(video);
  // Someone else's file of the same shape, whose process is alive: it stays.
  const fs::path alive = out / (".plovarix-video-" + std::to_string(::getpid()) + "-7.mkv");
  test_support::write_text(alive, "not ours to remove");

  const std::string line =
      probe_test::call_line("convert_video_batch", Json{{"inputPaths", {video.string()}},
                                                        {"outputDir", out.string()},
                                                        {"targetFormat", "mkv"}});
  os::SpawnOptions options;
  options.program = h.program;
  options.env_set = h.environment();
  options.working_dir = h.root;
  options.stdin_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  ASSERT_TRUE(child) << child.error();
  // The pipe stays open after the line, as the child is to end by the kill and not by reaching the
  // end of its input.
  ASSERT_TRUE(child->write_stdin(line + "\n"));
  // Killed once ffmpeg has written into the work file.
  auto work_file = [&]() -> std::string {
    // The child's id in the prefix keeps the file of the live process from matching. A size above
    // zero shows that ffmpeg has begun to write and not merely that the name exists.
    for (const auto& name : names_in(out))
      if (name.starts_with(".plovarix-video-" + std::to_string(child->pid()) + "-") && fs::file_size(out / name) > 0)
        return name;
    return {};
  };
  ASSERT_TRUE(test_support::eventually([&] { return !work_file().empty(); }, std::chrono::seconds(60)));
  const std::string left = work_file();
  // The whole tree is killed, because ffmpeg runs as a child of the program and would otherwise go
  // on writing the file.
  os::kill_process_tree(static_cast<std::uint32_t>(child->pid()));
  // Waiting collects the ended process. Until then its id still exists in the process table, and
  // the next run could take the owner of the file for alive.
  ASSERT_TRUE(child->wait());
  // Shows that the kill did leave a file behind. Without this the later check for a tidy folder
  // could pass with nothing to tidy.
  EXPECT_TRUE(fs::exists(out / left));

  const std::string again = h.run_one(line);
  EXPECT_TRUE(succeeded(again)) << again;
  // The whole listing is compared, so the result must stand next to the live process's file and
  // nothing else. The hidden name comes first in the sorted order.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{alive.filename().string(), "long_converted.mkv"}));
  EXPECT_EQ(file_bytes(video), original);
}

// The office conversions stage their work in a hidden folder of the output
// folder: what a killed run left there goes at the next conversion into it,
// and a live process's folder stays.
TEST(OutputFolderFaultsKilled, OfficeWorkFoldersOfAProcessThatIsGoneGoAtTheNextConversion) {
  probe_test::ProbeHome h;
  const fs::path in = h.documents / "in";
  const fs::path out = h.documents / "out";
  fs::create_directories(in);
  fs::copy_file(deck_pptx(), in / "deck.pptx");
  fs::copy_file(budget_xlsx(), in / "budget.xlsx");
  // The id of a process that has ended.
  os::SpawnOptions gone;
  gone.program = "true";
  // Started just to obtain an id. The id is read first and the process waited for afterwards, so
  // by the time the folders are made no process of this test stands behind that number.
  auto ended = os::spawn(gone);
  ASSERT_TRUE(ended) << ended.error();
  const std::string dead = std::to_string(ended->pid());
  ASSERT_TRUE(ended->wait());
  const std::string alive = ".plovarix-ppt-render-" + std::to_string(::getpid()) + "-9";
  // Three leftovers: one of the ended process for each kind of conversion, and one with this
  // test's own id. The spreadsheet's lies in the "sheets" folder because that is where the second
  // conversion writes.
  for (const fs::path& left : {out / (".plovarix-ppt-render-" + dead + "-0"),
                               out / "sheets" / (".plovarix-excel-render-" + dead + "-3"), out / alive}) {
    fs::create_directories(left / ".work" / "out");
    test_support::write_text(left / ".work" / "out" / "deck.pdf", "%PDF-1.7 cut short");
  }

  const auto lines = h.run({
      probe_test::call_line("convert_ppt_to_pdf", Json{{"inputPath", (in / "deck.pptx").string()}, {"outputDir", out.string()}}),
      probe_test::call_line("convert_excel_to_pdf",
                            Json{{"inputPaths", {(in / "budget.xlsx").string()}},
                                 {"outputDir", (out / "sheets").string()},
                                 {"options", {{"orientation", "source"}, {"paper", "a4"}, {"scale", "fit"}, {"sheetRange", "all"}}}}),
  });
  std::vector<std::string> answers;
  // The run returns events and answers mixed. With the events dropped, one answer per call must
  // remain, and the count is asserted before the two are indexed.
  for (const auto& line : lines)
    if (line.find("\"event\"") == std::string::npos) answers.push_back(line);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(succeeded(answers[0])) << answers[0];
  EXPECT_TRUE(succeeded(answers[1])) << answers[1];
  // Of the hidden folders directly in `out`, the live process's one remains and the ended
  // process's is gone. The other names are the presentation's result and the folder the
  // spreadsheet went into.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{alive, "deck_ppt_to_pdf", "sheets"}));
  EXPECT_EQ(names_in(out / "sheets"), std::vector<std::string>{"budget_to_pdf"});
}

// Images and PDF

// The program killed while qpdf writes the compressed copy under its hidden
// name: the copy stays until the next compression into that folder, which
// removes it (its process is gone) and publishes beside nothing.
TEST(OutputFolderFaultsKilled, APdfCompressionKilledMidWriteLeavesNothingOnceTheNextRunWrites) {
  probe_test::ProbeHome h;
  const fs::path in = h.documents / "in";
  const fs::path out = h.documents / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  // Close to the largest input the compression checks (64 MB): qpdf takes a
  // while over it.
  const fs::path pdf = in / "scan.pdf";
  fs::copy_file(made_once("large-scan.pdf",
                          [](const fs::path& p) { return output_fault_roads::write_half_noise_pdf(p, 130'000); }),
                pdf);
  const std::string original = file_bytes(pdf);

  const std::string line = probe_test::call_line(
      "compress_pdf", Json{{"inputPath", pdf.string()}, {"level", "high"}, {"targetSizeMb", nullptr},
                           {"outputDir", out.string()}, {"targetBytes", nullptr}});
  os::SpawnOptions options;
  options.program = h.program;
  options.env_set = h.environment();
  options.working_dir = h.root;
  options.stdin_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->write_stdin(line + "\n"));
  // Killed once qpdf has written into the hidden copy.
  const std::string ours = ".plovarix-compress-" + std::to_string(child->pid()) + "-";
  auto work_file = [&]() -> std::string {
    std::error_code error;
    for (const auto& name : names_in(out))
      if (name.starts_with(ours) && fs::file_size(out / name, error) > 0 && !error) return name;
    return {};
  };
  ASSERT_TRUE(test_support::eventually([&] { return !work_file().empty(); }, std::chrono::seconds(60)));
  const std::string left = work_file();
  os::kill_process_tree(static_cast<std::uint32_t>(child->pid()));
  ASSERT_TRUE(child->wait());
  // The hidden copy must be the sole entry, which also shows that nothing had been published under
  // the final name when the kill came.
  EXPECT_EQ(names_in(out), std::vector<std::string>{left});

  const std::string again = h.run_one(line);
  EXPECT_TRUE(succeeded(again)) << again;
  // Checked separately because succeeded() does not look at "status", and an answer with another
  // status could pass it.
  EXPECT_NE(again.find("\"status\":\"compressed\""), std::string::npos) << again;
  EXPECT_EQ(names_in(out), std::vector<std::string>{"scan_compressed.pdf"});
  EXPECT_EQ(file_bytes(pdf), original);
}

}  // namespace
