// Previews as the results window gets them: the real worker executable fed a
// "thumbnail" request, with pictures the tests make (ImageMagick, exiftool,
// PNG files written here).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "image_codec/png.h"
#include "native_runtime/file_search/worker/extract_thumbnail.h"
#include "native_runtime/file_search/worker/thumbnail_image.h"
#include "native_runtime/file_search/worker/worker_client.h"
#include "os/system_env.h"
#include "platform/thumbnail/shell_thumbnail.h"
#include "support/file_text.h"
#include "support/png_builder.h"
#include "support/temp_home.h"
#include "worker_support.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;
using test::OpenFolder;
using test::request_frame;
using test::run_worker_exe;
using Bytes = std::vector<std::uint8_t>;
using Env = std::vector<std::pair<std::string, std::string>>;

// Checks thumbnails at three depths: the worker executable run with one request, the extraction
// and encoding functions called in this process, and the parent's call that starts the worker
// itself. Most table tests write files into a fresh folder, then go through size_of, which runs
// the worker, decodes the PNG it answers and returns its dimensions, or nullopt when the answer
// holds no image. A refusal that ends the worker with an error is checked through preview instead,
// because size_of expects exit code 0.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.width << "x" << size.height; }

// What the worker answered: its exit code, and the image of its thumbnail
// answer (none for null) when it answered one.
struct Preview {
  int exit_code = -1;
  std::vector<std::string> frames;
  std::optional<Bytes> image;
};

// A launcher goes in front of the worker's command line, as strace does in the SVG reference test,
// and env adds variables for that run.
Preview preview(const std::string& path, const std::string& root, std::vector<std::string> launcher = {},
                Env env = {}) {
  const auto run = run_worker_exe(
      request_frame(worker_request::Thumbnail{os::encode_path_bytes(path), os::encode_path_bytes(root)}), std::move(launcher),
      {"--file-search-filesystem"}, std::move(env));
  Preview result{run.exit_code, run.frames, std::nullopt};
  // The image is taken only from a successful run with exactly two responses, the thumbnail and
  // then Done. In other cases it stays empty, so callers tell a failure from a null answer by the
  // exit code.
  if (run.exit_code == 0 && run.responses.size() == 2) {
    EXPECT_EQ(run.responses[1], WorkerResponse(worker_response::Done{0}));
    if (const auto* answer = std::get_if<worker_response::Thumbnail>(&run.responses[0])) result.image = answer->image;
  }
  return result;
}

// The size of an answered preview, which must be an 8-bit RGBA PNG.
std::optional<Size> preview_size(const Preview& preview) {
  EXPECT_EQ(preview.exit_code, 0) << (preview.frames.empty() ? "" : preview.frames[0]);
  // No image is a valid outcome here, and the tables compare it with nullopt; only a bad exit code
  // or an undecodable PNG fails the test.
  if (!preview.image) return std::nullopt;
  const auto image = image_codec::decode_png(*preview.image, {});
  EXPECT_TRUE(image) << image.error();
  if (!image) return std::nullopt;
  EXPECT_EQ(image->color_type, image_codec::ColorType::Rgba);
  EXPECT_EQ(image->depth, 8);
  return Size{image->width, image->height};
}

void run_tool(const std::string& program, std::vector<std::string> args) {
  os::SpawnOptions options{.program = program, .args = std::move(args)};
  // Piping standard error lets the last assertion show the tool's own message when it fails.
  options.stderr_mode = os::Stdio::Pipe;
  const auto ran = os::run_with_deadline(options, std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status && ran->status->success()) << program << ": " << ran->stderr_bytes;
}

// ImageMagick writes `spec` (e.g. "xc:red") of that size to `file`.
void magick(const fs::path& file, const std::string& size, const std::string& spec, std::vector<std::string> extra = {}) {
  // The order matters to convert: the size has to stand before the spec it applies to, and the
  // output file comes last, after the extra options.
  std::vector<std::string> args{"-size", size, spec};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file.string());
  run_tool("convert", std::move(args));
}

// A PNG of one flat colour written row by row, so that a huge picture costs
// the test no memory: colour type 0 (grey) or 6 (RGBA), depth 8 or 16.
void write_flat_png(const fs::path& file, std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                    std::uint8_t depth) {
  using test_support::png_append32;
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  png_append32(header, width);
  png_append32(header, height);
  // After width and height, the header holds depth and colour type, then zeros for compression,
  // filter method and no interlacing.
  header.insert(header.end(), {depth, colour_type, 0, 0, 0});
  test_support::png_append_chunk(out, "IHDR", header);
  // Each row is one filter byte plus its samples: 5000 grey pixels at 8 bits take 5001 bytes, 4000
  // RGBA pixels at 16 bits take 1 + 4000 * 4 * 2 = 32001.
  const std::size_t row_bytes = 1 + std::size_t{width} * test_support::png_picture_channels(colour_type) * (depth / 8);
  Bytes row(row_bytes, 0x7f);
  // Filter type 0 means the row is stored unfiltered; the fill value 0x7f is no valid filter type.
  row[0] = 0;
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 1), Z_OK);
  Bytes compressed;
  Bytes buffer(1 << 16);
  // Runs height + 1 times: the same row buffer is fed once per picture row, and the extra pass has
  // no input and only finishes the stream.
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = last ? nullptr : row.data();
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A completely filled buffer may mean that deflate holds more output, so it is called again
    // until it leaves room.
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      // Only the bytes deflate produced in this call are kept, which is the buffer size less the
      // room left.
      compressed.insert(compressed.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  test_support::png_append_chunk(out, "IDAT", compressed);
  test_support::png_append_chunk(out, "IEND", {});
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

class Thumbnails : public ::testing::Test {
 protected:
  OpenFolder folder;
  // Built from folder, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  std::string root = folder.path().string();
  test_support::TempHome home{"thumbnails"};
  fs::path at(const std::string& name) const { return folder.path() / name; }
  // In-process extractions look for shell thumbnails under the test home.
  os::Env& env() { return home.env(); }
  std::optional<Size> size_of(const std::string& name, Env env = {}) {
    return preview_size(preview(at(name).string(), root, {}, std::move(env)));
  }
};

TEST_F(Thumbnails, SizeTable) {
  magick(at("small.png"), "16x16", "xc:red");
  magick(at("banner.png"), "1000x10", "gradient:red-blue");
  write_flat_png(at("huge.png"), 5000, 5000, 0, 8);
  magick(at("big.jpg"), "4000x6000", "xc:gray50", {"-quality", "50"});
  magick(at("turned.jpg"), "30x10", "gradient:red-blue");
  run_tool("exiftool", {"-q", "-overwrite_original", "-n", "-Orientation=6", at("turned.jpg").string()});
  // The longer side becomes 128 and the other follows: 16x16 is enlarged, 1000x10 gives a height
  // of 1.28 and so 1, and 4000x6000 gives a width of 85.3 and so 85. Orientation 6 turns 30x10
  // into 10x30, whose width of 42.7 becomes 43. The grey picture of 25 million pixels gets no
  // preview, while the JPEG of 24 million does.
  const std::vector<std::pair<std::string, std::optional<Size>>> cases{
      {"small.png", Size{128, 128}}, {"banner.png", Size{128, 1}}, {"huge.png", std::nullopt},
      {"big.jpg", Size{85, 128}},    {"turned.jpg", Size{43, 128}},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(size_of(name), expected) << name;
}

TEST_F(Thumbnails, KindTable) {
  magick(at("photo.jpg"), "40x20", "xc:blue");
  // JPEG data under a PNG name still gives a preview, so the name does not settle the decoder. The
  // PNG copies named notes.txt and noextension give none, so a valid picture is not enough without
  // a fitting name.
  fs::copy_file(at("photo.jpg"), at("x.png"));
  fs::copy_file(at("photo.jpg"), at("PHOTO.JPG"));
  fs::copy_file(at("photo.jpg"), at("scan.JFIF"));
  magick(at("shown.png"), "40x20", "xc:blue");
  fs::copy_file(at("shown.png"), at("notes.txt"));
  fs::copy_file(at("shown.png"), at("noextension"));
  magick(at("a.gif"), "40x20", "xc:blue");
  magick(at("a.bmp"), "40x20", "xc:blue");
  magick(at("a.webp"), "40x20", "xc:blue");
  magick(at("a.tif"), "40x20", "xc:blue");
  test_support::write_text(at("empty.png"), "");
  fs::copy_file(at("shown.png"), at("large.png"));
  // Growing the file appends zeros and leaves the picture at its start intact, so it differs from
  // shown.png only in its length.
  fs::resize_file(at("large.png"), 70'000'000);
  // The eight signature bytes are right but no chunk follows, so a check of the signature alone
  // would let this file through.
  test_support::write_text(at("broken.png"), "\x89PNG\r\n\x1a\n not really");
  fs::create_directory(at("folder.png"));
  // 40x20 is scaled by 3.2 to reach a width of 128, which makes the height 64.
  const Size fitted{128, 64};
  const std::vector<std::pair<std::string, std::optional<Size>>> cases{
      {"x.png", fitted},       {"PHOTO.JPG", fitted},       {"scan.JFIF", fitted},   {"a.gif", fitted},
      {"a.bmp", fitted},       {"a.webp", fitted},          {"a.tif", fitted},       {"notes.txt", std::nullopt},
      {"noextension", std::nullopt}, {"empty.png", std::nullopt}, {"large.png", std::nullopt},
      {"broken.png", std::nullopt},  {"folder.png", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(size_of(name), expected) << name;
}

TEST_F(Thumbnails, PathTable) {
  fs::create_directory(at("inside"));
  magick(at("inside/a.png"), "8x8", "xc:red");
  fs::create_directory_symlink(at("inside"), at("linked"));
  fs::create_symlink(at("inside/a.png"), at("link.png"));
  OpenFolder other;
  // A valid picture in another folder, so its refusal comes from where it lies and not from its
  // content.
  magick(other.path() / "b.png", "8x8", "xc:red");

  EXPECT_EQ(size_of("inside/a.png"), (Size{128, 128}));
  // A link on the way, or as the file itself, gives no image even though
  // its target lies below the root.
  EXPECT_EQ(size_of("linked/a.png"), std::nullopt);
  EXPECT_EQ(size_of("link.png"), std::nullopt);
  // The root itself or a file outside it: one error frame and exit 1; so is
  // a file that cannot be looked at.
  for (const std::string& path : {root, other / "b.png", root + "/missing.png"}) {
    // Uses preview and not size_of, since these requests end with exit code 1. The links above are
    // different: they end normally, with a null image.
    const auto refused = preview(path, root);
    EXPECT_EQ(refused.exit_code, 1) << path;
    EXPECT_EQ(refused.frames, std::vector<std::string>{R"({"kind":"error"})"}) << path;
  }
}

TEST_F(Thumbnails, AFileSwappedForALinkAfterTheChecksIsRefusedByTheOpen) {
  magick(at("a.png"), "8x8", "xc:red");
  magick(at("b.png"), "8x8", "xc:blue");
  // Shows that the file gives an image before the swap, so the later failure comes from the swap.
  EXPECT_TRUE(extract_thumbnail(env(), at("a.png").string(), root).value());
  // The hook runs after the path checks and before the file is opened. The link's target is a
  // valid picture below the same root, so only its being a link can cause the refusal.
  const ThumbnailOptions swap{.before_open = [&] {
    fs::remove(at("a.png"));
    fs::create_symlink(at("b.png"), at("a.png"));
  }};
  const auto swapped = extract_thumbnail(env(), at("a.png").string(), root, swap);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), "file-search:unavailable");
  // The errors of the first step.
  EXPECT_EQ(extract_thumbnail(env(), "relative/a.png", "relative").error(), "file-search:forbidden");
  EXPECT_EQ(extract_thumbnail(env(), root, root).error(), "file-search:forbidden");
  // As text this path starts with the root, but its ".." parts climb out of it; the expected error
  // is "unavailable", unlike the "forbidden" of the two cases before.
  EXPECT_EQ(extract_thumbnail(env(), root + "/x/../../a.png", root + "/x").error(), "file-search:unavailable");
}

std::string svg_text(int width, int height, std::string_view body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\">" + std::string(body) + "</svg>";
}

TEST_F(Thumbnails, SvgTable) {
  const std::string rect = "<rect width=\"100\" height=\"50\" fill=\"red\"/>";
  test_support::write_text(at("wide.svg"), svg_text(100, 50, rect));
  std::string padded = svg_text(100, 50, rect);
  // The comment goes in front of the closing "</svg>", which is 6 characters long. Its own marks
  // take 7, so the filler is the target less the present size less 7, and the file ends up at
  // 2097153 bytes, one more than 2 MiB.
  padded.insert(padded.size() - 6, "<!--" + std::string(2097153 - padded.size() - 7, 'x') + "-->");
  ASSERT_EQ(padded.size(), 2097153u);
  test_support::write_text(at("padded.svg"), padded);
  test_support::write_text(at("text.svg"), svg_text(100, 50, "<text x=\"5\" y=\"40\" font-size=\"30\">Ab\xe4\xb8\xad</text>"));
  test_support::write_text(at("doctype.svg"), "<!DOCTYPE svg>" + svg_text(100, 50, rect));
  std::string many;
  // These elements add only 40000 bytes, far less than the padded file holds, so the refusal comes
  // from their number and not from the size of the text.
  for (int i = 0; i < 10000; ++i) many += "<g/>";
  test_support::write_text(at("many.svg"), svg_text(100, 50, many));
  const std::vector<std::pair<std::string, std::optional<Size>>> cases{
      {"wide.svg", Size{128, 64}},
      {"text.svg", Size{128, 64}},  // drawn without its text
      {"padded.svg", std::nullopt},
      {"doctype.svg", std::nullopt},
      {"many.svg", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(size_of(name), expected) << name;

  // The faces of the Windows font folder load within the child's memory cap.
  const fs::path windows = at("windows");
  fs::create_directories(windows / "Fonts");
  for (const char* face : {"segoeui.ttf", "msyh.ttc"}) {
    // One installed font stands under both file names, so the test needs no Windows fonts; WINDIR
    // points the worker to this folder.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", windows / "Fonts" / face);
  }
  EXPECT_EQ(size_of("text.svg", Env{{"WINDIR", windows.string()}}), (Size{128, 64}));
}

TEST_F(Thumbnails, AnSvgImageReferenceIsNeverOpened) {
  magick(at("secret-picture.png"), "8x8", "xc:red");
  test_support::write_text(at("refers.svg"),
                           svg_text(100, 50, "<image width=\"50\" height=\"50\" xlink:href=\"" +
                                                 at("secret-picture.png").string() +
                                                 "\"/><image width=\"50\" height=\"50\" href=\"secret-picture.png\"/>"
                                                 "<rect x=\"50\" width=\"50\" height=\"50\" fill=\"red\"/>"));
  const fs::path trace = at("trace.txt");
  // The leak check of a sanitizer build cannot run under a tracer and would
  // end the traced worker with its own complaint.
  Env env;
  // The option is appended to those already set, so the other sanitizer settings of the run stay
  // in force.
  if (const char* options = std::getenv("ASAN_OPTIONS"))
    env.emplace_back("ASAN_OPTIONS", std::string(options) + ":detect_leaks=0");
  // strace follows child processes too and records the system calls that take a file name, so an
  // attempt to open the picture would show even if it failed.
  const auto traced = preview(at("refers.svg").string(), root,
                              {"strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=%file"}, std::move(env));
  EXPECT_EQ(preview_size(traced), (Size{128, 64}));
  const std::string calls = test_support::read_text(trace);
  EXPECT_NE(calls.find("refers.svg"), std::string::npos);  // the trace saw the document's own open
  // Both references, the absolute and the relative one, contain this text, so one search covers
  // them. The preview above still has its full size, so the document was drawn without them.
  EXPECT_EQ(calls.find("secret-picture"), std::string::npos) << calls;
}

// A cache entry for `file` as desktop thumbnailers write it.
void seed_cache(const fs::path& cache_home, const fs::path& file, std::uint32_t width, std::uint32_t height) {
  // The file has to exist before its entry is made, and must not be changed afterwards: its
  // modification time in whole seconds is written into the entry.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  const std::string uri = platform::thumbnail_uri(file);
  // A tEXt chunk is the keyword, one zero byte and then the value.
  const auto text = [](std::string_view key, const std::string& value) {
    test_support::PngBytes data(key.begin(), key.end());
    data.push_back(0);
    data.insert(data.end(), value.begin(), value.end());
    return std::pair{std::string("tEXt"), data};
  };
  test_support::PngPicture picture{.width = width, .height = height, .colour_type = 2};
  // Colour type 2 is RGB, so there are three samples per pixel and no alpha; the preview still has
  // to come out as RGBA.
  picture.samples.assign(std::size_t{width} * height * 3, 200);
  picture.after_palette = {text("Thumb::URI", uri), text("Thumb::MTime", std::to_string(info.st_mtim.tv_sec))};
  const fs::path folder = cache_home / "thumbnails" / "normal";
  fs::create_directories(folder);
  const auto png = test_support::build_png(picture);
  // The entry's file name is derived from the same URI that its Thumb::URI text holds, so both
  // have to be made from one string.
  test_support::write_text(folder / platform::thumbnail_cache_name(uri),
                           std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

TEST_F(Thumbnails, ShellKindsComeFromTheThumbnailCacheOrTheImageLoaders) {
  const fs::path cache = folder.path() / "cache";
  const Env env{{"XDG_CACHE_HOME", cache.string()}};
  // The content cannot be decoded, so a preview of this file can only come from the cache entry
  // seeded next. The same text in uncached.heic, without an entry, gives none.
  test_support::write_text(at("photo.heic"), "not decodable here");
  seed_cache(cache, at("photo.heic"), 64, 32);
  test_support::write_text(at("drawing.ai"), "%PDF-1.4 not a picture");
  magick(at("icon.ico"), "32x16", "xc:green");
  magick(at("layers.psd"), "32x16", "xc:green");
  test_support::write_text(at("uncached.heic"), "not decodable here");
  magick(at("real.heic"), "32x16", "xc:green");
  magick(at("real.avif"), "32x16", "xc:green");
  const std::vector<std::pair<std::string, std::optional<Size>>> cases{
      {"photo.heic", Size{128, 64}},     // the cached picture, fitted
      {"drawing.ai", std::nullopt},      // cache only, and none there
      {"icon.ico", Size{128, 64}},       // gdk-pixbuf's own ICO loader
      {"layers.psd", std::nullopt},      // no loader on this system
      {"uncached.heic", std::nullopt},   // the HEIF loader refuses it
      {"real.heic", Size{128, 64}},      // extracted by the HEIF loader
      {"real.avif", Size{128, 64}},      // and by the AVIF loader
  };
  // The whole table runs with the test's own cache folder, so thumbnails on the developer's
  // desktop cannot affect the result.
  for (const auto& [name, expected] : cases) EXPECT_EQ(size_of(name, env), expected) << name;
}

TEST_F(Thumbnails, TheDecodeCapRefusesDeepPicturesFromTheirHeader) {
  // 4000 x 6000 in 16-bit RGBA: 192 MB once decoded.
  write_flat_png(at("deep.png"), 4000, 6000, 6, 16);
  const std::string text = test_support::read_text(at("deep.png"));
  // Called directly because the message is visible only here; through the worker, the same refusal
  // is just a null image with exit code 0.
  const auto decoded = decode_thumbnail_image(Bytes(text.begin(), text.end()));
  ASSERT_FALSE(decoded);
  // 4000 * 6000 * 8 bytes are 192000000, above the 134217728 (128 MiB) allowed.
  EXPECT_EQ(decoded.error(), "Image of 4000x6000 pixels needs more memory than the decoder's limit of 134217728 bytes");
  EXPECT_EQ(size_of("deep.png"), std::nullopt);
}

// The parent's side with the real worker as the Env's executable: the
// preview's bytes, or the worker's failure as the parent reports it.
TEST(ThumbnailWorkerRun, TheParentGetsThePreviewOrScopeUnavailable) {
  test_support::TempHome home{"thumbnail-run"};
  os::SystemEnv::Options options{.executable = PLOVARIX_DESKTOP_EXE};
  // The home's variables have to be in the options before they are moved into env, from which the
  // worker gets its environment.
  for (const auto& [name, value] : home.environment()) options.variables[name] = value;
  os::SystemEnv env(std::move(options));
  const fs::path folder = home.documents();
  fs::create_directories(folder);
  magick(folder / "small.png", "16x16", "xc:red");
  test_support::write_text(folder / "photo.heic", "not decodable here");
  // 50x100 fits as 64x128, so the width of 64 checked below shows that the seeded picture was
  // found and scaled.
  seed_cache(home.cache_home(), folder / "photo.heic", 50, 100);
  const std::atomic<bool> cancel{false};

  const auto image = run_thumbnail_worker(env, (folder / "small.png").string(), folder.string(), cancel);
  ASSERT_TRUE(image) << image.error();
  // There are two layers to check: the result tells whether the run succeeded, the optional inside
  // it whether there is a preview.
  ASSERT_TRUE(*image);
  const auto png = image_codec::decode_png(**image, {});
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ((Size{png->width, png->height}), (Size{128, 128}));
  // The child's environment carries the desktop's thumbnail cache.
  const auto cached = run_thumbnail_worker(env, (folder / "photo.heic").string(), folder.string(), cancel);
  ASSERT_TRUE(cached) << cached.error();
  ASSERT_TRUE(*cached);
  EXPECT_EQ(image_codec::decode_png(**cached, {})->width, 64u);
  // Asking for the folder itself makes the worker fail, as in PathTable; the parent reports that
  // as its own scope error and not as a missing preview.
  EXPECT_EQ(run_thumbnail_worker(env, folder.string(), folder.string(), cancel).error(),
            "file-search:scope-unavailable");
}

TEST(ThumbnailPng, AnAnswerCarriesAtMost73728Bytes) {
  // The limit is inclusive: 73728 bytes are kept and one more is refused.
  EXPECT_TRUE(keep_thumbnail_png(Bytes(73728, 1)));
  EXPECT_FALSE(keep_thumbnail_png(Bytes(73729, 1)));
  // A noisy picture stays below the limit at 128 x 128: RGBA has no more room.
  image_codec::DecodedImage noise = image_codec::make_image(300, 300, image_codec::ColorType::Rgba, 8);
  std::uint32_t state = 12345;
  // The generator wraps at 32 bits and starts from a fixed state, so each run makes the same
  // picture. The top byte is used because the low bits of such a generator repeat quickly.
  for (auto& sample : noise.pixels) sample = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  const auto encoded = encode_thumbnail(noise).value();
  ASSERT_TRUE(encoded);
  // 128 * 128 pixels of 4 bytes are 65536, which leaves 8192 bytes for filter bytes, compression
  // overhead and chunks when the noise does not shrink.
  EXPECT_LE(encoded->size(), 73728u);
}

}  // namespace
}  // namespace native_runtime::file_search
