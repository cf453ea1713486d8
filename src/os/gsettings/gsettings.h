#pragma once
// Keys of the desktop's settings (GSettings) as the Env sees them. Schemas
// come from the folders the Env names the way GLib reads them
// (GSETTINGS_SCHEMA_DIR, then $XDG_DATA_HOME and $XDG_DATA_DIRS, each with
// glib-2.0/schemas), so a missing schema is a value and never aborts the
// process. The backend is the desktop's default, or the one the Env's
// GSETTINGS_BACKEND names: "keyfile" (the file GLib's own keyfile backend
// uses under $XDG_CONFIG_HOME) or "memory".
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace os::gsettings {

class Schema {
 public:
  // None when the schema is not installed.
  static std::optional<Schema> open(const Env& env, std::string_view schema_id);

  Schema(Schema&&) noexcept;
  Schema& operator=(Schema&&) noexcept;
  ~Schema();

  // An integer key ("i", "u", "x", "t" and smaller); none when the key is
  // missing or of another type.
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<double> real(std::string_view key) const;

  // Written and synced before the call returns. Fails for a missing key, a
  // key of another type, a value outside the key's type or range, or a key
  // the backend keeps read-only.
  base::Status set_integer(std::string_view key, std::int64_t value);
  base::Status set_real(std::string_view key, double value);

 private:
  struct Handle;
  explicit Schema(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace os::gsettings
