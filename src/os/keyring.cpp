/*
 * Stores, finds and removes secrets by id in the session's Secret Service with blocking libsecret
 * calls. Each public function gets its own service object from open_service, which first requires
 * the Env and the process to name the same bus and then, unless the caller allows a start, that
 * the service already runs. Writing also needs an unlocked default collection, while lookup and
 * removal search by attributes alone. GLib errors are freed here, and callers see only an outcome
 * or a short message.
 */
#include "os/keyring.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "os/env.h"

namespace os {
namespace {

constexpr char kBusVariable[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr char kServiceName[] = "org.freedesktop.secrets";
constexpr char kKeyIdAttribute[] = "key-id";
// Bounds the wait for the bus's answer in service_running.
constexpr int kNameQueryMillis = 2000;

// libsecret gets a pointer to the schema on each call, so it is a static that outlives them. With
// no flags set, the schema's name takes part in matching: changing the name or the attribute would
// leave secrets already stored unfound. The zeroed rest of `attributes` ends the list.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.plovarix.desktop.ProtectionKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {kKeyIdAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Gives up one reference, which destroys the object only if it was the last. unique_ptr does not
// call its deleter on null, so a failed call needs no special case.
struct GObjectFree {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectFree>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;

struct ValueFree {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;

// libsecret takes the bus from the process's environment: the keyring is this
// Env's only when the Env names the same bus.
bool bus_of_this_env(const Env& env) {
  // The addresses are compared as text, so two spellings of one bus count as different. Unset or
  // empty on either side is no match.
  const auto address = env.variable(kBusVariable);
  const char* own = std::getenv(kBusVariable);
  return address && !address->empty() && own != nullptr && *address == own;
}

// Asks the bus itself whether the service's name has an owner. A call to the service's own name
// could make the bus start it, which this check has to avoid.
bool service_running() {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!bus) return false;
  // GLib requires the error slot to be null when a call begins.
  raw = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner",
                                                 g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
                                                 G_DBUS_CALL_FLAGS_NONE, kNameQueryMillis, nullptr, &raw);
  error.reset(raw);
  if (!answer) return false;
  // The "b" format writes a gboolean, which is an int; a C++ bool would be too small for it.
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned;
}

// A service of our own (never the shared one, whose bus may be another
// test's), with a session for carrying secrets; none when it cannot be had.
GObjectPtr<SecretService> open_service(const Env& env, bool start) {
  // Compared first, so that nothing is sent over a bus that is not the Env's.
  if (!bus_of_this_env(env)) return nullptr;
  if (!start && !service_running()) return nullptr;
  GError* raw = nullptr;
  GObjectPtr<SecretService> service(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  return service;
}

// Null both when the call fails and when the default alias names no collection; the callers treat
// the two alike.
GObjectPtr<SecretCollection> default_collection(SecretService* service) {
  GError* raw = nullptr;
  GObjectPtr<SecretCollection> collection(
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  ErrorPtr error(raw);
  return collection;
}

Attributes attributes_for(std::string_view id) {
  // A view need not end in a null character, which c_str() supplies. The id counts only up to a
  // null character inside it.
  const std::string text(id);
  return Attributes(secret_attributes_build(key_schema(), kKeyIdAttribute, text.c_str(), nullptr));
}

}  // namespace

KeyringReach keyring_reach(const Env& env) {
  auto service = open_service(env, false);
  if (!service) return KeyringReach::Absent;
  auto collection = default_collection(service.get());
  if (!collection) return KeyringReach::Absent;
  return secret_collection_get_locked(collection.get()) ? KeyringReach::Locked : KeyringReach::Ready;
}

KeyringLookup lookup_keyring_secret(const Env& env, std::string_view id, bool start) {
  // Starts as Unreachable, which the early returns hand back unchanged.
  KeyringLookup out;
  auto service = open_service(env, start);
  if (!service) return out;
  auto attributes = attributes_for(id);
  GError* raw = nullptr;
  // No unlocking: a locked item is reported, never prompted for.
  GList* items = secret_service_search_sync(service.get(), key_schema(), attributes.get(),
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                            nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return out;
  // The search succeeded, so from here an empty result means Missing.
  out.outcome = KeyringLookup::Outcome::Missing;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    // A locked match is noted but does not end the search: a locked item followed by a readable
    // one gives Found, and Locked remains only if no readable one follows.
    if (secret_item_get_locked(item)) {
      out.outcome = KeyringLookup::Outcome::Locked;
      continue;
    }
    ValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    // The length is needed because the secret is raw bytes and may contain zeros.
    const gchar* bytes = secret_value_get(value.get(), &length);
    out.secret = SecretBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes), length));
    out.outcome = KeyringLookup::Outcome::Found;
    break;
  }
  // Frees the list and the reference it holds on each item, also after the early break.
  g_list_free_full(items, g_object_unref);
  return out;
}

base::Status store_keyring_secret(const Env& env, std::string_view id, std::string_view label,
                                  std::span<const std::uint8_t> secret) {
  auto service = open_service(env, false);
  if (!service) return base::fail("No desktop keyring is running");
  // Storing into a locked collection would ask the user to unlock it.
  auto collection = default_collection(service.get());
  if (!collection) return base::fail("The desktop keyring has no default collection");
  if (secret_collection_get_locked(collection.get())) return base::fail("The desktop keyring is locked");
  auto attributes = attributes_for(id);
  // The explicit size keeps zero bytes inside the secret; a negative one would make libsecret look
  // for a terminating null.
  ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                                  "application/octet-stream"));
  const std::string name(label);
  GError* raw = nullptr;
  const gboolean stored = secret_service_store_sync(service.get(), key_schema(), attributes.get(),
                                                    SECRET_COLLECTION_DEFAULT, name.c_str(), value.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!stored) return base::fail("The desktop keyring did not store the secret");
  return base::ok();
}

base::Status clear_keyring_secret(const Env& env, std::string_view id) {
  auto service = open_service(env, false);
  if (!service) return base::fail("No desktop keyring is running");
  auto attributes = attributes_for(id);
  GError* raw = nullptr;
  // The result is not used, since it is also false when nothing matched; only the error tells a
  // failure.
  secret_service_clear_sync(service.get(), key_schema(), attributes.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return base::fail("The desktop keyring did not remove the secret");
  return base::ok();
}

}  // namespace os
