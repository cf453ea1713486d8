/*
 * Holds the application's fixed settings as code and parses its version text. make_app_config
 * fills a fresh configuration on each call, so a caller may alter its copy without affecting
 * others. Other parts depend on the values agreeing: the version has to parse, and the capability
 * identifiers have to match those of the sets that define them.
 */
#include "app/context/config.h"

#include "base/strings.h"

namespace app::context {
namespace {

constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; base-uri 'none'; object-src 'none'; frame-src 'none'; frame-ancestors 'none'; "
    "form-action 'none'; img-src 'self' blob: data: http://127.0.0.1:*; media-src 'self' blob: data: "
    "http://127.0.0.1:*; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc: "
    "http://ipc.localhost https: http://localhost:* http://127.0.0.1:*; font-src 'self' data: asset: "
    "http://asset.localhost https://asset.localhost";

// Restricts a part to the digits 0 to 9, so signs and spaces are refused whatever the number
// parser would accept.
bool is_plain_number(const std::string& part) {
  if (part.empty()) return false;
  for (const char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = kMainWindowLabel;
  w.url = "index.html";
  w.title = "PlovArix Desktop";
  w.inner_size = {1100.0, 700.0};
  w.min_inner_size = LogicalSize{720.0, 480.0};
  w.center = true;
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  w.opaque_without_compositor = true;
  w.shadow = false;
  w.drag_drop_enabled = true;
  w.devtools = false;
  w.additional_browser_args = "--disable-features=msWebOOUI,msPdfOOUI --use-fake-ui-for-media-stream";
  return w;
}

}  // namespace

base::Result<SemanticVersion> parse_semantic_version(const std::string& text) {
  SemanticVersion v;
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.', start) : text.size();
    if (dot == std::string::npos) return base::fail("invalid version " + text);
    const std::string part = text.substr(start, dot - start);
    const auto number = base::parse_u64(part);
    if (!is_plain_number(part) || !number) return base::fail("invalid version " + text);
    *parts[i] = *number;
    start = dot + 1;
  }
  return v;
}

AppConfig make_app_config() {
  AppConfig c;
  c.product_name = "plovarix-desktop";
  c.version = "3.4.0";
  c.identifier = "com.plovarix.desktop";
  c.windows.push_back(main_window());
  c.security.csp = kContentSecurityPolicy;
  // A hash or nonce added to style-src would make browsers ignore its 'unsafe-inline', so the
  // directive has to stay as written.
  c.security.frozen_csp_directives = {"style-src"};
  c.security.freeze_prototype = false;
  c.security.asset_protocol_scope = {"$DATA/PlovArix/custom-fonts/**"};
  // Each name must equal the identifier of a capability set; a misspelt one raises no error, and
  // the windows of its set lose their shell commands.
  c.security.capabilities = {"default", "screenshot-windows", "desktop-feedback", "file-search-windows"};
  c.build.dev_url = "http://localhost:1420/";
  c.build.frontend_dist = "frontend";
  c.bundle_icons = {"resources/icons/plovarix-desktop.png"};
  return c;
}

// The name and version are written out again here and not taken from make_app_config, so a version
// change has to be made in both places.
PackageInfo make_package_info() {
  return PackageInfo{"plovarix-desktop", "3.4.0", "PlovArix Desktop App", ""};
}

}  // namespace app::context
