/*
 * Rebuilds a page's appearance value as a fresh object, member by member. Lookups yield null
 * instead of failing, the checks accept that null, and a value that fails its check is replaced by
 * a constant. Unknown members of the input are dropped, since nothing is copied wholesale.
 */
#include "payload/appearance.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace payload {
namespace {

// Null means no such key or not an object; a key holding JSON null still gives a pointer.
const payload::Json* member(const payload::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_preset(const payload::Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  // all_of is true for an empty range, so emptiness is refused here.
  if (text.empty() || text.size() > 32) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
}

bool is_hex_colour(const payload::Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

payload::Json deserialize_appearance(const payload::Json& appearance, const payload::Json& fallback_mode) {
  const payload::Json* mode = member(appearance, "mode");
  // The fallback serves an absent key only: a present "mode" of null or 5 stays and ends as
  // "light".
  if (mode == nullptr) mode = &fallback_mode;
  const payload::Json* preset = member(appearance, "preset");
  const payload::Json* colour = member(appearance, "customColor");
  const payload::Json* wallpaper = member(appearance, "wallpaperEnabled");

  payload::Json out = payload::Json::object();
  out["mode"] = (mode->is_string() && mode->get_ref<const std::string&>() == "dark") ? "dark" : "light";
  out["preset"] = is_preset(preset) ? preset->get<std::string>() : std::string("neutral");
  out["customColor"] = is_hex_colour(colour) ? colour->get<std::string>() : std::string("#3565a6");
  // Numbers and strings count as false, even 1 or "true".
  out["wallpaperEnabled"] = wallpaper != nullptr && wallpaper->is_boolean() && wallpaper->get<bool>();
  out["version"] = 1;
  return out;
}

}  // namespace payload
