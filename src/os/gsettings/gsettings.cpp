/*
 * Reads and writes numeric settings through GLib, with the schema folders and backend chosen from
 * an Env. Opening a Schema builds a chain of schema sources, looks up the id and binds the schema
 * to a backend; both objects then live in Handle until the Schema goes. Readers and setters ask
 * Handle for the key's type first, because GLib ends the process when asked for a key the schema
 * lacks. Setters pass a value of that exact type to Handle::set, which checks range and
 * writability. The macro must be defined before gsettingsbackend.h, which refuses to compile
 * without it.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include "os/gsettings/gsettings.h"

#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/strings.h"
#include "os/env.h"

namespace os::gsettings {
namespace {

// A variable that is set but empty counts as unset.
std::string variable_or(const Env& env, std::string_view name, std::string fallback) {
  auto value = env.variable(name);
  if (!value || value->empty()) return fallback;
  return *value;
}

// The schema folders, most important first, as GLib itself orders them.
std::vector<std::string> schema_folders(const Env& env) {
  std::vector<std::string> folders;
  if (auto dirs = env.variable("GSETTINGS_SCHEMA_DIR")) {
    for (auto dir : base::split_nonempty(*dirs, ':')) folders.emplace_back(dir);
  }
  const std::string home = variable_or(env, "HOME", "");
  // With neither XDG_DATA_HOME nor HOME this stays empty and the folder is skipped, not turned
  // into "/.local/share".
  const std::string data_home = variable_or(env, "XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
  if (!data_home.empty()) folders.push_back(data_home + "/glib-2.0/schemas");
  const std::string data_dirs = variable_or(env, "XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
  for (auto dir : base::split_nonempty(data_dirs, ':')) folders.push_back(std::string(dir) + "/glib-2.0/schemas");
  return folders;
}

// Builds the chain from the least important folder up, so the last layer made is searched first.
// The caller owns the reference returned; null means no folder had compiled schemas.
GSettingsSchemaSource* schema_source(const Env& env) {
  const auto folders = schema_folders(env);
  GSettingsSchemaSource* source = nullptr;
  // Each source sits above the less important ones.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    GError* error = nullptr;
    GSettingsSchemaSource* layer = g_settings_schema_source_new_from_directory(it->c_str(), source, FALSE, &error);
    if (error) g_error_free(error);
    if (!layer) continue;  // no compiled schemas there
    // The new layer holds its own reference to its parent, so ours can go.
    if (source) g_settings_schema_source_unref(source);
    source = layer;
  }
  return source;
}

// Each branch returns a reference the caller must release. The memory backend is a fresh store on
// every call, so two Schemas opened on it do not share values.
GSettingsBackend* backend_for(const Env& env) {
  const std::string kind = variable_or(env, "GSETTINGS_BACKEND", "");
  if (kind == "memory") return g_memory_settings_backend_new();
  if (kind == "keyfile") {
    const std::string home = variable_or(env, "HOME", "");
    const std::string config = variable_or(env, "XDG_CONFIG_HOME", home + "/.config");
    const std::string file = config + "/glib-2.0/settings/keyfile";
    return g_keyfile_settings_backend_new(file.c_str(), "/", nullptr);
  }
  return g_settings_backend_get_default();
}

}  // namespace

struct Schema::Handle {
  GSettingsSchema* schema = nullptr;
  GSettings* settings = nullptr;
  // Either pointer may still be null when opening stops halfway.
  ~Handle() {
    if (settings) g_object_unref(settings);
    if (schema) g_settings_schema_unref(schema);
  }

  // The key's value type ("i", "u", "d" ...); empty when the schema lacks the key.
  std::string type_of(std::string_view key) const {
    const std::string name(key);
    // This test must come before the lookup, which aborts on an unknown key.
    if (!g_settings_schema_has_key(schema, name.c_str())) return {};
    GSettingsSchemaKey* k = g_settings_schema_get_key(schema, name.c_str());
    gchar* text = g_variant_type_dup_string(g_settings_schema_key_get_value_type(k));
    std::string type(text);
    g_free(text);
    g_settings_schema_key_unref(k);
    return type;
  }

  // The key must exist and `value` must have its type; the setters check both through type_of.
  // `value` arrives as a floating reference and is released here on every path.
  base::Status set(std::string_view key, GVariant* value) {
    const std::string name(key);
    // Takes ownership before any other call, since g_settings_set_value would otherwise consume
    // the floating reference and leave the later unref one too many.
    g_variant_ref_sink(value);
    GSettingsSchemaKey* k = g_settings_schema_get_key(schema, name.c_str());
    // Applies the schema's own range or choices, so a value outside them becomes an error status
    // and is never handed to the backend.
    const bool in_range = g_settings_schema_key_range_check(k, value);
    g_settings_schema_key_unref(k);
    bool written = false;
    if (in_range && g_settings_is_writable(settings, name.c_str())) {
      written = g_settings_set_value(settings, name.c_str(), value);
    }
    g_variant_unref(value);
    if (!written) return base::fail("settings key " + name + " not written");
    // Some backends write asynchronously; this waits for pending writes, which could be lost if
    // the process ended soon after.
    g_settings_sync();
    return base::ok();
  }
};

Schema::Schema(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Schema::Schema(Schema&&) noexcept = default;
Schema& Schema::operator=(Schema&&) noexcept = default;
// Defined here, where Handle is complete, because destroying the unique_ptr needs its destructor.
Schema::~Schema() = default;

std::optional<Schema> Schema::open(const Env& env, std::string_view schema_id) {
  GSettingsSchemaSource* source = schema_source(env);
  if (!source) return std::nullopt;
  const std::string id(schema_id);
  // TRUE searches the parent sources too; otherwise only the topmost folder would be consulted.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id.c_str(), TRUE);
  g_settings_schema_source_unref(source);
  if (!schema) return std::nullopt;
  auto handle = std::make_unique<Handle>();
  handle->schema = schema;
  GSettingsBackend* backend = backend_for(env);
  handle->settings = g_settings_new_full(schema, backend, nullptr);
  // The settings object holds its own reference to the backend, so the one from backend_for is
  // released.
  g_object_unref(backend);
  if (!handle->settings) return std::nullopt;
  return Schema(std::move(handle));
}

// Each GVariant getter accepts only its own type, so the type string picks the getter. A key that
// is missing or not an integer gives nothing.
std::optional<std::int64_t> Schema::integer(std::string_view key) const {
  const std::string type = handle_->type_of(key);
  if (type.empty()) return std::nullopt;
  const std::string name(key);
  GVariant* value = g_settings_get_value(handle_->settings, name.c_str());
  std::optional<std::int64_t> out;
  if (type == "i") out = g_variant_get_int32(value);
  else if (type == "u") out = g_variant_get_uint32(value);
  else if (type == "x") out = g_variant_get_int64(value);
  else if (type == "n") out = g_variant_get_int16(value);
  else if (type == "q") out = g_variant_get_uint16(value);
  else if (type == "y") out = g_variant_get_byte(value);
  else if (type == "t") {
    const guint64 v = g_variant_get_uint64(value);
    // A 64-bit unsigned value above 9223372036854775807 has no int64 form and gives nothing
    // instead of a negative number.
    if (v <= static_cast<guint64>(std::numeric_limits<std::int64_t>::max())) out = static_cast<std::int64_t>(v);
  }
  g_variant_unref(value);
  return out;
}

// Only "d" keys are read; an integer key gives nothing and is not converted.
std::optional<double> Schema::real(std::string_view key) const {
  if (handle_->type_of(key) != "d") return std::nullopt;
  const std::string name(key);
  GVariant* value = g_settings_get_value(handle_->settings, name.c_str());
  const double out = g_variant_get_double(value);
  g_variant_unref(value);
  return out;
}

namespace {

// Compares in int64, so T's limits must themselves fit there: fits<std::int32_t>(2147483648) is
// false, one past the maximum.
template <class T>
bool fits(std::int64_t value) {
  return value >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
         value <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
}

}  // namespace

// v stays null when the key is missing, has another type or cannot hold the value, and all of
// these give the same error. For a "u" key 4294967295 is accepted, while -1 and 4294967296 are
// refused instead of wrapping.
base::Status Schema::set_integer(std::string_view key, std::int64_t value) {
  const std::string type = handle_->type_of(key);
  GVariant* v = nullptr;
  if (type == "i" && fits<std::int32_t>(value)) v = g_variant_new_int32(static_cast<gint32>(value));
  else if (type == "u" && value >= 0 && fits<std::uint32_t>(value)) v = g_variant_new_uint32(static_cast<guint32>(value));
  else if (type == "x") v = g_variant_new_int64(value);
  else if (type == "t" && value >= 0) v = g_variant_new_uint64(static_cast<guint64>(value));
  if (!v) return base::fail("settings key " + std::string(key) + " not written");
  return handle_->set(key, v);
}

base::Status Schema::set_real(std::string_view key, double value) {
  // Infinities and NaN are refused before a GVariant is made, so nothing needs releasing on this
  // path.
  if (handle_->type_of(key) != "d" || !std::isfinite(value)) {
    return base::fail("settings key " + std::string(key) + " not written");
  }
  return handle_->set(key, g_variant_new_double(value));
}

}  // namespace os::gsettings
