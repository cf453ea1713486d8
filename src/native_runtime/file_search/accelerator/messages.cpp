/*
 * Turns the link's messages into frames and back, and checks requests before they are acted on.
 * Form and limits are separate steps: parsing and reading go by the record tables of the header,
 * while validate_accelerator_request applies the limits. The read functions here do not call it,
 * so the receiver has to.
 */
#include "native_runtime/file_search/accelerator/messages.h"

#include "base/hex.h"
#include "native_runtime/file_search/accelerator/scope.h"
#include "native_runtime/file_search/worker/frame_json.h"
#include "os/path_codec.h"
#include "payload/base64.h"

namespace native_runtime::file_search::accelerator {

namespace {

base::Status protocol_error() { return base::fail(std::string(kProtocol)); }

// The mount point names the volume: an absolute path, nothing that walks.
base::Status validate_volume(std::string_view drive) {
  // The encoded length is tested before decoding, so oversized text costs no decoding work.
  if (drive.size() > kMaxRootTextBytes) return protocol_error();
  auto path = decode_path_text(drive);
  // Decoded text can contain a null character, at which a C path would end early and name another
  // place.
  if (!path || !os::path_is_absolute(*path) || has_walking_component(*path) ||
      path->find('\0') != std::string::npos)
    return protocol_error();
  return base::ok();
}

// Looks at the count and the encoded lengths only; the roots are not decoded here. The sum matters
// on its own: three roots of 90000 characters each pass singly, but their 270000 exceed 262144.
base::Status validate_roots(const std::vector<std::string>& roots) {
  if (roots.empty() || roots.size() > kMaxRoots) return protocol_error();
  std::size_t total = 0;
  for (const auto& root : roots) {
    if (root.size() > kMaxRootTextBytes) return protocol_error();
    total += root.size();
  }
  if (total > kMaxAllRootsTextBytes) return protocol_error();
  return base::ok();
}

// The policy is built only to learn whether it can be, then dropped; no policy at all is valid.
base::Status validate_policy(const std::optional<Spec>& policy) {
  if (!policy) return base::ok();
  auto built = build_scope_policy(policy);
  if (!built) return base::fail(std::move(built.error()));
  return base::ok();
}

template <class R>
base::Status validate_volume_request(const R& request) {
  // The cheap checks run before the policy is built, and the first failure is the one reported.
  if (auto volume = validate_volume(request.drive); !volume) return volume;
  if (auto roots = validate_roots(request.roots); !roots) return roots;
  return validate_policy(request.policy);
}

}  // namespace

// For "/a" the bytes are 2F 00 61 00 and the text is "LwBhAA==".
std::string encode_path_text(std::string_view path) {
  return payload::encode_base64_standard(os::encode_path_bytes(path));
}

base::Result<std::string> decode_path_text(std::string_view text) {
  auto bytes = payload::decode_base64_standard(text);
  // A UTF-16 unit takes two bytes, so an odd count means a unit was cut.
  if (!bytes || bytes->size() % 2 != 0) return base::fail(std::string(kProtocol));
  auto path = os::decode_path_bytes(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!path) return base::fail(std::string(kProtocol));
  return path;
}

std::string serialize_accelerator_request(const AcceleratorRequest& request) { return encode_frame_json(request); }

std::string serialize_accelerator_response(const AcceleratorResponse& response) {
  return encode_frame_json(response);
}

base::Result<AcceleratorRequest> parse_accelerator_request(std::string_view text) {
  return decode_frame_json<AcceleratorRequest>(text);
}

base::Result<AcceleratorResponse> parse_accelerator_response(std::string_view text) {
  return decode_frame_json<AcceleratorResponse>(text);
}

base::Status validate_accelerator_request(const AcceleratorRequest& request) {
  if (const auto* hello = std::get_if<request::Hello>(&request)) {
    if (hello->version != kProtocolVersion || hello->process == 0 || hello->nonce.size() != kNonceDigits)
      return protocol_error();
    for (char c : hello->nonce)
      if (!base::is_hex_digit(c)) return protocol_error();
    return base::ok();
  }
  if (const auto* scan = std::get_if<request::Scan>(&request)) return validate_volume_request(*scan);
  if (const auto* journal = std::get_if<request::Journal>(&request)) return validate_volume_request(*journal);
  // Only Stop gets here; it has nothing to check.
  return base::ok();
}

base::Status send_accelerator_request(FrameStream& stream, const AcceleratorRequest& request) {
  return write_frame(stream, request, false);
}

base::Result<AcceleratorResponse> read_accelerator_response(FrameStream& stream) {
  return read_frame<AcceleratorResponse>(stream);
}

base::Result<AcceleratorRequest> read_accelerator_request(FrameStream& stream) {
  return read_frame<AcceleratorRequest>(stream);
}

base::Status write_accelerator_response(FrameStream& stream, const AcceleratorResponse& response) {
  return write_frame(stream, response, false);
}

}  // namespace native_runtime::file_search::accelerator
