#pragma once
// The desktop keyring: the Secret Service of the session (GNOME Keyring,
// KWallet) through libsecret, for the one secret the program keeps there,
// the protection layer's master key. libsecret speaks over the session bus of
// this process, so the keyring is reached only when the Env names that same
// bus; without one (a test's own home, a session without a bus) there is no
// keyring. Nothing here prompts: a locked keyring answers as locked.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "os/protect.h"

namespace os {

class Env;

enum class KeyringReach {
  Absent,  // no bus, no running service, or no default collection
  Locked,  // the default collection is locked
  Ready,   // new secrets can be stored now
};

// Whether a running Secret Service takes new secrets; never starts one.
KeyringReach keyring_reach(const Env& env);

struct KeyringLookup {
  enum class Outcome {
    Found,        // `secret` holds it
    Missing,      // the service answers and holds no such secret
    Locked,       // it is there, in a locked collection
    Unreachable,  // no bus, no service, or the service failed to answer
  };
  Outcome outcome = Outcome::Unreachable;
  SecretBytes secret;
};

// The secret stored under `id`. `start` lets the bus start a service that is
// not running yet (the secret is known to live there).
KeyringLookup lookup_keyring_secret(const Env& env, std::string_view id, bool start);

// Stores the secret under `id` in the default collection, replacing one of
// the same id; fails when that collection is missing or locked.
base::Status store_keyring_secret(const Env& env, std::string_view id, std::string_view label,
                                  std::span<const std::uint8_t> secret);

// Removes the secret stored under `id`; none there is no error.
base::Status clear_keyring_secret(const Env& env, std::string_view id);

}  // namespace os
