// Web contexts (one per webview data folder) and the three custom schemes:
// the application's pages, the IPC endpoint and the asset protocol.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/strings.h"
#include "payload/read.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

// Answers web view requests on three custom schemes with pages from a callback, files that a scope
// check allows, and commands sent through the router. web_context_for builds one context per data
// folder, keeps it in impl.contexts and binds the handlers, which hold the app only weakly. A
// handler first locks the app, then checks the request and builds its answer, and every answer
// ends in finish_with_stream. Pages and assets are answered before their handler returns; an IPC
// request may be answered later, so PendingIpc keeps it alive until the Responder runs.
constexpr std::string_view kLogTarget = "shell::gtk::schemes";
// An asset is read whole into memory, so this bounds one answer's allocation. The test is "greater
// than": a file of exactly 67108864 bytes is still served.
constexpr std::size_t kMaxAssetFileBytes = 64 * 1024 * 1024;

// Weak because the app's own state holds the contexts: a strong pointer here would close a cycle
// and keep the app alive.
struct SchemeContext {
  std::weak_ptr<GtkApp> app;
};

// WebKit calls this when it drops a scheme registration. Each registration therefore needs its own
// SchemeContext; a shared one would be deleted twice.
void free_scheme_context(gpointer data) { delete static_cast<SchemeContext*>(data); }

// A URI that does not parse and one without a host both give an empty string, which fails the
// handlers' comparison with "localhost".
std::string host_of(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return {};
  const char* host = g_uri_get_host(parsed);
  // The host points into the parsed URI, so it is copied before the unref.
  std::string out = host ? host : "";
  g_uri_unref(parsed);
  return out;
}

// Takes the stream's reference.
void finish_with_stream(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
                        GInputStream* stream, gsize size,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  // The response takes its own reference to the stream, which is why the caller's reference can be
  // dropped at the end.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Pages see the type only through the headers.
  soup_message_headers_append(out, "Content-Type", std::string(content_type).c_str());
  // Appending keeps repeated names, so a Content-Type in this list would be sent beside the one
  // above, not instead of it.
  for (const auto& [name, value] : headers) soup_message_headers_append(out, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, out);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Copies the body into a GLib buffer owned by the stream, because WebKit may still be reading
// after this function and its string are gone.
void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
                 std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize size = body.size();
  // g_malloc(0) returns null, so an empty body still gets one byte of storage; the stream length
  // stays 0.
  char* data = static_cast<char*>(g_malloc(size ? size : 1));
  if (size) std::memcpy(data, body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  finish_with_stream(request, status, reason, content_type, stream, size, headers);
}

// A binary answer handed to the response as it is, without a copy.
void finish_with_bytes(WebKitURISchemeRequest* request, std::string_view content_type, Bytes body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  // Moved to the heap so the buffer lives as long as the GBytes that points into it. Nothing may
  // resize it from here on.
  auto* owned = new Bytes(std::move(body));
  const gsize size = owned->size();
  // The free function receives the Bytes object, not the data pointer, and deletes it when the
  // last reference to the GBytes goes.
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer data) { delete static_cast<Bytes*>(data); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish_with_stream(request, 200, "OK", content_type, stream, size, headers);
}

// Passing the length keeps zero bytes, so images and other binary pages survive the trip through
// std::string.
std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ---- the application's pages ----

void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
  // The lock keeps the app, and with it the spec used below, alive until the handler returns.
  auto app = static_cast<SchemeContext*>(data)->app.lock();
  if (!app) return finish_with(request, 503, "Service Unavailable", "text/plain", "", {});
  if (host_of(webkit_uri_scheme_request_get_uri(request)) != "localhost") {
    return finish_with(request, 404, "Not Found", "text/plain", "unknown host", {});
  }
  const auto& spec = app->impl().spec;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!spec.serve_asset) return finish_with(request, 404, "Not Found", "text/plain", "", {});
  auto answer = spec.serve_asset(path ? path : "/");
  // The callback's error text becomes the body of the 404.
  if (!answer) return finish_with(request, 404, "Not Found", "text/plain", answer.error(), {});
  std::vector<std::pair<std::string, std::string>> headers;
  if (answer->content_security_policy) headers.emplace_back("Content-Security-Policy", *answer->content_security_policy);
  finish_with(request, 200, "OK", answer->mime_type, bytes_text(answer->body), headers);
}

// ---- the asset protocol ----

std::string_view font_mime_type(const std::filesystem::path& file) {
  // Lower-cased first, so "Title.TTF" gives ".ttf" and then "font/ttf". Files that are not fonts,
  // such as "a.png", go out as plain bytes.
  const std::string ext = base::ascii_lower(file.extension().string());
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".otf") return "font/otf";
  if (ext == ".woff") return "font/woff";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".ttc") return "font/collection";
  return "application/octet-stream";
}

void serve_asset_protocol(WebKitURISchemeRequest* request, gpointer data) {
  auto app = static_cast<SchemeContext*>(data)->app.lock();
  if (!app) return finish_with(request, 503, "Service Unavailable", "text/plain", "", {});
  const auto& spec = app->impl().spec;
  // Sent with refusals too: the page's origin differs from this scheme's, and without the header
  // its script could not read the status or the text.
  const std::vector<std::pair<std::string, std::string>> cors{
      {"Access-Control-Allow-Origin", app_origin(spec.asset_scheme)}};
  if (host_of(webkit_uri_scheme_request_get_uri(request)) != "localhost") {
    return finish_with(request, 404, "Not Found", "text/plain", "", cors);
  }
  const char* raw = webkit_uri_scheme_request_get_path(request);
  const auto requested = asset_protocol_path(raw ? raw : "");
  // Checked on the resolved path, which is also the one opened (with no link
  // followed anywhere along it), so the scope sees what is served.
  std::error_code ec;
  // Resolves links and ".." in the part that exists and only normalizes the rest:
  // "/data/fonts/../a.ttf" becomes "/data/a.ttf". A missing file is therefore no error here and
  // ends as a 404 when opened.
  const auto resolved = requested ? std::filesystem::weakly_canonical(*requested, ec) : std::filesystem::path();
  // The order matters: the scope callback runs only with a path that was decoded and resolved. An
  // app that sets no callback allows nothing.
  if (!requested || ec || !spec.asset_protocol_allows || !spec.asset_protocol_allows(resolved)) {
    base::log::debug(kLogTarget, "asset protocol refused a path outside its scope");
    return finish_with(request, 403, "Forbidden", "text/plain", "asset protocol: path not allowed", cors);
  }
  auto bytes = read_asset_protocol_file(resolved);
  if (!bytes) return finish_with(request, 404, "Not Found", "text/plain", bytes.error(), cors);
  // The type follows the resolved name, so a link "title" to "b.woff" is served as font/woff.
  finish_with(request, 200, "OK", font_mime_type(resolved), std::move(*bytes), cors);
}

// ---- the IPC endpoint ----

struct PendingIpc {
  // The handler can return before the command has an answer; this reference keeps the request
  // valid until then.
  PendingIpc(WebKitURISchemeRequest* r, std::string o)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), origin(std::move(o)) {}
  // A copy would release the same reference twice.
  PendingIpc(const PendingIpc&) = delete;
  PendingIpc& operator=(const PendingIpc&) = delete;
  ~PendingIpc() { g_object_unref(request); }
  WebKitURISchemeRequest* request;  // one reference held
  std::string origin;
};

// Must run on the main thread, which the Responder sees to. A command's failure reaches the page
// as status 400 with the message as its body.
void answer_ipc(const std::shared_ptr<PendingIpc>& pending, InvokeResponse response) {
  std::vector<std::pair<std::string, std::string>> headers{{"Access-Control-Allow-Origin", pending->origin}};
  if (const auto* json = std::get_if<JsonAnswer>(&response)) {
    return finish_with(pending->request, 200, "OK", "application/json", json->text, headers);
  }
  if (auto* bytes = std::get_if<BytesAnswer>(&response)) {
    return finish_with_bytes(pending->request, "application/octet-stream", std::move(bytes->bytes), headers);
  }
  // Only the error alternative is left here; std::get would throw if InvokeResponse gained another
  // one without a branch above.
  finish_with(pending->request, 400, "Bad Request", "text/plain; charset=utf-8",
              std::get<ErrorAnswer>(response).message, headers);
}

// A request without a body is a success with empty bytes. The stream reference is ours and is
// released on both the error and the normal exit.
base::Result<Bytes> read_body(WebKitURISchemeRequest* request) {
  Bytes out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  std::uint8_t chunk[65536];
  while (true) {
    GError* error = nullptr;
    // One call may return less than a full chunk, so only 0 means the end. A body of 150000 bytes
    // takes at least three reads that return data.
    const gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, &error);
    if (n < 0) {
      std::string text = error ? error->message : "read failed";
      if (error) g_error_free(error);
      g_object_unref(body);
      return base::fail("cannot read the request body: " + text);
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  g_object_unref(body);
  return out;
}

void collect_header(const char* name, const char* value, gpointer data) {
  static_cast<Headers*>(data)->set(name, value);
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto app = static_cast<SchemeContext*>(data)->app.lock();
  if (!app) return finish_with(request, 503, "Service Unavailable", "text/plain", "", {});
  auto& impl = app->impl();
  const std::string origin = app_origin(impl.spec.asset_scheme);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A missing method counts as GET and so gets the 405 below.
  const std::string_view verb = method ? method : "GET";

  Headers headers;
  if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(in, collect_header, &headers);
  }
  // The browser's CORS preflight, sent before the real POST. It is answered here without running a
  // command, and the header names it asks for are echoed back as allowed.
  if (verb == "OPTIONS") {
    std::vector<std::pair<std::string, std::string>> allow{
        {"Access-Control-Allow-Origin", origin},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Max-Age", "600"}};
    if (const auto* wanted = headers.find("Access-Control-Request-Headers")) {
      allow.emplace_back("Access-Control-Allow-Headers", *wanted);
    }
    return finish_with(request, 204, "No Content", "text/plain", "", allow);
  }
  const std::vector<std::pair<std::string, std::string>> cors{{"Access-Control-Allow-Origin", origin}};
  if (verb != "POST") return finish_with(request, 405, "Method Not Allowed", "text/plain", "POST only", cors);
  if (host_of(webkit_uri_scheme_request_get_uri(request)) != "localhost") {
    return finish_with(request, 404, "Not Found", "text/plain", "unknown host", cors);
  }

  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path ? raw_path : "";
  // Only one slash is removed, and before decoding: "/notes%3Aopen" gives the command
  // "notes:open", while an encoded slash stays part of the name.
  if (path.starts_with('/')) path.remove_prefix(1);
  char* decoded = g_uri_unescape_string(std::string(path).c_str(), nullptr);
  // Null means a malformed escape such as "%zz", or an encoded zero byte.
  if (!decoded) return finish_with(request, 400, "Bad Request", "text/plain", "invalid command name", cors);
  std::string command = decoded;
  g_free(decoded);

  auto body = read_body(request);
  if (!body) return finish_with(request, 400, "Bad Request", "text/plain", body.error(), cors);
  InvokePayload payload;
  const std::string* type = headers.find("Content-Type");
  // A prefix match, so "application/json; charset=utf-8" counts as JSON too. With another type, or
  // none, the body is passed on as raw bytes.
  if (type && std::string_view(*type).starts_with("application/json")) {
    // The body moves into the index; it must not be read after this, even when parsing fails.
    auto parsed = payload::JsonBody::index(std::move(*body));
    if (!parsed) {
      return finish_with(request, 400, "Bad Request", "text/plain", "invalid JSON: " + parsed.error().text, cors);
    }
    payload = std::move(*parsed);
  } else {
    payload = std::move(*body);
  }

  // The caller is the shell's own record of the requesting webview.
  auto webview = impl.webview_for(webkit_uri_scheme_request_get_web_view(request));
  if (!webview) return finish_with(request, 403, "Forbidden", "text/plain", "unknown webview", cors);
  // Judged by the webview's recorded URL, not by headers that the request carries.
  const bool local = is_app_origin_url(webview->url(), impl.spec.asset_scheme);

  // Shared between the responder and a task it may post; the request is released when the last
  // holder goes.
  auto pending = std::make_shared<PendingIpc>(request, origin);
  // Weak, so a command that holds its responder for long does not keep the app alive. Once the app
  // is gone no answer is sent.
  std::weak_ptr<GtkApp> weak = app;
  Responder responder = [pending, weak](InvokeResponse response) {
    auto owner = weak.lock();
    if (!owner) return;
    if (owner->is_main_thread()) return answer_ipc(pending, std::move(response));
    // WebKit objects belong to the main thread, so an answer from a worker is moved into a task
    // there. The lambda is mutable because it moves the response out again.
    owner->post_to_main_thread(
        [pending, response = std::move(response)]() mutable { answer_ipc(pending, std::move(response)); });
  };
  route_invoke(impl.router, app, webview, local, std::move(command), std::move(payload), std::move(headers),
               std::move(responder));
}

// Connected to every context made here, so a download is cancelled as soon as it starts.
void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  base::log::debug(kLogTarget, "a download was refused");
  webkit_download_cancel(download);
}

}  // namespace

// The absolute file path travels encoded behind the URL's own slash: "/%2Fdata%2Fa.ttf" loses one
// slash and decodes to "/data/a.ttf". "/data/a.ttf" leaves "data/a.ttf", which is relative and
// gives none.
std::optional<std::filesystem::path> asset_protocol_path(std::string_view request_path) {
  std::string_view path = request_path;
  if (path.starts_with('/')) path.remove_prefix(1);
  char* decoded = g_uri_unescape_string(std::string(path).c_str(), nullptr);
  if (!decoded) return std::nullopt;
  std::string text = decoded;
  g_free(decoded);
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(text);
}

// Expects the path already resolved and allowed by the scope. Type and size are taken from the
// open descriptor, so they describe the very file that is read, even if the name is replaced
// meanwhile.
base::Result<std::string> read_asset_protocol_file(const std::filesystem::path& file) {
  // Zeroed because openat2 rejects a non-zero mode when no file is created.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  // Makes the open fail on a link in any component, where O_NOFOLLOW looks only at the last. A
  // folder swapped for a link after the scope check is thus not followed.
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, file.c_str(), &how, sizeof how));
  // Kernels before 5.6, or a seccomp filter that does not know the call.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::fail(base::os_error_text(errno));
  struct stat info {};
  // Opening a directory for reading succeeds, so it has to be turned away here.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return base::fail("not a regular file");
  }
  // Checked before the buffer is sized, so a huge file costs no memory.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxAssetFileBytes) {
    ::close(fd);
    return base::fail("file too large");
  }
  std::string out;
  out.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    // A signal interrupted the read before it delivered data; done is unchanged and the same range
    // is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return base::fail(base::os_error_text(error));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file that shrank during the read ends early: with 100 bytes expected and 60 read, the 40
  // filler zeros are cut off. Bytes added after fstat are not read.
  out.resize(done);
  return out;
}

// Returns null when the app has no data folder. The pointer is the one kept in impl.contexts, and
// no reference is added for the caller.
WebKitWebContext* web_context_for(GtkApp& app, const std::optional<std::string>& data_folder) {
  auto& impl = app.impl();
  const std::string key = data_folder.value_or("");
  // Webviews with the same folder share one context, and so its cookies and storage; it also means
  // the schemes are registered once per context.
  if (auto it = impl.contexts.find(key); it != impl.contexts.end()) return it->second;

  auto data_dir = app.app_data_dir();
  if (!data_dir) return nullptr;
  const auto base = webview_data_dir(*data_dir, data_folder);
  const auto cache = base / "cache";
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  // Replaces the mode left by the umask with access for the owner alone, since cookies and page
  // storage lie below.
  std::filesystem::permissions(base, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  // Works only while a shared_ptr owns the app; otherwise the pointer is empty and each handler
  // answers 503.
  auto weak = app.weak_from_this();
  webkit_web_context_register_uri_scheme(context, impl.spec.asset_scheme.c_str(), serve_app_page,
                                         new SchemeContext{weak}, free_scheme_context);
  webkit_web_context_register_uri_scheme(context, kIpcScheme, serve_ipc, new SchemeContext{weak}, free_scheme_context);
  webkit_web_context_register_uri_scheme(context, kAssetProtocolScheme, serve_asset_protocol, new SchemeContext{weak},
                                         free_scheme_context);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {impl.spec.asset_scheme.c_str(), kIpcScheme, kAssetProtocolScheme}) {
    // Secure keeps WebKit from treating these schemes as insecure content, and CORS-enabled lets a
    // page fetch from a scheme other than its own. The IPC and asset calls need both.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  g_signal_connect(context, "download-started", G_CALLBACK(refuse_download), nullptr);
  // Stored last, so a context found in the map has its schemes, security settings and download
  // handler in place.
  impl.contexts.emplace(key, context);
  return context;
}

}  // namespace shell::gtk
