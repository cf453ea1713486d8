// A monitor's EDID bytes (an output property any X client can set), read as
// the settings page's display list reads them. The identity lies inside the
// block; the name is trimmed UTF-8 of at most 13 characters; the display id
// is the output's name and the identity in its fixed form.
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "native_runtime/system_settings/display/display.h"
#include "os/display/display.h"

namespace xd = os::display;
namespace ss = native_runtime::system_settings;

namespace {

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
    } else if (s.compare(i, 3, "\xEF\xBF\xBD") == 0) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::text_of(data, size);
  const auto edid = xd::read_edid(bytes);
  FUZZ_CHECK(edid.has_value() == (size >= 128 && std::memcmp(data, "\0\xFF\xFF\xFF\xFF\xFF\xFF\0", 8) == 0));
  if (edid) {
    FUZZ_CHECK(edid->manufacturer.size() == 3);
    for (char c : edid->manufacturer) FUZZ_CHECK((c >= 'A' && c <= 'Z') || c == '?');
    if (edid->monitor_name) {
      const auto& name = *edid->monitor_name;
      FUZZ_CHECK(!name.empty() && name.front() != ' ' && name.back() != ' ');
      FUZZ_CHECK(name.size() <= 13 * 3 && valid_utf8(name));
    }
  }

  xd::Layout layout;
  layout.modes = {{1, "m", 640, 480, 25175000, 800, 525, 0}};
  layout.crtcs = {{7, 0, 0, 640, 480, 1, 1, {3}}};
  xd::Output output;
  output.id = 3;
  output.name = "DP-1";
  output.connection = xd::Connection::Connected;
  output.crtc = 7;
  output.modes = {1};
  output.edid = std::string(bytes);
  layout.outputs = {output};
  const auto displays = ss::enumerate_displays(layout);
  FUZZ_CHECK(displays.size() == 1);
  const auto& d = displays[0];
  FUZZ_CHECK(d.id.starts_with("DP-1|"));
  FUZZ_CHECK(d.id.size() == (edid ? 5 + 17 : 5 + 4));
  FUZZ_CHECK(d.name.starts_with("1 \xC2\xB7 "));
  return 0;
}
