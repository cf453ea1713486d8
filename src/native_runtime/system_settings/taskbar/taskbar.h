#pragma once
// The taskbar appearance request. Its engine restyles another system's
// taskbar and has no counterpart on a Linux desktop, so every request,
// whatever it asks, is answered as unsupported before anything else.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "payload/record.h"

namespace native_runtime::system_settings::taskbar {

struct Style {
  std::uint8_t opacity = 0;
  std::string color;
};

namespace request {
struct Read {};
struct Apply {
  Style style;
};
struct Restore {};
}  // namespace request
using Request = std::variant<request::Read, request::Apply, request::Restore>;

struct TaskbarAppearanceState {
  bool supported = false;
  std::optional<Style> style;
};

// The support check comes first and answers for every action.
TaskbarAppearanceState run_taskbar_request(const Request& request);

}  // namespace native_runtime::system_settings::taskbar

namespace payload {

template <>
struct RecordTraits<native_runtime::system_settings::taskbar::Style> {
  using R = native_runtime::system_settings::taskbar::Style;
  static constexpr std::string_view name = "Style";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("opacity", &R::opacity), field("color", &R::color)};
};
template <>
struct RecordTraits<native_runtime::system_settings::taskbar::request::Read> {
  static constexpr std::string_view name = "variant Request::Read";
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordTraits<native_runtime::system_settings::taskbar::request::Apply> {
  using R = native_runtime::system_settings::taskbar::request::Apply;
  static constexpr std::string_view name = "variant Request::Apply";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("style", &R::style)};
};
template <>
struct RecordTraits<native_runtime::system_settings::taskbar::request::Restore> {
  static constexpr std::string_view name = "variant Request::Restore";
  static constexpr auto fields = std::tuple{};
};
template <>
struct TaggedTraits<native_runtime::system_settings::taskbar::Request> {
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view tag = "action";
  static constexpr std::array<std::string_view, 3> names{"read", "apply", "restore"};
};

}  // namespace payload
