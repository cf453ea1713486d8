/*
 * Renders an SVG document to a straight-alpha RGBA picture whose longer side is kSvgPictureSide.
 * The text is first scanned with a streaming XML reader that can reject it outright or note
 * content to remove; only in the latter case is it parsed into a tree, trimmed and written out
 * again. librsvg then draws it through cairo with a per-thread font map that holds just the
 * permitted font files. That map must be the thread's default while the document is loaded and
 * drawn. A failure at any stage gives no picture.
 */
#include "image_codec/svg_render.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <librsvg/rsvg.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "image_codec/decode.h"
#include "os/env.h"

namespace image_codec {

namespace {

// Compared exactly, so a type in other letter case or with added spaces is not found.
constexpr std::array<std::string_view, 5> kImageTypes{"image/jpeg", "image/webp", "image/png", "image/jpg",
                                                      "image/gif"};
constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
// Also passed to libxml as a C string through data(), which works because the literal ends in a
// zero byte.
constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";
// The family for text without one of its own; with only the two private
// faces loaded, fontconfig falls back from it to whichever of them matches.
constexpr std::string_view kDefaultFontRule = "svg { font-family: \"Segoe UI\"; }";
// Looked up in the Fonts folder under the given Windows folder; either may be absent.
constexpr std::array<std::string_view, 2> kFontFiles{"segoeui.ttf", "msyh.ttc"};

// Keeps parser messages from being printed. The error itself still shows in the reader's return
// value.
void ignore_xml_error(void*, xmlErrorPtr) {}

// This and the following deleters let unique_ptr release the C libraries' objects on every return
// path.
struct ReaderFree {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
// Strings handed out by libxml must go back through its own xmlFree.
struct XmlFree {
  void operator()(void* p) const { xmlFree(p); }
};

// A null string becomes an empty view. The view borrows the text, so it lasts only as long as the
// libxml string behind it.
std::string_view text_of(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Local name and namespace are compared separately, so an element counts whatever prefix the
// document gives it.
bool is_svg_image(std::string_view local_name, std::string_view name_space) {
  return local_name == "image" && name_space == kSvgNamespace;
}

bool is_svg_text(std::string_view local_name, std::string_view name_space) {
  return local_name == "text" && name_space == kSvgNamespace;
}

// The bytes a data URL carries with its MIME type; nothing for any other
// reference or a malformed one.
struct DataUrl {
  // The part before the first semicolon, as written; empty when the URL names no type.
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};

// Splits at the first comma: "data:image/png;base64,AAAA" gives the type image/png and the decoded
// bytes of AAAA. The scheme matches in any letter case, while ";base64" must be lower case and
// stand right before the comma.
std::optional<DataUrl> parse_data_url(std::string_view href) {
  constexpr std::string_view kScheme = "data:";
  if (href.size() < kScheme.size() || g_ascii_strncasecmp(href.data(), kScheme.data(), kScheme.size()) != 0) {
    return std::nullopt;
  }
  href.remove_prefix(kScheme.size());
  const auto comma = href.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view meta = href.substr(0, comma);
  // Copied into a string because the GLib decoders below expect text that ends in a zero byte.
  const std::string data(href.substr(comma + 1));
  DataUrl url;
  url.mime_type = std::string(meta.substr(0, meta.find(';')));
  const bool base64 = meta.size() >= 7 && meta.substr(meta.size() - 7) == ";base64";
  if (base64) {
    gsize length = 0;
    std::unique_ptr<guchar, decltype(&g_free)> decoded(g_base64_decode(data.c_str(), &length), g_free);
    if (decoded) url.bytes.assign(decoded.get(), decoded.get() + length);
  } else {
    // Without base64 the data is percent-encoded. A broken escape gives null, and the whole URL
    // counts as malformed.
    GBytes* decoded = g_uri_unescape_bytes(data.c_str(), -1, nullptr, nullptr);
    if (!decoded) return std::nullopt;
    gsize length = 0;
    const auto* start = static_cast<const std::uint8_t*>(g_bytes_get_data(decoded, &length));
    if (start) url.bytes.assign(start, start + length);
    g_bytes_unref(decoded);
  }
  return url;
}

// Only embedded pictures that pass the checks are left to the renderer's own
// data-URL loader; every other reference resolves to nothing.
bool image_reference_allowed(std::string_view href) {
  const auto url = parse_data_url(href);
  // The same test serves the scan and the later removal, so both judge a given reference alike.
  return url && accept_svg_image_data(url->mime_type, url->bytes);
}

// Looks for a plain href first and for the xlink one only when that is missing. The returned view
// points into `holder`, which the caller must keep alive while using it.
std::optional<std::string_view> href_of(xmlTextReaderPtr reader, std::unique_ptr<xmlChar, XmlFree>& holder) {
  holder.reset(xmlTextReaderGetAttribute(reader, BAD_CAST "href"));
  if (!holder) holder.reset(xmlTextReaderGetAttributeNs(reader, BAD_CAST "href", BAD_CAST kXlinkNamespace.data()));
  if (!holder) return std::nullopt;
  return text_of(holder.get());
}

struct Scan {
  // Stays false until the scan reaches the end, so each early return in prescan means refusal. The
  // other two flags count only when this one is set.
  bool accepted = false;
  bool refused_image = false;  // an image element whose reference must go
  bool text = false;           // a text element, whatever its prefix
};

// One pass of the event reader over the text: the element count, no
// document type, well-formed up to the end, and the image references.
Scan prescan(std::span<const std::uint8_t> bytes) {
  Scan scan;
  const std::unique_ptr<xmlTextReader, ReaderFree> reader(xmlReaderForMemory(
      reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr, nullptr, XML_PARSE_NONET));
  if (!reader) return scan;
  // Set before the first read, so that errors from the start of the document are silenced too.
  xmlTextReaderSetStructuredErrorHandler(reader.get(), ignore_xml_error, nullptr);
  std::size_t elements = 0;
  int step = 0;
  // The reader returns 1 for a node, 0 at the end and a negative value on an error.
  while ((step = xmlTextReaderRead(reader.get())) == 1) {
    const int type = xmlTextReaderNodeType(reader.get());
    // A document type can declare entities, so its presence ends the scan as refused.
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) return scan;
    if (type != XML_READER_TYPE_ELEMENT) continue;
    // Exactly kMaxSvgElements elements still pass; the next one refuses the document.
    if (++elements > kMaxSvgElements) return scan;
    const std::string_view local_name = text_of(xmlTextReaderConstLocalName(reader.get()));
    const std::string_view name_space = text_of(xmlTextReaderConstNamespaceUri(reader.get()));
    if (is_svg_text(local_name, name_space)) scan.text = true;
    if (!is_svg_image(local_name, name_space)) continue;
    std::unique_ptr<xmlChar, XmlFree> holder;
    const auto href = href_of(reader.get(), holder);
    // An image without any reference has nothing to load and is left alone. The scan goes on after
    // a refused one, since the rest must still prove well-formed and may contain text.
    if (href && !image_reference_allowed(*href)) scan.refused_image = true;
  }
  // Only a clean end of input sets this; a parse error leaves the loop with a negative step.
  scan.accepted = step == 0;
  return scan;
}

// Walks the siblings in a loop and recurses into children, editing the tree in place. With
// drop_text set, a text element goes together with everything inside it.
void drop_refused_content(xmlNodePtr node, bool drop_text) {
  while (node != nullptr) {
    // Read before the node may be freed below.
    xmlNodePtr next_node = node->next;
    if (node->type != XML_ELEMENT_NODE) {
      node = next_node;
      continue;
    }
    if (drop_text && node->ns && is_svg_text(text_of(node->name), text_of(node->ns->href))) {
      // Unlinking comes first because xmlFreeNode does not take the node out of its parent's list,
      // which would keep pointing at freed memory.
      xmlUnlinkNode(node);
      xmlFreeNode(node);
      node = next_node;
      continue;
    }
    if (node->ns && is_svg_image(text_of(node->name), text_of(node->ns->href))) {
      for (xmlAttrPtr attribute = node->properties; attribute != nullptr;) {
        // Taken before xmlRemoveProp, which frees the attribute.
        xmlAttrPtr next = attribute->next;
        // The name carries no prefix, so href and xlink:href both match and each is judged on its
        // own value.
        if (text_of(attribute->name) == "href") {
          // The content comes back as a newly allocated string, which the holder frees.
          std::unique_ptr<xmlChar, XmlFree> value(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute)));
          if (!image_reference_allowed(text_of(value.get()))) xmlRemoveProp(attribute);
        }
        attribute = next;
      }
    }
    drop_refused_content(node->children, drop_text);
    node = next_node;
  }
}

// The document again with the references of refused images removed (and the
// text elements when there is no face to draw them), so the renderer leaves
// those out and draws the rest.
std::optional<std::string> without_refused_content(std::span<const std::uint8_t> bytes, bool drop_text) {
  // A second, full parse into a tree, since the streaming reader used for the scan cannot edit.
  const std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<int>(bytes.size()), nullptr, nullptr,
                                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return std::nullopt;
  drop_refused_content(xmlDocGetRootElement(doc.get()), drop_text);
  xmlChar* text = nullptr;
  int length = 0;
  // Allocates the output buffer, which is copied into a string and released with xmlFree.
  xmlDocDumpMemory(doc.get(), &text, &length);
  if (!text) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  xmlFree(text);
  return out;
}

// What identifies one font file's content for the cache: none when the file
// is not used (missing, not a regular file, too large).
std::optional<std::string> font_file_key(os::Env& env, const std::string& path) {
  // Links are followed, so the key describes the target. Device, inode, size and modification time
  // are joined by colons; a replaced or rewritten file normally changes at least one of them, and
  // the font need not be read to notice.
  auto info = env.file_info(path, os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Regular || info->size > kMaxSvgFontBytes) return std::nullopt;
  return std::to_string(info->device) + ":" + std::to_string(info->inode) + ":" + std::to_string(info->size) + ":" +
         std::to_string(info->modified_ns);
}

// A font map over a private fontconfig configuration holding only the given
// faces, kept per thread (the renderer draws with the thread's default map)
// and rebuilt when the files change.
struct PrivateFonts {
  // The folder and one line per font file, or "none" when no fonts are wanted.
  std::string key;
  std::unique_ptr<PangoFontMap, GObjectUnref> map;
  // Whether at least one font file was loaded; without any, text cannot be drawn.
  bool faces = false;
};

// Returns this thread's font map, built anew when the key differs, or null if fontconfig or pango
// cannot supply one. The pointer refers to thread-local storage, and a later call on the same
// thread may replace the map behind it.
PrivateFonts* private_fonts(os::Env& env, const std::optional<std::string>& windows_folder, bool wanted) {
  // Holds a single entry, so a document without text replaces a map that has fonts, and the other
  // way round.
  thread_local PrivateFonts cached;
  std::vector<std::string> files;
  std::string key = "none";
  if (wanted && windows_folder) {
    key = *windows_folder;
    for (const std::string_view name : kFontFiles) {
      std::string path = *windows_folder + "/Fonts/" + std::string(name);
      const auto file_key = font_file_key(env, path);
      // A file that cannot be used is recorded as "-", so the key changes once it appears. With
      // folder W and only the first file present, the key is W, then that file's numbers, then
      // "-", each on its own line.
      key += "\n" + file_key.value_or("-");
      if (file_key) files.push_back(std::move(path));
    }
  }
  if (cached.map && cached.key == key) return &cached;

  // A newly created configuration knows no fonts, so the system's own are not found through it.
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return nullptr;
  bool faces = false;
  for (const std::string& path : files) {
    // A file can have a key and still fail to load, so this counts real successes; one is enough.
    if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) faces = true;
  }
  // The FreeType kind is asked for explicitly because only a fontconfig-based map can take the
  // private configuration.
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (map == nullptr) {
    FcConfigDestroy(config);
    return nullptr;
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);  // takes its own reference
  FcConfigDestroy(config);
  // The cache is changed only after every step has succeeded, so a failure leaves the previous
  // entry whole. The map's reference passes to the cache.
  cached.map.reset(map);
  cached.key = std::move(key);
  cached.faces = faces;
  return &cached;
}

// Makes a font map the thread's default for the renderer, and puts the
// previous one back.
class DefaultFontMap {
 public:
  explicit DefaultFontMap(PangoFontMap* map) : previous_(pango_cairo_font_map_get_default()) {
    // Getting the default map gives no reference of its own, and setting another drops the
    // thread's, so this one keeps the previous map alive until it is put back.
    g_object_ref(previous_);
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
  }
  ~DefaultFontMap() {
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(previous_));
    g_object_unref(previous_);
  }
  // A copy would restore and release the previous map twice.
  DefaultFontMap(const DefaultFontMap&) = delete;
  DefaultFontMap& operator=(const DefaultFontMap&) = delete;

 private:
  PangoFontMap* previous_;
};

// Uses the size in pixels when librsvg can work one out, otherwise the viewBox. With neither, or
// without a positive finite width, there is no size.
std::optional<std::pair<double, double>> document_size(RsvgHandle* handle) {
  double width = 0;
  double height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
    gboolean has_viewbox = FALSE;
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &has_viewbox, &viewbox);
    if (!has_viewbox) return std::nullopt;
    width = viewbox.width;
    height = viewbox.height;
  }
  if (!std::isfinite(width) || width <= 0) return std::nullopt;
  // A missing height is tolerated as 0, unlike the width, and ends up as a single row through
  // output_side.
  if (!std::isfinite(height) || height <= 0) height = 0;
  return std::pair{width, height};
}

// Rounds and keeps the side between 1 and kSvgPictureSide, so a very thin drawing still has one
// pixel across.
std::uint32_t output_side(double value) {
  return static_cast<std::uint32_t>(std::clamp(std::round(value), 1.0, static_cast<double>(kSvgPictureSide)));
}

}  // namespace

// Cheap checks run first: the byte count, then the declared type, then the format found from the
// bytes themselves, and last the size in the header. The pixels are not decoded here.
bool accept_svg_image_data(std::string_view mime_type, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxSvgEmbeddedImageBytes) return false;
  if (std::find(kImageTypes.begin(), kImageTypes.end(), mime_type) == kImageTypes.end()) return false;
  const auto format = image_codec::detect_image_format(bytes);
  if (!format) return false;
  const auto header = image_codec::read_image_header(bytes, *format);
  // Multiplied in 64 bits, as two 32-bit sides can overflow a 32-bit product.
  return header && std::uint64_t{header->width} * header->height <= kMaxSvgEmbeddedImagePixels;
}

std::optional<image_codec::DecodedImage> render_svg_with_system_fonts(
    os::Env& env, std::span<const std::uint8_t> bytes, const std::optional<std::string>& windows_folder) {
  // Checked before anything is parsed, which also bounds the sizes later cast to int for libxml.
  if (bytes.size() > kMaxSvgDocumentBytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!base::is_valid_utf8(text)) return std::nullopt;
  const Scan scan = prescan(bytes);
  if (!scan.accepted) return std::nullopt;

  // Fonts are read only for documents that say "<text"; a text element
  // written another way (a prefix) then has no face and is left out, as is
  // every text element when neither face could be loaded.
  const bool text_wanted = text.find("<text") != std::string_view::npos;
  // Called even when no text is wanted: the map then has no faces, and the thread's usual default
  // map stays out of the drawing.
  PrivateFonts* fonts = private_fonts(env, windows_folder, text_wanted);
  if (fonts == nullptr) return std::nullopt;
  // Text is removed only if the scan saw some and no face is at hand; otherwise the document may
  // be used unchanged.
  const bool drop_text = scan.text && !fonts->faces;

  // Must outlive the stream and the view below, which both refer to its characters without copying
  // them.
  std::optional<std::string> rewritten;
  if (scan.refused_image || drop_text) {
    rewritten = without_refused_content(bytes, drop_text);
    if (!rewritten) return std::nullopt;
  }
  const std::string_view document = rewritten ? std::string_view(*rewritten) : text;
  // Lives until the function returns, so it covers loading, measuring and drawing.
  const DefaultFontMap font_scope(fonts->map.get());
  // No base file: the renderer then refuses every reference but data URLs.
  const std::unique_ptr<GInputStream, GObjectUnref> stream(
      g_memory_input_stream_new_from_data(document.data(), static_cast<gssize>(document.size()), nullptr));
  const std::unique_ptr<RsvgHandle, GObjectUnref> handle(
      rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, nullptr));
  if (!handle) return std::nullopt;
  // The result is ignored on purpose: if the rule cannot be set, the document is still drawn.
  if (text_wanted && windows_folder) {
    (void)rsvg_handle_set_stylesheet(handle.get(), reinterpret_cast<const guint8*>(kDefaultFontRule.data()),
                                     kDefaultFontRule.size(), nullptr);
  }

  const auto size = document_size(handle.get());
  if (!size) return std::nullopt;
  const auto [width, height] = *size;
  // Fits the longer side to the target, enlarging small drawings as well. A 200 × 100 document
  // becomes kSvgPictureSide wide and half as high. The divisor is above 0 because document_size
  // guarantees a positive width.
  const double scale = kSvgPictureSide / std::max(width, height);
  const std::uint32_t out_width = output_side(width * scale);
  const std::uint32_t out_height = output_side(height * scale);

  const std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(out_width), static_cast<int>(out_height)));
  // cairo returns an object even on failure, so the status has to be asked for rather than the
  // pointer tested.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  {
    // The inner block destroys the drawing context before the pixels are read.
    const std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    // Uses the unrounded size, so rounding the surface to whole pixels does not distort the
    // drawing.
    const RsvgRectangle viewport{0, 0, width * scale, height * scale};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, nullptr)) return std::nullopt;
  }
  // cairo requires a flush before its pixel memory is read directly.
  cairo_surface_flush(surface.get());

  image_codec::DecodedImage picture = image_codec::make_image(out_width, out_height, image_codec::ColorType::Rgba, 8);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  // Rows may be padded, so each row's start is found from the stride and not from the width.
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::uint8_t* out = picture.pixels.data();
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (std::uint32_t x = 0; x < out_width; ++x, out += 4) {
      // Native-endian premultiplied ARGB to straight RGBA.
      const std::uint32_t pixel = row[x];
      const unsigned a = pixel >> 24;
      // The shifts work on the value of the whole 32-bit pixel, so they hold for either byte
      // order.
      unsigned colour[3] = {(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff};
      // Fully opaque pixels need no division, and fully transparent ones would divide by zero.
      // With alpha 128, a stored 64 becomes 64 * 255 / 128 = 127; the minimum keeps a channel
      // above its alpha from passing 255.
      if (a > 0 && a < 255) {
        for (unsigned& c : colour) c = std::min(255u, c * 255 / a);
      }
      out[0] = static_cast<std::uint8_t>(colour[0]);
      out[1] = static_cast<std::uint8_t>(colour[1]);
      out[2] = static_cast<std::uint8_t>(colour[2]);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return picture;
}

}  // namespace image_codec
