/*
 * Asks the desktop portal for a screenshot and returns the bytes of the picture file it names. The
 * call first checks that the bus and the Screenshot interface exist, then sends the request, waits
 * for the response, and turns the returned URI into a local path to read. Each step that fails
 * ends the call with its own kind of error.
 */
#include "os/capture/portal_screenshot.h"

#include <gio/gio.h>

#include <filesystem>

#include "os/env.h"
#include "os/files.h"
#include "os/portal/portal.h"

namespace os::capture {
namespace {

constexpr std::string_view kScreenshotInterface = "org.freedesktop.portal.Screenshot";
// A screen picture larger than this is not a screenshot.
constexpr std::size_t kMaxPictureBytes = std::size_t{512} << 20;

}  // namespace

std::expected<std::vector<std::uint8_t>, PortalError> portal_screenshot(const Env& env,
                                                                       std::chrono::milliseconds timeout) {
  auto bus = os::portal::SessionBus::open(env);
  if (!bus) return std::unexpected(PortalError::NoPortal);
  if (!os::portal::interface_version(*bus, kScreenshotInterface)) return std::unexpected(PortalError::NoPortal);
  const std::string token = os::portal::new_token();
  // The portal builds the request object's path from handle_token, so the option must carry the
  // same token that request() is given.
  auto response = os::portal::request(
      *bus, kScreenshotInterface, "Screenshot", token,
      [&token] {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
        g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
        // g_variant_new takes over the builder's contents, so the builder needs no clearing here.
        return g_variant_new("(sa{sv})", "", &options);
      },
      timeout);
  if (!response) return std::unexpected(PortalError::Failed);
  if (response->code != 0) return std::unexpected(PortalError::Refused);
  const gchar* uri = nullptr;
  // "&s" lends a pointer into the results, so uri must not be freed and lasts only as long as they
  // do. The path made from it below is a separate allocation that g_free must release.
  if (!response->results || !g_variant_lookup(response->results, "uri", "&s", &uri) || !uri) {
    return std::unexpected(PortalError::Failed);
  }
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (!path) return std::unexpected(PortalError::Failed);
  std::string file = path;
  g_free(path);
  std::error_code ec;
  // The size is looked at before reading, so an oversized file is turned away without being
  // loaded.
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size == 0 || size > kMaxPictureBytes) return std::unexpected(PortalError::Failed);
  auto bytes = os::read_file_no_follow(file);
  if (!bytes) return std::unexpected(PortalError::Failed);
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace os::capture
