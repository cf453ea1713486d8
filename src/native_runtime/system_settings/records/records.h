/*
 * Defines the plain data that a settings request and its answer are made of, and the traits that
 * tie those types to their wire names. A request is a variant with one struct per action, and the
 * "action" tag names the alternative. The answer is one Settings value built from the smaller
 * state structs. The traits are compile-time tables of key names and member pointers, so a member
 * without a field entry has no wire name. Several lists here run parallel to each other and must
 * change together.
 */
#pragma once
// The system settings command's request (one object tagged by "action") and
// the whole settings state that every successful request answers with.
// Optional members are written as null, never left out.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "payload/record.h"

namespace native_runtime::system_settings {

// The Ac and Dc endings stand for mains and battery. EnumTraits below lists the same four for
// their wire names.
enum class TimeoutSetting { ScreenAc, SleepAc, ScreenDc, SleepDc };

// Used in requests, in answers and as a comparison key. Equality covers all three members, so a
// requested mode must match a listed one in rate as well as size.
struct Mode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t hz = 0;
  bool operator==(const Mode&) const = default;
};

namespace request {
// Carries no data; the type alone selects the action.
struct Read {};
// The 8-bit type can hold at most 255.
struct Volume {
  std::uint8_t value = 0;
};
struct Mute {
  bool value = false;
};
struct MouseSpeed {
  std::uint8_t value = 0;
};
struct Transparency {
  bool value = false;
};
// Identifies a plan by its id, the text form that PlanEntry also carries.
struct PowerPlan {
  std::string id;
};
struct DoubleClick {
  std::uint32_t value = 0;
};
// Needs the full 32 bits, because kWheelPageScroll is the largest value they hold.
struct Wheel {
  std::uint32_t value = 0;
};
struct Channel {
  std::string device;
  std::uint32_t side = 0;
  std::uint8_t value = 0;
};
// Names one of the four timeouts and its new length in seconds. write_power_timeout accepts at
// most kMaxTimeoutSeconds.
struct Timeout {
  std::string plan;
  TimeoutSetting setting = TimeoutSetting::ScreenAc;
  std::uint32_t seconds = 0;
};
// The type takes any number of minutes; start_keep_awake is what limits it to 30, 60 or 120.
struct StartAwake {
  std::uint32_t minutes = 0;
  bool screen = false;
};
struct StopAwake {};
// Both members must come from a DisplayInfo: the display is found by its id, and the mode must
// equal one in its list.
struct PreviewDisplay {
  std::string display;
  Mode mode;
};
// Here the id is the number of a preview, not of a display. A number that is no longer current
// changes nothing.
struct FinishDisplay {
  std::uint64_t id = 0;
  bool keep = false;
};
}  // namespace request

using Request = std::variant<request::Read, request::Volume, request::Mute, request::MouseSpeed, request::Transparency,
                             request::PowerPlan, request::DoubleClick, request::Wheel, request::Channel,
                             request::Timeout, request::StartAwake, request::StopAwake, request::PreviewDisplay,
                             request::FinishDisplay>;

// Wheel lines meaning one screen per notch.
inline constexpr std::uint32_t kWheelPageScroll = 4294967295u;

// The part of a scheme that the answer shows.
struct PlanEntry {
  std::string id;
  std::string name;
};

// Each member is empty when its setting cannot be read, and the battery pair also when there is no
// battery. The member order matters, because read_power_timeouts fills the struct by position.
struct PowerTimeouts {
  std::optional<std::uint32_t> screen_ac;
  std::optional<std::uint32_t> sleep_ac;
  std::optional<std::uint32_t> screen_dc;
  std::optional<std::uint32_t> sleep_dc;
};

// `active` holds an id to be matched against the ids in `plans`, not a name or an index.
struct PowerState {
  std::string active;
  std::vector<PlanEntry> plans;
  PowerTimeouts timeouts;
};

struct ChannelBalance {
  std::string device;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
};

// Carries the time left rather than the deadline, which is on a monotonic clock and would mean
// nothing to the receiver.
struct AwakeState {
  std::uint64_t remaining_ms = 0;
  bool screen = false;
};

// `id` is what a preview request sends back, while `name` is a label for people and holds a number
// that depends on the layout.
struct DisplayInfo {
  std::string id;
  std::string name;
  Mode current;
  std::vector<Mode> modes;
};

// The id is the number to send in FinishDisplay. A remaining time of 0 means that the deadline has
// passed but the preview is not yet finished.
struct DisplayPreviewState {
  std::uint64_t id = 0;
  std::uint64_t remaining_ms = 0;
};

// An empty optional marks a value that is not there, which keeps it distinct from a real 0 or
// false. `displays` has no such state; its empty list also covers a server that could not be read.
struct Settings {
  bool supported = true;
  std::optional<std::uint32_t> volume;
  std::optional<bool> muted;
  std::optional<std::uint32_t> mouse_speed;
  std::optional<bool> transparency;
  std::optional<PowerState> power;
  std::uint32_t double_click = 0;
  std::optional<std::uint32_t> wheel;
  std::optional<ChannelBalance> balance;
  std::optional<AwakeState> awake;
  std::vector<DisplayInfo> displays;
  std::optional<DisplayPreviewState> display_preview;
};

// A power scheme identifier: the 16 bytes of a GUID in its text order.
using SchemeGuid = std::array<std::uint8_t, 16>;

// Upper-case hexadecimal in groups of 8, 4, 4, 4 and 12 joined by hyphens,
// without braces: 36 characters.
std::string scheme_id_text(const SchemeGuid& guid);

}  // namespace native_runtime::system_settings

namespace payload {

// Writes the traits of a variant that carries data. The fields are variadic because their number
// differs, and they may say &R::value because they expand inside the struct, after R is declared.
// NAME must be a string literal, since it is joined to the prefix by literal concatenation.
#define PLOVARIX_SETTINGS_VARIANT(T, NAME, ...)                                   \
  template <>                                                                    \
  struct RecordTraits<native_runtime::system_settings::request::T> {             \
    using R = native_runtime::system_settings::request::T;                       \
    static constexpr std::string_view name = "variant Request::" NAME;           \
    static constexpr bool deny_unknown = true;                                   \
    static constexpr auto fields = std::tuple{__VA_ARGS__};                      \
  };

// Variants without data ignore every other key.
template <>
struct RecordTraits<native_runtime::system_settings::request::Read> {
  // Has no deny_unknown, unlike the variants made by the macro.
  static constexpr std::string_view name = "variant Request::Read";
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordTraits<native_runtime::system_settings::request::StopAwake> {
  static constexpr std::string_view name = "variant Request::StopAwake";
  static constexpr auto fields = std::tuple{};
};
// From here each data variant lists its keys; a member added to one of the structs needs a field
// here as well.
PLOVARIX_SETTINGS_VARIANT(Volume, "Volume", field("value", &R::value))
PLOVARIX_SETTINGS_VARIANT(Mute, "Mute", field("value", &R::value))
PLOVARIX_SETTINGS_VARIANT(MouseSpeed, "MouseSpeed", field("value", &R::value))
PLOVARIX_SETTINGS_VARIANT(Transparency, "Transparency", field("value", &R::value))
PLOVARIX_SETTINGS_VARIANT(PowerPlan, "PowerPlan", field("id", &R::id))
PLOVARIX_SETTINGS_VARIANT(DoubleClick, "DoubleClick", field("value", &R::value))
PLOVARIX_SETTINGS_VARIANT(Wheel, "Wheel", field("value", &R::value))
PLOVARIX_SETTINGS_VARIANT(Channel, "Channel", field("device", &R::device), field("side", &R::side),
                          field("value", &R::value))
PLOVARIX_SETTINGS_VARIANT(Timeout, "Timeout", field("plan", &R::plan), field("setting", &R::setting),
                          field("seconds", &R::seconds))
PLOVARIX_SETTINGS_VARIANT(StartAwake, "StartAwake", field("minutes", &R::minutes), field("screen", &R::screen))
PLOVARIX_SETTINGS_VARIANT(PreviewDisplay, "PreviewDisplay", field("display", &R::display), field("mode", &R::mode))
PLOVARIX_SETTINGS_VARIANT(FinishDisplay, "FinishDisplay", field("id", &R::id), field("keep", &R::keep))
#undef PLOVARIX_SETTINGS_VARIANT

template <>
struct TaggedTraits<native_runtime::system_settings::Request> {
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view tag = "action";
  // Listed in the order of the alternatives in Request: index 5 is "powerPlan" here and PowerPlan
  // there. Adding or moving an action means changing both lists and the count.
  static constexpr std::array<std::string_view, 14> names{
      "read", "volume", "mute",    "mouseSpeed", "transparency", "powerPlan",      "doubleClick",
      "wheel", "channel", "timeout", "startAwake", "stopAwake",   "previewDisplay", "finishDisplay"};
};

// Maps the enumerators to their wire names with two parallel arrays.
template <>
struct EnumTraits<native_runtime::system_settings::TimeoutSetting> {
  using S = native_runtime::system_settings::TimeoutSetting;
  static constexpr std::string_view name = "TimeoutSetting";
  static constexpr std::array<std::string_view, 4> names{"screenAc", "sleepAc", "screenDc", "sleepDc"};
  // Must stay in step with `names`: index 2 is "screenDc" there and ScreenDc here.
  static constexpr std::array<S, 4> values{S::ScreenAc, S::SleepAc, S::ScreenDc, S::SleepDc};
};

// Mode is nested in the preview request as well as in the answer, so it is strict about unknown
// keys like the request variants.
template <>
struct RecordTraits<native_runtime::system_settings::Mode> {
  using R = native_runtime::system_settings::Mode;
  static constexpr std::string_view name = "Mode";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("width", &R::width), field("height", &R::height), field("hz", &R::hz)};
};

template <>
struct RecordTraits<native_runtime::system_settings::PlanEntry> {
  using R = native_runtime::system_settings::PlanEntry;
  static constexpr std::string_view name = "PlanEntry";
  static constexpr auto fields = std::tuple{field("id", &R::id), field("name", &R::name)};
};

// The wire names are camel case while the members use underscores, so screen_ac travels as
// "screenAc". These are also the names that TimeoutSetting uses, which lets a reader match a value
// to the setting that changes it.
template <>
struct RecordTraits<native_runtime::system_settings::PowerTimeouts> {
  using R = native_runtime::system_settings::PowerTimeouts;
  static constexpr std::string_view name = "PowerTimeouts";
  static constexpr auto fields = std::tuple{field("screenAc", &R::screen_ac), field("sleepAc", &R::sleep_ac),
                                            field("screenDc", &R::screen_dc), field("sleepDc", &R::sleep_dc)};
};

// `plans` and `timeouts` are nested records, described by their own traits above.
template <>
struct RecordTraits<native_runtime::system_settings::PowerState> {
  using R = native_runtime::system_settings::PowerState;
  static constexpr std::string_view name = "PowerState";
  static constexpr auto fields =
      std::tuple{field("active", &R::active), field("plans", &R::plans), field("timeouts", &R::timeouts)};
};

template <>
struct RecordTraits<native_runtime::system_settings::ChannelBalance> {
  using R = native_runtime::system_settings::ChannelBalance;
  static constexpr std::string_view name = "ChannelBalance";
  static constexpr auto fields =
      std::tuple{field("device", &R::device), field("left", &R::left), field("right", &R::right)};
};

// The key keeps the unit: remaining_ms travels as "remainingMs", in milliseconds.
template <>
struct RecordTraits<native_runtime::system_settings::AwakeState> {
  using R = native_runtime::system_settings::AwakeState;
  static constexpr std::string_view name = "AwakeState";
  static constexpr auto fields = std::tuple{field("remainingMs", &R::remaining_ms), field("screen", &R::screen)};
};

// Both `current` and the entries of `modes` use the traits of Mode, so they have the same form as
// the mode in a preview request.
template <>
struct RecordTraits<native_runtime::system_settings::DisplayInfo> {
  using R = native_runtime::system_settings::DisplayInfo;
  static constexpr std::string_view name = "DisplayInfo";
  static constexpr auto fields = std::tuple{field("id", &R::id), field("name", &R::name),
                                            field("current", &R::current), field("modes", &R::modes)};
};

template <>
struct RecordTraits<native_runtime::system_settings::DisplayPreviewState> {
  using R = native_runtime::system_settings::DisplayPreviewState;
  static constexpr std::string_view name = "DisplayPreviewState";
  static constexpr auto fields = std::tuple{field("id", &R::id), field("remainingMs", &R::remaining_ms)};
};

// The nested types have their traits above. A new member of Settings needs an entry here too, or
// it has no key in the answer.
template <>
struct RecordTraits<native_runtime::system_settings::Settings> {
  using R = native_runtime::system_settings::Settings;
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields =
      std::tuple{field("supported", &R::supported),       field("volume", &R::volume),
                 field("muted", &R::muted),               field("mouseSpeed", &R::mouse_speed),
                 field("transparency", &R::transparency), field("power", &R::power),
                 field("doubleClick", &R::double_click),  field("wheel", &R::wheel),
                 field("balance", &R::balance),           field("awake", &R::awake),
                 field("displays", &R::displays),         field("displayPreview", &R::display_preview)};
};

}  // namespace payload
