#pragma once
// The passwords of the server list kept in the desktop's secret store (the
// Secret Service on the session bus, reached through libsecret), never in a
// file of ours. The library is loaded on first use only, and only when there
// is a session bus to ask: without one, or without the library, every call
// answers Unavailable and the caller asks for the password as it always did.
//
// An item holds the attributes application "kestrova-admin", server NAME,
// user ADMIN and address HOST:PORT; a lookup names all four, so a password
// is never offered to a server whose address or administrator changed in the
// list since it was stored.

#include "fleet/ServerList.h"

#include <string>
#include <string_view>

namespace kestrova::fleet {

enum class SecretOutcome {
    Done,        // stored, found, or deleted
    NotFound,    // no password for the entry
    Unavailable, // no session bus, or no libsecret on this machine
    Failed,      // the secret store answered with an error (see `why`)
};

struct SecretResult {
    SecretOutcome outcome = SecretOutcome::Unavailable;
    std::string why;
    bool Ok() const { return outcome == SecretOutcome::Done; }
};

// Each call waits this long at most for the secret store (a bus or a
// service that never answers), then fails saying so; the environment variable
// KESTROVA_SECRET_STORE_DEADLINE_MS (1 to 600000) sets another.
inline constexpr int DefaultSecretStoreDeadlineMs = 5000;

// True when the environment names a session bus (DBUS_SESSION_BUS_ADDRESS,
// or the socket $XDG_RUNTIME_DIR/bus). Loads nothing.
bool SessionBusNamed();

// Stores (or replaces) the password of `entry`.
SecretResult StoreServerPassword(const ServerEntry& entry, std::string_view password);

// The password of `entry` into `password` (Done), or NotFound / Unavailable /
// Failed with `password` left empty.
SecretResult LookUpServerPassword(const ServerEntry& entry, std::string& password);

// Deletes every password stored for the server named `name` (whatever its
// address and administrator were); Done also when there was none.
SecretResult ForgetServerPassword(std::string_view name);

} // namespace kestrova::fleet
