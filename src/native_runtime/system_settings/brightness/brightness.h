#pragma once
// Screen brightness on the kernel's backlight devices: the request, the
// screen record, and the service that runs one request at a time.
//
// The collector reads every device and, for a set, changes one first; its
// answer goes out as the JSON text a brightness script prints and is read
// back by the screen reader, so the checks on that output keep their
// meaning. A screen's levels are the percentages its device can show.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::system_settings::brightness {

namespace request {
struct Read {};
struct Set {
  std::string id;
  std::uint8_t value = 0;
};
}  // namespace request
using Request = std::variant<request::Read, request::Set>;

struct Screen {
  std::string id;
  std::uint32_t value = 0;
  std::vector<std::uint32_t> levels;
  bool operator==(const Screen&) const = default;
};

inline constexpr std::string_view kForbidden = "forbidden";
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kWrite = "write";

// "invalid" for a set with an empty id, one over 512 bytes or holding a
// NUL, or a value above 100; none otherwise.
std::optional<std::string_view> precheck(const Request& request);

// The percentages a device of `max` steps can show, ascending.
std::vector<std::uint32_t> levels_of(std::uint32_t max);

// The collector's output: an array of screens, or an error (the whole
// output unreadable).
base::Result<std::vector<Screen>> read_screens(std::string_view text);
std::string brightness_result_to_json(const std::vector<Screen>& screens);

// What the collector did: its exit code (0, or 1 for a refused set) and
// the JSON text it printed.
struct CollectorRun {
  int exit_code = 0;
  std::string output;
};
CollectorRun run_brightness_collector(os::Env& env, const std::filesystem::path& root, const Request& request);

// Blocking; one request at a time in the whole process (the others wait,
// and each one's 5 s limit on the collector starts when it runs). `root`
// holds sys/class/backlight ("/" but for tests). The screens after the
// request, or "invalid", "unavailable" (a read) or "write" (a set).
base::Result<std::vector<Screen>> system_brightness(os::Env& env, const std::filesystem::path& root,
                                                    const Request& request);

}  // namespace native_runtime::system_settings::brightness

namespace payload {

template <>
struct RecordTraits<native_runtime::system_settings::brightness::request::Read> {
  static constexpr std::string_view name = "variant Request::Read";
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordTraits<native_runtime::system_settings::brightness::request::Set> {
  using R = native_runtime::system_settings::brightness::request::Set;
  static constexpr std::string_view name = "variant Request::Set";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("id", &R::id), field("value", &R::value)};
};
template <>
struct TaggedTraits<native_runtime::system_settings::brightness::Request> {
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view tag = "action";
  static constexpr std::array<std::string_view, 2> names{"read", "set"};
};
template <>
struct RecordTraits<native_runtime::system_settings::brightness::Screen> {
  using R = native_runtime::system_settings::brightness::Screen;
  static constexpr std::string_view name = "Screen";
  static constexpr auto fields =
      std::tuple{field("id", &R::id), field("value", &R::value), field("levels", &R::levels)};
};

}  // namespace payload
